// ".nfv" decoding against files written by tests/support/nfvideo.py: the
// open messages of bad headers, a 20 x 12 video's blocks (narrow and short
// edge blocks, palettes of 1 to 128 entries, unchanged blocks, an empty
// and a cut-short payload), the end of the file, and the colour masks.
#include <cstring>
#include <vector>
#include "video/nfv_decode.h"
#include "core/bytes.h"
#include "fs/fs_test_support.h"

static void RunNfvPython(const std::string& body) {
  RunPython(std::string("import sys\nsys.path.insert(0, '") + NF_SOURCE_DIR +
            "/tests/support')\nfrom nfvideo import *\n" + kPythonPrelude + body);
}

TEST(NfvOpen, BadHeadersGiveTheirMessages) {
  ScratchDir dir("nfv_headers");
  RunNfvPython(R"PY(
write('kv1/video/short.nfv', b'NFVid')
write('kv1/video/magic.nfv', b'NFVideoX' + header(8, 8, 30 << 16)[8:])
write('kv1/video/noversion.nfv', MAGIC)
write('kv1/video/version2.nfv', header(8, 8, 30 << 16, version=2))
write('kv1/video/rate0.nfv', header(8, 8, 0))
write('kv1/video/width0.nfv', header(0, 8, 30 << 16))
write('kv1/video/height0.nfv', header(8, 0, 30 << 16))
write('kv1/video/wide.nfv', header(8193, 2, 30 << 16))
write('kv1/video/huge.nfv', header(65535, 65535, 30 << 16))
write('kv1/video/good.nfv', header(8192, 1, 0x1E8000))
)PY");
  FsTestStart({"-nohome"});
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"video/short.nfv", "not a nfvideo file"},
      {"video/magic.nfv", "not a nfvideo file"},
      {"video/noversion.nfv", "read error"},
      {"video/version2.nfv", "read error"},
      {"video/rate0.nfv", "error in video info chunk"},
      {"video/width0.nfv", "unable to allocate video image buffer"},
      {"video/height0.nfv", "unable to allocate video image buffer"},
      {"video/wide.nfv", "unable to allocate video image buffer"},
      {"video/huge.nfv", "unable to allocate video image buffer"},
      {"video/missing.nfv", "unable to open file"},
  };
  for (const auto& c : cases) {
    const char* text = "unset";
    EXPECT_EQ(nfvsimpledecode_openstream(c.name, &text), nullptr) << c.name;
    EXPECT_STREQ(text, c.message) << c.name;
  }
  const char* text = "unset";
  NfvStream* s = nfvsimpledecode_openstream("video/good.nfv", &text);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(nfvsimpledecode_width(s), 8192);
  EXPECT_EQ(nfvsimpledecode_height(s), 1);
  EXPECT_DOUBLE_EQ(nfvsimpledecode_framerate(s), 30.5);
  // No frame at all: the end of the file, which is not an error.
  std::vector<uint32_t> out(8192);
  EXPECT_EQ(nfvsimpledecode_decodeframe(s, out.data(), 0xFF0000, 0xFF00, 0xFF, 4, 8192 * 4), 1);
  EXPECT_EQ(nfvsimpledecode_errortext(s, &text), 1);
  EXPECT_STREQ(text, "end of file reached (this is not an error)");
  EXPECT_EQ(nfvsimpledecode_errortext(s, &text), 0);
  EXPECT_STREQ(text, "no error");
  nfvsimpledecode_closestream(s);
  nfvsimpledecode_closestream(nullptr);
}

// The 20 x 12 video: frame 1 codes all six blocks but one, frame 2 has an
// empty payload, frame 3 recolours block 0 and ends there, frame 4 has a
// bad tag. expect1/expect3 hold the pictures after frames 1 and 3.
static const char* kVideoScript = R"PY(
p = Picture(20, 12)
def first(bx, by, bw, bh):
    if (bx, by) == (0, 0): return 0, [0x112233], None
    if (bx, by) == (8, 0): return 1, [0xFF0000, 0x0000FF], lambda x, y: (x + y) % 2
    if (bx, by) == (16, 0):
        assert (bw, bh) == (4, 8)
        return 2, [0x010203, 0x405060, 0x708090, 0xA0B0C0], lambda x, y: (x + 3 * y) % 4
    if (bx, by) == (0, 8):
        assert (bw, bh) == (8, 4)
        return 7, [i * 0x020301 for i in range(128)], lambda x, y: (x * 5 + y * 37 + 3) % 128
    if (bx, by) == (8, 8): return None
    assert (bw, bh) == (4, 4)
    return 3, [0x102030 * (i + 1) for i in range(8)], lambda x, y: (x + y * 4) % 8
f1 = p.encode(first)
write('expect1.raw', p.raw())
f3 = p.encode(lambda bx, by, bw, bh: (0, [0xABCDEF], None) if (bx, by) == (0, 0) else None)
write('expect3.raw', p.raw())
# Only the first block's 28 bits: the rest of the payload is missing.
f3 = f3[:4]
write('kv1/video/clip.nfv', header(20, 12, 15 << 16) + frame(f1) + frame(b'') + frame(f3) + frame(b'', tag=b'XID0'))
)PY";

static std::vector<uint32_t> LoadExpected(const ScratchDir& dir, const char* name) {
  std::string raw = dir.ReadFile(name);
  std::vector<uint32_t> v(raw.size() / 4);
  for (size_t i = 0; i < v.size(); i++)
    v[i] = static_cast<uint32_t>(Bytes_LittleLong(reinterpret_cast<const unsigned char*>(raw.data()) + i * 4));
  return v;
}

TEST(NfvDecode, TwentyByTwelveVideoDecodesIntoItsBlocks) {
  ScratchDir dir("nfv_blocks");
  RunNfvPython(kVideoScript);
  FsTestStart({"-nohome"});
  std::vector<uint32_t> expect1 = LoadExpected(dir, "expect1.raw"), expect3 = LoadExpected(dir, "expect3.raw");
  ASSERT_EQ(expect1.size(), 240u);
  NfvStream* s = nfvsimpledecode_openstream("video/clip.nfv", nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_DOUBLE_EQ(nfvsimpledecode_framerate(s), 15.0);

  // Rows of 24 pixels: the 4 past the picture's width stay untouched.
  const int stride = 24;
  std::vector<uint32_t> out(stride * 12, 0xDEADBEEF);
  auto check = [&](const std::vector<uint32_t>& expect, const char* what) {
    for (int y = 0; y < 12; y++) {
      for (int x = 0; x < 20; x++)
        ASSERT_EQ(out[y * stride + x], expect[y * 20 + x]) << what << " at " << x << "," << y;
      for (int x = 20; x < stride; x++) ASSERT_EQ(out[y * stride + x], 0xDEADBEEF) << what;
    }
  };
  ASSERT_EQ(nfvsimpledecode_decodeframe(s, out.data(), 0xFF0000, 0xFF00, 0xFF, 4, stride * 4), 0);
  check(expect1, "frame 1");
  // The block left unchanged keeps the black of the new frame image.
  EXPECT_EQ(out[8 * stride + 8], 0u);
  ASSERT_EQ(nfvsimpledecode_decodeframe(s, out.data(), 0xFF0000, 0xFF00, 0xFF, 4, stride * 4), 0);
  check(expect1, "empty payload");
  ASSERT_EQ(nfvsimpledecode_decodeframe(s, out.data(), 0xFF0000, 0xFF00, 0xFF, 4, stride * 4), 0);
  check(expect3, "cut-short payload");
  // A failed decode leaves the output alone; the next call goes on reading.
  std::vector<uint32_t> before = out;
  EXPECT_EQ(nfvsimpledecode_decodeframe(s, out.data(), 0xFF0000, 0xFF00, 0xFF, 4, stride * 4), 2);
  EXPECT_EQ(out, before);
  const char* text = nullptr;
  EXPECT_EQ(nfvsimpledecode_errortext(s, &text), 2);
  EXPECT_STREQ(text, "read error (corrupt or incomplete file)");
  EXPECT_EQ(nfvsimpledecode_decodeframe(s, out.data(), 0xFF0000, 0xFF00, 0xFF, 4, stride * 4), 1);
  nfvsimpledecode_closestream(s);
}

TEST(NfvDecode, ColourMasksShapeThePixels) {
  ScratchDir dir("nfv_masks");
  RunNfvPython(kVideoScript);
  FsTestStart({"-nohome"});
  std::vector<uint32_t> expect = LoadExpected(dir, "expect1.raw");
  auto component = [](uint32_t f, int shift) { return (f >> shift) & 255; };

  // 5-6-5 (the fixed path) against the general formula written out here.
  {
    NfvStream* s = nfvsimpledecode_openstream("video/clip.nfv", nullptr);
    ASSERT_NE(s, nullptr);
    std::vector<uint16_t> out(240);
    ASSERT_EQ(nfvsimpledecode_decodeframe(s, out.data(), 0xF800, 0x07E0, 0x001F, 2, 40), 0);
    for (int i = 0; i < 240; i++) {
      uint32_t f = expect[i];
      uint32_t want = (component(f, 16) >> 3) << 11 | (component(f, 8) >> 2) << 5 | component(f, 0) >> 3;
      ASSERT_EQ(out[i], want) << i;
    }
    nfvsimpledecode_closestream(s);
  }
  // Components in the high bytes, and a 10-bit red that gets the component
  // in its top 8 bits and zeros below.
  const struct {
    uint32_t r, g, b;
    int rshift, gshift, bshift;  // where each 8-bit component lands
  } wide[] = {
      {0x0000FF00, 0x00FF0000, 0xFF000000, 8, 16, 24},
      {0x000003FF, 0x0003FC00, 0x03FC0000, 2, 10, 18},
  };
  for (const auto& m : wide) {
    NfvStream* s = nfvsimpledecode_openstream("video/clip.nfv", nullptr);
    ASSERT_NE(s, nullptr);
    std::vector<uint32_t> out(240);
    ASSERT_EQ(nfvsimpledecode_decodeframe(s, out.data(), m.r, m.g, m.b, 4, 80), 0);
    for (int i = 0; i < 240; i++) {
      uint32_t f = expect[i];
      uint32_t want = component(f, 16) << m.rshift | component(f, 8) << m.gshift | component(f, 0) << m.bshift;
      ASSERT_EQ(out[i], want) << std::hex << m.r << " pixel " << std::dec << i;
    }
    nfvsimpledecode_closestream(s);
  }

  const struct {
    uint32_t r, g, b;
    int bpp, code;
    const char* text;
  } bad[] = {
      {0, 0x07E0, 0x001F, 2, 4, "invalid red bits mask"},
      {0xF800, 0, 0x001F, 2, 5, "invalid green bits mask"},
      {0xF800, 0x07E0, 0, 2, 6, "invalid blue bits mask"},
      {0x0F00, 0x0FF0, 0x000F, 2, 7, "color bit masks overlap"},
      {0x1F0000, 0x07E0, 0x001F, 2, 8, "color masks too big for specified bytes per pixel"},
      {0xF800, 0x07E0, 0x001F, 3, 9, "unsupported bytes per pixel (must be 2 for 16bit, or 4 for 32bit)"},
      {0x0500, 0x00F0, 0x000F, 2, 4, "invalid red bits mask"},
      {0xF800, 0x0500, 0x000F, 2, 5, "invalid green bits mask"},
      {0xF800, 0x07E0, 0x0005, 4, 6, "invalid blue bits mask"},
  };
  NfvStream* s = nfvsimpledecode_openstream("video/clip.nfv", nullptr);
  ASSERT_NE(s, nullptr);
  std::vector<uint32_t> out(240, 7);
  for (const auto& m : bad) {
    EXPECT_EQ(nfvsimpledecode_decodeframe(s, out.data(), m.r, m.g, m.b, m.bpp, 80), m.code) << m.text;
    const char* text = nullptr;
    EXPECT_EQ(nfvsimpledecode_errortext(s, &text), m.code);
    EXPECT_STREQ(text, m.text);
  }
  EXPECT_EQ(out, std::vector<uint32_t>(240, 7));
  // The refused calls read nothing: the first frame is still next.
  ASSERT_EQ(nfvsimpledecode_decodeframe(s, out.data(), 0xFF0000, 0xFF00, 0xFF, 4, 80), 0);
  EXPECT_EQ(out, expect);
  nfvsimpledecode_closestream(s);
}
