// Placeholder texture records until the model textures land: no texture
// has a name or collision contents.
#include "model/model.h"

const char* Mod_TextureName(const ModelTexture*) { return ""; }
int Mod_TextureSuperContents(const ModelTexture*) { return 0; }
