// The particle font and batches through the GL recorder: the generated
// atlas's table, a 1024-pixel font image, the layout file's lines and
// messages, and the quads, colours and draw runs of particle batches.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include "client/cl_test_support.h"
#include "core/console.h"
#include "effects/particles.h"
#include "fs/fs_test_support.h"
#include "render/gl_backend.h"
#include "render/r_skin.h"
#include "render/r_textures.h"
#include "render/render.h"
#include "render/vid.h"
#include "support/gl_recorder.h"

namespace {

// An uncompressed 32-bit TGA of one colour, bottom-up.
std::string Tga(int width, int height, unsigned char r, unsigned char g, unsigned char b) {
  // The 18-byte header says type 2 (uncompressed true colour) and 32 bits a pixel; width and
  // height are little-endian 16-bit values, so 1024 is stored as bytes 0 and 4.
  std::string out(18, '\0');
  out[2] = 2;
  out[12] = static_cast<char>(width & 255), out[13] = static_cast<char>(width >> 8);
  out[14] = static_cast<char>(height & 255), out[15] = static_cast<char>(height >> 8);
  out[16] = 32;
  // Eight alpha bits with the top-left flag (0x20) clear, which makes the rows run bottom-up.
  // Pixels follow in blue, green, red, alpha order.
  out[17] = 8;
  for (int i = 0; i < width * height; i++)
    out += {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r), '\xff'};
  return out;
}

// The tolerance is far below one texel (1/1024 is about 0.001), so a rectangle off by a single
// texel fails.
void ExpectRect(const ParticleTexture& t, float s1, float t1, float s2, float t2, const std::string& what) {
  EXPECT_NEAR(t.s1, s1, 1e-6) << what;
  EXPECT_NEAR(t.t1, t1, 1e-6) << what;
  EXPECT_NEAR(t.s2, s2, 1e-6) << what;
  EXPECT_NEAR(t.t2, t2, 1e-6) << what;
}

}  // namespace

// SetUp leaves the particle module stopped, so a test can write its font files first; it must then
// call Start before it adds or draws particles.
class ParticleFont : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("r_particles");
    FsTestStart({"-nohome"});
    ClTest_StartOnce();
    // SetUp runs for each test but registration must happen once per process. mempool_ is static
    // for the same reason: later fixture objects reuse the pool made on the first pass.
    static bool registered;
    if (!registered) {
      registered = true;
      VID_InitShared();
      R_Textures_Register();
      R_Skin_Register();
      CL_InitParticles();
      CL_RegisterParticleRenderModule();
      mempool_ = MEM_ALLOCPOOL("Renderer", 0, nullptr);
    }
    ClTest_NewLevel(PROTOCOL_NF7);
    GLRecorder_StartBackend(1);
    R_Textures_Start();
    // The skin module takes this pool, so textures start first, then the pool is made, then skins
    // start. TearDown stops the modules in reverse.
    pool_ = R_NewTexturePool();
    R_Skin_Start(mempool_, pool_);
    // The viewer stands at x = -100 looking along +x, with +y left and +z up, so particles at x >=
    // 0 are in front. Unit colorscale and no fog keep other factors out of the expected vertex
    // colours.
    r_view.view = ViewDef{};
    r_view.view.colorscale = 1;
    r_view.view.origin[0] = -100;
    r_view.view.forward[0] = 1;
    r_view.view.left[1] = 1;
    r_view.view.up[2] = 1;
    r_view.fog.enabled = false;
  }
  void TearDown() override {
    R_Particles_Shutdown();
    R_Skin_Shutdown();
    R_Textures_Shutdown();
    GLRecorder_Stop();
  }
  // Starts the module over the files written so far.
  void Start() {
    FsTestStart({"-nohome"});
    R_Particles_Start();
  }
  // Both colours are equal, so any mix of them gives red 0xC0, green 0x80, blue 0x40. Alpha 128 is
  // half of 256.
  Particle* Add(int tex, int blend, float x) {
    const float org[3] = {x, 0, 0};
    return CL_NewParticle(org, {.type = pt_static,
                                .color1 = 0xC08040,
                                .color2 = 0xC08040,
                                .tex = tex,
                                .size = 2,
                                .alpha = 128,
                                .origin = {x, 0, 0},
                                .lifetime = 10,
                                .qualityreduction = false,
                                .blendmode = blend});
  }
  // The draw calls of a batch over slots 0..count-1.
  std::vector<GLCall> Draw(int count) {
    // Room for 256 slots, so count must not exceed that.
    int list[256];
    for (int i = 0; i < count; i++) list[i] = i;
    // Clearing first also means that GLRecorder_Named, used after Draw, sees this batch's calls
    // alone.
    GLRecorder_Clear();
    R_DrawParticleBatch(nullptr, nullptr, count, list);
    std::vector<GLCall> draws;
    for (const GLCall& c : GLRecorder_Calls())
      if (c.name.rfind("glDraw", 0) == 0) draws.push_back(c);
    return draws;
  }
  // Recorded arguments are doubles, so the address is turned back through an integer. The result
  // points at the array the renderer passed, not at a copy, and is nullptr if the call was not
  // recorded.
  static const float* Pointer(const char* name) {
    auto calls = GLRecorder_Named(name);
    return calls.empty() ? nullptr : reinterpret_cast<const float*>(static_cast<uintptr_t>(calls.back().args.back()));
  }
  std::unique_ptr<ScratchDir> dir_;
  TexturePool* pool_ = nullptr;
  static MemPool* mempool_;
  ConsoleCapture console_;
};
MemPool* ParticleFont::mempool_;

TEST_F(ParticleFont, GeneratedAtlasHas64CellsWithAOneTexelInset) {
  Start();
  const RenderTexture* font = particle_textures[0].texture;
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->inputwidth, 512);
  // Eight cells a row make 64-pixel cells. Entry 9 is column 1, row 1, from 64 to 128; one texel
  // off each side gives 65 to 127.
  ExpectRect(particle_textures[0], 1 / 512.0f, 1 / 512.0f, 63 / 512.0f, 63 / 512.0f, "entry 0");
  ExpectRect(particle_textures[9], 65 / 512.0f, 65 / 512.0f, 127 / 512.0f, 127 / 512.0f, "entry 9");
  // These are 9 plus 64, 128 and 192.
  for (int i : {73, 137, 201}) {
    EXPECT_EQ(particle_textures[i].texture, font);
    ExpectRect(particle_textures[i], particle_textures[9].s1, particle_textures[9].t1, particle_textures[9].s2,
               particle_textures[9].t2, "entries past 63 repeat the cells");
  }
  const ParticleTexture& beam = particle_textures[PARTICLETEX_BEAM];
  ASSERT_NE(beam.texture, nullptr);
  EXPECT_NE(beam.texture, font);
  EXPECT_EQ(beam.texture->inputwidth, 16);
  EXPECT_EQ(beam.texture->inputheight, 64);
  ExpectRect(beam, 0, 0, 1, 1, "beam");
}

TEST_F(ParticleFont, FontImageAndLayoutFileOverrideTheGrid) {
  dir_->WriteFile("kv1/particles/particlefont.tga", Tga(1024, 1024, 255, 255, 255));
  dir_->WriteFile("kv1/particles/beamx.tga", Tga(8, 32, 255, 0, 0));
  // The lines cover a name alone, a rectangle alone, too few numbers, an entry number out of
  // range, a blank line and the full form. The good line comes last to show that a bad one doesn't
  // end the parsing.
  dir_->WriteFile("kv1/particles/particlefont.txt",
                  "60 particles/beamx\n"
                  "5 0.1 0.2 0.3 0.4\n"
                  "7 1 2\n"
                  "300 0 0 1 1 particles/beamx\n"
                  "\n"
                  "6 0 0 0.5 0.5 particles/beamx\n");
  console_.Clear();
  Start();
  const RenderTexture* font = particle_textures[0].texture;
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->inputwidth, 1024);
  ExpectRect(particle_textures[9], 129 / 1024.0f, 129 / 1024.0f, 255 / 1024.0f, 255 / 1024.0f, "128-pixel cells");
  const RenderTexture* beamx = particle_textures[PARTICLETEX_BEAM].texture;
  ASSERT_NE(beamx, nullptr);
  EXPECT_EQ(beamx->inputwidth, 8);
  ExpectRect(particle_textures[PARTICLETEX_BEAM], 0, 0, 1, 1, "a name alone is the whole texture");
  EXPECT_EQ(particle_textures[5].texture, font);
  ExpectRect(particle_textures[5], 0.1f, 0.2f, 0.3f, 0.4f, "a rectangle of the font");
  // The same texture object as the beam entry: two lines naming one image share it.
  EXPECT_EQ(particle_textures[6].texture, beamx);
  ExpectRect(particle_textures[6], 0, 0, 0.5f, 0.5f, "lines after the bad ones still apply");
  // Entry 7 is the last cell of row 0, from 896 to 1024, so the inset leaves 897 to 1023.
  ExpectRect(particle_textures[7], (7 * 128 + 1) / 1024.0f, 1 / 1024.0f, (8 * 128 - 1) / 1024.0f, 127 / 1024.0f,
             "the bad line leaves the grid");
  const std::string text = console_.Text();
  EXPECT_NE(text.find("particles/particlefont.txt: syntax should be texnum x1 y1 x2 y2 texturename or texnum x1 y1 "
                      "x2 y2 or texnum texturename\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("particles/particlefont.txt: texnum 300 outside valid range (0 to 256)\n"), std::string::npos)
      << text;
}

TEST_F(ParticleFont, BatchesDrawOneCallPerRunOfBlendAndTexture) {
  Start();
  // Entries 0 and 1 share the font texture; the beam entry has its own.
  for (int i = 0; i < 4; i++) Add(i % 2 ? PARTICLETEX_BEAM : 0, PBLEND_ADD, static_cast<float>(i));
  EXPECT_EQ(Draw(4).size(), 4u) << "alternating textures";
  // Empties the store by hand so that the next four particles land in slots 0 to 3, the ones Draw
  // lists.
  cl.particle_count = 0;
  memset(CL_Particles(), 0, sizeof(Particle) * 4);
  cl_particlestore.freeindex = 0;
  // Entries 0 and 1 are different cells of one texture, so the change of entry doesn't split the
  // run.
  for (int i = 0; i < 4; i++) Add(i % 2, PBLEND_ADD, static_cast<float>(i));
  auto draws = Draw(4);
  ASSERT_EQ(draws.size(), 1u) << "one texture and blend mode";
  // A blend change splits the run; invmod is (zero, one minus source colour).
  CL_Particles()[2].blendmode = PBLEND_INVMOD;
  CL_Particles()[3].blendmode = PBLEND_INVMOD;
  EXPECT_EQ(Draw(4).size(), 2u);
  auto blends = GLRecorder_Named("glBlendFunc");
  ASSERT_FALSE(blends.empty());
  EXPECT_EQ(blends.back().args, (std::vector<double>{0, 0x0301}));
}

TEST_F(ParticleFont, QuadsAndColoursFollowOrientationAndBlend) {
  Start();
  Particle* p = Add(0, PBLEND_ADD, 50);
  Draw(1);
  // Fetched once and read again after the later draws, which relies on each batch filling the same
  // arrays.
  const float* v = Pointer("glVertexPointer");
  const float* c = Pointer("glColorPointer");
  ASSERT_TRUE(v && c);
  // Billboard of half-width 2: right = left x -2, up = up x 2.
  const float want[4][3] = {{50, 2, -2}, {50, 2, 2}, {50, -2, 2}, {50, -2, -2}};
  for (int k = 0; k < 4; k++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(v[k * 3 + j], want[k][j], 1e-4) << "corner " << k;
  // Add: colour / 256 x min(alpha / 256, 1); alpha 1.
  EXPECT_NEAR(c[0], 0xC0 / 256.0f * 0.5f, 1e-5);
  EXPECT_NEAR(c[1], 0x80 / 256.0f * 0.5f, 1e-5);
  EXPECT_NEAR(c[2], 0x40 / 256.0f * 0.5f, 1e-5);
  EXPECT_NEAR(c[3], 1, 1e-6);
  p->blendmode = PBLEND_ALPHA;
  Draw(1);
  // Alpha blending leaves the colour unscaled at 0.75 and puts 128 / 256 in the alpha instead.
  EXPECT_NEAR(c[0], 0xC0 / 256.0f, 1e-5);
  EXPECT_NEAR(c[3], 0.5f, 1e-5);

  // A slow spark is drawn with half-length size / 2 along its motion.
  p->orientation = PARTICLE_SPARK;
  // The motion is along y and the view along x, so the spark's length shows in y and its width in
  // z.
  p->vel[1] = 1;
  Draw(1);
  float ymin = 1e9f, ymax = -1e9f, zmin = 1e9f, zmax = -1e9f;
  for (int k = 0; k < 4; k++) {
    ymin = std::min(ymin, v[k * 3 + 1]), ymax = std::max(ymax, v[k * 3 + 1]);
    zmin = std::min(zmin, v[k * 3 + 2]), zmax = std::max(zmax, v[k * 3 + 2]);
  }
  EXPECT_NEAR(ymax - ymin, 2, 1e-4) << "2 x size / 2";
  EXPECT_NEAR(zmax - zmin, 4, 1e-4) << "2 x size across";
  // Corners 0 and 1 (texture s1) at the tail, 2 and 3 (s2) at the head.
  EXPECT_NEAR(v[1], -1, 1e-4);
  EXPECT_NEAR(v[4], -1, 1e-4);
  EXPECT_NEAR(v[7], 1, 1e-4);
  EXPECT_NEAR(v[10], 1, 1e-4);
}
