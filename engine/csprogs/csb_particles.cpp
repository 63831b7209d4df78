// The client program's particle spawner: single particles described by the
// program's particle_* globals, and numbered themes holding copies of them.
#include <algorithm>
#include <cstring>

#include "client/client.h"
#include "core/mem.h"
#include "csprogs/csprogs.h"
#include "effects/particles.h"
#include "vm/vm_builtins_local.h"

namespace {

// Lets the client program spawn single particles whose properties it sets in its own globals, or
// saves as numbered themes. Initializing looks up the place of each particle_ global by name and
// allocates the theme array; until every global has been found, the other builtins only warn.
// Saving copies the globals into a theme, selecting a theme copies it back, and spawning reads
// either one. Theme 0 holds the defaults and is the fallback when a bad theme is selected. The
// state is shared and belongs to one running program, so CSB_ResetParticles must clear it when
// that program goes.
enum SpawnerGlobal : int {
  PG_TYPE, PG_BLENDMODE, PG_ORIENTATION, PG_COLOR1, PG_COLOR2, PG_TEX, PG_SIZE, PG_SIZEINCREASE, PG_ALPHA,
  PG_ALPHAFADE, PG_TIME, PG_GRAVITY, PG_BOUNCE, PG_AIRFRICTION, PG_LIQUIDFRICTION, PG_ORIGINJITTER,
  PG_VELOCITYJITTER, PG_QUALITYREDUCTION, PG_STRETCH, PG_STAINCOLOR1, PG_STAINCOLOR2, PG_STAINALPHA,
  PG_STAINSIZE, PG_STAINTEX, PG_DELAYSPAWN, PG_DELAYCOLLISION, PG_ANGLE, PG_SPIN, PG_COUNT,
};

// Entry i is the name for value i of the enum above, so the two lists must keep the same order; a
// swapped pair would bind properties to the wrong globals without any warning.
constexpr const char* kGlobalNames[PG_COUNT] = {
    "particle_type", "particle_blendmode", "particle_orientation", "particle_color1", "particle_color2",
    "particle_tex", "particle_size", "particle_sizeincrease", "particle_alpha", "particle_alphafade",
    "particle_time", "particle_gravity", "particle_bounce", "particle_airfriction", "particle_liquidfriction",
    "particle_originjitter", "particle_velocityjitter", "particle_qualityreduction", "particle_stretch",
    "particle_staincolor1", "particle_staincolor2", "particle_stainalpha", "particle_stainsize",
    "particle_staintex", "particle_delayspawn", "particle_delaycollision", "particle_angle", "particle_spin",
};

// One saved set of particle properties. Alpha values are held at 256 times the program's scale and
// colours as packed 0xRRGGBB, while the other numbers keep the program's units.
struct ParticleSpawnerTheme {
  uint16_t type;
  // Nonzero while the slot is taken. Saving without a number looks for a slot where it is zero.
  int32_t initialized;
  int32_t blendmode;
  int32_t orientation;
  int32_t color1;
  int32_t color2;
  int32_t tex;
  float size;
  float sizeincrease;
  float alpha;
  float alphafade;
  float gravity;
  float bounce;
  float airfriction;
  float liquidfriction;
  float originjitter;
  float velocityjitter;
  int32_t qualityreduction;
  float lifetime;
  float stretch;
  int32_t staincolor1;
  int32_t staincolor2;
  int32_t staintex;
  float stainalpha;
  float stainsize;
  float delayspawn;
  float delaycollision;
  float angle;
  float spin;
};

struct ParticleSpawner {
  // Owns the theme array, so freeing the pool frees every theme at once.
  MemPool* pool;
  int32_t initialized;
  // Set only when all the particle globals were found. The other builtins test it before they
  // touch an offset, because a missing global leaves a negative one.
  int32_t verified;
  ParticleSpawnerTheme* themes;
  // Number of slots allocated; valid theme numbers run from 0 to one below it.
  int32_t max_themes;
  int32_t globals[PG_COUNT];  // word offsets into the program's globals
};

ParticleSpawner vmpartspawner;

// Limits on the size of the theme array, whatever the program asks for.
constexpr int kMinThemes = 4;
constexpr int kMaxThemes = 2048;

// Looks the word up in the current program's globals on each use, so it needs verified to be set
// and the program that initialized the spawner to be the one running.
float* Global(SpawnerGlobal g) { return &prvm_current->globals[vmpartspawner.globals[g]].f; }
float G(SpawnerGlobal g) { return *Global(g); }

// Packs three floats from 0 to 255 into one number: 255 128 0 becomes 0xFF8000. Fractions are
// dropped.
int32_t PackColor(SpawnerGlobal g) {
  const float* v = Global(g);
  // Wrapping arithmetic: a component past its byte spills into the next.
  const auto c = [&](int i) { return static_cast<uint32_t>(PRVM_TruncToInt(v[i])); };
  return static_cast<int32_t>((c(0) << 16) + (c(1) << 8) + c(2));
}

// The reverse of PackColor: 0xFF8000 is written back as 255, 128 and 0. The masks keep each
// component in 0 to 255.
void UnpackColor(SpawnerGlobal g, int32_t c) {
  float* v = Global(g);
  v[0] = static_cast<float>((c >> 16) & 255);
  v[1] = static_cast<float>((c >> 8) & 255);
  v[2] = static_cast<float>(c & 255);
}

// Does not touch the initialized mark, so the caller decides whether the slot then counts as
// taken.
void ThemeDefaults(ParticleSpawnerTheme* t) {
  t->type = pt_static;
  t->blendmode = PBLEND_ADD;
  t->orientation = PARTICLE_BILLBOARD;
  t->color1 = 0x808080;
  t->color2 = 0xFFFFFF;
  t->tex = 63;
  t->size = 2;
  t->sizeincrease = 0;
  // In the program's scale this is an alpha of 1, and the fade below it is 2.
  t->alpha = 256;
  t->alphafade = 512;
  t->gravity = 0;
  t->bounce = 0;
  t->airfriction = 1;
  t->liquidfriction = 4;
  t->originjitter = 0;
  t->velocityjitter = 0;
  t->qualityreduction = 0;
  t->lifetime = 4;
  t->stretch = 1;
  t->staincolor1 = -1;
  t->staincolor2 = -1;
  t->staintex = -1;
  t->delayspawn = 0;
  t->delaycollision = 0;
  t->angle = 0;
  t->spin = 0;
}

// Takes a snapshot of the globals, so later changes to them do not alter a saved theme. The
// initialized mark is again left to the caller.
void ThemeFromGlobals(ParticleSpawnerTheme* t) {
  t->type = static_cast<uint16_t>(PRVM_TruncToInt(G(PG_TYPE)));
  t->blendmode = PRVM_TruncToInt(G(PG_BLENDMODE));
  t->orientation = PRVM_TruncToInt(G(PG_ORIENTATION));
  t->color1 = PackColor(PG_COLOR1);
  t->color2 = PackColor(PG_COLOR2);
  t->tex = PRVM_TruncToInt(G(PG_TEX));
  t->size = G(PG_SIZE);
  t->sizeincrease = G(PG_SIZEINCREASE);
  // The program works with alpha from 0 to 1 and the particle system with 256 as full: 0.5 is
  // stored as 128. ThemeToGlobals divides by the same factor.
  t->alpha = G(PG_ALPHA) * 256;
  t->alphafade = G(PG_ALPHAFADE) * 256;
  t->gravity = G(PG_GRAVITY);
  t->bounce = G(PG_BOUNCE);
  t->airfriction = G(PG_AIRFRICTION);
  t->liquidfriction = G(PG_LIQUIDFRICTION);
  t->originjitter = G(PG_ORIGINJITTER);
  t->velocityjitter = G(PG_VELOCITYJITTER);
  // Any nonzero value counts as set and is stored as 1.
  t->qualityreduction = G(PG_QUALITYREDUCTION) != 0 ? 1 : 0;
  t->lifetime = G(PG_TIME);
  t->stretch = G(PG_STRETCH);
  t->staincolor1 = PackColor(PG_STAINCOLOR1);
  t->staincolor2 = PackColor(PG_STAINCOLOR2);
  t->staintex = PRVM_TruncToInt(G(PG_STAINTEX));
  t->stainalpha = G(PG_STAINALPHA) * 256;
  t->stainsize = G(PG_STAINSIZE);
  t->delayspawn = G(PG_DELAYSPAWN);
  t->delaycollision = G(PG_DELAYCOLLISION);
  t->angle = G(PG_ANGLE);
  t->spin = G(PG_SPIN);
}

// The counterpart of ThemeFromGlobals; a property added to one must be added to the other, or it
// is lost when a theme is saved and selected again. Dividing by 256 is exact in floating point, so
// alpha values return unchanged.
void ThemeToGlobals(const ParticleSpawnerTheme* t) {
  *Global(PG_TYPE) = t->type;
  *Global(PG_BLENDMODE) = static_cast<float>(t->blendmode);
  *Global(PG_ORIENTATION) = static_cast<float>(t->orientation);
  UnpackColor(PG_COLOR1, t->color1);
  UnpackColor(PG_COLOR2, t->color2);
  *Global(PG_TEX) = static_cast<float>(t->tex);
  *Global(PG_SIZE) = t->size;
  *Global(PG_SIZEINCREASE) = t->sizeincrease;
  *Global(PG_ALPHA) = t->alpha / 256;
  *Global(PG_ALPHAFADE) = t->alphafade / 256;
  *Global(PG_TIME) = t->lifetime;
  *Global(PG_GRAVITY) = t->gravity;
  *Global(PG_BOUNCE) = t->bounce;
  *Global(PG_AIRFRICTION) = t->airfriction;
  *Global(PG_LIQUIDFRICTION) = t->liquidfriction;
  *Global(PG_ORIGINJITTER) = t->originjitter;
  *Global(PG_VELOCITYJITTER) = t->velocityjitter;
  *Global(PG_QUALITYREDUCTION) = t->qualityreduction ? 1.0f : 0.0f;
  *Global(PG_STRETCH) = t->stretch;
  UnpackColor(PG_STAINCOLOR1, t->staincolor1);
  UnpackColor(PG_STAINCOLOR2, t->staincolor2);
  *Global(PG_STAINALPHA) = t->stainalpha / 256;
  *Global(PG_STAINSIZE) = t->stainsize;
  *Global(PG_STAINTEX) = static_cast<float>(t->staintex);
  *Global(PG_DELAYSPAWN) = t->delayspawn;
  *Global(PG_DELAYCOLLISION) = t->delaycollision;
  *Global(PG_ANGLE) = t->angle;
  *Global(PG_SPIN) = t->spin;
}

// Spawns from the theme (or the globals when null); the particle or null.
// Kind, blend and orientation numbers index the particle system's tables,
// so a program's values are kept inside them.
Particle* Spawn(const ParticleSpawnerTheme* theme) {
  // Without a theme the globals are gathered into this local one, so the rest of the function has
  // a single source to read. It has to outlive the spawn call below, which still reads through the
  // pointer.
  ParticleSpawnerTheme current;
  if (!theme) {
    ThemeFromGlobals(&current);
    theme = &current;
  }
  // Both spawn builtins pass origin and velocity as their first two parameters, which is why they
  // can be read here.
  float origin[3], velocity[3];
  VM_VectorArg(0, origin);
  VM_VectorArg(1, velocity);
  // Only these local copies are limited. The theme keeps the program's own numbers, so selecting
  // it later gives them back as they were saved.
  const int type = std::clamp<int>(theme->type, pt_alphastatic, PARTICLE_TYPES - 1);
  const int blendmode = std::clamp<int>(theme->blendmode, PBLEND_ALPHA, PBLEND_INVMOD);
  const int orientation = std::clamp<int>(theme->orientation, PARTICLE_BILLBOARD, PARTICLE_HBEAM);
  // The result can be null when no particle is made, so callers must test it before setting a
  // delay.
  return CL_SpawnParticleIfEnabled(origin, {.type = type,
                                            .color1 = theme->color1,
                                            .color2 = theme->color2,
                                            .tex = theme->tex,
                                            .size = theme->size,
                                            .sizeincrease = theme->sizeincrease,
                                            .alpha = theme->alpha,
                                            .alphafade = theme->alphafade,
                                            .gravity = theme->gravity,
                                            .bounce = theme->bounce,
                                            .origin = {origin[0], origin[1], origin[2]},
                                            .velocity = {velocity[0], velocity[1], velocity[2]},
                                            .airfriction = theme->airfriction,
                                            .liquidfriction = theme->liquidfriction,
                                            .originjitter = theme->originjitter,
                                            .velocityjitter = theme->velocityjitter,
                                            .lifetime = theme->lifetime,
                                            .qualityreduction = theme->qualityreduction != 0,
                                            .stretch = theme->stretch,
                                            .blendmode = blendmode,
                                            .orientation = orientation,
                                            .staincolor1 = theme->staincolor1,
                                            .staincolor2 = theme->staincolor2,
                                            .staintex = theme->staintex,
                                            .stainalpha = theme->stainalpha,
                                            .stainsize = theme->stainsize,
                                            .angle = theme->angle,
                                            .spin = theme->spin});
}

// The theme a spawn builtin names in parameter n (null when none is named);
// false (warned) when out of range: theme 0 cannot be named. Both spawn
// builtins share these messages.
bool SpawnTheme(int n, const ParticleSpawnerTheme** out) {
  *out = nullptr;
  // The theme is optional: with n = 2 a call with two arguments has none, and the null result
  // makes Spawn use the globals.
  if (prvm_current->argc <= n) return true;
  const int t = VM_IntArg(n);
  if (t <= 0 || t >= vmpartspawner.max_themes) {
    VM_ReportWarning("VM_CL_SpawnParticle: bad theme number %i\n", t);
    return false;
  }
  *out = &vmpartspawner.themes[t];
  return true;
}

void VM_CL_InitParticleSpawner() {
  if (!VM_CheckArgs(0, 1, "VM_CL_InitParticleSpawner")) return;
  const double requested = VM_FloatArg(0);
  // The request is limited before it is converted to an integer, so a huge float cannot overflow:
  // 2 gives 4 themes, 100.7 gives 100 and 5000 gives 2048.
  int n = kMinThemes;
  if (requested >= kMaxThemes)
    n = kMaxThemes;
  else if (requested > kMinThemes)
    n = PRVM_TruncToInt(requested);
  // Initializing again starts afresh: the old pool goes, and every saved theme with it.
  CSB_ResetParticles();
  vmpartspawner.pool = MEM_ALLOCPOOL("VMPARTICLESPAWNER", 0, nullptr);
  vmpartspawner.themes =
      static_cast<ParticleSpawnerTheme*>(MEM_ALLOC(vmpartspawner.pool, sizeof(ParticleSpawnerTheme) * n));
  if (!vmpartspawner.themes) {
    // Clears the pool that was just made, so a failed start leaves the spawner in its empty state
    // and the program gets 0.
    CSB_ResetParticles();
    VM_ReturnFloat(0);
    return;
  }
  vmpartspawner.max_themes = n;
  vmpartspawner.initialized = 1;
  vmpartspawner.verified = 1;
  // The loop goes on after a missing global, so one run warns about all of them.
  for (int i = 0; i < PG_COUNT; i++) {
    vmpartspawner.globals[i] = PRVM_ED_GlobalOffset(kGlobalNames[i]);
    if (vmpartspawner.globals[i] < 0) {
      VM_ReportWarning("VM_InitParticleSpawner: missing global '%s', spawner cannot work\n", kGlobalNames[i]);
      vmpartspawner.verified = 0;
    }
  }
  // Theme 0 is marked as taken from the start, so a save without a number can never land on it.
  vmpartspawner.themes[0].initialized = 1;
  ThemeDefaults(&vmpartspawner.themes[0]);
  // Tells the program whether the spawner is usable; 0 means at least one global is missing.
  VM_ReturnFloat(vmpartspawner.verified ? 1.0f : 0.0f);
}

void VM_CL_ResetParticle() {
  if (!VM_CheckArgs(0, 0, "VM_CL_ResetParticle")) return;
  if (!vmpartspawner.verified) {
    VM_ReportWarning("VM_CL_ResetParticle: particle spawner not initialized\n");
    return;
  }
  // Puts theme 0 into the globals. A program that has saved over number 0 gets its own values here
  // instead of the built-in ones.
  ThemeToGlobals(&vmpartspawner.themes[0]);
}

// Loads a saved theme into the globals, where the program can adjust it before spawning or saving.
void VM_CL_ParticleTheme() {
  if (!VM_CheckArgs(1, 1, "VM_CL_ParticleTheme")) return;
  if (!vmpartspawner.verified) {
    VM_ReportWarning("VM_CL_ParticleTheme: particle spawner not initialized\n");
    return;
  }
  const int t = VM_IntArg(0);
  if (t < 0 || t >= vmpartspawner.max_themes) {
    VM_ReportWarning("VM_CL_ParticleTheme: bad theme number %i\n", t);
    // A bad number still changes the globals: they are set to theme 0, so the program does not
    // carry on with values left from an earlier theme.
    ThemeToGlobals(&vmpartspawner.themes[0]);
    return;
  }
  // A slot inside the range may never have been saved, or may have been freed. It is treated like
  // a bad number.
  if (!vmpartspawner.themes[t].initialized) {
    VM_ReportWarning("VM_CL_ParticleTheme: theme #%i not exists\n", t);
    ThemeToGlobals(&vmpartspawner.themes[0]);
    return;
  }
  ThemeToGlobals(&vmpartspawner.themes[t]);
}

// Works in two ways. With a number it writes that slot, replacing whatever it held; without one it
// takes the first free slot and returns its number, or -1 when there is none.
void VM_CL_ParticleThemeSave() {
  if (!VM_CheckArgs(0, 1, "VM_CL_ParticleThemeSave")) return;
  if (!vmpartspawner.verified) {
    VM_ReportWarning("VM_CL_ParticleThemeSave: particle spawner not initialized\n");
    return;
  }
  if (prvm_current->argc == 1) {
    const int t = VM_IntArg(0);
    if (t < 0 || t >= vmpartspawner.max_themes) {
      VM_ReportWarning("VM_CL_ParticleThemeSave: bad theme number %i\n", t);
      return;
    }
    vmpartspawner.themes[t].initialized = 1;
    ThemeFromGlobals(&vmpartspawner.themes[t]);
    return;
  }
  // With 4 themes and nothing saved, three calls return 1, 2 and 3, and a fourth finds no slot.
  // The numbers found here are above 0, so the spawn builtins accept them.
  for (int t = 0; t < vmpartspawner.max_themes; t++) {
    if (vmpartspawner.themes[t].initialized) continue;
    vmpartspawner.themes[t].initialized = 1;
    ThemeFromGlobals(&vmpartspawner.themes[t]);
    VM_ReturnFloat(static_cast<float>(t));
    return;
  }
  // The advice to ask for more themes is given only while the array is below its upper limit; at
  // 2048 a larger request would change nothing.
  if (vmpartspawner.max_themes >= kMaxThemes)
    VM_ReportWarning("VM_CL_ParticleThemeSave: no free theme slots\n");
  else
    VM_ReportWarning(
        "VM_CL_ParticleThemeSave: no free theme slots, try initparticlespawner() with highter max_themes\n");
  VM_ReturnFloat(-1);
}

void VM_CL_ParticleThemeFree() {
  if (!VM_CheckArgs(1, 1, "VM_CL_ParticleThemeFree")) return;
  if (!vmpartspawner.verified) {
    VM_ReportWarning("VM_CL_ParticleThemeFree: particle spawner not initialized\n");
    return;
  }
  const int t = VM_IntArg(0);
  // Theme 0 cannot be freed, because resets and failed selections rely on it.
  if (t <= 0 || t >= vmpartspawner.max_themes) {
    VM_ReportWarning("VM_CL_ParticleThemeFree: bad theme number %i\n", t);
    return;
  }
  ParticleSpawnerTheme* theme = &vmpartspawner.themes[t];
  if (!theme->initialized) {
    VM_ReportWarning("VM_CL_ParticleThemeFree: theme #%i already freed\n", t);
    // Freeing a slot that is already free also resets the globals to theme 0, in addition to the
    // warning.
    ThemeToGlobals(&vmpartspawner.themes[0]);
    return;
  }
  // SpawnTheme checks only the number's range, so a spawn that still names this slot works from
  // the values left here. Clearing the mark afterwards lets a later save take the slot again.
  ThemeDefaults(theme);
  theme->initialized = 0;
}

// Takes origin, velocity and an optional theme number. The start delay comes from the same place
// as the other properties: the theme or the globals.
void VM_CL_SpawnParticle() {
  if (!VM_CheckArgs(2, 3, "VM_CL_SpawnParticle")) return;
  // The answer is 0 unless the end is reached, so the failure paths below can simply return.
  VM_ReturnFloat(0);
  if (!vmpartspawner.verified) {
    VM_ReportWarning("VM_CL_SpawnParticle: particle spawner not initialized\n");
    return;
  }
  const ParticleSpawnerTheme* theme;
  if (!SpawnTheme(2, &theme)) return;
  Particle* p = Spawn(theme);
  if (!p) return;
  const float delay = theme ? theme->delayspawn : G(PG_DELAYSPAWN);
  // The particle stores an absolute time: at client time 10 a delay of 0.5 gives 10.5. With no
  // delay the field is left as the spawn set it.
  if (delay != 0) p->delayedspawn = static_cast<float>(cl.time + delay);
  VM_ReturnFloat(1);
}

// Here the delay is an argument of the call, so the delayspawn of the theme or globals is not
// used. The optional theme number is the fifth argument.
void VM_CL_SpawnParticle2() {
  if (!VM_CheckArgs(4, 5, "VM_CL_SpawnParticle2")) return;
  VM_ReturnFloat(0);
  if (!vmpartspawner.verified) {
    VM_ReportWarning("VM_CL_SpawnParticle: particle spawner not initialized\n");
    return;
  }
  const ParticleSpawnerTheme* theme;
  if (!SpawnTheme(4, &theme)) return;
  // The time is set even for a delay of 0, in which case it is the current client time.
  if (Particle* p = Spawn(theme)) p->delayedspawn = static_cast<float>(cl.time + VM_FloatArg(2));
}

}  // namespace

// Initialization has the lowest number of the group, and a program has to call it before the other
// six do anything but warn.
void CSB_RegisterParticles(CsBuiltinTable* table) {
  CSB_Set(table, 522, VM_CL_InitParticleSpawner);
  CSB_Set(table, 523, VM_CL_ResetParticle);
  CSB_Set(table, 524, VM_CL_ParticleTheme);
  CSB_Set(table, 525, VM_CL_ParticleThemeSave);
  CSB_Set(table, 526, VM_CL_ParticleThemeFree);
  CSB_Set(table, 527, VM_CL_SpawnParticle);
  CSB_Set(table, 528, VM_CL_SpawnParticle2);
}

// The bindings are offsets into the globals of the program that set the
// spawner up: they die with it.
void CSB_ResetParticles() {
  // The themes live in this pool, so no pointer to one may be kept past this point.
  if (vmpartspawner.pool) MEM_FREEPOOL(&vmpartspawner.pool);
  // Assigning a fresh value also clears verified, so the builtins refuse to use the old offsets
  // until the next program initializes the spawner. With no pool this is harmless to repeat.
  vmpartspawner = ParticleSpawner{};
}
