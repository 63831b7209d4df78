// Models and collision services used by the rest of the engine: the model
// cache's start-up and the world (area grid and physics) of one side.
#pragma once
#include <cstdint>

// The world of the server or the client: its area grid and physics state.
struct World {
  bool physicsactive;
};

void Mod_InitModels();
void World_InitModule();
void World_EndPhysics(World* world);
void World_UnlinkEverything(World* world);

struct ModelTexture;
struct VmEdict;

// The outcome of one trace.
struct TraceResult {
  int32_t allsolid;
  int32_t startsolid;
  int32_t start_solid_brush_model;
  int32_t inopen;
  int32_t inwater;
  double fraction;          // part of the move completed, nudged back from the impact
  double contact_fraction;  // part of the move to the exact contact
  double endpos[3];
  struct {
    float normal[3];
    float dist;
  } plane;
  VmEdict* ent;  // entity hit or started in, or none
  int32_t hitcontentsmask;
  int32_t startcontents;
  int32_t hitcontents;
  int32_t hitm3surfaceflags;
  const ModelTexture* hittexture;  // texture of the hit surface, or none
  int32_t start_contents_found;
  double start_depth;
  double start_depth_normal[3];
};

// The name of a model texture record.
const char* Mod_TextureName(const ModelTexture* texture);
