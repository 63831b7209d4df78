// View set-up: the frustum planes of the camera, the entities visible this
// frame (frustum, world visibility, line of sight), and the GL state resets
// for 3D views and full-screen 2D passes.
#include <cmath>
#include <cstdlib>
#include "client/client.h"
#include "core/mathlib.h"
#include "host/host.h"
#include "hud/draw.h"
#include "model/model.h"
#include "net/protocol.h"
#include "render/vid.h"
#include "render/render_local.h"
#include "render/r_world.h"

// Once per view, R_View_UpdateEntityVisibility builds the frustum, marks world leafs and fills one
// visibility byte per scene entity, narrowing it by flags, box tests and finally sight lines. The
// box tests depend on planes that R_View_SetFrustum has already built and classified for the
// current r_view.view. Separately, the two reset functions put GL into a known state: each sets a
// projection first, then shares R_View_ResetCommon, whose depth argument separates 3D from 2D.
// Everything works on the shared r_view, so its view and scene must be filled in beforehand.
static float Dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The corner furthest along the normal: one corner per plane, chosen by its
// sign bits (anything outside 0..7 counts as 0).
static bool R_BoxOutsidePlane(const float mins[3], const float maxs[3], const Plane* plane) {
  // The unsigned cast turns a negative value into a huge one, so a single comparison covers both
  // ends of the range.
  const uint32_t bits = static_cast<uint32_t>(plane->signbits) < 8 ? static_cast<uint32_t>(plane->signbits) : 0;
  const float corner[3] = {(bits & 1) ? mins[0] : maxs[0], (bits & 2) ? mins[1] : maxs[1],
                           (bits & 4) ? mins[2] : maxs[2]};
  // If even the furthest corner falls short of the plane, the whole box does. With normal (1,0,0),
  // dist 10 and a box spanning x 2 to 8, the corner gives 8 and the box is outside; at exactly 10
  // it counts as inside.
  return Dot3(plane->normal, corner) < plane->dist;
}

// Plane 4, the near plane, is skipped. The test is conservative: a box beyond a frustum edge that
// no single plane rejects still counts as inside.
bool R_BoxOutsideFrustum(const float mins[3], const float maxs[3]) {
  const ViewDef& v = r_view.view;
  for (int i = 0; i < v.frustum_plane_count; i++)
    if (i != 4 && R_BoxOutsidePlane(mins, maxs, &v.frustum[i])) return true;
  return false;
}

bool R_BoxOutsidePlanes(const float mins[3], const float maxs[3], int count, const Plane* planes) {
  for (int i = 0; i < count; i++)
    if (R_BoxOutsidePlane(mins, maxs, &planes[i])) return true;
  return false;
}

static void R_View_SetPlane(Plane* plane, const float normal[3], float dist) {
  for (int i = 0; i < 3; i++) plane->normal[i] = normal[i];
  plane->dist = dist;
}

static void R_View_SetFrustum() {
  ViewDef& v = r_view.view;
  float forward[3], left[3], up[3], origin[3];
  Matrix4_ToVectors(&v.matrix, forward, left, up, origin);
  if (v.perspective) {
    float fx = v.frustum_x, fy = v.frustum_y;
    for (int p = 0; p < 4; p++) {
      const float* axis = p < 2 ? left : up;
      float sign = (p & 1) ? 1.0f : -1.0f, scale = p < 2 ? fx : fy;
      float n[3];
      // The inside is where the sideways offset is at most scale times the forward distance. With
      // frustum_x 1, a point 1 ahead and 2 to the left gives 1 - 2 = -1 against plane 0, so it is
      // outside.
      for (int i = 0; i < 3; i++) n[i] = forward[i] + sign * axis[i] / scale;
      Math_VectorNormalizeLength(n);
      // The four side planes all pass through the eye, so the origin alone fixes their distance.
      R_View_SetPlane(&v.frustum[p], n, Dot3(n, origin));
    }
    // Bit 0 of the index picks the left side and bit 1 the upper one, on a plane 1024 units ahead.
    // The orthographic branch leaves the corners untouched.
    for (int c = 0; c < 4; c++) {
      float sx = (c & 1) ? fx : -fx, sy = (c & 2) ? fy : -fy;
      for (int i = 0; i < 3; i++) v.frustum_corners[c][i] = origin[i] + 1024 * (forward[i] + sx * left[i] + sy * up[i]);
    }
  } else {
    for (int p = 0; p < 4; p++) {
      const float* axis = p < 2 ? left : up;
      float n[3];
      for (int i = 0; i < 3; i++) n[i] = (p & 1) ? axis[i] : -axis[i];
      // Each plane is pushed outwards by the half-size of the view, matching the extents
      // R_View_SetupPerspective gives the projection.
      R_View_SetPlane(&v.frustum[p], n, Dot3(n, origin) - (p < 2 ? v.ortho_x : v.ortho_y));
    }
  }
  R_View_SetPlane(&v.frustum[4], forward, Dot3(forward, origin) + static_cast<float>(r_view.near_clip));
  v.frustum_plane_count = 5;
  if (v.use_clip_plane) {
    v.frustum[5] = v.clip_plane;
    v.frustum_plane_count = 6;
  }
  // R_View_SetPlane writes only normal and dist, while the box test picks its corner from
  // signbits, so classification has to follow the last change to any plane.
  for (int p = 0; p < v.frustum_plane_count; p++) Math_PlaneClassify(&v.frustum[p]);
}

static bool R_IsLabelSprite(const Model* model) {
  return model && model->type == MODEL_SPRITE && (model->sprite_type == 5 || model->sprite_type == 6);
}

static uint32_t R_View_HiddenMask() {
  static Cvar* chase_active;
  uint32_t mask;
  if (r_view.envmap || r_water_state.rendering_refraction)
    mask = RENDER_VIEWMODEL | RENDER_EXTERIORMODEL;
  else if (R_OtherSettingValue(&chase_active, "chase_active") != 0 || r_water_state.rendering_scene)
    mask = RENDER_VIEWMODEL;
  else
    mask = RENDER_EXTERIORMODEL;
  // The settings can only hide more; neither brings back a kind that the view itself excludes.
  if (!r_drawviewmodel.integer) mask |= RENDER_VIEWMODEL;
  if (!r_drawexteriormodel.integer) mask |= RENDER_EXTERIORMODEL;
  return mask;
}

// Tries the cheapest evidence first: eye inside the enlarged box, then a line to the centre, then
// random points. With samples at 0 only the first two count.
static bool R_EntitySeen(Model* world, const float eye[3], const RenderEntity* ent, int samples) {
  float mins[3], maxs[3], centre[3];
  float enlarge = r_cullentities_trace_enlarge.value;
  for (int i = 0; i < 3; i++) {
    // The growth applies to both sides: a 32 unit wide box with a setting of 0.1 gains 3.2 on
    // each, becoming 38.4 wide.
    float grow = (ent->maxs[i] - ent->mins[i]) * enlarge;
    mins[i] = ent->mins[i] - grow;
    maxs[i] = ent->maxs[i] + grow;
    centre[i] = (mins[i] + maxs[i]) * 0.5f;
  }
  if (eye[0] >= mins[0] && eye[0] <= maxs[0] && eye[1] >= mins[1] && eye[1] <= maxs[1] && eye[2] >= mins[2] &&
      eye[2] <= maxs[2])
    return true;
  if (world->LineOfSight(world, eye, centre)) return true;
  for (int s = 0; s < samples; s++) {
    float point[3];
    for (int i = 0; i < 3; i++) {
      double r = (std::rand() + 0.5) / (static_cast<double>(RAND_MAX) + 1);
      point[i] = mins[i] + static_cast<float>(r) * (maxs[i] - mins[i]);
    }
    if (world->LineOfSight(world, eye, point)) return true;
  }
  return false;
}

static void R_View_CullByLineOfSight() {
  Model* world = r_view.scene.world_model;
  // Sight lines start at the view origin; views with a clip plane skip this test altogether and
  // keep the earlier result.
  if (!r_cullentities_trace.integer || !world || !world->LineOfSight || r_view.view.use_clip_plane) return;
  const uint32_t keep = uint32_t{RENDER_VIEWMODEL} | RENDER_NOCULL | RENDER_NODEPTHTEST;
  for (int i = 0; i < r_view.scene.entity_count; i++) {
    RenderEntity* ent = r_view.scene.entities[i];
    if (!r_view.cache.entity_visible[i] || (ent->flags & keep)) continue;
    if (ent->model && ent->model->name[0] == '*') continue;
    int samples =
        ent->entity_number ? r_cullentities_trace_samples.integer : r_cullentities_trace_tempentitysamples.integer;
    // A negative sample count exempts this class of entity from the test, unlike 0, which still
    // tests the centre.
    if (samples < 0) continue;
    if (R_EntitySeen(world, r_view.view.origin, ent, samples)) ent->last_seen_time = host_realtime;
    // The delay hides the misses of random sampling. With a delay of 1, an entity last seen at
    // 10.0 stays visible at 10.5 even if every line fails, and is dropped at 11.2.
    if (host_realtime - r_cullentities_trace_delay.value > ent->last_seen_time) r_view.cache.entity_visible[i] = 0;
  }
}

void R_View_UpdateEntityVisibility() {
  R_View_ReserveCache();
  R_View_SetFrustum();
  R_View_MarkVisibleWorldLeafs(false);
  RenderScene& scene = r_view.scene;
  // Fetched only after R_View_ReserveCache has made room for this scene's entities.
  unsigned char* visible = r_view.cache.entity_visible;
  uint32_t hidden = R_View_HiddenMask();
  Model* world = scene.world_model;
  bool byleafs = world && world->BoxInVisibleLeafs;
  for (int i = 0; i < scene.entity_count; i++) {
    RenderEntity* ent = scene.entities[i];
    // Label sprites bypass the frustum test but not the hidden mask or the leaf test below.
    bool shown = !(ent->flags & hidden) && (R_IsLabelSprite(ent->model) || !R_BoxOutsideFrustum(ent->mins, ent->maxs));
    if (shown && byleafs)
      shown = (ent->flags & (uint32_t{RENDER_NODEPTHTEST} | RENDER_VIEWMODEL)) ||
              world->BoxInVisibleLeafs(world, r_view.cache.world_leaf_visible, ent->mins, ent->maxs);
    visible[i] = shown ? 1 : 0;
  }
  if (byleafs) R_View_CullByLineOfSight();
  // With r_shadows at exactly 1, culled entities get their lighting updated too.
  for (int i = 0; i < scene.entity_count; i++)
    if (visible[i] || r_shadows.integer == 1) R_UpdateEntityLighting(scene.entities[i]);
}

// The view's y counts from the top of the window, GL's from the bottom.
static int R_View_GLY() { return vid_pixel_height - r_view.view.height - r_view.view.y; }

void R_View_SetupPerspective(int allowclipplane) {
  ViewDef& v = r_view.view;
  float plane[4];
  const float* nearplane = nullptr;
  if (v.use_clip_plane && allowclipplane) {
    float bias = r_water_clippingplanebias.value;
    for (int i = 0; i < 3; i++) plane[i] = v.clip_plane.normal[i];
    // The plane is moved back by the bias only when the eye is at least that far in front. With
    // dist 64 and bias 1, an eye at 70 clips at 63, while one at 64.5 clips at exactly 64.
    plane[3] =
        Dot3(v.origin, v.clip_plane.normal) >= v.clip_plane.dist + bias ? v.clip_plane.dist - bias : v.clip_plane.dist;
    nearplane = plane;
  }
  // In a window 1080 pixels high, a view 600 high at y 100 starts at 1080 - 600 - 100 = 380 in GL.
  int y = R_View_GLY();
  float nearclip = static_cast<float>(r_view.near_clip), farclip = static_cast<float>(r_view.far_clip);
  if (!v.perspective)
    R_View_MakeOrtho(&v.viewport, &v.matrix, v.x, y, v.width, v.height, -v.ortho_x, -v.ortho_y, v.ortho_x, v.ortho_y,
                     -farclip, farclip, nearplane);
  else if (vid_stencil && r_useinfinitefarclip.integer)
    R_View_MakeInfinitePerspective(&v.viewport, &v.matrix, v.x, y, v.width, v.height, v.frustum_x, v.frustum_y,
                                   nearclip, nearplane);
  else
    R_View_MakePerspective(&v.viewport, &v.matrix, v.x, y, v.width, v.height, v.frustum_x, v.frustum_y, nearclip,
                           farclip, nearplane);
  R_View_Apply(&v.viewport);
}

// The stencil state both resets leave: off, all bits writable, always
// passing against 128, nothing changed.
static void R_View_ResetStencil() {
  glDisable(GL_STENCIL_TEST);
  CHECKGLERROR;
  glStencilMask(~0u);
  CHECKGLERROR;
  glStencilFunc(GL_ALWAYS, 128, ~0u);
  CHECKGLERROR;
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  CHECKGLERROR;
}

static void R_View_ResetCommon(const Viewport& viewport, bool depth, float polygonfactor, float polygonoffset) {
  const ViewDef& v = r_view.view;
  GL_SetScissor(viewport.x, viewport.y, viewport.width, viewport.height);
  GL_SetColor(1, 1, 1, 1);
  // Alpha stays writable whatever the view's colour mask says.
  GL_SetColorMask(v.colormask[0], v.colormask[1], v.colormask[2], 1);
  GL_SetBlendFunc(GL_ONE, GL_ZERO);
  GL_SetAlphaTest(false);
  GL_SetScissorTest(depth);
  GL_SetDepthMask(depth);
  GL_SetDepthRange(0, 1);
  GL_SetDepthTest(depth);
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  R_SetEntityMatrix(&identity);
  R_Mesh_ResetTextureUnits();
  GL_SetPolygonOffset(polygonfactor, polygonoffset);
  // Offsetting stays enabled in both modes; 2D passes make it harmless with zero factors.
  glEnable(GL_POLYGON_OFFSET_FILL);
  CHECKGLERROR;
  glDepthFunc(GL_LEQUAL);
  CHECKGLERROR;
  R_View_ResetStencil();
}

void R_View_ResetState3D() {
  Draw_Invalidate2D();
  // This must come before the common reset, which takes its scissor rectangle from the viewport
  // filled in here.
  R_View_SetupPerspective(1);
  R_View_ResetCommon(r_view.view.viewport, true, r_view.polygon_factor, r_view.polygon_offset);
  GL_SetCullFace(static_cast<int>(r_view.view.cullface_back));
}

void R_View_ResetState2D() {
  Draw_Invalidate2D();
  ViewDef& v = r_view.view;
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  // A local viewport keeps the 3D one in r_view.view intact. Coordinates from 0 to 1 span the
  // view's rectangle.
  Viewport viewport;
  R_View_MakeOrtho(&viewport, &identity, v.x, R_View_GLY(), v.width, v.height, 0, 0, 1, 1, -10, 100, nullptr);
  R_View_Apply(&viewport);
  R_View_ResetCommon(viewport, false, 0, 0);
  GL_SetCullFace(GL_FRONT);
}
