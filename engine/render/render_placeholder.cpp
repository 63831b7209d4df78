// Placeholder for the renderer parts still to come (decals, cube maps and
// the light-style table of first-generation light sampling).
#include "render/render.h"

unsigned short light_style_values[256] = {
#define NF_STYLE8 256, 256, 256, 256, 256, 256, 256, 256
#define NF_STYLE64 NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8, NF_STYLE8
    NF_STYLE64, NF_STYLE64, NF_STYLE64, NF_STYLE64};
#undef NF_STYLE64
#undef NF_STYLE8

RenderTexture* R_CubeMap_Get(const char*) { return nullptr; }
