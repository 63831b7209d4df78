// Models and collision services used by the rest of the engine: the model
// cache's start-up and the world (area grid and physics) of one side.
#pragma once

// The world of the server or the client: its area grid and physics state.
struct World {
  bool physicsactive;
};

void Mod_InitModels();
void World_InitModule();
void World_EndPhysics(World* world);
void World_UnlinkEverything(World* world);
