// The particle store of the client: the particle record and type table, the
// spawner every effect goes through, the particle font's texture table, the
// particle renderer module, weather volumes and point files.
#pragma once
#include <cstdint>

struct Cvar;
struct RenderEntity;
struct RenderLight;
struct RenderTexture;

// One slot of the store; a slot whose type is 0 is free.
struct Particle {
  float sortorigin[3];       // the point the mesh queue sorts by (the spawning effect's origin)
  float org[3];              // position
  float vel[3];              // units per second; oriented: facing normal; beams: far end point
  float size;                // half-width of the quad
  float alpha;               // 256 = fully opaque
  float stretch;             // length factor (sparks, billboards, beams' texture repeat)
  float stainsize;           // size of the mark left on impact
  float stainalpha;          // opacity of the mark left on impact
  float sizeincrease;        // growth per second
  float alphafade;           // opacity lost per second
  float time2;               // per-type timer (snow flutter, entity-particle age flag)
  float bounce;              // 0 no collision, > 0 reflect with this factor, < 0 die on impact
  float gravity;             // multiplier of the world gravity
  float airfriction;         // velocity fraction lost per second in air
  float liquidfriction;      // velocity fraction lost per second in liquid
  float delayedspawn;        // client time before which it neither moves nor draws (0 = none)
  float die;                 // client time at which it is removed
  int16_t angle;             // base rotation in degrees
  int16_t spin;              // degrees per second
  uint8_t color[3];          // R, G, B
  uint8_t qualityreduction;  // may be skipped at reduced quality
  uint8_t typeindex;         // row of particle_types (0 = free)
  uint8_t blendmode;         // ParticleBlend
  uint8_t orientation;       // ParticleOrientation
  uint8_t texnum;            // row of particle_textures
  uint8_t staincolor[3];     // R, G, B of the impact mark
  int8_t staintexnum;        // texture of the impact mark; -1 = none
};

enum ParticleTypeIndex : int {
  pt_dead = 0,
  pt_alphastatic = 1,
  pt_static = 2,
  pt_spark = 3,
  pt_beam = 4,
  pt_rain = 5,
  pt_raindecal = 6,
  pt_snow = 7,
  pt_bubble = 8,
  pt_blood = 9,
  pt_smoke = 10,
  pt_decal = 11,
  pt_entityparticle = 12,
  PARTICLE_TYPES = 13,
};

enum ParticleBlend : int { PBLEND_INVALID = -1, PBLEND_ALPHA = 0, PBLEND_ADD = 1, PBLEND_INVMOD = 2 };

enum ParticleOrientation : int {
  PARTICLE_INVALID = -1,
  PARTICLE_BILLBOARD = 0,
  PARTICLE_SPARK = 1,
  PARTICLE_ORIENTED_DOUBLESIDED = 2,
  PARTICLE_VBEAM = 3,
  PARTICLE_HBEAM = 4,
};

// The type keywords of effect definitions and the blend mode and
// orientation a definition takes when it names the type.
struct ParticleType {
  const char* name;  // nullptr for the free row
  int blendmode;
  int orientation;
};
extern const ParticleType particle_types[PARTICLE_TYPES];

// Tile numbers of the particle font with fixed meanings; a "group" is the
// first index plus a random 0..7.
enum : int {
  PARTICLETEX_SMOKE = 0,
  PARTICLETEX_BULLETHOLE = 8,
  PARTICLETEX_BLOODDECAL = 16,
  PARTICLETEX_BLOOD = 24,
  PARTICLETEX_RAINSPLASH = 32,
  PARTICLETEX_BEAM = 60,
  PARTICLETEX_RAIN = 61,
  PARTICLETEX_BUBBLE = 62,
  PARTICLETEX_PARTICLE = 63,
};

constexpr int MAX_PARTICLETEXTURES = 256;
constexpr int PARTICLE_INITIAL_CAPACITY = 8192;
constexpr int PARTICLE_MAX_CAPACITY = 1048576;

// One entry of the particle texture table: a texture and the rectangle of it.
struct ParticleTexture {
  RenderTexture* texture;
  float s1, t1, s2, t2;
};
extern ParticleTexture particle_textures[MAX_PARTICLETEXTURES];

// The game palette packed as 0xRRGGBB, filled when the module starts.
extern int particle_palette[256];

// The store's cursor and clock beside the client state's array, capacity and
// in-use count (cl.particles, cl.particle_capacity, cl.particle_count).
struct ParticleStore {
  void* array;        // the cl.particles this state belongs to (a new level resets it)
  int freeindex;      // lowest slot that may be free
  double updatetime;  // client time of the last simulation step
};
extern ParticleStore cl_particlestore;

// The client state's array as records (allocated in the level pool on first use).
Particle* CL_Particles();

extern Cvar cl_particles;
extern Cvar cl_particles_quality;
extern Cvar cl_particles_alpha;
extern Cvar cl_particles_size;
extern Cvar cl_particles_morvo;
extern Cvar cl_particles_blood;
extern Cvar cl_particles_blood_alpha;
extern Cvar cl_particles_blood_decal_alpha;
extern Cvar cl_particles_blood_decal_scalemin;
extern Cvar cl_particles_blood_decal_scalemax;
extern Cvar cl_particles_blood_bloodhack;
extern Cvar cl_particles_explosions_sparks;
extern Cvar cl_particles_explosions_shell;
extern Cvar cl_particles_bulletimpacts;
extern Cvar cl_particles_rain;
extern Cvar cl_particles_snow;
extern Cvar cl_particles_smoke;
extern Cvar cl_particles_smoke_alpha;
extern Cvar cl_particles_smoke_alphafade;
extern Cvar cl_particles_sparks;
extern Cvar cl_particles_bubbles;
extern Cvar cl_particles_visculling;
extern Cvar cl_particles_collisions;
extern Cvar cl_decals;
extern Cvar cl_decals_visculling;
extern Cvar cl_decals_time;
extern Cvar cl_decals_fadetime;
extern Cvar cl_decals_newsystem;
extern Cvar cl_decals_newsystem_intensitymultiplier;
extern Cvar cl_decals_models;
extern Cvar cl_decals_bias;
extern Cvar cl_decals_max;
extern Cvar r_drawparticles;
extern Cvar r_drawparticles_drawdistance;
extern Cvar r_drawdecals;
extern Cvar r_drawdecals_drawdistance;

// cl_particles_quality kept within [PARTICLE_QUALITY_MIN, PARTICLE_QUALITY_MAX]:
// a server can set it, and every count or step it scales must stay finite.
constexpr float PARTICLE_QUALITY_MIN = 0.01f;
constexpr float PARTICLE_QUALITY_MAX = 16.0f;
float CL_ParticleQuality();

// A random number in [a, b] as every effect draws them.
float CL_ParticleRandom(float a, float b);

// The whole number of particles a request of `count` asks for (a fraction
// still asks for one). Servers, programs and definition files pass any
// float: a count that is not a positive number asks for none, and no
// request asks for more than the largest store holds. Every loop over such
// a count also stops at the first particle the full store refuses.
int CL_ParticleRequestCount(double count);

// A trail is walked for at most this many units: farther than any map
// spans, and few enough steps (at most 350,000 at the highest quality) that
// one trail cannot hold up a frame.
constexpr float PARTICLE_TRAIL_MAX_LENGTH = 65536.0f;

// What a new particle is made of; each spawner names the fields it sets.
struct ParticleSpawn {
  int type = pt_static;                      // row of particle_types
  int color1 = 0xFFFFFF, color2 = 0xFFFFFF;  // 0xRRGGBB ends of the colour blend
  int tex = PARTICLETEX_PARTICLE;            // row of particle_textures
  float size = 1;                            // half-width of the quad
  float sizeincrease = 0;                    // growth per second
  float alpha = 255;                         // 256 = fully opaque
  float alphafade = 0;                       // opacity lost per second
  float gravity = 0;                         // multiplier of the world gravity
  float bounce = 0;                          // 0 no collision, > 0 reflect, < 0 die on impact
  float origin[3] = {0, 0, 0};               // position before the jitter
  float velocity[3] = {0, 0, 0};             // before the jitter; oriented: facing normal; beams: far end
  float airfriction = 0;                     // velocity fraction lost per second in air
  float liquidfriction = 0;                  // velocity fraction lost per second in liquid
  float originjitter = 0;                    // radius of the random offset of the origin
  float velocityjitter = 0;                  // the same random direction's share of the velocity
  float lifetime = 0;                        // seconds; 0: until faded (at most alpha seconds)
  bool qualityreduction = true;              // may be skipped at reduced quality
  float stretch = 1;                         // length factor (sparks, billboards, beams' texture repeat)
  int blendmode = PBLEND_ALPHA;              // ParticleBlend
  int orientation = PARTICLE_BILLBOARD;      // ParticleOrientation; beams take V or H from the texture
  int staincolor1 = -1, staincolor2 = -1;    // ends of the mark's colour blend; -1: the particle's colour
  int staintex = -1;                         // texture of the impact mark; -1 = none
  float stainalpha = 1;                      // the mark's opacity as a factor of alpha
  float stainsize = 1;                       // the mark's size as a factor of size
  float angle = 0;                           // base rotation in degrees
  float spin = 0;                            // degrees per second
};

// Takes a free slot and fills it; nullptr when the store is full. Does not
// look at cl_particles (callers do). The texture numbers are masked to the
// table. `sortorigin` is the point the mesh queue sorts by.
Particle* CL_NewParticle(const float sortorigin[3], const ParticleSpawn& spawn);
// CL_NewParticle when cl_particles is on, else nullptr.
Particle* CL_SpawnParticleIfEnabled(const float sortorigin[3], const ParticleSpawn& spawn);
// Spark and smoke showers of the built-in effects.
void CL_SpawnSparks(const float originmins[3], const float originmaxs[3], const float velocitymins[3],
                    const float velocitymaxs[3], float count);
void CL_SpawnSmoke(const float originmins[3], const float originmaxs[3], const float velocitymins[3],
                   const float velocitymaxs[3], float count);

// Moves, ages, collides and kills the particles once a drawn frame and
// queues the visible ones on the transparent mesh queue.
void R_RenderParticleSystem();

// Client start (commands and variables) and shutdown.
void CL_InitParticles();
void CL_ShutdownParticles();

// The renderer module "R_Particles": registration, its hooks, the font.
void CL_RegisterParticleRenderModule();
void R_Particles_Start();
void R_Particles_Shutdown();
void R_Particles_NewMap();
void CL_BuildParticleFont();
// Mesh-queue callback: draws up to 256 particles by slot index.
void R_DrawParticleBatch(const RenderEntity* entity, const RenderLight* light, int count, const int* surfacelist);

// Weather: rain (type 0) or snow (type 1) through a box.
void CL_ParticleRain(const float mins[3], const float maxs[3], const float velocity[3], int count, int color, int type);
// The `pointfile` command: the map's leak path.
void CL_PointFileCommand();
