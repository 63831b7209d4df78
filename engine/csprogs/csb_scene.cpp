// The client program's scene and view builtins: clearing and filling the
// scene, the view record's properties, rendering, temporary lights,
// projection between world and screen, the sound listener and light styles.
#include <cmath>
#include <cstring>

#include "client/client.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "csprogs/csb_scene.h"
#include "csprogs/csprogs.h"
#include "effects/effects.h"
#include "hud/screen.h"
#include "render/gl_backend.h"
#include "render/render.h"
#include "render/vid.h"
#include "core/sys.h"
#include "vm/vm_builtins_local.h"

// Lets the client program compose a view and render it, mostly by writing straight into r_view, cl
// and csmc. A frame usually clears the scene, sets view properties, adds lights and then renders;
// clearing comes first because it resets the view's size and frustum and drops the lights added so
// far. Origin and angles are kept in csmc, and the view matrix is rebuilt from them on each
// change. Projection and its inverse read that same matrix and frustum, so their answers follow
// the latest settings. The listener and light styles stand apart from this path.
extern Cvar vid_pixelheight;
extern Cvar vid_conheight;

bool CSB_CheckArgs(int minimum, int maximum, const char* name) {
  VM_CheckParmCount(minimum, maximum, name);
  return CSB_StillRunning();
}

// Both tests are needed: the client program may have been unloaded, or another instance may be the
// current one.
bool CSB_StillRunning() { return csmc.loaded && &prvm_instances[PRVM_CLIENTPROG] == prvm_current; }

bool csmc_listener_set;
Matrix4 csmc_listener_matrix;

namespace {

const float* ParmVector(int n) { return &PRVM_G(PRVM_ParmOffset(n))->f; }

// Time spent rendering is not the program's own.
void UncountTime(double start) {
  // The function number is checked before use as an index, and a program without CSMC_UpdateView
  // is left alone. With a start of 10.000 and a clock now at 10.004, 0.004 seconds come off that
  // function's total.
  int32_t f = prvm_current->funcoffsets.CSMC_UpdateView;
  if (f > 0 && f < prvm_current->progs.numfunctions)
    prvm_current->functions[f].totaltime -= Sys_DoubleTime() - start;
}

// Dividing by 360 instead of 180 halves the angle while turning it into radians: 90 degrees gives
// tan 45, which is 1.
float HalfAngleTangent(float degrees) { return std::tan(degrees * static_cast<float>(M_PI) / 360.0f); }

// The view and first-person matrices follow the program's origin and angles.
void RebuildViewMatrices() {
  // Both matrices are built from the full stored vectors, so a change to one component keeps the
  // other two.
  const float* o = csmc.view_origin;
  const float* a = csmc.view_angles;
  Matrix4_CreateFromOriginAnglesScale(&r_view.view.matrix, o[0], o[1], o[2], a[0], a[1], a[2], 1);
  Matrix4_CreateFromOriginAnglesScale(&v_weapon_matrix, o[0], o[1], o[2], a[0], a[1], a[2], Cvar_ValueOf("cl_viewmodel_scale"));
}

void VM_CL_R_ClearScene() {
  if (!CSB_CheckArgs(0, 0, "VM_CL_R_ClearScene")) return;
  RenderScene* scene = &r_view.scene;
  // Resetting the counts is enough to empty the lists; old entries are overwritten as new ones
  // come in.
  scene->entity_count = 0;
  scene->temp_entity_count = 0;
  scene->light_count = 0;
  ViewDef* v = &r_view.view;
  v->x = v->y = v->z = 0;
  v->width = vid_mode.width;
  v->height = vid_mode.height;
  v->depth = 1;
  v->perspective = true;
  v->overlay = false;
  v->clear = true;
  v->show_debug = true;
  cl.vm_draw_world = true;
  cl.vm_draw_status_bar = false;
  cl.vm_draw_crosshair = false;
  const float aspect = v->height ? static_cast<float>(v->width) / v->height / vid_pixelheight.value : 0;
  // The 0.75 makes fov the horizontal angle of a 4:3 picture. With fov 90 and all scales and the
  // zoom at 1, 640x480 gives frustum_y 0.75 and frustum_x 1; a 16:9 picture keeps 0.75 and widens
  // to 1.33.
  const float t = HalfAngleTangent(fov.value) * 0.75f * cl.view_zoom;
  v->frustum_y = t * r_view.frustum_scale_y;
  v->frustum_x = t * aspect * r_view.frustum_scale_x;
}

void VM_CL_R_SetView() {
  if (!CSB_CheckArgs(2, 3, "VM_CL_R_SetView")) return;
  // Success is assumed here, and the default case turns it into 0.
  PRVM_G(OFS_RETURN)->f = 1;
  const int property = CSB_FloatToInt(VM_FloatArg(0));
  const float* vec = ParmVector(1);
  // A float argument sits in the first component of its parameter slot, so one read serves the
  // scalar properties.
  const float value = vec[0];
  ViewDef* v = &r_view.view;
  switch (property) {
    case 1: v->x = CSB_FloatToInt(vec[0]); v->y = CSB_FloatToInt(vec[1]); break;
    case 2: v->x = CSB_FloatToInt(value); break;
    case 3: v->y = CSB_FloatToInt(value); break;
    case 4: v->width = CSB_FloatToInt(vec[0]); v->height = CSB_FloatToInt(vec[1]); break;
    case 5: v->width = CSB_FloatToInt(value); break;
    case 6: v->height = CSB_FloatToInt(value); break;
    case 7: {
      const float* size = ParmVector(2);
      v->x = CSB_FloatToInt(vec[0]);
      v->y = CSB_FloatToInt(vec[1]);
      v->width = CSB_FloatToInt(size[0]);
      v->height = CSB_FloatToInt(size[1]);
      break;
    }
    // Angles come in as full degrees, but the frustum stores half-angle tangents.
    case 8: v->frustum_x = HalfAngleTangent(vec[0]); v->frustum_y = HalfAngleTangent(vec[1]); break;
    case 9: v->frustum_x = HalfAngleTangent(value); break;
    case 10: v->frustum_y = HalfAngleTangent(value); break;
    case 11: std::memcpy(csmc.view_origin, vec, sizeof(csmc.view_origin)); RebuildViewMatrices(); break;
    case 12: case 13: case 14:
      // The matrices must be rebuilt after each origin or angle change, or rendering and
      // projection would keep using the old view.
      csmc.view_origin[property - 12] = value;
      RebuildViewMatrices();
      break;
    case 15: std::memcpy(csmc.view_angles, vec, sizeof(csmc.view_angles)); RebuildViewMatrices(); break;
    case 16: case 17: case 18:
      csmc.view_angles[property - 16] = value;
      RebuildViewMatrices();
      break;
    case 19: cl.vm_draw_world = value != 0; break;
    case 20: cl.vm_draw_status_bar = value != 0; break;
    case 21: cl.vm_draw_crosshair = value != 0; break;
    // These are the client's own view angles, not those in csmc, so the view matrix stays as it
    // is.
    case 33: std::memcpy(cl.view_angles, vec, sizeof(cl.view_angles)); break;
    case 34: case 35: case 36: cl.view_angles[property - 34] = value; break;
    case 200: v->perspective = value != 0; break;
    case 201: v->overlay = value == 0; v->clear = value != 0; break;
    default:
      PRVM_G(OFS_RETURN)->f = 0;
      VM_ReportWarning("VM_CL_R_SetView : unknown parm %i\n", property);
      break;
  }
}

void VM_CL_R_RenderScene() {
  if (!CSB_CheckArgs(0, 0, "VM_CL_R_RenderScene")) return;
  const double start = Sys_DoubleTime();
  CL_UpdateNetworkEntitiesForVM();
  R_DrawView();
  // Must follow R_DrawView, as the queued triangles are read while drawing. Clearing them keeps
  // them out of the next scene.
  CL_ClearVMPolygons();
  UncountTime(start);
}

void VM_CL_R_AddDynamicLight() {
  if (!CSB_CheckArgs(3, 8, "VM_CL_R_AddDynamicLight")) return;
  const double start = Sys_DoubleTime();
  RenderScene* scene = &r_view.scene;
  // With the list full, the light is dropped without a message.
  if (scene->light_count >= RENDER_SCENE_MAX_LIGHTS) return;
  const int argc = prvm_current->argc;
  const float* origin = ParmVector(0);
  const float radius = VM_FloatArg(1);
  const float* color = ParmVector(2);
  if (!R_RTLight_PlacementValid(origin, radius)) {
    VM_ReportWarning("VM_CL_R_AddDynamicLight: light at %g %g %g with radius %g is out of range, ignored\n", origin[0],
                     origin[1], origin[2], radius);
    return;
  }
  // Missing arguments default to no style, no cubemap, and flags 2, which means shadows and a
  // corona.
  int style = argc >= 4 ? CSB_FloatToInt(VM_FloatArg(3)) : -1;
  const char* cubemap = argc >= 5 ? PRVM_G_STRING(PRVM_ParmOffset(4)) : nullptr;
  if (cubemap && !cubemap[0]) cubemap = nullptr;
  const int flags = argc >= 6 ? CSB_FloatToInt(VM_FloatArg(5)) : 2;
  if (style > 255) {
    if (developer.integer) Con_DevPrintFormat("VM_CL_R_AddDynamicLight: out of bounds lightstyle index %i\n", style);
    style = -1;
  }
  // Bit 1 turns shadows off and bit 2 turns the corona on: flags 3 give a corona without shadows,
  // flags 0 the reverse.
  const bool shadows = !(flags & 1);
  const float corona = (flags & 2) ? 1.0f : 0.0f;
  // The light is oriented by the program's v_forward, v_right and v_up globals, which must be set
  // before the call. The axes are scaled by the radius, and right is negated to give left.
  const VmWord* g = prvm_current->globals;
  float forward[3], left[3], up[3];
  for (int k = 0; k < 3; k++) {
    forward[k] = g[CSG_V_FORWARD + k].f * radius;
    left[k] = g[CSG_V_RIGHT + k].f * -radius;
    up[k] = g[CSG_V_UP + k].f * radius;
  }
  Matrix4 matrix;
  Matrix4_FromVectors(&matrix, forward, left, up, origin);
  // The light's storage and its pointer in the list share one index, so the count goes up only
  // once both are filled.
  RenderLight* light = &scene->temp_lights[scene->light_count];
  R_RTLight_Configure(light, false, &matrix, color, style, cubemap, shadows, corona, 0.25f, 0, 1, 1, 3);
  scene->lights[scene->light_count++] = light;
  UncountTime(start);
}

// World point into view space: x forward, y left, z up.
void ToViewSpace(const float in[3], float out[3]) {
  Matrix4 inverse;
  Matrix4_Invert_Simple(&inverse, &r_view.view.matrix);
  Matrix4_TransformPoint(&inverse, in, out);
  // A flipped picture mirrors left and right; VM_CL_unproject undoes the same step.
  if (v_flipped.integer) out[1] = -out[1];
}

void VM_CL_project() {
  if (!CSB_CheckArgs(1, 1, "VM_CL_project")) return;
  const ViewDef* v = &r_view.view;
  float p[3];
  ToViewSpace(ParmVector(0), p);
  float* out = &PRVM_G(OFS_RETURN)->f;
  const float sx = vid_mode.width ? vid_conwidth.value / vid_mode.width : 0;
  const float sy = vid_mode.height ? vid_conheight.value / vid_mode.height : 0;
  // View y points left, hence the 1 minus. At width 640, x 0 and frustum_x 1, a point 100 ahead
  // and 50 left lands on pixel 160; sx then turns pixels into console units.
  out[0] = (v->x + v->width * 0.5f * (1 - p[1] / (p[0] * v->frustum_x))) * sx;
  out[1] = (v->y + v->height * 0.5f * (1 - p[2] / (p[0] * v->frustum_y))) * sy;
  // The depth along the view direction. It is negative behind the viewer, where the first two
  // values still look like a screen position, so the program has to test it.
  out[2] = p[0];
}

void VM_CL_unproject() {
  if (!CSB_CheckArgs(1, 1, "VM_CL_unproject")) return;
  const ViewDef* v = &r_view.view;
  const float* in = ParmVector(0);
  const float px = vid_conwidth.value ? in[0] * vid_mode.width / vid_conwidth.value : 0;
  const float py = vid_conheight.value ? in[1] * vid_mode.height / vid_conheight.value : 0;
  float p[3];
  // The third input is depth along the view direction, not straight-line distance. Pixel 160 of
  // 640 at depth 100 and frustum_x 1 gives 50 left, the reverse of VM_CL_project.
  p[0] = in[2];
  p[1] = v->width ? (1 - (px - v->x) / (v->width * 0.5f)) * p[0] * v->frustum_x : 0;
  p[2] = v->height ? (1 - (py - v->y) / (v->height * 0.5f)) * p[0] * v->frustum_y : 0;
  if (v_flipped.integer) p[1] = -p[1];
  Matrix4_TransformPoint(&r_view.view.matrix, p, &PRVM_G(OFS_RETURN)->f);
}

void VM_CL_setlistener() {
  if (!CSB_CheckArgs(4, 4, "VM_CL_setlistener")) return;
  Matrix4_FromVectors(&csmc_listener_matrix, ParmVector(1), ParmVector(2), ParmVector(3), ParmVector(0));
  csmc_listener_set = true;
}

void VM_CL_lightstyle() {
  if (!CSB_CheckArgs(2, 2, "VM_CL_lightstyle")) return;
  const int style = CSB_FloatToInt(VM_FloatArg(0));
  const char* pattern = PRVM_G_STRING(PRVM_ParmOffset(1));
  // A negative style would index before the table.
  if (style < 0 || style >= cl.light_style_capacity) {
    VM_ReportWarning("VM_CL_lightstyle >= MAX_LIGHTSTYLES\n");
    return;
  }
  LightStyle* ls = &cl.light_styles[style];
  // Longer patterns are cut to leave room for the terminating zero; an empty one gives length 0.
  const size_t length = strnlen(pattern, sizeof(ls->pattern) - 1);
  std::memcpy(ls->pattern, pattern, length);
  ls->pattern[length] = 0;
  ls->length = static_cast<int>(length);
}

struct CsSlot {
  int number;
  VmBuiltin builtin;
};
// Registration loops over this table, so a new builtin here needs just its slot number and
// function.
constexpr CsSlot csb_scene_slots[] = {
    {35, VM_CL_lightstyle},   {300, VM_CL_R_ClearScene}, {303, VM_CL_R_SetView},
    {304, VM_CL_R_RenderScene}, {305, VM_CL_R_AddDynamicLight}, {310, VM_CL_unproject},
    {311, VM_CL_project},     {351, VM_CL_setlistener},
};

}  // namespace

void CSB_RegisterScene(CsBuiltinTable* table) {
  for (const CsSlot& slot : csb_scene_slots) CSB_Set(table, slot.number, slot.builtin);
}

// The matrix may keep its old values, as the flag says whether it counts.
void CSB_ResetScene() { csmc_listener_set = false; }
