// PNG and JPEG through libpng and libjpeg: pictures written by Pillow and
// ImageMagick load by name with Pillow's pixels, refused kinds and sizes,
// truncated files, the writers read back by pngcheck and Pillow, and the
// JPEG byte budget with its cache. Builds without the codecs skip these.
#include <unistd.h>
#include "core/cvar.h"
#include "host/image_test_support.h"

namespace {

// Each test starts the core first and is then skipped when the codecs are not built in. A skip
// raised in SetUp keeps the test body from running, so the tests below can call the decoders and
// writers without a check of their own.
class Codecs : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    if (!JPEG_Available()) GTEST_SKIP() << "built without PNG and JPEG";
  }
};

// Loads through the search lists and returns the pixels as a string. The size comes from the
// globals Image_Width and Image_Height, so it is copied right after the load, before another
// decode can overwrite it; a failed load reports 0x0.
std::string LoadByName(const char* name, int* width, int* height) {
  // The first flag asks for the "Couldn't load" message, the second allows the automatic fixtrans
  // pass, which stays off here so that the pixels are the decoder's own.
  unsigned char* pixels = Image_LoadPixels(name, true, false, false);
  *width = pixels ? Image_Width : 0;
  *height = pixels ? Image_Height : 0;
  return TakePixels(pixels, *width, *height);
}

}  // namespace

TEST_F(Codecs, PicturesLoadByNameWithPillowsPixels) {
  ScratchDir dir("codecs_pillow");
  // odd_alpha.jpg is 5x5 beside an 11x6 odd.jpg, and the expected pixels come from odd.jpg alone,
  // so a companion of another size must be ignored. photo_alpha.jpg has the size of photo.jpg, so
  // its grey values are merged in as alpha by hand, in blue, green, red, alpha order.
  RunImagePython(R"PY(
im = sample(11, 6)
pal = im.convert('RGB').convert('P', palette=Image.ADAPTIVE, colors=16)
pal.save(mkdirs('kv1/textures/paltrns.png'), transparency=bytes(range(0, 256, 16)))
im.save('kv1/textures/rgba.png')
im.convert('RGB').save('kv1/textures/rgb.png')
im.convert('L').save('kv1/textures/grey.png')
im.convert('LA').save('kv1/textures/greyalpha.png')
im.convert('RGB').save('kv1/textures/photo.jpg', quality=85)
im.convert('L').save('kv1/textures/photo_alpha.jpg', quality=85)
im.convert('L').save('kv1/textures/mono.jpg')
im.convert('RGB').save('kv1/textures/odd.jpg')
im.convert('L').resize((5, 5)).save('kv1/textures/odd_alpha.jpg')
im.save('source.png')
for n in ['paltrns.png', 'rgba.png', 'rgb.png', 'grey.png', 'greyalpha.png', 'mono.jpg', 'odd.jpg']:
    expect('kv1/textures/' + n, 'expect/' + n)
# the alpha companion's first channel becomes the alpha
main = Image.open('kv1/textures/photo.jpg').convert('RGB')
alpha = Image.open('kv1/textures/photo_alpha.jpg').convert('L')
r, g, b = main.split()
put('expect/photo.jpg', Image.merge('RGBA', (b, g, r, alpha)).tobytes())
)PY");
  // Needs source.png from the script above and must finish before the script below, which derives
  // the expected pixels from these two files. The && makes a failure of either command show in the
  // exit status.
  ASSERT_EQ(system("/usr/bin/convert source.png -interlace PNG kv1/textures/interlaced.png && "
                   "/usr/bin/convert source.png -quality 90 kv1/textures/magick.jpg"),
            0);
  RunImagePython(R"PY(
for n in ['interlaced.png', 'magick.jpg']:
    expect('kv1/textures/' + n, 'expect/' + n)
)PY");
  MountGame();
  for (const char* name : {"paltrns.png", "rgba.png", "rgb.png", "grey.png", "greyalpha.png", "interlaced.png",
                           "photo.jpg", "mono.jpg", "odd.jpg", "magick.jpg"}) {
    int w, h;
    std::string pixels = LoadByName((std::string("textures/") + name).c_str(), &w, &h);
    EXPECT_EQ(w, 11) << name;
    EXPECT_EQ(h, 6) << name;
    EXPECT_EQ(Hex(pixels), Hex(ReadWholeFile(std::string("expect/") + name))) << name;
  }
}

// The widths 3, 4 and 5 tell which file was loaded.
TEST_F(Codecs, PngBeforeJpegAndOnlyWithoutTga) {
  ScratchDir dir("codecs_order");
  RunImagePython(R"PY(
sample(3, 1).save(mkdirs('kv1/textures/a.png'))
sample(4, 1).convert('RGB').save('kv1/textures/a.jpg')
sample(5, 1).convert('RGB').save('kv1/textures/b.jpg')
)PY");
  MountGame();
  int w, h;
  // There is no a.tga, so the extension asked for is dropped and the other formats are tried:
  // width 3 means a.png won over the 4 wide a.jpg.
  LoadByName("textures/a.tga", &w, &h);
  EXPECT_EQ(w, 3);
  // Only b.jpg exists under this name, so the search has to go on past the PNG.
  LoadByName("textures/b", &w, &h);
  EXPECT_EQ(w, 5);
}

TEST_F(Codecs, RefusedPictures) {
  ScratchDir dir("codecs_refused");
  // The png helper builds files chunk by chunk with valid checksums, so a header can claim a size
  // that its data does not back up: huge.png and deepcut.png compress zero bytes of rows. The row
  // of wide.png is one filter byte plus 4097 grey bytes, so only its width is out of range.
  RunImagePython(R"PY(
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
def png(width, height, depth, colour, rows):
    ihdr = struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
put('wide.png', png(4097, 1, 8, 0, b'\0' + b'\x80' * 4097))
put('huge.png', png(100000, 100000, 8, 6, b''))
put('deepcut.png', png(4096, 4096, 16, 6, b''))
Image.new('I;16', (3, 2), 1000).save('deep.png')
sample(4, 2).convert('P').save('four.png', bits=4)
sample(4097, 8).convert('RGB').save('wide.jpg')
sample(64, 64).save('whole.png')
sample(64, 64).convert('RGB').save('whole.jpg', quality=95)
d = open('whole.png', 'rb').read()
put('cut.png', d[:len(d) // 2])
d = open('whole.jpg', 'rb').read()
put('cut.jpg', d[:len(d) * 3 // 4])
)PY");
  struct Case {
    const char* file;
    ImageDecoder decode;
    // A fragment to be found anywhere in the output, which lets a case leave out the changing end
    // of a message, such as the byte count after "overrun by".
    const char* message;
  } cases[] = {
      {"wide.png", PNG_LoadImage, "PNG_LoadImage: invalid image size 4097x1\n"},
      {"huge.png", PNG_LoadImage, "PNG_LoadImage: "},
      {"deep.png", PNG_LoadImage, "PNG_LoadImage : bad color depth\n"},
      {"four.png", PNG_LoadImage, "PNG_LoadImage : bad color depth\n"},
      {"wide.jpg", JPEG_LoadImage, "JPEG_LoadImage: invalid image size 4097x8\n"},
      {"cut.png", PNG_LoadImage, "PNG_ReadFromMemory: overrun by "},
  };
  for (const Case& c : cases) {
    // A new capture for each file, so a message from the previous case cannot satisfy this one.
    ConsoleCapture out;
    EXPECT_EQ(DecodeExact(c.decode, ReadWholeFile(c.file)), nullptr) << c.file;
    EXPECT_NE(out.Text().find(c.message), std::string::npos) << c.file << ": " << out.Text();
  }
  // Any depth but 8 is refused from the header, before anything is decoded:
  // a 16-bit picture whose data is missing says only that.
  for (const char* file : {"deep.png", "deepcut.png", "four.png"}) {
    ConsoleCapture out;
    EXPECT_EQ(DecodeExact(PNG_LoadImage, ReadWholeFile(file)), nullptr) << file;
    // The whole output is compared, not searched for a fragment as above, so a read error
    // following the depth message would fail the test.
    EXPECT_EQ(out.Text(), "PNG_LoadImage : bad color depth\n") << file;
  }
  // Not a PNG at all: refused without a word.
  ConsoleCapture out;
  EXPECT_EQ(DecodeExact(PNG_LoadImage, "GIF89a not a png"), nullptr);
  EXPECT_EQ(out.Text(), "");
  // A truncated JPEG ends as a complete one.
  unsigned char* cut = DecodeExact(JPEG_LoadImage, ReadWholeFile("cut.jpg"));
  ASSERT_NE(cut, nullptr);
  // The size is still the full 64x64 although only three quarters of the file's bytes were given.
  // The pixel values are not compared.
  EXPECT_EQ(Image_Width, 64);
  EXPECT_EQ(Image_Height, 64);
  TakePixels(cut, 64, 64);
}

TEST_F(Codecs, WritersAreReadBackByPngcheckAndPillow) {
  ScratchDir dir("codecs_writers");
  dir.WriteFile("kv1/readme.txt", "x");
  MountGame();
  const int w = 7, h = 5;
  // Bottom-to-top rows; the top row (stored last) is red, the rest blue.
  std::string bgra, bgr, rgb;
  // Green is 10 * x + y, which differs for every pixel of the 7x5 picture, so swapped rows or
  // columns show up. The largest values, at x = 6 and y = 4, are green 64 and alpha 166, so all of
  // them fit a byte.
  for (int y = h - 1; y >= 0; y--)
    for (int x = 0; x < w; x++) {
      bool top = y == 0;
      int b = top ? 0 : 200, r = top ? 220 : 10, g = 10 * x + y, a = 40 * y + x;
      bgra += Bytes({b, g, r, a});
      bgr += Bytes({b, g, r});
      rgb += Bytes({r, g, b});
    }
  // The flag must agree with the buffer: true means four bytes per pixel with alpha, false means
  // three.
  ASSERT_TRUE(PNG_SaveImage("shots/alpha.png", w, h, true, reinterpret_cast<const unsigned char*>(bgra.data())));
  ASSERT_TRUE(PNG_SaveImage("shots/plain.png", w, h, false, reinterpret_cast<const unsigned char*>(bgr.data())));
  // Unlike the PNG writer, this one takes red first, hence the separate rgb buffer.
  ASSERT_TRUE(JPEG_SaveImage("shots/photo.jpg", w, h, reinterpret_cast<const unsigned char*>(rgb.data())));
  ASSERT_EQ(system("pngcheck -q kv1/shots/alpha.png kv1/shots/plain.png > /dev/null"), 0);
  // JPEG is lossy, so the photo is judged only by its strong colour in the first and last row: red
  // was written as 220 and blue as 200, both well above the limit of 150. The PNGs are dumped byte
  // for byte for the exact comparison below.
  RunImagePython(R"PY(
out = []
for n in ['alpha.png', 'plain.png', 'photo.jpg']:
    im = Image.open('kv1/shots/' + n)
    out.append('%s %s %dx%d %s' % (n, im.format, im.size[0], im.size[1], im.mode))
    if n == 'photo.jpg':
        out.append('progressive %s' % bool(im.info.get('progressive')))
        px = im.convert('RGB').load()
        out.append('top %s bottom %s' % ('red' if px[3, 0][0] > 150 else 'other', 'blue' if px[3, 4][2] > 150 else 'other'))
    else:
        r, g, b, a = im.convert('RGBA').split()
        put('kv1/shots/' + n + '.bgra', Image.merge('RGBA', (b, g, r, a)).tobytes())
put('report.txt', '\n'.join(out).encode() + b'\n')
)PY");
  EXPECT_EQ(ReadWholeFile("report.txt"),
            "alpha.png PNG 7x5 RGBA\nplain.png PNG 7x5 RGB\nphoto.jpg JPEG 7x5 RGB\nprogressive True\n"
            "top red bottom blue\n");
  // Lossless: Pillow sees the rows top to bottom, alpha included.
  std::string toptobottom, opaque;
  for (int y = h - 1; y >= 0; y--) {
    // Turns the stored rows over: the top row is the last one, so y = 4 starts at byte 4 * 7 * 4 =
    // 112 and is 28 bytes long.
    toptobottom += bgra.substr(static_cast<size_t>(y) * w * 4, static_cast<size_t>(w) * 4);
    // Pillow gives a picture without alpha an alpha of 255 when it converts to RGBA, so the
    // expected pixels get the same byte.
    for (int x = 0; x < w; x++) opaque += bgr.substr(static_cast<size_t>((y * w + x) * 3), 3) + '\xff';
  }
  EXPECT_EQ(Hex(ReadWholeFile("kv1/shots/alpha.png.bgra")), Hex(toptobottom));
  EXPECT_EQ(Hex(ReadWholeFile("kv1/shots/plain.png.bgra")), Hex(opaque));

  // Unsafe names write nothing.
  EXPECT_FALSE(PNG_SaveImage("../escape.png", w, h, false, reinterpret_cast<const unsigned char*>(bgr.data())));
  EXPECT_FALSE(JPEG_SaveImage("../escape.jpg", w, h, reinterpret_cast<const unsigned char*>(rgb.data())));
  // One level above kv1 is the scratch directory itself, where the tests' relative paths start, so
  // an escaped file would turn up here.
  EXPECT_NE(access("escape.png", F_OK), 0);
  EXPECT_NE(access("escape.jpg", F_OK), 0);
}

TEST_F(Codecs, CompressedPictureFitsTheBudgetAndIsCached) {
  ScratchDir dir("codecs_budget");
  RunImagePython(R"PY(
sample(300, 300).convert('RGB').save(mkdirs('kv1/gfx/big.tga'))
sample(8, 8).convert('RGB').save('kv1/gfx/small.tga')
)PY");
  MountGame();
  unsigned char* block = nullptr;
  size_t size = 0;
  ASSERT_TRUE(Image_CompressJPEGCached("gfx/big", 1000, &block, &size));
  ASSERT_NE(block, nullptr);
  EXPECT_GT(size, 0u);
  EXPECT_LE(size, 1000u);
  {
    // The stream is a temporary that closes at the end of the statement, so the whole file is on
    // disk before Python opens it.
    std::ofstream("budget.jpg", std::ios::binary).write(reinterpret_cast<const char*>(block), static_cast<std::streamsize>(size));
  }
  RunImagePython(R"PY(
im = Image.open('budget.jpg')
put('budget.txt', ('%s %dx%d' % (im.format, im.size[0], im.size[1])).encode())
)PY");
  EXPECT_EQ(ReadWholeFile("budget.txt"), "JPEG 37x37");  // 300 halved to 150, 75, 37

  // The second request is served from the cache, even with the file gone.
  ASSERT_EQ(unlink("kv1/gfx/big.tga"), 0);
  FS_RebuildSearchPath();
  unsigned char* again = nullptr;
  size_t againsize = 0;
  ASSERT_TRUE(Image_CompressJPEGCached("gfx/big", 1000, &again, &againsize));
  // The same pointer, not just equal bytes: the cache hands out its own block, so a caller must
  // not free or change it.
  EXPECT_EQ(again, block);
  EXPECT_EQ(againsize, size);

  // An empty buffer holds nothing (libjpeg would write its first byte past it).
  unsigned char rgb[3 * 4] = {}, none[1] = {0x5a};
  EXPECT_EQ(JPEG_SaveImage_to_Buffer(none, 0, 2, 2, rgb), 0u);
  EXPECT_EQ(none[0], 0x5a);

  // Too small a budget fails, and the failure is cached too.
  ConsoleCapture out;
  EXPECT_FALSE(Image_CompressJPEGCached("gfx/small", 100, &again, &againsize));
  // The pointer still held the block of gfx/big before the call, so a failure has to clear it.
  EXPECT_EQ(again, nullptr);
  EXPECT_NE(out.Text().find("could not compress image gfx/small to 100 bytes\n"), std::string::npos) << out.Text();
  ASSERT_EQ(unlink("kv1/gfx/small.tga"), 0);
  FS_RebuildSearchPath();
  out.Clear();
  EXPECT_FALSE(Image_CompressJPEGCached("gfx/small", 100, &again, &againsize));
  // With the file gone a new attempt would return false as well, so the return value alone proves
  // nothing. The absent load complaint is what shows that the stored failure was used.
  EXPECT_EQ(out.Text().find("Couldn't load"), std::string::npos);
}
