// Skin frames without a GL context: frames found again by name, flags, size
// and pixel checksum; the map-change purge; alpha, fog masks and the
// average colour; companion images that Pillow writes, found by name; the
// 8-bit loaders; the placeholder and the dedicated server.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/bytes.h"
#include "core/console.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "host/palette.h"
#include "render/gl_entry.h"
#include "render/r_skin.h"
#include "render/r_textures.h"
#include "render/render_local.h"

namespace {
// Walks the pool's chain of textures to count them. The tests compare two counts, since only the
// difference shows what a load or purge did.
int PoolTextures(const TexturePool* pool) {
  int count = 0;
  for (const RenderTexture* t = pool->gltchain; t; t = t->chain) count++;
  return count;
}

// Unpacks each value low byte first, so 0xAARRGGBB becomes blue, green, red, alpha in memory on
// any host. For example 0xFFFF0000 gives 00 00 FF FF, an opaque red pixel.
std::vector<unsigned char> Pixels(std::initializer_list<unsigned int> bgra) {
  std::vector<unsigned char> out;
  for (unsigned int p : bgra)
    for (int k = 0; k < 4; k++) out.push_back(static_cast<unsigned char>(p >> (8 * k)));
  return out;
}
}  // namespace

// Gives each test a scratch game directory, reset capabilities and load flags, and a skin system
// started on a new texture pool. No GL context is made, so the tests look at frame records and
// texture fields and never at uploaded pixels.
class SkinFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("r_skin");
    FsTestStart({"-nohome"});
    static bool registered;
    // SetUp runs before each test, but the console variables belong to the process, so
    // registration and the memory pool are done for the first test only.
    if (!registered) {
      registered = true;
      VID_InitShared();
      R_Textures_Register();
      R_Skin_Register();
      mempool_ = MEM_ALLOCPOOL("Renderer", 0, nullptr);
    }
    gl_caps = GLCaps{};
    gl_caps.max_texture_size_2d = 2048;
    // The text is only queued here, so the buffer has to be run before R_Textures_Start for the
    // settings to be in force. Setting developer_loading to 0 also undoes the 1 that the companion
    // image test leaves behind.
    Cbuf_AddText("gl_texturecompression_color 1; gl_texturecompression_normal 0; developer_loading 0\n");
    Cbuf_RunBuffer();
    R_Textures_Start();
    // The pool comes from the texture system and is handed to the skin system, which fixes the
    // start order. TearDown goes the opposite way, skins first.
    pool_ = R_NewTexturePool();
    R_Skin_Start(mempool_, pool_);
    // Load flags are global. Each test starts with them cleared and turns on the ones it needs.
    r_load_flags = RenderLoadFlags{};
  }
  void TearDown() override {
    R_Skin_Shutdown();
    R_Textures_Shutdown();
    // The dedicated server test changes this global state. Left in place, it would make the
    // loaders return null in the tests that follow.
    cls.state = ca_disconnected;
  }
  // Owned by the fixture object, so it outlives TearDown and the shutdown calls made there.
  std::unique_ptr<ScratchDir> dir_;
  // Static because a new fixture object is built for each test while the pool is allocated only
  // once.
  static inline MemPool* mempool_;
  TexturePool* pool_ = nullptr;
};

// Checks the lookup key one part at a time: a frame is found again only when name without
// extension, flags, size and pixel checksum all agree.
TEST_F(SkinFrames, FoundAgainByNameFlagsSizeAndChecksum) {
  std::vector<unsigned char> red = Pixels({0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF});
  std::vector<unsigned char> blue = Pixels({0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000});
  SkinFrame* a = R_Skin_LoadRGBA("skins/x.tga", 3, red.data(), 2, 2);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->basename, "skins/x");
  EXPECT_EQ(a->comparewidth, 2);
  EXPECT_EQ(a->compareheight, 2);
  EXPECT_EQ(a->comparecrc, Crc16_Block(red.data(), red.size()));
  ASSERT_NE(a->base, nullptr);
  EXPECT_EQ(a->composite, a->base);
  EXPECT_STREQ(a->base->identifier, "skins/x");
  EXPECT_EQ(R_Skin_LoadRGBA("skins/x.png", 3, red.data(), 2, 2), a) << "the extension is not part of the key";
  EXPECT_EQ(R_Skin_Find("skins/x", 3, 2, 2, a->comparecrc, false), a);

  // Each of these three loads differs from the first in one part of the key. The 4 x 1 image has
  // the same 16 bytes as the 2 x 2 one, so its checksum is equal and only the size tells them
  // apart.
  SkinFrame* flags = R_Skin_LoadRGBA("skins/x", 1, red.data(), 2, 2);
  SkinFrame* pixels = R_Skin_LoadRGBA("skins/x", 3, blue.data(), 2, 2);
  SkinFrame* size = R_Skin_LoadRGBA("skins/x", 3, red.data(), 4, 1);
  std::set<SkinFrame*> distinct = {a, flags, pixels, size};
  EXPECT_EQ(distinct.size(), 4u);
  std::set<SkinFrame*> named;
  // Passing null starts the search, and passing the last result continues it. The frames go into a
  // set because the order in which they come back is not part of the test.
  for (SkinFrame* f = R_Skin_FindNextByName(nullptr, "skins/x.jpg"); f; f = R_Skin_FindNextByName(f, "skins/x"))
    named.insert(f);
  EXPECT_EQ(named, distinct);
  // With false as the last argument a failed search returns null.
  EXPECT_EQ(R_Skin_Find("skins/nothing", 0, 0, 0, 0, false), nullptr);

  // Only the shortened name is kept.
  std::string longname(300, 'n');
  SkinFrame* cut = R_Skin_LoadRGBA(longname.c_str(), 0, red.data(), 2, 2);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(std::string(cut->basename), longname.substr(0, 127));
}

TEST_F(SkinFrames, PurgeKeepsMarkedFramesAndReloadsTheRestIntoTheSameRecord) {
  // The first pixel has alpha 0x80, which is what makes the frames loaded with flag 1 get a fog
  // mask.
  std::vector<unsigned char> see = Pixels({0x80FFFFFF, 0xFF000000});
  int before = PoolTextures(pool_);
  r_load_flags.fogmask = true;
  SkinFrame* kept = R_Skin_LoadRGBA("kept", 1, see.data(), 2, 1);
  SkinFrame* dropped = R_Skin_LoadRGBA("dropped", 1, see.data(), 2, 1);
  SkinFrame* persistent = R_Skin_LoadRGBA("blank", TEXFLAG_PERSISTENT, see.data(), 2, 1);
  ASSERT_TRUE(kept && dropped && persistent);
  ASSERT_NE(dropped->fog, nullptr);
  EXPECT_STREQ(dropped->fog->identifier, "dropped_fog");
  // Two textures each for kept and dropped, base and fog, plus one base for the persistent frame.
  // The composite shares the base texture and adds nothing.
  EXPECT_EQ(PoolTextures(pool_), before + 5);

  // Moving to the next sequence makes all three frames stale. Only the one marked afterwards
  // carries the current number when the purge runs, so the order of these calls matters.
  R_Skin_NextLoadSequence();
  R_Skin_MarkUsed(kept);
  R_Skin_MarkUsed(nullptr);
  R_Skin_Purge();
  EXPECT_NE(kept->base, nullptr);
  EXPECT_NE(kept->fog, nullptr);
  // The persistent frame loses its pointers like the dropped one, although its texture stays in
  // the pool. Sequence 0 is what a purged record holds.
  for (SkinFrame* f : {dropped, persistent}) {
    for (RenderTexture* SkinFrame::*slot : r_skin_slots) EXPECT_EQ(f->*slot, nullptr) << f->basename;
    EXPECT_EQ(f->loadsequence, 0);
  }
  // The shared base and composite texture is freed once; a persistent one stays.
  EXPECT_EQ(PoolTextures(pool_), before + 3);

  // The purge empties a record but does not remove it, so pointers to a SkinFrame stay valid and
  // the same key fills the same record again.
  SkinFrame* again = R_Skin_LoadRGBA("dropped", 1, see.data(), 2, 1);
  EXPECT_EQ(again, dropped);
  EXPECT_NE(again->base, nullptr);
  EXPECT_EQ(again->loadsequence, R_Skin_LoadSequence());
  // A second purge in the same sequence keeps everything found since.
  R_Skin_Purge();
  EXPECT_NE(again->base, nullptr);
}

// The count starts at 1, so 198 steps reach 199 and one more returns to 1. It skips 0, the value a
// purged frame holds, so such a frame cannot pass for a current one.
TEST_F(SkinFrames, LoadSequenceWrapsFrom199ToOne) {
  EXPECT_EQ(R_Skin_LoadSequence(), 1);
  for (int i = 0; i < 198; i++) R_Skin_NextLoadSequence();
  EXPECT_EQ(R_Skin_LoadSequence(), 199);
  R_Skin_NextLoadSequence();
  EXPECT_EQ(R_Skin_LoadSequence(), 1);
}

TEST_F(SkinFrames, AlphaFogMaskAndAverageColour) {
  r_load_flags.fogmask = true;
  struct Case {
    const char* name;
    uint32_t flags;
    std::vector<unsigned char> pixels;
    int hasalpha;
    bool fog;
    // Red, green, blue, alpha, the reverse colour order of the pixel bytes. In the weighted case
    // the alphas add up to 255 + 51 = 306, which divides the colours, while the average alpha is
    // 306 out of 2 x 255.
    float avg[4];
  } cases[] = {
      // Black pixels weigh nothing in the colour but count in the alpha.
      {"black", 1, Pixels({0xFF000000, 0xFF000000, 0x00000000, 0x00000000}), 1, true, {0, 0, 0, 0.5f}},
      {"opaque", 1, Pixels({0xFF0000FF, 0xFF00FF00}), 0, false, {0, 0.5f, 0.5f, 1}},
      {"unasked", 0, Pixels({0x00FF0000}), 0, false, {0, 0, 0, 0}},
      // Red at full alpha and blue at alpha 51: colours weighted by alpha.
      {"weighted", 1, Pixels({0xFFFF0000, 0x330000FF}), 1, true, {255.0f / 306, 0, 51.0f / 306, 306.0f / 510}},
  };
  for (const Case& c : cases) {
    // Four bytes a pixel; each case is a single row.
    int w = static_cast<int>(c.pixels.size() / 4);
    SkinFrame* f = R_Skin_LoadRGBA(c.name, c.flags, c.pixels.data(), w, 1);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->hasalpha, c.hasalpha) << c.name;
    EXPECT_EQ(f->fog != nullptr, c.fog) << c.name;
    for (int k = 0; k < 4; k++) EXPECT_NEAR(f->avgcolor[k], c.avg[k], 1e-5) << c.name << " " << k;
  }
  // Without the fogmask flag, transparency is still detected but no mask texture is made.
  r_load_flags.fogmask = false;
  std::vector<unsigned char> see = Pixels({0x10FFFFFF});
  SkinFrame* nofog = R_Skin_LoadRGBA("nofog", 1, see.data(), 1, 1);
  EXPECT_EQ(nofog->hasalpha, 1);
  EXPECT_EQ(nofog->fog, nullptr);
  EXPECT_EQ(R_Skin_LoadRGBA("empty", 1, nullptr, 1, 1), nullptr) << "no pixels";
  // The refused load leaves a record under checksum 0, so a null result from the loader does not
  // mean that no frame exists.
  EXPECT_NE(R_Skin_Find("empty", 1, 1, 1, 0, false), nullptr) << "the empty frame stays";
}

// The images have different sizes, so a texture's width or height shows which file it came from.
TEST_F(SkinFrames, CompanionImagesAreFoundByName) {
  RunPython(R"PY(
from PIL import Image
import os
os.makedirs('kv1/skins', exist_ok=True)
base = Image.new('RGBA', (4, 4), (200, 100, 50, 255)); base.putpixel((0, 0), (200, 100, 50, 10))
base.save('kv1/skins/hero.png')
for suffix, size in (('glow', 2), ('pants', 3), ('shirt', 5), ('norm', 6), ('gloss', 7), ('reflect', 1)):
    Image.new('RGB', (size, size), (9, 9, 9)).save('kv1/skins/hero_%s.tga' % suffix)
Image.new('RGB', (8, 8), (60, 60, 60)).save('kv1/skins/villain.tga')
Image.new('RGB', (2, 4), (255, 255, 0)).save('kv1/skins/villain_luma.tga')
bump = Image.new('L', (8, 8), 0); bump.putpixel((4, 4), 255); bump.save('kv1/skins/villain_bump.png')
Image.new('RGB', (2, 2)).save('kv1/skins/villain_gloss.tga')
)PY");
  r_load_flags.normalmap = r_load_flags.gloss = r_load_flags.fogmask = true;
  Cbuf_AddText("developer_loading 1\n");
  Cbuf_RunBuffer();
  ConsoleCapture console;
  SkinFrame* hero = R_Skin_LoadExternal("skins/hero.png", TEXFLAG_ALPHA | TEXFLAG_COMPRESS, true);
  ASSERT_NE(hero, nullptr);
  // Frames loaded from files are keyed with size 0 instead of the image's own size, so a repeated
  // request can be matched by name and flags.
  EXPECT_EQ(hero->comparewidth, 0);
  EXPECT_EQ(hero->hasalpha, 1);
  EXPECT_EQ(hero->composite, nullptr) << "the merged image is left to the drawing";
  // Pairs each slot with its texture name and the width of its source image. The names need not
  // match the file suffix: hero_norm.tga becomes hero_nmap, and the mask made from the base's
  // alpha is called hero_mask here, not hero_fog.
  struct Slot {
    RenderTexture* texture;
    const char* identifier;
    int size;
  } slots[] = {{hero->base, "skins/hero", 4},        {hero->fog, "skins/hero_mask", 4},
               {hero->glow, "skins/hero_glow", 2},   {hero->pants, "skins/hero_pants", 3},
               {hero->shirt, "skins/hero_shirt", 5}, {hero->nmap, "skins/hero_nmap", 6},
               {hero->gloss, "skins/hero_gloss", 7}, {hero->reflect, "skins/hero_reflect", 1}};
  for (const Slot& s : slots) {
    ASSERT_NE(s.texture, nullptr) << s.identifier;
    EXPECT_STREQ(s.texture->identifier, s.identifier);
    EXPECT_EQ(R_GetTextureWidth(s.texture), s.size) << s.identifier;
  }
  // Follows from the settings made in SetUp: colour compression 1, normal map compression 0.
  EXPECT_TRUE(hero->base->flags & TEXFLAG_COMPRESS);
  EXPECT_FALSE(hero->nmap->flags & TEXFLAG_COMPRESS) << "normal maps are compressed only when asked";
  EXPECT_EQ(R_Skin_LoadExternal("skins/hero", TEXFLAG_ALPHA | TEXFLAG_COMPRESS, true), hero);
  std::string text = console.Text();
  EXPECT_NE(text.find("loading skin \"skins/hero.png\"\n"), std::string::npos) << text;
  // If the first and the last occurrence are at the same position, the message was printed exactly
  // once.
  EXPECT_EQ(text.find("loading skin"), text.rfind("loading skin")) << "the second request loads nothing";

  // A gloss image for villain does exist on disk, so the null slot checked below comes from this
  // flag and not from an absent file.
  r_load_flags.gloss = false;
  SkinFrame* villain = R_Skin_LoadExternal("skins/villain", 0, false);
  ASSERT_NE(villain, nullptr);
  ASSERT_NE(villain->glow, nullptr) << "a luma image stands in for glow";
  EXPECT_STREQ(villain->glow->identifier, "skins/villain_glow");
  // The luma image is 2 wide and 4 high, so a height of 4 shows that it was the source.
  EXPECT_EQ(R_GetTextureHeight(villain->glow), 4);
  ASSERT_NE(villain->nmap, nullptr) << "from the height map";
  EXPECT_STREQ(villain->nmap->identifier, "skins/villain_nmap");
  EXPECT_EQ(villain->gloss, nullptr) << "gloss maps are looked for only with the gloss flag";
  EXPECT_EQ(villain->pants, nullptr);
  EXPECT_EQ(villain->fog, nullptr) << "opaque";
  EXPECT_NEAR(villain->avgcolor[0], 60 / 255.0, 1e-5);
  EXPECT_EQ(villain->avgcolor[3], 1);

  EXPECT_EQ(R_Skin_LoadExternal("skins/nobody", 0, false), nullptr);
  // Unlike R_Skin_LoadRGBA without pixels, a failed load from disk leaves no record behind.
  EXPECT_EQ(R_Skin_FindNextByName(nullptr, "skins/nobody"), nullptr) << "no frame for a missing image";
}

TEST_F(SkinFrames, PaletteFramesWaitForTheirTexturesAndEmbeddedOnesMakeThem) {
  // A colour map whose last 32 colours are fullbright.
  RunPython(
      "import os\nos.makedirs('kv1/gfx', exist_ok=True)\nopen('kv1/gfx/colormap.lmp', 'wb').write(bytes(16384) + "
      "bytes([32]))\n");
  // Has to follow the writing of the colour map, because the fullbright range used below comes
  // from that file.
  Palette_Load();
  // Index 100 lies in a colour-map range, 250 among the fullbrights.
  const unsigned char mapped[4] = {1, 100, 2, 250};
  SkinFrame* q = R_Skin_LoadPalette8("models/q.mdl_0", 0, true, true, mapped, 2, 2);
  ASSERT_NE(q, nullptr);
  // No texture exists yet. The record holds the 8-bit pixels, and the qgenerate fields say which
  // images are still to be made from them.
  EXPECT_EQ(q->base, nullptr);
  ASSERT_NE(q->qpixels, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(q->qpixels, q->qpixels + 4), std::vector<unsigned char>(mapped, mapped + 4));
  EXPECT_EQ(q->qhascolormapping, 1);
  EXPECT_EQ(q->qgeneratebase, 1);
  EXPECT_EQ(q->qgeneratecomposite, 1);
  EXPECT_EQ(q->qgenerateglow, 1);
  EXPECT_EQ(q->qgeneratenmap, 0);
  // The pixels and key are the same but both options are now off. The fields are set anew from
  // this call, so nothing of the earlier request lingers.
  SkinFrame* plain = R_Skin_LoadPalette8("models/q.mdl_0", 0, false, false, mapped, 2, 2);
  EXPECT_EQ(plain, q) << "same key: refilled in place";
  EXPECT_EQ(plain->qhascolormapping, 0);
  EXPECT_EQ(plain->qgenerateglow, 0);

  // Entries hold the bytes blue, green, red, alpha in memory, whatever the byte order.
  unsigned int palette[256] = {}, alphas[256] = {};
  // Copied in as bytes because a palette written as integers would depend on the host's byte
  // order. Index 0 is opaque with blue 0x60, green 0x40 and red 0x20; index 1 is white but fully
  // transparent.
  const unsigned char dark[4] = {0x60, 0x40, 0x20, 0xFF}, clear[4] = {0xFF, 0xFF, 0xFF, 0x00};
  memcpy(&palette[0], dark, 4);
  memcpy(&palette[1], clear, 4);
  memcpy(&alphas[1], clear, 4);
  const unsigned char embedded[2] = {0, 1};
  r_load_flags.fogmask = true;
  SkinFrame* e = R_Skin_LoadEmbedded8bit("pics/e", TEXFLAG_ALPHA, embedded, 2, 1, palette, alphas);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->base, nullptr);
  EXPECT_EQ(e->base, e->composite);
  EXPECT_EQ(e->hasalpha, 1);
  ASSERT_NE(e->fog, nullptr);
  EXPECT_STREQ(e->fog->identifier, "pics/e_fog");
  // The transparent white pixel has no weight in the colour, so the average is exactly that of
  // index 0. It does count in the alpha, giving 255 out of 510.
  EXPECT_NEAR(e->avgcolor[0], 0x20 / 255.0, 1e-5);
  EXPECT_NEAR(e->avgcolor[2], 0x60 / 255.0, 1e-5);
  EXPECT_NEAR(e->avgcolor[3], 0.5, 1e-5);
}

TEST_F(SkinFrames, PlaceholderAndDedicatedServer) {
  SkinFrame* missing = R_Skin_LoadMissing();
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(R_Skin_LoadMissing(), missing);
  EXPECT_STREQ(missing->basename, "missing");
  EXPECT_EQ(missing->textureflags, 0x40u);
  // The placeholder has no base texture at this point, yet its average colour is already filled in
  // and usable.
  EXPECT_EQ(missing->base, nullptr);
  EXPECT_EQ(missing->avgcolor[3], 1);
  for (int k = 0; k < 3; k++) EXPECT_TRUE(missing->avgcolor[k] >= 0 && missing->avgcolor[k] <= 1);

  // Switched only after the placeholder exists, which shows that on a dedicated server
  // R_Skin_LoadMissing returns null even when the frame was made before.
  cls.state = ca_dedicated;
  const unsigned char pixels[4] = {1, 2, 3, 4};
  unsigned int palette[256] = {};
  EXPECT_EQ(R_Skin_LoadMissing(), nullptr);
  EXPECT_EQ(R_Skin_LoadRGBA("d", 0, pixels, 1, 1), nullptr);
  EXPECT_EQ(R_Skin_LoadPalette8("d", 0, false, false, pixels, 2, 2), nullptr);
  EXPECT_EQ(R_Skin_LoadEmbedded8bit("d", 0, pixels, 2, 2, palette, palette), nullptr);
  EXPECT_EQ(R_Skin_LoadExternal("d", 0, false), nullptr);
  // The refused loads above must not have left a record named d either.
  EXPECT_EQ(R_Skin_FindNextByName(nullptr, "d"), nullptr);
}
