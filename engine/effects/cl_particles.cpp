// The particle store: slot search and spawning, the spark and smoke showers,
// and the per-frame step that moves, ages, collides, kills and queues
// particles. Slots at or past cl.particle_count are always free.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "effects/cl_effects_local.h"
#include "effects/decals.h"
#include "effects/effectinfo.h"
#include "effects/particles.h"
#include "model/collision.h"
#include "model/model.h"
#include "render/r_lightmap.h"
#include "render/r_meshqueue.h"
#include "render/render.h"
#include "server/server.h"

// Row 0 is a nameless placeholder for the dead type. A typeindex of zero marks a free slot
// throughout this file, so no live type may take that row.
const ParticleType particle_types[PARTICLE_TYPES] = {
    {nullptr, PBLEND_INVALID, PARTICLE_INVALID},
    {"alphastatic", PBLEND_ALPHA, PARTICLE_BILLBOARD},
    {"static", PBLEND_ADD, PARTICLE_BILLBOARD},
    {"spark", PBLEND_ADD, PARTICLE_SPARK},
    {"beam", PBLEND_ADD, PARTICLE_HBEAM},
    {"rain", PBLEND_ADD, PARTICLE_SPARK},
    {"raindecal", PBLEND_ADD, PARTICLE_ORIENTED_DOUBLESIDED},
    {"snow", PBLEND_ADD, PARTICLE_BILLBOARD},
    {"bubble", PBLEND_ADD, PARTICLE_BILLBOARD},
    {"blood", PBLEND_INVMOD, PARTICLE_BILLBOARD},
    {"smoke", PBLEND_ADD, PARTICLE_BILLBOARD},
    {"decal", PBLEND_INVMOD, PARTICLE_ORIENTED_DOUBLESIDED},
    {"entityparticle", PBLEND_ALPHA, PARTICLE_BILLBOARD},
};

int particle_palette[256];
// Bookkeeping kept beside the client state. array remembers which allocation the other fields
// describe, updatetime is the particle clock, and freeindex is a search hint: every slot below it
// is in use. Whoever frees a slot must lower freeindex to it, or the slot is not found again until
// the next frame's sweep.
ParticleStore cl_particlestore;

Cvar cl_particles = {CVAR_SAVE, "cl_particles", "1", "enables particle effects"};
// Read through CL_ParticleQuality, which clamps it, rather than used raw in count arithmetic.
Cvar cl_particles_quality = {CVAR_SAVE, "cl_particles_quality", "1", "multiplies number of particles"};
Cvar cl_particles_alpha = {CVAR_SAVE, "cl_particles_alpha", "1", "multiplies opacity of particles"};
Cvar cl_particles_size = {CVAR_SAVE, "cl_particles_size", "1", "multiplies particle size"};
Cvar cl_particles_morvo = {CVAR_SAVE, "cl_particles_morvo", "0",
                           "makes particle effects look mostly like the ones in Morvo"};
Cvar cl_particles_blood = {CVAR_SAVE, "cl_particles_blood", "1", "enables blood effects"};
Cvar cl_particles_blood_alpha = {CVAR_SAVE, "cl_particles_blood_alpha", "1",
                                 "opacity of blood, does not affect decals"};
// Multiplied by 768 in Collide to give the decal's alpha, so the default of 1 passes 768.
Cvar cl_particles_blood_decal_alpha = {CVAR_SAVE, "cl_particles_blood_decal_alpha", "1", "opacity of blood decal"};
// Together with the maximum below this bounds a random factor on the blood particle's own size: a
// size of 8 with the defaults gives decals of 12 to 16.
Cvar cl_particles_blood_decal_scalemin = {CVAR_SAVE, "cl_particles_blood_decal_scalemin", "1.5",
                                          "minimal random scale of decal"};
Cvar cl_particles_blood_decal_scalemax = {CVAR_SAVE, "cl_particles_blood_decal_scalemax", "2",
                                          "maximal random scale of decal"};
Cvar cl_particles_blood_bloodhack = {CVAR_SAVE, "cl_particles_blood_bloodhack", "1",
                                     "make certain morvo particle() calls create blood effects instead"};
Cvar cl_particles_explosions_sparks = {CVAR_SAVE, "cl_particles_explosions_sparks", "1",
                                       "enables sparks from explosions"};
Cvar cl_particles_explosions_shell = {CVAR_SAVE, "cl_particles_explosions_shell", "0",
                                      "enables polygonal shell from explosions"};
Cvar cl_particles_bulletimpacts = {CVAR_SAVE, "cl_particles_bulletimpacts", "1", "enables bulletimpact effects"};
Cvar cl_particles_rain = {CVAR_SAVE, "cl_particles_rain", "1", "enables rain effects"};
Cvar cl_particles_snow = {CVAR_SAVE, "cl_particles_snow", "1", "enables snow effects"};
Cvar cl_particles_smoke = {CVAR_SAVE, "cl_particles_smoke", "1", "enables smoke (used by multiple effects)"};
Cvar cl_particles_smoke_alpha = {CVAR_SAVE, "cl_particles_smoke_alpha", "0.5", "smoke brightness"};
Cvar cl_particles_smoke_alphafade = {CVAR_SAVE, "cl_particles_smoke_alphafade", "0.55", "brightness fade per second"};
Cvar cl_particles_sparks = {CVAR_SAVE, "cl_particles_sparks", "1", "enables sparks (used by multiple effects)"};
Cvar cl_particles_bubbles = {CVAR_SAVE, "cl_particles_bubbles", "1", "enables bubbles (used by multiple effects)"};
// Tested by VisCulled for non-beam particles; beams are queued without it.
Cvar cl_particles_visculling = {CVAR_SAVE, "cl_particles_visculling", "0",
                                "perform a costly check if each particle is visible before drawing"};
// Gates the impact trace and the liquid test in Move. The contents checks in TypeStep and the
// trace made when rain spawns run whatever its value.
Cvar cl_particles_collisions = {CVAR_SAVE, "cl_particles_collisions", "1",
                                "allow costly collision detection on particles (sparks that bounce, particles not "
                                "going through walls, blood hitting surfaces, etc)"};
Cvar cl_decals = {CVAR_SAVE, "cl_decals", "1", "enables decals (bullet holes, blood, etc)"};
Cvar cl_decals_visculling = {CVAR_SAVE, "cl_decals_visculling", "1",
                             "perform a very cheap check if each decal is visible before drawing"};
Cvar cl_decals_time = {CVAR_SAVE, "cl_decals_time", "20", "how long before decals start to fade away"};
Cvar cl_decals_fadetime = {CVAR_SAVE, "cl_decals_fadetime", "1", "how long decals take to fade away"};
Cvar cl_decals_newsystem = {CVAR_SAVE, "cl_decals_newsystem", "0", "enables new advanced decal system"};
Cvar cl_decals_newsystem_intensitymultiplier = {
    CVAR_SAVE, "cl_decals_newsystem_intensitymultiplier", "2",
    "boosts intensity of decals (because the distance fade can make them hard to see otherwise)"};
Cvar cl_decals_models = {CVAR_SAVE, "cl_decals_models", "0",
                         "enables decals on animated models (if newsystem is also 1)"};
Cvar cl_decals_bias = {CVAR_SAVE, "cl_decals_bias", "0.125",
                       "distance to bias decals from surface to prevent depth fighting"};
Cvar cl_decals_max = {CVAR_SAVE, "cl_decals_max", "4096",
                      "maximum number of decals allowed to exist in the world at once"};

namespace {

// What ordinary particles collide with; liquids are left out so that sparks and blood can enter
// water and be slowed there instead of stopping at its surface.
constexpr int CONTENTS_COLLIDE = SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY;  // 0x21
constexpr int CONTENTS_LIQUIDS = SUPERCONTENTS_WATER | SUPERCONTENTS_SLIME | SUPERCONTENTS_LAVA;
constexpr int CONTENTS_WEATHER = CONTENTS_COLLIDE | CONTENTS_LIQUIDS;  // 0x2F
constexpr int SURFACE_NOIMPACT = 0x10;
constexpr int SURFACE_NOMARKS = 0x20;

// Definitions and programs pass any float; the record keeps 16 bits.
int16_t ClampShort(float v) { return static_cast<int16_t>(v >= -32768 && v <= 32767 ? v : (v > 0 ? 32767 : -32768)); }

// Beams skip Move in the frame step, so gravity, friction and collision do not act on them.
bool IsBeam(int orientation) { return orientation == PARTICLE_VBEAM || orientation == PARTICLE_HBEAM; }

// Contents come from where the trace starts, not from what it hits. The setting changes the trace
// type and the brush-model flag together, so the two arguments must stay in step.
int ContentsAt(const float origin[3]) {
  const bool bmodels = sv_gameplayfix_swiminbmodels.integer != 0;
  TraceResult t = CL_PointTrace(origin, bmodels ? 1 : 3, nullptr, 0, bmodels, false, nullptr, false);
  return t.startcontents;
}

// Frees slot i, which must be the index of p. Lowering freeindex keeps the rule that no free slot
// lies below it. particle_count is left alone here because the frame loop is still walking it; the
// loop trims it when it ends.
void Kill(Particle* p, int i) {
  p->typeindex = pt_dead;
  cl_particlestore.freeindex = std::min(cl_particlestore.freeindex, i);
}

// The rain drop's trace to its end and its splash, pre-computed at spawn.
void PrepareRain(Particle* p) {
  // Turns the drop into a plain spark whose end is already known. With bounce 0 it skips Collide,
  // and as pt_spark it skips the weather contents test, so a drop costs one trace at spawn instead
  // of one or more each frame.
  const float clienttime = static_cast<float>(cl.time);
  p->typeindex = pt_spark;
  p->bounce = 0;
  const float life = p->die - clienttime;
  const float end[3] = {p->org[0] + p->vel[0] * life, p->org[1] + p->vel[1] * life, p->org[2] + p->vel[2] * life};
  TraceResult t = CL_LineTrace(p->org, end, 1, nullptr, CONTENTS_WEATHER, true, false, nullptr, false);
  // Cuts the life to the moment of impact: with 2 seconds left and a trace fraction of 0.25 the
  // drop dies after 0.5 seconds. With no hit the fraction is 1 and die is unchanged.
  p->die = clienttime + life * static_cast<float>(t.fraction);
  const float hit[3] = {static_cast<float>(t.endpos[0]), static_cast<float>(t.endpos[1]),
                        static_cast<float>(t.endpos[2])};
  const float* n = t.plane.normal;
  // CL_NewParticle does not look at this setting, so it is tested here before the splash is made.
  // The shortened life above applies either way.
  if (!cl_particles.integer) return;
  // The same packed colour goes in as both ends of the blend, and since the blend weights sum to
  // 256 the splash gets exactly the drop's colour.
  const int c1 = (p->color[0] << 16) | (p->color[1] << 8) | p->color[2];
  const float delay = p->die;
  // Time until impact. It is added to each splash particle's die because that was counted from
  // now, while the particle only appears when the drop lands.
  const float push = p->die - clienttime;
  // The pointer p stays valid across this nested spawn: CL_NewParticle does not enlarge the array,
  // it only fails when the array is full. The new type is not pt_rain, so there is no recursion.
  Particle* splash = CL_NewParticle(hit, {.type = pt_raindecal,
                                          .color1 = c1,
                                          .color2 = c1,
                                          .tex = PARTICLETEX_RAINSPLASH,
                                          .size = p->size,
                                          .sizeincrease = p->size * 20,
                                          .alpha = p->alpha,
                                          .alphafade = p->alpha / 0.4f,
                                          .origin = {hit[0] + n[0], hit[1] + n[1], hit[2] + n[2]},
                                          .velocity = {n[0], n[1], n[2]},
                                          .qualityreduction = p->qualityreduction != 0,
                                          .blendmode = PBLEND_ADD,
                                          .orientation = PARTICLE_ORIENTED_DOUBLESIDED});
  if (!splash) return;
  // Hides the splash until the drop's death time; the frame loop neither ages nor draws it before
  // then.
  splash->delayedspawn = delay;
  splash->die += push;
  const float gravity = cl.movevars_gravity;
  // The start is a whole number from 0 to 7 and the loop runs through 9, so between 3 and 10
  // droplets are tried.
  for (int k = static_cast<int>(CL_ParticleRandom(0, 7.999f)); k <= 9; k++) {
    Particle* drop = CL_NewParticle(hit, {.type = pt_spark,
                                          .color1 = c1,
                                          .color2 = c1,
                                          .size = 0.25f,
                                          .alpha = p->alpha * 2,
                                          .alphafade = p->alpha * 4,
                                          .gravity = 1,
                                          .origin = {hit[0] + n[0], hit[1] + n[1], hit[2] + n[2]},
                                          .velocity = {n[0] * 16, n[1] * 16, n[2] * 16 + gravity * 0.04f},
                                          .velocityjitter = 32,
                                          .qualityreduction = false,
                                          .blendmode = PBLEND_ADD,
                                          .orientation = PARTICLE_SPARK});
    if (!drop) continue;
    drop->delayedspawn = delay;
    drop->die += push;
  }
}

// Doubles the array once the last slot is live, up to the maximum. The block may move, so this
// must run only when no Particle pointer is held; the frame step calls it last. On failure the old
// array stays in use and spawns simply fail while it is full.
void Grow() {
  if (cl.particle_count != cl.particle_capacity || cl.particle_capacity >= PARTICLE_MAX_CAPACITY) return;
  const int capacity = std::min(cl.particle_capacity * 2, PARTICLE_MAX_CAPACITY);
  void* bigger = MEM_REALLOC(cls.level_pool, CL_Particles(), sizeof(Particle) * static_cast<size_t>(capacity));
  if (!bigger) return;
  cl.particles = bigger;
  // Must change together with cl.particles. If they differed, CL_Particles would take the array
  // for a new level's and reset the free index and the clock.
  cl_particlestore.array = bigger;
  cl.particle_capacity = capacity;
}

// Reflects, stains or kills a particle that moved from old to its origin.
// Returns false when it died.
bool Collide(Particle* p, int i, const float old[3]) {
  // Weather also stops at liquid surfaces, while everything else passes through them.
  const int mask = (p->typeindex == pt_rain || p->typeindex == pt_snow) ? CONTENTS_WEATHER : CONTENTS_COLLIDE;
  int hitent = 0;
  TraceResult t = CL_LineTrace(old, p->org, 1, nullptr, mask, true, false, &hitent, false);
  // These cases die without a mark: surfaces flagged for no impact, no-drop volumes, and a path
  // that already starts inside solid, where there is no usable impact plane.
  if ((t.hitm3surfaceflags & SURFACE_NOIMPACT) || ((t.startcontents | t.hitcontents) & SUPERCONTENTS_NODROP) ||
      (t.startcontents & SUPERCONTENTS_SOLID)) {
    Kill(p, i);
    return false;
  }
  // Places the particle at the impact point, or at the full move when nothing was hit.
  for (int k = 0; k < 3; k++) p->org[k] = static_cast<float>(t.endpos[k]);
  if (t.fraction >= 1) return true;
  const float* n = t.plane.normal;
  const bool nomarks = (t.hitm3surfaceflags & SURFACE_NOMARKS) != 0;
  // staintexnum of zero or more names a stain of the particle's own. Among negative values, -1
  // lets blood use its default mark below, and other values leave none.
  if (p->staintexnum >= 0) {
    if (!nomarks) {
      // Lightmap stain strength grows with both opacity and size: a stainalpha of 100 and a
      // stainsize of 16 give 10.
      const int a = static_cast<int>(p->stainalpha * p->stainsize * 0.00625f);
      const uint8_t* s = p->staincolor;
      R_Bsp_StainLightmaps(p->org, 16, s[0], s[1], s[2], a, s[0], s[1], s[2], a);
      if (cl_decals.integer) {
        // Flips every channel, so 0x401010 becomes 0xBFEFEF. Default blood decals below pass the
        // particle's colour unflipped, as blood is itself an inverse-modulate type.
        const int inverted = ((s[0] << 16) | (s[1] << 8) | s[2]) ^ 0xFFFFFF;
        CL_SpawnDecal(hitent, p->org, n, inverted, inverted, p->staintexnum, p->stainsize, p->stainalpha);
      }
    } else if (p->typeindex == pt_blood) {
      Kill(p, i);
      return false;
    }
  }
  // Blood does not bounce: it may leave a mark, then dies at the first surface whatever its bounce
  // value.
  if (p->typeindex == pt_blood) {
    if (!nomarks && p->staintexnum == -1) {
      // One eightieth of alpha times size, truncated: alpha 255 and size 8 give 25.
      const int a = static_cast<int>(p->alpha * p->size * 0.0125f);
      R_Bsp_StainLightmaps(p->org, 16, 0x40, 0x10, 0x10, a, 0x40, 0x20, 0x20, a);
      if (cl_decals.integer) {
        const int c = (p->color[0] << 16) | (p->color[1] << 8) | p->color[2];
        const float size =
            CL_ParticleRandom(cl_particles_blood_decal_scalemin.value, cl_particles_blood_decal_scalemax.value) *
            p->size;
        // Truncating a number between 0 and 7.999 picks one of eight consecutive blood textures.
        CL_SpawnDecal(hitent, p->org, n, c, c, PARTICLETEX_BLOODDECAL + static_cast<int>(CL_ParticleRandom(0, 7.999f)),
                      size, cl_particles_blood_decal_alpha.value * 768);
      }
    }
    Kill(p, i);
    return false;
  }
  // A negative bounce means die on impact. Zero does not get here, because Move skips the
  // collision for it.
  if (p->bounce < 0) {
    Kill(p, i);
    return false;
  }
  // Removes the speed into the surface bounce times over. Falling at 100 onto a floor, bounce 1
  // leaves 0 and the particle slides, 1.5 leaves 50 upwards, and 2 is a full mirror reflection.
  // Speed along the surface is untouched.
  const float d = -(p->vel[0] * n[0] + p->vel[1] * n[1] + p->vel[2] * n[2]) * p->bounce;
  for (int k = 0; k < 3; k++) p->vel[k] += n[k] * d;
  // Below about 0.17 units per second the particle is brought to rest, which ends endless tiny
  // bounces. Gravity still acts on it in the next step.
  if (p->vel[0] * p->vel[0] + p->vel[1] * p->vel[1] + p->vel[2] * p->vel[2] < 0.03f)
    p->vel[0] = p->vel[1] = p->vel[2] = 0;
  return true;
}

// Motion of a non-beam particle over frametime; false when it died.
bool Move(Particle* p, int i, float frametime, float gravity) {
  bool inliquid = false;
  // Tests run from cheap to costly, so the contents trace is made only for particles that react to
  // liquid.
  if (p->liquidfriction != 0 && cl_particles_collisions.integer && (ContentsAt(p->org) & CONTENTS_LIQUIDS)) {
    inliquid = true;
    // Blood in liquid spreads by 8 units of size per second and feels no gravity; other types go
    // on falling.
    if (p->typeindex == pt_blood)
      p->size += frametime * 8;
    else
      p->vel[2] -= frametime * gravity * p->gravity;
    // The factor stops at 0 so that a long frame cannot reverse the velocity: friction 4 over 0.1
    // seconds keeps 0.6 of the speed, while over 0.5 seconds it keeps none.
    const float f = frametime * p->liquidfriction < 1 ? 1 - frametime * p->liquidfriction : 0;
    for (float& v : p->vel) v *= f;
  }
  if (!inliquid) {
    p->vel[2] -= frametime * gravity * p->gravity;
    if (p->airfriction != 0) {
      const float f = frametime * p->airfriction < 1 ? 1 - frametime * p->airfriction : 0;
      for (float& v : p->vel) v *= f;
    }
  }
  // Kept because Collide traces the whole path from here to the new origin, which catches thin
  // walls that a test of the end point alone would miss.
  const float old[3] = {p->org[0], p->org[1], p->org[2]};
  for (int k = 0; k < 3; k++) p->org[k] += p->vel[k] * frametime;
  if (p->bounce != 0 && cl_particles_collisions.integer) return Collide(p, i, old);
  return true;
}

// Per-type rules after motion; false when the particle died.
bool TypeStep(Particle* p, int i) {
  const float clienttime = static_cast<float>(cl.time);
  // Contents that kill the particle at its new place. Types with no such rule return early and so
  // avoid the trace at the end.
  int dieon = 0;
  switch (p->typeindex) {
    case pt_rain:
      dieon = CONTENTS_WEATHER;
      break;
    case pt_snow:
      // time2 is the next moment of a gust. Gusts come 0 to 0.3 seconds apart; each keeps nine
      // tenths of the sideways speed and adds up to 32 either way, so the flake wanders without
      // its speed building up without limit.
      if (p->time2 < clienttime) {
        p->time2 = clienttime + static_cast<float>(rand() & 3) * 0.1f;
        p->vel[0] = p->vel[0] * 0.9f + CL_ParticleRandom(-32, 32);
        p->vel[1] = p->vel[1] * 0.9f + CL_ParticleRandom(-32, 32);
      }
      dieon = CONTENTS_WEATHER;
      break;
    case pt_bubble:
      // The reverse of the other rules: a bubble dies as soon as it is outside water and slime.
      if (!(ContentsAt(p->org) & (SUPERCONTENTS_WATER | SUPERCONTENTS_SLIME))) {
        Kill(p, i);
        return false;
      }
      return true;
    case pt_blood:
      dieon = SUPERCONTENTS_SOLID | SUPERCONTENTS_LAVA | SUPERCONTENTS_NODROP;
      break;
    case pt_entityparticle:
      // Here time2 is a flag. The first step sets it and lets the particle be drawn, and the
      // second step kills it, so it lasts one advancing frame.
      if (p->time2 == 0) {
        p->time2 = 1;
        return true;
      }
      Kill(p, i);
      return false;
    default:
      return true;
  }
  if (ContentsAt(p->org) & dieon) {
    Kill(p, i);
    return false;
  }
  return true;
}

// Answers true only when the visible set clearly excludes the particle's cluster. With no world,
// no visibility data or a cluster out of range it answers false, so that missing data does not
// hide particles.
bool VisCulled(const Particle* p) {
  if (!cl_particles_visculling.integer) return false;
  Model* world = r_view.scene.world_model;
  if (!world || !world->LeafForPoint || !r_view.cache.world_pvsbits) return false;
  const BspLeaf* leaf = world->LeafForPoint(world, p->org);
  if (!leaf || leaf->cluster < 0 || leaf->cluster >= r_view.cache.world_clusters) return false;
  // One bit per cluster, lowest bit first: cluster 19 is bit 3 of byte 2.
  return !(r_view.cache.world_pvsbits[leaf->cluster >> 3] & (1 << (leaf->cluster & 7)));
}

void DrawTest(const Particle* p, int i, float maxdist) {
  if (!r_drawparticles.integer) return;
  // These tests look at org alone, which says little about a beam that stretches away from it, so
  // pt_beam goes straight to the queue.
  if (p->typeindex != pt_beam) {
    const float* f = r_view.view.forward;
    const float* o = r_view.view.origin;
    if (VisCulled(p)) return;
    // Drops whatever is behind the view or less than 4 units in front of it, measured along the
    // view direction.
    if (p->org[0] * f[0] + p->org[1] * f[1] + p->org[2] * f[2] < o[0] * f[0] + o[1] * f[1] + o[2] * f[2] + 4) return;
    const float dx = p->org[0] - o[0], dy = p->org[1] - o[1], dz = p->org[2] - o[2];
    // Draw distance scales with size: with maxdist 2000 a particle of size 2 is drawn up to 4000
    // units away. Squares are compared to avoid a root.
    const float limit = p->size * maxdist;
    if (!(dx * dx + dy * dy + dz * dz < limit * limit)) return;
  }
  // Queues the slot number, not a pointer, so the entry still fits if Grow moves the array
  // afterwards. Sorting uses the point given at spawn, not the particle's present place.
  MeshQueue_Add(p->sortorigin, R_DrawParticleBatch, nullptr, i, nullptr);
}

void ReloadEffectsCommand() { CL_ReloadEffectInfo(); }

}  // namespace

// Clamps the setting so that the spawners can multiply by it without a zero, negative or unbounded
// result.
float CL_ParticleQuality() {
  const float q = cl_particles_quality.value;
  if (!(q >= PARTICLE_QUALITY_MIN)) return PARTICLE_QUALITY_MIN;  // also NaN
  return std::min(q, PARTICLE_QUALITY_MAX);
}

// Turns a scaled request into a loop count. Rounding up means 0.2 still gives one particle. The
// range is checked before the cast because converting an oversized or NaN double to int is
// undefined.
int CL_ParticleRequestCount(double count) {
  if (!(count > 0)) return 0;  // also NaN
  if (count >= PARTICLE_MAX_CAPACITY) return PARTICLE_MAX_CAPACITY;
  return static_cast<int>(std::ceil(count));
}

// The narrowing to float can round the fraction up to 1, so the result may equal b. Callers that
// pick one of eight therefore pass 7.999f and truncate, which cannot give 8.
float CL_ParticleRandom(float a, float b) {
  return a + (b - a) * static_cast<float>((static_cast<double>(rand() & 0x7FFFFFFF) + 0.5) / 2147483648.0);
}

// Gets the array, creating it on first use in a level, and resyncs the store when the array has
// changed. Returns null while there is no level pool, so callers must check. Setting updatetime to
// the present keeps a new level from starting with a large time step.
Particle* CL_Particles() {
  if (!cl.particles || cl_particlestore.array != cl.particles) {
    // A new level: the client state dropped the old array with its pool.
    if (!cl.particles) {
      if (!cls.level_pool) return nullptr;
      if (cl.particle_capacity <= 0) cl.particle_capacity = PARTICLE_INITIAL_CAPACITY;
      cl.particles = MEM_ALLOC(cls.level_pool, sizeof(Particle) * static_cast<size_t>(cl.particle_capacity));
      cl.particle_count = 0;
    }
    cl_particlestore.array = cl.particles;
    cl_particlestore.freeindex = 0;
    cl_particlestore.updatetime = cl.time;
  }
  return static_cast<Particle*>(cl.particles);
}

// Takes the lowest free slot and fills it from the spawn record. Returns null when there is no
// array or no free slot; a full array grows only at the end of a frame. It does not test
// cl_particles, so callers do that themselves.
Particle* CL_NewParticle(const float sortorigin[3], const ParticleSpawn& spawn) {
  Particle* particles = CL_Particles();
  if (!particles) return nullptr;
  ParticleStore& s = cl_particlestore;
  while (s.freeindex < cl.particle_capacity && particles[s.freeindex].typeindex) s.freeindex++;
  if (s.freeindex >= cl.particle_capacity) return nullptr;
  const int index = s.freeindex;
  Particle* p = &particles[index];
  // Slots below index were found in use and this one is about to be, so the next search can start
  // after it.
  s.freeindex = index + 1;
  cl.particle_count = std::max(cl.particle_count, index + 1);
  // Texture numbers come from definitions and programs: keep them in the table.
  const int tex = spawn.tex & (MAX_PARTICLETEXTURES - 1);
  // Negative values are kept as they are, since Collide gives them meaning; masking would turn -1
  // into a real texture number.
  const int staintex = spawn.staintex >= 0 ? spawn.staintex & (MAX_PARTICLETEXTURES - 1) : spawn.staintex;
  // With no lifetime given, die is set no earlier than the fade would finish. Alpha 255 with a
  // fade of 0.5 gives 510 seconds, exactly the fade; with a fade of 512 it gives 255 seconds, and
  // fading ends the particle in about half a second.
  const float lifetime = spawn.lifetime == 0 ? spawn.alpha / std::min(spawn.alphafade, 1.0f) : spawn.lifetime;

  // Clears what a former user of the slot left behind. delayedspawn and time2 are not set below
  // and must start at 0.
  memset(p, 0, sizeof(*p));
  memcpy(p->sortorigin, sortorigin, sizeof(p->sortorigin));
  p->typeindex = static_cast<uint8_t>(spawn.type);
  p->blendmode = static_cast<uint8_t>(spawn.blendmode);
  p->qualityreduction = spawn.qualityreduction;
  int orientation = spawn.orientation;
  // The direction of a beam follows its texture, not the caller's choice: a texture spanning the
  // full 0 to 1 in t gives a vertical beam, any other a horizontal one.
  if (IsBeam(orientation)) {
    const ParticleTexture& t = particle_textures[tex];
    orientation = (t.t1 == 0 && t.t2 == 1) ? PARTICLE_VBEAM : PARTICLE_HBEAM;
  }
  p->orientation = static_cast<uint8_t>(orientation);
  CL_BlendEffectColor(spawn.color1, spawn.color2, p->color);
  p->staintexnum = static_cast<int8_t>(staintex);
  // A negative stain colour means the stain takes the particle's own blended colour.
  if (spawn.staincolor1 < 0 || spawn.staincolor2 < 0) {
    memcpy(p->staincolor, p->color, sizeof(p->staincolor));
  } else {
    const int l2 = static_cast<int>(CL_ParticleRandom(0, 1) * 256 + 0.5f);
    const int l1 = 256 - l2;
    for (int k = 0; k < 3; k++) {
      const int shift = 16 - 8 * k;
      const int blend = ((spawn.staincolor1 >> shift) & 0xFF) * l1 + ((spawn.staincolor2 >> shift) & 0xFF) * l2;
      const int c = spawn.blendmode == PBLEND_INVMOD ? 255 - p->color[k] : p->color[k];
      // The stain colour scales the particle's colour, with 0x80 as factor one: 128 * 256 / 32768
      // is 1. Brighter values can almost double a channel, hence the cap at 255. Inverse-modulate
      // particles are flipped first.
      p->staincolor[k] = static_cast<uint8_t>(std::min((blend * c) / 32768, 255));
    }
  }
  p->size = spawn.size;
  p->stainsize = spawn.size * spawn.stainsize;
  p->alpha = spawn.alpha;
  // stainalpha is in 256ths of the particle's alpha, so 256 keeps it whole.
  p->stainalpha = spawn.alpha * spawn.stainalpha / 256;
  p->sizeincrease = spawn.sizeincrease;
  p->alphafade = spawn.alphafade;
  p->gravity = spawn.gravity;
  p->bounce = spawn.bounce;
  p->airfriction = spawn.airfriction;
  p->liquidfriction = spawn.liquidfriction;
  p->stretch = spawn.stretch;
  p->texnum = static_cast<uint8_t>(tex);
  float x, y, z;
  // Redraws until the point falls inside the unit ball, which keeps the spread even in all
  // directions. The same point serves both jitters, so a particle moved to one side also gets its
  // extra speed towards that side.
  do {
    x = CL_ParticleRandom(-1, 1);
    y = CL_ParticleRandom(-1, 1);
    z = CL_ParticleRandom(-1, 1);
  } while (x * x + y * y + z * z > 1);
  p->org[0] = spawn.origin[0] + x * spawn.originjitter;
  p->org[1] = spawn.origin[1] + y * spawn.originjitter;
  p->org[2] = spawn.origin[2] + z * spawn.originjitter;
  p->vel[0] = spawn.velocity[0] + x * spawn.velocityjitter;
  p->vel[1] = spawn.velocity[1] + y * spawn.velocityjitter;
  p->vel[2] = spawn.velocity[2] + z * spawn.velocityjitter;
  p->die = static_cast<float>(cl.time + lifetime);
  p->angle = ClampShort(spawn.angle);
  p->spin = ClampShort(spawn.spin);
  // Must come last, since it reads the origin, velocity, colour, alpha and die set above. The
  // particle returned is then already a pt_spark.
  if (spawn.type == pt_rain) PrepareRain(p);
  return p;
}

Particle* CL_SpawnParticleIfEnabled(const float sortorigin[3], const ParticleSpawn& spawn) {
  if (!cl_particles.integer) return nullptr;
  return CL_NewParticle(sortorigin, spawn);
}

void CL_SpawnSparks(const float originmins[3], const float originmaxs[3], const float velocitymins[3],
                    const float velocitymaxs[3], float count) {
  // Both settings are checked once here because the loop calls CL_NewParticle directly.
  if (!cl_particles_sparks.integer || !cl_particles.integer) return;
  const float center[3] = {(originmins[0] + originmaxs[0]) * 0.5f, (originmins[1] + originmaxs[1]) * 0.5f,
                           (originmins[2] + originmaxs[2]) * 0.5f};
  const int n = CL_ParticleRequestCount(static_cast<double>(count) * CL_ParticleQuality());
  for (int i = 0; i < n; i++) {
    float org[3], vel[3];
    CL_RandomInBox(originmins, originmaxs, org);
    CL_RandomInBox(velocitymins, velocitymaxs, vel);
    // A lift against the gravity these sparks are given: at a gravity of 800 it adds 80 upwards.
    vel[2] += cl.movevars_gravity * 0.1f;
    // Every spark sorts at the centre of the box. The random alpha of 64 to 255 against a fade of
    // 512 makes them last about 0.13 to 0.5 seconds. A null result means no slot is left, so the
    // rest of the shower is dropped.
    if (!CL_NewParticle(center, {.type = pt_spark,
                                 .color1 = particle_palette[0x68],
                                 .color2 = particle_palette[0x6F],
                                 .size = 0.5f,
                                 .alpha = CL_ParticleRandom(64, 255),
                                 .alphafade = 512,
                                 .gravity = 1,
                                 .origin = {org[0], org[1], org[2]},
                                 .velocity = {vel[0], vel[1], vel[2]},
                                 .velocityjitter = 64,
                                 .blendmode = PBLEND_ADD,
                                 .orientation = PARTICLE_SPARK}))
      return;
  }
}

void CL_SpawnSmoke(const float originmins[3], const float originmaxs[3], const float velocitymins[3],
                   const float velocitymaxs[3], float count) {
  if (!cl_particles_smoke.integer || !cl_particles.integer) return;
  const float center[3] = {(originmins[0] + originmaxs[0]) * 0.5f, (originmins[1] + originmaxs[1]) * 0.5f,
                           (originmins[2] + originmaxs[2]) * 0.5f};
  const int n = CL_ParticleRequestCount(static_cast<double>(count) * CL_ParticleQuality());
  for (int i = 0; i < n; i++) {
    float org[3], vel[3];
    CL_RandomInBox(originmins, originmaxs, org);
    CL_RandomInBox(velocitymins, velocitymaxs, vel);
    // Each puff fades out in about a second while growing from size 2 to about 4. The last one
    // gets no velocity jitter, so it keeps exactly the velocity drawn from the box.
    if (!CL_NewParticle(center, {.type = pt_smoke,
                                 .color1 = 0x101010,
                                 .color2 = 0x101010,
                                 .tex = PARTICLETEX_SMOKE + (rand() & 7),
                                 .size = 2,
                                 .sizeincrease = 2,
                                 .alpha = 255,
                                 .alphafade = 256,
                                 .origin = {org[0], org[1], org[2]},
                                 .velocity = {vel[0], vel[1], vel[2]},
                                 .velocityjitter = i + 1 < n ? 16.0f : 0.0f,
                                 .blendmode = PBLEND_ADD}))
      return;
  }
}

void R_RenderParticleSystem() {
  Particle* particles = CL_Particles();
  if (!particles) return;
  ParticleStore& s = cl_particlestore;
  // A clock that jumped back gives a step of 0, and a long stall gives at most 1 second.
  const double frametime_d = std::clamp(cl.time - s.updatetime, 0.0, 1.0);
  // Keeps the particle clock within a second of cl.time. After a stall of 5 seconds this frame
  // steps 1 and leaves the clock 1 second behind, which the next frame makes up. It runs before
  // the empty check so that the clock also advances with no particles.
  s.updatetime = std::clamp(s.updatetime + frametime_d, cl.time - 1, cl.time + 1);
  if (cl.particle_count == 0) return;
  const float frametime = static_cast<float>(frametime_d);
  const float clienttime = static_cast<float>(cl.time);
  const float gravity = cl.movevars_gravity;
  const float maxdist = r_drawparticles_drawdistance.value * r_view.view.quality;

  for (int i = 0; i < cl.particle_count; i++) {
    Particle* p = &particles[i];
    if (!p->typeindex) {
      s.freeindex = std::min(s.freeindex, i);
      continue;
    }
    // While time stands still nothing ages, moves or dies; particles are only queued again so that
    // they stay visible.
    if (frametime <= 0) {
      if (p->delayedspawn == 0) DrawTest(p, i, maxdist);
      continue;
    }
    // A waiting particle keeps its slot but does not fade or move until its time comes.
    if (p->delayedspawn > clienttime) continue;
    p->delayedspawn = 0;
    p->alpha -= frametime * p->alphafade;
    p->size += frametime * p->sizeincrease;
    // Checked before moving, so a finished particle costs no trace and leaves no mark.
    if (p->alpha <= 0 || p->die <= clienttime) {
      Kill(p, i);
      continue;
    }
    // Move and TypeStep return false after killing the particle, which must then not be drawn.
    if (!IsBeam(p->orientation) && !Move(p, i, frametime, gravity)) continue;
    if (p->typeindex != pt_static && !TypeStep(p, i)) continue;
    DrawTest(p, i, maxdist);
  }
  while (cl.particle_count > 0 && !particles[cl.particle_count - 1].typeindex) cl.particle_count--;
  // Last on purpose: the particles pointer used above may be stale once the array has been moved.
  Grow();
}

void CL_InitParticles() {
  Cmd_AddCommand("pointfile", CL_PointFileCommand,
                 "display point file produced by mbsp when a leak was detected in the map (a line leading through "
                 "the leak hole, to an entity inside the level)");
  Cmd_AddCommand("cl_particles_reloadeffects", ReloadEffectsCommand,
                 "reloads effectinfo.txt and maps/levelname_effectinfo.txt (where levelname is the current map)");
  // A setting defined at the top of the file is registered only if it is listed here.
  for (Cvar* v : {&cl_particles,
                  &cl_particles_quality,
                  &cl_particles_alpha,
                  &cl_particles_size,
                  &cl_particles_morvo,
                  &cl_particles_blood,
                  &cl_particles_blood_alpha,
                  &cl_particles_blood_decal_alpha,
                  &cl_particles_blood_decal_scalemin,
                  &cl_particles_blood_decal_scalemax,
                  &cl_particles_blood_bloodhack,
                  &cl_particles_explosions_sparks,
                  &cl_particles_explosions_shell,
                  &cl_particles_bulletimpacts,
                  &cl_particles_rain,
                  &cl_particles_snow,
                  &cl_particles_smoke,
                  &cl_particles_smoke_alpha,
                  &cl_particles_smoke_alphafade,
                  &cl_particles_sparks,
                  &cl_particles_bubbles,
                  &cl_particles_visculling,
                  &cl_particles_collisions,
                  &cl_decals,
                  &cl_decals_visculling,
                  &cl_decals_time,
                  &cl_decals_fadetime,
                  &cl_decals_newsystem,
                  &cl_decals_newsystem_intensitymultiplier,
                  &cl_decals_models,
                  &cl_decals_bias,
                  &cl_decals_max})
    Cvar_RegisterVariable(v);
}

// The array belongs to the level pool, so there is nothing to free here.
void CL_ShutdownParticles() {}

// One random weight serves all three channels, so the result lies on the line between the two
// colours. For channels 0x40 and 0x80 with l2 at 64, (64 * 192 + 128 * 64) >> 8 gives 80, a
// quarter of the way.
void CL_BlendEffectColor(int color1, int color2, uint8_t out[3]) {
  const int l2 = static_cast<int>(CL_ParticleRandom(0, 1) * 256 + 0.5f);
  const int l1 = 256 - l2;
  for (int k = 0; k < 3; k++) {
    const int shift = 16 - 8 * k;
    out[k] = static_cast<uint8_t>((((color1 >> shift) & 0xFF) * l1 + ((color2 >> shift) & 0xFF) * l2) >> 8);
  }
}
