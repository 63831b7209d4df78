// The built-in shader program of render path 2: one GLSL text compiled per
// (mode, permutation) variant on first use, cached, selected with one
// glUseProgram per change, and reduced feature by feature when a variant
// does not compile. Main thread only; only render path 2 selects variants.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/cvar.h"
#include "render/gl_entry.h"

struct RenderTexture;

// What kind of pass a variant draws; the row of the mode table.
enum ShaderMode : int {
  SHADERMODE_GENERIC,
  SHADERMODE_POSTPROCESS,
  SHADERMODE_DEPTH_OR_SHADOW,
  SHADERMODE_FLATCOLOR,
  SHADERMODE_VERTEXCOLOR,
  SHADERMODE_LIGHTMAP,
  SHADERMODE_LIGHTDIRECTIONMAP_MODELSPACE,
  SHADERMODE_LIGHTDIRECTIONMAP_TANGENTSPACE,
  SHADERMODE_LIGHTDIRECTION,
  SHADERMODE_LIGHTSOURCE,
  SHADERMODE_REFRACTION,
  SHADERMODE_WATER,
  SHADERMODE_SHOWDEPTH,
  SHADERMODE_DEFERREDGEOMETRY,
  SHADERMODE_DEFERREDLIGHTSOURCE,
  SHADERMODE_COUNT
};

// Optional features of a variant; bit i is row i of the permutation table.
enum : uint32_t {
  SHADERPERMUTATION_DIFFUSE = 1u << 0,
  SHADERPERMUTATION_VERTEXTEXTUREBLEND = 1u << 1,
  SHADERPERMUTATION_VIEWTINT = 1u << 2,
  SHADERPERMUTATION_COLORMAPPING = 1u << 3,
  SHADERPERMUTATION_SATURATION = 1u << 4,
  SHADERPERMUTATION_FOGINSIDE = 1u << 5,
  SHADERPERMUTATION_FOGOUTSIDE = 1u << 6,
  SHADERPERMUTATION_FOGHEIGHTTEXTURE = 1u << 7,
  SHADERPERMUTATION_GAMMARAMPS = 1u << 8,
  SHADERPERMUTATION_CUBEFILTER = 1u << 9,
  SHADERPERMUTATION_GLOW = 1u << 10,
  SHADERPERMUTATION_BLOOM = 1u << 11,
  SHADERPERMUTATION_SPECULAR = 1u << 12,
  SHADERPERMUTATION_POSTPROCESSING = 1u << 13,
  SHADERPERMUTATION_EXACTSPECULARMATH = 1u << 14,
  SHADERPERMUTATION_REFLECTION = 1u << 15,
  SHADERPERMUTATION_OFFSETMAPPING = 1u << 16,
  SHADERPERMUTATION_OFFSETMAPPING_RELIEFMAPPING = 1u << 17,
  SHADERPERMUTATION_SHADOWMAPRECT = 1u << 18,
  SHADERPERMUTATION_SHADOWMAPCUBE = 1u << 19,
  SHADERPERMUTATION_SHADOWMAP2D = 1u << 20,
  SHADERPERMUTATION_SHADOWMAPPCF = 1u << 21,
  SHADERPERMUTATION_SHADOWMAPPCF2 = 1u << 22,
  SHADERPERMUTATION_SHADOWSAMPLER = 1u << 23,
  SHADERPERMUTATION_SHADOWMAPVSDCT = 1u << 24,
  SHADERPERMUTATION_SHADOWMAPORTHO = 1u << 25,
  SHADERPERMUTATION_DEFERREDLIGHTMAP = 1u << 26,
  SHADERPERMUTATION_ALPHAKILL = 1u << 27,
  SHADERPERMUTATION_REFLECTCUBE = 1u << 28,
};
enum : int { SHADERPERMUTATION_COUNT = 29 };

// The uniforms of a variant, in the order of their location slots: the 31
// samplers first, then the rest.
#define NF_SHADER_UNIFORMS(X)                                                                                        \
  X(Texture_First) X(Texture_Second) X(Texture_GammaRamps) X(Texture_Normal) X(Texture_Color) X(Texture_Gloss)      \
  X(Texture_Glow) X(Texture_SecondaryNormal) X(Texture_SecondaryColor) X(Texture_SecondaryGloss)                    \
  X(Texture_SecondaryGlow) X(Texture_Pants) X(Texture_Shirt) X(Texture_FogHeightTexture) X(Texture_FogMask)         \
  X(Texture_Lightmap) X(Texture_Deluxemap) X(Texture_Attenuation) X(Texture_Cube) X(Texture_Refraction)             \
  X(Texture_Reflection) X(Texture_ShadowMapRect) X(Texture_ShadowMapCube) X(Texture_ShadowMap2D)                    \
  X(Texture_CubeProjection) X(Texture_ScreenDepth) X(Texture_ScreenNormalMap) X(Texture_ScreenDiffuse)              \
  X(Texture_ScreenSpecular) X(Texture_ReflectMask) X(Texture_ReflectCube) X(Alpha) X(BloomBlur_Parameters)          \
  X(ClientTime) X(Color_Ambient) X(Color_Diffuse) X(Color_Specular) X(Color_Glow) X(Color_Pants) X(Color_Shirt)     \
  X(DeferredColor_Ambient) X(DeferredColor_Diffuse) X(DeferredColor_Specular) X(DeferredMod_Diffuse)                \
  X(DeferredMod_Specular) X(DistortScaleRefractReflect) X(EyePosition) X(FogColor) X(FogHeightFade) X(FogPlane)    \
  X(FogPlaneViewDist) X(FogRangeRecip) X(LightColor) X(LightDir) X(LightPosition) X(OffsetMapping_Scale)            \
  X(PixelSize) X(ReflectColor) X(ReflectFactor) X(ReflectOffset) X(RefractColor) X(Saturation)                     \
  X(ScreenCenterRefractReflect) X(ScreenScaleRefractReflect) X(ScreenToDepth) X(ShadowMap_Parameters)               \
  X(ShadowMap_TextureScale) X(SpecularPower) X(UserVec1) X(UserVec2) X(UserVec3) X(UserVec4) X(ViewTintColor)       \
  X(ViewToLight) X(ModelToLight) X(TexMatrix) X(BackgroundTexMatrix) X(ModelViewProjectionMatrix)                  \
  X(ModelViewMatrix) X(PixelToScreenTexCoord) X(ModelToReflectCube) X(ShadowMapMatrix)

enum : int { SHADER_SAMPLER_COUNT = 31, SHADER_UNIFORM_COUNT = 82 };

// One compiled (or failed) variant. A location of -1 means the variant
// does not use that uniform; 0 is a valid location.
struct ShaderPermutation {
  ShaderPermutation* hashnext;  // next record of its lookup chain
  int mode;                     // ShaderMode
  uint32_t permutation;         // SHADERPERMUTATION_ bits
  int compiled;                 // a compile was attempted (successful or not)
  GLuint program;               // 0: none, or the compile failed
#define NF_SHADER_LOCATION_FIELD(name) int loc_##name;
  NF_SHADER_UNIFORMS(NF_SHADER_LOCATION_FIELD)
#undef NF_SHADER_LOCATION_FIELD
};
static_assert(sizeof(int) * SHADER_UNIFORM_COUNT ==
                  sizeof(ShaderPermutation) - offsetof(ShaderPermutation, loc_Texture_First),
              "the uniform locations close the record");

// The variant in use; null after the module starts and after a restart.
extern ShaderPermutation* r_shader_current;

// Registers r_glsl_restart, r_glsl_dumpshader and the module "GL_Shader".
void R_Shader_Init();

// A new copy (caller frees it) of a shader text, or null for a null or
// empty name or a missing file. "glsl/default.glsl" comes from the text
// cache: the game's own file when there is one, else the built-in text.
char* R_Shader_GetText(const char* filename, bool printfromdisk);
// The built-in text, as the program carries it.
const char* R_Shader_BuiltinText();
void R_Shader_CompilePermutation(ShaderPermutation* record, int mode, uint32_t permutation);
// Makes the variant current, falling back to fewer features (and at last to
// no program) when it does not compile; render path 2 only.
void R_UseShaderPermutation(int mode, uint32_t permutation);
// Forgets the text cache and, on render path 2, every variant.
void R_Shader_Restart();
void R_Shader_DumpDefault();

// GL's program objects, used only by the shader module. Each compile
// reports its log with the line offset of the text behind the pretexts.
bool GL_CompileShaderObject(GLuint program, GLenum type, const char* typename_, int count, const char* const* strings);
GLuint GL_LinkShaderProgram(int vertexcount, const char* const* vertexstrings, int geometrycount,
                            const char* const* geometrystrings, int fragmentcount,
                            const char* const* fragmentstrings);
void GL_DeleteShaderProgram(GLuint program);
// Binds the program unless it is the one bound already.
void GL_UseProgram(GLuint program);
// Forgets which program is bound (a new context binds none).
void GL_ForgetProgram();
// Uniform setters on the bound program (location -1 is ignored by GL).
void GL_Uniform1i(int location, int value);
void GL_Uniform1f(int location, float value);
void GL_Uniform2f(int location, float x, float y);
void GL_Uniform3f(int location, float x, float y, float z);
void GL_Uniform4f(int location, float x, float y, float z, float w);
void GL_UniformMatrix4f(int location, const float* columnmajor16);
int GL_GetUniformLocation(GLuint program, const char* name);

// Per-draw set-up. Each call fully describes its draw's texture needs; on
// render path 2 it also selects the variant. A null texture draws untextured.
// One texture modulated by the vertex colour.
void R_UseShaderTexture(RenderTexture* texture);
// Two textures combined by a GL texture mode (GL_MODULATE, GL_ADD, GL_DECAL)
// with an RGB scale on the second; without a second, R_UseShaderTexture.
void R_UseShaderGeneric(RenderTexture* first, RenderTexture* second, int combine, float rgbscale);
// Depth-only and shadow passes: no textures.
void R_UseShaderDepthOrShadow();
// The depth-visualising debug view (render path 2 only).
void R_UseShaderShowDepth();
extern Cvar r_shadow_glossexact, r_shadow_deferred_8bitrange;
