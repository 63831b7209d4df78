// The KVSP and KVS2 sprite loaders over files that Python writes with
// struct (and Pillow for the frame images): scenes, image extents, bounds,
// textures and their flags, and the refusals of broken files.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include "core/console.h"
#include "core/cvar.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/model_animated.h"
#include "model/model_texture.h"
#include "render/render.h"
#include "support/engine_harness.h"

namespace {

// Python scripts write small sprite files, Mod_LoadModel reads them, and the tests compare the
// model's fields and the captured console text with exact values. The writer functions in this
// string are put in front of each test's own script, so both run as one program. They don't check
// their input: a frame count, version or pixel list that disagrees with the rest is written as
// given, which is how the broken files are made. Models are unloaded before each test, so every
// test loads its files afresh.
const char* const kSpriteWriters = R"PY(
import struct, os
from PIL import Image

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, 'wb').write(data)

def image(ox, oy, w, h, pixels): return struct.pack('<4i', ox, oy, w, h) + bytes(pixels)

# frames: ('single', image) or ('group', [intervals], [images])
def frames_blob(frames):
    out = b''
    for f in frames:
        if f[0] == 'single': out += struct.pack('<i', 0) + f[1]
        else: out += struct.pack('<ii', 1, len(f[2])) + struct.pack('<%df' % len(f[1]), *f[1]) + b''.join(f[2])
    return out

def spr1(path, frames, version=1, kind=2, sync=0, count=None):
    n = len(frames) if count is None else count
    write(path, b'KVSP' + struct.pack('<2i12xi4xi', version, kind, n, sync) + frames_blob(frames))

def spr2hl(path, frames, texformat, palette, colours=256):
    n = len(frames)
    pal = b''.join(bytes(c) for c in palette)
    write(path, b'KVSP' + struct.pack('<3i12xi4xiH', 2, 3, texformat, n, 1, colours) + pal + frames_blob(frames))

def sp2(path, frames, version=2):
    write(path, b'KVS2' + struct.pack('<2i', version, len(frames)) +
          b''.join(struct.pack('<4i64s', w, h, ox, oy, name.encode()) for w, h, ox, oy, name in frames))
)PY";

class SpriteModels : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("sprite_models");
    static bool started = false;
    FsTestStart({"-nohome"});
    // The static flag outlives the fixture object, which is built anew for each test, so the model
    // system is set up once per process while the file system is started every time.
    if (!started) {
      started = true;
      host_videostarted = true;
      Mod_InitModels();
    }
    // With the used flags cleared, the unload that follows treats the loaded models as unused. The
    // order matters: flags still set would keep models from an earlier test.
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
  }
  void Write(const std::string& script) { RunPython(std::string(kSpriteWriters) + script); }
  Model* Load(const char* name) { return Mod_LoadModel(name, 1, 1, nullptr); }
  std::unique_ptr<ScratchDir> dir_;
};

// The frame array is held untyped, hence the cast. The index isn't checked, so k must be below the
// number of images, which can exceed frame_count when there are groups.
const SpriteFrame& Extent(const Model* model, int k) { return static_cast<const SpriteFrame*>(model->sprite_frames)[k]; }

TEST_F(SpriteModels, Kvs2FramesFromImageFilesAndAMissingOne) {
  Write(R"PY(
os.makedirs('kv1/sprites')
Image.new('RGBA', (64, 32), (0, 255, 0, 255)).save('kv1/sprites/a.png')
Image.new('RGBA', (8, 8), (0, 255, 0, 100)).save('kv1/sprites/b.png')
sp2('kv1/sprites/s.sp2', [(64, 32, 32, 16, 'sprites/a.png'), (16, 16, 8, 8, 'sprites/missing.png'),
                          (8, 8, 0, 0, 'sprites/b.png')])
sp2('kv1/sprites/lit!.sp2', [(8, 8, 4, 4, 'sprites/a.png')])
sp2('kv1/sprites/nasty.sp2', [(8, 8, 4, 4, '../outside.png')])
sp2('kv1/sprites/v3.sp2', [(8, 8, 4, 4, 'sprites/a.png')], version=3)
sp2('kv1/sprites/none.sp2', [])
write('kv1/sprites/short.sp2', b'KVS2' + struct.pack('<2i', 2, 5) + b'\0' * 100)
)PY");
  // Capturing starts after the files are written, so the text holds only what loading prints.
  ConsoleCapture out;
  Model* model = Load("sprites/s.sp2");
  Con_PrintText("\n");  // the failure line has no line end of its own
  EXPECT_EQ(out.Text(), "Mod_KVS2_Load: failed to load sprites/missing.png\n");
  ASSERT_TRUE(model->is_loaded);
  EXPECT_STREQ(model->format_name, "SPR2");
  EXPECT_EQ(model->type, MODEL_SPRITE);
  EXPECT_EQ(model->sprite_type, 2);
  EXPECT_EQ(model->frame_count, 3);
  EXPECT_EQ(model->texture_count, 3);
  EXPECT_EQ(model->is_animated, 1);
  const SpriteFrame& first = Extent(model, 0);
  // The origin is counted from the image's left and bottom edges in this format: 64 wide with
  // origin 32 gives -32 to 64 - 32 = 32, and 32 high with origin 16 gives up 16 and down 16 - 32 =
  // -16.
  EXPECT_EQ(first.left, -32);
  EXPECT_EQ(first.right, 32);
  EXPECT_EQ(first.up, 16);
  EXPECT_EQ(first.down, -16);
  EXPECT_STREQ(model->frame_scenes[2].name, "frame 2");
  // The first frame reaches farthest, to a corner at (32, 16), about 35.8 away; the corners of the
  // other two lie about 11.3 away at most.
  EXPECT_FLOAT_EQ(model->radius, std::sqrt(32.0f * 32 + 16 * 16));
  EXPECT_EQ(model->box_mins[2], -model->radius);
  EXPECT_STREQ(model->textures[0].currentskinframe->basename, "sprites/a");
  EXPECT_EQ(model->textures[0].currentskinframe->textureflags, 0x323) << "file images: 0x221 with mipmap and picmip";
  EXPECT_EQ(model->textures[0].basematerialflags, 0x60u);
  EXPECT_EQ(model->textures[0].supercontents, 0x1001);
  // An image that can't be loaded doesn't refuse the model: the frame keeps its place and shows
  // the shared missing skin.
  EXPECT_EQ(model->textures[1].currentskinframe, R_Skin_LoadMissing());
  EXPECT_EQ(model->textures[2].basematerialflags, 0x5062u) << "an image with alpha";
  EXPECT_EQ(model->textures[2].supercontents, 1);

  // The same opaque image gave 0x60 in s.sp2; under this model name bit 0x20 is absent.
  EXPECT_EQ(Load("sprites/lit!.sp2")->textures[0].basematerialflags, 0x40u);

  // The refused image name yields two lines, since it then also counts as a failed load. The short
  // file declares 5 frames of 16 + 64 = 80 bytes, 400 in all, but only 100 bytes follow the
  // header.
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"nasty", "sprites/nasty.sp2: refusing image name \"../outside.png\"\n"
                "Mod_KVS2_Load: failed to load ../outside.png\n"},
      {"v3", "Host_Error: Mod_KVS2_Load: sprites/v3.sp2 has wrong version number (3 should be 2 (morvo 2)\n"},
      {"none", "Host_Error: Mod_KVS2_Load: Invalid # of frames: 0\n"},
      {"short", "Host_Error: Mod_KVS2_Load: sprites/short.sp2 has frames that do not fit the file\n"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, as one capture serves the whole test and the comparison is exact.
    out.Clear();
    Load((std::string("sprites/") + c.name + ".sp2").c_str());
    if (!strcmp(c.name, "nasty")) Con_PrintText("\n");
    EXPECT_EQ(out.Text(), c.message) << c.name;
  }
}

TEST_F(SpriteModels, KvspFramesGroupsAndEmbeddedPixels) {
  Write(R"PY(
spr1('kv1/sprites/one.spr', [('single', image(-16, 16, 32, 32, [7] * 1024))], sync=1, kind=3)
spr1('kv1/sprites/group.spr', [('group', [0.25, 0.5, 0.5], [image(0, 0, 2, 2, [1] * 4)] * 3),
                               ('group', [1.0], [image(0, 0, 2, 2, [2] * 4)]),
                               ('single', image(0, 0, 0, 0, []))])
Image.new('RGBA', (2, 2), (9, 9, 9, 255)).save('kv1/sprites/group.spr_0_1.png')
spr1('kv1/sprites/rgba.spr', [('single', image(0, 0, 1, 2, [10, 20, 30, 255, 1, 2, 3, 0]))], version=32)
pal = [(i, 0, 0) for i in range(255)] + [(1, 2, 3)]
spr2hl('kv1/sprites/holes.spr', [('single', image(0, 0, 2, 1, [5, 255])), ('single', image(0, 0, 1, 1, [5]))], 3, pal)
spr2hl('kv1/sprites/add.spr', [('single', image(0, 0, 1, 1, [5]))], 1, pal)
spr2hl('kv1/sprites/alpha.spr', [('single', image(0, 0, 1, 1, [5]))], 2, pal)
)PY");
  ConsoleCapture out;
  Model* one = Load("sprites/one.spr");
  EXPECT_EQ(out.Text(), "");
  EXPECT_STREQ(one->format_name, "SPR1");
  EXPECT_EQ(one->sprite_type, 3);
  EXPECT_EQ(one->sync_type, 1);
  EXPECT_EQ(one->is_animated, 0);
  const SpriteFrame& f = Extent(one, 0);
  // Here the origin is the upper left corner relative to the sprite's centre, unlike in KVS2: from
  // (-16, 16), a 32 by 32 image runs right to -16 + 32 = 16 and down to 16 - 32 = -16.
  EXPECT_EQ(f.up, 16);
  EXPECT_EQ(f.down, -16);
  EXPECT_EQ(f.left, -16);
  EXPECT_EQ(f.right, 16);
  EXPECT_FLOAT_EQ(one->radius, std::sqrt(512.0f));
  EXPECT_STREQ(one->frame_scenes[0].name, "frame 0");
  // A single frame has no interval in the file and gets the rate 10.
  EXPECT_FLOAT_EQ(one->frame_scenes[0].framerate, 10);
  EXPECT_STREQ(one->textures[0].currentskinframe->basename, "sprites/one.spr_0");
  EXPECT_EQ(one->textures[0].currentskinframe->textureflags, 0x123) << "embedded pixels: 0x21 with both bits";

  Model* group = Load("sprites/group.spr");
  ASSERT_EQ(group->frame_count, 3);
  // Each image gets a texture while each group is one scene: 3 + 1 + 1 images make five textures
  // for three scenes, which start at 0, 3 and 4.
  ASSERT_EQ(group->texture_count, 5);
  EXPECT_EQ(group->frame_scenes[0].framecount, 3);
  // One divided by the first interval, 0.25, is 4; the later intervals of 0.5 would give 2.
  EXPECT_FLOAT_EQ(group->frame_scenes[0].framerate, 4) << "from the first interval only";
  EXPECT_EQ(group->frame_scenes[1].firstframe, 3);
  EXPECT_EQ(group->frame_scenes[2].firstframe, 4);
  EXPECT_STREQ(group->textures[0].currentskinframe->basename, "sprites/group.spr_0_0");
  EXPECT_STREQ(group->textures[1].currentskinframe->basename, "sprites/group.spr_0_1");
  // The PNG written beside the sprite under this frame's name takes the place of the embedded
  // pixels, and the flags become those of an image file.
  EXPECT_EQ(group->textures[1].currentskinframe->textureflags, 0x323) << "found as an image file";
  EXPECT_STREQ(group->textures[3].currentskinframe->basename, "sprites/group.spr_1") << "a group of one";
  // An image of no size is accepted and shows the missing skin, whereas a negative width refuses
  // the file in the next test.
  EXPECT_EQ(group->textures[4].currentskinframe, R_Skin_LoadMissing()) << "zero size";
  EXPECT_EQ(group->is_animated, 1);

  Model* rgba = Load("sprites/rgba.spr");
  EXPECT_EQ(rgba->textures[0].basematerialflags, 0x5062u) << "the second pixel is transparent";

  // Transparency is decided per image: the first frame uses index 255 and the second doesn't, so
  // only the first gets the flags and contents of a transparent texture.
  Model* holes = Load("sprites/holes.spr");
  EXPECT_EQ(holes->textures[0].basematerialflags, 0x5062u) << "index 255 is transparent";
  EXPECT_EQ(holes->textures[0].supercontents, 1);
  EXPECT_EQ(holes->textures[1].basematerialflags, 0x60u);
  EXPECT_EQ(holes->textures[1].supercontents, 0x1001);
  // This file and alpha.spr hold the same pixel and palette and differ only in texture format, 1
  // against 2, which swaps bit 0x2 of the material flags for 0x4.
  EXPECT_EQ(Load("sprites/add.spr")->textures[0].basematerialflags, 0x5064u);
  EXPECT_EQ(Load("sprites/alpha.spr")->textures[0].basematerialflags, 0x5062u) << "index 5 is opacity 5";

  Cvar_Set("r_mipsprites", "0");
  // one.spr is already loaded, so it has to be unloaded for the changed setting to reach its
  // texture; the flags then lose 0x2, from 0x123 to 0x121.
  Mod_ClearUsedFlags();
  Mod_UnloadUnusedModels();
  Model* plain = Load("sprites/one.spr");
  Cvar_Set("r_mipsprites", "1");
  EXPECT_EQ(plain->textures[0].currentskinframe->textureflags, 0x121);
}

TEST_F(SpriteModels, BrokenKvspFilesAreRefused) {
  Write(R"PY(
img = image(0, 0, 2, 2, [1] * 4)
spr1('kv1/sprites/v3.spr', [('single', img)], version=3)
spr1('kv1/sprites/none.spr', [], count=0)
spr1('kv1/sprites/interval.spr', [('single', img), ('group', [0.005], [img])])
spr1('kv1/sprites/cut.spr', [('single', image(0, 0, 4, 4, [1] * 15))])
spr1('kv1/sprites/negative.spr', [('single', image(0, 0, -4, 4, []))])
spr1('kv1/sprites/emptygroup.spr', [('group', [], [])])
spr1('kv1/sprites/more.spr', [('single', img)], count=2)
pal = [(0, 0, 0)] * 256
spr2hl('kv1/sprites/colours.spr', [('single', img)], 0, pal, colours=255)
spr2hl('kv1/sprites/format.spr', [('single', img)], 4, pal)
)PY");
  const char* const fit = "Host_Error: Mod_Sprite_SharedSetup: sprites/%s.spr has frames that do not fit the file\n";
  // Four of the files fail with the same message: 15 bytes for a 4 by 4 image that needs 16, a
  // negative width, a group without images, and a header that counts two frames where one is
  // present.
  auto unfit = [fit](const char* name) {
    char line[256];
    snprintf(line, sizeof(line), fit, name);
    return std::string(line);
  };
  struct Case {
    const char* name;
    std::string message;
  } cases[] = {
      {"v3", "Host_Error: Mod_KVSP_Load: sprites/v3.spr has wrong version number (3). Only 1 (morvo), 2 (HalfLife), "
             "and 32 (sprite32) supported\n"},
      {"none", "Host_Error: Mod_Sprite_SharedSetup: Invalid # of frames: 0\n"},
      {"interval", "Host_Error: Mod_Sprite_SharedSetup: invalid interval\n"},
      {"cut", unfit("cut")},
      {"negative", unfit("negative")},
      {"emptygroup", unfit("emptygroup")},
      {"more", unfit("more")},
      {"colours", "Host_Error: Mod_KVSP_Load: unexpected number of palette colors 255 (should be 256)\n"},
      {"format", "Host_Error: Mod_KVSP_Load: unknown texFormat (4, should be 0, 1, 2, or 3)\n"},
  };
  for (const Case& c : cases) {
    // A new capture for each file starts empty, so the comparison sees only that file's message.
    ConsoleCapture out;
    Model* model = Load((std::string("sprites/") + c.name + ".spr").c_str());
    EXPECT_EQ(out.Text(), c.message) << c.name;
    // A refused file still leaves a model marked as loaded and typed as a sprite, so callers can't
    // tell the failure from these two fields.
    EXPECT_TRUE(model->is_loaded) << c.name;
    EXPECT_EQ(model->type, MODEL_SPRITE) << c.name;
  }
  // The frames before a bad interval stay filled.
  Model* interval = Load("sprites/interval.spr");
  EXPECT_STREQ(interval->frame_scenes[0].name, "frame 0");
}

}  // namespace
