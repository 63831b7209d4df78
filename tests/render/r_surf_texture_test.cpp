// The surface texture state without a GL context: the skin, skin group,
// animation and skin frame a resolution picks, its cache per texture frame
// and entity, the deferred textures of 8-bit palette skins, the material
// flags and alpha, the layer lists, and the texture-coordinate modifier
// matrices against numpy.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/cvar.h"
#include "core/text.h"
#include "fs/fs_test_support.h"
#include "host/palette.h"
#include "model/model.h"
#include "render/gl_entry.h"
#include "render/r_skin.h"
#include "render/r_surface.h"
#include "render/r_surftexture.h"
#include "render/r_textures.h"
#include "render/render_local.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

// Resolves surface textures on a six-texture model and checks the texture, skin frame, flags,
// alpha and layers that result. The fixture links textures_, model_ and entity_ and points
// rsurface at them; most cases then change that state and call Resolve. Resolve moves
// r_texture_frame on, since a result is cached per frame and entity and a change within one frame
// would go unseen. The matrix cases call R_ApplyTexCoordMod directly. PythonNumbers supplies
// reference values by running a script and reading its printed numbers; the script sits in single
// quotes and must contain none. Failure gives an empty or short list, so callers check the size.
std::vector<double> PythonNumbers(const std::string& script) {
  std::string command = "/usr/bin/python3 -c '" + script + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  std::vector<double> values;
  std::istringstream in(out);
  for (double v; in >> v;) values.push_back(v);
  return values;
}

// Stand-ins for the renderer's default textures, told apart by address.
RenderTexture notexture, blankbump, blankwhite, blankgrey, blankblack;

class SurfTexture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<ScratchDir>("r_surf_texture");
    FsTestStart({"-nohome"});
    // Static because the modules are registered once per process, while SetUp runs for each test.
    static bool registered = false;
    if (!registered) R_InitModules();
    registered = true;
    // The order is back-end, textures, pool, skins, and TearDown goes through it exactly
    // backwards, so nothing is shut down while something started after it is still up.
    GLRecorder_StartBackend(1);
    R_Textures_Start();
    r_main_texturepool = R_NewTexturePool();
    R_Skin_Start(r_main_mempool, r_main_texturepool);
    r_view = RenderView{};
    r_view.lightmap_intensity = 1;
    r_water_state = WaterViewState{};
    r_texture_notexture = &notexture, r_texture_blanknormalmap = &blankbump, r_texture_white = &blankwhite;
    r_texture_blankgrey128 = &blankgrey, r_texture_black = &blankblack;
    // currentframe points at the texture itself, the state of one without animation. Being
    // addresses inside the fixture, these hold only as long as it does.
    for (ModelTexture& t : textures_) t = ModelTexture{}, t.basematerialflags = MF_WALL, t.currentframe = &t;
    model_ = Model{};
    model_.textures = textures_;
    // With one texture per skin and two skins, plain skins use textures 0 and 1; the other four
    // are there for the skin groups and animations.
    model_.texture_count = 6;
    model_.textures_per_skin = 1;
    model_.skin_count = 2;
    entity_ = RenderEntity{};
    entity_.model = &model_;
    // Same contents at another address, which is all the cache case needs to count as a different
    // entity.
    other_ = entity_;
    rsurface = SurfaceState{};
    rsurface.entity = &entity_;
    // Slot 0 is a real player slot, so -1 is what keeps player skins out of the other cases.
    rsurface.player_skin_slot = -1;
    rsurface.entity_flags = RENDER_LIGHT;
    rsurface.model_lightmap_texcoords.array = lightmapcoords_;  // lightmapped unless a case says otherwise
    // The loop takes in the fourth component, which is the entity's alpha.
    for (float& c : rsurface.color_mod) c = 1;
    rsurface.glow_mod[0] = rsurface.glow_mod[1] = rsurface.glow_mod[2] = 1;
    // Cvars outlive a test, so values set by an earlier case are put back to their defaults here.
    for (Cvar* v : {&gl_lightmaps, &r_wateralpha, &r_transparentdepthmasking, &r_shadow_gloss})
      Cvar_SetQuick(v, v->defstring);
  }
  void TearDown() override {
    rsurface = SurfaceState{};
    R_Skin_Shutdown();
    R_FreeTexturePool(&r_main_texturepool);
    R_Textures_Shutdown();
    r_texture_notexture = r_texture_blanknormalmap = r_texture_white = r_texture_blankgrey128 = r_texture_black =
        nullptr;
    GLRecorder_Stop();
  }
  // A fresh resolution of textures_[0] at scene time.
  ModelTexture* Resolve(double time) {
    r_view.scene.time = time;
    r_texture_frame++;
    // The result is the texture to draw, which a skin or an animation can make another one than
    // textures_[0].
    return R_ResolveSurfaceTexture(&textures_[0]);
  }
  std::unique_ptr<ScratchDir> dir_;
  ModelTexture textures_[6];
  Model model_;
  RenderEntity entity_, other_;
  float lightmapcoords_[2] = {0, 0};
};

TEST_F(SurfTexture, SkinAndSkinGroupPickTheTextureSet) {
  // Group 1 covers textures 2 to 5 at 10 frames a second. At 0.25 s it is on frame 2, texture 2 +
  // 2 = 4; at 0.65 s frame 6 wraps to 6 - 4 = 2 and gives texture 4 again.
  AnimScene groups[2] = {{"", 0, 1, 1, 0}, {"", 2, 4, 1, 10}};
  struct Case {
    const char* what;
    bool grouped;
    int skin;
    double time;
    int texture;
  } cases[] = {
      {"skin 1 of 2", false, 1, 0, 1},
      {"skin past the count draws skin 0", false, 5, 0, 0},
      {"a negative skin is past the count", false, -1, 0, 0},
      {"group of 4 frames at 10 fps, 0.25 s: first + 2", true, 1, 0.25, 4},
      {"the same group wraps after 4 frames", true, 1, 0.65, 4},
      {"skin past the count uses group 0", true, 7, 0.25, 0},
  };
  for (const Case& c : cases) {
    // Without groups the skin number itself picks the texture set.
    model_.skin_scenes = c.grouped ? groups : nullptr;
    rsurface.entity_skin = c.skin;
    EXPECT_EQ(Resolve(c.time), &textures_[c.texture]) << c.what;
    // The choice is also recorded on the texture that was asked for, not just returned.
    EXPECT_EQ(textures_[0].currentframe, &textures_[c.texture]) << c.what;
  }
}

TEST_F(SurfTexture, SkinGroupPastTheTexturesIsClamped) {
  // A group naming frames the model does not have stays inside the array.
  AnimScene groups[2] = {{"", 0, 1, 1, 0}, {"", 40, 3, 1, 10}};
  model_.skin_scenes = groups;
  rsurface.entity_skin = 1;
  // At 0.1 s and 10 frames a second the group asks for a texture beyond 40, while the model's last
  // one is 5.
  EXPECT_EQ(Resolve(0.1), &textures_[5]);
}

TEST_F(SurfTexture, AnimationAndSkinFrameFollowTheirClocks) {
  ModelTexture& t = textures_[0];
  t.animated = 1;
  t.anim_total[0] = 3;
  t.anim_total[1] = 2;
  ModelTexture* primary[3] = {&textures_[0], &textures_[2], &textures_[3]};
  // List 0 is the primary animation and list 1, filled below, the alternate one; anim_total holds
  // their lengths, 3 and 2.
  for (int i = 0; i < 3; i++) t.anim_frames[0][i] = primary[i];
  t.anim_frames[1][0] = &textures_[4];
  t.anim_frames[1][1] = &textures_[5];
  const int expected[] = {0, 2, 3, 0};  // 5 frames a second: 0, 1, 2, 0 ...
  // The added 0.01 s keeps each time clear of a frame boundary, where rounding of 0.2 * i could
  // fall on either side.
  for (int i = 0; i < 4; i++) EXPECT_EQ(Resolve(0.2 * i + 0.01), &textures_[expected[i]]) << "step " << i;
  rsurface.alternate_textures = 1;
  // 0.21 s x 5 frames a second is step 1, the second entry of the alternate list.
  EXPECT_EQ(Resolve(0.21), &textures_[5]) << "the alternate list when the entity asks and it has frames";

  // With the animation off the resolution stays on textures_[0], whose skin frame is checked next.
  t.animated = 0;
  SkinFrame frames[3] = {};
  t.skinframe_count = 3;
  t.skinframerate = 10;
  for (int i = 0; i < 3; i++) t.skinframes[i] = &frames[i];
  rsurface.shader_time = 1;
  Resolve(1.25);
  EXPECT_EQ(t.currentskinframe, &frames[2]) << "(1.25 - 1) x 10 = 2";
  // The clock is now (0.5 - 1) x 10 = -5. The remainder of a negative number is negative in C++,
  // -5 % 3 being -2, so used directly it would index before the array.
  Resolve(0.5);
  EXPECT_TRUE(t.currentskinframe >= frames && t.currentskinframe < frames + 3) << "before the shader time: in range";
}

TEST_F(SurfTexture, ResolutionIsCachedPerFrameAndEntity) {
  // A texture becomes fullbright when the entity lacks RENDER_LIGHT, so this one flag shows
  // whether the state was worked out again or taken from the cache.
  auto fullbright = [](const ModelTexture* t) { return (t->currentmaterialflags & MF_FULLBRIGHT) != 0; };
  EXPECT_FALSE(fullbright(Resolve(0)));
  rsurface.entity_flags = 0;  // would make it fullbright
  EXPECT_FALSE(fullbright(R_ResolveSurfaceTexture(&textures_[0]))) << "same frame and entity: the cached state";
  rsurface.entity = &other_;
  EXPECT_TRUE(fullbright(R_ResolveSurfaceTexture(&textures_[0]))) << "another entity resolves again";
  rsurface.entity = &entity_;
  rsurface.entity_flags = RENDER_LIGHT;
  // entity_ was already resolved in this texture frame, but other_ has replaced its state since.
  // Coming back has to resolve again, or the fullbright state of other_ would be drawn.
  EXPECT_FALSE(fullbright(R_ResolveSurfaceTexture(&textures_[0]))) << "only the last entity is kept";
  rsurface.entity_flags = 0;
  EXPECT_TRUE(fullbright(Resolve(0))) << "a new texture frame resolves again";
}

TEST_F(SurfTexture, PaletteSkinTexturesAreMadeOnFirstUseInTheFormNeeded) {
  // The feature table is global. The three entries are put back straight after the load, ahead of
  // the assertions, because a failed ASSERT leaves the test at once.
  const unsigned char saved[3] = {Palette_FeatureFlags[100], Palette_FeatureFlags[20], Palette_FeatureFlags[250]};
  Palette_FeatureFlags[100] = PALETTEFEATURE_PANTS;
  Palette_FeatureFlags[20] = PALETTEFEATURE_SHIRT;
  Palette_FeatureFlags[250] = PALETTEFEATURE_GLOW;
  // One pixel each for pants, shirt and glow, so that each of the three separate textures has
  // something in it.
  const unsigned char pixels[4] = {100, 20, 250, 3};
  SkinFrame* frame = R_Skin_LoadPalette8("models/p.mdl_0", 0, true, true, pixels, 2, 2);
  Palette_FeatureFlags[100] = saved[0], Palette_FeatureFlags[20] = saved[1], Palette_FeatureFlags[250] = saved[2];
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->base, nullptr) << "nothing is made at load";
  ModelTexture& t = textures_[0];
  t.skinframe_count = 1;
  t.skinframes[0] = t.currentskinframe = frame;

  // A pants or shirt colour other than black needs the parts as separate textures, each tinted on
  // its own.
  rsurface.pants_color[0] = 1;  // colour-mapped: the separate layers
  Resolve(0);
  ASSERT_NE(frame->base, nullptr);
  EXPECT_STREQ(frame->base->identifier, "models/p.mdl_0_nospecial");
  ASSERT_TRUE(frame->pants && frame->shirt && frame->glow);
  EXPECT_STREQ(frame->pants->identifier, "models/p.mdl_0_pants");
  EXPECT_STREQ(frame->shirt->identifier, "models/p.mdl_0_shirt");
  EXPECT_STREQ(frame->glow->identifier, "models/p.mdl_0_glow");
  EXPECT_EQ(frame->base->palette, Palette_NoColormapNoFullbrights) << "a glow texture takes the fullbrights";
  EXPECT_EQ(frame->composite, nullptr);
  EXPECT_NE(frame->qpixels, nullptr) << "the merged form may still be wanted";
  EXPECT_EQ(t.basetexture, frame->base);
  EXPECT_EQ(t.pantstexture, frame->pants);

  rsurface.pants_color[0] = 0;  // plain: the merged image
  Resolve(0);
  ASSERT_NE(frame->composite, nullptr);
  EXPECT_STREQ(frame->composite->identifier, "models/p.mdl_0");
  EXPECT_EQ(frame->composite->palette, Palette_NoFullbrights);
  EXPECT_EQ(frame->qpixels, nullptr) << "both forms made: the pixels go";
  EXPECT_EQ(t.basetexture, frame->composite);
  // The merged image already contains the pants pixels, so a pants layer on top would draw them
  // twice.
  EXPECT_EQ(t.pantstexture, nullptr);
  EXPECT_EQ(t.glowtexture, frame->glow);
  // The skin has no normal map or gloss of its own, so the state names default textures instead of
  // null ones.
  EXPECT_EQ(t.nmaptexture, &blankbump);
  EXPECT_EQ(t.glosstexture, &blankblack);
}

TEST_F(SurfTexture, FlagsAndAlphaForTheEntityAndTheWaterState) {
  struct Case {
    const char* what;
    uint32_t base;
    int entity_flags;
    float alpha;
    bool water;
    bool lightmapped;
    float diffuse;
    // All bits of have must be set and all bits of lack clear; a lack of 0 checks nothing.
    uint32_t have, lack;
    float want_alpha;
  } cases[] = {
      {"alpha 0.5", MF_WALL, RENDER_LIGHT, 0.5f, false, true, 0, MF_ALPHA | MF_BLENDED | MF_NOSHADOW, MF_ADD, 0.5f},
      {"additive", MF_WALL, RENDER_LIGHT | RENDER_ADDITIVE, 0.5f, false, true, 0, MF_ADD | MF_BLENDED | MF_NOSHADOW,
       MF_ALPHA, 0.5f},
      {"water shader loses blending", MF_WALL | MF_WATERSHADER, RENDER_LIGHT, 0.5f, true, true, 0, MF_WATERSHADER,
       MF_BLENDED, 0.25f},
      {"water state off: no water flags", MF_WALL | MF_WATERSHADER | MF_REFRACTION | MF_REFLECTION | MF_CAMERA,
       RENDER_LIGHT, 1, false, true, 0, MF_WALL, MF_WATERSHADER | MF_REFRACTION | MF_REFLECTION | MF_CAMERA, 1},
      {"water alpha", MF_WALL | MF_WATERALPHA, RENDER_LIGHT, 1, false, true, 0, MF_ALPHA | MF_BLENDED, 0, 0.4f},
      {"not lit by the world", MF_WALL, 0, 1, false, true, 0, MF_FULLBRIGHT, MF_MODELLIGHT, 1},
      {"model light with a direction", MF_WALL, RENDER_LIGHT, 1, false, false, 0.1f,
       MF_MODELLIGHT | MF_MODELLIGHT_DIRECTIONAL, MF_FULLBRIGHT, 1},
      {"model light too dim for a direction", MF_WALL, RENDER_LIGHT, 1, false, false, 0.05f, MF_MODELLIGHT,
       MF_MODELLIGHT_DIRECTIONAL, 1},
      {"double-sided, view model", MF_WALL, RENDER_LIGHT | RENDER_DOUBLESIDED | 0x4, 1, false, true, 0,
       MF_NOCULLFACE | MF_NOSHADOW | MF_SHORTDEPTHRANGE, MF_BLENDED, 1},
  };
  // This applies only to a texture with MF_WATERALPHA: that case starts at alpha 1 and ends at 1 x
  // 0.4, while the plain walls keep theirs.
  Cvar_SetQuick(&r_wateralpha, "0.4");
  model_.water_alpha_supported = 1;
  // Used by the water shader case with the water state on: entity alpha 0.5 x 0.5 = 0.25.
  textures_[0].wateralpha = 0.5f;
  // Each round sets every input named in its row, so no case depends on the one before it.
  for (const Case& c : cases) {
    textures_[0].basematerialflags = c.base;
    rsurface.entity_flags = c.entity_flags;
    rsurface.color_mod[3] = c.alpha;
    r_water_state.enabled = c.water;
    // Without lightmap coordinates a lit entity takes model light instead. It counts as
    // directional only if the diffuse light is strong enough: 0.1 is, 0.05 is not.
    rsurface.model_lightmap_texcoords.array = c.lightmapped ? lightmapcoords_ : nullptr;
    rsurface.light_diffuse[0] = c.diffuse;
    const ModelTexture* t = Resolve(0);
    EXPECT_EQ(t->currentmaterialflags & c.have, c.have) << c.what;
    EXPECT_EQ(t->currentmaterialflags & c.lack, 0u) << c.what;
    EXPECT_FLOAT_EQ(t->currentalpha, c.want_alpha) << c.what;
  }
}

struct LayerWant {
  // In the lists below type 1 is a layer multiplied by the light, 2 a plain textured one and 3
  // fog.
  int type, depth_write, src, dst;
  const RenderTexture* texture;
  float color[4];
};

void ExpectLayers(const ModelTexture* t, std::initializer_list<LayerWant> want, const char* what) {
  // A failed ASSERT leaves only this helper, so a wrong count skips the layer comparison and the
  // calling test goes on.
  ASSERT_EQ(t->layer_count, static_cast<int>(want.size())) << what;
  int i = 0;
  for (const LayerWant& w : want) {
    const TextureLayer& l = t->layers[i];
    EXPECT_EQ(l.type, w.type) << what << " layer " << i;
    EXPECT_EQ(l.depth_write, w.depth_write) << what << " layer " << i;
    EXPECT_EQ(l.blend_src, w.src) << what << " layer " << i;
    EXPECT_EQ(l.blend_dst, w.dst) << what << " layer " << i;
    EXPECT_EQ(l.texture, w.texture) << what << " layer " << i;
    for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(l.color[k], w.color[k]) << what << " layer " << i << " colour " << k;
    i++;
  }
}

TEST_F(SurfTexture, LayerListsOfLitFullbrightBlendedAndFoggedWalls) {
  RenderTexture base, pants, glow, fogmask;
  SkinFrame frame{};
  frame.base = &base, frame.pants = &pants, frame.glow = &glow, frame.fog = &fogmask;
  ModelTexture& t = textures_[0];
  t.skinframe_count = 1;
  t.skinframes[0] = t.currentskinframe = &frame;
  // Halving red alone lets each expected colour show where the entity colour has been applied.
  rsurface.color_mod[0] = 0.5f;
  r_view.scene.ambient = 0;

  ExpectLayers(Resolve(0),
               {{1, 1, GL_ONE, GL_ZERO, &base, {1, 2, 2, 1}}, {2, 0, GL_SRC_ALPHA, GL_ONE, &glow, {1, 1, 1, 1}}},
               "lit wall: lightmap colour is colour x 2 x intensity, then glow");
  // The colour for light passes is the entity colour as it stands, without the doubling the
  // lightmap layer gets.
  EXPECT_FLOAT_EQ(t.lightpass_color[0], 0.5f);

  rsurface.pants_color[1] = 0.5f;  // colour-mapped: a tinted pants layer
  // Ambient light adds unlit copies of base and pants after the lit ones. Base red is 0.5 x 0.25 =
  // 0.125 and pants green 0.5 x 0.25 = 0.125, while the lit pants layer has green 0.5 x 2 = 1.
  r_view.scene.ambient = 0.25f;
  ExpectLayers(Resolve(0),
               {{1, 1, GL_ONE, GL_ZERO, &base, {1, 2, 2, 1}},
                {1, 0, GL_SRC_ALPHA, GL_ONE, &pants, {0, 1, 0, 1}},
                {2, 0, GL_SRC_ALPHA, GL_ONE, &base, {0.125f, 0.25f, 0.25f, 1}},
                {2, 0, GL_SRC_ALPHA, GL_ONE, &pants, {0, 0.125f, 0, 1}},
                {2, 0, GL_SRC_ALPHA, GL_ONE, &glow, {1, 1, 1, 1}}},
               "pants and ambient layers");
  rsurface.pants_color[1] = 0;
  r_view.scene.ambient = 0;

  rsurface.entity_flags = 0;
  ExpectLayers(Resolve(0),
               {{2, 1, GL_ONE, GL_ZERO, &base, {0.5f, 1, 1, 1}}, {2, 0, GL_SRC_ALPHA, GL_ONE, &glow, {1, 1, 1, 1}}},
               "fullbright: the entity colour");

  rsurface.entity_flags = RENDER_LIGHT;
  // Alpha 0.5 takes away the first layer's depth write and turns up as the alpha of each layer,
  // glow and fog included.
  rsurface.color_mod[3] = 0.5f;
  r_view.fog.enabled = true;
  r_view.fog.color[0] = 0.25f;
  ExpectLayers(Resolve(0),
               {{1, 0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, &base, {1, 2, 2, 0.5f}},
                {2, 0, GL_SRC_ALPHA, GL_ONE, &glow, {1, 1, 1, 0.5f}},
                {3, 0, GL_SRC_ALPHA, GL_ONE, &fogmask, {0.25f, 0, 0, 0.5f}}},
               "blended and fogged: the fog adds");

  rsurface.color_mod[3] = 1;
  ExpectLayers(Resolve(0),
               {{1, 1, GL_ONE, GL_ZERO, &base, {1, 2, 2, 1}},
                {2, 0, GL_SRC_ALPHA, GL_ONE, &glow, {1, 1, 1, 1}},
                {3, 0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, &fogmask, {0.25f, 0, 0, 1}}},
               "opaque and fogged: the fog blends over");

  rsurface.entity_flags = RENDER_LIGHT | RENDER_ADDITIVE;
  EXPECT_EQ(Resolve(0)->layers[t.layer_count - 1].type, 2) << "additive: no fog layer";

  rsurface.entity_flags = RENDER_LIGHT;
  r_view.fog.enabled = false;
  // The base texture gives way to the grey default so that the light alone is seen; the cvar goes
  // back to 0 because the next check expects the base again.
  Cvar_SetQuick(&gl_lightmaps, "1");
  ExpectLayers(Resolve(0), {{1, 1, GL_ONE, GL_ZERO, &blankgrey, {1, 2, 2, 1}}}, "gl_lightmaps: grey, no glow");
  Cvar_SetQuick(&gl_lightmaps, "0");

  model_.type = MODEL_M3BSP;
  // Style value 0.5 halves the lit colours (1, 2, 2) to (0.5, 1, 1); the glow layer is not lit and
  // keeps its colour.
  r_view.scene.lightstyle_values[0] = 0.5f;
  ExpectLayers(Resolve(0),
               {{1, 1, GL_ONE, GL_ZERO, &base, {0.5f, 1, 1, 1}}, {2, 0, GL_SRC_ALPHA, GL_ONE, &glow, {1, 1, 1, 1}}},
               "third-generation map: times light style 0");

  t.basematerialflags = MF_SKY;
  EXPECT_EQ(Resolve(0)->layer_count, 0) << "only walls have layers";
}

TEST_F(SurfTexture, TexCoordModMatricesAgreeWithNumpy) {
  // Must equal the t in the Python script, or the time-driven kinds cannot agree.
  const double time = 1.3;
  r_view.scene.time = time;
  // The water-scroll matrix a kind without a matrix gives under MF_WATERSCROLL.
  Matrix4_CreateTranslate(&r_waterscrollmatrix, 0.01, -0.02, 0);
  // Rows pair with the script's steps by position alone, sixteen numbers each, so a new row needs
  // a new step in the same place.
  struct Case {
    int kind;
    float params[6];
    int wavefunc;
    float wave[4];
    uint32_t flags;
  } cases[] = {
      {2, {30}, 0, {}, 0},                                 // rotate
      {3, {2, 0.5f}, 0, {}, 0},                            // scale
      {4, {0.1f, -0.3f}, 0, {}, 0},                        // scroll
      {5, {}, 4, {1, 0.5f, 0.1f, 0.7f}, 0},                // stretch by a sine wave
      {6, {1, 0.2f, 0.3f, 0.9f, 0.25f, -0.5f}, 0, {}, 0},  // transform
      {8, {4, 2, 0.25f}, 0, {}, 0},                        // page: 4 x 2 frames of 0.25 s
      {1, {}, 0, {}, 0},                                   // entitytranslate
      {7, {0, 1, 2, 3}, 0, {}, 0},                         // turb
      {0, {}, 0, {}, MF_WATERSCROLL},                      // none: the water scroll
      {0, {}, 0, {}, 0},                                   // none: identity
  };
  // Each step multiplies from the left, s @ start. For the page kind, 1.3 s of a 2 s cycle is
  // 0.65, and 0.65 x 8 = 5.2 is frame 5: column 1, row 1, a shift of 1/4 and 1/2.
  const char* script =
      "import numpy as np, math\n"
      "t = 1.3\n"
      "def tr(x, y): m = np.eye(4); m[0,3] = x; m[1,3] = y; return m\n"
      "def rz(deg):\n"
      "  a = math.radians(deg); m = np.eye(4); m[0,0] = m[1,1] = math.cos(a); m[0,1] = -math.sin(a); m[1,0] = "
      "math.sin(a); return m\n"
      "def sc(x, y, z): return np.diag([x, y, z, 1.0])\n"
      "start = sc(2, 3, 1) @ tr(0.5, 0.25)\n"
      "w = 1 + 0.5 * math.sin(2 * math.pi * ((0.1 + t * 0.7) % 1)); f = 1 / w\n"
      "st = np.eye(4); st[0,0] = st[1,1] = st[2,2] = f; st[0,3] = st[1,3] = (1 - f) * 0.5\n"
      "xf = np.array([[1, 0.3, 0, 0.25], [0.2, 0.9, 0, -0.5], [0, 0, 1, 0], [0, 0, 0, 1]])\n"
      "p = (t / (4 * 0.25 * 2)) % 1; i = math.floor(p * 8)\n"
      "steps = [tr(0.5, 0.5) @ rz(30 * t) @ tr(-0.5, -0.5), sc(2, 0.5, 1), tr(0.1 * t, -0.3 * t), st, xf,\n"
      "         tr((i % 4) / 4, (i // 4) / 2), np.eye(4), np.eye(4), tr(0.01, -0.02), np.eye(4)]\n"
      "for s in steps: print(\" \".join(\"%.9g\" % v for v in (s @ start).flatten()))\n";
  const std::vector<double> expected = PythonNumbers(script);
  // Fatal on purpose: the loop below indexes expected without further checks, and a missing
  // interpreter or numpy would leave it empty.
  ASSERT_EQ(expected.size(), std::size(cases) * 16) << "numpy ran";
  int n = 0;
  for (const Case& c : cases) {
    M3TcMod mod{};
    mod.kind = c.kind;
    for (int i = 0; i < 6; i++) mod.params[i] = c.params[i];
    mod.wavefunc = c.wavefunc;
    for (int i = 0; i < 4; i++) mod.waveparams[i] = c.wave[i];
    Matrix4 m;
    // The same start matrix as in the script. It both scales and translates, so a modifier applied
    // on the wrong side would give different numbers; from identity the order would not show.
    Matrix4_CreateScale3(&m, 2, 3, 1);
    Matrix4_ConcatTranslate(&m, 0.5, 0.25, 0);
    R_ApplyTexCoordMod(&m, &mod, c.flags);
    // Element k is row k / 4, column k % 4, the order in which numpy flattens a matrix.
    for (int k = 0; k < 16; k++)
      EXPECT_NEAR(m.m[k / 4][k % 4], expected[n * 16 + k], 1e-4) << "case " << n << " kind " << c.kind << " at " << k;
    n++;
  }
}

TEST_F(SurfTexture, PageWithoutFramesOrTimeShowsTheFirstFrame) {
  // Shader scripts refuse these; the matrix must stay finite all the same.
  const float params[][3] = {{0, 2, 1}, {3, 2, 0}, {3, 0.5f, 1}};
  // The three rows are no columns, no time per frame and less than one whole row. Each could make
  // a divisor zero on the way to a frame number.
  for (const auto& p : params) {
    M3TcMod mod{};
    mod.kind = 8;
    for (int i = 0; i < 3; i++) mod.params[i] = p[i];
    Matrix4 m;
    Matrix4_CreateIdentity(&m);
    r_view.scene.time = 2.5;
    R_ApplyTexCoordMod(&m, &mod, 0);
    // k % 5 == 0 picks elements 0, 5, 10 and 15, the diagonal. An exact comparison is enough, as
    // the identity must come back unchanged.
    for (int k = 0; k < 16; k++) EXPECT_EQ(m.m[k / 4][k % 4], (k % 5 == 0) ? 1.0f : 0.0f) << p[0] << " " << p[1];
  }
}

TEST_F(SurfTexture, PlayerSkinsByNameWithTheTexturesOwnFramesAsFallback) {
  // Writes an indexed 320 x 200 image, wider than a player skin, so that the cut to 296 shows.
  RunPython(R"PY(
from PIL import Image
import os
os.makedirs('kv1/skins', exist_ok=True)
im = Image.new('P', (320, 200), 7)
im.putpalette([i % 256 for i in range(768)])
im.save('kv1/skins/red.pcx')
)PY");
  cl.maxclients = 2;
  ScoreRecord rows[2] = {};
  Text_Snprintf(rows[0].skin, sizeof(rows[0].skin), "%s", "red");
  Text_Snprintf(rows[1].skin, sizeof(rows[1].skin), "%s", "nosuchskin");
  ScoreRecord* saved = cl.scoreboard;
  // The client borrows these local rows until the saved pointer goes back at the end.
  cl.scoreboard = rows;
  SkinFrame frames[2] = {};
  ModelTexture& t = textures_[0];
  t.skinframe_count = 2;
  // At one frame a second the texture's own clock is on frame 1 at 1.5 s and frame 0 at 0.5 s,
  // which tells the two fallbacks apart.
  t.skinframerate = 1;
  t.skinframes[0] = &frames[0], t.skinframes[1] = &frames[1];

  rsurface.player_skin_slot = 0;
  Resolve(1.5);
  ASSERT_NE(t.currentskinframe, nullptr);
  EXPECT_STREQ(t.currentskinframe->basename, "skins/red");
  EXPECT_EQ(t.currentskinframe->qwidth, 296) << "cut to the player skin size";
  ASSERT_NE(t.currentskinframe->composite, nullptr) << "made when first drawn";
  EXPECT_EQ(t.basetexture, t.currentskinframe->composite);

  rsurface.player_skin_slot = 1;
  Resolve(1.5);
  EXPECT_EQ(t.currentskinframe, &frames[1]) << "a missing file: the texture's own frame";
  // There are two scoreboard rows, so slot 5 has to be refused before its row is read.
  rsurface.player_skin_slot = 5;  // past the player slots
  Resolve(0.5);
  EXPECT_EQ(t.currentskinframe, &frames[0]);
  cl.scoreboard = saved;
  // Releases the player skins while the skin module is still running; TearDown shuts it down next.
  R_PlayerSkins_Free();
}

}  // namespace
