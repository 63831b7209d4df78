// WAD files written with Python's struct: gfx.wad lumps by name (letter
// case ignored, entries outside the file skipped), WAD3 textures with their
// own palettes, malformed files and textures, and reloading after a rescan.
#include "host/image_test_support.h"
#include "host/wad.h"

namespace {

// Python helpers: wad(path, magic, lumps) where lumps are (name, data) or
// (name, data, filepos, disksize, size) to forge an entry; miptex() builds
// a texture whose palette entry i is (i, 255 - i, 2i).
const char* kWadPrelude = R"PY(
def wad(path, magic, lumps, table_at=None, count=None):
    body, entries = b'', []
    for l in lumps:
        name, data = l[0], l[1]
        pos = 12 + len(body)
        body += data
        filepos, disksize, size = (l[2], l[3], l[4]) if len(l) > 2 else (pos, len(data), len(data))
        entries.append(struct.pack('<iiibbh16s', filepos, disksize, size, 0x44, 0, 0, name.encode()))
    table = b''.join(entries)
    ofs = 12 + len(body) if table_at is None else table_at
    n = len(lumps) if count is None else count
    put(path, magic + struct.pack('<ii', n, ofs) + body + table)

def miptex(name, w, h, indices, offset=40):
    pixels = bytes(indices)
    mips = pixels + bytes(w * h // 4 + w * h // 16 + w * h // 64)
    palette = bytes(v for i in range(256) for v in (i, 255 - i, (2 * i) % 256))
    return struct.pack('<16siiIIII', name.encode(), w, h, offset, 0, 0, 0) + mips + b'\0\0' + palette
)PY";

void RunWadPython(const std::string& script) { RunImagePython(std::string(kWadPrelude) + script); }

// The four bytes expected for one palette index, in the order blue, green, red, alpha. Index 254
// has the palette entry (254, 1, 252) and gives 252, 1, 254, 255.
std::string Texel(int index) { return Bytes({(2 * index) % 256, 255 - index, index, 255}); }

}  // namespace

TEST(WadLumps, GfxWadLumpsByNameIgnoringCase) {
  ScratchDir dir("wad_gfx");
  // The finished file is 189 bytes: 12 of header, 17 of lump data and five table entries of 32.
  // "far" starts beyond that, while "disk" starts at 12 with a size of 1 but claims 100000 stored
  // bytes, so position and stored length both have to be checked.
  RunWadPython(R"PY(
wad('kv1/gfx.wad', b'WAD2', [('ConBack', b'conback data'), ('sixteen_chars_xy', b'16'),
                             ('far', b'x', 100000, 1, 1), ('disk', b'y', 12, 100000, 1), ('num', b'7')])
)PY");
  MountGame();
  // Drops a gfx.wad kept from an earlier test, so the first lookup reads this one. The capture is
  // opened before that lookup because loading happens there and prints the message checked below.
  W_FreeAllWads();
  ConsoleCapture out;
  size_t size = 0;
  unsigned char* lump = W_LumpByName("CONBACK", &size);
  ASSERT_NE(lump, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lump), size), "conback data");
  // The stored name fills all 16 bytes with no terminating zero, so a comparison that relied on
  // one would run on into the next table entry.
  lump = W_LumpByName("SIXTEEN_chars_xyZZZ", &size);  // names compare on 16 characters
  ASSERT_NE(lump, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lump), size), "16");
  // Entries reaching past the file are skipped; those after them still work.
  EXPECT_EQ(W_LumpByName("far"), nullptr);
  EXPECT_EQ(W_LumpByName("disk"), nullptr);
  ASSERT_NE(W_LumpByName("num"), nullptr);
  EXPECT_EQ(*W_LumpByName("num"), '7');
  EXPECT_NE(out.Text().find("gfx.wad: lump \"far\" lies outside the file, skipped\n"), std::string::npos) << out.Text();
}

TEST(WadLumps, BadGfxWadFiles) {
  ScratchDir dir("wad_gfx_bad");
  // kv1 has the wrong id, mod puts the table at 2^30, far past the end, and big claims 2^26
  // entries. At 32 bytes each those make 2^31, one more than a signed 32-bit int holds.
  RunWadPython(R"PY(
wad('kv1/gfx.wad', b'WAD3', [('a', b'a')])
wad('mod/gfx.wad', b'WAD2', [('a', b'a')], table_at=1 << 30)
wad('big/gfx.wad', b'WAD2', [('a', b'a')], count=1 << 26)
)PY");
  MountGame();
  W_FreeAllWads();
  ConsoleCapture out;
  EXPECT_EQ(W_LumpByName("a"), nullptr);
  EXPECT_NE(out.Text().find("gfx.wad doesn't have WAD2 id\n"), std::string::npos) << out.Text();
  for (const char* game : {"mod", "big"}) {
    FsTestStart({"-nohome", "-game", game});
    W_FreeAllWads();
    out.Clear();
    EXPECT_EQ(W_LumpByName("a"), nullptr) << game;
    EXPECT_NE(out.Text().find("gfx.wad: lump table"), std::string::npos) << game << ": " << out.Text();
    EXPECT_EQ(W_LumpByName("a"), nullptr) << game;  // kept loaded, without lumps
  }
}

TEST(WadLumps, RescanReadsGfxWadAgain) {
  ScratchDir dir("wad_rescan");
  RunWadPython("wad('kv1/gfx.wad', b'WAD2', [('pic', b'old')])\n");
  MountGame();
  W_FreeAllWads();
  size_t size;
  ASSERT_NE(W_LumpByName("pic", &size), nullptr);
  RunWadPython("wad('kv1/gfx.wad', b'WAD2', [('pic', b'newer')])\n");
  // Nothing here calls W_FreeAllWads, so the command itself has to drop the loaded copy. The two
  // texts differ in length, so a stale size would show as well.
  RunCommand("fs_rescan");
  unsigned char* lump = W_LumpByName("pic", &size);
  ASSERT_NE(lump, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lump), size), "newer");
}

TEST(WadTextures, TexturesFromWad3Files) {
  ScratchDir dir("wad3");
  // Both files hold a "wall", 2x2 in the first and 4x4 in the second, so the width alone tells
  // which one was used.
  RunWadPython(R"PY(
wad('kv1/first.wad', b'WAD3', [('{Grate', miptex('{grate', 4, 2, [0, 1, 254, 255] * 2)),
                               ('Wall', miptex('wall', 2, 2, [255, 7, 8, 9]))])
wad('kv1/second.wad', b'WAD3', [('wall', miptex('wall', 4, 4, [1] * 16)), ('floor', miptex('floor', 1, 1, [3]))])
)PY");
  MountGame();
  W_FreeAllWads();
  W_LoadTextureWadFile("first.wad", true);
  W_LoadTextureWadFile("second.wad", true);

  // An opening brace makes index 255 transparent; other textures keep it.
  unsigned char* pixels = W_GetTexture("{GRATE");
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(Image_Width, 4);
  EXPECT_EQ(Image_Height, 2);
  // Index 255 becomes four zero bytes, colour included, where Texel(255) would be 254, 0, 255,
  // 255.
  std::string row = Texel(0) + Texel(1) + Texel(254) + std::string(4, '\0');
  EXPECT_EQ(Hex(TakePixels(pixels, 4, 2)), Hex(row + row));
  // The WAD loaded first wins.
  pixels = W_GetTexture("wall");
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(Image_Width, 2);
  EXPECT_EQ(Hex(TakePixels(pixels, 2, 2)), Hex(Texel(255) + Texel(7) + Texel(8) + Texel(9)));
  // At 1x1 the smaller mip levels take no bytes (1 / 4 rounds down to 0), so only two bytes
  // separate the single pixel from the palette.
  pixels = W_GetTexture("FLOOR");
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(Hex(TakePixels(pixels, 1, 1)), Hex(Texel(3)));

  // The 9s make sure that the zeros below are set by the failed lookup.
  Image_Width = Image_Height = 9;
  EXPECT_EQ(W_GetTexture("nowhere"), nullptr);
  EXPECT_EQ(Image_Width, 0);
  EXPECT_EQ(Image_Height, 0);
  W_FreeAllWads();
  EXPECT_EQ(W_GetTexture("wall"), nullptr);
}

TEST(WadTextures, MalformedWad3FilesAreRefused) {
  ScratchDir dir("wad3_bad");
  // short.wad has 6 of the 12 header bytes. notable.wad claims three entries, 96 bytes, and holds
  // 32. many.wad also holds a single entry, but its count is refused before the table is read,
  // hence the different message.
  RunWadPython(R"PY(
wad('kv1/empty.wad', b'WAD3', [])
wad('kv1/wad2.wad', b'WAD2', [('a', b'a')])
put('kv1/short.wad', b'WAD3\1\0')
wad('kv1/many.wad', b'WAD3', [('a', b'a')], count=65537)
wad('kv1/notable.wad', b'WAD3', [('a', b'a')], count=3)
)PY");
  MountGame();
  W_FreeAllWads();
  struct Case {
    const char* file;
    bool complain;
    const char* message;
  } cases[] = {
      {"empty.wad", true, "W_LoadTextureWadFile: invalid number of lumps (0)\n"},
      {"many.wad", true, "W_LoadTextureWadFile: invalid number of lumps (65537)\n"},
      {"wad2.wad", true, "W_LoadTextureWadFile: Wad file wad2.wad doesn't have WAD3 id\n"},
      {"short.wad", true, "W_LoadTextureWadFile: unable to read wad header\n"},
      {"notable.wad", true, "W_LoadTextureWadFile: unable to read lump table\n"},
      {"missing.wad", true, "W_LoadTextureWadFile: couldn't find missing.wad\n"},
  };
  for (const Case& c : cases) {
    ConsoleCapture out;
    W_LoadTextureWadFile(c.file, c.complain);
    EXPECT_NE(out.Text().find(c.message), std::string::npos) << c.file << ": " << out.Text();
  }
  ConsoleCapture out;
  W_LoadTextureWadFile("missing.wad", false);
  EXPECT_EQ(out.Text().find("couldn't find"), std::string::npos) << out.Text();
  EXPECT_EQ(W_GetTexture("a"), nullptr);  // the failed records are skipped
}

TEST(WadTextures, MalformedTexturesAreRefused) {
  ScratchDir dir("wad3_textures");
  // An offset of 2^31 turns negative in a signed 32-bit int and could slip under a check of the
  // upper end. The good texture is 815 bytes, 40 + 4 + 1 + 2 + 768, so dropping one leaves its
  // palette incomplete. "lumpbeyond" reaches outside the file, yet the WAD still loads and the
  // entry is refused only when asked for.
  RunWadPython(R"PY(
good = miptex('ok', 2, 2, [1, 2, 3, 4])
wad('kv1/bad.wad', b'WAD3', [
    ('wide', miptex('wide', 4097, 1, [])),
    ('zero', miptex('zero', 0, 4, [])),
    ('pastend', miptex('pastend', 2, 2, [1, 2, 3, 4], offset=1 << 31)),
    ('nopalette', good[:-1]),
    ('lumpbeyond', good, 12, 1 << 30, 1 << 30),
    ('ok', good),
])
)PY");
  MountGame();
  W_FreeAllWads();
  W_LoadTextureWadFile("bad.wad", true);
  // The message for "nopalette" says "ok" because it quotes the name inside the texture data,
  // while the lookup goes by the name in the lump table.
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"wide", "W_ConvertMiptex: texture \"wide\" has an invalid size 4097x1\n"},
      {"zero", "W_ConvertMiptex: texture \"zero\" has an invalid size 0x4\n"},
      {"pastend", "W_ConvertMiptex: texture \"pastend\" extends past its lump\n"},
      {"nopalette", "W_ConvertMiptex: texture \"ok\" extends past its lump\n"},
      {"lumpbeyond", "W_GetTexture: corrupt WAD3 file\n"},
  };
  for (const Case& c : cases) {
    ConsoleCapture out;
    EXPECT_EQ(W_GetTexture(c.name), nullptr) << c.name;
    EXPECT_NE(out.Text().find(c.message), std::string::npos) << c.name << ": " << out.Text();
  }
  // The intact texture comes last in the table, which shows that the refused entries before it do
  // not spoil the rest of the file.
  unsigned char* pixels = W_GetTexture("ok");
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(Hex(TakePixels(pixels, 2, 2)), Hex(Texel(1) + Texel(2) + Texel(3) + Texel(4)));
}
