// The client program's temporary-effect builtins: impacts, explosions,
// blood, sparks, flashes, beams, weather boxes and named particle effects.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/cl_parse_local.h"
#include "client/client.h"
#include "csprogs/csprogs.h"
#include "effects/effectinfo.h"
#include "effects/effects.h"
#include "host/palette.h"
#include "sound/sound.h"
#include "vm/vm_builtins_local.h"

namespace {

// Turns calls from the client program into short-lived client effects: particles, light flashes,
// beams and sounds. Builtins that differ only in data share a template, so each constant row of
// name, effect number and options becomes its own function. A call first has its argument count
// checked, then its parameters are read, and CL_EmitEffect or a more specific spawner does the
// work. Some point effects are first moved out of solid, and their particles, light and sound then
// share the moved point. CSB_RegisterEffects binds the functions to the builtin numbers.
enum : int {
  TE_GUNSHOT = 1, TE_GUNSHOTQUAD, TE_SPIKE, TE_SPIKEQUAD, TE_SUPERSPIKE, TE_SUPERSPIKEQUAD, TE_WIZSPIKE,
  TE_KNIGHTSPIKE, TE_EXPLOSION, TE_EXPLOSIONQUAD, TE_TAREXPLOSION, TE_TELEPORT, TE_LAVASPLASH, TE_SMALLFLASH,
  TE_FLAMEJET, TE_BLOOD = 17, TE_SPARK, TE_PLASMABURN, SVC_PARTICLE = 35,
};

// Plays at full volume from a bare point, with -1 in place of an entity number. A sound that was
// not loaded is a null pointer and is skipped, so callers need no check of their own.
void Sound(SoundEffect* sfx, const float origin[3]) {
  if (sfx) S_StartEntitySound(-1, 0, sfx, origin, 1, 1);
}

// Four times in five this is the plain tink. Otherwise two random bits pick a ricochet: 1 gives
// ric1, 2 gives ric2, and both 0 and 3 give ric3, which is therefore heard about as often as the
// other two together.
void ImpactSound(const float origin[3]) {
  if (std::rand() % 5) {
    Sound(cl.sfx_tink1, origin);
    return;
  }
  const int r = std::rand() & 3;
  Sound(r == 1 ? cl.sfx_ric1 : r == 2 ? cl.sfx_ric2 : cl.sfx_ric3, origin);
}

// CL_EmitEffect takes a box of origins and a box of velocities. Passing the same vector as both
// corners shrinks each box to one value, so everything starts from p with this velocity.
void Emit(int effect, const float p[3], float count, const float velocity[3]) {
  CL_EmitEffect(effect, count, p, p, velocity, velocity, nullptr, 0);
}

// Parameter 0 as a point, moved out of solid when radius is above 0.
void PointArg(float radius, float p[3]) {
  // The argument is read into its own buffer, so the nudge has separate input and output. With
  // radius 0 the point is used exactly as the program gave it.
  float in[3];
  VM_VectorArg(0, in);
  if (radius > 0)
    CL_NudgeOutOfSolid(in, p, radius);
  else
    std::memcpy(p, in, sizeof(in));
}

// The light's place is passed as a translation matrix. Decay is radius lost per second: a radius
// of 350 with decay 700 reaches zero after 0.5 seconds, the lifetime the explosions pass along
// with it.
void Flash(const float p[3], float radius, const float color[3], float decay, float lifetime, float ambient) {
  Matrix4 matrix;
  Matrix4_CreateTranslate(&matrix, p[0], p[1], p[2]);
  CL_AddLightFlash(&matrix, radius, color, decay, lifetime, nullptr, -1, true, 1, 0.25f, ambient, 1, 1);
}

// Names the sound rule rather than a sound: the gunshot kinds also depend on a cvar, and impact
// picks at random.
enum class PointSound { none, impact, gunshot, gunshotquad, explosion, wizard, knight };

// One row per builtin. The rows are template arguments by reference, so they must stay
// namespace-scope constants. A builtin receives no C++ arguments, and this is how each function
// knows its own row.
struct PointEffect {
  const char* name;
  // Distance handed to the nudge out of solid; 0 leaves the point alone.
  float radius;
  int effect;
  PointSound sound;
};

// One-argument point effects, in builtin-number order.
template <const PointEffect& E>
void PointBuiltin() {
  if (!VM_CheckArgs(1, 1, E.name)) return;
  float p[3];
  PointArg(E.radius, p);
  // Point effects have no velocity parameter, so the particles are given none from here.
  const float zero[3] = {0, 0, 0};
  Emit(E.effect, p, 1, zero);
  // The cvar chooses which gunshots make a noise: 1 only the plain one, 2 only the quad one, 3
  // both, 0 neither.
  const int ric = cl_sound_ric_gunshot.integer;
  switch (E.sound) {
    case PointSound::none: break;
    case PointSound::impact: ImpactSound(p); break;
    case PointSound::gunshot:
      if (ric == 1 || ric == 3) ImpactSound(p);
      break;
    case PointSound::gunshotquad:
      if (ric > 1) ImpactSound(p);
      break;
    case PointSound::explosion: Sound(cl.sfx_r_exp3, p); break;
    case PointSound::wizard: Sound(cl.sfx_wizhit, p); break;
    case PointSound::knight: Sound(cl.sfx_knighthit, p); break;
  }
}

constexpr PointEffect kGunshotQuad{"VM_CL_te_gunshotquad", 4, TE_GUNSHOTQUAD, PointSound::gunshotquad};
constexpr PointEffect kSpikeQuad{"VM_CL_te_spikequad", 4, TE_SPIKEQUAD, PointSound::impact};
constexpr PointEffect kSuperSpikeQuad{"VM_CL_te_superspikequad", 4, TE_SUPERSPIKEQUAD, PointSound::impact};
constexpr PointEffect kExplosionQuad{"VM_CL_te_explosionquad", 10, TE_EXPLOSIONQUAD, PointSound::explosion};
constexpr PointEffect kSmallFlash{"VM_CL_te_smallflash", 10, TE_SMALLFLASH, PointSound::none};
constexpr PointEffect kGunshot{"VM_CL_te_gunshot", 4, TE_GUNSHOT, PointSound::gunshot};
constexpr PointEffect kSpike{"VM_CL_te_spike", 4, TE_SPIKE, PointSound::impact};
constexpr PointEffect kSuperSpike{"VM_CL_te_superspike", 4, TE_SUPERSPIKE, PointSound::impact};
constexpr PointEffect kExplosion{"VM_CL_te_explosion", 10, TE_EXPLOSION, PointSound::explosion};
constexpr PointEffect kTarExplosion{"VM_CL_te_tarexplosion", 10, TE_TAREXPLOSION, PointSound::explosion};
constexpr PointEffect kWizSpike{"VM_CL_te_wizspike", 4, TE_WIZSPIKE, PointSound::wizard};
constexpr PointEffect kKnightSpike{"VM_CL_te_knightspike", 4, TE_KNIGHTSPIKE, PointSound::knight};
constexpr PointEffect kLavaSplash{"VM_CL_te_lavasplash", 0, TE_LAVASPLASH, PointSound::none};
constexpr PointEffect kTeleport{"VM_CL_te_teleport", 0, TE_TELEPORT, PointSound::none};
constexpr PointEffect kPlasmaBurn{"VM_CL_te_plasmaburn", 4, TE_PLASMABURN, PointSound::none};

// Rows for the effects that take origin, velocity and count, used in the same way as the
// PointEffect rows.
struct CountEffect {
  const char* name;
  int effect;
  bool needs_count;  // fewer than one spawns nothing
};

// origin, velocity, count: the count goes on untruncated.
template <const CountEffect& E>
void CountBuiltin() {
  if (!VM_CheckArgs(3, 3, E.name)) return;
  const float count = VM_FloatArg(2);
  // The test is on the float. A count of 0.5 ends the call here for blood and the flame jet, while
  // a spark still passes 0.5 on to the effect system.
  if (E.needs_count && count < 1) return;
  float p[3], velocity[3];
  PointArg(4, p);
  VM_VectorArg(1, velocity);
  Emit(E.effect, p, count, velocity);
}

constexpr CountEffect kBlood{"VM_CL_te_blood", TE_BLOOD, true};
constexpr CountEffect kSpark{"VM_CL_te_spark", TE_SPARK, false};
constexpr CountEffect kFlameJet{"VM_CL_te_flamejet", TE_FLAMEJET, true};

// Rows for the beams that are tied to an entity. The lightning flag is handed to CL_NewBeam
// unchanged and is set for the first two bolts only.
struct BeamEffect {
  const char* name;
  int model;  // 1 bolt, 2 bolt2, 3 bolt3, 4 beam
  bool lightning;
};

template <const BeamEffect& E>
void BeamBuiltin() {
  if (!VM_CheckArgs(3, 3, E.name)) return;
  VmEdict* edict = VM_EDICT_ARG(0);
  // Without an entity there is no number to file the beam under, so nothing is drawn.
  if (!edict) return;
  float start[3], end[3];
  VM_VectorArg(1, start);
  VM_VectorArg(2, end);
  // The model is looked up at call time, because the cl.model_ pointers are run-time state and
  // cannot be stored in a constant row. Any number other than 1 to 3 means the beam model.
  Model* model = E.model == 1 ? cl.model_bolt : E.model == 2 ? cl.model_bolt2 : E.model == 3 ? cl.model_bolt3
                                                                                                : cl.model_beam;
  CL_NewBeam(PRVM_NUM_FOR_EDICT(edict), start, end, model, E.lightning);
}

constexpr BeamEffect kLightning1{"VM_CL_te_lightning1", 1, true};
constexpr BeamEffect kLightning2{"VM_CL_te_lightning2", 2, true};
constexpr BeamEffect kLightning3{"VM_CL_te_lightning3", 3, false};
constexpr BeamEffect kBeam{"VM_CL_te_beam", 4, false};

void VM_CL_particle() {
  if (!VM_CheckArgs(4, 4, "VM_CL_particle")) return;
  float origin[3], direction[3];
  VM_VectorArg(0, origin);
  VM_VectorArg(1, direction);
  // Keeps the colour inside the 256 palette entries by wrapping: 256 becomes 0 and -1 becomes 255.
  const int color = VM_IntArg(2) & 255;
  CL_EmitEffect(SVC_PARTICLE, static_cast<float>(VM_IntArg(3)), origin, origin, direction, direction, nullptr, color);
}

// Gives the program a number that it can later hand to the trail and point builtins. An unknown or
// null name gives -1, which both of them ignore, so a program need not test the result itself.
void VM_CL_particleeffectnum() {
  if (!VM_CheckArgs(1, 1, "VM_CL_particleeffectnum")) return;
  const char* name = VM_StringArg(0);
  float result = -1;
  if (name) {
    // Entry 0 is never reported. The names are packed from the front, so the first empty one ends
    // the search. The comparison is exact, including case.
    for (int i = 1; i < MAX_PARTICLEEFFECTNAME && i <= 255 && EffectNameTable[i][0]; i++) {
      if (std::strcmp(EffectNameTable[i], name) == 0) {
        result = static_cast<float>(i);
        break;
      }
    }
  }
  VM_ReturnFloat(result);
}

void VM_CL_trailparticles() {
  if (!VM_CheckArgs(4, 5, "VM_CL_trailparticles")) return;
  VmEdict* edict = VM_EDICT_ARG(0);
  if (!edict) return;
  const int effect = VM_IntArg(1);
  if (effect < 0) return;
  float start[3], end[3];
  VM_VectorArg(2, start);
  VM_VectorArg(3, end);
  // The entity's velocity is three consecutive floats among its fields. It is passed as both
  // velocity corners, so the trail inherits exactly that velocity.
  const float* fields = &edict->fields[0].f;
  const float velocity[3] = {fields[CSF_VELOCITY], fields[CSF_VELOCITY + 1], fields[CSF_VELOCITY + 2]};
  // The fifth argument is optional, and its slot is read only when the call really passed it.
  const int color = prvm_current->argc == 5 ? VM_IntArg(4) : 0;
  const float dx = end[0] - start[0], dy = end[1] - start[1], dz = end[2] - start[2];
  // The count of a trail is its length: from 0 0 0 to 30 40 0 it is 50. Start and end go in as the
  // two origin corners.
  CL_EmitEffect(effect, std::sqrt(dx * dx + dy * dy + dz * dz), start, end, velocity, velocity, nullptr, color);
}

void VM_CL_pointparticles() {
  if (!VM_CheckArgs(4, 5, "VM_CL_pointparticles")) return;
  const int effect = VM_IntArg(0);
  if (effect < 0) return;
  float origin[3], velocity[3];
  VM_VectorArg(1, origin);
  VM_VectorArg(2, velocity);
  const int color = prvm_current->argc == 5 ? VM_IntArg(4) : 0;
  // The count is cut to a whole number first, so 2.9 counts as 2. The origin is used as given,
  // without a nudge out of solid.
  CL_EmitEffect(effect, static_cast<float>(VM_IntArg(3)), origin, origin, velocity, velocity, nullptr, color);
}

// A plain hand-over to CL_Effect: three whole numbers and then a float, in the program's own
// parameter order.
void VM_CL_effect() {
  if (!VM_CheckArgs(5, 5, "VM_CL_effect")) return;
  float origin[3];
  VM_VectorArg(0, origin);
  CL_Effect(origin, VM_IntArg(1), VM_IntArg(2), VM_IntArg(3), VM_FloatArg(4));
}

void VM_CL_te_bloodshower() {
  if (!VM_CheckArgs(4, 4, "VM_CL_te_bloodshower")) return;
  const float count = VM_FloatArg(3);
  if (count < 1) return;
  float mins[3], maxs[3];
  VM_VectorArg(0, mins);
  VM_VectorArg(1, maxs);
  const float speed = VM_FloatArg(2);
  // Each velocity axis gets its own range: a speed of 100 allows -100 to 100 on x, y and z.
  // Origins likewise spread over the whole box from mins to maxs.
  const float vmins[3] = {-speed, -speed, -speed}, vmaxs[3] = {speed, speed, speed};
  CL_EmitEffect(TE_BLOOD, count, mins, maxs, vmins, vmaxs, nullptr, 0);
}

// The program's colour tints only the light flash; the explosion itself takes just the point. No
// sound is started here, unlike in VM_CL_te_explosion2.
void VM_CL_te_explosionrgb() {
  if (!VM_CheckArgs(2, 2, "VM_CL_te_explosionrgb")) return;
  float p[3], color[3];
  PointArg(10, p);
  VM_VectorArg(1, color);
  CL_SpawnExplosion(p);
  Flash(p, 350, color, 700, 0.5f, 0.25f);
}

void VM_CL_te_particlecube() {
  if (!VM_CheckArgs(7, 7, "VM_CL_te_particlecube")) return;
  float mins[3], maxs[3], velocity[3];
  VM_VectorArg(0, mins);
  VM_VectorArg(1, maxs);
  VM_VectorArg(2, velocity);
  CL_SpawnParticleCube(mins, maxs, velocity, VM_IntArg(3), VM_IntArg(4), VM_FloatArg(5), VM_FloatArg(6));
}

// Type 0 is rain and 1 is snow. It selects the name shown in argument warnings and is passed on as
// the kind of weather.
template <int Type>
void WeatherBuiltin() {
  if (!VM_CheckArgs(5, 5, Type == 0 ? "VM_CL_te_particlerain" : "VM_CL_te_particlesnow")) return;
  float mins[3], maxs[3], velocity[3];
  VM_VectorArg(0, mins);
  VM_VectorArg(1, maxs);
  VM_VectorArg(2, velocity);
  CL_ParticleRain(mins, maxs, velocity, VM_IntArg(3), VM_IntArg(4), Type);
}

void VM_CL_te_customflash() {
  if (!VM_CheckArgs(4, 4, "VM_CL_te_customflash")) return;
  float p[3], color[3];
  PointArg(4, p);
  const float radius = VM_FloatArg(1), lifetime = VM_FloatArg(2);
  VM_VectorArg(3, color);
  // The decay is derived so that the light is gone just as its lifetime ends: radius 200 over 4
  // seconds loses 50 per second.
  Flash(p, radius, color, radius / lifetime, lifetime, 1);
}

void VM_CL_te_explosion2() {
  if (!VM_CheckArgs(3, 3, "VM_CL_te_explosion2")) return;
  float p[3];
  PointArg(10, p);
  // The palette has 256 entries: the first colour wraps into it and the
  // range is cut at its end, at least one colour long.
  const int start = VM_IntArg(1) & 255;
  // For example, a first colour of 250 with a length of 20 is cut to 6, which covers 250 to 255.
  // The lower limit of 1 also keeps the remainder below from dividing by zero.
  int count = VM_IntArg(2);
  if (count < 1) count = 1;
  if (count > 256 - start) count = 256 - start;
  CL_SpawnColorExplosion(p, start, count);
  // The flash takes one random colour from the same range as the particles, so light and debris
  // match.
  const int index = (start + std::rand() % count) & 255;
  float color[3];
  // The palette holds three bytes per colour. The scale maps 255 to 2.0 and 128 to about 1.0, so
  // bright entries light beyond normal full strength.
  for (int k = 0; k < 3; k++) color[k] = Palette_RGB[index * 3 + k] * (2.0f / 255.0f);
  Flash(p, 350, color, 700, 0.5f, 0.25f);
  Sound(cl.sfx_r_exp3, p);
}

}  // namespace

// The numbers are the interface to compiled programs, which call builtins by number alone. Moving
// a row to another number changes what existing programs run.
void CSB_RegisterEffects(CsBuiltinTable* table) {
  CSB_Set(table, 48, VM_CL_particle);
  CSB_Set(table, 335, VM_CL_particleeffectnum);
  CSB_Set(table, 336, VM_CL_trailparticles);
  CSB_Set(table, 337, VM_CL_pointparticles);
  CSB_Set(table, 404, VM_CL_effect);
  CSB_Set(table, 405, CountBuiltin<kBlood>);
  CSB_Set(table, 406, VM_CL_te_bloodshower);
  CSB_Set(table, 407, VM_CL_te_explosionrgb);
  CSB_Set(table, 408, VM_CL_te_particlecube);
  CSB_Set(table, 409, WeatherBuiltin<0>);
  CSB_Set(table, 410, WeatherBuiltin<1>);
  CSB_Set(table, 411, CountBuiltin<kSpark>);
  CSB_Set(table, 412, PointBuiltin<kGunshotQuad>);
  CSB_Set(table, 413, PointBuiltin<kSpikeQuad>);
  CSB_Set(table, 414, PointBuiltin<kSuperSpikeQuad>);
  CSB_Set(table, 415, PointBuiltin<kExplosionQuad>);
  CSB_Set(table, 416, PointBuiltin<kSmallFlash>);
  CSB_Set(table, 417, VM_CL_te_customflash);
  CSB_Set(table, 418, PointBuiltin<kGunshot>);
  CSB_Set(table, 419, PointBuiltin<kSpike>);
  CSB_Set(table, 420, PointBuiltin<kSuperSpike>);
  CSB_Set(table, 421, PointBuiltin<kExplosion>);
  CSB_Set(table, 422, PointBuiltin<kTarExplosion>);
  CSB_Set(table, 423, PointBuiltin<kWizSpike>);
  CSB_Set(table, 424, PointBuiltin<kKnightSpike>);
  CSB_Set(table, 425, PointBuiltin<kLavaSplash>);
  CSB_Set(table, 426, PointBuiltin<kTeleport>);
  CSB_Set(table, 427, VM_CL_te_explosion2);
  CSB_Set(table, 428, BeamBuiltin<kLightning1>);
  CSB_Set(table, 429, BeamBuiltin<kLightning2>);
  CSB_Set(table, 430, BeamBuiltin<kLightning3>);
  CSB_Set(table, 431, BeamBuiltin<kBeam>);
  CSB_Set(table, 433, PointBuiltin<kPlasmaBurn>);
  CSB_Set(table, 457, CountBuiltin<kFlameJet>);
}
