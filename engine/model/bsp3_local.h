// What the third-generation map loader's files share while one map loads:
// lump views, the stages that have files of their own and the helpers they
// use. Nothing outside the bsp3_*.cpp files includes this.
#pragma once
#include <cstdint>
#include "model/model.h"

struct Bsp3Lump {
  const unsigned char* data;  // checked to lie inside the file
  int32_t length;
};

enum : int {
  BSP3_FACE_SIZE = 104,
  BSP3_LIGHTMAP_BYTES = 128 * 128 * 3,
};

// Lightmaps and deluxemaps, before the faces: reads the face lump only for
// the deluxemap detection.
void Bsp3_LoadLightmaps(Model* model, Bsp3Lump lightmaps, Bsp3Lump faces);
// Lightmaps across and down merged texture m (1 x 1 when nothing is merged).
void Bsp3_MergedTextureSlots(const Model* model, int m, int* across, int* down);
// Surfaces and the shared mesh from the face lump; releases the raw arrays.
// False when the load must stop (after its message).
bool Bsp3_LoadFaces(Model* model, Bsp3Lump faces);
void Bsp3_LoadLightGrid(Model* model, Bsp3Lump grid);
// Portals, shadow mesh, submodels and the statistics line.
void Bsp3_Finish(Model* model);
// Boxes of 6 floats over runs of stride triangles.
void Mod_M3BSP_BuildCollisionStrideBoxes(const int32_t* elements, int trianglecount, const float* positions,
                                         float** boxes, int stride, MemPool* pool);
