// Skins and operation slots shared by the vertex-frame mesh loaders: a
// texture from one skin frame, the textures of a mesh from its skin files or
// its default shader, the path check on image names read from files, and
// the slots of animated and of static meshes.
#include <cstring>
#include "core/console.h"
#include "core/cvar.h"
#include "core/sys.h"
#include "fs/fs.h"
#include "model/collision.h"
#include "model/model_animated.h"
#include "model/model_texture.h"
#include "render/render.h"
#include "render/r_world.h"

bool Mod_ImageNameIsSafe(const char* name) {
  if (!name || !*name || !FS_ClassifyPath(name, false)) return true;
  Con_PrintFormat("%s: refusing image name \"%s\"\n", loading_model ? loading_model->name : "", name);
  return false;
}

int Mod_SkinTextureFlags() { return r_mipskins.integer ? 0x303 : 0x301; }

void Mod_TextureFromSkinFrame(ModelTexture* texture, SkinFrame* skinframe) {
  if (Sys_IsDedicated()) return;
  if (!skinframe) skinframe = R_Skin_LoadMissing();
  memset(texture, 0, sizeof(*texture));
  texture->currentframe = texture;
  texture->skinframe_count = 1;
  texture->skinframerate = 1;
  texture->skinframes[0] = skinframe;
  texture->currentskinframe = skinframe;
  bool alpha = skinframe && skinframe->hasalpha;
  texture->basematerialflags = texture->currentmaterialflags = alpha ? 0x5042u : 0x40u;
  texture->surfaceflags = 0;
  texture->supercontents = alpha ? SUPERCONTENTS_SOLID : SUPERCONTENTS_SOLID | SUPERCONTENTS_OPAQUE;
  texture->offsetmapping = 0;
  texture->offsetscale = 1;
  texture->specularscalemod = 1;
  texture->specularpowermod = 1;
}

// A shader or image by name; a name the path check refuses gives the
// placeholder.
static void TextureFromName(ModelTexture* texture, const char* name) {
  if (!Mod_ImageNameIsSafe(name)) {
    Mod_TextureFromSkinFrame(texture, nullptr);
    return;
  }
  Mod_TextureFromShader(texture, name, true, true, Mod_SkinTextureFlags());
}

void Mod_SetupAliasSkins(ModelTexture* texture, const SkinFile* skinfiles, const char* meshname,
                         const char* shadername) {
  if (!skinfiles) {
    TextureFromName(texture, shadername);
    return;
  }
  for (const SkinFile* file = skinfiles; file; file = file->next, texture += loading_model->surface_count) {
    memset(texture, 0, sizeof(*texture));
    const SkinFileItem* found = nullptr;
    for (const SkinFileItem* item = file->items; item && !found; item = item->next)
      if (!strcmp(item->name, meshname)) found = item;
    if (found) {
      TextureFromName(texture, found->replacement);
    } else {
      Mod_TextureFromSkinFrame(texture, nullptr);
      texture->basematerialflags = texture->currentmaterialflags = MATERIALFLAG_NODRAW | MATERIALFLAG_NOSHADOW;
    }
  }
}

void Mod_Alias_SetSlots(Model* model, ModelPoseVertices pose) {
  R_Model_SetDrawSlots(model);
  model->PoseVertices = pose;
  model->TraceMovingBox = Mod_Alias_TraceBox;
  model->TraceMovingLine = Mod_Alias_TraceLine;
  model->TraceMovingPoint = nullptr;
  model->ContentsAtPoint = nullptr;
}

void Mod_Alias_SetAnimatedOrStatic(Model* model) {
  if (model->frame_count > 1 || (model->frame_scenes && model->frame_scenes[0].framecount > 1)) {
    model->is_animated = 1;
    return;
  }
  model->is_animated = 0;
  Mod_MakeMeshCollisionBIH(model, true);
  model->TraceMovingBox = Mod_BIH_TraceBox;
  model->TraceMovingLine = Mod_BIH_TraceLine;
  model->TraceMovingPoint = Mod_TracePointNone;
  model->ContentsAtPoint = Mod_PointSuperContentsNone;
}
