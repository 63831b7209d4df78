// Placeholder world until the area grid lands: the world holds no entities.
#include "model/collision.h"
#include "model/model.h"

void World_InitModule() { Collision_RegisterCvars(); }
void World_EndPhysics(World* world) { world->physicsactive = false; }
void World_UnlinkEverything(World*) {}
