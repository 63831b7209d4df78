// The per-draw set-up under Xvfb: the same 2D frame (console-font text, a
// tinted picture, a vertex-coloured fill) on render paths 0, 1 and 2 within
// a small tolerance and without a GL error under gl_paranoid; the variant or
// the texture-unit state each generic call selects.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/cvar.h"
#include "host/host_test_support.h"
#include "hud/draw.h"
#include "hud/font.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_shader.h"
#include "render/r_shader_surface.h"
#include "render/r_textures.h"
#include "render/render.h"
#include "render/render_local.h"
#include "window_support.h"

namespace {
// The script writes two images under kv1/gfx. Cell c of the font sheet is one flat colour, (c, 255
// - c, 128), so 'H' (72), in column 8 of row 4, is a block of (72, 183, 128). The ramp encodes its
// own coordinates: red is 4x and green is 4y, so a sampled colour tells which texel was read.
const char* kFixtures = R"PY(
import os
from PIL import Image
os.makedirs('kv1/gfx', exist_ok=True)
img = Image.new('RGBA', (256, 256))
for c in range(256):
    img.paste(Image.new('RGBA', (16, 16), (c, 255 - c, 128, 255)), ((c % 16) * 16, (c // 16) * 16))
img.save('kv1/gfx/blocks.tga')
ramp = Image.new('RGBA', (64, 64))
ramp.putdata([(x * 4, y * 4, 200, 255) for y in range(64) for x in range(64)])
ramp.save('kv1/gfx/ramp.tga')
)PY";

// The engine starts once per process and the tests here share it, so what a test leaves in cvars
// or surface state reaches the next one. The flag is set before the work, so a failed start is not
// tried again.
void Start() {
  static bool started;
  if (started) return;
  started = true;
  const ScratchDir& dir =
      HostTest_StartEngine("window_shader_setup", {"-window", "-width", "640", "-height", "480", "+gl_paranoid", "1"});
  dir.WriteFile("fixtures.py", kFixtures);
  ASSERT_EQ(system(("cd '" + dir.Path() + "' && /usr/bin/python3 fixtures.py").c_str()), 0);
}

// Restarts the video on the path; false when the driver refused it.
bool UsePath(int path) {
  // Path 0 gives both cvars 0, path 1 sets vid_gl13 alone and path 2 sets both. They must come
  // before vid_restart, which picks the path. The console size equals the window size, so one 2D
  // unit is one pixel.
  std::string line = "vid_gl20 " + std::to_string(path == 2) + "; vid_gl13 " + std::to_string(path >= 1) +
                     "; vid_restart; vid_conwidth 640; vid_conheight 480; loadfont menu gfx/blocks\n";
  Window_Console(line.c_str());
  return R_RenderPath == path;
}

std::vector<unsigned char> DrawFrame() {
  Draw_Invalidate2D();
  Draw_ResetClipArea();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Reset after the clear and before the drawing, so the caller's check covers the draws and the
  // read-back of this frame and no earlier error.
  gl_errornumber = 0;
  Draw_String(0, 0, "^1Hello ^7world", 0, 16, 16, 1, 1, 1, 1, 1, 1, 0, nullptr, false, FONT_MENU);
  Draw_Pic(100, 100, Draw_CachePic("gfx/ramp", 0), 128, 128, 1, 0.5f, 1, 1, 0);
  Draw_Fill(300, 100, 50, 50, 0.25f, 0.75f, 0.5f, 1, 0);
  Draw_Fill(320, 120, 50, 50, 1, 0, 0, 0.5f, 0);  // blended over the first fill
  std::vector<unsigned char> rgb(640 * 480 * 3);
  // Rows come bottom first. A row is 640 x 3 = 1920 bytes, a multiple of 4, so the default pack
  // alignment adds no padding and the buffer size is exact.
  glReadPixels(0, 0, 640, 480, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  return rgb;
}

// Reads the renderer's own record of the 2D binding, where 0 means no texture; GL itself is not
// asked.
unsigned int Name(unsigned int unit) { return gl_state.units[unit].t2d; }

// A uniform's value in the current program.
std::vector<float> Uniform(int location, int count) {
  // GL writes as many floats as the uniform has, 16 for a 4 x 4 matrix, so the buffer has room for
  // that before it is cut to count.
  std::vector<float> back(16, -1);
  // A uniform the variant lacks has a negative location. The empty result then differs from the
  // expected vector, so the comparison fails instead of reading nothing.
  if (location < 0 || !r_shader_current) return {};
  reinterpret_cast<void (*)(unsigned, int, float*)>(*GL_EntryVariable("glGetUniformfvARB"))(
      r_shader_current->program, location, back.data());
  back.resize(count);
  return back;
}

// Plain inputs: an opaque world surface with a lightmap, no fog, no shadows.
void ResetSurfaceInputs() {
  r_surface_texture = {};
  r_surface_state = {};
  r_surface_shadow = {};
  r_surface_water = {};
  // ONE, ZERO overwrites the target. The surface test expects these two factors back from the
  // passes that do not add light.
  r_surface_texture.blendfunc1 = GL_ONE;
  r_surface_texture.blendfunc2 = GL_ZERO;
  r_surface_texture.alpha = 1;
  r_surface_state.use_lightmap_texture = true;
  for (float& c : r_surface_state.color_mod) c = 1;
  r_view.fog.enabled = false;
}
}  // namespace

TEST(WindowShaderSetup, TwoDFrameIsTheSameOnEveryPathWithoutGLErrors) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  ASSERT_TRUE(UsePath(0));
  std::vector<unsigned char> reference = DrawFrame();
  EXPECT_EQ(gl_errornumber, 0);
  // Something was drawn: the picture's tinted ramp at its far corner.
  const unsigned char* corner = &reference[(static_cast<size_t>(479 - 226) * 640 + 226) * 3];
  // The picture covers pixels 100 to 227, so pixel 226 falls in texel 63 of 64: red 63 x 4 = 252,
  // and green 252 x 0.5 = 126 through the tint. The row index is 479 - 226 because the read-back
  // starts at the bottom.
  EXPECT_NEAR(corner[0], 252, 4);
  EXPECT_NEAR(corner[1], 126, 4);
  for (int path : {1, 2}) {
    ASSERT_TRUE(UsePath(path)) << path;
    std::vector<unsigned char> frame = DrawFrame();
    EXPECT_EQ(gl_errornumber, 0) << "path " << path;
    if (path == 2) {
      ASSERT_NE(r_shader_current, nullptr);
      EXPECT_NE(r_shader_current->program, 0u);
    }
    size_t off = 0;
    int worst = 0;
    for (size_t i = 0; i < frame.size(); i++) {
      // The comparison is per colour byte, not per pixel: one pixel that is off in three channels
      // adds 3 to the count.
      int d = abs(frame[i] - reference[i]);
      if (d > 3) off++;
      worst = d > worst ? d : worst;
    }
    // Edge texels may round differently; the frame as a whole matches.
    EXPECT_LT(off, 64u) << "path " << path << " worst " << worst;
  }
}

TEST(WindowShaderSetup, GenericSelectsTheVariantOrUnitStateOfItsTextures) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  unsigned char white[4] = {255, 255, 255, 255};
  // Pools live in the renderer's memory: made after each restart.
  ASSERT_TRUE(UsePath(2));
  TexturePool* pool = R_NewTexturePool();
  RenderTexture* a = R_CreateTexture2D(pool, "a", 1, 1, white, TEXFMT_RGBA, 0, nullptr);
  RenderTexture* b = R_CreateTexture2D(pool, "b", 1, 1, white, TEXFMT_RGBA, 0, nullptr);
  struct Case {
    RenderTexture *first, *second;
    int combine;
    int exact;
    uint32_t permutation;
  };
  // In these rows 0x1 goes with a first texture, 0x1000 with a second and 0x4000 with the exact
  // cvar. The combine mode adds 0x8 for modulate, 0x400 for add, 0x2 for decal and nothing for
  // replace. With no second texture GL_ADD gives the same 0x9 as GL_MODULATE. So a, b, GL_ADD,
  // exact is 0x1 + 0x1000 + 0x400 + 0x4000 = 0x5401.
  const Case cases[] = {
      {a, nullptr, GL_MODULATE, 0, 0x9},     {nullptr, nullptr, GL_MODULATE, 0, 0x8},
      {a, nullptr, GL_ADD, 0, 0x9},          {a, nullptr, GL_MODULATE, 1, 0x4009},
      {a, b, GL_MODULATE, 0, 0x1009},        {a, b, GL_ADD, 0, 0x1401},
      {a, b, GL_ADD, 1, 0x5401},             {a, b, GL_DECAL, 0, 0x1003},
      {a, b, GL_REPLACE, 0, 0x1001},         {nullptr, b, GL_ADD, 0, 0x1400},
  };
  for (const Case& c : cases) {
    // Set before the selection, because the permutation is worked out from the cvar at that call.
    Cvar_SetQuickFloat(&r_shadow_glossexact, static_cast<float>(c.exact));
    gl_errornumber = 0;
    R_UseShaderGeneric(c.first, c.second, c.combine, 1);
    ASSERT_NE(r_shader_current, nullptr);
    EXPECT_EQ(r_shader_current->mode, SHADERMODE_GENERIC);
    EXPECT_EQ(r_shader_current->permutation, c.permutation) << std::hex << c.permutation;
    EXPECT_EQ(gl_errornumber, 0);
    // Without a first texture the variant has no sampler for it.
    EXPECT_EQ(r_shader_current->loc_Texture_First >= 0, c.first != nullptr);
    if (c.first) {
      EXPECT_EQ(Name(0), c.first->texnum);
    }
    if (c.second) {
      EXPECT_EQ(Name(1), c.second->texnum);
    }
  }
  // Put back to 0, since later tests in this process share the cvar and would otherwise get 0x4000
  // in their permutations.
  Cvar_SetQuickFloat(&r_shadow_glossexact, 0);
  R_UseShaderDepthOrShadow();
  EXPECT_EQ(r_shader_current->mode, SHADERMODE_DEPTH_OR_SHADOW);
  EXPECT_EQ(r_shader_current->permutation, 0u);
  R_UseShaderShowDepth();
  EXPECT_EQ(r_shader_current->mode, SHADERMODE_SHOWDEPTH);
  EXPECT_NE(r_shader_current->program, 0u);
  R_FreeTexturePool(&pool);

  // Fixed function: path 1 combines the second on unit 1; path 0 has one unit's worth.
  for (int path : {1, 0}) {
    ASSERT_TRUE(UsePath(path));
    pool = R_NewTexturePool();
    a = R_CreateTexture2D(pool, "a", 1, 1, white, TEXFMT_RGBA, 0, nullptr);
    b = R_CreateTexture2D(pool, "b", 1, 1, white, TEXFMT_RGBA, 0, nullptr);
    // The last argument is the colour scale. On path 1 it has to arrive as rgbscale 2 on unit 1,
    // next to the add, while unit 0 keeps plain modulate.
    R_UseShaderGeneric(a, b, GL_ADD, 2);
    EXPECT_EQ(Name(0), a->texnum) << path;
    EXPECT_EQ(Name(1), path == 1 ? b->texnum : 0u) << path;
    if (path == 1) {
      EXPECT_EQ(gl_state.units[1].combinergb, GL_ADD);
      EXPECT_EQ(gl_state.units[1].rgbscale, 2);
      EXPECT_EQ(gl_state.units[0].combine, GL_MODULATE);
    }
    // With no texture both units must be emptied. A binding left on unit 1 would go on being
    // combined into later draws.
    R_UseShaderTexture(nullptr);
    EXPECT_EQ(Name(0), 0u) << path;
    EXPECT_EQ(Name(1), 0u) << path;
    // Binds the textures again so that the zeros expected after the depth set-up show an unbinding
    // and not the state left by the call before.
    R_UseShaderGeneric(a, b, GL_MODULATE, 1);
    R_UseShaderDepthOrShadow();
    EXPECT_EQ(Name(0), 0u) << path;
    EXPECT_EQ(Name(1), 0u) << path;
    EXPECT_EQ(gl_errornumber, 0);
    R_FreeTexturePool(&pool);
  }
}

TEST(WindowShaderSetup, SurfaceChoosesModeFeaturesBlendAndUniforms) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  ASSERT_TRUE(UsePath(2));
  const float lightcolor[3] = {1, 1, 1};
  struct Case {
    const char* what;
    uint32_t flags;
    int pass;
    float diffuse, specular;
    int deluxemapping;
    bool fog, noselfshadow, ortho;
    int mode;
    uint32_t permutation;
  };
  // Rows that differ in one input show what it decides. Specular 0 or 1 in the light pass gives
  // 0x1 or 0x1001, and the no-self-shadow flag removes the 0x2100000 (ortho 0x2000000 plus 2D
  // 0x100000) that the same shadow inputs give in the row above.
  const Case cases[] = {
      {"fullbright in fog", MF_FULLBRIGHT, 0, 1, 1, 0, true, false, false, SHADERMODE_FLATCOLOR, 0x20},
      {"light pass, diffuse only", 0, 2, 0.5f, 0, 0, false, false, false, SHADERMODE_LIGHTSOURCE, 0x1},
      {"light pass with specular", 0, 2, 1, 1, 0, false, false, false, SHADERMODE_LIGHTSOURCE, 0x1001},
      {"deluxe 2, no deluxe maps", 0, 0, 1, 0, 2, false, false, false,
       SHADERMODE_LIGHTDIRECTIONMAP_TANGENTSPACE, 0x1},
      {"deluxe 0, lightmap", 0, 0, 1, 1, 0, false, false, false, SHADERMODE_LIGHTMAP, 0},
      {"deluxe 1, lightmap", 0, 0, 1, 1, 1, false, false, false, SHADERMODE_LIGHTMAP, 0},
      {"ortho shadows", MF_MODELLIGHT, 0, 1, 1, 0, false, false, true, SHADERMODE_LIGHTDIRECTION, 0x2100000},
      {"no self shadow", MF_MODELLIGHT, 0, 1, 1, 0, false, true, true, SHADERMODE_LIGHTDIRECTION, 0},
      {"directional model light", MF_MODELLIGHT_DIRECTIONAL, 0, 1, 1, 0, false, false, false,
       SHADERMODE_LIGHTDIRECTION, 0x1001},
      {"water background", MF_WATERSHADER, 1, 1, 1, 0, false, false, false, SHADERMODE_WATER, 0},
      {"deferred alpha test", MF_ALPHATEST, 3, 1, 1, 0, false, false, false, SHADERMODE_DEFERREDGEOMETRY,
       0x8000000},
  };
  for (const Case& c : cases) {
    // Start each row from the plain surface; flags, fog or shadow inputs of the row before would
    // otherwise change the mode or the permutation.
    ResetSurfaceInputs();
    r_surface_texture.materialflags = c.flags;
    r_view.fog.enabled = c.fog;
    r_view.fog.plane_view_above = false;
    r_surface_shadow.use_ortho = c.ortho;
    r_surface_shadow.use_2d = c.ortho;
    r_surface_state.entity_flags = c.noselfshadow ? static_cast<int>(RENDER_NOSELFSHADOW) : 0;
    Cvar_SetQuickFloat(&r_glsl_deluxemapping, static_cast<float>(c.deluxemapping));
    gl_errornumber = 0;
    R_UseShaderSurface(lightcolor, false, 1, c.diffuse, c.specular, c.pass);
    ASSERT_NE(r_shader_current, nullptr) << c.what;
    EXPECT_EQ(r_shader_current->mode, c.mode) << c.what;
    EXPECT_EQ(r_shader_current->permutation, c.permutation) << c.what << std::hex << " " << r_shader_current->permutation;
    EXPECT_NE(r_shader_current->program, 0u) << c.what;
    EXPECT_EQ(gl_errornumber, 0) << c.what;
    // Pass 2 adds light onto what is drawn already, so it replaces the surface's own factors with
    // SRC_ALPHA, ONE. Passes 0, 1 and 3 keep the ONE, ZERO from the reset.
    bool additive = c.pass == 2;
    EXPECT_EQ(gl_state.blendfunc1, additive ? GL_SRC_ALPHA : GL_ONE) << c.what;
    EXPECT_EQ(gl_state.blendfunc2, additive ? GL_ONE : GL_ZERO) << c.what;
    // Holds for the alpha-tested row as well: there the test is part of the variant, as bit
    // 0x8000000, and the fixed-function state stays off.
    EXPECT_EQ(gl_state.alphatest, 0) << c.what;
  }
  Cvar_SetQuickFloat(&r_glsl_deluxemapping, 0);

  // Flat colour takes the colour modulation as its ambient; its scales are ignored.
  ResetSurfaceInputs();
  r_surface_texture.materialflags = MF_FULLBRIGHT;
  r_surface_state.color_mod[0] = 0.25f;
  r_surface_state.color_mod[1] = 0.5f;
  r_surface_state.color_mod[2] = 0.75f;
  r_view.fog.enabled = true;
  r_view.fog.color[0] = 0.5f;
  // Both scales are 3, yet the ambient read back is 0.25, 0.5, 0.75 and not three times that.
  // These values are exact in binary, so the vectors can be compared for equality.
  R_UseShaderSurface(lightcolor, false, 3, 3, 0, 0);
  EXPECT_EQ(Uniform(r_shader_current->loc_Color_Ambient, 3), (std::vector<float>{0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(Uniform(r_shader_current->loc_FogColor, 3), (std::vector<float>{0.5f, 0, 0}));
  // An additive surface in fog is never tinted.
  r_surface_texture.materialflags = MF_FULLBRIGHT | MF_ADD;
  // Fog is still on with red 0.5, so the black fog colour can come only from the added MF_ADD
  // flag.
  R_UseShaderSurface(lightcolor, false, 1, 1, 0, 0);
  EXPECT_EQ(Uniform(r_shader_current->loc_FogColor, 3), (std::vector<float>{0, 0, 0}));
  ResetSurfaceInputs();

  // Fixed function sets the same blending and alpha test but no variant.
  ASSERT_TRUE(UsePath(1));
  ResetSurfaceInputs();
  r_surface_texture.materialflags = MF_ALPHATEST;
  R_UseShaderSurface(lightcolor, false, 1, 1, 0, 2);
  EXPECT_EQ(gl_state.blendfunc1, GL_SRC_ALPHA);
  EXPECT_EQ(gl_state.alphatest, 1);
  // The same material in pass 1 must switch off the alpha test and blending that the pass 2 call
  // just turned on.
  R_UseShaderSurface(lightcolor, false, 1, 1, 0, 1);
  EXPECT_EQ(gl_state.alphatest, 0);
  EXPECT_EQ(gl_state.blend, 0);
  EXPECT_EQ(gl_errornumber, 0);
  ResetSurfaceInputs();
}
