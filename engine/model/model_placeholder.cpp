// Placeholder models and world until the models subsystem lands: no model
// is ever loaded and the world holds no entities.
#include "model/model.h"

void Mod_InitModels() {}
void World_InitModule() {}
void World_EndPhysics(World* world) { world->physicsactive = false; }
void World_UnlinkEverything(World*) {}
const char* Mod_TextureName(const ModelTexture*) { return ""; }
