// Decals: places marks of the older system in the client state's decal
// store (or hands them to the newer system's queue), finds a surface around
// a point for them, ages and culls them each frame and draws their batches.
#include "effects/decals.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "core/matrix.h"
#include "core/mem.h"
#include "effects/cl_effects_local.h"
#include "effects/particles.h"
#include "model/collision.h"
#include "model/model.h"
#include "render/gl_backend.h"
#include "render/r_debugdraw.h"
#include "render/r_meshqueue.h"
#include "render/r_shader.h"
#include "render/r_surface.h"
#include "render/render.h"
#include "render/render_local.h"

// Keeps marks on surfaces as records in one array of the client state, with cl_decalstore holding
// the bookkeeping beside it. Decals() hands out the array and has to run before the bookkeeping is
// used, because it notices a replaced array. CL_SpawnDecal fills a free slot, R_DrawDecalSystem
// later fades, moves or frees slots and queues the visible ones by index, and R_DrawDecalBatch
// turns those indices into blended quads. With cl_decals_newsystem set, spawns go to R_QueueDecal
// and leave the array alone. A slot is in use while its type is nonzero, and no slot below
// freedecal is free.
DecalStore cl_decalstore;

namespace {

constexpr int kSurfaceNoMarks = 0x20;             // trace surface flag: leaves no decals
constexpr int kBlendOneMinusSrcColor = 0x0301;     // GL's value

// The client state's decal array as records; a new level (a new or absent
// array) restarts the bookkeeping.
Decal* Decals() {
  // The stored pointer is how a level change is noticed, so code that moves the array on purpose
  // must update cl_decalstore.array too, or the next call here drops the live decals.
  if (!cl.decals || cl_decalstore.array != cl.decals) {
    if (!cl.decals) {
      if (!cls.level_pool) return nullptr;
      if (cl.decal_capacity <= 0) cl.decal_capacity = DECAL_INITIAL_CAPACITY;
      cl.decals = Mem_Alloc(cls.level_pool, nullptr, sizeof(Decal) * static_cast<size_t>(cl.decal_capacity),
                            alignof(Decal), __FILE__, __LINE__);
      if (!cl.decals) return nullptr;
    }
    cl.decal_count = 0;
    cl_decalstore = {cl.decals, 0, cl.time, 0};
  }
  return static_cast<Decal*>(cl.decals);
}

// The mask keeps the index inside the table as long as MAX_PARTICLETEXTURES is a power of two.
const ParticleTexture& TextureRect(int texture) { return particle_textures[texture & (MAX_PARTICLETEXTURES - 1)]; }

// 256 quads of the shared corner order, built once.
const int* QuadElements() {
  static int elements[MESHQUEUE_BATCH * 6];
  static bool built;
  if (!built) {
    for (int i = 0; i < MESHQUEUE_BATCH; i++) {
      int* e = elements + 6 * i;
      // Both triangles share corners 0 and 2: quad 0 gives 0 1 2 and 0 2 3, quad 1 gives 4 5 6 and
      // 4 6 7.
      e[0] = 4 * i, e[1] = 4 * i + 1, e[2] = 4 * i + 2;
      e[3] = 4 * i, e[4] = 4 * i + 2, e[5] = 4 * i + 3;
    }
    built = true;
  }
  return elements;
}

}  // namespace

void CL_SpawnDecal(int hitent, const float origin[3], const float normal[3], int color1, int color2, int texture,
                   float size, float alpha) {
  if (!cl_decals.integer) return;
  if (hitent < 0 || hitent >= cl.entity_capacity || !cl.entities || !cl.entities[hitent].render.allow_decals)
    return;
  // Texture numbers come from definition files and programs: keep them in the table.
  texture &= MAX_PARTICLETEXTURES - 1;
  uint8_t color[3];
  CL_BlendEffectColor(color1, color2, color);
  if (cl_decals_newsystem.integer) {
    const ParticleTexture& t = TextureRect(texture);
    R_QueueDecal(origin, normal, color[0] / 255.0f, color[1] / 255.0f, color[2] / 255.0f, alpha * (1.0f / 255.0f),
                 t.s1, t.t1, t.s2, t.t2, size);
    return;
  }
  Decal* decals = Decals();
  if (!decals) return;
  DecalStore& s = cl_decalstore;
  while (s.freedecal < cl.decal_capacity && decals[s.freedecal].type) s.freedecal++;
  // A full array drops the new decal. Growing is left to R_DrawDecalSystem, which does it between
  // passes over the array.
  if (s.freedecal >= cl.decal_capacity) return;
  const int index = s.freedecal++;
  if (cl.decal_count < index + 1) cl.decal_count = index + 1;
  Decal* d = &decals[index];
  memset(d, 0, sizeof(*d));
  // Sequence numbers rise with each stored decal, so they give the age order that the
  // cl_decals_max limit needs even though slots are reused out of order.
  d->decalsequence = s.decalsequence++;
  d->type = DECAL_TYPE;
  d->texture = static_cast<uint16_t>(texture);
  for (int k = 0; k < 3; k++) {
    // The bias shifts the mark along the surface normal, so that it does not lie exactly in the
    // plane of the surface.
    d->org[k] = origin[k] + normal[k] * cl_decals_bias.value;
    d->normal[k] = normal[k];
  }
  d->size = size;
  d->alpha = alpha;
  memcpy(d->color, color, sizeof(color));
  d->owner = hitent;
  d->clusterindex = DECAL_CLUSTER_UNKNOWN;
  d->time2 = static_cast<float>(cl.time);
  // Entity 0 stands for no owner. A decal on another entity keeps its position in that entity's
  // space, so it can follow the entity, and its cluster stays unknown because it may move between
  // clusters.
  if (hitent) {
    const RenderEntity& owner = cl.entities[hitent].render;
    d->ownermodel = owner.model;
    Matrix4_TransformPoint(&owner.inverse_matrix, origin, d->relativeorigin);
    Matrix4_TransformVector(&owner.inverse_matrix, normal, d->relativenormal);
  } else if (cl.world_model && cl.world_model->LeafForPoint) {
    if (const BspLeaf* leaf = cl.world_model->LeafForPoint(cl.world_model, d->org)) d->clusterindex = leaf->cluster;
  }
}

void CL_SpawnDecalAtTrace(const float origin[3], float maxdist, float size, float alpha, int texture, int color1,
                          int color2) {
  if (!cl_decals.integer) return;
  // Any real fraction is below 10, so the first markable result is taken even if its ray hit
  // nothing. The test for best < 1 after the loop then rejects the case where no ray hit.
  double best = 10;
  float bestorigin[3] = {}, bestnormal[3] = {};
  int besthitent = 0;
  for (int i = 0; i < 32; i++) {
    float v[3];
    CL_RandomInUnitBall(v);
    const float end[3] = {origin[0] + v[0] * maxdist, origin[1] + v[1] * maxdist, origin[2] + v[2] * maxdist};
    int hitent = 0;
    const TraceResult trace = CL_LineTrace(origin, end, 1, nullptr, SUPERCONTENTS_SOLID | SUPERCONTENTS_SKY, true,
                                           false, &hitent, false);
    // The fraction is relative to the ray's own random length. A hit at 0.3 of a full-length ray
    // beats one at 0.5 of a ray a fifth as long, although the second lies nearer to the origin.
    if (trace.fraction < best && !(trace.hitm3surfaceflags & kSurfaceNoMarks)) {
      best = trace.fraction;
      for (int k = 0; k < 3; k++) {
        bestorigin[k] = static_cast<float>(trace.endpos[k]);
        bestnormal[k] = trace.plane.normal[k];
      }
      besthitent = hitent;
    }
  }
  if (best < 1) CL_SpawnDecal(besthitent, bestorigin, bestnormal, color1, color2, texture, size, alpha);
}

void CL_ParticleSpawnDecal(const Particle* p) {
  if (!cl_decals_newsystem.integer || !cl_decals.integer) return;
  // The direction of flight stands in for a surface normal here. A particle at rest gives a zero
  // vector instead of a division by zero.
  float n[3] = {p->vel[0], p->vel[1], p->vel[2]};
  const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (float& c : n) c = length > 0 ? c / length : 0;
  // The stain colour is inverted before queueing, so 255 becomes 0. A blood particle that also has
  // a stain texture queues two decals, this one and the one below.
  if (p->staintexnum >= 0) {
    const ParticleTexture& t = TextureRect(p->staintexnum);
    R_QueueDecal(p->org, n, 1 - p->staincolor[0] / 255.0f, 1 - p->staincolor[1] / 255.0f,
                 1 - p->staincolor[2] / 255.0f, p->stainalpha / 255.0f, t.s1, t.t1, t.s2, t.t2, p->stainsize);
  }
  if (p->typeindex == pt_blood) {
    const ParticleTexture& t = TextureRect(PARTICLETEX_BLOODDECAL + rand() % 8);
    R_QueueDecal(p->org, n, p->color[0] / 255.0f, p->color[1] / 255.0f, p->color[2] / 255.0f, p->alpha / 255.0f,
                 t.s1, t.t1, t.s2, t.t2, p->size * 2);
  }
}

void R_DrawDecalSystem() {
  Decal* decals = Decals();
  if (!decals) return;
  DecalStore& s = cl_decalstore;
  // A long gap counts as at most one second of fading, and a clock that ran backwards as none.
  // With an update time of 10 and cl.time 15, the step is 1 and the update time is pulled up to
  // 14.
  const double frametime = std::clamp(cl.time - s.decals_updatetime, 0.0, 1.0);
  s.decals_updatetime = std::clamp(s.decals_updatetime + frametime, cl.time - 1, cl.time + 1);
  const int maxdecals = std::max(cl_decals_max.integer, 0);
  // Alpha runs on a scale of 256, so a full decal fades out in cl_decals_fadetime seconds: 2
  // seconds at 0.02 per frame takes 2.56 off each frame, 100 frames in all.
  const float fade = cl_decals_fadetime.value > 0 ? static_cast<float>(frametime) * 256 / cl_decals_fadetime.value
                                                  : 256.0f;
  const float maxdist = r_drawdecals_drawdistance.value * r_view.view.quality;
  const float* eye = r_view.view.origin;
  const ViewCache& cache = r_view.cache;

  for (int i = 0; i < cl.decal_count; i++) {
    Decal* d = &decals[i];
    if (!d->type) continue;
    // The newest maxdecals sequence numbers stay. With decalsequence 100 and a limit of 10,
    // numbers 90 to 99 survive and 89 goes; a limit of 0 removes them all.
    bool remove = s.decalsequence - maxdecals - d->decalsequence > 0;
    if (!remove && d->time2 + cl_decals_time.value < cl.time) {
      d->alpha -= fade;
      remove = d->alpha <= 0;
    }
    if (!remove && d->owner) {
      const RenderEntity* owner =
          d->owner < cl.entity_capacity ? &cl.entities[d->owner].render : nullptr;
      // A changed model means the entity number now shows something else, so the stored relative
      // position no longer fits.
      if (!owner || owner->model != d->ownermodel) {
        remove = true;
      } else {
        Matrix4_TransformPoint(&owner->matrix, d->relativeorigin, d->org);
        Matrix4_TransformVector(&owner->matrix, d->relativenormal, d->normal);
      }
    }
    if (remove) {
      d->type = 0;
      // Lowering freedecal keeps the rule that no free slot lies below it, which lets
      // CL_SpawnDecal start its search there.
      if (s.freedecal > i) s.freedecal = i;
      continue;
    }
    // Ageing and removal come before this test, so decals still expire while drawing is switched
    // off.
    if (!r_drawdecals.integer) continue;
    const int cluster = d->clusterindex;
    const bool visible =
        !cl_decals_visculling.integer || cluster < -999 ||
        (cluster >= 0 && cache.world_pvsbits && (cluster >> 3) < cache.world_cluster_bytes &&
         (cache.world_pvsbits[cluster >> 3] & (1 << (cluster & 7))));
    if (!visible) continue;
    const float front = d->normal[0] * d->org[0] + d->normal[1] * d->org[1] + d->normal[2] * d->org[2];
    const float viewer = d->normal[0] * eye[0] + d->normal[1] * eye[1] + d->normal[2] * eye[2];
    // Decals whose plane faces away from the eye are skipped; the negated form also skips NaN
    // positions.
    if (!(front < viewer)) continue;
    float dist2 = 0;
    for (int k = 0; k < 3; k++) dist2 += (d->org[k] - eye[k]) * (d->org[k] - eye[k]);
    const float reach = d->size * maxdist;
    if (dist2 < reach * reach) MeshQueue_Add(d->org, R_DrawDecalBatch, nullptr, i, nullptr);
  }

  while (cl.decal_count > 0 && !decals[cl.decal_count - 1].type) cl.decal_count--;
  if (cl.decal_count == cl.decal_capacity && cl.decal_capacity < DECAL_MAX_CAPACITY) {
    const int capacity = std::min(cl.decal_capacity * 2, DECAL_MAX_CAPACITY);
    void* grown = Mem_Alloc(cls.level_pool, decals, sizeof(Decal) * static_cast<size_t>(capacity), alignof(Decal),
                            __FILE__, __LINE__);
    if (grown) {
      cl.decals = grown;
      cl.decal_capacity = capacity;
      // Without this, Decals() would take the grown array for a new level and empty it.
      s.array = grown;
    }
  }
  r_view.stats.decals = cl.decal_count;
}

void R_DrawDecalBatch(const RenderEntity*, const RenderLight*, int count, const int* surfacelist) {
  static float vertex3f[MESHQUEUE_BATCH * 4 * 3];
  static float texcoord2f[MESHQUEUE_BATCH * 4 * 2];
  static float color4f[MESHQUEUE_BATCH * 4 * 4];
  const Decal* decals = static_cast<const Decal*>(cl.decals);
  if (!decals || count < 1) return;
  count = std::min(count, MESHQUEUE_BATCH);

  RSurf_UseWorldEntity();
  R_Mesh_ResetTextureUnits();
  R_Mesh_SetVertexArray(vertex3f, 0, 0);
  R_Mesh_SetColorArray(color4f, 0, 0);
  R_Mesh_SetTexCoordArray(0, 2, texcoord2f, 0, 0);
  GL_SetDepthMask(false);
  GL_SetDepthRange(0, 1);
  GL_SetPolygonOffset(0, 0);
  GL_SetDepthTest(true);
  GL_SetCullFace(0);

  int drawn = 0;
  for (int i = 0; i < count; i++) {
    const int index = surfacelist[i];
    // Queue entries are plain indices, so they are checked again against the current count. The
    // separate drawn counter keeps skipped ones from leaving gaps in the vertex arrays.
    if (index < 0 || index >= cl.decal_count) continue;
    const Decal* d = &decals[index];
    // The scale turns byte colours into 0 to 1: alpha 256 gives 1/256, the upper limit, and alpha
    // 128 gives 1/512, which brings colour 255 to about 0.5.
    float a = std::min(d->alpha * cl_particles_alpha.value / 65536.0f, 1.0f / 256.0f);
    if (r_view.fog.enabled) a *= 1 - R_FogAmountAtPoint(d->org);
    float* c = color4f + 16 * drawn;
    for (int v = 0; v < 4; v++) {
      c[4 * v + 0] = d->color[0] * a;
      c[4 * v + 1] = d->color[1] * a;
      c[4 * v + 2] = d->color[2] * a;
      c[4 * v + 3] = 1;
    }
    float right[3], up[3];
    Math_VectorVectors(d->normal, right, up);
    const float half = d->size * cl_particles_size.value;
    for (int k = 0; k < 3; k++) right[k] *= half, up[k] *= half;
    R_CalcSpriteQuad(vertex3f + 12 * drawn, d->org, right, up, 1, -1, -1, 1);
    const ParticleTexture& t = TextureRect(d->texture);
    float* tc = texcoord2f + 8 * drawn;
    tc[0] = t.s1, tc[1] = t.t2, tc[2] = t.s1, tc[3] = t.t1;
    tc[4] = t.s2, tc[5] = t.t1, tc[6] = t.s2, tc[7] = t.t2;
    drawn++;
  }
  if (!drawn) return;
  // The framebuffer is multiplied by one minus the source colour, so the decal's colour is what it
  // takes away. Fading or fog that brings the colour to zero leaves the picture unchanged.
  GL_SetBlendFunc(GL_ZERO, kBlendOneMinusSrcColor);
  // One texture is bound for the whole batch, so the rectangles of its decals must all refer to
  // that same image.
  R_UseShaderGeneric(particle_textures[PARTICLETEX_PARTICLE].texture, nullptr, GL_MODULATE, 1);
  R_Mesh_Draw(0, 4 * drawn, 0, 2 * drawn, QuadElements(), nullptr, 0, 0);
}
