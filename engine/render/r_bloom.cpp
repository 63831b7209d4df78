// The bloom glow of render path 2: the frame (or the high-dynamic-range
// scene) copied into the small bloom texture, sharpened, blurred in two
// separable directions and darkened, one texture reused by copying the
// frame buffer back after every step.
#include <algorithm>
#include <cmath>
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_postprocess.h"
#include "render/r_shader.h"
#include "render/render.h"
#include "render/render_local.h"

// The bloom coordinates moved by one blur tap; rewritten for every tap.
static float r_bloom_offset_texcoord2f[8];

// The corners run (0,0), (1,0), (1,1), (0,1), and every texture coordinate array drawn with this
// quad must keep that order. The blur's array starts at (0,h), so the quad's y = 0 edge shows the
// top of the used texture area.
const float r_postprocess_quad3f[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};

// Draws with whatever blend, colour and texture the caller has set; pixels feeds the statistics
// only.
void R_PostProcess_DrawQuad(int pixels) {
  R_Mesh_SetVertexArray(r_postprocess_quad3f, 0, 0);
  R_Mesh_SetColorArray(nullptr, 0, 0);
  R_Mesh_Draw(0, 4, 0, 2, R_PolygonElements32, R_PolygonElements16, 0, 0);
  r_view.stats.bloom_draw_pixels += pixels;
}

void R_PostProcess_Grab(RenderTexture* texture, const Viewport& v) {
  R_Mesh_GrabToTexture(texture, 0, 0, v.x, v.y, v.width, v.height);
  r_view.stats.bloom_copy_pixels += v.width * v.height;
}

static void R_Bloom_GrabViewport() { R_PostProcess_Grab(r_bloom_state.texture_bloom, r_bloom_state.viewport); }

static int R_Bloom_Pixels() { return r_bloom_state.bloom_width * r_bloom_state.bloom_height; }

// Overwrites the bloom viewport with the screen texture times colorscale, then grabs it. The drawn
// image also stays in the frame buffer, where R_Bloom_Sharpen multiplies onto it.
void R_Bloom_CopyScreen(float colorscale) {
  BloomState& b = r_bloom_state;
  r_view.stats.bloom_passes++;
  CHECKGLERROR;
  R_View_Apply(&b.viewport);
  GL_SetBlendFunc(GL_ONE, GL_ZERO);
  GL_SetColor(colorscale, colorscale, colorscale, 1);
  R_Mesh_SetTexCoordArray(0, 2, b.screen_texcoord2f, 0, 0);
  R_UseShaderTexture(b.texture_screen);
  R_PostProcess_DrawQuad(R_Bloom_Pixels());
  R_Bloom_GrabViewport();
}

void R_Bloom_CopyHDRScene() { R_PostProcess_Grab(r_bloom_state.texture_bloom, r_view.view.viewport); }

// Squares the glow until the exponent is reached, so that only bright
// areas keep much of it.
static void R_Bloom_Sharpen() {
  const BloomState& b = r_bloom_state;
  const float e = r_bloom_colorexponent.value;
  float x = 1;
  while (x < std::min(e, 32.0f)) {
    // With this blend a pass gives 2 * r * texture * frame. At r = 1 a value of 0.5 stays 0.5
    // while 0.25 falls to 0.125. An exponent of 3 takes two passes, x = 2 with r = 1 and x = 4
    // with r = 0.75; an exponent of 1 or less takes none, and the limit of 32 allows at most five.
    x *= 2;
    const float r = std::clamp(e / x, 0.0f, 1.0f);
    GL_SetBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
    GL_SetColor(r, r, r, 1);
    R_UseShaderTexture(b.texture_bloom);
    R_Mesh_SetTexCoordArray(0, 2, b.bloom_texcoord2f, 0, 0);
    R_PostProcess_DrawQuad(R_Bloom_Pixels());
    // The next pass samples the texture, so it must hold this pass's result before the loop goes
    // on.
    R_Bloom_GrabViewport();
  }
}

// One blur direction: 2 range + 1 additive taps along (dx, dy).
static void R_Bloom_BlurDirection(int range, float brighten, int dx, int dy) {
  const BloomState& b = r_bloom_state;
  // The glow fills only part of its texture, so w and h are the used fractions of it.
  const float w = static_cast<float>(b.bloom_width) / static_cast<float>(b.bloom_texture_width);
  const float h = static_cast<float>(b.bloom_height) / static_cast<float>(b.bloom_texture_height);
  GL_SetBlendFunc(GL_ONE, GL_ZERO);
  for (int t = -range; t <= range; t++) {
    const float ox = static_cast<float>(t * dx) / static_cast<float>(b.bloom_texture_width);
    const float oy = static_cast<float>(t * dy) / static_cast<float>(b.bloom_texture_height);
    const float corners[8] = {ox, oy + h, ox + w, oy + h, ox + w, oy, ox, oy};
    std::copy(corners, corners + 8, r_bloom_offset_texcoord2f);
    float r = brighten / static_cast<float>(2 * range + 1);
    // The weight falls off as a parabola: with range 4, tap 0 counts 1, taps at 2 count 0.75 and
    // the end taps 0. Range 0 leaves a single unshifted tap and must skip this division.
    if (range >= 1) r *= 1 - static_cast<float>(t * t) / static_cast<float>(range * range);
    GL_SetColor(r, r, r, 1);
    R_PostProcess_DrawQuad(R_Bloom_Pixels());
    // The first tap replaces the old frame contents; the later ones add to it.
    GL_SetBlendFunc(GL_ONE, GL_ONE);
  }
  // Grabbed only after the last tap, so that all taps of a direction sample the same unblurred
  // image and the second direction starts from the first one's result.
  R_Bloom_GrabViewport();
}

// Takes the subtraction amount off the whole glow, where the GL can subtract.
static void R_Bloom_Subtract() {
  const BloomState& b = r_bloom_state;
  const float k = r_bloom_colorsubtract.value;
  if (!(k > 0) || !gl_caps.blend_subtract || !glBlendEquationEXT) return;
  GL_SetBlendFunc(GL_ONE, GL_ZERO);
  R_UseShaderTexture(b.texture_bloom);
  R_Mesh_SetTexCoordArray(0, 2, b.bloom_texcoord2f, 0, 0);
  GL_SetColor(1, 1, 1, 1);
  R_PostProcess_DrawQuad(R_Bloom_Pixels());
  GL_SetBlendFunc(GL_ONE, GL_ONE);
  // The result becomes frame minus k in each channel. The equation has to go back to GL_FUNC_ADD
  // afterwards, or later blended draws would subtract too.
  glBlendEquationEXT(GL_FUNC_REVERSE_SUBTRACT);
  R_UseShaderTexture(nullptr);
  GL_SetColor(k, k, k, 1);
  R_PostProcess_DrawQuad(R_Bloom_Pixels());
  glBlendEquationEXT(GL_FUNC_ADD);
  R_Bloom_GrabViewport();
}

void R_Bloom_MakeTexture() {
  BloomState& b = r_bloom_state;
  // The blur divides by both texture sizes, so they must be positive.
  if (!b.texture_bloom || b.bloom_texture_width <= 0 || b.bloom_texture_height <= 0) return;
  r_view.stats.bloom_passes++;
  R_View_ResetState2D();
  R_Mesh_SetVertexArray(r_postprocess_quad3f, 0, 0);
  CHECKGLERROR;
  R_View_Apply(&b.viewport);
  R_Bloom_Sharpen();
  // Scales the blur with the bloom width: a setting of 4 gives range 4 at width 320 and range 2 at
  // 160.
  const int range = r_bloom_blur.integer * b.bloom_width / 320;
  float brighten = r_bloom_brighten.value;
  if (r_hdr.integer) brighten *= r_hdr_range.value;
  // Each of the two directions multiplies by this factor, so each gets the root: 4 becomes 2 and
  // 2.
  brighten = std::sqrt(brighten);
  if (range >= 1) brighten *= static_cast<float>((3 * range) / (2 * range - 1));
  R_UseShaderTexture(b.texture_bloom);
  // Set once for both directions; R_Bloom_BlurDirection rewrites the array's contents before each
  // draw.
  R_Mesh_SetTexCoordArray(0, 2, r_bloom_offset_texcoord2f, 0, 0);
  R_Bloom_BlurDirection(range, brighten, 0, 1);
  R_Bloom_BlurDirection(range, brighten, 1, 0);
  R_Bloom_Subtract();
}

void R_Bloom_StartFrameIfShaders() {
  if (R_RenderPath == RENDERPATH_SHADER) R_Bloom_Prepare();
}
