// Placeholder for the renderer parts still to come (the main renderer, the
// GL back-end and mesh buffers): mesh buffers are records that remember
// their target, size and name but hold no GPU data.
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include "client/client.h"
#include "core/bytes.h"
#include "core/mem.h"
#include "core/text.h"
#include "host/image.h"
#include "hud/font.h"
#include "model/model.h"
#include "render/render.h"
#include "render/r_textures.h"
#include "core/hooks.h"

void R_FreeDecalSystem(DecalSystem* decalsystem) { *decalsystem = DecalSystem{}; }

void GL_PrintBufferStats() {}
unsigned short light_style_values[256] = {
#define NF_STYLE8 256, 256, 256, 256, 256, 256, 256, 256
#define NF_STYLE64 NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8
    NF_STYLE64, NF_STYLE64, NF_STYLE64, NF_STYLE64};
#undef NF_STYLE64
#undef NF_STYLE8

bool vid_support_vertex_buffer_object = true;

MeshBuffer* R_Mesh_CreateStaticBufferObject(unsigned int target, const void*, size_t size, const char* name) {
  MeshBuffer* buffer = static_cast<MeshBuffer*>(calloc(1, sizeof(MeshBuffer)));
  if (!buffer) return nullptr;
  buffer->target = target;
  buffer->size = size;
  Text_Snprintf(buffer->name, sizeof(buffer->name), "%s", name ? name : "");
  return buffer;
}

void R_Mesh_FreeBufferObject(MeshBuffer* buffer) { free(buffer); }

RenderTexture* R_CubeMap_Get(const char*) { return nullptr; }
