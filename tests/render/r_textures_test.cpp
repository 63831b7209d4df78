// The texture manager without a GL context: GL sizes, the type rows and the
// alpha fallback, shadow-map flags, refused sizes, kept-pixel updates with
// clipping, pools, statistics, gl_texturemode and the anisotropy upkeep.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/cmd.h"
#include "render/gl_entry.h"
#include "render/r_textures.h"
#include "render/vid.h"
#include "support/engine_harness.h"

namespace {
// The capture is created before the buffer runs, so it holds what the commands print, and the text
// is returned before the capture ends. The commands run at once, which lets a caller check their
// effects on the next line.
std::string Console(const char* text) {
  ConsoleCapture console;
  Cbuf_AddText(text);
  Cbuf_RunBuffer();
  return console.Text();
}
}  // namespace

// Every test gets a freshly started texture manager, one empty pool and the capabilities of a
// plain driver. Features such as compression stay off until a test switches them on in gl_caps.
class TexturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    // Registration is done once per process although SetUp runs for each test; a static bool
    // starts as false.
    static bool registered;
    if (!registered) {
      registered = true;
      VID_InitShared();
      R_Textures_Register();
    }
    // gl_caps is global, so clearing it removes whatever an earlier test enabled.
    gl_caps = GLCaps{};
    gl_caps.max_texture_size_2d = gl_caps.max_texture_size_3d = gl_caps.max_texture_size_cube = 2048;
    gl_caps.texture_3d = gl_caps.cube_map = 1;
    // Tests here change several of these variables, and their values outlive the manager's
    // restart, so each test sets them again.
    Console("gl_picmip 0; gl_max_size 2048; gl_texturecompression 0; gl_nopartialtextureupdates 1\n");
    R_Textures_Start();
    pool = R_NewTexturePool();
    ASSERT_NE(pool, nullptr);
  }
  void TearDown() override { R_Textures_Shutdown(); }
  TexturePool* pool = nullptr;
};

// Without non-power-of-two support a side is rounded up first and reduced afterwards: 300 becomes
// 512, and picmip 1 halves that to 256. With support it stays 300 and becomes 150. A limit of 100
// gives 64 in the first case and exactly 100 in the second.
TEST_F(TexturesTest, GLSizeFollowsPicmipLimitsAndPowerOfTwoRule) {
  struct Case {
    int npot, picmip, maxsize, kind;
    unsigned int flags;
    int in[3], out[3];
  } cases[] = {
      {0, 1, 2048, TEXKIND_2D, TEXFLAG_PICMIP, {300, 200, 1}, {256, 128, 1}},
      {1, 1, 2048, TEXKIND_2D, TEXFLAG_PICMIP, {300, 200, 1}, {150, 100, 1}},
      {0, 0, 0, TEXKIND_2D, TEXFLAG_PICMIP, {300, 200, 1}, {1, 1, 1}},
      {0, 0, 100, TEXKIND_2D, TEXFLAG_PICMIP, {300, 90, 1}, {64, 64, 1}},
      {1, 0, 100, TEXKIND_2D, TEXFLAG_PICMIP, {300, 90, 1}, {100, 90, 1}},
      {0, 1, 2048, TEXKIND_2D, 0, {300, 200, 1}, {512, 256, 1}},  // no picmip flag
      {0, 2, 16, TEXKIND_3D, TEXFLAG_PICMIP, {32, 32, 32}, {32, 32, 32}},
      {0, -3, 2048, TEXKIND_2D, TEXFLAG_PICMIP, {64, 64, 1}, {64, 64, 1}},  // negative as 0
      {0, 0, 2048, TEXKIND_2D, 0, {0, 5000, 1}, {1, 2048, 1}},
  };
  // The 3D row keeps 32 in spite of picmip 2 and a limit of 16, so neither applies to that kind.
  // Whatever the settings, a side never drops below 1, as the rows with limit 0 and width 0 show.
  for (const Case& c : cases) {
    gl_caps.texture_npot = c.npot;
    Cvar_SetQuickFloat(&gl_picmip, static_cast<float>(c.picmip));
    Cvar_SetQuickFloat(&gl_max_size, static_cast<float>(c.maxsize));
    int w, h, d;
    R_CalcGLTextureSize(c.kind, c.flags, c.in[0], c.in[1], c.in[2], &w, &h, &d);
    EXPECT_EQ(w, c.out[0]) << c.in[0] << " picmip " << c.picmip << " npot " << c.npot;
    EXPECT_EQ(h, c.out[1]) << c.in[1] << " picmip " << c.picmip << " npot " << c.npot;
    EXPECT_EQ(d, c.out[2]);
  }
}

// Asking for alpha is only a request: the flag survives when the supplied pixels really use it.
// Formats that carry alpha by nature gain the flag even if it was not passed.
TEST_F(TexturesTest, AlphaFallbackAndCompressionPickTheRow) {
  std::vector<unsigned char> opaque(64 * 64 * 4, 0xFF), translucent = opaque;
  // Alpha byte of pixel 100, lowered by one. A single value below 255 is enough to make the whole
  // image count as translucent.
  translucent[4 * 100 + 3] = 254;
  RenderTexture* a = R_CreateTexture2D(pool, "opaque", 64, 64, opaque.data(), TEXFMT_RGBA, TEXFLAG_ALPHA, nullptr);
  RenderTexture* b =
      R_CreateTexture2D(pool, "translucent", 64, 64, translucent.data(), TEXFMT_RGBA, TEXFLAG_ALPHA, nullptr);
  // With no pixels to inspect, a BGRA texture loses the alpha flag, while the alpha and colour
  // buffer formats below get it from the format alone.
  RenderTexture* c = R_CreateTexture2D(pool, "nodata", 8, 8, nullptr, TEXFMT_BGRA, TEXFLAG_ALPHA, nullptr);
  RenderTexture* d = R_CreateTexture2D(pool, "alphaformat", 8, 8, nullptr, TEXFMT_ALPHA, 0, nullptr);
  RenderTexture* e = R_CreateTexture2D(pool, "colorbuffer", 8, 8, nullptr, TEXFMT_COLORBUFFER, 0, nullptr);
  unsigned int palette[256];
  for (unsigned int& entry : palette) entry = 0xFF000000u;
  // Alpha is the top byte, so entry 7 is the only translucent one. The first palette texture uses
  // index 3 throughout and must come out opaque; the second uses index 7 once and keeps its alpha.
  palette[7] = 0x80FFFFFFu;
  std::vector<unsigned char> indices(16, 3);
  RenderTexture* f = R_CreateTexture2D(pool, "palette", 4, 4, indices.data(), TEXFMT_PALETTE, TEXFLAG_ALPHA, palette);
  indices[5] = 7;
  RenderTexture* g = R_CreateTexture2D(pool, "palette7", 4, 4, indices.data(), TEXFMT_PALETTE, TEXFLAG_ALPHA, palette);
  for (RenderTexture* t : {a, b, c, d, e, f, g}) ASSERT_NE(t, nullptr);
  EXPECT_FALSE(a->flags & TEXFLAG_ALPHA);
  EXPECT_EQ(a->glinternalformat, 3u);
  EXPECT_TRUE(b->flags & TEXFLAG_ALPHA);
  EXPECT_EQ(b->glinternalformat, 4u);
  EXPECT_FALSE(c->flags & TEXFLAG_ALPHA);
  EXPECT_TRUE(d->flags & TEXFLAG_ALPHA);
  EXPECT_TRUE(e->flags & TEXFLAG_ALPHA);
  EXPECT_FALSE(f->flags & TEXFLAG_ALPHA);
  EXPECT_TRUE(g->flags & TEXFLAG_ALPHA);

  // Compressed formats need the texture's flag, the console variable and the driver's support
  // together. The three checks on this format switch them on one by one, and the first two still
  // get the uncompressed row.
  EXPECT_EQ(R_GetTexTypeInfo(TEXFMT_RGBA, TEXFLAG_COMPRESS)->glinternalformat, 3u);
  Console("gl_texturecompression 1\n");
  EXPECT_EQ(R_GetTexTypeInfo(TEXFMT_RGBA, TEXFLAG_COMPRESS)->glinternalformat, 3u);  // driver lacks it
  gl_caps.texture_compression = 1;
  EXPECT_EQ(R_GetTexTypeInfo(TEXFMT_RGBA, TEXFLAG_COMPRESS)->glinternalformat, 0x83F0u);
  EXPECT_EQ(R_GetTexTypeInfo(TEXFMT_BGRA, TEXFLAG_COMPRESS | TEXFLAG_ALPHA)->glinternalformat, 0x83F3u);
  ConsoleCapture console;
  // An unknown format number yields null and a console line, so callers have to be ready for a
  // null row.
  EXPECT_EQ(R_GetTexTypeInfo(10, 0), nullptr);
  EXPECT_NE(console.Text().find("R_GetTexTypeInfo: unknown texture format"), std::string::npos);
}

// The requested depth bits choose the row, and the last argument also changes the flag word. The
// words are compared whole, so an extra or lost flag fails the test.
TEST_F(TexturesTest, ShadowMapsGetTheirFlagWordsAndDepthRows) {
  RenderTexture* low = R_CreateShadowMap2D(pool, "low", 32, 32, 16, true);
  RenderTexture* high = R_CreateShadowMap2D(pool, "high", 32, 32, 24, false);
  ASSERT_TRUE(low && high);
  EXPECT_EQ(low->flags, 0x18A0u);
  EXPECT_EQ(low->glinternalformat, 0x81A5u);
  EXPECT_EQ(high->flags, 0x0060u);
  EXPECT_EQ(high->glinternalformat, 0x81A6u);
  ConsoleCapture console;
  // SetUp cleared the capabilities, so rectangle textures are refused here with a null result.
  EXPECT_EQ(R_CreateShadowMapRect(pool, "rect", 32, 32, 24, false), nullptr);  // no rectangle support
  EXPECT_NE(console.Text().find("R_LoadTexture: rectangle texture not supported by driver\n"), std::string::npos);
}

// Refusal means a null texture, a console line with the computed size, and nothing linked into the
// pool.
TEST_F(TexturesTest, BogusSizesAreRefusedWithTheirLine) {
  ConsoleCapture console;
  EXPECT_EQ(R_CreateTexture2D(pool, "w0", 0, 16, nullptr, TEXFMT_BGRA, 0, nullptr), nullptr);
  EXPECT_EQ(R_CreateTextureCube(pool, "c0", 0, nullptr, TEXFMT_RGBA, 0, nullptr), nullptr);
  // At 4 bytes a pixel this is 2 to the power 34 bytes, more than 32 bits can hold; a product cut
  // to 32 bits would be 0.
  EXPECT_EQ(R_CreateTexture2D(pool, "huge", 65536, 65536, nullptr, TEXFMT_BGRA, 0, nullptr), nullptr);
  std::string text = console.Text();
  EXPECT_NE(text.find("R_LoadTexture: bogus texture size (0x16x1x32bppx1sides = 0 bytes)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("R_LoadTexture: bogus texture size (0x0x1x32bppx6sides = 0 bytes)\n"), std::string::npos);
  EXPECT_NE(text.find("(65536x65536x1x32bppx1sides"), std::string::npos);
  EXPECT_EQ(pool->gltchain, nullptr);
}

// A destination that begins at a negative position drops the leading source rows and columns. The
// rest has to be read with the full width of the source as its stride.
TEST_F(TexturesTest, KeptPixelUpdatesClipWithTheUnclippedStride) {
  RenderTexture* t = R_CreateTexture2D(pool, "kept", 16, 16, nullptr, TEXFMT_BGRA, TEXFLAG_KEEPPIXELS, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->bufferpixels, nullptr);
  t->texnum = 1;  // as if uploaded: kept-pixel updates stay in memory
  // Source 20 x 6 pixels; pixel (c, r) holds c in byte 0 and r in byte 1.
  std::vector<unsigned char> source(20 * 6 * 4);
  for (int r = 0; r < 6; r++)
    for (int c = 0; c < 20; c++) {
      source[(r * 20 + c) * 4] = static_cast<unsigned char>(c);
      source[(r * 20 + c) * 4 + 1] = static_cast<unsigned char>(r);
      source[(r * 20 + c) * 4 + 3] = 0xAA;
    }
  // Of 20 columns 10 are cut off and of 6 rows 2, leaving 10 x 4 pixels. Pixel (0, 0) of the
  // texture then comes from source column 10, row 2. Stepping by the clipped width of 10 would mix
  // the rows up.
  R_UpdateTexture(t, source.data(), -10, -2, 20, 6);
  EXPECT_TRUE(t->dirty);
  EXPECT_TRUE(t->buffermodified);
  for (int r = 0; r < 16; r++)
    for (int c = 0; c < 16; c++) {
      const unsigned char* p = t->bufferpixels + (r * 16 + c) * 4;
      if (r < 4 && c < 10) {
        EXPECT_EQ(p[0], c + 10) << r << "," << c;
        EXPECT_EQ(p[1], r + 2) << r << "," << c;
      } else {
        // Each source pixel has 0xAA in this byte, so a zero shows that the pixel was not written
        // and that the kept buffer started out cleared.
        EXPECT_EQ(p[3], 0) << r << "," << c;
      }
    }
  ConsoleCapture console;
  R_UpdateTexture(t, nullptr, 0, 0, 1, 1);
  EXPECT_NE(console.Text().find("R_UpdateTexture: no data supplied"), std::string::npos);
  // Without a GL context a texture never gets a GL name: updates change
  // nothing and say nothing. With one, a texture without a name is a fault.
  t->texnum = 0;
  // Reset by hand, since the earlier update set it and a new change could not be told from the old
  // one.
  t->buffermodified = false;
  console.Clear();
  R_UpdateTexture(t, source.data(), 0, 0, 20, 6);
  EXPECT_EQ(console.Text(), "");
  EXPECT_FALSE(t->buffermodified);
  EXPECT_EQ(t->bufferpixels[0], 10);  // the clipped copy above, untouched
  // Global, so it is switched off again right after the one call that needs it; the other tests
  // run without a context.
  vid_glcontext = true;
  R_UpdateTexture(t, source.data(), 0, 0, 1, 1);
  vid_glcontext = false;
  EXPECT_NE(console.Text().find("R_UpdateTexture: texture has not been uploaded yet"), std::string::npos);
  EXPECT_FALSE(t->buffermodified);
}

TEST_F(TexturesTest, PoolsFreeOnceAndStatisticsListNewestFirst) {
  TexturePool* newer = R_NewTexturePool();
  R_CreateTexture2D(pool, "older_texture", 32, 32, nullptr, TEXFMT_BGRA, TEXFLAG_MIPMAP, nullptr);
  R_CreateTexture2D(newer, "newer_texture", 16, 16, nullptr, TEXFMT_BGRA, 0, nullptr);
  std::string text = Console("r_texturestats\n");
  // rfind with position 0 matches only at the start, so the heading must be the first thing
  // printed.
  EXPECT_EQ(text.rfind("glsize input loaded mip alpha name\n", 0), 0u) << text;
  // 32 x 32 with mipmaps: 1365 pixels x 4 bytes, 6 KiB rounded up; no GL name.
  EXPECT_NE(text.find("    6     4         mip       older_texture\n"), std::string::npos) << text;
  EXPECT_LT(text.find("newer_texture"), text.find("older_texture"));
  // With mipmaps 5460 bytes plus 1024 for the small texture make 6484, printed as 0.006MB. The
  // original sizes are 4096 + 1024 = 5120 bytes, printed as 0.005MB.
  EXPECT_NE(text.find("textures total: 2 (0.006MB, 0.005MB original), uploaded 0 (0.000MB, 0.000MB original), "
                      "upload on demand 2 (0.006MB, 0.005MB original)\n"),
            std::string::npos)
      << text;
  // Takes the address of the caller's variable and sets it to null, which is what makes the second
  // call below harmless.
  R_FreeTexturePool(&newer);
  EXPECT_EQ(newer, nullptr);
  R_FreeTexturePool(&newer);  // the variable is null: nothing
  EXPECT_EQ(Console("r_texturestats\n").find("newer_texture"), std::string::npos);
  // Has a valid sentinel but was never linked into the manager, so the complaint must come from
  // the search through the linked pools.
  TexturePool stranger = {TEXTUREPOOL_SENTINEL, nullptr, nullptr}, *strangerpointer = &stranger;
  ConsoleCapture console;
  R_FreeTexturePool(&strangerpointer);
  EXPECT_NE(console.Text().find("R_FreeTexturePool: pool not linked"), std::string::npos) << console.Text();
}

TEST_F(TexturesTest, DedicatedServerCreatesNothing) {
  // The connection state is global and is put back before the test ends.
  ClientConnState saved = cls.state;
  cls.state = ca_dedicated;
  EXPECT_EQ(R_CreateTexture2D(pool, "x", 8, 8, nullptr, TEXFMT_BGRA, 0, nullptr), nullptr);
  cls.state = saved;
}

// The rows run in order and each starts from the filters the one before left, so they cannot be
// reordered. A bad name changes nothing, and setting a mode without "force" ends the forced state.
// The last row returns to the filters the first one expects.
TEST_F(TexturesTest, TextureModeCommandAnswers) {
  struct Case {
    const char* command;
    const char* printed;
    int mipmap, mag;
    bool forced;
  } cases[] = {
      {"gl_texturemode\n", "Texture mode is not forced\nGL_LINEAR_MIPMAP_LINEAR\n", 0x2703, 0x2601, false},
      {"gl_texturemode gl_linear_mipmap_nearest\n", "", 0x2701, 0x2601, false},
      {"gl_texturemode GL_BOGUS\n", "bad filter name\n", 0x2701, 0x2601, false},
      {"gl_texturemode GL_NEAREST force\n", "", 0x2600, 0x2600, true},
      {"gl_texturemode\n", "Texture mode is forced\nGL_NEAREST\n", 0x2600, 0x2600, true},
      {"gl_texturemode GL_NEAREST_MIPMAP_LINEAR\n", "", 0x2702, 0x2600, false},
      {"gl_texturemode GL_LINEAR_MIPMAP_LINEAR\n", "", 0x2703, 0x2601, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Console(c.command), c.printed) << c.command;
    EXPECT_EQ(r_texman.filter_mipmap, c.mipmap) << c.command;
    EXPECT_EQ(r_texman.filter_mag, c.mag) << c.command;
    EXPECT_EQ(r_texman.filter_forced, c.forced) << c.command;
  }
  // Matches none of the filter pairs the command knows, so it has no name to print. The usual
  // value is restored afterwards because r_texman is global.
  r_texman.filter_mipmap = 0x1234;
  EXPECT_EQ(Console("gl_texturemode\n"), "Texture mode is not forced\ncurrent filter is unknown???\n");
  r_texman.filter_mipmap = 0x2703;
}

// The value is brought into the range from 1 to the driver's maximum, and written back to the
// variable itself: 64 becomes 16 and 0 becomes 1. The change happens in the per-frame upkeep, not
// when the variable is set.
TEST_F(TexturesTest, FrameUpkeepClampsAnisotropy) {
  gl_caps.max_anisotropy = 16;
  Console("gl_texture_anisotropy 64\n");
  R_Textures_Frame();
  EXPECT_EQ(gl_texture_anisotropy.value, 16);
  Console("gl_texture_anisotropy 0\n");
  R_Textures_Frame();
  EXPECT_EQ(gl_texture_anisotropy.value, 1);
  EXPECT_EQ(r_texman.resizebuffersize, 0);
}
