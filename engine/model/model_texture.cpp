// Model textures: filling a texture record from its shader or from the
// fallbacks, and the normal and tangent needs a model's textures imply.
#include "model/model_texture.h"
#include "model/model.h"

const char* Mod_TextureName(const ModelTexture* texture) { return texture ? texture->name : ""; }
int Mod_TextureSuperContents(const ModelTexture* texture) { return texture ? texture->supercontents : 0; }
