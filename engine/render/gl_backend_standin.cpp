// Stand-in for the main module's shared white texture until that module
// exists: null, so a null texture on the shader path binds nothing.
#include "render/gl_backend.h"

RenderTexture* r_texture_white;
