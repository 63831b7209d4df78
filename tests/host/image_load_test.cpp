// Loading pictures by name: the format lists per game mode and directory,
// TGA, PCX and WAL decoding against Pillow and hand-made files, broken
// files, the TGA writers read back by ImageMagick, and fixtrans.
#include <vector>
#include "core/args.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "host/image_test_support.h"
#include "host/palette.h"

namespace {

// A TGA whose width tells which file was loaded.
std::string MarkerTga(int id) { return TgaFile(2, id, 1, 24, 0, std::string(static_cast<size_t>(id) * 3, '\x40')); }

// A 1x1 WAL whose width tells which file was loaded.
std::string MarkerWal(int id) {
  // The header takes 100 bytes: width at 32, height at 36 and the offset of the first mip level at
  // 40, each a little-endian 32-bit number. Only the low bytes are set here, so a marker must stay
  // below 128 to fit a plain char. Marker 4 gives a file of 104 bytes, with its four pixels right
  // behind the header.
  std::string wal(100, '\0');
  wal[32] = static_cast<char>(id);
  wal[36] = 1;
  wal[40] = 100;
  return wal + std::string(static_cast<size_t>(id), '\x07');
}

// One row of the search test: the files to create, the name to ask for and the marker that must
// come back. Markers double as picture widths, so they start at 1 and leave 0 free for a failed
// load.
struct SearchCase {
  const char* label;
  GameMode mode;
  std::vector<std::pair<const char*, int>> files;  // path below kv1, marker
  const char* name;
  int expected;  // marker of the file loaded, 0 for none
};

}  // namespace

TEST(ImageLoadPixels, SearchListsPickTheFirstRowThatExists) {
  NfTest_StartCore();
  // Rows build on each other by leaving files out. With brick.tga in override/, textures/ and the
  // root, marker 1 must win; without the override copy it is marker 2. The name brick.pcx loses
  // its extension and finds brick.tga, while brick.TGA finds nothing.
  const SearchCase cases[] = {
      {"tga before png for textures/", GAME_MORVO, {{"textures/wall.tga", 1}, {"textures/wall.png", 2}}, "textures/wall.png", 1},
      {"override before textures/ before root", GAME_MORVO, {{"override/brick.tga", 1}, {"textures/brick.tga", 2}, {"brick.tga", 3}}, "brick", 1},
      {"textures/ before root", GAME_MORVO, {{"textures/brick.tga", 2}, {"brick.tga", 3}}, "brick", 2},
      {"extension dropped", GAME_MORVO, {{"brick.tga", 3}}, "brick.pcx", 3},
      {"extensions are case-sensitive", GAME_MORVO, {{"brick.tga", 3}}, "brick.TGA", 0},
      {"wal only in textures/", GAME_MORVO, {{"textures/w.wal", 4}}, "textures/w", 4},
      {"first directory ignores case", GAME_MORVO, {{"Textures/w.wal", 4}}, "Textures/w", 4},
      {"no wal elsewhere", GAME_MORVO, {{"models/w.wal", 4}}, "models/w", 0},
      {"gfx/ has no override", GAME_MORVO, {{"override/gfx/x.tga", 1}, {"gfx/x.tga", 2}}, "gfx/x", 2},
      {"other directories have no override", GAME_MORVO, {{"override/models/x.tga", 1}}, "models/x", 0},
      {"star becomes hash", GAME_MORVO, {{"textures/#water.tga", 5}}, "textures/*water", 5},
      {"Duskmere looks in override first", GAME_DUSKMERE, {{"override/textures/a.tga", 1}, {"textures/a.tga", 2}}, "textures/a", 1},
      {"Grand Morvo uses texturemaps", GAME_GMORVO, {{"texturemaps/b.tga", 6}}, "b", 6},
      {"Grand Morvo has no override", GAME_GMORVO, {{"override/b.tga", 1}}, "b", 0},
  };
  for (const SearchCase& c : cases) {
    // A new directory for each row, so files from an earlier row cannot be found by a later one.
    ScratchDir dir("image_search");
    for (const auto& f : c.files) {
      std::string path = std::string("kv1/") + f.first;
      // Anything that is not .wal gets TGA bytes, even textures/wall.png. That is enough, because
      // the row expects wall.tga to be picked before it. The length test guards substr, which
      // throws when its start lies past the end of the string.
      dir.WriteFile(path, path.size() > 4 && path.substr(path.size() - 4) == ".wal" ? MarkerWal(f.second)
                                                                                   : MarkerTga(f.second));
    }
    MountGame();
    // The mode is switched only after mounting and put back straight after the load, so each row
    // mounts in the same way and later tests do not inherit another game's search lists.
    game_mode = c.mode;
    // Clears the marker of the previous row. A load that returned pixels without setting the width
    // would report -1, which no row expects.
    Image_Width = -1;
    unsigned char* pixels = Image_LoadPixels(c.name, false, false, false);
    int loaded = pixels ? Image_Width : 0;
    // The loaded pixels belong to the caller, who has to free them.
    if (pixels) Mem_Free(pixels, __FILE__, __LINE__);
    game_mode = GAME_MORVO;
    EXPECT_EQ(loaded, c.expected) << c.label;
  }
}

TEST(ImageLoadPixels, ComplaintListsThePatterns) {
  ScratchDir dir("image_complain");
  dir.WriteFile("kv1/readme.txt", "x");
  MountGame();
  ConsoleCapture out;
  EXPECT_EQ(Image_LoadPixels("nothing", true, false, false), nullptr);
  // The patterns appear in the order they are tried: override/, textures/, then the root, each
  // with tga, png and jpg, and pcx last in the root only. A change to the search list for plain
  // names has to be made here too.
  EXPECT_NE(out.Text().find("Couldn't load nothing using \"override/%s.tga\", \"override/%s.png\", "
                            "\"override/%s.jpg\", \"textures/%s.tga\", \"textures/%s.png\", \"textures/%s.jpg\", "
                            "\"%s.tga\", \"%s.png\", \"%s.jpg\" or \"%s.pcx\".\n"),
            std::string::npos)
      << out.Text();
  out.Clear();
  // With the first flag false the same kind of failure returns null without the complaint.
  EXPECT_EQ(Image_LoadPixels("gfx/nothing", false, false, false), nullptr);
  EXPECT_EQ(out.Text().find("Couldn't load"), std::string::npos);
}

TEST(ImageLoadPixels, PicturesWrittenByPillowAndImageMagickMatchPillowsDecode) {
  ScratchDir dir("image_pillow");
  // The files cover both row orders, run-length coding at 32 and 24 bits, grey and colour-mapped
  // pixels, and PCX. The expected pixels are taken from each written file, not from the source
  // picture, so colours lost in the conversion to a palette do not count as differences.
  RunImagePython(R"PY(
im = sample(13, 7)
im.save(mkdirs('kv1/textures/bottomup.tga'))
im.save('kv1/textures/topdown.tga', orientation=1)
im.save('kv1/textures/rle32.tga', compression='tga_rle')
im.convert('RGB').save('kv1/textures/rle24.tga', compression='tga_rle')
im.convert('L').save('kv1/textures/grey.tga')
im.convert('P').save('kv1/textures/mapped.tga')
im.convert('P').save(mkdirs('kv1/gfx/pic.pcx'))
im.save('source.png')
for name in ['bottomup', 'topdown', 'rle32', 'rle24', 'grey', 'mapped']:
    expect('kv1/textures/%s.tga' % name, 'expect/%s' % name)
expect('kv1/gfx/pic.pcx', 'expect/pic')
)PY");
  // magicktop.tga is flipped and marked as starting at the top left, which adds a run-length file
  // with the other row order. All three need source.png from the script above.
  ASSERT_EQ(system("/usr/bin/convert source.png kv1/textures/magick.tga && "
                   "/usr/bin/convert source.png -compress RLE kv1/textures/magickrle.tga && "
                   "/usr/bin/convert source.png -flip -compress RLE -orient TopLeft kv1/textures/magicktop.tga"),
            0);
  RunImagePython(R"PY(
for name in ['magick', 'magickrle', 'magicktop']:
    expect('kv1/textures/%s.tga' % name, 'expect/%s' % name)
)PY");
  MountGame();
  const char* names[] = {"textures/bottomup", "textures/topdown", "textures/rle32",   "textures/rle24",
                         "textures/grey",     "textures/mapped",  "gfx/pic",          "textures/magick",
                         "textures/magickrle", "textures/magicktop"};
  for (const char* name : names) {
    unsigned char* pixels = Image_LoadPixels(name, true, false, false);
    ASSERT_NE(pixels, nullptr) << name;
    EXPECT_EQ(Image_Width, 13) << name;
    EXPECT_EQ(Image_Height, 7) << name;
    // Cuts the directory off, so textures/rle32 is compared with expect/rle32. This relies on
    // every name in the list having a slash, since strchr returns null without one.
    std::string expected = ReadWholeFile(std::string("expect/") + (strchr(name, '/') + 1));
    EXPECT_EQ(Hex(TakePixels(pixels, 13, 7)), Hex(expected)) << name;
  }
}

TEST(ImageDecoders, BrokenFilesAreRefusedWithTheirMessage) {
  NfTest_StartCore();
  // The smallest complete 4x4 WAL: a 100-byte header and 16 pixels. The variants below each spoil
  // one thing, so the loader has a single reason to refuse them.
  std::string wal(116, '\0');
  wal[32] = 4;
  wal[36] = 4;
  wal[40] = 100;
  std::string walhugeoffset = wal;  // 100 + offset + 16 wraps around in 32 bits
  // The offset becomes 0xFFFFFFF0. Adding the 16 pixels gives 2 to the power of 32, which is 0 in
  // 32 bits, so a wrapped sum with the 100 would be 100 and seem to lie within the 116 bytes.
  walhugeoffset[40] = '\xf0';
  walhugeoffset[41] = walhugeoffset[42] = walhugeoffset[43] = '\xff';
  std::string walwide = wal;
  walwide[32] = 0x01;
  walwide[33] = 0x10;  // 4097
  // 896 bytes are the 128-byte header and the 768-byte palette with no picture data between them,
  // so one byte less is already too short.
  std::string pcx(896, '\0');
  // The values a PCX file must start with here: 10 as its mark, version 5, run-length encoding 1
  // and 8 bits per pixel.
  pcx[0] = 10, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8;
  std::string pcxwide = pcx;
  pcxwide[8] = 0x00, pcxwide[9] = 0x10;  // xmax 4096: width 4097
  std::string pcxversion = pcx;
  pcxversion[1] = 3;
  // One spoiled file with the decoder it goes to. The declared sizes matter more than the content:
  // a colour map of 256 entries at 32 bits claims 1024 bytes where the body holds only the three
  // of "abc".
  struct Case {
    const char* label;
    ImageDecoder decode;
    std::string file;
    const char* message;  // "" for silence
  } cases[] = {
      {"tga header only", LoadTGA, TgaFile(2, 1, 1, 24, 0, ""), ""},
      {"tga too wide", LoadTGA, TgaFile(2, 4097, 1, 24, 0, "abc"), "LoadTGA: invalid size\nTargaHeader:\n"},
      {"tga zero height", LoadTGA, TgaFile(2, 1, 0, 24, 0, "abc"), "LoadTGA: invalid size\n"},
      {"tga id field past the end", LoadTGA, TgaFile(2, 1, 1, 24, 0, "abc", 200),
       "LoadTGA: file too short for its header and colormap\n"},
      {"tga colormap past the end", LoadTGA, TgaFile(1, 1, 1, 8, 0, "abc", 0, 1, 0, 256, 32),
       "LoadTGA: file too short for its header and colormap\n"},
      {"tga colormap too long", LoadTGA, TgaFile(1, 1, 1, 8, 0, "abc", 0, 1, 0, 300, 24),
       "LoadTGA: only up to 256 colormap_length supported\n"},
      {"tga colormap index", LoadTGA, TgaFile(1, 1, 1, 8, 0, "abc", 0, 1, 1, 2, 24),
       "LoadTGA: colormap_index not supported\n"},
      {"tga colormap entry size", LoadTGA, TgaFile(1, 1, 1, 8, 0, "abc", 0, 1, 0, 2, 16),
       "LoadTGA: Only 32 and 24 bit colormap_size supported\n"},
      {"tga 16-bit true colour", LoadTGA, TgaFile(2, 1, 1, 16, 0, "abc"),
       "LoadTGA: only 24bit and 32bit pixel sizes supported for type 2 and type 10 images\n"},
      {"tga 16-bit grey", LoadTGA, TgaFile(3, 1, 1, 16, 0, "abc"),
       "LoadTGA: only 8bit pixel size for type 1, 3, 9, and 11 images supported\n"},
      {"tga unknown type", LoadTGA, TgaFile(5, 1, 1, 8, 0, "abc"),
       "LoadTGA: Only type 1, 2, 3, 9, 10, and 11 targa RGB images supported, image_type = 5\n"},
      {"tga right to left", LoadTGA, TgaFile(2, 1, 1, 24, 0x10, "abc"),
       "LoadTGA: origin must be in top left or bottom left, top right and bottom right are not supported\n"},
      {"tga alpha bits", LoadTGA, TgaFile(2, 1, 1, 32, 4, "abcd"),
       "LoadTGA: only 0 or 8 attribute (alpha) bits supported\n"},
      {"pcx too short", LoadPCX, pcx.substr(0, 895), "Bad pcx file\n"},
      {"pcx version", LoadPCX, pcxversion, "Bad pcx file\n"},
      {"pcx too wide", LoadPCX, pcxwide, "Bad pcx file\n"},
      {"wal too short", LoadWAL, wal.substr(0, 99), "LoadWAL: invalid WAL file\n"},
      {"wal too wide", LoadWAL, walwide, "LoadWAL: invalid size 4097x4\n"},
      {"wal mip offset past the end", LoadWAL, walhugeoffset, "LoadWAL: invalid WAL file\n"},
      {"wal pixels past the end", LoadWAL, wal.substr(0, 115), "LoadWAL: invalid WAL file\n"},
  };
  for (const Case& c : cases) {
    ConsoleCapture out;
    EXPECT_EQ(DecodeExact(c.decode, c.file), nullptr) << c.label;
    // The message must start the output, and more text may follow, as the header dump does after
    // "TargaHeader:". An empty message needs its own branch, because an empty prefix would match
    // any output.
    if (c.message[0])
      EXPECT_EQ(out.Text().rfind(c.message, 0), 0u) << c.label << ": " << out.Text();
    else
      EXPECT_EQ(out.Text(), "") << c.label;
  }
}

TEST(ImageDecoders, TgaOrientationAlphaAndRunLengthRows) {
  NfTest_StartCore();
  // Bottom-to-top 24-bit 2x2: the second stored row is the top one.
  std::string tga24 = TgaFile(2, 2, 2, 24, 0, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // Each stored pixel is blue, green, red, and the output keeps that order with 255 added as
  // alpha. The output starts with the top row, so the bytes from 7 onwards come first.
  EXPECT_EQ(TakePixels(DecodeExact(LoadTGA, tga24), 2, 2),
            Bytes({7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 255}));
  // 32-bit pixels keep their alpha only with 8 alpha bits.
  std::string body = Bytes({1, 2, 3, 4});
  // The same four bytes are decoded twice; only the count of alpha bits in the header differs, 0
  // here and 8 in the next check. With 0 the fourth byte is dropped and the pixel becomes opaque.
  EXPECT_EQ(TakePixels(DecodeExact(LoadTGA, TgaFile(2, 1, 1, 32, 0, body)), 1, 1), Bytes({1, 2, 3, 255}));
  EXPECT_EQ(TakePixels(DecodeExact(LoadTGA, TgaFile(2, 1, 1, 32, 8, body)), 1, 1), Bytes({1, 2, 3, 4}));
  // Colour map of 24-bit entries; indices past the map are transparent black.
  std::string mapped = TgaFile(1, 2, 1, 8, 0x20, Bytes({10, 20, 30, 0, 5}), 0, 1, 0, 1, 24);
  // The first three body bytes are the only map entry and the last two are the pixels, indices 0
  // and 5. Index 0 finds the entry, while 5 lies beyond the map's length of 1.
  EXPECT_EQ(TakePixels(DecodeExact(LoadTGA, mapped), 2, 1), Bytes({10, 20, 30, 255, 0, 0, 0, 0}));

  // Top-to-bottom RLE 3x2: a repeat of 4 would cross the first row's end, so
  // that row stays black and the next row starts right after its count byte.
  std::string rle = TgaFile(10, 3, 2, 24, 0x20, Bytes({0x83, 0x02, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
  // 0x83 is a repeat packet of 3 + 1 = 4 pixels, one more than the row holds. The next byte, 0x02,
  // is then taken as a literal packet of 2 + 1 = 3 pixels, which fills the second row exactly. The
  // skipped row has alpha 0 as well.
  EXPECT_EQ(TakePixels(DecodeExact(LoadTGA, rle), 3, 2),
            Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255}));
  // Data ending inside a packet: what was decoded stays, the rest is black.
  std::string truncated = TgaFile(10, 3, 1, 24, 0x20, Bytes({0x80, 9, 9, 9, 0x01, 4, 4, 4}));
  // 0x80 repeats one pixel, 9, 9, 9. 0x01 then announces two literal pixels, six bytes, but only
  // three are left, so even the complete pixel 4, 4, 4 is not used.
  EXPECT_EQ(TakePixels(DecodeExact(LoadTGA, truncated), 3, 1),
            Bytes({9, 9, 9, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
}

namespace {

// An 8-bit PCX with the given size, run-length data and a palette whose
// entry i is (i, 2i, 3i).
std::string PcxFile(int width, int height, const std::string& data) {
  std::string header(128, '\0');
  header[0] = 10, header[1] = 5, header[2] = 1, header[3] = 8;
  // The header stores the last column and row, not the size, and the first ones stay 0. Only the
  // low byte is written, so width and height can be at most 256.
  header[8] = static_cast<char>(width - 1);
  header[10] = static_cast<char>(height - 1);
  std::string palette;
  // Each index gives a recognisable colour, wrapped to a byte: entry 200 is 200, 144, 88.
  for (int i = 0; i < 256; i++) palette += Bytes({i, (2 * i) & 255, (3 * i) & 255});
  // The palette is simply the last 768 bytes, so the file is 896 bytes plus the length of the
  // data.
  return header + data + palette;
}

}  // namespace

TEST(ImageDecoders, PcxRunsStopAtTheRowEnd) {
  NfTest_StartCore();
  // A run of 3 in a 2-wide row is cut; the next row reads on.
  std::string pcx = PcxFile(2, 2, Bytes({0xC3, 5, 7, 8}));
  // 0xC3 is a run of three of index 5, of which the first row takes two and the third is lost.
  // Then 7 and 8 stand for themselves. Index 5 is red 5, green 10, blue 15 in the palette and
  // comes out as 15, 10, 5, 255.
  EXPECT_EQ(TakePixels(DecodeExact(LoadPCX, pcx), 2, 2),
            Bytes({15, 10, 5, 255, 15, 10, 5, 255, 21, 14, 7, 255, 24, 16, 8, 255}));
  // Data ending early leaves index 0 in the rest.
  std::string shortpcx = PcxFile(2, 2, Bytes({6}));
  // The one data byte gives index 6. The other three pixels take palette entry 0, which is opaque
  // black, unlike the alpha of 0 that a truncated TGA leaves.
  EXPECT_EQ(TakePixels(DecodeExact(LoadPCX, shortpcx), 2, 2),
            Bytes({18, 12, 6, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
}

TEST(ImageDecoders, PcxIndexedCutsPadsAndRefusesRunsPastTheRow) {
  NfTest_StartCore();
  unsigned char out[6];
  // A fill value that appears in no expected result, so an index the loader fails to write is
  // noticed, above all in the padded third row. The size passed below, 896 + 5, counts the five
  // data bytes.
  memset(out, 0xEE, sizeof(out));
  // 3x2 picture into 2x3 indices: the third column is cut, the third row is 0.
  ASSERT_TRUE(Image_LoadPCXIndexed(reinterpret_cast<const unsigned char*>(PcxFile(3, 2, Bytes({1, 2, 3, 0xC3, 4})).data()),
                                   896 + 5, out, 2, 3));
  // The first row 1, 2, 3 keeps 1, 2; the run of three 4s keeps two of them; the row the picture
  // does not have is zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), Bytes({1, 2, 4, 4, 0, 0}));
  // The globals report the size asked for, 2x3, not the 3x2 of the file.
  EXPECT_EQ(Image_Width, 2);
  EXPECT_EQ(Image_Height, 3);
  // Index 1 and a run of three need four columns in a row of three. LoadPCX would cut such a run,
  // but this loader refuses the file. The limit is the picture's own width, as the accepted file
  // above has a run reaching past the two output columns.
  std::string crossing = PcxFile(3, 2, Bytes({1, 0xC3, 4, 9, 9, 9}));
  EXPECT_FALSE(Image_LoadPCXIndexed(reinterpret_cast<const unsigned char*>(crossing.data()), crossing.size(), out, 2, 3));
  // Two data bytes for six pixels. Here too the indexed loader refuses what LoadPCX fills up with
  // index 0.
  std::string early = PcxFile(3, 2, Bytes({1, 2}));
  EXPECT_FALSE(Image_LoadPCXIndexed(reinterpret_cast<const unsigned char*>(early.data()), early.size(), out, 2, 3));
}

TEST(ImageDecoders, WalUsesTheGamePalette) {
  ScratchDir dir("image_wal");
  // The header adds up to the offset of 100 it declares: 32 bytes of name, 24 of sizes and
  // offsets, 32 zero bytes and 12 more. The pixels use both ends of the palette, whose entry i
  // starts at 7 * i, wrapped to a byte.
  RunImagePython(R"PY(
put('kv1/gfx/palette.lmp', bytes((i * 7 + c) % 256 for i in range(256) for c in range(3)))
name = b'e1u1/metal'.ljust(32, b'\0')
header = name + struct.pack('<iiIIII', 3, 2, 100, 0, 0, 0) + b'\0' * 32 + struct.pack('<iii', 0, 0, 0)
put('kv1/textures/e1u1/metal.wal', header + bytes([0, 1, 2, 253, 254, 255]))
)PY");
  MountGame();
  // Follows the mount, so that the palette.lmp written above is the one in use when the picture is
  // decoded.
  Palette_Load();
  unsigned char* pixels = Image_LoadPixels("textures/e1u1/metal", true, false, false);
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(Image_Width, 3);
  ASSERT_EQ(Image_Height, 2);
  std::string expected;
  for (int index : {0, 1, 2, 253, 254, 255}) {
    // Index 255 gives 1785, and 1785 % 256 is 249, so its colour is red 249, green 250, blue 251.
    // It must come out opaque like the others, not as a transparent index.
    int r = (index * 7) % 256, g = (index * 7 + 1) % 256, b = (index * 7 + 2) % 256;
    expected += Bytes({b, g, r, 255});
  }
  EXPECT_EQ(TakePixels(pixels, 3, 2), expected);
}

TEST(ImageWriters, TgaFilesReadBackByImageMagick) {
  ScratchDir dir("image_writers");
  dir.WriteFile("kv1/readme.txt", "x");
  MountGame();
  const int w = 5, h = 3;
  std::string opaque, translucent, rgbrows;
  // Both buffers hold the same colours and differ only in alpha, which runs from 0 to 14 * 17 =
  // 238 in the translucent one. Blue, green and red change with every pixel, so misplaced rows or
  // columns are noticed.
  for (int i = 0; i < w * h; i++) {
    opaque += Bytes({i * 3, 100 + i, 200 - i, 255});
    translucent += Bytes({i * 3, 100 + i, 200 - i, i * 17});
  }
  // Copies the first three bytes of each pixel, so the order within a pixel stays blue, green,
  // red; only the rows are turned over.
  for (int y = h - 1; y >= 0; y--)  // the RGB writer takes bottom-to-top rows
    for (int x = 0; x < w; x++) rgbrows += opaque.substr(static_cast<size_t>((y * w + x) * 4), 3);
  ASSERT_TRUE(Image_WriteTGA_BGRA("shots/opaque.tga", w, h, reinterpret_cast<const unsigned char*>(opaque.data())));
  ASSERT_TRUE(Image_WriteTGA_BGRA("shots/alpha.tga", w, h, reinterpret_cast<const unsigned char*>(translucent.data())));
  // The caller supplies the work buffer, sized for the complete file: 18 header bytes and 5 * 3 *
  // 3 = 45 bytes of pixels.
  std::vector<unsigned char> work(18 + w * h * 3);
  ASSERT_TRUE(Image_WriteTGA_RGB("shots/rgb.tga", w, h, reinterpret_cast<const unsigned char*>(rgbrows.data()), work.data()));

  // The same writer gives 18 + 45 = 63 bytes here and 18 + 60 = 78 for the other file, so it drops
  // the alpha channel when every pixel is opaque.
  EXPECT_EQ(ReadWholeFile("kv1/shots/opaque.tga").size(), 18u + w * h * 3);
  EXPECT_EQ(ReadWholeFile("kv1/shots/alpha.tga").size(), 18u + w * h * 4);
  // ImageMagick keeps a TGA's rows in stored order until told to orient them.
  ASSERT_EQ(system("cd kv1/shots && for f in opaque alpha rgb; do "
                   "/usr/bin/identify -format '%m %w %h %[channels]\\n' $f.tga > $f.info && "
                   "/usr/bin/convert $f.tga -auto-orient -depth 8 bgr:$f.bgr && "
                   "/usr/bin/convert $f.tga -auto-orient -depth 8 bgra:$f.bgra || exit 1; done"),
            0);
  EXPECT_EQ(ReadWholeFile("kv1/shots/opaque.info"), "TGA 5 3 srgb\n");
  EXPECT_EQ(ReadWholeFile("kv1/shots/rgb.info"), "TGA 5 3 srgb\n");
  EXPECT_EQ(ReadWholeFile("kv1/shots/alpha.info"), "TGA 5 3 srgba\n");
  std::string opaquebgr;
  for (int i = 0; i < w * h; i++) opaquebgr += opaque.substr(static_cast<size_t>(i) * 4, 3);
  EXPECT_EQ(Hex(ReadWholeFile("kv1/shots/opaque.bgr")), Hex(opaquebgr));
  // Both writers must give the same picture although they were handed the rows in opposite order.
  EXPECT_EQ(Hex(ReadWholeFile("kv1/shots/rgb.bgr")), Hex(opaquebgr));
  EXPECT_EQ(Hex(ReadWholeFile("kv1/shots/alpha.bgra")), Hex(translucent));
}

namespace {

// 3x1: opaque red, a transparent black pixel, opaque blue.
std::string HoleTga() { return TgaFile(2, 3, 1, 32, 8, Bytes({0, 0, 255, 255, 0, 0, 0, 0, 255, 0, 0, 255})); }

// The command may already be registered in this process, so it is added only when absent.
void EnsureFixtransCommand() {
  if (!Cmd_IsCommand("fixtrans"))
    Cmd_AddCommand("fixtrans", Image_FixTrans_f,
                   "change alpha-zero pixels in an image file to sensible values, and write out a new TGA "
                   "(warning: SLOW)");
}

}  // namespace

TEST(ImageFixtrans, AutomaticFixingAndTheCommand) {
  ScratchDir dir("image_fixtrans");
  dir.WriteFile("kv1/textures/hole.tga", HoleTga());
  MountGame();
  EnsureFixtransCommand();
  Cvar* autofix = Cvar_Get("r_fixtrans_auto", "0", 0,
                           "automatically fixtrans textures (when set to 2, it also saves the fixed versions to a "
                           "fixtrans directory)");
  ASSERT_NE(autofix, nullptr);

  // Off, or not allowed by the caller: the pixels stay as stored.
  std::string stored = TakePixels(Image_LoadPixels("textures/hole", false, true, false), 3, 1);
  // Bytes 4 to 7 are the middle pixel, the only one with alpha 0.
  EXPECT_EQ(stored.substr(4, 4), Bytes({0, 0, 0, 0}));
  Cvar_SetQuick(autofix, "2");
  // The setting alone is not enough: with the second flag false the pixels stay as stored even at
  // 2.
  EXPECT_EQ(TakePixels(Image_LoadPixels("textures/hole", false, false, false), 3, 1), stored);

  ConsoleCapture out;
  std::string fixed = TakePixels(Image_LoadPixels("textures/hole", false, true, false), 3, 1);
  // The neighbours are 0, 0, 255 and 255, 0, 0 in blue, green, red order. Half of 255 is 127.5,
  // which is rounded up to 128.
  EXPECT_EQ(fixed.substr(4, 4), Bytes({128, 0, 128, 0}));  // average of both neighbours, alpha kept
  EXPECT_NE(out.Text().find("- had to fix textures/hole.tga (1 pixels changed)\n"), std::string::npos) << out.Text();
  EXPECT_NE(out.Text().find("- fixtrans/textures/hole.tga written.\n"), std::string::npos) << out.Text();
  // The written file keeps four bytes per pixel, since the repaired pixel still has alpha 0.
  EXPECT_EQ(ReadWholeFile("kv1/fixtrans/textures/hole.tga").size(), 18u + 3 * 4);
  // Switched off again, so the command below has to work without the setting and later tests load
  // their pictures unchanged.
  Cvar_SetQuick(autofix, "0");

  out.Clear();
  RunCommand("fixtrans");
  EXPECT_NE(out.Text().find("Usage: fixtrans imagefile\n"), std::string::npos) << out.Text();
  out.Clear();
  RunCommand("fixtrans textures/hole.tga");
  // One changed pixel again shows that the automatic pass left the source file alone and wrote
  // only below fixtrans/.
  EXPECT_NE(out.Text().find("Processing textures/hole.tga... fixtrans/textures/hole.tga written (1 pixels changed).\n"),
            std::string::npos)
      << out.Text();
}
