// The final full-screen pass of the main view: a plain tint on the
// fixed-function paths; on the shader path motion blur over the previous
// frame's copy, the bloom build and the post-process shader (bloom, tint,
// user taps, saturation, gamma ramps). Also the gamma ramps texture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include "client/client.h"
#include "hud/screen.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_postprocess.h"
#include "render/r_shader.h"
#include "render/r_textures.h"
#include "render/render.h"
#include "render/render_local.h"
#include "render/vid.h"

// Finishes the main view in R_BlendView, which picks between a blended tint and the shader pass.
// On the shader path the order matters: the old screen copy is blended over the new frame, the
// result is grabbed into that same texture, bloom is built from it, and the post-process shader
// then redraws the view from both textures. The motion blur keeps a running average speed between
// frames, and the gamma ramps texture is rebuilt only when its change counter moves.
RenderTexture* r_texture_gammaramps;
static unsigned int r_gammaramps_serial;  // gamma tables' change counter it was built from
static float r_motionblur_average_speed;

static int R_ViewPixels() { return r_view.view.viewport.width * r_view.view.viewport.height; }

// The view blend laid over the frame by the fixed-function blend.
static void R_PostProcess_Tint() {
  if (r_view.blend[3] < 1.0f / 256.0f) return;
  R_View_ResetState2D();
  R_UseShaderTexture(nullptr);
  GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  GL_SetColor(r_view.blend[0], r_view.blend[1], r_view.blend[2], r_view.blend[3]);
  R_PostProcess_DrawQuad(R_ViewPixels());
}

void R_MotionBlur_Reset() { r_motionblur_average_speed = 0; }

// Averages the speed over time, maps it to a strength, and turns that into a blend alpha that
// depends on the frame time. Each call advances the average, so a second call in one frame would
// count that frame twice.
float R_MotionBlur_Alpha(float speed, double dt, float damagepercent, float u) {
  // The share of the new speed in the average: a step of 0.01 with r_motionblur_vcoeff 0.05 gives
  // 0.2, so from rest a speed of 400 brings the average to 80.
  const float a = std::clamp(static_cast<float>(dt) / std::max(0.001f, r_motionblur_vcoeff.value), 0.0f, 1.0f);
  r_motionblur_average_speed = r_motionblur_average_speed * (1 - a) + speed * a;
  const float vmin = r_motionblur_vmin.value, bmin = r_motionblur_bmin.value;
  // Position of the average between vmin and vmax: 450 between 300 and 600 gives 0.5, and a bmin
  // of 0.5 then lifts it to 0.75. The floor of 1 keeps the divisor positive when vmax is not above
  // vmin.
  float s =
      std::clamp((r_motionblur_average_speed - vmin) / std::max(1.0f, r_motionblur_vmax.value - vmin), 0.0f, 1.0f);
  s = s * (1 - bmin) + bmin;
  const float strength = r_motionblur.value * s / 80 + r_damageblur.value * damagepercent / 1600;
  // Shorter frames keep more of the old picture: a strength of 0.0047 gives about 0.37 at 0.01
  // seconds and 0.21 at 0.02. The floor on the time step avoids dividing by zero when the clock
  // stands still.
  float alpha = 1 - std::exp(-strength / std::max(0.0001f, static_cast<float>(dt)));
  const float r = r_motionblur_randomize.value;
  // Scales by a factor between 1 - r and 1 + r, so 0.1 varies alpha by up to a tenth either way.
  // Above 1 the factor can turn negative, which the next line cuts to 0.
  alpha *= 1 - r + 2 * r * u;
  alpha = alpha < 0 ? 0 : std::min(alpha, r_motionblur_maxblur.value);
  cl.motionbluralpha = alpha;
  return alpha;
}

// The previous frame's copy laid over the new frame by the speed's alpha.
static void R_PostProcess_MotionBlur() {
  if (R_StereoActive() || !(r_motionblur.value > 0 || r_damageblur.value > 0)) return;
  const float* v = cl.movement_velocity;
  const float speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const float u = (static_cast<float>(rand()) + 0.5f) / 2147483648.0f;
  const float alpha = R_MotionBlur_Alpha(speed, cl.time - cl.previous_time, cl.cshifts[1].percent, u);
  // Tested after the alpha is computed, so environment map views still advance the average and the
  // stored alpha. The negated comparison also stops a NaN.
  if (!(alpha > 0) || r_view.envmap) return;
  GL_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  GL_SetColor(1, 1, 1, alpha);
  R_UseShaderTexture(r_bloom_state.texture_screen);
  R_Mesh_SetTexCoordArray(0, 2, r_bloom_state.screen_texcoord2f, 0, 0);
  R_PostProcess_DrawQuad(R_ViewPixels());
}

// Switches of the post-process variant for this frame's settings.
static uint32_t R_PostProcess_Permutation() {
  uint32_t permutation = 0;
  if (r_bloom_state.texture_bloom) permutation |= SHADERPERMUTATION_BLOOM;
  if (r_view.blend[3] > 0) permutation |= SHADERPERMUTATION_VIEWTINT;
  // The ramps texture is built under the same condition by the frame's settings.
  if (v_glslgamma.integer && !vid_gamma_trivial && r_texture_gammaramps) permutation |= SHADERPERMUTATION_GAMMARAMPS;
  if (r_glsl_postprocess.integer) permutation |= SHADERPERMUTATION_POSTPROCESSING;
  if (!R_StereoAnaglyphActive() && r_glsl_saturation.value != 1) permutation |= SHADERPERMUTATION_SATURATION;
  return permutation;
}

// The four user vectors, missing components 0.
static void R_PostProcess_UserVectors(float vectors[4][4]) {
  const Cvar* sources[4] = {&r_glsl_postprocess_uservec1, &r_glsl_postprocess_uservec2, &r_glsl_postprocess_uservec3,
                            &r_glsl_postprocess_uservec4};
  for (int i = 0; i < 4; i++) {
    float* x = vectors[i];
    x[0] = x[1] = x[2] = x[3] = 0;
    sscanf(sources[i]->string, "%f %f %f %f", &x[0], &x[1], &x[2], &x[3]);
  }
}

static void R_PostProcess_Shader(uint32_t permutation) {
  const BloomState& b = r_bloom_state;
  float user[4][4];
  R_PostProcess_UserVectors(user);
  R_View_ResetState2D();
  R_Mesh_SetVertexArray(r_postprocess_quad3f, 0, 0);
  GL_SetColor(1, 1, 1, 1);
  // Replaces the frame instead of blending, since the shader's input already holds the picture.
  GL_SetBlendFunc(GL_ONE, GL_ZERO);
  R_Mesh_SetTexCoordArray(0, 2, b.screen_texcoord2f, 0, 0);
  R_Mesh_SetTexCoordArray(1, 2, b.bloom_texcoord2f, 0, 0);
  R_UseShaderPermutation(SHADERMODE_POSTPROCESS, permutation);
  const ShaderPermutation* p = r_shader_current;
  if (p) {
    // A sampler that the chosen variant does not use has location -1, and its texture unit is left
    // alone.
    if (p->loc_Texture_First >= 0) R_Mesh_BindTexture(0, b.texture_screen);
    if (p->loc_Texture_Second >= 0) R_Mesh_BindTexture(1, b.texture_bloom);
    if (p->loc_Texture_GammaRamps >= 0) R_Mesh_BindTexture(2, r_texture_gammaramps);
    GL_Uniform4f(p->loc_ViewTintColor, r_view.blend[0], r_view.blend[1], r_view.blend[2], r_view.blend[3]);
    if (b.screen_texture_width > 0 && b.screen_texture_height > 0)
      GL_Uniform2f(p->loc_PixelSize, 1.0f / static_cast<float>(b.screen_texture_width),
                   1.0f / static_cast<float>(b.screen_texture_height));
    const int locations[4] = {p->loc_UserVec1, p->loc_UserVec2, p->loc_UserVec3, p->loc_UserVec4};
    for (int i = 0; i < 4; i++) GL_Uniform4f(locations[i], user[i][0], user[i][1], user[i][2], user[i][3]);
    GL_Uniform1f(p->loc_Saturation, r_glsl_saturation.value);
    if (vid_pixel_width > 0 && vid_pixel_height > 0)
      GL_Uniform2f(p->loc_PixelToScreenTexCoord, 1.0f / static_cast<float>(vid_pixel_width),
                   1.0f / static_cast<float>(vid_pixel_height));
  }
  R_PostProcess_DrawQuad(R_ViewPixels());
}

void R_BlendView() {
  if (R_RenderPath != RENDERPATH_SHADER) {
    R_PostProcess_Tint();
    return;
  }
  const uint32_t permutation = R_PostProcess_Permutation();
  BloomState& b = r_bloom_state;
  if (b.texture_screen) {
    if (r_bloom_blur.value < 1) Cvar_SetQuickFloat(&r_bloom_blur, 1);
    R_View_ResetState2D();
    R_Mesh_SetVertexArray(r_postprocess_quad3f, 0, 0);
    R_PostProcess_MotionBlur();
    // Grabbed after the blur, so older frames fade out step by step: at alpha 0.5 the last frame
    // weighs 0.25 and the one before it 0.125. Tint and bloom come later and so never build up in
    // the copy.
    R_PostProcess_Grab(b.texture_screen, r_view.view.viewport);
  } else if (!b.texture_bloom) {
    R_PostProcess_Tint();
    return;
  }
  // Has to follow the grab, because R_Bloom_CopyScreen draws from the screen texture. With r_hdr
  // on, the bloom texture is used as it stands.
  if (b.texture_bloom && !r_hdr.integer) {
    R_Bloom_CopyScreen(r_bloom_colorscale.value);
    R_Bloom_MakeTexture();
  }
  R_PostProcess_Shader(permutation);
}

void R_UpdateGammaRampsTexture() {
  // The null test also makes a failed creation try again on the next call, even though the counter
  // was already recorded.
  if (r_texture_gammaramps && r_gammaramps_serial == vid_gamma_change_counter) return;
  r_gammaramps_serial = vid_gamma_change_counter;
  unsigned short ramps[3 * 256];
  VID_BuildGammaRamp(ramps, 256);
  unsigned char texels[256 * 4];
  for (int i = 0; i < 256; i++) {
    // Rounds 16 bits to 8: 32768 becomes 128 and 65535 becomes 255.
    for (int c = 0; c < 3; c++)  // blue, green, red from the ramps red, green, blue
      texels[i * 4 + 2 - c] = static_cast<unsigned char>(ramps[c * 256 + i] * 255.0f / 65535.0f + 0.5f);
    texels[i * 4 + 3] = 0;
  }
  if (r_texture_gammaramps)
    R_UpdateTexture(r_texture_gammaramps, texels, 0, 0, 256, 1);
  else
    r_texture_gammaramps =
        R_CreateTexture2D(r_main_texturepool, "gammaramps", 256, 1, texels, TEXFMT_BGRA,
                          TEXFLAG_KEEPPIXELS | TEXFLAG_PERSISTENT | TEXFLAG_LINEAR | TEXFLAG_CLAMP, nullptr);
}
