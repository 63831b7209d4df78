// Entity decal systems: decal triangles cut from the geometry an impact
// hits and kept in the entity's own slots, aged and compacted each frame,
// and drawn in one call that darkens the surface below them.
#include "render/r_decalsystem.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "client/client.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/matrix.h"
#include "core/mem.h"
#include "effects/decals.h"
#include "effects/particles.h"
#include "model/collision.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_shader.h"
#include "render/r_surface.h"
#include "render/r_surftexture.h"
#include "render/render.h"
#include "render/render_local.h"

namespace {

// Surfaces of these states take no decals.
constexpr uint32_t kNoDecalFlags =
    MF_NODEPTHTEST | MF_SKY | MF_BLENDED | MF_SHORTDEPTHRANGE | MF_WATERSHADER | MF_REFRACTION;
// Stops the build if one of the flag values changes, so the mask cannot shift unnoticed.
static_assert(kNoDecalFlags == 0xE1088);
constexpr int kSurfaceNoMarks = 0x20;
// Clipping a triangle against a plane adds at most one point, and there are six planes: 3 + 6 = 9.
constexpr int kMaxClipPoints = 9;
constexpr int kBlendOneMinusSrcColor = 0x0301;  // GL's value: the decal darkens what lies below

EntityDecal* Slots(const DecalSystem* s) { return static_cast<EntityDecal*>(s->decals); }
// The first corner's alpha byte is the in-use mark: R_DecalSystem_Add writes 255 and clearing a
// slot makes it 0. It is not an opacity.
bool InUse(const EntityDecal& d) { return d.colors[0][3] != 0; }

// Entities that cannot carry decals lose what they had.
bool Unfit(const RenderEntity* e) { return e->alpha < 1 || (e->flags & RENDER_ADDITIVE); }

// One block of the level pool, carved in the order decals, colours,
// texture coordinates, positions, indices, 16-bit indices.
bool Grow(DecalSystem* s) {
  if (!cls.level_pool) return false;
  // Doubles the capacity, starting at 16: 0, 16, 32, 64.
  const int capacity = std::max(s->maxdecals * 2, 16);
  // Decals share no vertices, so three per decal is both the vertex and the index count.
  const int indices = 3 * capacity;
  // The highest index is one less than the count, so 65536 indices still fit in 16 bits. Larger
  // systems have only the 32-bit array.
  const bool short_indices = indices <= 65536;
  // Rounding each part up to a multiple of 16 keeps the next one aligned: 100 bytes take 112.
  auto round16 = [](size_t n) { return (n + 15) & ~static_cast<size_t>(15); };
  const size_t decal_bytes = round16(sizeof(EntityDecal) * capacity);
  const size_t color_bytes = round16(sizeof(float) * 4 * indices);
  const size_t texcoord_bytes = round16(sizeof(float) * 2 * indices);
  const size_t position_bytes = round16(sizeof(float) * 3 * indices);
  const size_t element_bytes = round16(sizeof(int) * indices);
  const size_t short_bytes = short_indices ? round16(sizeof(unsigned short) * indices) : 0;
  auto* block = static_cast<unsigned char*>(
      Mem_Alloc(cls.level_pool, nullptr,
                decal_bytes + color_bytes + texcoord_bytes + position_bytes + element_bytes + short_bytes, 16, __FILE__,
                __LINE__));
  // No field has been touched yet, so after a failed allocation the old block and its decals
  // remain usable.
  if (!block) return false;
  unsigned char* p = block;
  auto* decals = reinterpret_cast<EntityDecal*>(p);
  p += decal_bytes;
  s->color4f = reinterpret_cast<float*>(p);
  p += color_bytes;
  s->texcoord2f = reinterpret_cast<float*>(p);
  p += texcoord_bytes;
  s->vertex3f = reinterpret_cast<float*>(p);
  p += position_bytes;
  s->element3i = reinterpret_cast<int*>(p);
  p += element_bytes;
  s->element3s = short_indices ? reinterpret_cast<unsigned short*>(p) : nullptr;
  // Only the decal records are carried over. The colour, position and texture arrays are refilled
  // by R_DrawEntityDecals on each draw.
  if (s->decals) {
    memcpy(decals, s->decals, sizeof(EntityDecal) * static_cast<size_t>(s->numdecals));
    MEM_FREE(s->decals);
  }
  s->decals = decals;
  s->maxdecals = capacity;
  // Vertex i is simply index i, so the index arrays are written once here and stay right whichever
  // decals are drawn.
  for (int i = 0; i < indices; i++) {
    s->element3i[i] = i;
    if (s->element3s) s->element3s[i] = static_cast<unsigned short>(i);
  }
  return true;
}

// Lowers freedecal so that it never points above a slot just emptied. The count is left alone, so
// a caller can clear slots while looping over them; R_DecalSystem_Update trims it afterwards.
void ClearSlot(DecalSystem* s, int i) {
  memset(&Slots(s)[i], 0, sizeof(EntityDecal));
  if (s->freedecal > i) s->freedecal = i;
}

// The corner colour of a projected point: fades with the distance along the
// normal, scaled by the request's alpha and the intensity multiplier.
void CornerColor(float qx, float alpha, const float rgb[3], float out[3]) {
  // qx is 0 at the impact and 1 or -1 at the faces of the decal's cube. At 0.25 with alpha 0.8 and
  // a multiplier of 1 the factor is 0.75 * 0.8 = 0.6. Corners outside the cube, which whole
  // animated triangles can have, clamp to 0.
  const float c = std::clamp((1 - std::fabs(qx)) * alpha * cl_decals_newsystem_intensitymultiplier.value, 0.0f, 1.0f);
  for (int k = 0; k < 3; k++) out[k] = c * rgb[k];
}

// Boxes that merely touch count as overlapping.
bool BoxesOverlap(const float* amins, const float* amaxs, const float* bmins, const float* bmaxs) {
  for (int k = 0; k < 3; k++)
    if (amins[k] > bmaxs[k] || amaxs[k] < bmins[k]) return false;
  return true;
}

}  // namespace

// Stores one triangle in the slot freedecal names, then looks for the next free one. A triangle
// number of 0 or more makes drawing follow the model's current pose; -1 makes it use the stored
// positions.
void R_DecalSystem_Add(DecalSystem* system, const float* p0, const float* p1, const float* p2, const float* t0,
                       const float* t1, const float* t2, const float* c0, const float* c1, const float* c2,
                       int triangle, int surface, int sequence) {
  DecalSystem* s = system;
  // Growing moves the block, so the slot pointer is fetched only afterwards. If there is no memory
  // the triangle is silently dropped.
  if (s->numdecals >= s->maxdecals && !Grow(s)) return;
  EntityDecal* slots = Slots(s);
  const int slot = s->freedecal;
  int next = slot + 1;
  while (next < s->numdecals && InUse(slots[next])) next++;
  // In a fresh system the first decal takes slot 0, freedecal becomes 1 and the count 2. The count
  // may thus include an empty slot at the end, which is why loops over the slots test InUse.
  s->freedecal = next;
  // A scan that ends at or past the count grows it; never past the slots there are.
  if (next >= s->numdecals) s->numdecals = std::min(next + 1, s->maxdecals);

  EntityDecal& d = slots[slot];
  d.lived = 0;
  d.triangle = triangle;
  d.surface = surface;
  d.sequence = sequence;
  const float* p[3] = {p0, p1, p2};
  const float* t[3] = {t0, t1, t2};
  const float* c[3] = {c0, c1, c2};
  for (int v = 0; v < 3; v++) {
    for (int k = 0; k < 3; k++) {
      // Scales 0..1 to a byte, rounding down: 0.5 becomes 127. The clamp keeps brighter or
      // negative colours from wrapping around.
      d.colors[v][k] = static_cast<uint8_t>(std::clamp(static_cast<int>(255 * c[v][k]), 0, 255));
      d.positions[v][k] = p[v][k];
    }
    d.colors[v][3] = 255;
    d.texcoords[v][0] = t[v][0];
    d.texcoords[v][1] = t[v][1];
  }
}

// Moves the impact into the entity's own space, builds a cube around it facing along the normal,
// and adds the parts of the model's triangles inside that cube. Decals therefore move with the
// entity without further work.
void R_DecalSystem_SplatEntity(RenderEntity* entity, const float origin[3], const float normal[3], float red,
                               float green, float blue, float alpha, float s1, float t1, float s2, float t2, float size,
                               int sequence) {
  DecalSystem* system = &entity->decal_system;
  Model* model = entity->model;
  if (!model || !entity->allow_decals || Unfit(entity) || (entity->flags & RENDER_NODEPTHTEST)) {
    R_FreeDecalSystem(system);
    return;
  }
  // Models without nodes take decals only when cl_decals_models is on; turning it off also drops
  // what they had at the next splat.
  if (!model->nodes && !cl_decals_models.integer) {
    R_FreeDecalSystem(system);
    return;
  }
  // Stored decals name triangles and surfaces of one particular model, so they mean nothing after
  // a model change.
  if (system->model != model) {
    R_FreeDecalSystem(system);
    system->model = model;
  }
  // Fills rsurface with this entity's geometry, which the positions, elements and scale read below
  // depend on.
  RSurf_UseModelEntity(entity, false, false, false);
  const SurfaceState& rs = rsurface;
  const float* positions = rs.model_positions.array;
  const int32_t* elements = rs.model_elements;
  if (!positions || !elements || !model->surfaces) return;

  float local_origin[3], local_normal[3];
  Matrix4_TransformPoint(&entity->inverse_matrix, origin, local_origin);
  Matrix4 rotation;
  // A direction must turn with the entity but not shift with its position. It is normalized below
  // because the matrix may also carry a scale.
  Matrix4_CopyRotateOnly(&rotation, &entity->inverse_matrix);
  Matrix4_TransformVector(&rotation, normal, local_normal);
  const float length = std::sqrt(local_normal[0] * local_normal[0] + local_normal[1] * local_normal[1] +
                                 local_normal[2] * local_normal[2]);
  if (length > 0)
    for (float& c : local_normal) c /= length;
  // Converts the size to model units: an inverse scale of 0.5 turns 16 into 8.
  const float local_size = size * rs.inverse_matrix_scale;
  float box_mins[3], box_maxs[3];
  for (int k = 0; k < 3; k++) box_mins[k] = local_origin[k] - local_size, box_maxs[k] = local_origin[k] + local_size;

  float angles[3], axes[3][3];
  Math_AnglesFromVectors(angles, local_normal, nullptr, false);
  Math_AngleVectors(angles, axes[0], axes[1], axes[2]);
  float planes[6][4];
  for (int a = 0; a < 3; a++) {
    const float* n = axes[a];
    const float d = n[0] * local_origin[0] + n[1] * local_origin[1] + n[2] * local_origin[2];
    // Each axis gives two facing planes. With d = 10 and a size of 4, the first keeps points at 6
    // or more along the axis and the second, negated, those at 14 or less.
    planes[2 * a][0] = n[0], planes[2 * a][1] = n[1], planes[2 * a][2] = n[2], planes[2 * a][3] = d - local_size;
    planes[2 * a + 1][0] = -n[0], planes[2 * a + 1][1] = -n[1], planes[2 * a + 1][2] = -n[2];
    planes[2 * a + 1][3] = -d - local_size;
  }
  Matrix4 placement, projection;
  Matrix4_CreateFromOriginAnglesScale(&placement, local_origin[0], local_origin[1], local_origin[2], angles[0],
                                      angles[1], angles[2], local_size);
  // Placement takes a cube from -1 to 1 onto the decal's cube, so its inverse gives a point's
  // place within it: q[0] along the normal, q[1] and q[2] across the picture.
  Matrix4_Invert_Simple(&projection, &placement);

  const float rgb[3] = {red, green, blue};
  const bool animated = model->is_animated != 0;
  const int first = std::max(model->first_surface, 0);
  const int end = std::min(model->first_surface + model->surface_count, model->all_surface_count);
  for (int si = first; si < end; si++) {
    ModelSurface* surface = &model->surfaces[si];
    // The stored bounds need not enclose an animated model's current pose, so its surfaces are all
    // tested triangle by triangle.
    if (!animated && !BoxesOverlap(surface->mins, surface->maxs, box_mins, box_maxs)) continue;
    if (!surface->texture) continue;
    const ModelTexture* texture = R_ResolveSurfaceTexture(surface->texture);
    if ((texture->currentmaterialflags & kNoDecalFlags) || (texture->surfaceflags & kSurfaceNoMarks)) continue;
    for (int tri = 0; tri < surface->triangle_count; tri++) {
      const int index = surface->first_triangle + tri;
      if (index < 0 || index >= rs.model_triangle_count) break;
      float corners[3][3];
      bool valid = true;
      // One vertex number out of range rejects the whole triangle before its position is read.
      for (int v = 0; v < 3 && valid; v++) {
        const int vertex = elements[3 * index + v];
        valid = vertex >= 0 && vertex < rs.model_vertex_count;
        if (valid) memcpy(corners[v], positions + 3 * vertex, sizeof(corners[v]));
      }
      if (!valid) continue;
      float buffers[2][kMaxClipPoints * 3];
      memcpy(buffers[0], corners, sizeof(corners));
      int points = 3, current = 0;
      for (const float* plane : planes) {
        // Each plane clips from one buffer into the other, and the xor below swaps them. The count
        // is capped at what a buffer holds, and a result under three points means the triangle
        // lies outside.
        points = PolygonF_ClipToFront(points, buffers[current], kMaxClipPoints, buffers[current ^ 1], plane[0],
                                      plane[1], plane[2], plane[3], 1.0 / 64);
        points = std::min(points, kMaxClipPoints);
        current ^= 1;
        if (points < 3) break;
      }
      if (points < 3) continue;
      const float* poly = buffers[current];
      // For animated models clipping only decides whether the triangle is hit. The whole triangle
      // is kept, because its corners have to match model vertices to follow the animation.
      if (animated) poly = &corners[0][0], points = 3;
      float texcoords[kMaxClipPoints][2], colors[kMaxClipPoints][3];
      for (int i = 0; i < points; i++) {
        float q[3];
        Matrix4_TransformPoint(&projection, poly + 3 * i, q);
        // Maps -1..1 onto s1..s2: with s1 = 0.25 and s2 = 0.5, the middle of the decal, q = 0,
        // gets 0.375.
        texcoords[i][0] = (q[1] + 1) * 0.5f * (s2 - s1) + s1;
        texcoords[i][1] = (q[2] + 1) * 0.5f * (t2 - t1) + t1;
        CornerColor(q[0], alpha, rgb, colors[i]);
      }
      if (animated) {
        R_DecalSystem_Add(system, poly, poly + 3, poly + 6, texcoords[0], texcoords[1], texcoords[2], colors[0],
                          colors[1], colors[2], index, si, sequence);
      } else {
        // Cuts the convex polygon into a fan around its first point: five points give 0 1 2, 0 2 3
        // and 0 3 4.
        for (int i = 1; i + 1 < points; i++)
          R_DecalSystem_Add(system, poly, poly + 3 * i, poly + 3 * (i + 1), texcoords[0], texcoords[i],
                            texcoords[i + 1], colors[0], colors[i], colors[i + 1], -1, si, sequence);
      }
    }
  }
}

// Ages the decals, removes expired ones and packs the rest, so that afterwards there are no gaps
// and freedecal equals the count. A system left empty is freed.
void R_DecalSystem_Update(RenderEntity* entity) {
  DecalSystem* s = &entity->decal_system;
  if (!s->numdecals || r_showsurfaces.integer) return;
  if (s->model != entity->model || Unfit(entity)) {
    R_FreeDecalSystem(s);
    return;
  }
  const int limit = std::max(cl_decals_max.integer, 1);
  // decalsequence is the next number to be given out. At 100 with a limit of 10 the threshold is
  // 90, so 90 to 99 stay and 89 goes. The limit counts requests, not triangles.
  const int32_t kill_sequence = r_decalqueue.decalsequence - limit;
  const float lifetime = cl_decals_time.value + cl_decals_fadetime.value;
  const double now = cl.time;
  // A system that has not been timed yet has no earlier moment to measure from, so its decals age
  // by nothing.
  const float frametime = s->lastupdatetime != 0 ? static_cast<float>(now - s->lastupdatetime) : 0;
  s->lastupdatetime = now;
  EntityDecal* slots = Slots(s);
  for (int i = 0; i < s->numdecals; i++) {
    EntityDecal& d = slots[i];
    if (!InUse(d)) continue;
    d.lived += frametime;
    if (kill_sequence - d.sequence > 0 || d.lived >= lifetime) ClearSlot(s, i);
  }
  while (s->numdecals > 0 && !InUse(slots[s->numdecals - 1])) s->numdecals--;
  // Fills each gap with the last decal, so slot order is not kept. If the moved slot was itself
  // empty, the next pass finds the gap still open and tries again.
  while (s->freedecal < s->numdecals) {
    if (InUse(slots[s->freedecal])) {
      s->freedecal++;
      continue;
    }
    // The last decal moves down; its old slot is cleared so no copy stays behind.
    const int last = s->numdecals - 1;
    slots[s->freedecal] = slots[last];
    memset(&slots[last], 0, sizeof(EntityDecal));
    s->numdecals--;
  }
  if (!s->numdecals) R_FreeDecalSystem(s);
}

// Copies the decals to be shown into the front of the vertex arrays and draws them in one call.
// The arrays hold room for maxdecals, so the packed ones always fit.
void R_DrawEntityDecals(RenderEntity* entity) {
  DecalSystem* s = &entity->decal_system;
  if (!s->numdecals || r_showsurfaces.integer) return;
  if (s->model != entity->model || Unfit(entity)) {
    R_FreeDecalSystem(s);
    return;
  }
  const bool world = entity == r_view.scene.world_entity;
  if (world)
    RSurf_UseWorldEntity();
  else
    RSurf_UseModelEntity(entity, false, false, false);
  s->lastupdatetime = cl.time;
  const SurfaceState& rs = rsurface;
  const float decal_time = cl_decals_time.value;
  // A fade time near zero would divide by zero; it is treated as a rate of 1000, which is
  // practically instant.
  const float fade_rate = cl_decals_fadetime.value < 0.001f ? 1000 : 1 / cl_decals_fadetime.value;
  const ViewCache& cache = r_view.cache;
  const EntityDecal* slots = Slots(s);
  int n = 0;
  for (int i = 0; i < s->numdecals; i++) {
    const EntityDecal& d = slots[i];
    if (!InUse(d)) continue;
    // World decals are drawn only where their surface is visible in this view.
    if (world && (!cache.world_surface_visible || d.surface < 0 || d.surface >= cache.world_surfaces ||
                  !cache.world_surface_visible[d.surface]))
      continue;
    // Includes the division by 255 that turns colour bytes into 0..1. With a 1 second fade, a
    // decal 0.25 seconds past decal_time gets 0.75 / 255, so a byte of 255 ends up as 0.75.
    const float f = d.lived < decal_time ? 1.0f / 255 : (1 - fade_rate * (d.lived - decal_time)) / 255;
    const bool posed =
        d.triangle >= 0 && d.triangle < rs.model_triangle_count && rs.model_positions.array && rs.model_elements;
    for (int v = 0; v < 3; v++) {
      float* c = s->color4f + 4 * (3 * n + v);
      float* p = s->vertex3f + 3 * (3 * n + v);
      float* t = s->texcoord2f + 2 * (3 * n + v);
      const int vertex = posed ? rs.model_elements[3 * d.triangle + v] : -1;
      // Takes the vertex from the current pose, so the decal follows the animation; if the number
      // is out of range the position saved at the impact serves instead.
      if (posed && vertex >= 0 && vertex < rs.model_vertex_count)
        memcpy(p, rs.model_positions.array + 3 * vertex, sizeof(float) * 3);
      else
        memcpy(p, d.positions[v], sizeof(float) * 3);
      t[0] = d.texcoords[v][0], t[1] = d.texcoords[v][1];
      float fog = 1;
      if (r_view.fog.enabled) fog = R_FogAmountAtPoint(p);
      // Fog scales the colour toward black, not toward the fog colour, because with the blend mode
      // below black leaves the surface unchanged. Distant decals thus fade away.
      for (int k = 0; k < 3; k++) c[k] = d.colors[v][k] * f * fog;
      c[3] = 1;
    }
    n++;
  }
  if (!n) return;
  r_view.stats.decals += n;
  // Copied out of rsurface before RSurf_UseCustomEntity refills it; rs is a reference to that same
  // state.
  const Matrix4 matrix = rs.matrix, inverse = rs.inverse_matrix;
  const float factor = rs.polygon_factor, offset = rs.polygon_offset;
  RSurf_UseCustomEntity(&matrix, &inverse, rs.entity_flags, rs.shader_time, 1, 1, 1, 1, 3 * s->numdecals, s->vertex3f,
                        s->texcoord2f, nullptr, nullptr, nullptr, s->color4f, n, s->element3i, s->element3s, false,
                        false);
  R_SetEntityMatrix(&matrix);
  R_Mesh_ResetTextureUnits();
  R_Mesh_SetVertexArray(s->vertex3f, 0, 0);
  R_Mesh_SetTexCoordArray(0, 2, s->texcoord2f, 0, 0);
  R_Mesh_SetColorArray(s->color4f, 0, 0);
  GL_SetDepthMask(false);
  GL_SetDepthRange(0, 1);
  // Adds the decal offset to the surface's own, so that decals lying exactly in the surface's
  // plane do not flicker against it.
  GL_SetPolygonOffset(factor + r_polygonoffset_decals_factor.value, offset + r_polygonoffset_decals_offset.value);
  GL_SetDepthTest(true);
  GL_SetCullFace(0);
  // The result is the background times one minus the decal's colour: 0 changes nothing, 0.75
  // leaves a quarter and 1 gives black. Stored colours therefore say how much light to take away.
  GL_SetBlendFunc(GL_ZERO, kBlendOneMinusSrcColor);
  R_UseShaderGeneric(particle_textures[PARTICLETEX_PARTICLE].texture, nullptr, GL_MODULATE, 1);
  R_Mesh_Draw(0, 3 * n, 0, n, s->element3i, s->element3s, 0, 0);
}
