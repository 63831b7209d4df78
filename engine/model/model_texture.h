// Surface materials of models and maps: the shader-script table, the model
// texture record the renderer draws with, the texture builder, the
// first-generation map texture lump with its built-in textures, and the
// brush console variables.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/matrix.h"

struct Cvar;
struct Model;
struct SkinFrame;
struct RenderTexture;
struct RenderEntity;

enum : int {
  M3SHADER_NAME_SIZE = 64,
  M3SHADER_MAX_LAYERS = 2,
  M3SHADER_MAX_FRAMES = 64,
  M3SHADER_MAX_DEFORMS = 4,
  M3SHADER_MAX_TCMODS = 8,
  M3SHADER_MAX_WORDS = 68,
  MODELTEXTURE_MAX_FRAMES = 64,
  MODELTEXTURE_MAX_ANIMFRAMES = 10,
  MODELTEXTURE_MAX_LAYERS = 8,
};

// Surface parameter bits ("surfaceparm" names).
enum : uint32_t {
  M3SURFACEPARM_ALPHASHADOW = 0x1,
  M3SURFACEPARM_AREAPORTAL = 0x2,
  M3SURFACEPARM_CLUSTERPORTAL = 0x4,
  M3SURFACEPARM_DETAIL = 0x8,
  M3SURFACEPARM_DONOTENTER = 0x10,
  M3SURFACEPARM_FOG = 0x20,
  M3SURFACEPARM_LAVA = 0x40,
  M3SURFACEPARM_LIGHTFILTER = 0x80,
  M3SURFACEPARM_METALSTEPS = 0x100,
  M3SURFACEPARM_NODAMAGE = 0x200,
  M3SURFACEPARM_NODLIGHT = 0x400,
  M3SURFACEPARM_NODRAW = 0x800,
  M3SURFACEPARM_NODROP = 0x1000,
  M3SURFACEPARM_NOIMPACT = 0x2000,
  M3SURFACEPARM_NOLIGHTMAP = 0x4000,
  M3SURFACEPARM_NOMARKS = 0x8000,
  M3SURFACEPARM_NOMIPMAPS = 0x10000,
  M3SURFACEPARM_NONSOLID = 0x20000,
  M3SURFACEPARM_ORIGIN = 0x40000,
  M3SURFACEPARM_PLAYERCLIP = 0x80000,
  M3SURFACEPARM_SKY = 0x100000,
  M3SURFACEPARM_SLICK = 0x200000,
  M3SURFACEPARM_SLIME = 0x400000,
  M3SURFACEPARM_STRUCTURAL = 0x800000,
  M3SURFACEPARM_TRANS = 0x1000000,
  M3SURFACEPARM_WATER = 0x2000000,
  M3SURFACEPARM_POINTLIGHT = 0x4000000,
  M3SURFACEPARM_HINT = 0x8000000,
  M3SURFACEPARM_DUST = 0x10000000,
  M3SURFACEPARM_BOTCLIP = 0x20000000,
  M3SURFACEPARM_LIGHTGRID = 0x40000000,
  M3SURFACEPARM_ANTIPORTAL = 0x80000000u,
};

// Shader option bits.
enum : uint32_t {
  M3SHADER_TWOSIDED = 0x1,
  M3SHADER_NOPICMIP = 0x10,
  M3SHADER_POLYGONOFFSET = 0x20,
  M3SHADER_REFRACTION = 0x100,
  M3SHADER_REFLECTION = 0x200,
  M3SHADER_WATER = 0x400,
  M3SHADER_CAMERA = 0x800,
};

// Blend factor values as the GL names them.
enum : int32_t {
  M3BLEND_ZERO = 0,
  M3BLEND_ONE = 1,
  M3BLEND_SRC_COLOR = 0x300,
  M3BLEND_ONE_MINUS_SRC_COLOR = 0x301,
  M3BLEND_SRC_ALPHA = 0x302,
  M3BLEND_ONE_MINUS_SRC_ALPHA = 0x303,
  M3BLEND_DST_ALPHA = 0x304,
  M3BLEND_ONE_MINUS_DST_ALPHA = 0x305,
  M3BLEND_DST_COLOR = 0x306,
  M3BLEND_ONE_MINUS_DST_COLOR = 0x307,
};

// Renderer texture flag bits the texture builders pass on.
enum : int32_t {
  TEXF_ALPHA = 0x1,
  TEXF_MIPMAP = 0x2,
  TEXF_CLAMP = 0x20,
  TEXF_PICMIP = 0x100,
  TEXF_COMPRESS = 0x200,
};

// Material flag bits of a model texture.
enum : uint32_t {
  MATERIALFLAG_MESHCOLLISIONS = 0x1,
  MATERIALFLAG_ALPHA = 0x2,
  MATERIALFLAG_ADD = 0x4,
  MATERIALFLAG_FULLBRIGHT = 0x20,
  MATERIALFLAG_WALL = 0x40,
  MATERIALFLAG_SKY = 0x80,
  MATERIALFLAG_NODRAW = 0x200,
  MATERIALFLAG_ALPHATEST = 0x800,
  MATERIALFLAG_BLENDED = 0x1000,
  MATERIALFLAG_CUSTOMBLEND = 0x2000,
  MATERIALFLAG_NOSHADOW = 0x4000,
  MATERIALFLAG_NOCULLFACE = 0x10000,
  MATERIALFLAG_WATERSHADER = 0x40000,
  MATERIALFLAG_REFRACTION = 0x80000,
  MATERIALFLAG_REFLECTION = 0x100000,
  MATERIALFLAG_CAMERA = 0x4000000,
};

// Material flags of a resolved texture state (the current material flags):
// the base flags as loaded, plus what the entity and the settings add.
enum : uint32_t {
  MF_ALPHA = 0x2,                        // translucent by entity alpha
  MF_ADD = 0x4,                          // additive
  MF_NODEPTHTEST = 0x8,                  // no depth test; queued at the eye
  MF_WATERALPHA = 0x10,                  // alpha scaled by r_wateralpha
  MF_FULLBRIGHT = 0x20,                  // no lightmap, no model light
  MF_WALL = 0x40,                        // ordinary visible surface
  MF_SKY = 0x80,                         // sky surface
  MF_WATERSCROLL = 0x100,                // texture matrices start from the water-scroll matrix
  MF_NODRAW = 0x200,                     // never drawn
  MF_ALPHATEST = 0x800,                  // first layer alpha-tested, later ones depth-equal
  MF_BLENDED = 0x1000,                   // blended over what is behind, sorted
  MF_CUSTOMBLEND = 0x2000,               // the texture's own blend factor pair
  MF_NOSHADOW = 0x4000,                  // casts no shadow
  MF_VERTEXTEXTUREBLEND = 0x8000,        // a background texture set blended by vertex alpha
  MF_NOCULLFACE = 0x10000,               // both faces drawn
  MF_SHORTDEPTHRANGE = 0x20000,          // depth range 0 to 0.0625 (first-person weapon)
  MF_WATERSHADER = 0x40000,              // water shader with refraction and reflection
  MF_REFRACTION = 0x80000,               // refraction of a water plane
  MF_REFLECTION = 0x100000,              // reflection of a water plane
  MF_MODELLIGHT = 0x400000,              // lit by the entity's model light
  MF_MODELLIGHT_DIRECTIONAL = 0x800000,  // that light has a direction
  MF_USERSURFACE = 0x1000000,            // caller-given surface: texture matrices kept
  MF_TRANSPARENTDEPTH = 0x2000000,       // transparent surface of an opaque material
  MF_CAMERA = 0x4000000,                 // camera view of a water plane
};

// Fixed-function layer types.
enum : int32_t { TEXTURELAYER_LITTEXTURE = 1, TEXTURELAYER_TEXTURE = 2, TEXTURELAYER_FOG = 3 };

// One fixed-function drawing layer of a resolved texture state.
struct TextureLayer {
  int32_t type;                  // TEXTURELAYER_*
  int32_t depth_write;           // writes depth (with the caller's write-depth flag)
  int32_t blend_src, blend_dst;  // GL blend factors
  RenderTexture* texture;        // may be null for a fog layer
  Matrix4 tex_matrix;            // texture-coordinate modifiers and water scrolling
  float color[4];                // colour and alpha; components may exceed 1
};

struct M3Deform {
  int32_t kind;  // 0 = free slot
  float params[3];
  int32_t wavefunc;
  float waveparams[4];  // base, amplitude, phase, frequency
};

struct M3RgbGen {
  int32_t kind;
  float params[3];
  int32_t wavefunc;
  float waveparams[4];
};

struct M3AlphaGen {
  int32_t kind;
  float params[1];
  int32_t wavefunc;
  float waveparams[4];
};

struct M3TcGen {
  int32_t kind;
  float params[6];
};

struct M3TcMod {
  int32_t kind;  // 0 = free slot
  float params[6];
  int32_t wavefunc;
  float waveparams[4];
};

// Colour, alpha, texture-coordinate generator and modifier kinds that the
// builders look at.
enum : int32_t {
  M3RGBGEN_LIGHTINGDIFFUSE = 5,
  M3RGBGEN_VERTEX = 8,
  M3ALPHAGEN_VERTEX = 7,
  M3TCGEN_ENVIRONMENT = 2,
  M3DEFORM_AUTOSPRITE = 2,
  M3DEFORM_WAVE = 13,
  M3DEFORM_MOVE = 15,
};

struct M3ShaderLayer {
  int32_t alphatest;
  int32_t clamp;
  float framerate;
  int32_t frame_count;
  int32_t texture_flags;
  char** texture_names;  // frame_count names in the table's pool
  int32_t blendfunc[2];
  M3RgbGen rgbgen;
  M3AlphaGen alphagen;
  M3TcGen tcgen;
  M3TcMod tcmods[M3SHADER_MAX_TCMODS];
};

struct M3Shader {
  char name[M3SHADER_NAME_SIZE];
  uint32_t surfaceparms;
  uint32_t options;
  int32_t layer_count;
  int32_t lighting;
  int32_t vertexalpha;
  int32_t later_vertexalpha;
  int32_t primary_layer;
  int32_t background_layer;  // -1 when none
  M3ShaderLayer layers[M3SHADER_MAX_LAYERS];
  char skyboxname[M3SHADER_NAME_SIZE];
  M3Deform deforms[M3SHADER_MAX_DEFORMS];
  int32_t forced_shadow;
  int32_t no_shadow;
  int32_t mesh_collisions;
  char reflectcube_name[M3SHADER_NAME_SIZE];
  float reflectmin, reflectmax, refractfactor;
  float refractcolor[4];
  float reflectfactor;
  float reflectcolor[4];
  float wateralpha;
  int32_t offsetmapping;
  float offsetscale, specularscalemod, specularpowermod;
  M3Shader* next;  // next record of the same hash bucket
};

void Mod_LoadM3Shaders();
void Mod_FreeM3Shaders();
bool Mod_M3ShadersLoaded();
const M3Shader* Mod_LookupM3Shader(const char* name);

// What a map or mesh surface draws with.
struct ModelTexture {
  int32_t width, height;
  uint32_t basematerialflags;
  uint32_t currentmaterialflags;
  float biaspolygonoffset;
  SkinFrame* currentskinframe;
  int32_t skinframe_count;
  float skinframerate;
  SkinFrame* skinframes[MODELTEXTURE_MAX_FRAMES];
  SkinFrame* backgroundcurrentskinframe;
  int32_t backgroundskinframe_count;
  float backgroundskinframerate;
  SkinFrame* backgroundskinframes[MODELTEXTURE_MAX_FRAMES];

  // Texture animation chains of first-generation maps: [0] regular, [1]
  // alternate (the alternate texture's own record lists its chain first).
  int32_t animated;
  int32_t anim_total[2];
  ModelTexture* anim_frames[2][MODELTEXTURE_MAX_ANIMFRAMES];
  ModelTexture* currentframe;  // this texture unless an animation selects another

  M3RgbGen rgbgen;
  M3AlphaGen alphagen;
  M3TcGen tcgen;
  M3TcMod tcmods[M3SHADER_MAX_TCMODS];
  M3TcMod backgroundtcmods[M3SHADER_MAX_TCMODS];
  M3Deform deforms[M3SHADER_MAX_DEFORMS];
  RenderTexture* reflectcubetexture;
  int32_t blendfunc[2];

  char name[64];
  int32_t surfaceflags;  // native surface flags of the map file
  int32_t supercontents;
  uint32_t surfaceparms;
  uint32_t textureflags;  // shader options
  float reflectmin, reflectmax, refractfactor;
  float refractcolor[4];
  float reflectfactor;
  float reflectcolor[4];
  float wateralpha;
  int32_t offsetmapping;
  float offsetscale, specularscalemod, specularpowermod;
  float biaspolygonfactor;  // polygon offset factor added to the entity's (biaspolygonoffset: units)

  // Current state, filled by the renderer's texture resolution for one
  // entity and one texture frame. The cache key (update_frame,
  // update_entity) and currentframe live in the texture that was resolved;
  // every other current field in the record currentframe names.
  int32_t update_frame;
  const RenderEntity* update_entity;
  int32_t camera_entity;  // entity number when in 32768..65535, else 0
  float currentalpha;
  Matrix4 currenttexmatrix;
  Matrix4 currentbackgroundtexmatrix;
  int32_t colormapping;  // pants and shirt colours apply
  RenderTexture *basetexture, *pantstexture, *shirttexture, *nmaptexture, *glosstexture, *glowtexture, *fogtexture,
      *reflectmasktexture;
  RenderTexture *backgroundbasetexture, *backgroundnmaptexture, *backgroundglosstexture, *backgroundglowtexture;
  float specularscale, specularpower;
  float lightpass_color[3];  // color_mod x current alpha, for the real-time light passes
  float lightmap_color[4];   // the lit layers' colour and the current alpha
  int32_t layer_count;
  TextureLayer layers[MODELTEXTURE_MAX_LAYERS];
};

// Fills texture from the shader of that name, or from the fallbacks; true
// when a shader or an image gave the texture.
bool Mod_TextureFromShader(ModelTexture* texture, const char* name, bool warnmissing, bool fallback,
                           int defaulttexflags);
// Sets the model's needs_normals and needs_tangents from its textures.
void Mod_UpdateTextureFlags(Model* model);

// The five textures that first-generation contents codes stand for; hull
// traces report them as the hit texture.
extern ModelTexture mod_m1bsp_texture_solid;
extern ModelTexture mod_m1bsp_texture_sky;
extern ModelTexture mod_m1bsp_texture_lava;
extern ModelTexture mod_m1bsp_texture_slime;
extern ModelTexture mod_m1bsp_texture_water;
// The built-in texture for supercontents: solid, sky, lava, slime, else water.
const ModelTexture* Mod_M1BSP_BuiltinTextureFor(int supercontents);

// Builds model->textures from the texture lump [lump, lump + length) of a
// first-generation map (model->is_halflife_map set for version 30); model is
// loading_model. Faults are reported and repaired; nothing stops the load.
void Mod_M1BSP_LoadTextures(Model* model, const unsigned char* lump, size_t length);
// Makes loading_model's two sky layers from a sky image twice as wide as high.
void Mod_M1BSP_SplitSkyTexture(const unsigned char* pixels, int width, int height, int bytesperpixel);

// Brush variables, registered by Mod_InitBrushModels.
extern Cvar r_picmipworld;
extern Cvar r_nosurftextures;
extern Cvar r_subdivisions_tolerance;
extern Cvar r_subdivisions_mintess;
extern Cvar r_subdivisions_maxtess;
extern Cvar r_subdivisions_maxvertices;
extern Cvar r_subdivisions_collision_tolerance;
extern Cvar r_subdivisions_collision_mintess;
extern Cvar r_subdivisions_collision_maxtess;
extern Cvar r_subdivisions_collision_maxvertices;
extern Cvar mod_m3bsp_curves_collisions;
extern Cvar mod_m3bsp_curves_collisions_stride;
extern Cvar mod_m3bsp_curves_stride;
extern Cvar mod_m3bsp_optimizedtraceline;
extern Cvar mod_m3bsp_debugtracebrush;
extern Cvar mod_m3bsp_lightmapmergepower;
extern Cvar mod_m3bsp_nolightmaps;
extern Cvar mod_m3bsp_tracelineofsight_brushes;
extern Cvar mod_m3shader_default_offsetmapping;
extern Cvar mod_m1bsp_polygoncollisions;
extern Cvar mod_collision_bih;
extern Cvar mod_recalculatenodeboxes;
