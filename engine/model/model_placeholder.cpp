// Placeholder world and texture records until the area grid and the model
// textures land: the world holds no entities and no texture has a name or
// collision contents.
#include "model/collision.h"
#include "model/model.h"
#include "model/model_animated.h"

void World_InitModule() { Collision_RegisterCvars(); }
void World_EndPhysics(World* world) { world->physicsactive = false; }
void World_UnlinkEverything(World*) {}
const char* Mod_TextureName(const ModelTexture*) { return ""; }
int Mod_TextureSuperContents(const ModelTexture*) { return 0; }
int Mod_TextureBaseMaterialFlags(const ModelTexture*) { return 0; }
