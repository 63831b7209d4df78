// Built-in effects: the fixed recipes of the 35 preset effect numbers used
// when no definition applies (or the classic look is asked for), and the
// standalone explosion, coloured explosion, particle cube and particle field.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/args.h"
#include "core/console.h"
#include "core/cvar.h"
#include "effects/cl_effects_local.h"
#include "effects/decals.h"
#include "effects/effectinfo.h"
#include "effects/effects.h"
#include "effects/particles.h"
#include "model/collision.h"
#include "model/model.h"
#include "model/model_animated.h"
#include "render/r_effects.h"
#include "render/r_lightmap.h"
#include "render/render.h"

// Fraction of a blood particle carried from one Blood call to the next. After a completed loop it
// lies above -1 and at most 0. With quality 1 and a count of 1, a call adds 0.333: the first call
// makes one particle and leaves -0.667, the next two make none, and the fifth makes the next one.
double cl_particle_bloodaccumulator;

namespace {

// Palette indices for the morvo explosion in CL_SpawnExplosion: odd particles take kRamp1 and even
// ones kRamp2, both indexed by the same random step that also shortens the lifetime.
constexpr int kRamp1[8] = {0x6f, 0x6d, 0x6b, 0x69, 0x67, 0x65, 0x63, 0x61};
constexpr int kRamp2[8] = {0x6f, 0x6e, 0x6d, 0x6c, 0x6b, 0x6a, 0x68, 0x66};
// Colours for the morvo branch of trails 25 and 26 in TrailStep. The index there runs from 0 to 5,
// so the table must keep at least six entries.
constexpr int kRamp3[6] = {0x6d, 0x6b, 6, 5, 4, 3};

// One particle of a recipe: the fields a recipe leaves out take the
// spawn's defaults; the origin and velocity come from the request.
using Recipe = ParticleSpawn;

// Works on a copy of the recipe so that one recipe can serve a whole batch, and overwrites
// whatever origin and velocity it held. The sort origin is separate from the particle's own
// position: the recipes pass one shared point for all particles of an effect. Returns null when
// particles are switched off, and otherwise whatever CL_NewParticle returns, which loops use as
// their signal to stop.
Particle* Spawn(const float sortorigin[3], const Recipe& r, const float origin[3], const float velocity[3]) {
  if (!cl_particles.integer) return nullptr;
  ParticleSpawn spawn = r;
  memcpy(spawn.origin, origin, sizeof(spawn.origin));
  memcpy(spawn.velocity, velocity, sizeof(spawn.velocity));
  return CL_NewParticle(sortorigin, spawn);
}

// Wraps any index into 0 to 255, negative ones included, because C++ keeps the sign in a
// remainder: -1 % 256 is -1, adding 256 gives 255, and the second remainder leaves it there. An
// index of 300 becomes 44. Palette numbers from callers can therefore go in unchecked.
int Pal(int index) { return particle_palette[((index % 256) + 256) % 256]; }
// Gives 0 to n - 1. The argument must be above zero, since a remainder by 0 is undefined.
int RandomInt(int n) { return rand() % n; }

constexpr float kZero[3] = {0, 0, 0};

// The common request of the recipes: boxes, centre and the switches.
struct Request {
  int effect;
  float count;
  // The four box pointers are borrowed from the caller, so a Request must not outlive the call
  // that built it. Point effects treat omins and omaxs as a box to pick points from, while trails
  // and the beam of effect 20 treat them as start and end.
  const float* omins;
  const float* omaxs;
  const float* vmins;
  const float* vmaxs;
  ClientEntity* entity;
  int palettecolor;
  // The two switches are tested separately, so a request can ask for light without particles or
  // the reverse. Surface marks look at neither of them.
  bool light;
  bool particles;
  // Midpoint of omins and omaxs, filled in by CL_ParticleEffect_Fallback before any recipe runs.
  // It is the shared sort origin as well as the place for marks and flashes.
  float center[3];
};

// One particle at a box point with a box velocity; false when none was made.
bool SpawnInBox(const Request& q, const Recipe& r) {
  float o[3], v[3];
  CL_RandomInBox(q.omins, q.omaxs, o);
  CL_RandomInBox(q.vmins, q.vmaxs, v);
  return Spawn(q.center, r, o, v) != nullptr;
}

// Runs spawn (which says whether it made its particle) for the particles a
// count asks for, until the store is full.
template <typename F>
void ForEachRequested(double count, F spawn) {
  if (!cl_particles.integer) return;
  // The count is turned into a whole number once, before the first spawn. Callers pass it as a
  // double so that large products do not have to fit a float or an int on the way here.
  for (int i = 0, n = CL_ParticleRequestCount(count); i < n; i++)
    if (!spawn()) return;
}

// n = count x k particles at a box point with a box velocity.
void SpawnBoxed(const Request& q, double n, const Recipe& r) {
  // The recipe is built by the caller before the loop starts, so a random field in it is drawn
  // once and shared by the whole batch. Recipes that need a fresh draw for each particle are built
  // inside a lambda handed to ForEachRequested instead.
  ForEachRequested(n, [&] { return SpawnInBox(q, r); });
}

// Adds a single motionless particle at a random point of the origin box, however large the
// request's count is.
void ImpactFlash(const Request& q) {
  const Recipe flash = {.type = pt_static,
                        .color1 = 0x808080,
                        .color2 = 0x808080,
                        .tex = PARTICLETEX_PARTICLE,
                        .size = 3,
                        .alpha = 256,
                        .alphafade = 512,
                        .blendmode = PBLEND_ADD};
  float o[3];
  CL_RandomInBox(q.omins, q.omaxs, o);
  Spawn(q.center, flash, o, kZero);
}

// Marks the world through the lightmap stain and a decal. Neither call depends on the request's
// switches, so an impact leaves its mark even when no particles are wanted. The random offset of 0
// to 7 relies on eight bullet hole textures with consecutive numbers.
void BulletMark(const float center[3]) {
  R_Bsp_StainLightmaps(center, 16, 40, 40, 40, 64, 88, 88, 88, 64);
  CL_SpawnDecalAtTrace(center, 6, 3, 255, PARTICLETEX_BULLETHOLE + RandomInt(8), 0xffffff, 0xffffff);
}

// Places the flash at the centre of the request and does nothing when the request asked for no
// light, which lets the recipes call it without a test of their own.
void LightFlash(const Request& q, float radius, float r, float g, float b, float decay, float lifetime) {
  if (!q.light) return;
  const float color[3] = {r, g, b};
  CL_AddEffectLightFlash(q.center, radius, color, decay, lifetime, nullptr, true);
}

// Sends the request through the numbered effect entry again as a plain palette effect with the
// same boxes but a new count and colour. Both switches go in as true rather than being copied from
// q, so callers must test q.particles first, as the present ones do.
void Redirect(const Request& q, float count, int palettecolor) {
  CL_EmitEffectByNumber(kEffectSvcParticle, count, q.omins, q.omaxs, q.vmins, q.vmaxs, nullptr, palettecolor, true,
                        true);
}

// TE_GUNSHOT and the spike impacts: smoke, sparks and a flash, or the classic
// redirect, then the bullet mark.
void BulletImpact(const Request& q, float smoke, float sparks, float morvocount, bool morvoneedssmoke) {
  if (q.particles) {
    // The two looks exclude each other. The normal one scales smoke and sparks separately from the
    // count, while morvo replaces both with one redirected burst of palette colour 0. For effect 3
    // with a count of 1 that is 10 particles in colours 0 to 7.
    if (!cl_particles_morvo.integer) {
      if (cl_particles_bulletimpacts.integer) {
        CL_SpawnSmoke(q.omins, q.omaxs, q.vmins, q.vmaxs, q.count * smoke);
        CL_SpawnSparks(q.omins, q.omaxs, q.vmins, q.vmaxs, q.count * sparks);
        ImpactFlash(q);
      }
    } else if (cl_particles_bulletimpacts.integer && (!morvoneedssmoke || cl_particles_smoke.integer)) {
      Redirect(q, q.count * morvocount, 0);
    }
  }
  // Stands outside the particle test on purpose of order: switching particles or bullet impacts
  // off still leaves the mark on the wall.
  BulletMark(q.center);
}

void QuadFlash(const Request& q) { LightFlash(q, 100, 0.15f, 0.15f, 1.5f, 500, 0.2f); }

// Makes 1024 particles at quality 1, alternating between two kinds: even ones move straight up or
// down from the centre, odd ones start with no velocity and get theirs from the jitter. Unlike
// CL_SpawnExplosion it leaves no stain, decal or shell.
void TarExplosionMorvo(const Request& q) {
  const float quality = CL_ParticleQuality();
  for (int i = 0; i < 1024 * quality; i++) {
    const float lifetime = RandomInt(2) ? 1.4f : 1.0f;
    if (!(i & 1)) {
      const Recipe r = {.type = pt_alphastatic,
                        .color1 = Pal(150),
                        .color2 = Pal(155),
                        .tex = PARTICLETEX_PARTICLE,
                        .size = 1.5f,
                        .alpha = 255,
                        .alphafade = 0,
                        .originjitter = 16,
                        .lifetime = lifetime};
      const float v[3] = {0, 0, CL_ParticleRandom(-256, 256)};
      Spawn(q.center, r, q.center, v);
    } else {
      const Recipe r = {.type = pt_alphastatic,
                        .color1 = Pal(66),
                        .color2 = Pal(71),
                        .tex = PARTICLETEX_PARTICLE,
                        .size = 1.5f,
                        .alpha = 255,
                        .alphafade = 0,
                        .airfriction = -4,
                        .liquidfriction = -4,
                        .originjitter = 16,
                        .velocityjitter = 256,
                        .lifetime = lifetime};
      Spawn(q.center, r, q.center, kZero);
    }
  }
}

void Teleport(const Request& q) {
  const bool morvo = cl_particles_morvo.integer != 0;
  // Edge length of a grid cell in units. The grid spans 32 x 32 x 56 units, so at quality 1 a step
  // of 8 gives 4 x 4 x 7 = 112 particles and the morvo step of 4 gives 8 x 8 x 14 = 896. Because
  // the step shrinks in all three directions, doubling the quality makes about eight times as
  // many.
  const float s = (morvo ? 4.0f : 8.0f) / CL_ParticleQuality();
  for (float i = -16; i < 16; i += s)
    for (float j = -16; j < 16; j += s)
      for (float k = -24; k < 32; k += s) {
        float d[3] = {i * 8, j * 8, k * 8};
        // At quality 1 the grid passes exactly through 0, 0, 0, where the length is zero. The test
        // in the next line leaves that particle with no direction instead of dividing by zero. The
        // factor 8 on the offsets cancels out once they are normalised.
        const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (float& c : d) c = length > 0 ? c / length : 0;
        const float speed = CL_ParticleRandom(50, 113);
        // Alpha and fade both grow with the cell size, so a coarser grid makes up for its fewer
        // particles with stronger ones. At a step of 8 alpha is drawn from 296 to 504 and the fade
        // is 1496.
        Recipe r = {.type = pt_alphastatic,
                    .color1 = Pal(7),
                    .color2 = Pal(14),
                    .tex = PARTICLETEX_PARTICLE,
                    .size = 1.5f,
                    .alpha = s * CL_ParticleRandom(37, 63),
                    .alphafade = s * 187};
        // The morvo look swaps the scaled alpha and fade for full alpha, no fade and a short
        // random lifetime.
        if (morvo) r.alpha = 255, r.alphafade = 0, r.lifetime = CL_ParticleRandom(0.2f, 0.34f);
        // Scatters the particle inside its own cell so that the grid does not show. The direction
        // still comes from the cell's corner, not from the scattered point.
        const float o[3] = {q.center[0] + i + CL_ParticleRandom(0, s), q.center[1] + j + CL_ParticleRandom(0, s),
                            q.center[2] + k + CL_ParticleRandom(0, s)};
        const float v[3] = {d[0] * speed, d[1] * speed, d[2] * speed};
        Spawn(q.center, r, o, v);
      }
  if (!morvo) {
    const Recipe glow = {.type = pt_static,
                         .color1 = 0xffffff,
                         .color2 = 0xffffff,
                         .tex = PARTICLETEX_PARTICLE,
                         .size = 30,
                         .alpha = 256,
                         .alphafade = 512,
                         .qualityreduction = false,
                         .blendmode = PBLEND_ADD};
    Spawn(q.center, glow, q.center, kZero);
  }
}

void LavaSplash(const Request& q) {
  // Step of a flat grid of 256 x 256 units. At quality 1 this gives 32 x 32 = 1024 particles, and
  // the number grows with the square of the quality.
  const float s = 8.0f / CL_ParticleQuality();
  for (float y = -128; y < 128; y += s)
    for (float x = -128; x < 128; x += s) {
      const float dx = x + CL_ParticleRandom(0, s), dy = y + CL_ParticleRandom(0, s);
      // Divides by the length of the vector dx, dy, 256, so that multiplying the same vector by it
      // below gives a speed of 50 to 120 whatever the distance from the centre. The fixed height
      // of 256 makes the particles lean outward and also keeps the divisor from reaching zero. At
      // a corner, 128, 128, the length is about 313.5, so some 82 percent of the speed goes
      // upward.
      const float speed = CL_ParticleRandom(50, 120) / std::sqrt(dx * dx + dy * dy + 256 * 256);
      const Recipe r = {.type = pt_alphastatic,
                        .color1 = Pal(224),
                        .color2 = Pal(231),
                        .tex = PARTICLETEX_PARTICLE,
                        .size = 1.5f,
                        .alpha = 255,
                        .alphafade = 0,
                        .gravity = 0.05f,
                        .lifetime = CL_ParticleRandom(2, 2.62f)};
      const float o[3] = {q.center[0] + dx, q.center[1] + dy, q.center[2] + CL_ParticleRandom(0, 64)};
      const float v[3] = {dx * speed, dy * speed, 256 * speed};
      Spawn(q.center, r, o, v);
    }
}

void Blood(const Request& q) {
  if (!cl_particles_blood.integer) return;
  // Colour 73 is one that SvcParticle can turn back into blood. It does so only when morvo is off,
  // so this redirect cannot come round to here again.
  if (cl_particles_morvo.integer) {
    Redirect(q, q.count * 2, 73);
    return;
  }
  const float alpha = cl_particles_blood_alpha.value;
  // Limits the directly requested decals to one for each call, however many particles it makes.
  bool first = true;
  // Kept within one request's particles (and no deeper below zero than the
  // fraction a call leaves), whatever count arrives.
  double& accumulator = cl_particle_bloodaccumulator;
  // Roughly one particle for three units of count at quality 1. The remainder stays in the shared
  // accumulator, so many small hits still add up to the right amount of blood.
  accumulator += q.count * 0.333 * CL_ParticleQuality();
  if (!(accumulator >= -1)) accumulator = accumulator > 0 ? 0 : -1;  // NaN gives 0
  // Bounds the loop below, which would otherwise run once for each unit of a huge count.
  if (accumulator > PARTICLE_MAX_CAPACITY) accumulator = PARTICLE_MAX_CAPACITY;
  // Runs until the value is no longer positive, so a fraction left above zero still makes a
  // particle and is paid back afterwards: 2.3 makes three particles and leaves -0.7 for the next
  // call.
  while (accumulator > 0) {
    accumulator -= 1;
    const Recipe r = {.type = pt_blood,
                      .color1 = 0xffffff,
                      .color2 = 0xffffff,
                      .tex = PARTICLETEX_BLOOD + RandomInt(8),
                      .size = 8,
                      .alpha = alpha * 768,
                      .alphafade = alpha * 384,
                      .gravity = 1,
                      .bounce = -1,
                      .airfriction = 1,
                      .liquidfriction = 4,
                      .velocityjitter = 64,
                      .blendmode = PBLEND_INVMOD};
    float o[3], v[3];
    CL_RandomInBox(q.omins, q.omaxs, o);
    CL_RandomInBox(q.vmins, q.vmaxs, v);
    Particle* p = Spawn(q.center, r, o, v);
    if (!p) {
      // The store is full: the rest of this call is dropped, its fraction kept.
      accumulator -= std::ceil(accumulator);
      return;
    }
    // Reached only after a successful spawn, so the pointer is not null. The decal goes to the
    // first particle actually made.
    if (first) {
      CL_ParticleSpawnDecal(p);
      first = false;
    }
  }
}

// Same marks as BulletMark but with a larger stain and a decal size chosen by the caller. It also
// ignores the request's switches.
void PlasmaMark(const Request& q, float size) {
  R_Bsp_StainLightmaps(q.center, 40, 40, 40, 40, 64, 88, 88, 88, 64);
  CL_SpawnDecalAtTrace(q.center, 6, size, 255, PARTICLETEX_BULLETHOLE + RandomInt(8), 0xffffff, 0xffffff);
}

// The mark comes first and without any condition, smoke and sparks each depend on their own
// setting, and the flash depends only on q.light. With a count of 8 at quality 1 the request is
// for two smoke particles and eight sparks.
void ZelPlasmaHit(const Request& q) {
  PlasmaMark(q, 8);
  const float quality = CL_ParticleQuality();
  // One particle for each step of 4 / Q (smoke) and 1 / Q (sparks) below the count.
  if (q.particles && cl_particles_smoke.integer) {
    ForEachRequested(q.count * quality / 4.0, [&] {
      const Recipe r = {.type = pt_smoke,
                        .color1 = 0x202020,
                        .color2 = 0x404040,
                        .tex = PARTICLETEX_SMOKE + RandomInt(8),
                        .size = 5,
                        .alpha = 255,
                        .alphafade = 512,
                        .originjitter = 20,
                        .velocityjitter = 155,
                        .blendmode = PBLEND_ADD};
      return SpawnInBox(q, r);
    });
  }
  if (q.particles && cl_particles_sparks.integer) {
    ForEachRequested(static_cast<double>(q.count) * quality, [&] {
      const Recipe r = {.type = pt_spark,
                        .color1 = 0x2030ff,
                        .color2 = 0x80c0ff,
                        .tex = PARTICLETEX_PARTICLE,
                        .size = 2,
                        .alpha = CL_ParticleRandom(64, 255),
                        .alphafade = 512,
                        .velocityjitter = 465,
                        .blendmode = PBLEND_ADD,
                        .orientation = PARTICLE_SPARK};
      return SpawnInBox(q, r);
    });
  }
  LightFlash(q, 500, 0.6f, 1.2f, 2, 2000, 9999);
}

void SvcParticle(const Request& q) {
  // Needed ahead of the explosion below: CL_SpawnExplosion stains the world and places a decal
  // without looking at cl_particles, so without this return a count of 1024 would still leave its
  // marks.
  if (!cl_particles.integer) return;
  // A count of exactly 1024 is a request for an explosion, not an amount. Neighbouring values such
  // as 1023 go on to the palette particles.
  if (q.count == 1024) {
    CL_SpawnExplosion(q.center);
    return;
  }
  // Treats the two colours 73 and 225 as blood and passes half the count to the blood effect. The
  // morvo test is essential: Blood in the morvo look redirects here with colour 73, and without
  // the test the two would call each other without end.
  if (cl_particles_blood_bloodhack.integer && !cl_particles_morvo.integer &&
      (q.palettecolor == 73 || q.palettecolor == 225)) {
    CL_EmitEffectByNumber(kEffectTeBlood, q.count * 0.5f, q.omins, q.omaxs, q.vmins, q.vmaxs, nullptr, 0, true, true);
    return;
  }
  // Rounds down to the start of a group of eight, from which each particle picks a random member:
  // 73 becomes 72 and yields 72 to 79, and 226 yields 224 to 231. A negative colour such as -1
  // becomes -8, which Pal wraps to 248 to 255.
  const int base = q.palettecolor & ~7;
  ForEachRequested(static_cast<double>(q.count) * CL_ParticleQuality(), [&] {
    const int color = Pal(base + RandomInt(8));
    const Recipe r = {.type = pt_alphastatic,
                      .color1 = color,
                      .color2 = color,
                      .tex = PARTICLETEX_PARTICLE,
                      .size = 1.5f,
                      .alpha = 255,
                      .alphafade = 0,
                      .gravity = 0.05f,
                      .originjitter = 8,
                      .lifetime = CL_ParticleRandom(0.1f, 0.5f)};
    return SpawnInBox(q, r);
  });
}

// Recipes of the point effects; false when the number has none.
bool PointEffect(const Request& q) {
  const float quality = CL_ParticleQuality();
  const bool morvo = cl_particles_morvo.integer != 0;
  // Numbers 25 to 34 have no case here and return false, which is what lets the caller go on to
  // Trail. The particle switch is tested inside each case rather than once at the top, because
  // marks and lights must still appear when particles are not wanted.
  switch (q.effect) {
    case 1: BulletImpact(q, 4, 20, 20, false); return true;
    case 2: BulletImpact(q, 4, 20, 20, false), QuadFlash(q); return true;
    case 3: BulletImpact(q, 4, 15, 10, true); return true;
    case 4: BulletImpact(q, 4, 15, 10, true), QuadFlash(q); return true;
    case 5: BulletImpact(q, 8, 30, 20, true); return true;
    case 6: BulletImpact(q, 8, 30, 20, true), QuadFlash(q); return true;
    // Thirty particles for each unit of count; colour 20 is rounded down by SvcParticle, so they
    // use palette entries 16 to 23.
    case 7: if (q.particles) Redirect(q, q.count * 30, 20); return true;
    case 8: if (q.particles) Redirect(q, q.count * 20, 226); return true;
    case 9:
      if (q.particles) CL_SpawnExplosion(q.center);
      LightFlash(q, 350, 4, 2, 0.5f, 700, 0.5f);
      return true;
    case 10:
      if (q.particles) CL_SpawnExplosion(q.center);
      LightFlash(q, 350, 2.5f, 2, 4, 700, 0.5f);
      return true;
    case 11:
      // The two branches differ in more than their particles: only CL_SpawnExplosion marks the
      // surroundings and may add a shell.
      if (q.particles) morvo ? TarExplosionMorvo(q) : CL_SpawnExplosion(q.center);
      LightFlash(q, 600, 1.6f, 0.8f, 2, 1200, 0.5f);
      return true;
    case 12:
      if (q.particles) Teleport(q);
      LightFlash(q, 200, 2, 2, 2, 400, 99);
      return true;
    case 13: if (q.particles) LavaSplash(q); return true;
    case 14: LightFlash(q, 200, 2, 2, 2, 1000, 0.2f); return true;
    case 15:
    case 16: {
      // Both numbers share one recipe. Effect 16 asks for 300 particles for each unit of count,
      // spreads them with origin jitter, gives them no bounce and adds a light; effect 15 asks for
      // one for each unit and bounces.
      const bool flame = q.effect == 16;
      // The recipe is built before SpawnBoxed runs, so the random alpha is one value for the whole
      // batch.
      if (q.particles)
        SpawnBoxed(q, static_cast<double>(q.count) * (flame ? 300 : 1) * quality,
                   {.type = pt_smoke,
                    .color1 = 0x6f0f00,
                    .color2 = 0xe3974f,
                    .tex = PARTICLETEX_PARTICLE,
                    .size = 4,
                    .alpha = CL_ParticleRandom(64, 128),
                    .alphafade = 384,
                    .gravity = -1,
                    .bounce = flame ? 0.0f : 1.1f,
                    .airfriction = 1,
                    .liquidfriction = 4,
                    .originjitter = flame ? 16.0f : 0.0f,
                    .velocityjitter = 128,
                    .blendmode = PBLEND_ADD});
      if (flame) LightFlash(q, 200, 2, 1.5f, 0.5f, 0, 0);
      return true;
    }
    case 17: if (q.particles) Blood(q); return true;
    case 18: if (q.particles) CL_SpawnSparks(q.omins, q.omaxs, q.vmins, q.vmaxs, q.count); return true;
    case 19:
      PlasmaMark(q, 6);
      LightFlash(q, 200, 1, 1, 1, 1000, 0.2f);
      return true;
    case 20:
      // For this beam the velocity argument carries the far end point: omins goes in as the origin
      // and omaxs as the velocity. One particle covers the whole beam, whatever the count.
      if (q.particles)
        Spawn(q.center,
              {.type = pt_beam,
               .color1 = 0xffffff,
               .color2 = 0xffffff,
               .tex = PARTICLETEX_BEAM,
               .size = 8,
               .alpha = 256,
               .alphafade = 256,
               .qualityreduction = false,
               .blendmode = PBLEND_ADD,
               .orientation = PARTICLE_HBEAM},
              q.omins, q.omaxs);
      return true;
    case 21:
      // One particle for four units of count at quality 1. Building the recipe in the lambda gives
      // each one its own smoke texture.
      if (q.particles && cl_particles_smoke.integer)
        ForEachRequested(q.count * 0.25 * quality, [&] {
          return SpawnInBox(q, {.type = pt_smoke,
                                .color1 = 0x202020,
                                .color2 = 0x404040,
                                .tex = PARTICLETEX_SMOKE + RandomInt(8),
                                .size = 5,
                                .alpha = 255,
                                .alphafade = 512,
                                .originjitter = 1.5f,
                                .velocityjitter = 6,
                                .blendmode = PBLEND_ADD});
        });
      return true;
    case 22:
      if (q.particles) CL_SpawnExplosion(q.center);
      LightFlash(q, 500, 2.5f, 2, 1, 500, 9999);
      return true;
    case 23: ZelPlasmaHit(q); return true;
    case 24:
      // Asks for 200 particles for each unit of count. In contrast to effect 16, the recipe is
      // built inside the lambda, so alpha differs from particle to particle.
      if (q.particles)
        ForEachRequested(q.count * 200.0 * quality, [&] {
          return SpawnInBox(q, {.type = pt_static,
                                .color1 = 0x903010,
                                .color2 = 0xffd030,
                                .tex = PARTICLETEX_PARTICLE,
                                .size = 4,
                                .alpha = CL_ParticleRandom(64, 128),
                                .alphafade = 128,
                                .gravity = 1,
                                .airfriction = 0.2f,
                                .liquidfriction = 0.8f,
                                .originjitter = 16,
                                .velocityjitter = 128,
                                .blendmode = PBLEND_ADD});
        });
      LightFlash(q, 200, 1, 0.7f, 0.3f, 0, 0);
      return true;
    case 35: if (q.particles) SvcParticle(q); return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// Trails.

void TrailLight(const Request& q) {
  float color[3];
  float radius = 200;
  // Only trails 25, 31 and 33 give light. The default returns before the colour array, which has
  // no initial value, could be read.
  switch (q.effect) {
    case 25: color[0] = 3, color[1] = 1.5f, color[2] = 0.5f; break;
    case 31:
      if (game_mode == GAME_TALVOR && !cl_particles_morvo.integer)
        color[0] = 0.3f, color[1] = 0.6f, color[2] = 1.2f, radius = 100;
      else
        color[0] = 1.2f, color[1] = 0.5f, color[2] = 1;
      break;
    case 33: color[0] = 0.75f, color[1] = 1.5f, color[2] = 3; break;
    default: return;
  }
  // The light sits at omaxs, the end of the trail, rather than at its centre.
  CL_AddEffectFrameLight(q.omaxs, radius, color, nullptr, true);
}

struct TrailSwitches {
  // Worked out once in Trail and then passed to each step, so the settings and the liquid test are
  // not repeated along the trail.
  bool smoke, blood, bubbles;
};

// The two side-going particles of the classic spike trails.
void SideParticles(const float sort[3], const float p[3], const float dir[3], int base) {
  // Makes a pair of particles flying apart at right angles to the trail in the horizontal plane.
  // For a direction of 1, 0, 0 the velocities are 0, 30, 0 and 0, -30, 0. On a vertical trail both
  // are zero, so the pair stays where it was made.
  for (int side = -1; side <= 1; side += 2) {
    const float v[3] = {30 * dir[1] * side, -30 * dir[0] * side, 0};
    Spawn(sort,
          {.type = pt_alphastatic,
           .color1 = Pal(base + RandomInt(8)),
           .color2 = Pal(base + RandomInt(8)),
           .tex = PARTICLETEX_PARTICLE,
           .size = 1.5f,
           .alpha = 255,
           .alphafade = 0,
           .lifetime = 0.5f},
          p, v);
  }
}

// Emits one step's particles at p and returns the step length.
float TrailStep(const Request& q, const TrailSwitches& on, const float p[3], const float dir[3]) {
  const bool morvo = cl_particles_morvo.integer != 0;
  // All steps of one trail share the centre of the trail as sort origin, not their own position.
  const float* sort = q.center;
  const float quality = CL_ParticleQuality();
  switch (q.effect) {
    case 25:
    case 26: {
      if (on.smoke && morvo) {
        // Gives 0 to 3 for trail 25 and 2 to 5 for trail 26. A later entry also lives for a
        // shorter time: 0 gives about 0.82 and 5 gives about 0.14.
        const int r = (q.effect == 26 ? 2 : 0) + RandomInt(4);
        const int color = Pal(kRamp3[r < 6 ? r : 5]);
        Spawn(sort,
              {.type = pt_alphastatic,
               .color1 = color,
               .color2 = color,
               .tex = PARTICLETEX_PARTICLE,
               .size = 1.5f,
               .alpha = 255,
               .alphafade = 0,
               .gravity = -0.05f,
               .originjitter = 3,
               .lifetime = 0.1372549f * (6 - r)},
              p, kZero);
      } else if (on.smoke) {
        const bool rocket = q.effect == 25;
        Spawn(sort,
              {.type = pt_smoke,
               .color1 = 0x303030,
               .color2 = 0x606060,
               .tex = PARTICLETEX_SMOKE + RandomInt(8),
               .size = 3,
               .alpha = cl_particles_smoke_alpha.value * (rocket ? 62 : 50),
               .alphafade = cl_particles_smoke_alphafade.value * (rocket ? 62 : 75),
               .blendmode = PBLEND_ADD},
              p, kZero);
        // Trail 25 adds a second, coloured particle at the same point on top of its smoke.
        if (rocket)
          Spawn(sort,
                {.type = pt_static,
                 .color1 = 0x801010,
                 .color2 = 0xffa020,
                 .tex = PARTICLETEX_SMOKE + RandomInt(8),
                 .size = 3,
                 .alpha = cl_particles_smoke_alpha.value * 288,
                 .alphafade = cl_particles_smoke_alphafade.value * 1400,
                 .velocityjitter = 20,
                 .blendmode = PBLEND_ADD},
                p, kZero);
      }
      // Independent of the smoke branches above, so a trail that starts in liquid can show both.
      // With neither switched on the step still returns its length.
      if (on.bubbles)
        Spawn(sort,
              {.type = pt_bubble,
               .color1 = 0x404040,
               .color2 = 0x808080,
               .tex = PARTICLETEX_BUBBLE,
               .size = 2,
               .alpha = CL_ParticleRandom(128, 512),
               .alphafade = 512,
               .gravity = -0.25f,
               .bounce = 1.5f,
               .airfriction = 0.0625f,
               .liquidfriction = 0.25f,
               .velocityjitter = 16,
               .blendmode = PBLEND_ADD},
              p, kZero);
      return 3;
    }
    case 27:
    case 29: {
      const bool slight = q.effect == 29;
      // Breaking out leads to the default step length at the end, so the walk along the trail goes
      // on and the entity's leftover stays up to date even when nothing is drawn.
      if (!on.blood) break;
      if (morvo) {
        const int color = Pal(67 + RandomInt(4));
        Spawn(sort,
              {.type = pt_alphastatic,
               .color1 = color,
               .color2 = color,
               .tex = PARTICLETEX_PARTICLE,
               .size = 1.5f,
               .alpha = 255,
               .alphafade = 0,
               .gravity = 0.05f,
               .originjitter = 3,
               .lifetime = 2},
              p, kZero);
        // The slighter trail uses the same particles at twice the spacing, here and in the branch
        // below.
        return slight ? 6 : 3;
      }
      // Trail stretches the spacing as quality falls, so alpha is raised by the same factor to
      // make up for it. At quality 0.5 the particles of trail 27 lie 32 units apart instead of 16
      // and have twice the alpha.
      const float scale = cl_particles_blood_alpha.value / quality;
      float v[3];
      // Blood takes its velocity from the request's velocity box, whereas the other trails start
      // at rest or with a velocity of their own.
      CL_RandomInBox(q.vmins, q.vmaxs, v);
      Spawn(sort,
            {.type = pt_blood,
             .color1 = 0xffffff,
             .color2 = 0xffffff,
             .tex = PARTICLETEX_BLOOD + RandomInt(8),
             .size = 8,
             .alpha = scale * 768,
             .alphafade = scale * 384,
             .gravity = 1,
             .bounce = -1,
             .airfriction = 1,
             .liquidfriction = 4,
             .velocityjitter = 64,
             .blendmode = PBLEND_INVMOD},
            p, v);
      return slight ? 32 : 16;
    }
    case 28:
      if (!on.smoke) break;
      if (morvo) {
        // A pair is made at each step, and the step is twice the 3 units of the normal look, so
        // both give the same number of particles over a distance.
        SideParticles(sort, p, dir, 52);
        return 6;
      }
      if (game_mode == GAME_HOLLOWMERE2) {
        Spawn(sort,
              {.type = pt_static,
               .color1 = 0x00002e,
               .color2 = 0x000030,
               .tex = PARTICLETEX_PARTICLE,
               .size = 6,
               .alpha = 128,
               .alphafade = 384,
               .blendmode = PBLEND_ADD},
              p, kZero);
        return 6;
      }
      Spawn(sort,
            {.type = pt_static,
             .color1 = Pal(20 + RandomInt(8)),
             .color2 = Pal(20 + RandomInt(8)),
             .tex = PARTICLETEX_PARTICLE,
             .size = 2,
             .alpha = 64,
             .alphafade = 192,
             .blendmode = PBLEND_ADD},
            p, kZero);
      return 3;
    case 30:
      if (!on.smoke) break;
      if (morvo) {
        SideParticles(sort, p, dir, 230);
        return 6;
      }
      Spawn(sort,
            {.type = pt_static,
             .color1 = Pal(226 + RandomInt(8)),
             .color2 = Pal(226 + RandomInt(8)),
             .tex = PARTICLETEX_PARTICLE,
             .size = 2,
             .alpha = 64,
             .alphafade = 192,
             .blendmode = PBLEND_ADD},
            p, kZero);
      return 3;
    case 31:
      if (!on.smoke) break;
      if (morvo) {
        const int color = Pal(152 + RandomInt(4));
        Spawn(sort,
              {.type = pt_alphastatic,
               .color1 = color,
               .color2 = color,
               .tex = PARTICLETEX_PARTICLE,
               .size = 1.5f,
               .alpha = 255,
               .alphafade = 0,
               .originjitter = 8,
               .lifetime = 0.3f},
              p, kZero);
        return 3;
      }
      // The game-specific looks come after the morvo test, so the morvo look overrides them.
      if (game_mode == GAME_HOLLOWMERE2) {
        Spawn(sort,
              {.type = pt_alphastatic,
               .color1 = Pal(RandomInt(256)),
               .color2 = Pal(RandomInt(256)),
               .tex = PARTICLETEX_PARTICLE,
               .size = 6,
               .alpha = 255,
               .alphafade = 384},
              p, kZero);
        return 6;
      }
      if (game_mode == GAME_TALVOR) {
        Spawn(sort,
              {.type = pt_static,
               .color1 = 0x103040,
               .color2 = 0x204050,
               .tex = PARTICLETEX_PARTICLE,
               .size = 6,
               .alpha = 64,
               .alphafade = 192,
               .blendmode = PBLEND_ADD},
              p, kZero);
        return 6;
      }
      Spawn(sort,
            {.type = pt_static,
             .color1 = 0x502030,
             .color2 = 0x502030,
             .tex = PARTICLETEX_PARTICLE,
             .size = 3,
             .alpha = 64,
             .alphafade = 192,
             .blendmode = PBLEND_ADD},
            p, kZero);
      return 3;
    case 32:
      if (!on.smoke) break;
      {
        // Lets each puff rise at a random speed of 4 to 12 before the velocity jitter is added.
        const float v[3] = {0, 0, CL_ParticleRandom(4, 12)};
        Spawn(sort,
              {.type = pt_alphastatic,
               .color1 = 0x303030,
               .color2 = 0x606060,
               .tex = PARTICLETEX_SMOKE + RandomInt(8),
               .size = 7,
               .alpha = 64,
               .alphafade = 320,
               .velocityjitter = 4,
               .qualityreduction = false},
              p, v);
      }
      return 7;
    case 33:
      if (!on.smoke) break;
      Spawn(sort,
            {.type = pt_static,
             .color1 = 0x283880,
             .color2 = 0x283880,
             .tex = PARTICLETEX_PARTICLE,
             .size = 4,
             .alpha = 255,
             .alphafade = 1024,
             .velocityjitter = 16,
             .blendmode = PBLEND_ADD},
            p, kZero);
      return 4;
    case 34:
      if (!on.smoke) break;
      // Takes its colour from the request instead of a fixed ramp; Pal wraps whatever number the
      // caller sent.
      Spawn(sort,
            {.type = pt_alphastatic,
             .color1 = Pal(q.palettecolor),
             .color2 = Pal(q.palettecolor),
             .tex = PARTICLETEX_PARTICLE,
             .size = 5,
             .alpha = 128,
             .alphafade = 320},
            p, kZero);
      return 3;
    default: break;
  }
  // Must stay above zero. Trail subtracts the returned length until none is left, so a step of 0
  // would never let its loop end.
  return 3;
}

void Trail(const Request& q) {
  // Comes before the particle switch and the length test, so an object that did not move still
  // gets its light.
  if (q.light) TrailLight(q);
  if (!q.particles) return;
  // In double: ends 1e30 apart still give a finite length and a direction.
  double delta[3], len2 = 0;
  for (int k = 0; k < 3; k++) {
    delta[k] = static_cast<double>(q.omaxs[k]) - q.omins[k];
    len2 += delta[k] * delta[k];
  }
  // Turns away trails without length and ends that are not finite, before the division below and
  // before the entity's leftover is touched. The test is written so that NaN fails it too.
  if (!(len2 > 0 && std::isfinite(len2))) return;
  float dir[3];
  for (int k = 0; k < 3; k++) dir[k] = static_cast<float>(delta[k] / std::sqrt(len2));
  // Caps the length so that a very long jump cannot ask for an unbounded number of steps. The cut
  // falls at the far end; the trail still begins at omins.
  float len = static_cast<float>(std::min(std::sqrt(len2), static_cast<double>(PARTICLE_TRAIL_MAX_LENGTH)));
  float p[3] = {q.omins[0], q.omins[1], q.omins[2]};
  // trail_leftover is zero or negative: the distance by which the last call stepped past its end.
  // With steps of 3 over a length of 10, particles land at 0, 3, 6 and 9 and -2 is stored. The
  // next call then skips its first 2 units, which keeps the spacing even across frames.
  if (q.entity) {
    const float total = len + q.entity->trail_leftover;
    // The move was too short to reach the next particle, so the debt is reduced and kept. With -2
    // stored and a move of 1.5, -0.5 remains.
    if (total < 0.01f) {
      q.entity->trail_leftover = total;
      return;
    }
    // Positive distance still owed from the last call. Moving the start forward and shortening the
    // length by the same amount keeps the end of the trail in place.
    const float back = -q.entity->trail_leftover;
    q.entity->trail_leftover = 0;
    for (int k = 0; k < 3; k++) p[k] += dir[k] * back;
    len -= back;
  }
  const bool particles = cl_particles.integer != 0;
  // Bubbles depend on the start point alone: a trail that crosses a liquid surface is treated as
  // wet or dry over its whole length.
  const TrailSwitches on = {particles && cl_particles_smoke.integer, particles && cl_particles_blood.integer,
                            particles && cl_particles_bubbles.integer && !cl_particles_morvo.integer &&
                                CL_EffectPointInLiquid(q.omins)};
  const float quality = CL_ParticleQuality();
  // The test includes zero, so a particle due exactly at the end is still made.
  while (len >= 0) {
    // TrailStep answers in units at quality 1; dividing here sets the real spacing, so a step of 3
    // becomes 6 at quality 0.5. The quality must be above zero for the walk to work.
    const float d = TrailStep(q, on, p, dir) / quality;
    len -= d;
    for (int k = 0; k < 3; k++) p[k] += dir[k] * d;
  }
  // The loop ends with a negative length, which is exactly the overshoot the next call has to
  // skip. Without an entity there is nowhere to keep it, and the next trail starts afresh.
  if (q.entity) q.entity->trail_leftover = len;
}

}  // namespace

void CL_ParticleEffect_Fallback(int effect, float count, const float originmins[3], const float originmaxs[3],
                                const float velocitymins[3], const float velocitymaxs[3], ClientEntity* entity,
                                int palettecolor, bool spawnlight, bool spawnparticles) {
  Request q = {effect, count, originmins, originmaxs, velocitymins, velocitymaxs, entity, palettecolor, spawnlight,
               spawnparticles, {}};
  // Must be done before PointEffect, whose recipes read the centre for sorting, marks and lights.
  for (int k = 0; k < 3; k++) q.center[k] = (originmins[k] + originmaxs[k]) * 0.5f;
  if (PointEffect(q)) return;
  // The range test has to come before the table is read, because the number is passed in by the
  // caller.
  const char* name = effect >= 0 && effect < MAX_PARTICLEEFFECTNAME ? EffectNameTable[effect] : "";
  // Trails are recognised by the prefix of their name, but TrailStep then chooses the recipe by
  // number. Adding a trail therefore needs both a name starting with TR_ and a case in TrailStep.
  if (strncmp(name, "TR_", 3) == 0) {
    Trail(q);
    return;
  }
  if (developer.integer) Con_DevPrintFormat("CL_ParticleEffect_Fallback: no fallback found for effect %s\n", name);
}

void CL_SpawnExplosion(const float point[3]) {
  // The stain and the decal come before any particle setting is looked at, and so does not the
  // shell at the end, which has a setting of its own. Turning cl_particles off therefore removes
  // only the sparks, bubbles or palette particles in between.
  R_Bsp_StainLightmaps(point, 96, 40, 40, 40, 64, 88, 88, 88, 64);
  CL_SpawnDecalAtTrace(point, 40, 48, 255, PARTICLETEX_BULLETHOLE + RandomInt(8), 0xffffff, 0xffffff);
  const float quality = CL_ParticleQuality();
  if (!cl_particles_morvo.integer) {
    if (!CL_EffectPointInLiquid(point)) {
      if (cl_particles.integer && cl_particles_sparks.integer && cl_particles_explosions_sparks.integer) {
        for (int i = 0; i < 512 * quality; i++) {
          TraceResult trace;
          int tries = 0;
          // Looks for a direction with room to fly. A trace blocked within the first tenth of its
          // path is drawn again, up to 16 traces for one spark; after that the last result is
          // used, so a point enclosed by walls cannot hold the loop.
          do {
            float v[3];
            CL_RandomInUnitBall(v);
            const float end[3] = {point[0] + v[0] * 128, point[1] + v[1] * 128, point[2] + v[2] * 128};
            trace = CL_LineTrace(point, end, 1, nullptr, SUPERCONTENTS_SOLID, true, false, nullptr, false);
          } while (trace.fraction < 0.1 && ++tries < 16);
          // The velocity is twice the free distance that the trace found. A spark with 128 clear
          // units starts at 256, while one facing a wall 32 units away starts at 64.
          const float v[3] = {static_cast<float>(trace.endpos[0] - point[0]) * 2,
                              static_cast<float>(trace.endpos[1] - point[1]) * 2,
                              static_cast<float>(trace.endpos[2] - point[2]) * 2};
          Spawn(point,
                {.type = pt_spark,
                 .color1 = 0x903010,
                 .color2 = 0xffd030,
                 .tex = PARTICLETEX_PARTICLE,
                 .size = 1,
                 .alpha = CL_ParticleRandom(0, 255),
                 .alphafade = 512,
                 .blendmode = PBLEND_ADD,
                 .orientation = PARTICLE_SPARK},
                point, v);
        }
      }
    } else if (cl_particles.integer && cl_particles_bubbles.integer) {
      for (int i = 0; i < 128 * quality; i++)
        Spawn(point,
              {.type = pt_bubble,
               .color1 = 0x404040,
               .color2 = 0x808080,
               .tex = PARTICLETEX_BUBBLE,
               .size = 2,
               .alpha = CL_ParticleRandom(128, 255),
               .alphafade = 128,
               .gravity = -0.125f,
               .bounce = 1.5f,
               .airfriction = 0.0625f,
               .liquidfriction = 0.25f,
               .originjitter = 16,
               .velocityjitter = 96,
               .blendmode = PBLEND_ADD},
              point, kZero);
    }
  } else {
    // A fixed 1024 particles, not scaled by quality, unlike the other branches.
    for (int i = 0; i < 1024; i++) {
      // One draw sets both colour and lifetime, so that they match: the step runs from 0 to 3 and
      // a higher one dies sooner. Even particles last about 0.54 down to 0.33, odd ones about 0.80
      // down to 0.50.
      const int r = RandomInt(4);
      const bool even = !(i & 1);
      const int color = Pal(even ? kRamp2[r] : kRamp1[r]);
      Spawn(point,
            {.type = pt_alphastatic,
             .color1 = color,
             .color2 = color,
             .tex = PARTICLETEX_PARTICLE,
             .size = 1.5f,
             .alpha = 255,
             .alphafade = 0,
             .airfriction = even ? 1.0f : -4.0f,
             .liquidfriction = even ? 1.0f : -4.0f,
             .originjitter = 16,
             .velocityjitter = 256,
             .lifetime = (8 - r) * (even ? 0.0669f : 0.1006f)},
            point, kZero);
    }
  }
  if (cl_particles_explosions_shell.integer) R_SpawnExplosionShell(point);
}

void CL_SpawnColorExplosion(const float point[3], int colorstart, int colorcount) {
  if (!cl_particles.integer) return;
  // Servers and programs send these: keep the index in the palette and a
  // count of 0 from dividing by zero.
  const int count = colorcount > 0 ? colorcount : 1;
  const bool morvo = cl_particles_morvo.integer != 0;
  for (int i = 0; i < 512 * CL_ParticleQuality(); i++) {
    // Cycles through the colours in order instead of at random, so each gets an almost equal
    // share. A start of 64 with a count of 4 gives 64, 65, 66, 67 and then 64 again.
    const int color = Pal(colorstart + i % count);
    Recipe r = {.type = pt_alphastatic,
                .color1 = color,
                .color2 = color,
                .tex = PARTICLETEX_PARTICLE,
                .size = CL_ParticleRandom(0.5f, 1.5f),
                .alpha = 255,
                .alphafade = 512,
                .airfriction = CL_ParticleRandom(1.5f, 3),
                .liquidfriction = CL_ParticleRandom(1.5f, 3),
                .originjitter = 8,
                .velocityjitter = 192};
    // Replaces part of the recipe just built. Here a fixed lifetime of 0.3 takes the place of the
    // fade.
    if (morvo) {
      r.size = 1, r.alphafade = 0, r.airfriction = r.liquidfriction = -4, r.originjitter = 16, r.velocityjitter = 256;
      r.lifetime = 0.3f;
    }
    Spawn(point, r, point, kZero);
  }
}

void CL_SpawnParticleCube(const float mins[3], const float maxs[3], const float velocity[3], int count,
                          int colorbase, float gravity, float randomvelocity) {
  if (!cl_particles.integer) return;
  float center[3];
  for (int k = 0; k < 3; k++) center[k] = (mins[k] + maxs[k]) * 0.5f;
  // Drops the fraction before the count is passed on: 5 particles at quality 0.5 come to 2.5 and
  // are requested as 2.
  ForEachRequested(std::trunc(static_cast<double>(count) * CL_ParticleQuality()), [&] {
    // Picks one of four neighbouring palette entries starting at the given colour, which is not
    // rounded down to a group as in SvcParticle.
    const int color = Pal(colorbase + RandomInt(4));
    float o[3];
    CL_RandomInBox(mins, maxs, o);
    return Spawn(center,
                 {.type = pt_alphastatic,
                  .color1 = color,
                  .color2 = color,
                  .tex = PARTICLETEX_PARTICLE,
                  .size = 2,
                  .alpha = 255,
                  .alphafade = 128,
                  .gravity = gravity,
                  .velocityjitter = randomvelocity},
                 o, velocity) != nullptr;
  });
}

void CL_SpawnBlobExplosion(bool gravity, float randomvelocity, const float mins[3], const float maxs[3],
                           const float velocity[3], int count, int color) {
  // The same cube with gravity reduced to on or off. The argument order differs between the two
  // functions, and since bool, int and float convert silently, a swapped pair would still compile.
  CL_SpawnParticleCube(mins, maxs, velocity, count, color, gravity ? 1.0f : 0.0f, randomvelocity);
}

void CL_SpawnEntityParticles(ClientEntity* entity) {
  // Turning rates for the points around an entity, filled on the first call that gets past the
  // test below and kept for the rest of the run. They are shared, so all entities show the same
  // motion at the same time.
  static float speeds[ALIAS_NORMAL_COUNT][3];
  static bool speedsready;
  // Adds particles only when the client clock has moved on, so a paused game does not pile up new
  // ones in the same places.
  if (!cl_particles.integer || !(cl.time > cl.previous_time)) return;
  if (!speedsready) {
    for (auto& row : speeds)
      for (float& s : row) s = CL_ParticleRandom(0, 2.55f);
    speedsready = true;
  }
  float o[3];
  Matrix4_OriginFromMatrix(&entity->render.matrix, o);
  const int color = Pal(111);
  for (int i = 0; i < ALIAS_NORMAL_COUNT; i++) {
    // The angles come straight from the clock and not from a running sum, so the motion does not
    // depend on the frame rate. At a rate of 2 and a time of 10 the angle is 20 radians.
    const float a = static_cast<float>(cl.time) * speeds[i][0];
    const float b = static_cast<float>(cl.time) * speeds[i][1];
    const float forward[3] = {std::cos(b) * std::cos(a), std::cos(b) * std::sin(a), -std::sin(b)};
    float at[3];
    // Starts from the entity's origin, goes out along the point's normal scaled by 64 and adds 16
    // units in the turning direction, so each point circles about its own fixed place.
    for (int k = 0; k < 3; k++) at[k] = o[k] + mod_alias_normals[i][k] * 64 + forward[k] * 16;
    Spawn(o,
          {.type = pt_entityparticle,
           .color1 = color,
           .color2 = color,
           .tex = PARTICLETEX_PARTICLE,
           .size = 1,
           .alpha = 255,
           .alphafade = 0},
          at, kZero);
  }
}

// Passes straight through to the particles around the entity. It draws no path and leaves
// trail_leftover alone, unlike Trail.
void CL_EntityTrailEffects(ClientEntity* entity) { CL_SpawnEntityParticles(entity); }
