// Textures in a real GL context under Xvfb: picmip sizes and pixels read
// back from GL, statistics across r_restart, DDS files written by Python's
// struct module loaded or refused, and an engine-written DXT1 file checked
// by its header words and by Pillow.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>
#include "host/host_test_support.h"
#include "render/gl_entry.h"
#include "render/r_textures.h"
#include "window_support.h"

namespace {
// Runs the script from inside the scratch directory, so its relative paths land in the test's own
// game. A failed Python assert ends the interpreter with a nonzero status, which fails the check
// here. ASSERT_EQ returns from this helper only; the calling test goes on.
void Python(const ScratchDir& dir, const std::string& script) {
  dir.WriteFile("script.py", script);
  ASSERT_EQ(system(("cd '" + dir.Path() + "' && /usr/bin/python3 script.py").c_str()), 0) << script;
}

// Asks about whatever texture is bound to GL_TEXTURE_2D, so the caller has to bind the one it
// means first.
int Level0(unsigned int query) {
  GLint value = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, query, &value);
  return value;
}

// A 300 x 200 BGRA picture, red on the left half, blue on the right.
std::vector<unsigned char> HalvesPicture() {
  // The vector starts at zero, which leaves green at 0 in both halves.
  std::vector<unsigned char> pixels(300 * 200 * 4);
  for (int i = 0; i < 300 * 200; i++) {
    bool left = i % 300 < 150;
    pixels[i * 4 + 0] = left ? 0 : 255;
    pixels[i * 4 + 2] = left ? 255 : 0;
    pixels[i * 4 + 3] = 255;
  }
  return pixels;
}

// Uploads the picture with one picmip step and checks both the size GL holds and the colours, so
// that a right size with shifted or swapped pixels still fails.
void ExpectPicmipSize(int width, int height) {
  Window_Console("gl_picmip 1\n");
  TexturePool* pool = R_NewTexturePool();
  std::vector<unsigned char> pixels = HalvesPicture();
  RenderTexture* t = R_CreateTexture2D(pool, "halves", 300, 200, pixels.data(), TEXFMT_BGRA, TEXFLAG_PICMIP, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->texnum, 0u);
  // The earlier binding is kept and put back after the reads, so the raw GL calls between do not
  // disturb what was bound before.
  unsigned int previous = R_BindForUpdate(GL_TEXTURE_2D, t->texnum);
  EXPECT_EQ(Level0(GL_TEXTURE_WIDTH), width);
  EXPECT_EQ(Level0(GL_TEXTURE_HEIGHT), height);
  std::vector<unsigned char> back(static_cast<size_t>(width) * height * 4);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, back.data());
  R_RestoreBinding(GL_TEXTURE_2D, previous);
  // Away from the seam every texel keeps its half's colour.
  for (int y = 0; y < height; y += 7)
    for (int x : {2, width / 4, 3 * width / 4, width - 3}) {
      // For width 150 the columns are 2, 37, 112 and 147 with the seam at 75; for 256 they are 2,
      // 64, 192 and 253 with the seam at 128. None is close enough to the seam for blending of red
      // and blue to matter.
      const unsigned char* p = &back[(static_cast<size_t>(y) * width + x) * 4];
      bool left = x < width / 2;
      EXPECT_EQ(p[2], left ? 255 : 0) << x << "," << y;
      EXPECT_EQ(p[0], left ? 0 : 255) << x << "," << y;
    }
  R_FreeTexturePool(&pool);
}
}  // namespace

TEST(WindowTextures, PicmipHalvesThePictureWithNonPowerOfTwo) {
  NF_SKIP_WITHOUT_DISPLAY();
  HostTest_StartEngine("window_tex_npot", {"-window"});
  // The expected size holds only with this capability, so the test stops here without it.
  ASSERT_TRUE(gl_caps.texture_npot);
  ExpectPicmipSize(150, 100);
}

TEST(WindowTextures, PicmipRoundsToPowersOfTwoWithout) {
  NF_SKIP_WITHOUT_DISPLAY();
  HostTest_StartEngine("window_tex_pot", {"-window", "-notexturenonpoweroftwo"});
  ASSERT_FALSE(gl_caps.texture_npot);
  // The sides are first rounded up to 512 x 256, and the picmip step then halves them to 256 x
  // 128.
  ExpectPicmipSize(256, 128);
}

TEST(WindowTextures, StatisticsAreTheSameAfterRendererRestart) {
  NF_SKIP_WITHOUT_DISPLAY();
  HostTest_StartEngine("window_tex_stats", {"-window"});
  // Pools are made again by the restart, at other addresses.
  auto stats = [] { return std::regex_replace(Window_Console("r_texturestats\n"), std::regex("0x[0-9a-f]+"), "P"); };
  std::string before = stats();
  // rfind with position 0 can match only at the start, so this checks that the output begins with
  // the heading.
  EXPECT_EQ(before.rfind("glsize input loaded mip alpha name\n", 0), 0u) << before;
  EXPECT_NE(before.find("textures total: "), std::string::npos) << before;
  std::string restart = Window_Console("r_restart\n");
  EXPECT_EQ(restart.rfind("restarting renderer\n", 0), 0u) << restart;
  // The comparison is of the whole text, so the restart may not add, lose, resize or reorder a
  // listed texture.
  EXPECT_EQ(stats(), before);
}

TEST(WindowTextures, DdsFilesLoadOrAreRefused) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = HostTest_StartEngine("window_tex_dds", {"-window"});
  // The DXT files need S3TC support in the GL driver.
  ASSERT_TRUE(gl_caps.s3tc);
  // Each file has a 128-byte header followed by its data. The good DXT1 file carries three levels
  // of 8-byte blocks: 2048 + 512 + 128 = 2688 bytes. The broken ones each fail in one way:
  // short.dds has 100 bytes where 64 x 64 DXT3 needs 4096, zero.dds has width 0, and header.dds
  // stops right after the header. huge.dds claims 0xFFFFFFFF levels but holds a full chain and
  // some spare bytes.
  Python(dir, R"PY(
import struct, os
os.makedirs('kv1/dds', exist_ok=True)
def dds(name, code, w, h, levels, data, mips=True, total=124):
    pf = struct.pack('<II4sIIIII', 32, 0x41 if code == b'BGRA' else 0x4, b'\0\0\0\0' if code == b'BGRA' else code,
                     32 if code == b'BGRA' else 0, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)
    head = b'DDS ' + struct.pack('<IIIIIII', total, 0x1007, h, w, 0, 1, levels) + b'\0' * 44 + pf
    head += struct.pack('<II', 0x401008 if mips else 0x1008, 0) + b'\0' * 12
    assert len(head) == 128
    open('kv1/dds/' + name, 'wb').write(head + data)
def blocks(w, h, size):
    return ((w + 3) // 4) * ((h + 3) // 4) * size
chain = lambda n, size: sum(blocks(64 >> i, 64 >> i, size) for i in range(n))
dds('dxt1.dds', b'DXT1', 64, 64, 3, b'\xff\xff\x00\x00\x00\x00\x00\x00' * (chain(3, 8) // 8))
dds('dxt5.dds', b'DXT5', 64, 64, 7, b'\x00' * chain(7, 16))
dds('bgra.dds', b'BGRA', 4, 4, 1, b'\x10\x20\x30\xff' * 16, mips=False)
dds('short.dds', b'DXT3', 64, 64, 1, b'\x00' * 100, mips=False)
dds('zero.dds', b'DXT1', 0, 64, 1, b'\x00' * 64, mips=False)
dds('huge.dds', b'DXT5', 64, 64, 0xFFFFFFFF, b'\x00' * (chain(7, 16) + 4096))
open('kv1/dds/header.dds', 'wb').write(open('kv1/dds/bgra.dds', 'rb').read()[:128])
)PY");
  TexturePool* pool = R_NewTexturePool();
  // Capturing starts before the first load, so the text checked at the end covers the good files
  // as well as the refused ones.
  ConsoleCapture console;
  RenderTexture* dxt1 = R_ReadTextureDDS(pool, "dds/dxt1.dds", TEXFLAG_ALPHA);
  RenderTexture* dxt5 = R_ReadTextureDDS(pool, "dds/dxt5.dds", 0);
  RenderTexture* bgra = R_ReadTextureDDS(pool, "dds/bgra.dds", TEXFLAG_ALPHA | TEXFLAG_MIPMAP);
  RenderTexture* huge = R_ReadTextureDDS(pool, "dds/huge.dds", 0);
  ASSERT_TRUE(dxt1 && dxt5 && bgra && huge) << console.Text();
  // In the blocks the first end colour is greater than the second, which is DXT1's opaque mode, so
  // the format is not the transparent variant.
  EXPECT_EQ(dxt1->textype->format, TEXFMT_DXT1);
  // The alpha flag was asked for and dropped because the blocks are opaque; the mipmap flag was
  // not asked for and comes from the file's levels.
  EXPECT_EQ(dxt1->flags & (TEXFLAG_ALPHA | TEXFLAG_MIPMAP), TEXFLAG_MIPMAP);
  // Here both flags were asked for and both go: every alpha byte is 255 and the file has a single
  // level.
  EXPECT_EQ(bgra->flags & (TEXFLAG_ALPHA | TEXFLAG_MIPMAP), 0u);
  EXPECT_EQ(bgra->glinternalformat, 3u);
  auto maxlevel = [](RenderTexture* t) {
    unsigned int previous = R_BindForUpdate(GL_TEXTURE_2D, t->texnum);
    // Starting at -1 keeps a query that wrote nothing from passing as a real level.
    GLint level = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &level);
    R_RestoreBinding(GL_TEXTURE_2D, previous);
    return level;
  };
  EXPECT_EQ(maxlevel(dxt1), 2);     // three levels of seven
  EXPECT_EQ(maxlevel(dxt5), 1000);  // the whole chain: GL's default stays
  // A 64 x 64 texture has seven levels, down to 1 x 1, so the claimed count must be cut to the
  // full chain and no limit set.
  EXPECT_EQ(maxlevel(huge), 1000);
  for (const char* name : {"dds/short.dds", "dds/zero.dds", "dds/header.dds", "dds/missing.dds",
                           "dds/missing.dds", "dds/../../escape.dds"})
    EXPECT_EQ(R_ReadTextureDDS(pool, name, 0), nullptr) << name;
  std::string text = console.Text();
  EXPECT_NE(text.find("dds/short.dds: invalid DXT3 DDS image\n"), std::string::npos) << text;
  EXPECT_NE(text.find("dds/zero.dds: invalid DXT1 DDS image\n"), std::string::npos) << text;
  EXPECT_NE(text.find("dds/header.dds: not a DDS image\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("missing"), std::string::npos) << text;
  // The missing file was tried twice but is logged once. The invalid files and the path with .. in
  // it are not logged at all.
  EXPECT_EQ(dir.ReadFile("kv1/ddstexturefailures.log"), "dds/missing.dds\n");
  R_FreeTexturePool(&pool);
}

TEST(WindowTextures, EngineWrittenDxt1FileHasItsHeaderWords) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = HostTest_StartEngine("window_tex_ddswrite", {"-window"});
  Window_Console("gl_texturecompression 1\n");
  TexturePool* pool = R_NewTexturePool();
  std::vector<unsigned char> pixels(256 * 128 * 4);
  // Bytes are in BGRA order, so this is blue 200, green 100 and red 40; alpha stays 0.
  for (size_t i = 0; i < pixels.size(); i += 4) pixels[i] = 200, pixels[i + 1] = 100, pixels[i + 2] = 40;
  RenderTexture* plain = R_CreateTexture2D(pool, "plain", 256, 128, pixels.data(), TEXFMT_BGRA, 0, nullptr);
  // This texture was made without TEXFLAG_COMPRESS; the writer refuses it with -3, and the check
  // further down shows that no file is left behind.
  EXPECT_EQ(R_WriteTextureDDS(plain, "dds/plain.dds", true), -3);
  RenderTexture* t = R_CreateTexture2D(pool, "packed", 256, 128, pixels.data(), TEXFMT_BGRA, TEXFLAG_COMPRESS, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->glinternalformat, 0x83F0u);
  // The return value is the file's size: 128 header bytes and 64 x 32 blocks of 8 bytes, 16384 in
  // all.
  EXPECT_EQ(R_WriteTextureDDS(t, "dds/packed.dds", true), 128 + 16384);
  // The words are read from byte 4, just after the magic: size, flags, height, width, data size,
  // depth and levels. Height comes before width, hence 128, 256. The colour check allows 8 per
  // channel because DXT1 stores its end colours in 5:6:5 bits.
  Python(dir, R"PY(
import struct
from PIL import Image
data = open('kv1/dds/packed.dds', 'rb').read()
words = struct.unpack_from('<IIIIIII', data, 4)
assert len(data) == 128 + 16384, len(data)
assert words == (128 + 16384, 0x000A1007, 128, 256, 16384, 1, 1), words
assert data[84:88] == b'DXT1' and struct.unpack_from('<II', data, 76) == (32, 4)
assert struct.unpack_from('<I', data, 108)[0] == 0x00401008
# Pillow wants the header size (124) where this engine keeps the file size.
open('standard.dds', 'wb').write(data[:4] + struct.pack('<I', 124) + data[8:])
image = Image.open('standard.dds').convert('RGB')
assert image.size == (256, 128), image.size
r, g, b = image.getpixel((100, 60))
assert abs(r - 40) <= 8 and abs(g - 100) <= 8 and abs(b - 200) <= 8, (r, g, b)
)PY");
  std::ifstream plainfile(dir.Path() + "/kv1/dds/plain.dds");
  EXPECT_FALSE(plainfile.good());
  // The loader has to accept its own header, whose size word holds the file size, as well as the
  // 124 used by the Python-made files in the test above.
  RenderTexture* back = R_ReadTextureDDS(pool, "dds/packed.dds", 0);
  ASSERT_NE(back, nullptr);
  // A flat colour may encode with equal end colours: the transparent mode.
  EXPECT_TRUE(back->textype->format == TEXFMT_DXT1 || back->textype->format == TEXFMT_DXT1A);
  R_FreeTexturePool(&pool);
}

namespace {
// The BGRA texels of level 0 as GL holds them.
std::vector<unsigned char> Texels(RenderTexture* t) {
  // Sized by the tile, not the picture, because GL holds the rounded size: a 20 x 12 picture in a
  // 32 x 16 tile gives 2048 bytes.
  std::vector<unsigned char> back(static_cast<size_t>(t->tilewidth) * t->tileheight * 4);
  unsigned int previous = R_BindForUpdate(GL_TEXTURE_2D, t->texnum);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, back.data());
  R_RestoreBinding(GL_TEXTURE_2D, previous);
  return back;
}
}  // namespace

TEST(WindowTextures, PartialUpdatesPalettesAndKeptPixelsReachGL) {
  NF_SKIP_WITHOUT_DISPLAY();
  HostTest_StartEngine("window_tex_update", {"-window"});
  TexturePool* pool = R_NewTexturePool();
  std::vector<unsigned char> grey(64 * 64 * 4, 0x40);
  const unsigned char red[4] = {0, 0, 255, 255};
  RenderTexture* plain = R_CreateTexture2D(pool, "plain", 64, 64, grey.data(), TEXFMT_BGRA, 0, nullptr);
  RenderTexture* mipped = R_CreateTexture2D(pool, "mipped", 64, 64, grey.data(), TEXFMT_BGRA, TEXFLAG_MIPMAP, nullptr);
  ConsoleCapture console;
  R_UpdateTexture(plain, red, 5, 5, 1, 1);
  // The same one-texel update is tried on both textures; only the mipmapped one may refuse it.
  R_UpdateTexture(mipped, red, 5, 5, 1, 1);
  EXPECT_NE(console.Text().find("R_Upload: partial update not allowed on initial upload or in combination with "
                                "PICMIP or MIPMAP"),
            std::string::npos)
      << console.Text();
  std::vector<unsigned char> a = Texels(plain), b = Texels(mipped);
  for (int i = 0; i < 64 * 64; i++) {
    // Column 5 of row 5 is texel 325. Checking all the others shows that the update touched
    // nothing else.
    bool hit = i == 5 * 64 + 5;
    EXPECT_EQ(a[i * 4 + 2], hit ? 255 : 0x40) << i;
    EXPECT_EQ(b[i * 4 + 2], 0x40) << i;
  }
  // Palette indices expand through the palette before the upload.
  unsigned int palette[256] = {};
  // Entries are 0xAARRGGBB words, so entry 1 has red 0x10 and blue 0x30, which the checks take
  // from bits 16 to 23 and 0 to 7.
  palette[1] = 0xFF102030u, palette[2] = 0xFFA0B0C0u;
  std::vector<unsigned char> indices(8 * 8);
  // Neighbours alternate between entries 1 and 2, so a wrong stride or a constant colour would
  // show.
  for (int i = 0; i < 64; i++) indices[i] = static_cast<unsigned char>(1 + (i & 1));
  RenderTexture* pal = R_CreateTexture2D(pool, "palette", 8, 8, indices.data(), TEXFMT_PALETTE, 0, palette);
  std::vector<unsigned char> c = Texels(pal);
  for (int i = 0; i < 64; i++) {
    unsigned int entry = palette[indices[i]];
    EXPECT_EQ(c[i * 4], entry & 0xFF) << i;
    EXPECT_EQ(c[i * 4 + 2], (entry >> 16) & 0xFF) << i;
  }
  // Kept pixels reach GL on the next fetch, whole.
  Window_Console("gl_nopartialtextureupdates 1\n");
  RenderTexture* kept = R_CreateTexture2D(pool, "kept", 16, 16, nullptr, TEXFMT_BGRA, TEXFLAG_KEEPPIXELS, nullptr);
  ASSERT_NE(kept->bufferpixels, nullptr);
  R_UpdateTexture(kept, red, 3, 2, 1, 1);
  // The update has so far changed only the kept copy; GL still has 0 in the red byte of texel 35
  // (row 2, column 3).
  EXPECT_EQ(Texels(kept)[(2 * 16 + 3) * 4 + 2], 0);
  // This call does the upload and returns the texture name to draw with, so a user of kept pixels
  // must go through it before drawing.
  EXPECT_EQ(R_UpdateDynamicTexture(kept), kept->texnum);
  EXPECT_EQ(Texels(kept)[(2 * 16 + 3) * 4 + 2], 255);
  R_FreeTexturePool(&pool);
}

// Without non-power-of-two textures the kept pixels and a blank upload have
// the rounded tile size; both reach GL whole, and the picture is resampled
// over the whole tile, so that a video of any size covers what it is drawn
// on.
TEST(WindowTextures, TileSizedUploadsOfRoundedTexturesReachGL) {
  NF_SKIP_WITHOUT_DISPLAY();
  HostTest_StartEngine("window_tex_tile", {"-window", "-notexturenonpoweroftwo"});
  ASSERT_FALSE(gl_caps.texture_npot);
  TexturePool* pool = R_NewTexturePool();
  const unsigned char red[4] = {0, 0, 255, 255};
  RenderTexture* kept = R_CreateTexture2D(pool, "video", 20, 12, nullptr, TEXFMT_BGRA,
                                          TEXFLAG_KEEPPIXELS | TEXFLAG_PERSISTENT, nullptr);
  ASSERT_NE(kept->bufferpixels, nullptr);
  // 20 rounds up to 32 and 12 to 16.
  ASSERT_EQ(kept->tilewidth, 32);
  ASSERT_EQ(kept->tileheight, 16);
  std::vector<unsigned char> frame(20 * 12 * 4);
  for (size_t i = 0; i < frame.size(); i += 4) memcpy(&frame[i], red, 4);
  ConsoleCapture console;
  R_UpdateTexture(kept, frame.data(), 0, 0, 20, 12);
  EXPECT_EQ(R_UpdateDynamicTexture(kept), kept->texnum);
  std::vector<unsigned char> texels = Texels(kept);
  ASSERT_EQ(texels.size(), 32u * 16 * 4);
  // All 512 texels must be red, including those beyond column 19 and row 11, which a plain copy of
  // the 20 x 12 frame would leave unset.
  for (size_t i = 0; i < texels.size(); i += 4) ASSERT_EQ(texels[i + 2], 255) << "texel " << i / 4;
  R_BlankTexture(kept);
  // Texel (19, 11), the last one of a 20 x 12 picture, was red before the blanking, so a 0 here
  // shows that the blank upload reached GL.
  EXPECT_EQ(Texels(kept)[(11 * 32 + 19) * 4 + 2], 0);
  // A refused upload would print a message with R_Upload in it; none may appear for the update,
  // the fetch or the blanking.
  EXPECT_EQ(console.Text().find("R_Upload"), std::string::npos) << console.Text();
  R_FreeTexturePool(&pool);
}
