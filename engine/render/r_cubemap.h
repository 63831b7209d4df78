// The cube-map cache: cube maps of light filters and shader reflections by
// base name, each loaded from its six side images once and kept until the
// renderer stops. Main thread only.
#pragma once

struct RenderTexture;

enum : int {
  CUBEMAP_MAX = 256,       // names the table holds
  CUBEMAP_NAME_SIZE = 64,  // names are cut to 63 characters
};

// The cube map for the name; the white cube when it can't be loaded or the
// table is full. A name that failed once is not loaded again.
RenderTexture* R_CubeMap_Get(const char* name);
// Loads the sides and makes the texture; null when no side loads.
RenderTexture* R_CubeMap_Load(const char* name);
// Frees every cached cube map and empties the table.
void R_CubeMap_Unload();
