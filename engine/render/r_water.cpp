// Water views: sizes of the views and their textures per frame, the planes
// that water, refraction, reflection and camera surfaces register, and the
// reflection, refraction and camera views drawn into each plane's textures
// before the main scene. The main view's ViewDef is saved around them and
// put back unchanged.
#include "render/r_water.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "core/console.h"
#include "core/matrix.h"
#include "core/text.h"
#include "csprogs/csprogs.h"
#include "hud/screen.h"
#include "model/model.h"
#include "render/gl_entry.h"
#include "render/r_shader_surface.h"
#include "render/r_surface.h"
#include "render/r_surftexture.h"
#include "render/r_textures.h"
#include "render/render_local.h"

// Gathers the planes of visible water, reflecting and camera surfaces and renders extra views of
// the scene into textures for them. R_Water_StartFrame has to come first, as it fixes the sizes
// and empties the plane list. R_Water_AddPlane then merges coplanar surfaces into shared slots,
// and R_Water_ProcessPlanes draws from those slots, replacing r_view.view for each extra view and
// restoring it at the end. Textures belong to the slot rather than to the plane in it, so they
// last from frame to frame until the sizes change.
WaterViewState r_water_state;
SurfaceShaderWater r_surface_water;

void R_DrawSceneStages();

namespace {

constexpr uint32_t WATER_VIEW_MATERIALS = MF_WATERSHADER | MF_REFRACTION | MF_REFLECTION;

float Dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// size x multiplier, at least 1 and at most size, truncated (a multiplier
// that is no number gives 1).
int Scaled(int size, float multiplier) {
  float scaled = static_cast<float>(size) * multiplier;
  if (!(scaled >= 1)) return 1;
  return static_cast<int>(std::min(scaled, static_cast<float>(std::max(size, 1))));
}

// 1000 gives 1024, and 0 or less gives 1. An n beyond 2^30 would overflow the shift.
int PowerOfTwoAtLeast(int n) {
  int p = 1;
  while (p < n) p <<= 1;
  return p;
}

int PowerOfTwoAtMost(int n) {
  int p = 1;
  while (p * 2 <= n) p <<= 1;
  return p;
}

// Walks all slots, not only plane_count of them, since a slot unused this frame can still hold
// textures from an earlier one.
void FreePlaneTextures() {
  for (WaterPlane& p : r_water_state.planes)
    for (RenderTexture** t : {&p.texture_refraction, &p.texture_reflection, &p.texture_camera}) {
      if (*t) R_FreeTexture(*t);
      *t = nullptr;
    }
}

// The view cache's visibility bits hold one row of the map: never more than
// that, however long the plane's copy is.
int ViewPvsBytes() {
  R_View_ReserveCache();
  return r_view.cache.world_pvsbits ? std::min<int>(WATER_PVS_BYTES, r_view.cache.world_cluster_bytes) : 0;
}

// Describes the same plane from its other side: (0, 0, 1) at 8 becomes (0, 0, -1) at -8. The
// classification is not refreshed, so callers run Math_PlaneClassify afterwards.
void FlipPlane(Plane* plane) {
  for (float& n : plane->normal) n = -n;
  plane->dist = -plane->dist;
}

// Needed after v->matrix has been edited, as the direction vectors, origin and inverse are
// separate copies that would otherwise describe the old camera.
void RecomputeVectors(ViewDef* v) {
  Matrix4_ToVectors(&v->matrix, v->forward, v->left, v->up, v->origin);
  for (int i = 0; i < 3; i++) v->right[i] = -v->left[i];
  Matrix4_Invert_Simple(&v->inverse_matrix, &v->matrix);
}

// Moves the camera and the clip plane by the client program's transform of
// the camera entity; true with the visibility origin it returned.
bool CameraTransform(int camera_entity, ViewDef* v, float visorigin[3]) {
  float matrix[16],
      plane[4] = {v->clip_plane.normal[0], v->clip_plane.normal[1], v->clip_plane.normal[2], v->clip_plane.dist};
  Matrix4_ToArrayFloat(&v->matrix, matrix);
  Matrix4_OriginFromMatrix(&v->matrix, visorigin);
  if (!CL_VM_CameraTransform(camera_entity - CSMC_ENTITY_BASE, matrix, plane, visorigin)) return false;
  Matrix4_FromArrayFloat(&v->matrix, matrix);
  for (int i = 0; i < 3; i++) v->clip_plane.normal[i] = plane[i];
  v->clip_plane.dist = plane[3];
  RecomputeVectors(v);
  return true;
}

// The visibility of the camera's own origin, unmerged.
void CameraVisibility(const float visorigin[3]) {
  Model* world = r_view.scene.world_model;
  // Makes R_View_MarkVisibleWorldLeafs take the bits in the view cache as they are, instead of
  // computing them from the view origin.
  r_view.view.use_custom_visibility = true;
  if (!world || !world->MergePVSForSphere) return;
  // Rounds up to whole bytes: 100 clusters need 13.
  int bytes = std::min((world->pvs_cluster_count + 7) / 8, ViewPvsBytes());
  if (bytes > 0) world->MergePVSForSphere(world, visorigin, 2, r_view.cache.world_pvsbits, bytes, 0);
}

void DrawInto(RenderTexture* texture) {
  R_View_ResetState3D();
  SCR_ClearFramebuffer(r_view.fog.enabled);
  R_View_UpdateEntityVisibility();
  R_DrawSceneStages();
  const Viewport& vp = r_view.view.viewport;
  R_Mesh_GrabToTexture(texture, 0, 0, vp.x, vp.y, vp.width, vp.height);
}

RenderTexture* MakeTexture(const char* kind, int index, int width, int height, unsigned int flags) {
  char name[64];
  Text_Snprintf(name, sizeof(name), "waterplane%i_%s", index, kind);
  return R_CreateTexture2D(r_main_texturepool, name, width, height, nullptr, TEXFMT_COLORBUFFER, flags, nullptr);
}

// Makes what the planes' flags ask for and keeps textures already in a slot. The branches mirror
// those in R_Water_ProcessPlanes, so that a view drawn there has its texture; change them
// together.
bool MakePlaneTextures() {
  WaterViewState& w = r_water_state;
  for (int i = 0; i < w.plane_count; i++) {
    WaterPlane& p = w.planes[i];
    if (p.materialflags & (MF_WATERSHADER | MF_REFRACTION)) {
      if (!p.texture_refraction)
        p.texture_refraction =
            MakeTexture("refraction", i, w.texture_width, w.texture_height, TEXFLAG_CLAMP | TEXFLAG_LINEAR);
      if (!p.texture_refraction) return false;
    } else if (p.materialflags & MF_CAMERA) {
      if (!p.texture_camera)
        p.texture_camera = MakeTexture("camera", i, w.camera_width, w.camera_height, TEXFLAG_LINEAR);
      if (!p.texture_camera) return false;
    }
    if (p.materialflags & (MF_WATERSHADER | MF_REFLECTION)) {
      if (!p.texture_reflection)
        p.texture_reflection =
            MakeTexture("reflection", i, w.texture_width, w.texture_height, TEXFLAG_CLAMP | TEXFLAG_LINEAR);
      if (!p.texture_reflection) return false;
    }
  }
  return true;
}

void DrawReflection(const ViewDef& base, const WaterPlane& p) {
  ViewDef& v = r_view.view;
  v = base;
  // The factor -2 moves a point back by twice its distance to the plane: a camera at height 10
  // over water at height 8 ends up at 6.
  Matrix4_Reflect(&v.matrix, p.plane.normal[0], p.plane.normal[1], p.plane.normal[2], p.plane.dist, -2);
  Matrix4_OriginFromMatrix(&v.matrix, v.origin);
  v.clip_plane = p.plane;
  // Mirroring reverses the winding of triangles, so the faces to cull are swapped as well.
  v.cullface_front = GL_FRONT;
  v.cullface_back = GL_BACK;
  Model* world = r_view.scene.world_model;
  if (world && world->pvs_rows) {
    // The mirrored eye is on the far side of the surface, where its own leaf could give a
    // different set, so the bits merged around the surfaces are used. A plane without a merge gets
    // all bits set.
    v.use_custom_visibility = true;
    int bytes = ViewPvsBytes();
    if (p.pvsvalid)
      memcpy(r_view.cache.world_pvsbits, p.pvsbits, static_cast<size_t>(bytes));
    else
      memset(r_view.cache.world_pvsbits, 0xFF, static_cast<size_t>(bytes));
  }
  DrawInto(p.texture_reflection);
}

void DrawRefraction(const ViewDef& base, const WaterPlane& p) {
  ViewDef& v = r_view.view;
  r_water_state.rendering_refraction = true;
  v = base;
  v.clip_plane = p.plane;
  // Turned away from the eye, the plane keeps what lies beyond the surface.
  FlipPlane(&v.clip_plane);
  if ((p.materialflags & MF_CAMERA) && p.camera_entity) {
    r_water_state.rendering_refraction = false;
    float visorigin[3];
    if (CameraTransform(p.camera_entity, &v, visorigin)) CameraVisibility(visorigin);
  }
  Math_PlaneClassify(&v.clip_plane);
  DrawInto(p.texture_refraction);
  r_water_state.rendering_refraction = false;
}

void DrawCamera(const ViewDef& base, const WaterPlane& p) {
  const WaterViewState& w = r_water_state;
  ViewDef& v = r_view.view;
  v = base;
  v.clip_plane = p.plane;
  FlipPlane(&v.clip_plane);
  v.width = w.camera_width;
  v.height = w.camera_height;
  v.frustum_x = v.frustum_y = 1;
  float visorigin[3];
  bool moved = p.camera_entity && CameraTransform(p.camera_entity, &v, visorigin);
  // The negative scale below mirrors the view, so the culled faces swap here too.
  v.cullface_front = GL_FRONT;
  v.cullface_back = GL_BACK;
  Matrix4_ConcatScale3(&v.matrix, 1, -1, 1);  // the copied picture is not mirrored
  RecomputeVectors(&v);
  if (moved) CameraVisibility(visorigin);
  v.use_clip_plane = false;
  Math_PlaneClassify(&v.clip_plane);
  DrawInto(p.texture_camera);
  r_water_state.rendering_refraction = false;
}

// The plane of the surface's first triangle with a usable normal (the last
// one when none is), in world space; a, b, c receive its corners.
void SurfacePlane(const ModelSurface* surface, Plane* plane, float a[3], float b[3], float c[3]) {
  const SurfaceState& s = rsurface;
  const float* positions = s.model_positions.array;
  float n[3] = {0, 0, 0};
  for (int32_t t = 0; t < surface->triangle_count && positions && s.model_elements; t++) {
    const int32_t* e = s.model_elements + 3 * (static_cast<int64_t>(surface->first_triangle) + t);
    Matrix4_TransformPoint(&s.matrix, positions + 3 * static_cast<int64_t>(e[0]), a);
    Matrix4_TransformPoint(&s.matrix, positions + 3 * static_cast<int64_t>(e[1]), b);
    Matrix4_TransformPoint(&s.matrix, positions + 3 * static_cast<int64_t>(e[2]), c);
    float ab[3], cb[3];
    for (int i = 0; i < 3; i++) ab[i] = a[i] - b[i], cb[i] = c[i] - b[i];
    // Cross product of the edges that leave b: corners (1, 0, 0), (0, 0, 0) and (0, 1, 0) give (0,
    // 0, 1), so the normal faces the side from which they run clockwise.
    n[0] = ab[1] * cb[2] - ab[2] * cb[1];
    n[1] = ab[2] * cb[0] - ab[0] * cb[2];
    n[2] = ab[0] * cb[1] - ab[1] * cb[0];
    // The length of n is twice the triangle's area, so this passes over slivers of less than about
    // 0.016 square units, whose direction is easily lost to rounding.
    if (Dot3(n, n) >= 0.001f) break;
  }
  float length = std::sqrt(Dot3(n, n));
  for (int i = 0; i < 3; i++) plane->normal[i] = length > 0 ? n[i] / length : n[i];
  plane->dist = Dot3(plane->normal, a);
  Math_PlaneClassify(plane);
}

// All three corners must lie within one unit of the plane. Normals are not compared, so surfaces
// facing opposite ways can share one.
bool OnPlane(const Plane& plane, const float a[3], const float b[3], const float c[3]) {
  for (const float* p : {a, b, c})
    if (std::fabs(Dot3(plane.normal, p) - plane.dist) >= 1) return false;
  return true;
}

// Merges the visibility around the surface's centre into the plane's bits.
void MergeVisibility(WaterPlane* p, const ModelSurface* surface) {
  Model* world = r_view.scene.world_model;
  if (!world || !world->MergePVSForSphere || !world->LeafForPoint) return;
  float local[3], centre[3];
  for (int i = 0; i < 3; i++) local[i] = (surface->mins[i] + surface->maxs[i]) * 0.5f;
  Matrix4_TransformPoint(&rsurface.matrix, local, centre);
  const BspLeaf* leaf = world->LeafForPoint(world, centre);
  if (!leaf || leaf->cluster < 0) return;
  // The map's rows may be shorter than the plane's copy: never more than one row.
  int bytes = std::min<int>(WATER_PVS_BYTES, world->pvs_row_bytes);
  if (bytes <= 0) return;
  // The first merge replaces the bits and later ones add to them. R_Water_AddPlane resets only
  // pvsvalid, so until then the array may hold the bits of an earlier plane.
  world->MergePVSForSphere(world, centre, 2, p->pvsbits, bytes, p->pvsvalid ? 1 : 0);
  p->pvsvalid = true;
}

}  // namespace

void R_Water_StartFrame() {
  if (vid_pixel_width > max_texture_size_2d || vid_pixel_height > max_texture_size_2d ||
      R_RenderPath != RENDERPATH_SHADER)
    return;
  WaterViewState& w = r_water_state;
  const float multiplier = r_water_resolutionmultiplier.value;
  int width = Scaled(vid_pixel_width, multiplier), height = Scaled(vid_pixel_height, multiplier);
  int texwidth = 0, texheight = 0, camwidth = 0, camheight = 0;
  // With water off all sizes stay 0. That differs from the sizes in use, so the textures are freed
  // and the state, enabled included, is cleared.
  if (r_water.integer && !r_showsurfaces.integer) {
    if (gl_caps.texture_npot) {
      texwidth = camwidth = width;
      texheight = camheight = height;
    } else {
      // Reflection and refraction views may fill just a part of their texture, so its size rounds
      // up. A camera view fills its texture and has to fit on the screen, so it rounds down.
      // 800x600 gives 1024x1024 and 512x512.
      texwidth = PowerOfTwoAtLeast(width), texheight = PowerOfTwoAtLeast(height);
      camwidth = PowerOfTwoAtMost(width), camheight = PowerOfTwoAtMost(height);
    }
  }
  if (texwidth != w.texture_width || texheight != w.texture_height || camwidth != w.camera_width ||
      camheight != w.camera_height) {
    // Must precede the memset, which wipes the slots' pointers to the textures.
    FreePlaneTextures();
    memset(&w, 0, sizeof(w));
    w.texture_width = texwidth, w.texture_height = texheight;
    w.camera_width = camwidth, w.camera_height = camheight;
  }
  if (w.texture_width) {
    w.enabled = true;
    const ViewDef& v = r_view.view;
    w.water_width = Scaled(v.width, multiplier);
    w.water_height = Scaled(v.height, multiplier);
    // Maps clip coordinates -1..1 to the used part of the texture: 800 of 1024 pixels give a scale
    // and offset of 0.390625, so the range becomes 0 to 0.78125.
    w.screen_scale[0] = 0.5f * static_cast<float>(w.water_width) / static_cast<float>(w.texture_width);
    w.screen_scale[1] = 0.5f * static_cast<float>(w.water_height) / static_cast<float>(w.texture_height);
    w.screen_centre[0] = w.screen_scale[0];
    w.screen_centre[1] = w.screen_scale[1];
  }
  for (int i = 0; i < 2; i++) {
    r_surface_water.screenscale[i] = w.screen_scale[i];
    r_surface_water.screencenter[i] = w.screen_centre[i];
  }
  w.plane_capacity = WATER_MAX_PLANES;
  w.plane_count = 0;
}

// rsurface must already be set up for the surface's entity, because the plane is computed from its
// arrays and matrix.
void R_Water_AddPlane(ModelSurface* surface, int camera_entity) {
  if (!surface || !surface->texture || surface->triangle_count <= 0) return;
  WaterViewState& w = r_water_state;
  const ModelTexture* t = R_ResolveSurfaceTexture(surface->texture);
  if (!t) return;
  Plane plane;
  float a[3] = {0, 0, 0}, b[3] = {0, 0, 0}, c[3] = {0, 0, 0};
  SurfacePlane(surface, &plane, a, b, c);
  // The eye is behind the surface. A one-sided surface is dropped, while a two-sided one has its
  // plane flipped so that the stored normal faces the eye.
  if (Dot3(r_view.view.origin, plane.normal) - plane.dist < 0) {
    if (!(t->currentmaterialflags & MF_NOCULLFACE)) return;
    FlipPlane(&plane);
    Math_PlaneClassify(&plane);
  }
  // Ends at plane_count when no slot matches, which makes index the next free one. A full list
  // still accepts surfaces that lie on a known plane.
  int index = 0;
  while (index < w.plane_count &&
         (w.planes[index].camera_entity != camera_entity || !OnPlane(w.planes[index].plane, a, b, c)))
    index++;
  if (index >= WATER_MAX_PLANES) return;
  WaterPlane* p = &w.planes[index];
  // The texture pointers are left alone, as they belong to the slot and get reused.
  if (index == w.plane_count) {
    p->plane = plane;
    p->materialflags = 0;
    p->pvsvalid = false;
    p->camera_entity = camera_entity;
    w.plane_count++;
  }
  p->materialflags |= t->currentmaterialflags;
  if (!(p->materialflags & MF_CAMERA) && (p->materialflags & WATER_VIEW_MATERIALS)) MergeVisibility(p, surface);
}

void R_Water_ProcessPlanes() {
  WaterViewState& w = r_water_state;
  const ViewDef saved = r_view.view;
  // All textures are made before the first view is drawn. On failure r_water goes to 0, and the
  // next R_Water_StartFrame that sees it frees those already made.
  if (!MakePlaneTextures()) {
    r_view.view = saved;
    w.rendering_scene = false;
    Cvar_SetQuickFloat(&r_water, 0);
    Con_PrintText("R_Water_ProcessPlanes: Error: texture creation failed!  Turned off r_water.\n");
    return;
  }
  ViewDef base = saved;
  base.show_debug = false;
  base.width = w.water_width;
  base.height = w.water_height;
  base.use_clip_plane = true;
  w.rendering_scene = true;
  for (int i = 0; i < w.plane_count && i < WATER_MAX_PLANES; i++) {
    const WaterPlane& p = w.planes[i];
    if (p.materialflags & (MF_WATERSHADER | MF_REFLECTION)) DrawReflection(base, p);
    if (p.materialflags & (MF_WATERSHADER | MF_REFRACTION))
      DrawRefraction(base, p);
    else if (p.materialflags & MF_CAMERA)
      DrawCamera(base, p);
  }
  w.rendering_scene = false;
  // The extra views have overwritten the framebuffer and the visibility marks, so both are redone
  // for the main view.
  r_view.view = saved;
  R_View_ResetState3D();
  SCR_ClearFramebuffer(r_view.fog.enabled);
  R_View_UpdateEntityVisibility();
}

// The span points to a static array that the next call overwrites. Its texture pointers are
// borrowed and end when R_Water_StartFrame frees the textures on a size change.
std::span<const WaterPlaneTextures> R_Water_PlaneTextures() {
  static WaterPlaneTextures planes[WATER_MAX_PLANES];
  const int count = std::clamp(r_water_state.plane_count, 0, static_cast<int>(WATER_MAX_PLANES));
  for (int i = 0; i < count; i++) {
    const WaterPlane& p = r_water_state.planes[i];
    planes[i] = {p.plane, p.camera_entity, p.texture_refraction, p.texture_reflection, p.texture_camera};
  }
  return {planes, static_cast<size_t>(count)};
}
