// Effect definitions: the effect-name table carried by number over the
// network, the emitter records read from "effectinfo.txt", the info-effect
// spawner and the built-in fallback effects used when no record applies.
#pragma once
#include <cstdint>

struct ClientEntity;

constexpr int MAX_PARTICLEEFFECTNAME = 256;   // rows of the effect-name table
constexpr int PARTICLEEFFECTNAME_SIZE = 64;   // a name is at most 63 characters
constexpr int MAX_PARTICLEEFFECTINFO = 4096;  // emitter records of all files of one reload
constexpr int PARTICLEEFFECT_PRESET = 35;     // rows 1..35 are the built-in effects

// Flags of an emitter record.
constexpr int PARTICLEEFFECT_UNDERWATER = 1;
constexpr int PARTICLEEFFECT_NOTUNDERWATER = 2;

// Row 0 is the empty name ("no effect"); rows 1..35 are preset at every
// reload in the order the protocol fixes; definition files append the rest.
extern char EffectNameTable[MAX_PARTICLEEFFECTNAME][PARTICLEEFFECTNAME_SIZE];

// One emitter of an effect; an effect with several "effect" blocks has
// several records with the same name index. Name index 0 ends the table.
struct ParticleEffectInfo {
  int effectnameindex;         // row of EffectNameTable
  int flags;                   // PARTICLEEFFECT_UNDERWATER / _NOTUNDERWATER
  double particleaccumulator;  // fractional particles carried between calls
  float countabsolute;         // particles per call, whatever the count
  float countmultiplier;       // particles per unit of the request's count
  float trailspacing;          // > 0: a trail, one particle per this distance
  int particletype;            // particle type table row (1 = alphastatic)
  int blendmode;               // 0 alpha, 1 add, 2 invmod
  int orientation;             // 0 billboard, 1 spark, 2 oriented, 3/4 beam
  int color[2];                // 0xRRGGBB range
  int tex[2];                  // particle texture range, checked against the table
  float size[2];
  float sizeincrease;
  float alpha[3];              // minimum, maximum, fade per second
  float time[2];               // lifetime range
  float gravity;
  float bounce;
  float airfriction;
  float liquidfriction;
  float stretchfactor;
  float originoffset[3];
  float velocityoffset[3];
  float originjitter[3];
  float velocityjitter[3];
  float velocitymultiplier;
  float lightradiusstart;
  float lightradiusfade;
  float lighttime;
  float lightcolor[3];
  bool lightshadow;
  int lightcubemapnum;
  int staincolor[2];           // negative = the particle's own colour
  int staintex[2];             // -1 none, -2 "stainless"
  float stainalpha[2];
  float stainsize[2];
  float rotate[4];             // angle minimum, maximum, spin minimum, maximum
};
extern ParticleEffectInfo particleeffectinfo[MAX_PARTICLEEFFECTINFO];

// Clears both tables, presets rows 0..35 and parses "effectinfo.txt" then
// "maps/<level>_effectinfo.txt"; missing files are skipped quietly.
void CL_ReloadEffectInfo();
// Parses one NUL-terminated file into the table; an error stops the rest of
// that file and keeps what came before.
void CL_ParseEffectInfo(const char* text, const char* filename);
// Row 1..255 of a name, 0 when unknown.
int CL_LookupEffectByName(const char* name);
// For a trail the boxes are the trail's start (mins) and end (maxs).
void CL_SpawnInfoEffect(int effect, float count, const float originmins[3], const float originmaxs[3],
                        const float velocitymins[3], const float velocitymaxs[3], ClientEntity* entity,
                        int palettecolor, bool spawnlight, bool spawnparticles);

// Built-in effects: the recipes of rows 1..35 and the standalone builders
// (CL_SpawnExplosion and CL_SpawnColorExplosion are declared in effects.h).
void CL_ParticleEffect_Fallback(int effect, float count, const float originmins[3], const float originmaxs[3],
                                const float velocitymins[3], const float velocitymaxs[3], ClientEntity* entity,
                                int palettecolor, bool spawnlight, bool spawnparticles);
void CL_SpawnParticleCube(const float mins[3], const float maxs[3], const float velocity[3], int count,
                          int colorbase, float gravity, float randomvelocity);
void CL_SpawnEntityParticles(ClientEntity* entity);
// TE_BLOOD's fractional particle count, kept for the whole run (may go below 0).
extern double cl_particle_bloodaccumulator;
