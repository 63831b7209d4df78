// The lighting module "R_Shadow": its settings, start and shutdown, the
// shadow-map settings and the attenuation table and textures.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include "core/args.h"
#include "core/console.h"
#include "core/mem.h"
#include "host/palette.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_shadow.h"
#include "render/r_skin.h"
#include "render/r_textures.h"
#include "render/render.h"

// Holds the lighting module's settings and turns them into the shadow-map choice and the
// attenuation table and textures. R_Shadow_Register makes the variables known and hooks the module
// into the renderer, which then runs the start and shutdown functions. Start resets the module's
// state, drops unsupported options and calls R_Shadow_BuildAttenuationTextures, which can also run
// again later to apply changed settings. The falloff scale and bias are copied from the variables
// into globals first, because the texel function reads those copies. Shutdown releases what start
// and the frames have built up.
Cvar r_shadow_bumpscale_basetexture = {0, "r_shadow_bumpscale_basetexture", "0",
                                       "generate fake bumpmaps from diffuse textures at this bumpyness, try 4 to match "
                                       "duskmere, higher values increase depth, requires r_restart to take effect"};
Cvar r_shadow_bumpscale_bumpmap = {0, "r_shadow_bumpscale_bumpmap", "4",
                                   "what magnitude to interpret _bump.tga textures as, higher values increase depth, "
                                   "requires r_restart to take effect"};
Cvar r_shadow_usenormalmap = {CVAR_SAVE, "r_shadow_usenormalmap", "1", "enables use of directional shading on lights"};
Cvar r_shadow_debuglight = {0, "r_shadow_debuglight", "-1",
                            "renders only one light, for level design purposes or debugging"};
Cvar r_shadow_deferred = {CVAR_SAVE, "r_shadow_deferred", "0",
                          "uses image-based lighting instead of geometry-based lighting, the method used renders a "
                          "depth image and a normalmap image, renders lights into separate diffuse and specular "
                          "images, and then combines this into the normal rendering, requires r_shadow_shadowmapping"};
Cvar r_shadow_deferred_8bitrange = {
    CVAR_SAVE, "r_shadow_deferred_8bitrange", "2",
    "dynamic range of image-based lighting when using 32bit color (does not apply to fp)"};
// Duskmere begins with 2 instead: R_Shadow_Register changes it after registration.
Cvar r_shadow_gloss = {CVAR_SAVE, "r_shadow_gloss", "1",
                       "0 disables gloss (specularity) rendering, 1 uses gloss if textures are found, 2 forces a flat "
                       "metallic specular effect on everything without textures (similar to duskmere)"};
Cvar r_shadow_gloss2intensity = {0, "r_shadow_gloss2intensity", "0.125",
                                 "how bright the forced flat gloss should look if r_shadow_gloss is 2"};
Cvar r_shadow_glossintensity = {0, "r_shadow_glossintensity", "1",
                                "how bright textured glossmaps should look if r_shadow_gloss is 1 or 2"};
Cvar r_shadow_glossexponent = {0, "r_shadow_glossexponent", "32",
                               "how 'sharp' the gloss should appear (specular power)"};
Cvar r_shadow_gloss2exponent = {0, "r_shadow_gloss2exponent", "32",
                                "same as r_shadow_glossexponent but for forced gloss (gloss 2) surfaces"};
Cvar r_shadow_glossexact = {0, "r_shadow_glossexact", "0",
                            "use exact reflection math for gloss (slightly slower, but should look a tad better)"};
// The b in the falloff (1 - d) x l / (d x d + b). A larger value dims the light, most of all near
// its centre, where d x d is small.
Cvar r_shadow_lightattenuationdividebias = {0, "r_shadow_lightattenuationdividebias", "1",
                                            "changes attenuation texture generation"};
// The l in the same falloff. With l 2 and b 1, the value at half the radius is 0.5 x 2 / 1.25 =
// 0.8, while the centre would be 2 and is cut to full brightness.
Cvar r_shadow_lightattenuationlinearscale = {0, "r_shadow_lightattenuationlinearscale", "2",
                                             "changes attenuation texture generation"};
Cvar r_shadow_lightintensityscale = {0, "r_shadow_lightintensityscale", "1",
                                     "renders all world lights brighter or darker"};
Cvar r_shadow_lightradiusscale = {0, "r_shadow_lightradiusscale", "1", "renders all world lights larger or smaller"};
Cvar r_shadow_projectdistance = {0, "r_shadow_projectdistance", "0", "how far to cast shadows"};
Cvar r_shadow_frontsidecasting = {
    0, "r_shadow_frontsidecasting", "1",
    "whether to cast shadows from illuminated triangles (front side of model) or unlit triangles (back side of model)"};
Cvar r_shadow_realtime_dlight = {CVAR_SAVE, "r_shadow_realtime_dlight", "1",
                                 "enables rendering of dynamic lights such as explosions and rocket light"};
Cvar r_shadow_realtime_dlight_shadows = {CVAR_SAVE, "r_shadow_realtime_dlight_shadows", "1",
                                         "enables rendering of shadows from dynamic lights"};
Cvar r_shadow_realtime_dlight_svbspculling = {0, "r_shadow_realtime_dlight_svbspculling", "0",
                                              "enables svbsp optimization on dynamic lights (very slow!)"};
Cvar r_shadow_realtime_dlight_portalculling = {0, "r_shadow_realtime_dlight_portalculling", "0",
                                               "enables portal optimization on dynamic lights (slow!)"};
Cvar r_shadow_realtime_world = {CVAR_SAVE, "r_shadow_realtime_world", "0",
                                "enables rendering of full world lighting (whether loaded from the map, or a .rtlights "
                                "file, or a .ent file, or a .lights file produced by glowbake)"};
Cvar r_shadow_realtime_world_lightmaps = {
    CVAR_SAVE, "r_shadow_realtime_world_lightmaps", "0",
    "brightness to render lightmaps when using full world lighting, try 0.5 for a duskmere-like appearance"};
Cvar r_shadow_realtime_world_shadows = {CVAR_SAVE, "r_shadow_realtime_world_shadows", "1",
                                        "enables rendering of shadows from world lights"};
Cvar r_shadow_realtime_world_compile = {0, "r_shadow_realtime_world_compile", "1",
                                        "enables compilation of world lights for higher performance rendering"};
// The compiled side masks are used only when this and r_shadow_realtime_world_compile are both
// non-zero; otherwise DrawShadowMapped works out the sides of each surface for every light.
Cvar r_shadow_realtime_world_compileshadow = {
    0, "r_shadow_realtime_world_compileshadow", "1",
    "enables compilation of shadows from world lights for higher performance rendering"};
Cvar r_shadow_realtime_world_compilesvbsp = {
    0, "r_shadow_realtime_world_compilesvbsp", "1",
    "enables svbsp optimization during compilation (slower than compileportalculling but more exact)"};
Cvar r_shadow_realtime_world_compileportalculling = {
    0, "r_shadow_realtime_world_compileportalculling", "0",
    "enables portal-based culling optimization during compilation (overrides compilesvbsp)"};
Cvar r_shadow_scissor = {0, "r_shadow_scissor", "1",
                         "use scissor optimization of light rendering (restricts rendering to the portion of the "
                         "screen affected by the light)"};
// Not enough alone: R_Shadow_SetShadowMapSettings also asks for the shader render path and
// framebuffer objects. On the other hand, r_shadow_deferred turns shadow maps on even when this is
// 0.
Cvar r_shadow_shadowmapping = {
    CVAR_SAVE, "r_shadow_shadowmapping", "0",
    "enables use of shadowmapping (depth texture sampling) instead of stencil shadow volumes, requires gl_fbo 1"};
Cvar r_shadow_shadowmapping_vsdct = {CVAR_SAVE, "r_shadow_shadowmapping_vsdct", "1",
                                     "enables use of virtual shadow depth cube texture"};
// Automatic selection picks a 2D or a rectangle map and never a cube map, which has to be asked
// for with 2.
Cvar r_shadow_shadowmapping_texturetype = {
    CVAR_SAVE, "r_shadow_shadowmapping_texturetype", "-1",
    "shadowmap texture types: -1 = auto-select, 0 = 2D, 1 = rectangle, 2 = cubemap"};
Cvar r_shadow_shadowmapping_filterquality = {
    CVAR_SAVE, "r_shadow_shadowmapping_filterquality", "-1",
    "shadowmap filter modes: -1 = auto-select, 0 = no filtering, 1 = bilinear, 2 = bilinear 2x2 blur (fast), 3 = 3x3 "
    "blur (moderate), 4 = 4x4 blur (slow)"};
Cvar r_shadow_shadowmapping_depthbits = {CVAR_SAVE, "r_shadow_shadowmapping_depthbits", "24",
                                         "requested minimum shadowmap texture depth bits"};
// Multiplied by the light's radius in R_Shadow_DrawLight, then reduced with distance and held
// between the minimum and maximum sizes.
Cvar r_shadow_shadowmapping_precision = {
    CVAR_SAVE, "r_shadow_shadowmapping_precision", "1",
    "makes shadowmaps have a maximum resolution of this number of pixels per light source radius unit such that, for "
    "example, at precision 0.5 a light with radius 200 will have a maximum resolution of 100 pixels"};
// Held to between 1 and a quarter of the largest 2D texture size.
Cvar r_shadow_shadowmapping_maxsize = {CVAR_SAVE, "r_shadow_shadowmapping_maxsize", "512", "shadowmap size limit"};
// Checked after the maximum when a light's map size is chosen, so it wins if it is the larger of
// the two.
Cvar r_shadow_shadowmapping_minsize = {CVAR_SAVE, "r_shadow_shadowmapping_minsize", "32", "shadowmap size limit"};
// Held to 0..16 texels. A map is made at least one texel larger than its border.
Cvar r_shadow_shadowmapping_bordersize = {CVAR_SAVE, "r_shadow_shadowmapping_bordersize", "4",
                                          "shadowmap size bias for filtering"};
Cvar r_shadow_shadowmapping_nearclip = {CVAR_SAVE, "r_shadow_shadowmapping_nearclip", "1",
                                        "shadowmap nearclip in world units"};
Cvar r_shadow_shadowmapping_bias = {CVAR_SAVE, "r_shadow_shadowmapping_bias", "0.03",
                                    "shadowmap bias parameter (this is multiplied by nearclip * 1024 / lodsize)"};
Cvar r_shadow_shadowmapping_polygonfactor = {CVAR_SAVE, "r_shadow_shadowmapping_polygonfactor", "2",
                                             "slope-dependent shadowmapping bias"};
Cvar r_shadow_shadowmapping_polygonoffset = {CVAR_SAVE, "r_shadow_shadowmapping_polygonoffset", "0",
                                             "constant shadowmapping bias"};
Cvar r_shadow_polygonfactor = {0, "r_shadow_polygonfactor", "0",
                               "how much to enlarge shadow volume polygons when rendering (should be 0!)"};
Cvar r_shadow_polygonoffset = {0, "r_shadow_polygonoffset", "1",
                               "how much to push shadow volumes into the distance when rendering, to reduce chances of "
                               "zfighting artifacts (should not be less than 0)"};
// Set back to 0 at start when 3D textures are not supported; the 3D attenuation texture then stays
// null.
Cvar r_shadow_texture3d = {
    0, "r_shadow_texture3d", "1",
    "use 3D voxel textures for spherical attenuation rather than cylindrical (does not affect OpenGL 2.0 render path)"};
Cvar r_coronas = {CVAR_SAVE, "r_coronas", "1",
                  "brightness of corona flare effects around certain lights, 0 disables corona effects"};
Cvar r_coronas_occlusionsizescale = {
    CVAR_SAVE, "r_coronas_occlusionsizescale", "0.1",
    "size of light source for corona occlusion checksm the proportion of hidden pixels controls corona intensity"};
Cvar r_coronas_occlusionquery = {
    CVAR_SAVE, "r_coronas_occlusionquery", "1",
    "use GL_ARB_occlusion_query extension if supported (fades coronas according to visibility)"};
Cvar gl_flashblend = {CVAR_SAVE, "gl_flashblend", "0",
                      "render bright coronas for dynamic lights instead of actual lighting, fast but ugly"};
Cvar gl_ext_separatestencil = {0, "gl_ext_separatestencil", "1",
                               "make use of OpenGL 2.0 glStencilOpSeparate or GL_ATI_separate_stencil extension"};
Cvar gl_ext_stenciltwoside = {0, "gl_ext_stenciltwoside", "1",
                              "make use of GL_EXT_stenciltwoside extension (NVIDIA only)"};

// Written as a whole by R_Shadow_SetShadowMapSettings; the light drawing changes only the lod
// field, for each shadow-mapped light.
ShadowMapSettings r_shadow_shadowmap;
float r_shadow_attentable[R_SHADOW_ATTENTABLESIZE + 1];
// Copies of the two falloff variables, taken when the textures are built.
// R_Shadow_AttenuationTexel reads these and not the variables, so table and textures agree even if
// a variable changes in between.
float r_shadow_attenlinearscale;
float r_shadow_attendividebias;
RenderTexture* r_shadow_attenuation1dtexture;
RenderTexture* r_shadow_attenuation2dtexture;
RenderTexture* r_shadow_attenuation3dtexture;
// Owns the attenuation textures. Freeing the pool frees them too, so the three pointers are set to
// null whenever it goes.
TexturePool* r_shadow_texturepool;
SkinFrame* r_editlights_sprites[EDITLIGHTS_SPRITES];
// Start and registration zero this without freeing anything, which relies on the shutdown having
// released the blocks before.
LightQueryBuffers r_shadow_lightquery;
// While set, R_Shadow_DrawLight adds a deferred volume for each light it draws.
bool r_shadow_usingdeferredprepass;
// A non-zero width also tells the shutdown that prepass buffers exist and must be freed.
int r_shadow_prepass_width, r_shadow_prepass_height;

namespace {

// Texel centres are scaled by this before the falloff is taken. In the 32-texel 1D texture, texel
// 29 lies at 0.983 and still gets a little light, while texels 30 and 31 lie at 1.017 and 1.05 and
// are 0. Clamped reads past the edge therefore return no light.
constexpr double ATTENUATION_STRETCH = 1.0666666666666667;  // 1 / 0.9375: the falloff reaches 0 inside the texture
constexpr int EDITLIGHTS_SPRITE_SIZE = 16;

struct EditorSprite {
  const char* name;
  const char* picture;  // 16 rows of 16 characters from the top; '1'..'7' white of rising opacity
};
// Indexed by the EDITLIGHTS_SPRITE_ numbers, so the entries must stay in that order.
constexpr EditorSprite EDITOR_SPRITES[EDITLIGHTS_SPRITES] = {
    {"gfx/editlights/cursor",
     ".................3............3...5...2332...5.....7.3....3.7.......7......7.......3.7....7.3.....2...7..7...2..."
     "."
     "3..........3....3..........3....2...7..7...2.....3.7....7.3.......7......7.......7.3....3.7.....5...2332...5...3."
     "."
     "..........3................."},
    {"gfx/editlights/light",
     "......................................1111..........11233211.......1234554321......1356776531.....124677776421..."
     "."
     "135777777531....135777777531....124677776421.....1356776531......1234554321.......11233211..........1111........."
     "."
     "............................"},
    {"gfx/editlights/noshadow",
     "......................................1111..........11233211.......1234554321......1356226531.....12462..26421..."
     "."
     "1352....2531....1352....2531....12462..26421.....1356226531......1234554321.......11233211..........1111........."
     "."
     "............................"},
    {"gfx/editlights/cubemaplight",
     "......................................2772..........27755772......277533335772....753333333357....777533335777..."
     "."
     "735775577537....733357753337....733337733337....753337733357....277537735772......27777772..........2772........."
     "."
     "............................"},
    {"gfx/editlights/cubemapnoshadowlight",
     "......................................2772..........27722772......2772....2772....72........27....7772....2777..."
     "."
     "7.27722772.7....7...2772...7....7....77....7....72...77...27....2772.77.2772......27777772..........2772........."
     "."
     "............................"},
    {"gfx/editlights/selection",
     ".................777752..257777..742........247..72..........27..7............7..5............5..2............2.."
     "................................2............2..5............5..7............7..72..........27..742........247..7"
     "77752..257777................."},
};

// Without these two features no shadow map can have been made, so the freeing call is skipped.
bool ShadowMapsNeedFreeing() { return gl_caps.framebuffer_object && gl_caps.fragment_shader; }

// The picture characters themselves serve as the 8-bit pixels, and Palette_EmbeddedPic gives each
// character its colour and opacity.
void LoadEditorSprites() {
  unsigned char pixels[EDITLIGHTS_SPRITE_SIZE * EDITLIGHTS_SPRITE_SIZE];
  for (int i = 0; i < EDITLIGHTS_SPRITES; i++) {
    const char* picture = EDITOR_SPRITES[i].picture;
    const size_t length = strlen(picture);
    // A picture shorter than 256 characters is filled up with '.', and anything beyond 256 is
    // ignored, so the string's length can never cause a read past its end.
    for (size_t p = 0; p < sizeof(pixels); p++) pixels[p] = p < length ? static_cast<unsigned char>(picture[p]) : '.';
    r_editlights_sprites[i] =
        R_Skin_LoadEmbedded8bit(EDITOR_SPRITES[i].name, TEXFLAG_ALPHA | TEXFLAG_CLAMP, pixels, EDITLIGHTS_SPRITE_SIZE,
                                EDITLIGHTS_SPRITE_SIZE, Palette_EmbeddedPic, nullptr);
  }
}

// Runs at shutdown. Blocks that were never grown are null and are skipped.
void FreeLightQueryBuffers() {
  LightQueryBuffers& q = r_shadow_lightquery;
  for (void* block :
       {static_cast<void*>(q.leafpvs), static_cast<void*>(q.visitingleafpvs), static_cast<void*>(q.leaflist),
        static_cast<void*>(q.surfacepvs), static_cast<void*>(q.surfacelist), static_cast<void*>(q.surfacesides),
        static_cast<void*>(q.shadowtrispvs), static_cast<void*>(q.lighttrispvs)})
    if (block) Mem_Free(block, __FILE__, __LINE__);
  // Zeroes the sizes together with the pointers. If a size survived, the next growth check would
  // take the freed buffer for large enough.
  q = LightQueryBuffers{};
}

}  // namespace

// Gives the falloff as a byte for a point in light space, where the radius is 1. With scale 2 and
// bias 1, distance 0.5 gives 0.5 x 2 / 1.25 x 256 = 204.8 and so 204. The centre gives 512, which
// is held to 255, and from distance 1 on the result is 0.
unsigned char R_Shadow_AttenuationTexel(float a, float b, float c) {
  const float r = std::sqrt(a * a + b * b + c * c);
  const float i = r < 1 ? (1 - r) * r_shadow_attenlinearscale / (r * r + r_shadow_attendividebias) * 256 : 0;
  // Written as a negated comparison because a NaN fails every comparison; a plain "i <= 0" would
  // let it through to the cast. A negative scale also ends here.
  if (!(i > 0)) return 0;  // NaN of the settings too
  // Also catches the infinity that a zero bias gives at the centre. What is left fits a byte, so
  // the cast below is well defined and only drops the fraction.
  if (i >= 255) return 255;
  return static_cast<unsigned char>(i);
}

void R_Shadow_Register() {
  // A variable defined above must be listed here as well, or the console will not know it.
  for (Cvar* variable : {&r_shadow_bumpscale_basetexture,
                         &r_shadow_bumpscale_bumpmap,
                         &r_shadow_usenormalmap,
                         &r_shadow_debuglight,
                         &r_shadow_deferred,
                         &r_shadow_deferred_8bitrange,
                         &r_shadow_gloss,
                         &r_shadow_gloss2intensity,
                         &r_shadow_glossintensity,
                         &r_shadow_glossexponent,
                         &r_shadow_gloss2exponent,
                         &r_shadow_glossexact,
                         &r_shadow_lightattenuationdividebias,
                         &r_shadow_lightattenuationlinearscale,
                         &r_shadow_lightintensityscale,
                         &r_shadow_lightradiusscale,
                         &r_shadow_projectdistance,
                         &r_shadow_frontsidecasting,
                         &r_shadow_realtime_dlight,
                         &r_shadow_realtime_dlight_shadows,
                         &r_shadow_realtime_dlight_svbspculling,
                         &r_shadow_realtime_dlight_portalculling,
                         &r_shadow_realtime_world,
                         &r_shadow_realtime_world_lightmaps,
                         &r_shadow_realtime_world_shadows,
                         &r_shadow_realtime_world_compile,
                         &r_shadow_realtime_world_compileshadow,
                         &r_shadow_realtime_world_compilesvbsp,
                         &r_shadow_realtime_world_compileportalculling,
                         &r_shadow_scissor,
                         &r_shadow_shadowmapping,
                         &r_shadow_shadowmapping_vsdct,
                         &r_shadow_shadowmapping_texturetype,
                         &r_shadow_shadowmapping_filterquality,
                         &r_shadow_shadowmapping_depthbits,
                         &r_shadow_shadowmapping_precision,
                         &r_shadow_shadowmapping_maxsize,
                         &r_shadow_shadowmapping_minsize,
                         &r_shadow_shadowmapping_bordersize,
                         &r_shadow_shadowmapping_nearclip,
                         &r_shadow_shadowmapping_bias,
                         &r_shadow_shadowmapping_polygonfactor,
                         &r_shadow_shadowmapping_polygonoffset,
                         &r_shadow_polygonfactor,
                         &r_shadow_polygonoffset,
                         &r_shadow_texture3d,
                         &r_coronas,
                         &r_coronas_occlusionsizescale,
                         &r_coronas_occlusionquery,
                         &gl_flashblend,
                         &gl_ext_separatestencil,
                         &gl_ext_stenciltwoside})
    Cvar_RegisterVariable(variable);
  // Has to follow the registration, since the variables are looked up by name.
  if (game_mode == GAME_DUSKMERE) {
    Cvar_SetFloat("r_shadow_gloss", 2);
    Cvar_SetFloat("r_shadow_bumpscale_basetexture", 4);
  }
  R_Shadow_Editor_Register();
  r_shadow_lightquery = LightQueryBuffers{};
  R_Shadow_ClearVolumeBuffers();
  // Comes last, when the variables and the empty work buffers are in place for the hooks handed
  // over here.
  R_RegisterModule("R_Shadow", R_Shadow_Start, R_Shadow_Shutdown, R_Shadow_NewMap);
}

// Works out the shadow-map set-up from the variables and the GL features. The basic limits are
// filled in every time; the filter and the map type are decided only if shadow maps can be used,
// and otherwise the mode stays stencil.
void R_Shadow_SetShadowMapSettings() {
  ShadowMapSettings& s = r_shadow_shadowmap;
  // With a largest texture of 4096 the limit is 1024: a request for 512 is kept, and one for 2000
  // becomes 1024.
  const int quarter = gl_caps.max_texture_size_2d / 4;
  s.maxsize =
      r_shadow_shadowmapping_maxsize.integer < 1
          ? 1
          : (r_shadow_shadowmapping_maxsize.integer < quarter ? r_shadow_shadowmapping_maxsize.integer : quarter);
  s.vsdct = r_shadow_shadowmapping_vsdct.integer != 0;
  s.filterquality = r_shadow_shadowmapping_filterquality.integer;
  s.texturetype = r_shadow_shadowmapping_texturetype.integer;
  s.depthbits = r_shadow_shadowmapping_depthbits.integer;
  const int border = r_shadow_shadowmapping_bordersize.integer;
  s.border = border < 0 ? 0 : (border > 16 ? 16 : border);
  // These defaults must be set before the early return below, so that turning shadow maps off also
  // clears the choices of an earlier call.
  s.sampler = 0;
  s.pcf = 0;
  s.shadowmode = SHADOWS_STENCIL;
  // Marks that no level has been chosen yet; the light drawing sets 0 to 7 before it reads the
  // field.
  s.lod = -1;
  if (R_RenderPath != RENDERPATH_SHADER || !(r_shadow_shadowmapping.integer || r_shadow_deferred.integer) ||
      !gl_caps.framebuffer_object)
    return;

  // Either feature lets a shader fetch four neighbouring depths at once, which the automatic
  // choices below prefer.
  const bool gather = gl_caps.texture4 || gl_caps.texture_gather;
  const int shadow = gl_caps.shadow ? 1 : 0;
  switch (s.filterquality) {
    case 1:
      // Hardware comparison is asked for only where GL offers it; without it the sampler stays 0.
      s.sampler = shadow;
      break;
    case 2:
      s.sampler = shadow;
      s.pcf = 1;
      break;
    case 3:
      s.pcf = 1;
      break;
    case 4:
      s.pcf = 2;
      break;
    default:
      // Reached by 0 and by values above 4 too. Both keep sampler and pcf at 0, which means no
      // filtering; only negative values go on to the automatic choice.
      if (s.filterquality >= 0) break;
      if (gather) {
        // The sampler stays 0 on purpose: this pair of values also makes the automatic map type
        // below choose a 2D map.
        s.pcf = 1;
      } else {
        // The GL strings may be null, and strstr needs a real string.
        const char* vendor = gl_strings.vendor ? gl_strings.vendor : "";
        const char* renderer = gl_strings.renderer ? gl_strings.renderer : "";
        // The matches are case-sensitive and the first one wins, so a card that fits this test and
        // the next gets hardware comparison as well as the soft filter. A card that fits neither
        // gets hardware comparison alone.
        if (strstr(vendor, "NVIDIA") || strstr(renderer, "Radeon HD")) {
          s.sampler = shadow;
          s.pcf = 1;
        } else if (strstr(vendor, "ATI")) {
          s.pcf = 1;
        } else {
          s.sampler = shadow;
        }
      }
      break;
  }
  // Must follow the filter choice, because the automatic case reads the sampler and pcf values set
  // there.
  switch (s.texturetype) {
    case 0:
      s.shadowmode = SHADOWS_MAP2D;
      break;
    case 1:
      s.shadowmode = SHADOWS_MAPRECT;
      break;
    case 2:
      s.shadowmode = SHADOWS_MAPCUBE;
      break;
    default:
      // Gathered fetches with a soft filter and no hardware comparison go with a 2D map.
      // Everything else takes a rectangle map, or a 2D map where rectangles are missing.
      if (gather && s.pcf && !s.sampler)
        s.shadowmode = SHADOWS_MAP2D;
      else
        s.shadowmode = gl_caps.texture_rectangle ? SHADOWS_MAPRECT : SHADOWS_MAP2D;
      break;
  }
}

// Relies on the three map modes being numbered 1 to 3 in a row. It reports the settings last
// computed, not the current variables.
bool R_Shadow_ShadowMappingActive() {
  return r_shadow_shadowmap.shadowmode >= SHADOWS_MAP2D && r_shadow_shadowmap.shadowmode <= SHADOWS_MAPCUBE;
}

// Writes 0 back into the variables themselves, so later code can test a variable without asking
// for the GL feature again, and the user sees that the option is off.
void R_Shadow_ValidateStencilCvars() {
  if (r_shadow_texture3d.integer && !gl_caps.texture_3d) Cvar_SetQuickFloat(&r_shadow_texture3d, 0);
  if (gl_ext_separatestencil.integer && !gl_caps.separate_stencil) Cvar_SetQuickFloat(&gl_ext_separatestencil, 0);
  if (gl_ext_stenciltwoside.integer && !gl_caps.stencil_two_side) Cvar_SetQuickFloat(&gl_ext_stenciltwoside, 0);
}

// Rebuilds everything that depends on the lighting settings: the shadow-map choice, the falloff
// table, the attenuation textures, the corona and the editor sprites. The previous results are
// released first, so it can be called repeatedly.
void R_Shadow_BuildAttenuationTextures() {
  R_Shadow_SetShadowMapSettings();
  // Existing maps were made for the old size and type, so they are dropped once the settings have
  // been worked out again.
  if (ShadowMapsNeedFreeing()) R_Shadow_FreeShadowMaps();
  R_FreeTexturePool(&r_shadow_texturepool);
  // The textures went with the pool, so the old pointers must not be used. The 3D one stays null
  // if it is not built below.
  r_shadow_attenuation1dtexture = r_shadow_attenuation2dtexture = r_shadow_attenuation3dtexture = nullptr;
  r_shadow_texturepool = R_NewTexturePool();
  // Both copies must be set before the first texel is computed, as R_Shadow_AttenuationTexel uses
  // them.
  r_shadow_attenlinearscale = r_shadow_lightattenuationlinearscale.value;
  r_shadow_attendividebias = r_shadow_lightattenuationdividebias.value;
  const float l = r_shadow_attenlinearscale, b = r_shadow_attendividebias;

  // The same falloff as the textures, but as fractions from 0 to 1. With scale 2 and bias 1, entry
  // 0 would be about 2 and is cut to 1, entry 128 lies at distance 0.535 and is about 0.72, and
  // from entry 240 on the distance passes 1 and the entries are 0.
  for (int x = 0; x <= R_SHADOW_ATTENTABLESIZE; x++) {
    const float d = static_cast<float>((x + 0.5) / 256.0 * ATTENUATION_STRETCH);
    float entry = d < 1 ? (1 - d) * l / (d * d + b) : 0;
    entry = entry < 0 ? 0 : (entry > 1 ? 1 : entry);
    r_shadow_attentable[x] = entry;
  }

  constexpr int TEXELS = 32 * 32 * 32;
  // One buffer serves all three textures in turn and is sized for the largest, 32768 texels of 4
  // bytes. Each texture must be created before the buffer is filled for the next.
  auto* data = static_cast<unsigned char*>(MEM_ALLOC(r_main_mempool, TEXELS * 4));
  // Puts the same value into all four bytes, so colour and alpha both carry the falloff and the
  // channel order makes no difference.
  auto put = [&](int texel, unsigned char value) { memset(data + 4 * texel, value, 4); };
  // The 1D texture starts at the light's centre and runs outwards, unlike the other two, whose
  // centre is in the middle.
  for (int x = 0; x < 32; x++)
    put(x, R_Shadow_AttenuationTexel(static_cast<float>((x + 0.5) / 32 * ATTENUATION_STRETCH), 0, 0));
  constexpr unsigned int FLAGS = TEXFLAG_ALPHA | TEXFLAG_CLAMP | TEXFLAG_LINEAR;
  r_shadow_attenuation1dtexture =
      R_CreateTexture2D(r_shadow_texturepool, "attenuation1d", 32, 1, data, TEXFMT_BGRA, FLAGS, nullptr);
  // Maps a texel number to a coordinate around the middle of a texture of 2 x half texels. With
  // half 32, texel 0 lies at -1.05 and texel 63 at 1.05, so the outermost texels are beyond the
  // radius and stay black.
  auto centred = [](int n, int half) { return static_cast<float>(((n + 0.5) / half - 1) * ATTENUATION_STRETCH); };
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) put(y * 64 + x, R_Shadow_AttenuationTexel(centred(x, 32), centred(y, 32), 0));
  r_shadow_attenuation2dtexture =
      R_CreateTexture2D(r_shadow_texturepool, "attenuation2d", 64, 64, data, TEXFMT_BGRA, FLAGS, nullptr);
  // Needs both the variable and the GL feature, since this function can run again after the
  // variable has been changed.
  if (r_shadow_texture3d.integer && gl_caps.texture_3d) {
    for (int z = 0; z < 32; z++)
      for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
          put((z * 32 + y) * 32 + x, R_Shadow_AttenuationTexel(centred(x, 16), centred(y, 16), centred(z, 16)));
    r_shadow_attenuation3dtexture =
        R_CreateTexture3D(r_shadow_texturepool, "attenuation3d", 32, 32, 32, data, TEXFMT_BGRA, FLAGS, nullptr);
  }
  Mem_Free(data, __FILE__, __LINE__);
  // The corona and the sprites are remade with every rebuild too, not just at start.
  R_Shadow_MakeCoronaTexture();
  LoadEditorSprites();
}

// Assumes a GL context in which nothing of this module exists yet, so old names and pointers are
// forgotten, not freed. The order matters: shadow-map names are cleared before anything may try to
// free them, and unsupported options are dropped before the textures are built.
void R_Shadow_Start() {
  R_Shadow_ClearShadowMaps();
  // Blanks the settings and marks the filter and map type as automatic; the settings call below
  // then fills in the variables' values.
  r_shadow_shadowmap = ShadowMapSettings{};
  r_shadow_shadowmap.filterquality = -1;
  r_shadow_shadowmap.texturetype = -1;
  r_shadow_attenuation1dtexture = r_shadow_attenuation2dtexture = r_shadow_attenuation3dtexture = nullptr;
  R_Shadow_SetShadowMapSettings();
  if (ShadowMapsNeedFreeing()) R_Shadow_FreeShadowMaps();
  // Ensures that the build below starts without a pool and does not free one left from before.
  r_shadow_texturepool = nullptr;
  // Must come before the build, which reads r_shadow_texture3d.
  R_Shadow_ValidateStencilCvars();
  R_Shadow_BuildAttenuationTextures();
  // Drops the pointers without freeing them, which is correct on a first start or after
  // R_Shadow_Shutdown has freed the blocks. After any other path they would leak.
  r_shadow_lightquery = LightQueryBuffers{};
  R_Shadow_ClearVolumeBuffers();
  r_shadow_usingdeferredprepass = false;
  r_shadow_prepass_width = r_shadow_prepass_height = 0;
}

// Undoes the start and also frees what the frames have added: compiled world lights, shadow maps,
// prepass buffers and the query and volume buffers. The GL objects go first, then the plain
// memory.
void R_Shadow_Shutdown() {
  CHECKGLERROR;  // only with gl_paranoid
  R_Shadow_UncompileWorldLights();
  R_Shadow_SetShadowMapSettings();
  if (ShadowMapsNeedFreeing()) R_Shadow_FreeShadowMaps();
  r_shadow_usingdeferredprepass = false;
  // The width is tested before it is zeroed below; the other way round the prepass buffers would
  // never be freed.
  if (r_shadow_prepass_width) R_Shadow_FreePrepassBuffers();
  r_shadow_prepass_width = r_shadow_prepass_height = 0;
  // Cleared together with the pool that owns the textures, so nothing is left pointing at them
  // until the next start builds new ones.
  r_shadow_attenuation1dtexture = r_shadow_attenuation2dtexture = r_shadow_attenuation3dtexture = nullptr;
  R_FreeTexturePool(&r_shadow_texturepool);
  CHECKGLERROR;  // only with gl_paranoid
  R_Shadow_FreeVolumeBuffers();
  FreeLightQueryBuffers();
}
