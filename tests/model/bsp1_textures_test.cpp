// Texture lumps of first-generation maps that Python's struct writes: the
// fallback textures, flags and contents by name, animation chains, broken
// entries, external images and path checks, sky layers, version 30 pixels
// and WAD3 textures, map textures with shaders, the dedicated server, and
// the built-in textures and brush variables, and a whole map through the
// model cache.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/args.h"
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "host/palette.h"
#include "host/wad.h"
#include "model/collision.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "nfmap.h"
#include "render/render.h"

namespace {

// lump(entries): each entry is miptex bytes, None for offset -1 or an int
// written as the offset itself. miptex() with pixels=None stores no pixels;
// pal=True appends the version 30 mips and a palette whose entry i is
// (i, 255 - i, 2i).
const char* kLumpPrelude = R"PY(
def miptex(name, w, h, pixels=None, offset=40, pal=False):
    data = b'' if pixels is None else bytes(pixels)
    if pal:
        data += bytes(w * h // 4 + w * h // 16 + w * h // 64) + b'\0\1'
        data += bytes(v for i in range(256) for v in (i, 255 - i, (2 * i) % 256))
    return struct.pack('<16sII4I', name.encode(), w, h, 0 if pixels is None else offset, 0, 0, 0) + data

def lump(entries, count=None):
    n = len(entries)
    base, body, offsets = 4 + 4 * n, b'', []
    for e in entries:
        if e is None: offsets.append(-1)
        elif isinstance(e, int): offsets.append(e)
        else:
            offsets.append(base + len(body))
            body += e
    return struct.pack('<i', n if count is None else count) + struct.pack('<%di' % n, *offsets) + body

def wad3(path, textures):
    body, entries = b'', []
    for name, data in textures:
        entries.append(struct.pack('<iiibbh16s', 12 + len(body), len(data), len(data), 0x43, 0, 0, name.encode()))
        body += data
    write(path, b'WAD3' + struct.pack('<ii', len(textures), 12 + len(body)) + body + b''.join(entries))
)PY";

// Each test writes texture lumps with a Python script and hands them straight to the loader on a
// bare model_, without the model cache. The usual order is Fixture, then Load once per lump, then
// checks through T. model_ is not cleared between two loads of one test, so a field the loader
// leaves alone keeps its value from the load before.
class Bsp1Textures : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("bsp1_textures");
    // The static flag limits the file system start and the brush model registration to the first
    // test in a process, while the scratch directory is new for each test.
    static bool started = false;
    if (!started) {
      started = true;
      FsTestStart({"-nohome"});
      Mod_InitBrushModels();
    }
    // Zeroing comes first because it would wipe the pool pointer and the name set below. The name
    // matters too: it prefixes the expected console lines, and its base name "room" becomes the
    // directory in textures/room/.
    memset(&model_, 0, sizeof(model_));
    strcpy(model_.name, "maps/room.bsp");
    model_.memory_pool = MEM_ALLOCPOOL(model_.name, 0, nullptr);
    loading_model = &model_;
  }
  // loading_model is cleared before the pool goes, so the global does not point at a model whose
  // memory is freed. The client state and game mode are put back here because single tests switch
  // them to the dedicated server or to another game.
  void TearDown() override {
    loading_model = nullptr;
    MEM_FREEPOOL(&model_.memory_pool);
    Mod_FreeM3Shaders();
    cls.state = ca_disconnected;
    game_mode = GAME_MORVO;
  }
  // Runs the fixture script, mounts the game directory again and returns
  // the file lumps/<name>.bin it wrote.
  void Fixture(const std::string& script) {
    // The lump helpers go in before the test's script, which calls them, and the lumps directory
    // is made first because the script writes into it. Nothing is returned: Load reads the lumps
    // afterwards.
    RunPython(std::string(kPythonPrelude) + kLumpPrelude + "os.makedirs('lumps', exist_ok=True)\n" + script);
    // The mount has to come after the script so that the images, shaders, palettes and WADs it
    // wrote can be found. Dropping the shader table then makes the next load read this directory's
    // scripts instead of keeping an earlier test's table.
    FsTestStart({"-nohome"});
    Mod_FreeM3Shaders();
  }
  // Reads the lump from the scratch directory itself, not through the mounted game directory. The
  // bytes sit in lump_, so they stay valid after the call and until the next Load replaces them.
  void Load(const std::string& name, bool halflife = false) {
    model_.is_halflife_map = halflife ? 1 : 0;
    lump_ = dir_->ReadFile("lumps/" + name + ".bin");
    Mod_M1BSP_LoadTextures(&model_, reinterpret_cast<const unsigned char*>(lump_.data()), lump_.size());
  }
  // Textures keep the order of the lump's entries, and the two fallbacks follow them. A lump of 12
  // entries thus has its fallbacks at T(12) and T(13).
  const ModelTexture& T(int i) { return model_.textures[i]; }
  std::unique_ptr<ScratchDir> dir_;
  std::string lump_;
  Model model_;
};

TEST_F(Bsp1Textures, EmptyLumpGivesTheTwoFallbacks) {
  ConsoleCapture out;
  Mod_M1BSP_LoadTextures(&model_, nullptr, 0);
  EXPECT_EQ(out.Text(), "maps/room.bsp: no miptex lump to load textures from\n");
  ASSERT_EQ(model_.texture_count, 2);
  EXPECT_EQ(model_.textures_per_skin, 2);
  EXPECT_STREQ(T(0).name, "NO TEXTURE FOUND");
  EXPECT_EQ(T(0).basematerialflags, 0x40u);
  EXPECT_EQ(T(0).supercontents, SUPERCONTENTS_SOLID);
  EXPECT_EQ(T(0).width, 16);
  // The second fallback serves liquids: it has the same flags, contents and surface flags that
  // "*teleport" and "*rift" get in the next test, while the first one matches a plain "wall".
  EXPECT_EQ(T(1).basematerialflags, 0x4540u);
  EXPECT_EQ(T(1).supercontents, SUPERCONTENTS_WATER);
  EXPECT_EQ(T(1).surfaceflags, 0x20);
  for (int i = 0; i < 2; i++) {
    // A texture that is not animated is its own current frame, so code that follows currentframe
    // needs no null check, even for a fallback.
    EXPECT_EQ(T(i).currentframe, &T(i));
    EXPECT_EQ(T(i).skinframes[0], R_Skin_LoadMissing());
    EXPECT_EQ(T(i).currentskinframe, R_Skin_LoadMissing());
    EXPECT_EQ(T(i).skinframe_count, 1);
  }
}

TEST_F(Bsp1Textures, NamesGiveFlagsAndContents) {
  // The mixed-case "SKY1" and "Skyline" are expected back in lower case. "caulkx" sits beside
  // "caulk" to show that this name must match whole, while "*lava1" and "*slime0" match by their
  // beginning.
  Fixture(R"PY(
names = ['SKY1', '*glass', '*teleport', 'caulkx', 'caulk', '*lava1', '*slime0', 'wall', 'mirror1', '*glassmirror',
         '*rift', 'Skyline']
write('lumps/names.bin', lump([miptex(n, 16, 16, [n.encode()[0]] * 256) for n in names]))
)PY");
  Load("names");
  // The rows stand in the order of the names in the script, since row i is compared with T(i). A
  // liquid name without a known word, such as "*rift", falls back to water contents.
  struct Case {
    const char* name;
    uint32_t flags;
    int contents;
    int surfaceflags;
  } cases[] = {
      {"sky1", 0x4080, 0x90, 0x20434},
      {"*glass", 0x44550, SUPERCONTENTS_WATER, 0x20},
      {"*teleport", 0x4540, SUPERCONTENTS_WATER, 0x20},
      {"caulkx", 0x40, SUPERCONTENTS_SOLID, 0},
      {"caulk", 0x4200, SUPERCONTENTS_SOLID, 0},
      {"*lava1", 0x4540, 0x88, 0x20},
      {"*slime0", 0x44550, SUPERCONTENTS_SLIME, 0x20},
      {"wall", 0x40, SUPERCONTENTS_SOLID, 0},
      {"mirror1", 0x100040, SUPERCONTENTS_SOLID, 0},
      {"*glassmirror", 0x40 | 0x105004 | 0x5002, SUPERCONTENTS_WATER, 0x20},
      {"*rift", 0x4540, SUPERCONTENTS_WATER, 0x20},
      {"skyline", 0x4080, 0x90, 0x20434},
  };
  // Twelve entries from the lump plus the two fallbacks.
  ASSERT_EQ(model_.texture_count, 14);
  for (int i = 0; i < 12; i++) {
    const Case& c = cases[i];
    EXPECT_STREQ(T(i).name, c.name);
    EXPECT_EQ(T(i).basematerialflags, c.flags) << c.name;
    EXPECT_EQ(T(i).supercontents, c.contents) << c.name;
    EXPECT_EQ(T(i).surfaceflags, c.surfaceflags) << c.name;
    EXPECT_EQ(T(i).width, 16);
    EXPECT_EQ(T(i).currentframe, &T(i));
    ASSERT_NE(T(i).currentskinframe, nullptr);
    EXPECT_EQ(T(i).currentskinframe, T(i).skinframes[0]);
  }
  // The map's own pixels, except for the two mirror kinds.
  EXPECT_EQ(T(7).skinframes[0]->comparewidth, 16);
  EXPECT_EQ(T(7).skinframes[0]->textureflags, 0x102);
  // A mirror's skin is one pixel wide instead of the 16 stored in the map, so the map's image is
  // not used for it. Alpha tells the two kinds apart: "mirror1" is opaque, "*glassmirror" is not.
  EXPECT_EQ(T(8).skinframes[0]->comparewidth, 1);
  EXPECT_FALSE(T(8).skinframes[0]->hasalpha);
  EXPECT_EQ(T(9).skinframes[0]->comparewidth, 1);
  EXPECT_TRUE(T(9).skinframes[0]->hasalpha);
  EXPECT_STREQ(T(12).name, "NO TEXTURE FOUND");
  EXPECT_EQ(T(13).basematerialflags, 0x4540u);
}

TEST_F(Bsp1Textures, AnimationChains) {
  // The character after '+' picks the frame, a digit for the regular chain and a letter for the
  // alternate one, and the rest of the name ties a chain together. The entries have no pixels
  // because chains are built from names alone.
  Fixture(R"PY(
names = ['+0lava', '+1lava', '+alava', '+0x', '+2x', '+kfoo', '+0bar', '+kbar', '+0w', '+1w', '+ay', '+by']
write('lumps/anim.bin', lump([miptex(n, 16, 16) for n in names]))
)PY");
  ConsoleCapture out;
  Load("anim");
  // The letter k is refused as a frame. For the pair +0bar and +kbar the message names +0bar,
  // which still animates below as a chain of one frame.
  EXPECT_EQ(out.Text(),
            "Missing frame 1 of +0x\n"
            "Bad animating texture +kfoo\n"
            "Bad animating texture +0bar\n");
  const ModelTexture* t = model_.textures;
  // Regular frames list the regular chain first, the alternate frame its own.
  for (int i : {0, 1}) {
    EXPECT_EQ(t[i].animated, 1);
    // anim_total[0] and anim_frames[0] belong to the chain the texture itself is in, index 1 to
    // the other chain. For +0lava that means two regular frames and one alternate, +alava.
    EXPECT_EQ(t[i].anim_total[0], 2);
    EXPECT_EQ(t[i].anim_total[1], 1);
    EXPECT_EQ(t[i].anim_frames[0][0], &t[0]);
    EXPECT_EQ(t[i].anim_frames[0][1], &t[1]);
    EXPECT_EQ(t[i].anim_frames[1][0], &t[2]);
  }
  // Seen from +alava the two lists are swapped: its own chain of one comes first and the two
  // regular frames second.
  EXPECT_EQ(t[2].animated, 1);
  EXPECT_EQ(t[2].anim_total[0], 1);
  EXPECT_EQ(t[2].anim_total[1], 2);
  EXPECT_EQ(t[2].anim_frames[0][0], &t[2]);
  EXPECT_EQ(t[2].anim_frames[1][1], &t[1]);

  EXPECT_EQ(t[3].animated, 0);  // frame 1 is missing
  // One gap drops the whole chain: +2x stays still just like +0x, rather than the frames closing
  // up to a shorter chain.
  EXPECT_EQ(t[4].animated, 0);
  EXPECT_EQ(t[5].animated, 0);
  EXPECT_EQ(t[6].animated, 1);
  EXPECT_EQ(t[6].anim_total[0], 1);
  EXPECT_EQ(t[7].animated, 0);

  // Without alternate frames the alternate chain is the regular one.
  EXPECT_EQ(t[8].anim_total[0], 2);
  EXPECT_EQ(t[8].anim_total[1], 2);
  EXPECT_EQ(t[9].anim_frames[1][1], &t[9]);
  // Only alternate frames: each list repeats the other, so none is empty.
  EXPECT_EQ(t[10].animated, 1);
  EXPECT_EQ(t[10].anim_total[0], 2);
  EXPECT_EQ(t[10].anim_total[1], 2);
  EXPECT_EQ(t[11].anim_frames[0][0], &t[10]);
}

TEST_F(Bsp1Textures, BrokenEntriesAreReportedAndKeepTheDefault) {
  // The bad entries each break one rule. Offset 20 points into the 40-byte miptex header, 'zero'
  // has no width, and 'short' holds 10 of its 256 pixels. 'huge' is 65536 x 65536, which is 2^32
  // and wraps to 0 in 32 bits, so a size check done in 32 bits would let it pass.
  Fixture(R"PY(
px = [1] * 256
write('lumps/broken.bin', lump([None, 99999, miptex('low', 16, 16, px, offset=20), miptex('zero', 0, 16, px),
                                miptex('huge', 65536, 65536, px), miptex('', 16, 16), miptex('odd', 8, 24, [1] * 192),
                                miptex('exactly16chars!!', 16, 16), miptex('short', 16, 16, [1] * 10)]))
write('lumps/toomany.bin', struct.pack('<iii', 3, 12, 12))
write('lumps/negative.bin', struct.pack('<ii', -5, 0))
write('lumps/tiny.bin', b'\1\0')
)PY");
  Cvar_SetQuick(&developer, "1");
  ConsoleCapture out;
  Load("broken");
  std::string text = out.Text();
  Cvar_SetQuick(&developer, "0");
  // The number in "unnamed5" is the entry's index in the lump. A size that is not a multiple of
  // 16, such as 8 x 24, earns a warning but the texture is still loaded, unlike the corrupt ones.
  EXPECT_EQ(text,
            "maps/room.bsp: miptex #0 missing\n"
            "maps/room.bsp: miptex #1 lies outside the texture lump\n"
            "maps/room.bsp: Texture \"low\" is corrupt or incomplete\n"
            "maps/room.bsp: Texture \"zero\" is corrupt or incomplete\n"
            "maps/room.bsp: Texture \"huge\" is corrupt or incomplete\n"
            "maps/room.bsp: warning: renaming unnamed texture to unnamed5\n"
            "maps/room.bsp: warning: texture \"odd\" is not 16 aligned\n"
            "maps/room.bsp: Texture \"short\" is corrupt or incomplete\n");
  // Nine entries plus two fallbacks. A refused entry keeps its slot under the default name, so the
  // texture numbers stored in the map still point at the right entries after it.
  ASSERT_EQ(model_.texture_count, 11);
  for (int i : {0, 1, 2, 3, 4, 8}) EXPECT_STREQ(T(i).name, "NO TEXTURE FOUND") << i;
  EXPECT_STREQ(T(5).name, "unnamed5");
  EXPECT_EQ(T(5).skinframes[0], R_Skin_LoadMissing());  // no pixels in the file
  EXPECT_STREQ(T(6).name, "odd");
  EXPECT_EQ(T(6).height, 24);
  EXPECT_STREQ(T(7).name, "exactly16chars!!");  // the name field needs no terminator

  // The count is cut to the offsets that fit after the 4-byte count itself. "toomany" has 12
  // bytes, so (12 - 4) / 4 = 2 offsets are read instead of 3, giving 2 + 2 textures. "tiny" is
  // shorter than the count field, so nothing can be read.
  struct Case {
    const char* lump;
    const char* message;
    int textures;
  } cases[] = {
      {"toomany", "maps/room.bsp: miptex count 3 does not fit the texture lump, reading 2\n", 4},
      {"negative", "maps/room.bsp: miptex count -5 does not fit the texture lump, reading 0\n", 2},
      {"tiny", "maps/room.bsp: texture lump of 2 bytes is too short, no textures loaded\n", 2},
  };
  for (const Case& c : cases) {
    out.Clear();
    Load(c.lump);
    // Just the start of the output is compared, because messages about single entries may follow:
    // both offsets in "toomany" point at the very end of the lump.
    EXPECT_EQ(out.Text().substr(0, strlen(c.message)), c.message) << c.lump;
    EXPECT_EQ(model_.texture_count, c.textures) << c.lump;
  }
}

TEST_F(Bsp1Textures, ExternalImagesComeFirstAndMapNamesPassThePathCheck) {
  // The alpha values show which image was taken. The room's own wall.tga is opaque while the
  // shared one is not, and for glass it is the other way round: the one in textures is translucent
  // and the plain one opaque.
  Fixture(R"PY(
from PIL import Image
os.makedirs('kv1/textures/room', exist_ok=True)
Image.new('RGBA', (4, 4), (1, 2, 3, 255)).save('kv1/textures/room/wall.tga')
Image.new('RGBA', (4, 4), (1, 2, 3, 10)).save('kv1/textures/wall.tga')
Image.new('RGBA', (4, 4), (1, 2, 3, 10)).save('kv1/textures/glass.tga')
Image.new('RGBA', (4, 4), (1, 2, 3, 255)).save('kv1/glass.tga')
write('lumps/ext.bin', lump([miptex('wall', 16, 16, [1] * 256), miptex('glass', 16, 16),
                            miptex('../../etc', 16, 16, [1] * 256)]))
)PY");
  ConsoleCapture out;
  Load("ext");
  // Both places searched for an external image are built from the map's texture name, so the name
  // with ".." is refused twice, once for each path.
  EXPECT_EQ(out.Text(),
            "maps/room.bsp: texture path \"textures/room/../../etc\" refused\n"
            "maps/room.bsp: texture path \"textures/../../etc\" refused\n");
  EXPECT_STREQ(T(0).skinframes[0]->basename, "textures/room/wall");
  EXPECT_EQ(T(0).skinframes[0]->textureflags, 0x303);
  EXPECT_EQ(T(0).basematerialflags, 0x40u);
  EXPECT_STREQ(T(1).skinframes[0]->basename, "textures/glass");
  EXPECT_EQ(T(1).basematerialflags, 0x5042u);  // the image has alpha
  EXPECT_STREQ(T(2).skinframes[0]->basename, "../../etc");  // the map's own pixels
  EXPECT_EQ(T(2).skinframes[0]->textureflags, 0x102);

  // Duskmere looks for the plain name, without the textures directories.
  game_mode = GAME_DUSKMERE;
  // With r_picmipworld at 0 the 0x100 bit is missing from both kinds of skin below: an external
  // image goes from 0x303 to 0x203 and the map's own pixels from 0x102 to 0x2.
  Cvar_SetQuick(&r_picmipworld, "0");
  Load("ext");
  Cvar_SetQuick(&r_picmipworld, "1");
  EXPECT_STREQ(T(1).skinframes[0]->basename, "glass");
  EXPECT_EQ(T(1).skinframes[0]->textureflags, 0x203);
  // The flags follow the image found, not the name: this glass.tga is opaque, so glass is now an
  // ordinary wall instead of the 0x5042 above.
  EXPECT_EQ(T(1).basematerialflags, 0x40u);
  EXPECT_STREQ(T(0).skinframes[0]->basename, "wall");  // no plain image: the map's pixels
  EXPECT_EQ(T(0).skinframes[0]->textureflags, 0x2);

  Cvar_SetQuick(&r_nosurftextures, "1");
  Load("ext");
  Cvar_SetQuick(&r_nosurftextures, "0");
  // With r_nosurftextures on, the three entries are not read, but their slots and the two
  // fallbacks are still there, 3 + 2.
  EXPECT_EQ(model_.texture_count, 5);
  for (int i = 0; i < 3; i++) EXPECT_STREQ(T(i).name, "NO TEXTURE FOUND");
}

TEST_F(Bsp1Textures, Version29SkiesSplitIntoTwoLayers) {
  // The 4 x 2 sky has rows 0 1 2 3 and 0 5 6 7. Its right half, 2 3 6 7, is the solid layer and
  // its left half, 0 1 0 5, the alpha layer. Index 0 on the left becomes transparent but takes the
  // average colour of the right half. Pixels are expected in blue, green, red, alpha order.
  Fixture(R"PY(
from PIL import Image
pal = bytes((i * 7 + c * 50) % 256 for i in range(256) for c in range(3))
write('kv1/gfx/palette.lmp', pal)
px = [0, 1, 2, 3, 0, 5, 6, 7]
right = [2, 3, 6, 7]
mean = [sum(pal[p * 3 + c] for p in right) // 4 for c in range(3)]
def bgra(p): return bytes([pal[p * 3 + 2], pal[p * 3 + 1], pal[p * 3], 255])
solid = b''.join(bgra(p) for p in right)
alpha = b''.join(bytes([mean[2], mean[1], mean[0], 0]) if p == 0 else bgra(p) for p in [0, 1, 0, 5])
write('lumps/expected8.bin', solid + alpha)
write('lumps/sky8.bin', lump([miptex('sky4', 4, 2, px)]))
write('lumps/skybig.bin', lump([miptex('skybig', 256, 128, [9] * 32768)]))
img = Image.new('RGBA', (8, 4))
img.putdata([(x * 30, y * 60, 7, 100 + x) for y in range(4) for x in range(8)])
img.save('kv1/skyext.tga')
write('lumps/expected32.bin', b''.join(bytes([7, y * 60, x * 30, 100 + x]) for y in range(4) for x in range(4, 8)))
write('lumps/skyext.bin', lump([miptex('skyext', 16, 8, [1] * 128)]))
write('lumps/skyodd.bin', lump([miptex('skyodd', 16, 16, [1] * 256)]))
)PY");
  // The palette has to be read after the script wrote it and before the first load, which turns
  // the map's colour indices into pixels with it.
  Palette_Load();
  // Checks a layer's pixels by comparing checksums: the bytes the script expects are cut from its
  // file and hashed in the way the skin's comparecrc is.
  auto crc = [this](const std::string& name, size_t from, size_t count) {
    std::string bytes = dir_->ReadFile("lumps/" + name + ".bin").substr(from, count);
    return Crc16_Block(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  };

  Load("sky8");
  ASSERT_NE(model_.sky_solid_skin, nullptr);
  ASSERT_NE(model_.sky_alpha_skin, nullptr);
  EXPECT_STREQ(model_.sky_solid_skin->basename, "sky_solidtexture");
  EXPECT_EQ(model_.sky_solid_skin->comparewidth, 2);
  EXPECT_EQ(model_.sky_solid_skin->compareheight, 2);
  // A 2 x 2 layer takes 16 bytes at four per pixel, so expected8 holds the solid layer at 0 and
  // the alpha layer at 16.
  EXPECT_EQ(model_.sky_solid_skin->comparecrc, crc("expected8", 0, 16));
  EXPECT_EQ(model_.sky_alpha_skin->comparecrc, crc("expected8", 16, 16));
  EXPECT_TRUE(model_.sky_alpha_skin->hasalpha);
  EXPECT_EQ(T(0).basematerialflags, 0x4080u);
  // The split layers belong to the model, not to the texture, whose own skin stays the missing
  // one.
  EXPECT_EQ(T(0).skinframes[0], R_Skin_LoadMissing());

  Load("skybig");
  EXPECT_EQ(model_.sky_solid_skin->comparewidth, 128);
  EXPECT_EQ(model_.sky_alpha_skin->compareheight, 128);

  Load("skyext");  // the external image wins over the map's pixels
  EXPECT_EQ(model_.sky_solid_skin->comparewidth, 4);
  // The image is 8 x 4, so a layer is 4 x 4 pixels or 64 bytes. The solid layer is columns 4 to 7
  // and keeps the image's alpha.
  EXPECT_EQ(model_.sky_solid_skin->comparecrc, crc("expected32", 0, 64));

  // Without this the layer from the load before would still be set, and the check could not tell
  // that a square sky makes none.
  model_.sky_solid_skin = nullptr;
  Load("skyodd");  // a square sky is an ordinary texture
  EXPECT_EQ(model_.sky_solid_skin, nullptr);
  EXPECT_EQ(T(0).skinframes[0]->comparewidth, 16);
  EXPECT_EQ(T(0).basematerialflags, 0x4080u);
}

TEST_F(Bsp1Textures, Version30PixelsAndWadTextures) {
  // 'own' carries its mips and palette in the map. The other two store no pixels, which sends the
  // loader to the WADs, and just 'inwad' is there. The WAD lists it as 'INWAD', so the lookup must
  // ignore case.
  Fixture(R"PY(
write('lumps/hl.bin', lump([miptex('own', 16, 16, list(range(256)), pal=True), miptex('inwad', 16, 16),
                            miptex('nowhere', 16, 16)]))
wad3('kv1/tex.wad', [('INWAD', miptex('inwad', 32, 16, [5] * 512, pal=True))])
)PY");
  // The WAD must be loaded after Fixture has written and mounted it, and before the map that takes
  // textures from it.
  W_LoadTextureWadFile("tex.wad", true);
  Load("hl", true);
  ASSERT_NE(T(0).skinframes[0], nullptr);
  EXPECT_STREQ(T(0).skinframes[0]->basename, "own");
  EXPECT_EQ(T(0).skinframes[0]->textureflags, 0x103);
  EXPECT_EQ(T(0).width, 16);
  EXPECT_STREQ(T(1).skinframes[0]->basename, "inwad");
  EXPECT_EQ(T(1).width, 32);  // the WAD's size replaces the map's
  EXPECT_EQ(T(1).height, 16);
  EXPECT_EQ(T(2).skinframes[0], R_Skin_LoadMissing());
  // Loaded WADs are global and TearDown does not drop them, so they are freed here to keep them
  // from supplying textures to later tests.
  W_FreeAllWads();
}

TEST_F(Bsp1Textures, MapTextureWithAShaderAndTheDedicatedServer) {
  Fixture(R"PY(
write('kv1/scripts/map.shader', b'wall1 { surfaceparm slime\n { map textures/none }\n}\n')
write('lumps/shaded.bin', lump([miptex('WALL1', 64, 32, [1] * 2048), miptex('sky2', 32, 16, [1] * 512),
                                miptex('*lava', 16, 16, [1] * 256)]))
)PY");
  // The shader is named "wall1" and the entry 'WALL1', so the match relies on the lower-cased
  // name. The contents come from the shader's surfaceparm, while the size stays the miptex's 64 x
  // 32.
  Load("shaded");
  EXPECT_STREQ(T(0).name, "wall1");
  EXPECT_EQ(T(0).supercontents, SUPERCONTENTS_SLIME);
  EXPECT_EQ(T(0).surfaceparms, M3SURFACEPARM_SLIME);
  EXPECT_EQ(T(0).width, 64);
  EXPECT_EQ(T(0).height, 32);

  cls.state = ca_dedicated;
  // The first load split sky2, which is 32 x 16, so the pointer is cleared to prove that a
  // dedicated server creates no layers.
  model_.sky_solid_skin = nullptr;
  Load("shaded");
  // The loop runs over three entries and both fallbacks. None gets a skin, yet currentframe is
  // still set.
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(T(i).skinframes[0], nullptr) << i;
    EXPECT_EQ(T(i).currentframe, &T(i)) << i;
  }
  EXPECT_EQ(model_.sky_solid_skin, nullptr);
  // Contents are still taken from the name on a dedicated server, with the same values as on a
  // client.
  EXPECT_EQ(T(1).supercontents, 0x90);
  EXPECT_EQ(T(2).supercontents, 0x88);
  EXPECT_EQ(T(2).basematerialflags, 0x40u);  // names set no flags without a renderer
}

TEST(Bsp1BuiltinTextures, ContentsCodesAndBrushVariables) {
  NfTest_StartCore();
  static bool registered = false;
  if (!registered) {
    registered = true;
    Mod_InitBrushModels();
  }
  // Rows with two contents bits test which one wins: solid before sky, sky before lava, lava
  // before water. Contents of 0 give the water texture, so the result is not null even then.
  struct Case {
    int supercontents;
    const ModelTexture* texture;
    const char* name;
    int surfaceflags;
    int contents;
  } cases[] = {
      {SUPERCONTENTS_SOLID | SUPERCONTENTS_SKY, &mod_m1bsp_texture_solid, "solid", 0, 0x1},
      {SUPERCONTENTS_SKY | SUPERCONTENTS_LAVA, &mod_m1bsp_texture_sky, "sky", 0x20434, 0x90},
      {SUPERCONTENTS_LAVA | SUPERCONTENTS_WATER, &mod_m1bsp_texture_lava, "*lava", 0x20, 0x88},
      {SUPERCONTENTS_SLIME, &mod_m1bsp_texture_slime, "*slime", 0x20, 0x4},
      {SUPERCONTENTS_WATER, &mod_m1bsp_texture_water, "*water", 0x20, 0x2},
      {0, &mod_m1bsp_texture_water, "*water", 0x20, 0x2},
  };
  for (const Case& c : cases) {
    const ModelTexture* texture = Mod_M1BSP_BuiltinTextureFor(c.supercontents);
    EXPECT_EQ(texture, c.texture) << c.supercontents;
    EXPECT_STREQ(texture->name, c.name);
    // The sky and liquid values equal those that names give to loaded textures, so a surface
    // reports the same contents and flags whichever way its texture was found.
    EXPECT_EQ(texture->surfaceflags, c.surfaceflags);
    EXPECT_EQ(texture->supercontents, c.contents);
    EXPECT_EQ(texture->basematerialflags, 0u);
  }
  struct Variable {
    const Cvar* cvar;
    const char* name;
    int value;
    bool saved;
  } variables[] = {
      {&r_novis, "r_novis", 0, false},
      {&r_picmipworld, "r_picmipworld", 1, true},
      {&r_subdivisions_collision_maxvertices, "r_subdivisions_collision_maxvertices", 4225, false},
      {&mod_m3bsp_lightmapmergepower, "mod_m3bsp_lightmapmergepower", 4, true},
      {&mod_m3shader_default_offsetmapping, "mod_m3shader_default_offsetmapping", 1, true},
      {&mod_collision_bih, "mod_collision_bih", 1, false},
      {&mod_recalculatenodeboxes, "mod_recalculatenodeboxes", 1, false},
  };
  for (const Variable& v : variables) {
    // Comparing the address proves that the name is registered to this very variable and not to
    // another one of the same name. The value checked next is the default, which is why tests that
    // change r_picmipworld set it back to 1.
    EXPECT_EQ(Cvar_Lookup(v.name), v.cvar) << v.name;
    EXPECT_EQ(v.cvar->integer, v.value) << v.name;
    EXPECT_EQ((v.cvar->flags & CVAR_SAVE) != 0, v.saved) << v.name;
  }
}

}  // namespace

// A whole map from the map builder through the model cache: the shader
// table is read for the load, a map texture takes its shader, the sky is
// split, the normal needs follow the textures, and the renderer shutdown
// frees the table.
TEST(Bsp1TexturesInAMap, ShaderSkyAndNeedsThroughTheModelCache) {
  ScratchDir dir("bsp1_textures_map");
  NfMapOutput map;
  std::string error;
  ASSERT_TRUE(NfMap_Build("texture wall 64 64 16 24\n"
                          "texture sky1 32 16 0 9\n"
                          "texture +0slime 16 16\n"
                          "texture +1slime 16 16\n"
                          "room 0 0 0 256 256 128 ceiling sky1\n"
                          "box 64 64 0 128 128 32 +0slime\n"
                          "box 160 160 0 192 192 32 +1slime\n",
                          "sky.txt", NfMapOptions(), &map, &error))
      << error;
  // The map and the shader are written before the mount below, so that Mod_LoadModel can find
  // them.
  dir.WriteFile("kv1/maps/sky.bsp", std::string(map.bsp.begin(), map.bsp.end()));
  dir.WriteFile("kv1/scripts/map.shader", "wall { deformvertexes autosprite\n { map $lightmap }\n}\n");
  static bool started = false;
  if (!started) {
    started = true;
    host_videostarted = true;
    FsTestStart({"-nohome"});
    Mod_InitModels();
  }
  // This mount runs on each pass, as the scratch directory is new. Freeing the shader table makes
  // the later Mod_M3ShadersLoaded check meaningful: a true answer can then come only from this
  // load.
  FsTestStart({"-nohome"});
  Mod_FreeM3Shaders();

  ConsoleCapture out;
  Model* model = Mod_LoadModel("maps/sky.bsp", 1, 1, nullptr);
  std::string text = out.Text();
  ASSERT_EQ(model->type, MODEL_M1BSP) << text;
  EXPECT_TRUE(Mod_M3ShadersLoaded());
  // Four textures from the description, in its order, and the two fallbacks: wall is 0, sky1 is 1,
  // and the slime frames are 2 and 3.
  ASSERT_EQ(model->texture_count, 6);
  EXPECT_EQ(model->textures[0].deforms[0].kind, M3DEFORM_AUTOSPRITE);
  EXPECT_EQ(model->textures[0].width, 64);
  // The needs come from wall's shader: an autosprite deform works with the surface's normals and
  // tangents, so the model must provide both.
  EXPECT_EQ(model->needs_normals, 1);
  EXPECT_EQ(model->needs_tangents, 1);
  EXPECT_STREQ(model->textures[1].name, "sky1");
  EXPECT_EQ(model->textures[1].basematerialflags, 0x4080u);
  ASSERT_NE(model->sky_solid_skin, nullptr);
  // The 32 x 16 sky is twice as wide as high, so it is cut into two layers 16 pixels wide.
  EXPECT_EQ(model->sky_solid_skin->comparewidth, 16);
  EXPECT_EQ(model->textures[2].anim_total[0], 2);
  // Frame 1 lists the chain from its start, so its first entry is +0slime and not itself.
  EXPECT_EQ(model->textures[3].anim_frames[0][0], &model->textures[2]);
  EXPECT_EQ(text.find("warning"), std::string::npos) << text;

  Mod_RenderShutdown();
  EXPECT_FALSE(Mod_M3ShadersLoaded());
  // The used flags are cleared first, so that the unload treats this map as unused and frees it.
  Mod_ClearUsedFlags();
  Mod_UnloadUnusedModels();
}
