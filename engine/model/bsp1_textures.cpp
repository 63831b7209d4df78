// Textures of first-generation maps: the brush console variables, the five
// built-in textures that native contents codes stand for, the texture lump
// with its fallbacks, special names and animation chains, and the sky split.
#include <cstring>
#include "core/args.h"
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "host/image.h"
#include "host/palette.h"
#include "host/wad.h"
#include "model/collision.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "render/render.h"

// Registers the brush model console variables and turns a map's texture lump into the model's
// texture array. Mod_InitBrushModels has to run before a map loads, because the defaults and name
// rules copy contents and surface flags out of the five built-ins it fills. Mod_M1BSP_LoadTextures
// gives each slot neutral defaults, lets Bsp1_LoadMiptex overwrite the slots whose records are
// usable, and links animation chains last, by name. A refused record leaves its slot in place with
// the defaults, so texture indices never shift. The sky split finds its model through the global
// loading_model, not through a parameter.
Cvar r_novis = {0, "r_novis", "0", "draws whole level, see also sv_cullentities_pvs 0"};
// Read here each time a skin is loaded, where it adds 0x100 to the loader's flags, so a change
// reaches only textures loaded afterwards.
Cvar r_picmipworld = {CVAR_SAVE, "r_picmipworld", "1", "whether gl_picmip shall apply to world textures too"};
// Checked at the top of Bsp1_LoadMiptex: the slots are still allocated and counted, but all of
// them keep their default look.
Cvar r_nosurftextures = {0, "r_nosurftextures", "0",
                         "pretends there was no texture lump found in the m1bsp/hlbsp loading (useful for debugging "
                         "this rare case)"};
Cvar r_subdivisions_tolerance = {
    0, "r_subdivisions_tolerance", "4",
    "maximum error tolerance on curve subdivision for rendering purposes (in other words, the curves will be given "
    "as many polygons as necessary to represent curves at this quality)"};
Cvar r_subdivisions_mintess = {0, "r_subdivisions_mintess", "0",
                               "minimum number of subdivisions (values above 0 will smooth curves that don't need it)"};
Cvar r_subdivisions_maxtess = {
    0, "r_subdivisions_maxtess", "1024",
    "maximum number of subdivisions (prevents curves beyond a certain detail level, limits smoothing)"};
Cvar r_subdivisions_maxvertices = {0, "r_subdivisions_maxvertices", "65536",
                                   "maximum vertices allowed per subdivided curve"};
Cvar r_subdivisions_collision_tolerance = {
    0, "r_subdivisions_collision_tolerance", "15",
    "maximum error tolerance on curve subdivision for collision purposes (usually a larger error tolerance than for "
    "rendering)"};
Cvar r_subdivisions_collision_mintess = {
    0, "r_subdivisions_collision_mintess", "0",
    "minimum number of subdivisions (values above 0 will smooth curves that don't need it)"};
Cvar r_subdivisions_collision_maxtess = {
    0, "r_subdivisions_collision_maxtess", "1024",
    "maximum number of subdivisions (prevents curves beyond a certain detail level, limits smoothing)"};
Cvar r_subdivisions_collision_maxvertices = {0, "r_subdivisions_collision_maxvertices", "4225",
                                             "maximum vertices allowed per subdivided curve"};
Cvar mod_m3bsp_curves_collisions = {0, "mod_m3bsp_curves_collisions", "1", "enables collisions with curves (SLOW)"};
Cvar mod_m3bsp_curves_collisions_stride = {
    0, "mod_m3bsp_curves_collisions_stride", "16",
    "collisions against curves: optimize performance by doing a combined collision check for this triangle amount "
    "first (-1 avoids any box tests)"};
Cvar mod_m3bsp_curves_stride = {
    0, "mod_m3bsp_curves_stride", "16",
    "particle effect collisions against curves: optimize performance by doing a combined collision check for this "
    "triangle amount first (-1 avoids any box tests)"};
Cvar mod_m3bsp_optimizedtraceline = {
    0, "mod_m3bsp_optimizedtraceline", "1",
    "whether to use optimized traceline code for line traces (as opposed to tracebox code)"};
Cvar mod_m3bsp_debugtracebrush = {
    0, "mod_m3bsp_debugtracebrush", "0",
    "selects different tracebrush bsp recursion algorithms (for debugging purposes only)"};
Cvar mod_m3bsp_lightmapmergepower = {
    CVAR_SAVE, "mod_m3bsp_lightmapmergepower", "4",
    "merges the morvo3 128x128 lightmap textures into larger lightmap group textures to speed up rendering, 1 = "
    "256x256, 2 = 512x512, 3 = 1024x1024, 4 = 2048x2048, 5 = 4096x4096, ..."};
Cvar mod_m3bsp_nolightmaps = {
    CVAR_SAVE, "mod_m3bsp_nolightmaps", "0",
    "do not load lightmaps in M3BSP maps (to save video RAM, but be warned: it looks ugly)"};
Cvar mod_m3bsp_tracelineofsight_brushes = {0, "mod_m3bsp_tracelineofsight_brushes", "0",
                                           "enables culling of entities behind detail brushes, curves, etc"};
// Copied into each texture when its defaults are set, so changing it does not touch slots that are
// already filled.
Cvar mod_m3shader_default_offsetmapping = {CVAR_SAVE, "mod_m3shader_default_offsetmapping", "1",
                                           "use offsetmapping by default on all surfaces"};
Cvar mod_m1bsp_polygoncollisions = {
    0, "mod_m1bsp_polygoncollisions", "0",
    "disables use of precomputed cliphulls and instead collides with polygons (uses Bounding Interval Hierarchy "
    "optimizations)"};
Cvar mod_collision_bih = {
    0, "mod_collision_bih", "1",
    "enables use of generated Bounding Interval Hierarchy tree instead of compiled bsp tree in collision code"};
Cvar mod_recalculatenodeboxes = {
    0, "mod_recalculatenodeboxes", "1",
    "enables use of generated node bounding boxes based on BSP tree portal reconstruction, rather than the node "
    "boxes supplied by the map compiler"};

// These carry only a name, surface flags and contents. Until Mod_InitBrushModels has run they are
// all zero, and a texture copying from them would get no contents at all.
ModelTexture mod_m1bsp_texture_solid;
ModelTexture mod_m1bsp_texture_sky;
ModelTexture mod_m1bsp_texture_lava;
ModelTexture mod_m1bsp_texture_slime;
ModelTexture mod_m1bsp_texture_water;

// Clears the whole record first, so a built-in has no size, no skin and no frames; code that needs
// those must use a slot of the model instead.
static void Bsp1_InitBuiltin(ModelTexture* texture, const char* name, int surfaceflags, int supercontents) {
  memset(texture, 0, sizeof(*texture));
  Text_Snprintf(texture->name, sizeof(texture->name), "%s", name);
  texture->surfaceflags = surfaceflags;
  texture->supercontents = supercontents;
}

void Mod_InitBrushModels() {
  Cvar_RegisterVariable(&r_novis);
  Cvar_RegisterVariable(&r_picmipworld);
  Cvar_RegisterVariable(&r_nosurftextures);
  Cvar_RegisterVariable(&r_subdivisions_tolerance);
  Cvar_RegisterVariable(&r_subdivisions_mintess);
  Cvar_RegisterVariable(&r_subdivisions_maxtess);
  Cvar_RegisterVariable(&r_subdivisions_maxvertices);
  Cvar_RegisterVariable(&r_subdivisions_collision_tolerance);
  Cvar_RegisterVariable(&r_subdivisions_collision_mintess);
  Cvar_RegisterVariable(&r_subdivisions_collision_maxtess);
  Cvar_RegisterVariable(&r_subdivisions_collision_maxvertices);
  Cvar_RegisterVariable(&mod_m3bsp_curves_collisions);
  Cvar_RegisterVariable(&mod_m3bsp_curves_collisions_stride);
  Cvar_RegisterVariable(&mod_m3bsp_curves_stride);
  Cvar_RegisterVariable(&mod_m3bsp_optimizedtraceline);
  Cvar_RegisterVariable(&mod_m3bsp_debugtracebrush);
  Cvar_RegisterVariable(&mod_m3bsp_lightmapmergepower);
  Cvar_RegisterVariable(&mod_m3bsp_nolightmaps);
  Cvar_RegisterVariable(&mod_m3bsp_tracelineofsight_brushes);
  Cvar_RegisterVariable(&mod_m3shader_default_offsetmapping);
  Cvar_RegisterVariable(&mod_m1bsp_polygoncollisions);
  Cvar_RegisterVariable(&mod_collision_bih);
  Cvar_RegisterVariable(&mod_recalculatenodeboxes);

  Bsp1_InitBuiltin(&mod_m1bsp_texture_solid, "solid", 0, SUPERCONTENTS_SOLID);
  Bsp1_InitBuiltin(&mod_m1bsp_texture_sky, "sky", 0x20434, SUPERCONTENTS_SKY | SUPERCONTENTS_NODROP);
  Bsp1_InitBuiltin(&mod_m1bsp_texture_lava, "*lava", 0x20, SUPERCONTENTS_LAVA | SUPERCONTENTS_NODROP);
  Bsp1_InitBuiltin(&mod_m1bsp_texture_slime, "*slime", 0x20, SUPERCONTENTS_SLIME);
  Bsp1_InitBuiltin(&mod_m1bsp_texture_water, "*water", 0x20, SUPERCONTENTS_WATER);
}

// The first match wins, so a mask with both solid and water bits yields the solid texture. Water
// is the fallback and also answers for a mask with none of the tested bits, including 0. The
// result points at a shared global, so callers must neither change nor free it.
const ModelTexture* Mod_M1BSP_BuiltinTextureFor(int supercontents) {
  if (supercontents & SUPERCONTENTS_SOLID) return &mod_m1bsp_texture_solid;
  if (supercontents & SUPERCONTENTS_SKY) return &mod_m1bsp_texture_sky;
  if (supercontents & SUPERCONTENTS_LAVA) return &mod_m1bsp_texture_lava;
  if (supercontents & SUPERCONTENTS_SLIME) return &mod_m1bsp_texture_slime;
  return &mod_m1bsp_texture_water;
}

// Pixel offsets count from the start of the record, so a nonzero offset below the 40 header bytes
// would point back into the header and is refused.
enum : int { MIPTEX_HEADER_SIZE = 40, MIPTEX_NAME_SIZE = 16 };
// The texture lump is a count and that many offsets of miptex records; a
// miptex is its name, its size and the offset of its first mip level.
enum : int { TEXTURES_OFFSETS = 4, MIPTEX_WIDTH = 16, MIPTEX_HEIGHT = 20, MIPTEX_PIXELS = 24 };

// Case matters here; map names work because Bsp1_LoadMiptex lowers them first. A name shorter than
// the prefix fails, since the comparison meets its terminator.
static bool Name_StartsWith(const char* name, const char* prefix) { return !strncmp(name, prefix, strlen(prefix)); }

// The neutral texture every slot starts as: "NO TEXTURE FOUND", solid, with
// the missing-texture skin.
static void Bsp1_DefaultTexture(ModelTexture* texture) {
  memset(texture, 0, sizeof(*texture));
  Text_Snprintf(texture->name, sizeof(texture->name), "NO TEXTURE FOUND");
  // A nonzero size matters even for a slot that never loads, because texture coordinates are
  // divided by it.
  texture->width = 16;
  texture->height = 16;
  texture->blendfunc[0] = M3BLEND_ONE;
  texture->blendfunc[1] = M3BLEND_ZERO;
  texture->reflectmax = 1;
  texture->refractfactor = 1;
  texture->reflectfactor = 1;
  for (int k = 0; k < 4; k++) texture->refractcolor[k] = texture->reflectcolor[k] = 1;
  texture->wateralpha = 1;
  texture->offsetmapping = mod_m3shader_default_offsetmapping.integer ? 1 : 0;
  texture->offsetscale = 1;
  texture->specularscalemod = 1;
  texture->specularpowermod = 1;
  texture->basematerialflags = MATERIALFLAG_WALL;
  texture->supercontents = mod_m1bsp_texture_solid.supercontents;
  texture->surfaceflags = mod_m1bsp_texture_solid.surfaceflags;
  // The slot points at itself, so the textures array must not be moved or copied elsewhere once it
  // is filled.
  texture->currentframe = texture;
  // A dedicated server loads no skins: skinframes[0] stays null and skinframe_count stays 0 from
  // the clearing above.
  if (!Sys_IsDedicated()) {
    texture->skinframes[0] = R_Skin_LoadMissing();
    texture->skinframe_count = 1;
    texture->skinframerate = 1;
    texture->currentskinframe = texture->skinframes[0];
  }
}

// Copies contents and surface flags from the built-in that the name selects. Lava and slime must
// be tested before the bare '*', which takes every other liquid name: "*teleport" ends up with
// water contents. A name that matches nothing is solid.
static void Bsp1_ContentsByName(ModelTexture* texture) {
  const ModelTexture* builtin = &mod_m1bsp_texture_solid;
  const char* name = texture->name;
  if (Name_StartsWith(name, "*lava")) {
    builtin = &mod_m1bsp_texture_lava;
  } else if (Name_StartsWith(name, "*slime")) {
    builtin = &mod_m1bsp_texture_slime;
  } else if (name[0] == '*') {
    builtin = &mod_m1bsp_texture_water;
  } else if (Name_StartsWith(name, "sky")) {
    builtin = &mod_m1bsp_texture_sky;
  }
  texture->supercontents = builtin->supercontents;
  texture->surfaceflags = builtin->surfaceflags;
}

// A slot without a skin counts as opaque, so the material rules can ask without checking first.
static bool Bsp1_HasAlpha(const ModelTexture* texture) {
  return texture->skinframes[0] && texture->skinframes[0]->hasalpha;
}

// Picks the material flags from the name, and must run after the skin is chosen because several
// branches look at its alpha. The groups differ from those of Bsp1_ContentsByName: "*teleport" has
// water contents but shares its material with lava. Specific '*' names have to come before the
// general '*' branch.
static void Bsp1_MaterialByName(ModelTexture* texture) {
  const char* name = texture->name;
  uint32_t flags;
  if (Name_StartsWith(name, "*glassmirror")) {
    static const unsigned char grey[4] = {0x80, 0x80, 0x80, 0x80};
    // The one-pixel grey skin replaces whatever was loaded, and it does so before the alpha test
    // below, which therefore judges the new skin.
    if (!Sys_IsDedicated()) texture->skinframes[0] = R_Skin_LoadRGBA(name, 3, grey, 1, 1);
    flags = MATERIALFLAG_WALL | 0x105004;
    if (Bsp1_HasAlpha(texture)) flags |= 0x5002;
  } else if (Name_StartsWith(name, "*lava") || Name_StartsWith(name, "*teleport") || Name_StartsWith(name, "*rift")) {
    flags = 0x4540;
    if (Bsp1_HasAlpha(texture)) flags |= 0x5002;
  } else if (name[0] == '*') {
    flags = 0x44550;
    if (Bsp1_HasAlpha(texture)) flags |= 0x5002;
  } else if (Name_StartsWith(name, "mirror")) {
    static const unsigned char black[4] = {0, 0, 0, 0};
    // As with the glass mirror, a single pixel replaces the loaded skin; the caller sets
    // currentskinframe only afterwards, so it sees the replacement.
    if (!Sys_IsDedicated()) texture->skinframes[0] = R_Skin_LoadRGBA(name, 0, black, 1, 1);
    flags = MATERIALFLAG_WALL | MATERIALFLAG_REFLECTION;
  } else if (Name_StartsWith(name, "sky")) {
    flags = 0x4080;
  } else if (!strcmp(name, "caulk")) {
    flags = 0x4200;
  } else {
    flags = Bsp1_HasAlpha(texture) ? 0x5042u : static_cast<uint32_t>(MATERIALFLAG_WALL);
  }
  texture->basematerialflags = flags;
}

// A name taken from the map goes to the file layer only when its path check
// passes.
static bool Bsp1_PathAllowed(const char* path) {
  // Zero from the classifier means the path passes; any other value is refused with a message.
  if (!FS_ClassifyPath(path, false)) return true;
  Con_PrintFormat("%s: texture path \"%s\" refused\n", loading_model ? loading_model->name : "", path);
  return false;
}

// Looks in the map's own directory first and in the shared one second: for map directory "start"
// and texture "wall" it tries "textures/start/wall", then "textures/wall". In the game mode tested
// below, the bare texture name is the path. Null means no usable image was found, and the caller
// turns to the map's own pixels.
static SkinFrame* Bsp1_ExternalSkin(const char* mapdir, const char* name) {
  int flags = r_picmipworld.integer ? 0x303 : 0x203;
  bool plain = game_mode == GAME_DUSKMERE;
  // Room for a map directory shorter than MODEL_NAME_SIZE plus "textures/", a slash, a name of at
  // most 16 characters and the terminator.
  char path[MODEL_NAME_SIZE + 96];
  if (plain) {
    Text_Snprintf(path, sizeof(path), "%s", name);
  } else {
    Text_Snprintf(path, sizeof(path), "textures/%s/%s", mapdir, name);
  }
  SkinFrame* skin = Bsp1_PathAllowed(path) ? R_Skin_LoadExternal(path, flags, false) : nullptr;
  if (skin) return skin;
  if (!plain) Text_Snprintf(path, sizeof(path), "textures/%s", name);
  return Bsp1_PathAllowed(path) ? R_Skin_LoadExternal(path, flags, false) : nullptr;
}

// Version 29 skies twice as wide as high: an external 32-bit image of the
// same shape first, else the map's own pixels.
static void Bsp1_LoadSky(const ModelTexture* texture, const unsigned char* pixels) {
  // The loader returns a buffer that this function must free, and reports the size through the
  // globals Image_Width and Image_Height.
  unsigned char* external = Bsp1_PathAllowed(texture->name) ? Image_LoadPixels(texture->name, false, false, r_texture_convertsRGB_skin.integer != 0)
                                                            : nullptr;
  if (external) {
    // An image of 512x256 is taken; one of 256x256 is freed and the map's pixels are used instead.
    // The split copies what it needs, so the buffer can be freed right after it.
    if (Image_Width > 0 && Image_Width == 2 * Image_Height) {
      Mod_M1BSP_SplitSkyTexture(external, Image_Width, Image_Height, 4);
      MEM_FREE(external);
      return;
    }
    MEM_FREE(external);
  }
  if (pixels) Mod_M1BSP_SplitSkyTexture(pixels, texture->width, texture->height, 1);
}

// The skin of a texture with no shader, sky or external image: the map's
// own pixels, or for version 30 a texture of the loaded WAD3 files.
static SkinFrame* Bsp1_EmbeddedSkin(Model* model, ModelTexture* texture, const unsigned char* miptex,
                                    size_t miptexsize, const unsigned char* pixels) {
  // The record's own pixels are tried first. If it has none, or converting them fails, the WAD
  // files are searched by name.
  if (model->is_halflife_map) {
    unsigned char* bgra = pixels ? W_ConvertMiptex(miptex, miptexsize) : nullptr;
    if (!bgra) bgra = W_GetTexture(texture->name);
    if (!bgra) return nullptr;
    // The decoded image's size replaces the one from the map's header, so the size and the skin
    // always agree.
    texture->width = Image_Width;
    texture->height = Image_Height;
    SkinFrame* skin = R_Skin_LoadRGBA(texture->name, r_picmipworld.integer ? 0x103 : 3, bgra, Image_Width,
                                      Image_Height);
    MEM_FREE(bgra);
    return skin;
  }
  // Null makes the caller keep the missing-texture skin set with the defaults.
  if (!pixels) return nullptr;
  return R_Skin_LoadPalette8(texture->name, r_picmipworld.integer ? 0x102 : 0x2, false, r_fullbrights.integer != 0,
                             pixels, texture->width, texture->height);
}

// Fills one slot from its record. Each early return before the slot is touched leaves the defaults
// standing. The index must be below the clamped count, which is what keeps the read of the offset
// table inside the lump.
static void Bsp1_LoadMiptex(Model* model, int index, const unsigned char* lump, size_t length, const char* mapdir) {
  if (r_nosurftextures.integer) return;
  // Held in 64 bits so that the sums in the range checks below cannot wrap around.
  int64_t offset = Bytes_LittleLong(lump + TEXTURES_OFFSETS + 4 * static_cast<size_t>(index));
  if (offset == -1) {
    if (developer.integer) Con_DevPrintFormat("%s: miptex #%i missing\n", model->name, index);
    return;
  }
  if (offset < 0 || offset + MIPTEX_HEADER_SIZE > static_cast<int64_t>(length)) {
    Con_PrintFormat("%s: miptex #%i lies outside the texture lump\n", model->name, index);
    return;
  }
  const unsigned char* miptex = lump + offset;
  size_t miptexsize = length - static_cast<size_t>(offset);
  // A stored name may use all 16 bytes with no terminator, hence the extra byte.
  char name[MIPTEX_NAME_SIZE + 1];
  memcpy(name, miptex, MIPTEX_NAME_SIZE);
  name[MIPTEX_NAME_SIZE] = 0;
  // An empty name becomes one built from the index, such as "unnamed7" for index 7, so such slots
  // do not share a name.
  if (!name[0]) {
    Text_Snprintf(name, sizeof(name), "unnamed%i", index);
    if (developer.integer) Con_DevPrintFormat("%s: warning: renaming unnamed texture to %s\n", model->name, name);
  }
  // Read as unsigned, a negative size turns into a huge one: -1 becomes 4294967295 and fails the
  // INT32_MAX test below.
  int64_t width = static_cast<uint32_t>(Bytes_LittleLong(miptex + MIPTEX_WIDTH));
  int64_t height = static_cast<uint32_t>(Bytes_LittleLong(miptex + MIPTEX_HEIGHT));
  int64_t pixeloffset = static_cast<uint32_t>(Bytes_LittleLong(miptex + MIPTEX_PIXELS));
  bool badsize = width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX;
  // A pixel offset of 0 is legal and means the record has no pixels, so the range test is skipped.
  // Otherwise the first mip level must fit: a 64x64 texture at lump offset 100 with pixel offset
  // 40 needs a lump of at least 100 + 40 + 4096 = 4236 bytes. With both sizes at most INT32_MAX,
  // the product still fits in 64 bits.
  if (badsize || (pixeloffset && (pixeloffset < MIPTEX_HEADER_SIZE ||
                                  offset + pixeloffset + width * height > static_cast<int64_t>(length)))) {
    Con_PrintFormat("%s: Texture \"%s\" is corrupt or incomplete\n", model->name, name);
    return;
  }
  const unsigned char* pixels = pixeloffset ? miptex + pixeloffset : nullptr;
  // Only a developer warning; the texture loads all the same.
  if (((width & 15) || (height & 15)) && developer.integer)
    Con_DevPrintFormat("%s: warning: texture \"%s\" is not 16 aligned\n", model->name, name);
  // The prefix tests and the animation chain comparison are case-sensitive, so "+0Wall" and
  // "+1WALL" belong together only after this.
  for (char* c = name; *c; c++)
    if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');

  ModelTexture* texture = &model->textures[index];
  // The face texture coordinates divide by the miptex size, shader or not.
  texture->width = static_cast<int32_t>(width);
  texture->height = static_cast<int32_t>(height);
  // A shader takes precedence over all the name rules: contents, skin and material below are
  // skipped. This comes before the dedicated server check, so shaders apply there too.
  if (Mod_LookupM3Shader(name)) {
    Mod_TextureFromShader(texture, name, false, false, 0);
    return;
  }
  Text_Snprintf(texture->name, sizeof(texture->name), "%s", name);
  Bsp1_ContentsByName(texture);
  // A dedicated server stops here, with contents and surface flags already set and no skin or
  // material work done.
  if (Sys_IsDedicated()) return;

  SkinFrame* skin = nullptr;
  // A split sky yields no skin for its own slot; the two layers go to the model, and the slot
  // keeps the missing-texture skin. A sky of any other shape is loaded like an ordinary texture.
  if (!model->is_halflife_map && Name_StartsWith(name, "sky") && width == 2 * height) {
    Bsp1_LoadSky(texture, pixels);
  } else {
    skin = Bsp1_ExternalSkin(mapdir, name);
    if (!skin) skin = Bsp1_EmbeddedSkin(model, texture, miptex, miptexsize, pixels);
  }
  if (skin) texture->skinframes[0] = skin;
  Bsp1_MaterialByName(texture);
  texture->currentframe = texture;
  // Has to follow Bsp1_MaterialByName, which may swap skinframes[0] for mirror names.
  texture->currentskinframe = texture->skinframes[0];
}

// Links the "+" animation chain that texture first starts.
static void Bsp1_LinkAnimation(Model* model, int first, int count, bool* visited) {
  // The character after '+' is the frame and the rest is the chain's name: "+0lamp" and "+1lamp"
  // are frames 0 and 1 of the main list, "+alamp" is frame 0 of the alternate list. The scan can
  // start at first, because an earlier member would have already marked this one as visited.
  ModelTexture* textures = model->textures;
  const char* base = textures[first].name;
  ModelTexture* frames[2][MODELTEXTURE_MAX_ANIMFRAMES] = {};
  int totals[2] = {0, 0};
  for (int j = first; j < count; j++) {
    const char* name = textures[j].name;
    // Testing name[1] before using name + 2 keeps the comparison from starting beyond the
    // terminator.
    if (name[0] != '+' || !name[1] || strcmp(name + 2, base + 2)) continue;
    // Marked even when the frame character turns out bad or the chain is incomplete, so later
    // members do not repeat the scan and its messages.
    visited[j] = true;
    int list, slot;
    if (name[1] >= '0' && name[1] <= '9') {
      list = 0;
      slot = name[1] - '0';
    } else if (name[1] >= 'a' && name[1] <= 'j') {
      list = 1;
      slot = name[1] - 'a';
    } else {
      Con_PrintFormat("Bad animating texture %s\n", base);
      continue;
    }
    // With duplicate names the later slot wins, and the earlier texture is left out of the chain.
    frames[list][slot] = &textures[j];
    // The total is the highest slot plus one, not the number found, so gaps show up: frames 0 and
    // 2 give a total of 3, and slot 1 is then reported missing.
    if (totals[list] < slot + 1) totals[list] = slot + 1;
  }
  // The loops run to the end even after a gap, so that every missing frame is reported at once.
  bool complete = true;
  for (int list = 0; list < 2; list++)
    for (int slot = 0; slot < totals[list]; slot++)
      if (!frames[list][slot]) {
        Con_PrintFormat(list ? "Missing altframe %i of %s\n" : "Missing frame %i of %s\n", slot, base);
        complete = false;
      }
  // One gap in either list leaves the whole chain unanimated, so linked frame lists hold no null
  // entry below their totals.
  if (!complete) return;
  // A missing list repeats the other, so no chain ever has zero frames.
  if (!totals[1]) {
    totals[1] = totals[0];
    memcpy(frames[1], frames[0], sizeof(frames[1]));
  } else if (!totals[0]) {
    totals[0] = totals[1];
    memcpy(frames[0], frames[1], sizeof(frames[0]));
  }
  for (int k = 0; k < totals[0]; k++) {
    ModelTexture* texture = frames[0][k];
    texture->animated = 1;
    texture->anim_total[0] = totals[0];
    texture->anim_total[1] = totals[1];
    memcpy(texture->anim_frames[0], frames[0], sizeof(frames[0]));
    memcpy(texture->anim_frames[1], frames[1], sizeof(frames[1]));
  }
  // Equal first frames mean that one list was copied from the other, and a second pass would store
  // the same values again. Both are null when no member had a valid frame character, and then
  // there is nothing to link.
  if (frames[1][0] == frames[0][0]) return;
  // Alternate frames see the lists swapped, their own list always being number 0. With two main
  // and three alternate frames, a main texture holds totals 2 and 3, an alternate one 3 and 2.
  for (int k = 0; k < totals[1]; k++) {
    ModelTexture* texture = frames[1][k];
    texture->animated = 1;
    texture->anim_total[0] = totals[1];
    texture->anim_total[1] = totals[0];
    memcpy(texture->anim_frames[0], frames[1], sizeof(frames[1]));
    memcpy(texture->anim_frames[1], frames[0], sizeof(frames[0]));
  }
}

// Leaves a usable array whatever the lump holds: an absent, short or empty one still gives the two
// extra slots. The array belongs to the model's memory pool.
void Mod_M1BSP_LoadTextures(Model* model, const unsigned char* lump, size_t length) {
  int64_t count = 0;
  if (!lump || length == 0) {
    Con_PrintFormat("%s: no miptex lump to load textures from\n", model->name);
  } else if (length < 4) {
    Con_PrintFormat("%s: texture lump of %i bytes is too short, no textures loaded\n", model->name,
                    static_cast<int>(length));
  } else {
    count = Bytes_LittleLong(lump);
    // How many 4-byte offsets fit after the count: a lump of 20 bytes has room for 4. A larger
    // count is cut to that, a negative one to 0.
    int64_t room = (static_cast<int64_t>(length) - 4) / 4;
    if (count < 0 || count > room) {
      int64_t kept = count < 0 ? 0 : room;
      Con_PrintFormat("%s: miptex count %i does not fit the texture lump, reading %i\n", model->name,
                      static_cast<int>(count), static_cast<int>(kept));
      count = kept;
    }
  }

  // Two slots follow the map's own: the first stays the solid default, the last is made a liquid
  // below.
  int total = static_cast<int>(count) + 2;
  model->texture_count = total;
  model->textures_per_skin = total;
  model->textures = static_cast<ModelTexture*>(MEM_ALLOC(model->memory_pool, sizeof(ModelTexture) * total));
  // All slots get their defaults before any record is read, since loading may give up on a slot at
  // any point and the chain search reads every name.
  for (int i = 0; i < total; i++) Bsp1_DefaultTexture(&model->textures[i]);
  ModelTexture* liquid = &model->textures[total - 1];
  liquid->basematerialflags = 0x4540;
  liquid->supercontents = mod_m1bsp_texture_water.supercontents;
  liquid->surfaceflags = mod_m1bsp_texture_water.surfaceflags;
  if (!count) return;

  char mapdir[MODEL_NAME_SIZE];
  // Drops the five characters of "maps/", so that "maps/start.bsp" gives the directory "start" for
  // external textures.
  const char* shortname = Name_StartsWith(model->name, "maps/") ? model->name + 5 : model->name;
  FS_CopyWithoutExtension(shortname, mapdir, sizeof(mapdir));

  for (int i = 0; i < count; i++) Bsp1_LoadMiptex(model, i, lump, length, mapdir);

  // Nothing here clears the array, so the chain search relies on MEM_ALLOC handing out zeroed
  // memory.
  bool* visited = static_cast<bool*>(MEM_ALLOC(Mem_TemporaryPool, static_cast<size_t>(count)));
  // Chains are linked only after every record is loaded, because a frame may stand anywhere in the
  // lump.
  for (int i = 0; i < count; i++) {
    const char* name = model->textures[i].name;
    // Requiring a third character keeps a bare "+0", which has no chain name, from starting a
    // chain.
    if (name[0] == '+' && name[1] && name[2] && !visited[i] && !model->textures[i].animated)
      Bsp1_LinkAnimation(model, i, static_cast<int>(count), visited);
  }
  MEM_FREE(visited);
}

// Cuts a sky image into two square layers: the right half is the solid back layer, the left half
// the front layer with alpha. pixels must hold width * height * bytesperpixel bytes; 1 means
// palette indices, and any other value is treated as four bytes per pixel. It returns silently
// without a loading model, on a wrong shape or on a dedicated server. A later sky in the same map
// replaces the skins of an earlier one.
void Mod_M1BSP_SplitSkyTexture(const unsigned char* pixels, int width, int height, int bytesperpixel) {
  Model* model = loading_model;
  if (!model || !pixels || width <= 0 || height <= 0 || width != 2 * height) return;
  if (Sys_IsDedicated()) return;
  if (!model->texture_pool) model->texture_pool = R_NewTexturePool();
  // An image of 256x128 gives two layers of 128x128, each 128 * 128 * 4 = 65536 bytes.
  int half = width / 2;
  size_t layerbytes = static_cast<size_t>(half) * static_cast<size_t>(height) * 4;
  unsigned char* solid = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, layerbytes));
  unsigned char* alpha = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, layerbytes));
  if (bytesperpixel == 1) {
    // Index 0 of the front layer shows through as the back layer's mean colour.
    unsigned int sum[3] = {0, 0, 0};
    for (int y = 0; y < height; y++)
      for (int x = half; x < width; x++)
        for (int c = 0; c < 3; c++) sum[c] += Palette_RGB[pixels[y * width + x] * 3 + c];
    unsigned int area = static_cast<unsigned int>(half * height);
    // The sums are gathered in red, green, blue order and stored reversed, as the four-byte pixels
    // put blue first. Alpha 0 is what lets the back layer show.
    const unsigned char mean[4] = {static_cast<unsigned char>(sum[2] / area), static_cast<unsigned char>(sum[1] / area),
                                   static_cast<unsigned char>(sum[0] / area), 0};
    for (int y = 0; y < height; y++)
      for (int x = 0; x < half; x++) {
        // Layers are packed at half the source width: with half = 128, the pixel x = 2, y = 1
        // lands at (128 + 2) * 4 = 520.
        size_t out = (static_cast<size_t>(y) * half + x) * 4;
        memcpy(solid + out, &Palette_Complete[pixels[y * width + half + x]], 4);
        unsigned char index = pixels[y * width + x];
        if (index) {
          memcpy(alpha + out, &Palette_Complete[index], 4);
        } else {
          memcpy(alpha + out, mean, 4);
        }
      }
  } else {
    // Each source row holds both halves side by side, so the layers must be copied row by row. In
    // an image 256 wide, row 1 of the back layer starts at (256 + 128) * 4 = 1536. The front layer
    // keeps the image's own alpha.
    for (int y = 0; y < height; y++) {
      memcpy(solid + static_cast<size_t>(y) * half * 4, pixels + (static_cast<size_t>(y) * width + half) * 4,
             static_cast<size_t>(half) * 4);
      memcpy(alpha + static_cast<size_t>(y) * half * 4, pixels + static_cast<size_t>(y) * width * 4,
             static_cast<size_t>(half) * 4);
    }
  }
  // Both buffers are freed straight after these calls, so the skin loader must be finished with
  // the pixels when it returns.
  model->sky_solid_skin = R_Skin_LoadRGBA("sky_solidtexture", 0, solid, half, height);
  model->sky_alpha_skin = R_Skin_LoadRGBA("sky_alphatexture", 1, alpha, half, height);
  MEM_FREE(solid);
  MEM_FREE(alpha);
}
