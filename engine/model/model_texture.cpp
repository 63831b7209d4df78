// Model textures: filling a texture record from its shader or from the
// fallbacks, and the normal and tangent needs a model's textures imply.
#include "model/model_texture.h"
#include <cstring>
#include "core/sys.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/text.h"
#include "host/host.h"
#include "model/collision.h"
#include "model/model.h"
#include "model/model_animated.h"
#include "render/render.h"

// Fills one texture record at a time and then sums up what a model's records need.
// Mod_TextureFromShader stores the name, looks up a shader and passes the record to
// Texture_FromShader or Texture_WithoutShader, then makes sure there is a first skin frame
// whichever path ran. Messages and the sky box name go through the shared loading_model, which may
// be null. Mod_UpdateTextureFlags reads the finished records, so it has to run after they are
// filled. The three getters accept a null texture and return an empty name or zero.
const char* Mod_TextureName(const ModelTexture* texture) { return texture ? texture->name : ""; }
int Mod_TextureSuperContents(const ModelTexture* texture) { return texture ? texture->supercontents : 0; }
int Mod_TextureBaseMaterialFlags(const ModelTexture* texture) {
  return texture ? static_cast<int>(texture->basematerialflags) : 0;
}

static const char* Texture_ModelName() { return loading_model ? loading_model->name : ""; }

// Skin frames of one shader layer; frames that do not load get the
// placeholder and a message naming the image and the shader.
static int Texture_LoadLayerFrames(const M3Shader* shader, const M3ShaderLayer* layer, int texflagsmask,
                                   SkinFrame** frames, const char* framelabel) {
  // The count is held between 0 and the size of the record's frame array, so extra frames of a
  // long animation are dropped.
  int count = layer->frame_count;
  if (count > MODELTEXTURE_MAX_FRAMES) count = MODELTEXTURE_MAX_FRAMES;
  if (count < 0) count = 0;
  // The count is still returned here, but the frame slots are left untouched;
  // Mod_TextureFromShader puts the placeholder in the first one if it is empty.
  if (Sys_IsDedicated() || !layer->texture_names) return count;
  for (int i = 0; i < count; i++) {
    const char* image = layer->texture_names[i];
    frames[i] = R_Skin_LoadExternal(image, layer->texture_flags & texflagsmask, false);
    if (!frames[i]) {
      Con_PrintFormat("^1%s:^7 could not load texture ^3\"%s\"^7 (%s %i) for shader ^2\"%s\"\n", Texture_ModelName(),
                      image, framelabel, i, shader->name);
      frames[i] = R_Skin_LoadMissing();
    }
  }
  return count;
}

// Collision contents a shader's surface parameters give.
static int Texture_SuperContentsFromParms(uint32_t parms) {
  // The first group of tests assigns, so any of those parameters removes the solid and opaque
  // default. The second group adds, which brings back what a later assignment overwrote: water
  // with nonsolid goes from water to 0 and back to water, and lava with water ends up as both.
  // DONOTENTER and NODROP only add, so alone they keep the default.
  int contents = SUPERCONTENTS_SOLID | SUPERCONTENTS_OPAQUE;
  if (parms & M3SURFACEPARM_LAVA) contents = SUPERCONTENTS_LAVA;
  if (parms & M3SURFACEPARM_SLIME) contents = SUPERCONTENTS_SLIME;
  if (parms & M3SURFACEPARM_WATER) contents = SUPERCONTENTS_WATER;
  if (parms & M3SURFACEPARM_NONSOLID) contents = 0;
  if (parms & M3SURFACEPARM_PLAYERCLIP) contents = SUPERCONTENTS_PLAYERCLIP;
  if (parms & M3SURFACEPARM_BOTCLIP) contents = SUPERCONTENTS_MONSTERCLIP;
  if (parms & M3SURFACEPARM_SKY) contents = SUPERCONTENTS_SKY;
  if (parms & M3SURFACEPARM_DONOTENTER) contents |= SUPERCONTENTS_DONOTENTER;
  if (parms & M3SURFACEPARM_LAVA) contents |= SUPERCONTENTS_LAVA;
  if (parms & M3SURFACEPARM_NODROP) contents |= SUPERCONTENTS_NODROP;
  if (parms & M3SURFACEPARM_NONSOLID) contents &= ~SUPERCONTENTS_SOLID;
  if (parms & M3SURFACEPARM_PLAYERCLIP) contents |= SUPERCONTENTS_PLAYERCLIP;
  if (parms & M3SURFACEPARM_SKY) contents |= SUPERCONTENTS_SKY;
  if (parms & M3SURFACEPARM_SLIME) contents |= SUPERCONTENTS_SLIME;
  if (parms & M3SURFACEPARM_WATER) contents |= SUPERCONTENTS_WATER;
  if (parms & M3SURFACEPARM_BOTCLIP) contents |= SUPERCONTENTS_MONSTERCLIP | SUPERCONTENTS_BOTCLIP;
  return contents;
}

static void Texture_FromShader(ModelTexture* texture, const M3Shader* shader, int texflagsmask) {
  if (developer_loading.integer) Con_PrintFormat("%s: loaded shader for %s\n", Texture_ModelName(), shader->name);
  texture->surfaceparms = shader->surfaceparms;
  // Only options that are also in the mask are kept as texture flags, while the tests below read
  // the unmasked options.
  texture->textureflags = shader->options & static_cast<uint32_t>(texflagsmask);

  uint32_t flags;
  // The base kind is picked in order: sky wins over nodraw, and nodraw wins over wall.
  if (shader->surfaceparms & M3SURFACEPARM_SKY) {
    flags = MATERIALFLAG_SKY | MATERIALFLAG_NOSHADOW;
    if (shader->skyboxname[0] && loading_model)
      Text_Snprintf(loading_model->sky_box_name, sizeof(loading_model->sky_box_name), "%s_", shader->skyboxname);
  } else if ((texture->surfaceflags & 0x80) || shader->layer_count == 0) {
    // A shader without layers has nothing to draw, so it is treated like a surface with bit 0x80
    // set. The caller must have filled surfaceflags before this runs.
    flags = MATERIALFLAG_NODRAW | MATERIALFLAG_NOSHADOW;
  } else {
    flags = MATERIALFLAG_WALL;
  }
  if (shader->layer_count > 0 && shader->layers[0].alphatest) flags |= MATERIALFLAG_ALPHATEST | MATERIALFLAG_NOSHADOW;
  if (shader->options & M3SHADER_TWOSIDED) flags |= MATERIALFLAG_NOCULLFACE | MATERIALFLAG_NOSHADOW;
  if (shader->options & M3SHADER_REFRACTION) flags |= MATERIALFLAG_REFRACTION;
  if (shader->options & M3SHADER_REFLECTION) flags |= MATERIALFLAG_REFLECTION;
  if (shader->options & M3SHADER_WATER) flags |= MATERIALFLAG_WATERSHADER;
  if (shader->options & M3SHADER_CAMERA) flags |= MATERIALFLAG_CAMERA;
  // This adjusts the value already in the record, so filling the same record twice would shift it
  // by 4.
  if (shader->options & M3SHADER_POLYGONOFFSET) texture->biaspolygonoffset -= 2;

  // Alpha test and blending come from the first layer, while the images come from the primary
  // layer, which may be another one. With no layers, one and zero stand for plain opaque drawing.
  texture->blendfunc[0] = shader->layer_count > 0 ? shader->layers[0].blendfunc[0] : M3BLEND_ONE;
  texture->blendfunc[1] = shader->layer_count > 0 ? shader->layers[0].blendfunc[1] : M3BLEND_ZERO;
  int32_t source = texture->blendfunc[0], dest = texture->blendfunc[1];
  // One and zero simply replace what is behind the surface, so no blend flag is needed.
  if (source == M3BLEND_ONE && dest == M3BLEND_ZERO) {
  } else if (dest == M3BLEND_ONE && (source == M3BLEND_ONE || source == M3BLEND_SRC_ALPHA)) {
    flags |= MATERIALFLAG_ADD | MATERIALFLAG_BLENDED | MATERIALFLAG_NOSHADOW;
  } else if (source == M3BLEND_SRC_ALPHA && dest == M3BLEND_ONE_MINUS_SRC_ALPHA) {
    flags |= MATERIALFLAG_ALPHA | MATERIALFLAG_BLENDED | MATERIALFLAG_NOSHADOW;
  } else {
    // Any pair not matched above, such as zero with one, is drawn with the shader's own factors
    // and is always fullbright.
    flags |= MATERIALFLAG_CUSTOMBLEND | MATERIALFLAG_BLENDED | MATERIALFLAG_NOSHADOW | MATERIALFLAG_FULLBRIGHT;
  }
  if (!shader->lighting) flags |= MATERIALFLAG_FULLBRIGHT;

  int primary = shader->primary_layer;
  // An index outside the layers, such as -1, means there is no such layer. The image count then
  // stays as the caller left it and is raised to at least 1 at the end of Mod_TextureFromShader.
  if (primary >= 0 && primary < shader->layer_count) {
    const M3ShaderLayer* layer = &shader->layers[primary];
    texture->rgbgen = layer->rgbgen;
    texture->alphagen = layer->alphagen;
    texture->tcgen = layer->tcgen;
    memcpy(texture->tcmods, layer->tcmods, sizeof(texture->tcmods));
    texture->skinframerate = layer->framerate;
    texture->skinframe_count = Texture_LoadLayerFrames(shader, layer, texflagsmask, texture->skinframes, "frame");
  }
  int background = shader->background_layer;
  if (background >= 0 && background < shader->layer_count) {
    const M3ShaderLayer* layer = &shader->layers[background];
    memcpy(texture->backgroundtcmods, layer->tcmods, sizeof(texture->backgroundtcmods));
    texture->backgroundskinframerate = layer->framerate;
    texture->backgroundskinframe_count =
        Texture_LoadLayerFrames(shader, layer, texflagsmask, texture->backgroundskinframes, "background frame");
  }
  // This has to follow the sky, alpha test, two-sided and blend steps, since it undoes the
  // NOSHADOW they set. When a shader asks for both, no_shadow wins because it comes second.
  if (shader->forced_shadow) flags &= ~static_cast<uint32_t>(MATERIALFLAG_NOSHADOW);
  if (shader->no_shadow) flags |= MATERIALFLAG_NOSHADOW;

  memcpy(texture->deforms, shader->deforms, sizeof(texture->deforms));
  texture->reflectmin = shader->reflectmin;
  texture->reflectmax = shader->reflectmax;
  texture->refractfactor = shader->refractfactor;
  memcpy(texture->refractcolor, shader->refractcolor, sizeof(texture->refractcolor));
  texture->reflectfactor = shader->reflectfactor;
  memcpy(texture->reflectcolor, shader->reflectcolor, sizeof(texture->reflectcolor));
  texture->wateralpha = shader->wateralpha;
  // These four replace the defaults that Mod_TextureFromShader stored just before the call.
  texture->offsetmapping = shader->offsetmapping;
  texture->offsetscale = shader->offsetscale;
  texture->specularscalemod = shader->specularscalemod;
  texture->specularpowermod = shader->specularpowermod;
  if (shader->reflectcube_name[0]) texture->reflectcubetexture = R_CubeMap_Get(shader->reflectcube_name);

  texture->supercontents = Texture_SuperContentsFromParms(shader->surfaceparms);
  if (shader->mesh_collisions) flags |= MATERIALFLAG_MESHCOLLISIONS;
  // The flags replace whatever the record held, unlike the path without a shader, which mostly
  // adds to them.
  texture->basematerialflags = flags;
}

// A texture with no shader: the two named fallbacks, else by the native
// surface flags with the image of the texture's own name.
static bool Texture_WithoutShader(ModelTexture* texture, bool warnmissing, bool fallback, int defaulttexflags) {
  const char* name = texture->name;
  texture->surfaceparms = 0;
  // This counts as success although no image is set; the caller supplies the placeholder. The
  // material flags stay as they were.
  if (!name[0] || !strcmp(name, "noshader")) {
    if (developer_extra.integer)
      Con_DevPrintFormat("^1%s:^7 using fallback noshader material for ^3\"%s\"\n", Texture_ModelName(), name);
    texture->supercontents = SUPERCONTENTS_SOLID | SUPERCONTENTS_OPAQUE;
    return true;
  }
  if (!strcmp(name, "common/nodraw") || !strcmp(name, "textures/common/nodraw")) {
    if (developer_extra.integer)
      Con_DevPrintFormat("^1%s:^7 using fallback nodraw material for ^3\"%s\"\n", Texture_ModelName(), name);
    // Assigned rather than added, so flags the record already had are lost. The contents are solid
    // but not opaque.
    texture->basematerialflags = MATERIALFLAG_NODRAW | MATERIALFLAG_NOSHADOW;
    texture->supercontents = SUPERCONTENTS_SOLID;
    return true;
  }
  if (developer_extra.integer)
    Con_DevPrintFormat("^1%s:^7 No shader found for texture ^3\"%s\"\n", Texture_ModelName(), name);
  // Bit 0x80 is tested before 0x4, so a surface with both is not drawn rather than treated as sky.
  if (texture->surfaceflags & 0x80) {
    texture->basematerialflags |= MATERIALFLAG_NODRAW | MATERIALFLAG_NOSHADOW;
    texture->supercontents = SUPERCONTENTS_SOLID;
  } else if (texture->surfaceflags & 0x4) {
    texture->basematerialflags |= MATERIALFLAG_SKY | MATERIALFLAG_NOSHADOW;
    texture->supercontents = SUPERCONTENTS_SKY;
  } else {
    texture->basematerialflags |= MATERIALFLAG_WALL;
    texture->supercontents = SUPERCONTENTS_SOLID | SUPERCONTENTS_OPAQUE;
  }
  texture->skinframe_count = 1;
  if (Sys_IsDedicated()) {
    // A dedicated server reports success without looking for the image, so it never prints the
    // missing texture warning.
    texture->skinframes[0] = R_Skin_LoadMissing();
    return true;
  }
  if (fallback) {
    texture->skinframes[0] = R_Skin_LoadExternal(name, defaulttexflags, false);
    if (texture->skinframes[0]) {
      // Without a shader, the image itself decides about blending: one with alpha also stops
      // casting shadows.
      if (texture->skinframes[0]->hasalpha)
        texture->basematerialflags |= MATERIALFLAG_ALPHA | MATERIALFLAG_BLENDED | MATERIALFLAG_NOSHADOW;
      return true;
    }
  }
  // Reached when the image did not load or when the caller set fallback to false, in which case
  // none was tried.
  if (warnmissing) Con_PrintFormat("^1%s:^7 could not load texture ^3\"%s\"\n", Texture_ModelName(), name);
  return false;
}

// Returns false only when there is no shader and no image was found, and even then the record can
// be used. The caller must prepare the record beforehand: it is not cleared here, and some fields
// are read or added to.
bool Mod_TextureFromShader(ModelTexture* texture, const char* name, bool warnmissing, bool fallback,
                           int defaulttexflags) {
  Text_Snprintf(texture->name, sizeof(texture->name), "%s", name ? name : "");
  const M3Shader* shader = texture->name[0] ? Mod_LookupM3Shader(texture->name) : nullptr;

  // The mask can only take flags away. A caller that passes TEXF_PICMIP without TEXF_COMPRESS lets
  // a layer use the first but strips the second, whatever the shader says.
  int texflagsmask = ~0;
  if (!(defaulttexflags & TEXF_PICMIP)) texflagsmask &= ~TEXF_PICMIP;
  if (!(defaulttexflags & TEXF_COMPRESS)) texflagsmask &= ~TEXF_COMPRESS;

  // These come before the branch because a shader overwrites them and the other path leaves them
  // alone.
  texture->offsetmapping = mod_m3shader_default_offsetmapping.integer ? 1 : 0;
  texture->offsetscale = 1;
  texture->specularscalemod = 1;
  texture->specularpowermod = 1;

  bool success = true;
  if (shader) {
    Texture_FromShader(texture, shader, texflagsmask);
  } else {
    success = Texture_WithoutShader(texture, warnmissing, fallback, defaulttexflags);
  }

  // The record points at itself, so a copy made afterwards would still refer to the original.
  texture->currentframe = texture;
  if (texture->skinframe_count < 1) texture->skinframe_count = 1;
  // Covers each path that set no image: the named fallbacks, a failed load, a shader without a
  // usable primary layer, and layers on a dedicated server. The background frame gets no
  // placeholder and may be null.
  if (!texture->skinframes[0]) texture->skinframes[0] = R_Skin_LoadMissing();
  texture->currentskinframe = texture->skinframes[0];
  texture->backgroundcurrentskinframe = texture->backgroundskinframes[0];
  return success;
}

// Both needs are worked out afresh on each call, and a model without textures ends with neither.
void Mod_UpdateTextureFlags(Model* model) {
  model->needs_normals = 0;
  model->needs_tangents = 0;
  if (!model->textures) return;
  for (int i = 0; i < model->texture_count; i++) {
    const ModelTexture* texture = &model->textures[i];
    if (texture->tcgen.kind == M3TCGEN_ENVIRONMENT) model->needs_normals = 1;
    for (const M3Deform& deform : texture->deforms) {
      // Autosprite needs both, so the remaining deforms of this texture cannot add anything. The
      // break leaves only the inner loop, and the next texture is still examined.
      if (deform.kind == M3DEFORM_AUTOSPRITE) {
        model->needs_normals = 1;
        model->needs_tangents = 1;
        break;
      }
      // Kind 0 is an empty slot; any other deform needs normals but not tangents.
      if (deform.kind) model->needs_normals = 1;
    }
  }
}
