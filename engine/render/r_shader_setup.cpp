// Per-draw set-up of the generic, depth and show-depth draws: fixed-function
// texture units through the back-end's cached setters on paths 0 and 1, the
// shader variant and its textures on path 2.
#include "render/gl_backend.h"
#include "render/r_shader.h"

// Prepares simple draws that need no surface lighting, switching on R_RenderPath in each entry
// point. The fixed and combine paths set texture units directly, while the shader path turns the
// same request into a mode and permutation bits, selects that variant and then binds its textures.
// R_UseShaderGeneric hands over to R_UseShaderTexture when there is no second texture.
static uint32_t R_Shader_ExactSpecularBit() {
  return r_shadow_glossexact.integer ? uint32_t{SHADERPERMUTATION_EXACTSPECULARMATH} : 0u;
}

// Binds the first and second textures where the current variant samples them.
static void R_Shader_BindGenericTextures(RenderTexture* first, RenderTexture* second) {
  // Reads the variant in use, so callers select the permutation before binding.
  const ShaderPermutation* p = r_shader_current;
  if (!p) return;
  // A negative location means the variant has no such sampler, and the unit is left as it was.
  if (p->loc_Texture_First >= 0) R_Mesh_BindTexture(0, first);
  if (p->loc_Texture_Second >= 0) R_Mesh_BindTexture(1, second);
}

void R_UseShaderTexture(RenderTexture* texture) {
  switch (R_RenderPath) {
    case RENDERPATH_FIXED:
      R_Mesh_BindTexture(0, texture);
      break;
    case RENDERPATH_COMBINE:
      R_Mesh_BindTexture(0, texture);
      R_Mesh_SetTexCombine(0, GL_MODULATE, GL_MODULATE, 1, 1);
      // Clears unit 1, or the second texture of an earlier draw would still be combined into this
      // one.
      R_Mesh_BindTexture(1, nullptr);
      break;
    case RENDERPATH_SHADER: {
      uint32_t permutation = SHADERPERMUTATION_COLORMAPPING | R_Shader_ExactSpecularBit();
      // A null texture drops the bit, so the variant chosen does not ask for a first texture.
      if (texture) permutation |= SHADERPERMUTATION_DIFFUSE;
      R_UseShaderPermutation(SHADERMODE_GENERIC, permutation);
      R_Shader_BindGenericTextures(texture, nullptr);
      break;
    }
    default:
      break;
  }
}

// The second texture's contribution to a path-2 variant, by its GL texture mode.
static uint32_t R_Shader_CombineBits(int combine) {
  switch (combine) {
    case GL_MODULATE:
      return SHADERPERMUTATION_COLORMAPPING;
    case GL_ADD:
      return SHADERPERMUTATION_GLOW;
    case GL_DECAL:
      return SHADERPERMUTATION_VERTEXTEXTUREBLEND;
    default:
      return 0;
  }
}

void R_UseShaderGeneric(RenderTexture* first, RenderTexture* second, int combine, float rgbscale) {
  // Past this point second is not null, which is why the shader path can set
  // SHADERPERMUTATION_SPECULAR without a test.
  if (!second) {
    R_UseShaderTexture(first);
    return;
  }
  switch (R_RenderPath) {
    case RENDERPATH_FIXED:
      // One unit only on this path: the second texture, combine and rgbscale have no effect.
      R_Mesh_BindTexture(0, first);
      break;
    case RENDERPATH_COMBINE:
      R_Mesh_BindTexture(0, first);
      R_Mesh_SetTexCombine(0, GL_MODULATE, GL_MODULATE, 1, 1);
      R_Mesh_BindTexture(1, second);
      // The scale is cut to a whole number and never falls below 1: 2.5 becomes 2 and 0.5 becomes
      // 1.
      R_Mesh_SetTexCombine(1, combine, combine, rgbscale > 1 ? static_cast<int>(rgbscale) : 1, 1);
      break;
    case RENDERPATH_SHADER: {
      // The specular bit stands for the second texture here. GL_MODULATE with both textures gives
      // specular, colormapping and diffuse; the shader path does not read rgbscale.
      uint32_t permutation = SHADERPERMUTATION_SPECULAR | R_Shader_ExactSpecularBit() | R_Shader_CombineBits(combine);
      if (first) permutation |= SHADERPERMUTATION_DIFFUSE;
      R_UseShaderPermutation(SHADERMODE_GENERIC, permutation);
      R_Shader_BindGenericTextures(first, second);
      break;
    }
    default:
      break;
  }
}

void R_UseShaderDepthOrShadow() {
  switch (R_RenderPath) {
    case RENDERPATH_FIXED:
      R_Mesh_BindTexture(0, nullptr);
      break;
    case RENDERPATH_COMBINE:
      R_Mesh_BindTexture(0, nullptr);
      R_Mesh_BindTexture(1, nullptr);
      break;
    case RENDERPATH_SHADER:
      // No permutation bits and no texture binds, since this mode is asked for without features.
      R_UseShaderPermutation(SHADERMODE_DEPTH_OR_SHADOW, 0);
      break;
    default:
      break;
  }
}

void R_UseShaderShowDepth() {
  // The other paths keep whatever state they had.
  if (R_RenderPath == RENDERPATH_SHADER) R_UseShaderPermutation(SHADERMODE_SHOWDEPTH, 0);
}
