// Lightmaps of first-generation surfaces: texels and light directions of a
// surface with random samples, styles and stains against numpy's
// computation, the grey and black fixed points and saturation, and stains
// on a map that nfmap builds: darkest at the impact, fading out to the
// radius, deeper with a second stain.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/cvar.h"
#include "fs/fs_test_support.h"
#include "host/host.h"
#include "model/model.h"
#include "nfmap.h"
#include "render/gl_entry.h"
#include "render/r_lightmap.h"
#include "render/r_textures.h"
#include "render/render.h"

namespace {
// The block is 5 by 3 texels, 15 in all, and the extents set in SetUp follow from it as (n - 1) *
// 16, which gives 64 and 32.
constexpr int SMAX = 5, TMAX = 3, SIZE = SMAX * TMAX;
// The block covers columns 4 to 8 and rows 2 to 4 of a 16 by 16 atlas. It therefore lies off the
// edges, and atlas texel 0 stays outside it.
constexpr int ORIGIN_X = 4, ORIGIN_Y = 2, ATLAS = 16;

// Converting to unsigned char lets bytes above 127 compare as 128 to 255, even where plain char is
// signed.
std::vector<unsigned char> Bytes(const std::string& data) { return {data.begin(), data.end()}; }
}  // namespace

// One hand-made surface in a one-surface model, with two small atlas textures. Each test fills in
// samples, styles and stains, calls R_Bsp_BuildLightmap and reads the result back from the
// textures' kept pixels through Block.
class Lightmaps : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("r_lightmap");
    FsTestStart({"-nohome"});
    // SetUp runs once per test, but the registrations belong to the whole process, so a static
    // flag limits them to the first run.
    static bool registered;
    if (!registered) {
      registered = true;
      VID_InitShared();
      R_Textures_Register();
    }
    // The capabilities are a global, so they are reset here and no test inherits those of an
    // earlier one.
    gl_caps = GLCaps{};
    gl_caps.max_texture_size_2d = 2048;
    // AddText only queues the command. RunBuffer carries it out, so the setting is in force before
    // the textures below are created.
    Cbuf_AddText("gl_nopartialtextureupdates 1\n");
    Cbuf_RunBuffer();
    R_Textures_Start();
    pool_ = R_NewTexturePool();
    // Kept pixels receive the updates; the GL object is never needed.
    lightmap_ = R_CreateTexture2D(pool_, "lightmap0", ATLAS, ATLAS, nullptr, TEXFMT_BGRA, 0x2080, nullptr);
    deluxemap_ = R_CreateTexture2D(pool_, "deluxemap0", ATLAS, ATLAS, nullptr, TEXFMT_BGRA, 0x2080, nullptr);
    ASSERT_TRUE(lightmap_ && lightmap_->bufferpixels && deluxemap_ && deluxemap_->bufferpixels);
    // A made-up nonzero object number with no GL texture behind it. TearDown sets it back to 0
    // before the texture module shuts down.
    lightmap_->texnum = deluxemap_->texnum = 1;
    info_.extents[0] = (SMAX - 1) * 16;
    info_.extents[1] = (TMAX - 1) * 16;
    info_.lightmap_origin[0] = ORIGIN_X;
    info_.lightmap_origin[1] = ORIGIN_Y;
    // 255 marks an unused style slot, so the surface starts with no light layers until a test
    // writes its styles.
    memset(info_.styles, 255, 4);
    surface_.lightmap_info = &info_;
    surface_.lightmap_texture = lightmap_;
    model_.surfaces = &surface_;
    model_.all_surface_count = 1;
    // With a single surface, one byte can stand for the whole array of update flags, as surface 0
    // uses element 0.
    model_.m1_lightmap_update_flags = &flag_;
    model_.m1_light_data = &flag_;  // only its presence counts
    entity_.model = &model_;
    // Style values are fixed point with 256 as normal brightness: a sample of 200 stays 200 at 256
    // and would reach 400, cut to 255, at 512.
    for (uint16_t& value : r_view.scene.lightstyle_fixed) value = 256;
  }
  // The made-up object numbers must be gone before the shutdown handles these textures, since no
  // GL object belongs to them.
  void TearDown() override {
    lightmap_->texnum = deluxemap_->texnum = 0;
    R_Textures_Shutdown();
  }
  // The surface's block as BGRA texels.
  std::vector<unsigned char> Block(const RenderTexture* texture) const {
    std::vector<unsigned char> out;
    for (int t = 0; t < TMAX; t++)
      for (int s = 0; s < SMAX; s++) {
        // Rows are a full atlas width apart and a texel takes 4 bytes, so the first texel starts
        // at (2 * 16 + 4) * 4 = 144. The output runs row by row, the same order as the numpy
        // arrays.
        const unsigned char* p = texture->bufferpixels + ((ORIGIN_Y + t) * ATLAS + ORIGIN_X + s) * 4;
        out.insert(out.end(), p, p + 4);
      }
    return out;
  }
  std::unique_ptr<ScratchDir> dir_;
  TexturePool* pool_ = nullptr;
  RenderTexture *lightmap_ = nullptr, *deluxemap_ = nullptr;
  SurfaceLightmapInfo info_{};
  ModelSurface surface_{};
  Model model_{};
  RenderEntity entity_{};
  // Starts at 1, so that finding 0 after a build shows that the build cleared it.
  unsigned char flag_ = 1;
};

// The script makes three light layers with matching directions and one stain layer, then writes
// both the inputs and the expected texels. A colour is the style-weighted sum of the layers times
// the stain, shifted right by 16 and capped at 255. A direction is the sum of the layers'
// directions weighted by brightness, scaled to unit length and stored around 128. Colours are
// stored blue first with alpha 255.
TEST_F(Lightmaps, TexelsAndDirectionsAgreeWithNumpy) {
  RunPython(R"PY(
import numpy as np
rng = np.random.default_rng(7)
size, styles, values = 15, [0, 5, 9], {0: 256, 5: 512, 9: 37}
light = rng.integers(0, 256, (len(styles), size, 3), dtype=np.uint8)
deluxe = rng.integers(0, 256, (len(styles), size, 3), dtype=np.uint8)
stain = rng.integers(0, 256, (size, 3), dtype=np.uint8)
bl = sum(light[i].astype(np.int64) * values[s] for i, s in enumerate(styles))
rgb = np.minimum(255, (stain.astype(np.int64) * bl) >> 16)
texels = np.concatenate([rgb[:, ::-1], np.full((size, 1), 255)], axis=1).astype(np.uint8)
d = np.zeros((size, 3), dtype=np.int64)
for i, s in enumerate(styles):
    length = np.sqrt((light[i].astype(np.int32) ** 2).sum(axis=1).astype(np.float32))
    q = (length * np.float32(values[s])).astype(np.int64)
    d += q[:, None] * (deluxe[i].astype(np.int64) - 128)
v = d.astype(np.float32)
n = np.sqrt((v * v).sum(axis=1))
inv = np.where(n > 0, np.float32(1) / np.where(n > 0, n, 1), 0).astype(np.float32)
dirs = np.clip((v * inv[:, None] * np.float32(128) + np.float32(128)).astype(np.int64), 0, 255)
directions = np.concatenate([dirs[:, ::-1], np.full((size, 1), 255)], axis=1).astype(np.uint8)
for name, array in (('light', light), ('deluxe', deluxe), ('stain', stain), ('texels', texels),
                    ('directions', directions)):
    open(name + '.bin', 'wb').write(array.tobytes())
)PY");
  // The script writes plain relative file names, so these reads rely on it running inside the
  // scratch directory.
  std::vector<unsigned char> light = Bytes(dir_->ReadFile("light.bin")), deluxe = Bytes(dir_->ReadFile("deluxe.bin")),
                             stain = Bytes(dir_->ReadFile("stain.bin"));
  ASSERT_EQ(light.size(), 3u * SIZE * 3);
  // The style list begins with a zero byte, so it is copied by length and not as a string. The
  // closing 255 ends the list after three layers.
  memcpy(info_.styles, "\x00\x05\x09\xff", 4);
  // Styles 5 and 9 must match the values table in the script. Style 0 keeps the 256 from SetUp.
  r_view.scene.lightstyle_fixed[5] = 512;
  r_view.scene.lightstyle_fixed[9] = 37;
  info_.samples = light.data();
  info_.direction_samples = deluxe.data();
  info_.stain_samples = stain.data();
  // The fixture leaves the surface without a deluxemap, so directions are written only once a test
  // attaches one.
  surface_.deluxemap_texture = deluxemap_;
  // Zeroed counters make the totals below belong to this single build: one update of 15 texels.
  r_view.stats = RenderStats{};
  R_Bsp_BuildLightmap(&entity_, &surface_);
  EXPECT_EQ(flag_, 0);
  EXPECT_EQ(r_view.stats.lightmap_updates, 1);
  EXPECT_EQ(r_view.stats.lightmap_pixels, SIZE);
  EXPECT_EQ(Block(lightmap_), Bytes(dir_->ReadFile("texels.bin")));
  std::vector<unsigned char> directions = Block(deluxemap_), expected = Bytes(dir_->ReadFile("directions.bin"));
  ASSERT_EQ(directions.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++)
    EXPECT_NEAR(directions[i], expected[i], 1) << "byte " << i;  // float rounding may differ by one step
  // Texels outside the block are not touched.
  EXPECT_EQ(lightmap_->bufferpixels[0], 0);
}

TEST_F(Lightmaps, GreyBlackAndSaturatedTexels) {
  // Four layers of 15 texels are allocated, as the case with four styles reads that many. The
  // stain arrays have one layer, with 255 meaning unstained.
  std::vector<unsigned char> bright(4 * SIZE * 3, 200), unstained(SIZE * 3, 255), stained(SIZE * 3, 64);
  // Without a stain layer the style-weighted sum is shifted right by 8, and with one it is
  // multiplied by the stain and shifted by 16. An unstained 200 thus becomes 255 * 200 * 256 >> 16
  // = 199, and grey 128 under a stain of 64 becomes 32.
  struct Case {
    const char* what;
    bool lightdata;
    const char* styles;
    unsigned char* stain;
    unsigned char expected;  // every colour byte
  } cases[] = {
      {"no light data, no stain layer", false, "\x00\xff\xff\xff", nullptr, 128},
      {"no light data, unstained", false, "\x00\xff\xff\xff", unstained.data(), 127},
      {"no light data, stained", false, "\x00\xff\xff\xff", stained.data(), 32},
      {"no styles", true, "\xff\x00\x00\x00", nullptr, 0},
      {"one layer", true, "\x00\xff\xff\xff", nullptr, 200},
      {"one layer at double brightness", true, "\x07\xff\xff\xff", nullptr, 255},
      {"four layers", true, "\x00\x01\x02\x03", nullptr, 255},
      {"unstained bright layer", true, "\x00\xff\xff\xff", unstained.data(), 199},
  };
  r_view.scene.lightstyle_fixed[7] = 512;
  for (const Case& c : cases) {
    model_.m1_light_data = c.lightdata ? &flag_ : nullptr;
    memcpy(info_.styles, c.styles, 4);
    // The samples stay set even in the rows without light data, so the grey there comes from the
    // model's missing light data and not from a missing sample pointer.
    info_.samples = bright.data();
    info_.stain_samples = c.stain;
    R_Bsp_BuildLightmap(&entity_, &surface_);
    std::vector<unsigned char> block = Block(lightmap_);
    for (int i = 0; i < SIZE; i++) {
      EXPECT_EQ(block[i * 4], c.expected) << c.what;
      EXPECT_EQ(block[i * 4 + 2], c.expected) << c.what;
      EXPECT_EQ(block[i * 4 + 3], 255) << c.what;
    }
  }
  // A zero light direction is the flat normal.
  std::vector<unsigned char> flat(SIZE * 3, 128);
  // The styles and samples of the last row are still in place. A direction byte of 128 stands for
  // 0, so the summed vector has no length, and the expected result is 128 in each colour byte with
  // alpha 255.
  surface_.deluxemap_texture = deluxemap_;
  info_.direction_samples = flat.data();
  R_Bsp_BuildLightmap(&entity_, &surface_);
  std::vector<unsigned char> directions = Block(deluxemap_);
  for (int i = 0; i < SIZE * 4; i++) EXPECT_EQ(directions[i], i % 4 == 3 ? 255 : 128) << i;
}

// Loads a real map built in memory and finds a lit floor surface in it. The tests stain around a
// point on that floor and inspect its stain bytes and its update flag.
class Stains : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("r_stains");
    // The variable is static because the registry goes on using it after this test's fixture is
    // gone. It is registered only if the name is not there yet.
    static Cvar stainmaps = {0, "cl_stainmaps", "1", "stains lightmaps"};
    static bool started = false;
    if (!started) {
      started = true;
      host_videostarted = true;
      FsTestStart({"-nohome"});
      Mod_InitModels();
      World_InitModule();
      if (!Cvar_Lookup("cl_stainmaps")) Cvar_RegisterVariable(&stainmaps);
    }
    Cvar_Set("cl_stainmaps", "1");
    NfMapOutput out;
    std::string error;
    ASSERT_TRUE(NfMap_Build("version 29\ntexture wall 64 64\nroom -256 -256 0 256 256 256\nlight 0 0 200\n", "room.txt",
                            NfMapOptions{}, &out, &error))
        << error;
    dir_->WriteFile("kv1/maps/stain.bsp", std::string(out.bsp.begin(), out.bsp.end()));
    // The scratch directory is new for each test, so the file system is started again once the map
    // is written and before it is loaded.
    FsTestStart({"-nohome"});
    model_ = Mod_LoadModel("maps/stain.bsp", 1, 1, nullptr);
    ASSERT_NE(model_, nullptr);
    ASSERT_NE(model_->m1_light_data, nullptr);
    r_view.scene.world_model = model_;
    // The floor surface under (128, 128): floors are cut at multiples of 256.
    for (int32_t i = 0; i < model_->all_surface_count; i++) {
      // The surface must be flat at height 0, span 0 to 256 on both axes and carry stain samples,
      // or the texel lookups below would have nothing to read.
      const ModelSurface& s = model_->surfaces[i];
      if (s.mins[2] == 0 && s.maxs[2] == 0 && s.mins[0] <= 0 && s.maxs[0] >= 256 && s.mins[1] <= 0 &&
          s.maxs[1] >= 256 && s.lightmap_info && s.lightmap_info->stain_samples) {
        floor_ = i;
        break;
      }
    }
    // The index is still -1 if no surface matched, so this must stop the test before anything uses
    // it.
    ASSERT_GE(floor_, 0);
    // Loading may leave flags set. Clearing them means that a 1 seen later comes from a stain.
    memset(model_->m1_lightmap_update_flags, 0, static_cast<size_t>(model_->all_surface_count));
  }
  // The scene lets go of the world first, because the unload may free the model it points to.
  void TearDown() override {
    r_view.scene.world_model = nullptr;
    Mod_ClearUsedFlags();
    Mod_UnloadUnusedModels();
  }
  // Stain bytes of the floor texel nearest to a world point on the floor.
  const unsigned char* FloorTexel(float x, float y) const {
    // Projects the point onto the texture axes, leaving out z because the floor is at height 0.
    // One lightmap texel spans 16 texture units, so an offset of 128 gives column 8. The index is
    // not checked against the block, so the point must lie on this surface.
    const SurfaceLightmapInfo* info = model_->surfaces[floor_].lightmap_info;
    const float(*v)[4] = info->texinfo->vecs;
    float s = x * v[0][0] + y * v[0][1] + v[0][3] - info->texture_mins[0];
    float t = x * v[1][0] + y * v[1][1] + v[1][3] - info->texture_mins[1];
    int smax = (info->extents[0] >> 4) + 1;
    return info->stain_samples + (std::lround(t / 16) * smax + std::lround(s / 16)) * 3;
  }
  std::unique_ptr<ScratchDir> dir_;
  Model* model_ = nullptr;
  int32_t floor_ = -1;
};

// The impact is 4 units above the floor. The four probes lie 0, 32, 64 and 80 units from it along
// x, all within the radius of 96.
TEST_F(Stains, DarkestAtTheImpactFadingToTheRadius) {
  const float at[3] = {128, 128, 4};
  R_Bsp_StainLightmaps(at, 96, 0, 0, 0, 40, 0, 0, 0, 40);
  EXPECT_EQ(model_->m1_lightmap_update_flags[floor_], 1);
  // Starting below any byte value lets the first probe pass even if the stain there is fully
  // black.
  int previous = -1;
  for (float x : {128.0f, 160.0f, 192.0f, 208.0f}) {
    const unsigned char* p = FloorTexel(x, 128);
    EXPECT_LT(p[0], 255) << x;
    EXPECT_EQ(p[0], p[2]) << x;
    EXPECT_GT(p[0], previous) << "lighter further out, at " << x;
    previous = p[0];
  }
  EXPECT_LT(FloorTexel(128, 128)[1], 255 - 100) << "alpha 40/64 near the centre";
  // This point and the next are both 112 units from the impact, one along x and one along y, so
  // both must keep the unstained 255.
  EXPECT_EQ(FloorTexel(240, 128)[0], 255) << "beyond the radius";
  EXPECT_EQ(FloorTexel(128, 16)[0], 255);

  // The value is copied because FloorTexel points into the live stain samples, which the next call
  // changes.
  int once = FloorTexel(128, 128)[0];
  R_Bsp_StainLightmaps(at, 96, 0, 0, 0, 40, 0, 0, 0, 40);
  EXPECT_LT(FloorTexel(128, 128)[0], once) << "a second stain goes deeper";
}

TEST_F(Stains, InvisibleStainsAndMissingWorldsChangeNothing) {
  const SurfaceLightmapInfo* info = model_->surfaces[floor_].lightmap_info;
  // Three bytes per texel, with the same width and height rule as FloorTexel: an extent of 256
  // gives 17 texels.
  size_t bytes = 3 * static_cast<size_t>((info->extents[0] >> 4) + 1) * ((info->extents[1] >> 4) + 1);
  std::vector<unsigned char> before(info->stain_samples, info->stain_samples + bytes);
  const float at[3] = {128, 128, 4};
  R_Bsp_StainLightmaps(at, 96, 255, 0, 0, 0, 255, 0, 0, 0);  // alpha 0: below 1/64 everywhere
  // The next two calls use full alpha, so they would darken the floor if the missing world or the
  // missing light data did not stop them.
  r_view.scene.world_model = nullptr;
  R_Bsp_StainLightmaps(at, 96, 0, 0, 0, 255, 0, 0, 0, 255);
  r_view.scene.world_model = model_;
  // The model still needs its light data later, so the pointer is kept and put back right after
  // the call.
  unsigned char* light = model_->m1_light_data;
  model_->m1_light_data = nullptr;
  R_Bsp_StainLightmaps(at, 96, 0, 0, 0, 255, 0, 0, 0, 255);
  model_->m1_light_data = light;
  EXPECT_EQ(std::vector<unsigned char>(info->stain_samples, info->stain_samples + bytes), before);
  // SetUp cleared the flag, so it also shows that none of the three calls marked the floor for a
  // rebuild.
  EXPECT_EQ(model_->m1_lightmap_update_flags[floor_], 0);
}
