// Per-frame light preparation without a window: which lights get their draw
// flag, how the scene's entities are sorted into a light's lit and shadow
// lists, the list capacity, r_shadow_debuglight and the colours of
// gl_flashblend.
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>
#include "client/client.h"
#include "core/mem.h"
#include "model/model.h"
#include "render/r_worldlights.h"
#include "render/render.h"
#include "render/render_local.h"
#include "support/engine_harness.h"

namespace {

// The tests here build a small scene by hand, run light preparation on it and inspect the draw
// flags, entity lists, colours and counters left in the lights. The fixture owns the entities, the
// pointer array and the visibility bytes, and lends them to r_view; it saves the scene and cache
// first and restores them afterwards. SetEntities must run before Place, because it resizes and
// resets those arrays. The model callbacks do nothing and exist so that a model counts as able to
// be lit and to cast shadows.
void NoLighting(RenderEntity*, int, const int*, const unsigned char*) {}
void NoShadow(RenderEntity*, const float*, const float*, float, int, const int*, const float*, const float*) {}

// One static model is shared by the entities, so it stays valid for as long as a scene points at
// it.
Model* LitModel() {
  static Model model{};
  model.RenderLighting = NoLighting;
  model.RenderShadowVolume = NoShadow;
  return &model;
}

const float kWhite[3] = {1, 1, 1};

class PrepareLights : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    static bool registered;
    if (!registered) {
      registered = true;
      R_Shadow_Register();
    }
    if (!r_main_mempool) r_main_mempool = MEM_ALLOCPOOL("Renderer", 0, nullptr);
    // Copies are kept because SetEntities is about to point the scene and the cache at this
    // fixture's own vectors, which die with it.
    saved_ = r_view.scene;
    savedcache_ = r_view.cache;
    r_view.view.frustum_plane_count = 0;  // nothing is outside the view
    r_view.scene.world_model = nullptr;
    r_view.scene.light_count = 0;
    // Both kinds of realtime light are enabled by default; tests of the mode switches turn one of
    // them off.
    r_view.scene.rtworld = r_view.scene.rtdlight = true;
    for (float& v : r_view.scene.lightstyle_values) v = 1;
    for (uint16_t& v : r_view.scene.lightstyle_fixed) v = 256;
    // The counters add up over calls, so they start at zero for tests that expect an exact number.
    r_view.stats = RenderStats{};
    // The entity lists of a light live in the frame's scratch memory, so each test begins a fresh
    // frame.
    R_FrameScratch_NewFrame();
    SetEntities(0);
  }
  void TearDown() override {
    // Frees the world lights a test allocated, so that the next one does not find them in the
    // world list.
    R_Shadow_ClearWorldLights();
    Cvar_SetQuick(&r_shadow_debuglight, "-1");
    Cvar_SetQuick(&gl_flashblend, "0");
    r_view.scene = saved_;
    r_view.cache = savedcache_;
  }
  // Resizing may move the vectors' storage, so the pointers and the counts in r_view are set again
  // on each call. Entities start out blank and invisible until Place fills them; a count of 0
  // gives an empty scene.
  void SetEntities(size_t count) {
    entities_.assign(count, RenderEntity{});
    pointers_.resize(count);
    visible_.assign(count, 0);
    for (size_t i = 0; i < count; i++) pointers_[i] = &entities_[i];
    r_view.scene.entities = pointers_.data();
    r_view.scene.entity_count = static_cast<int>(count);
    r_view.cache.entity_visible = visible_.data();
    r_view.cache.entity_capacity = static_cast<int>(count);
  }
  // An entity of 8 units around x, with the model and the flags.
  void Place(size_t i, float x, uint32_t flags, bool visible, Model* model) {
    RenderEntity& e = entities_[i];
    Matrix4_CreateTranslate(&e.matrix, x, 0, 0);
    // The box is given in world coordinates. At x = 50 it spans 46 to 54, inside a light of radius
    // 100 at the origin; at x = 500 it starts at 496, well outside.
    e.mins[0] = x - 4, e.maxs[0] = x + 4;
    e.mins[1] = e.mins[2] = -4;
    e.maxs[1] = e.maxs[2] = 4;
    e.flags = flags;
    e.model = model;
    // Visibility is kept in the view's cache and not in the entity, which lets a test have an
    // unseen entity that still casts a shadow.
    visible_[i] = visible;
  }
  // Puts the light at the origin with scale 100, which is its reach, and with style -1, so no
  // light style changes its colour. The three last parameters scale the ambient, diffuse and
  // specular parts.
  static void Configure(RenderLight* light, const float color[3], float ambient, float diffuse, float specular) {
    Matrix4 m;
    Matrix4_CreateFromOriginAnglesScale(&m, 0, 0, 0, 0, 0, 0, 100);
    R_RTLight_Configure(light, false, &m, color, -1, nullptr, true, 0, 0.25f, ambient, diffuse, specular, 3);
  }
  std::vector<RenderEntity> entities_;
  std::vector<RenderEntity*> pointers_;
  std::vector<unsigned char> visible_;
  RenderScene saved_;
  ViewCache savedcache_;
};

// Copies a list into a vector so that length, order and content are compared together; a count of
// 0 gives an empty vector.
std::vector<RenderEntity*> List(RenderEntity** list, int count) { return {list, list + count}; }

TEST_F(PrepareLights, DarkAndCoronaOnlyLightsAndEmptyScenesAreNeverDrawn) {
  SetEntities(1);
  Place(0, 20, RENDER_LIGHT, true, LitModel());
  const float black[3] = {0, 0, 0};
  struct Case {
    const float* color;
    float ambient, diffuse, specular;
    bool entities;
    int draw;
  } cases[] = {
      {kWhite, 0, 1, 1, true, 1},
      {kWhite, 0, 0, 0, true, 0},  // corona only
      {black, 0, 1, 1, true, 0},
      {kWhite, 0, 1, 1, false, 0},  // nothing to light: no world, no entities
  };
  for (const Case& c : cases) {
    // Only the count is changed; the entity stays in the arrays, so the next row can bring it
    // back.
    r_view.scene.entity_count = c.entities ? 1 : 0;
    RenderLight light{};
    Configure(&light, c.color, c.ambient, c.diffuse, c.specular);
    // Preset to 1 so that an expected 0 proves the preparation cleared the flag.
    light.draw = 1;
    R_Shadow_PrepareLight(&light);
    EXPECT_EQ(light.draw, c.draw) << c.diffuse << " " << c.color[0] << " " << c.entities;
  }
}

// The eight entities cover the ways of being sorted. Number 1 shows that no-self-shadow applies to
// both of its lists, number 4 that lighting and casting are sorted separately. Number 3 is not
// visible and so is not lit, but its shadow may still be seen. Number 5 spans -4 to 4 around the
// light's origin: it is lit but must not cast, or it would shadow everything around it.
TEST_F(PrepareLights, EntitiesGoIntoTheirLists) {
  SetEntities(8);
  Model* model = LitModel();
  Place(0, 20, RENDER_LIGHT, true, model);                                        // lit
  Place(1, 50, RENDER_LIGHT | RENDER_NOSELFSHADOW | RENDER_SHADOW, true, model);  // both without self-shadow
  Place(2, 30, RENDER_LIGHT | RENDER_SHADOW, true, model);                        // lit and casting
  Place(3, 40, RENDER_SHADOW, false, model);                                      // only casting
  Place(4, 60, RENDER_LIGHT | RENDER_SHADOW | 0x8, true, model);                  // lit, casts without self-shadow
  Place(5, 0, RENDER_LIGHT | RENDER_SHADOW, true, model);                         // carries the light
  Place(6, 500, RENDER_LIGHT | RENDER_SHADOW, true, model);                       // out of reach
  Place(7, 10, RENDER_LIGHT | RENDER_SHADOW, true, nullptr);                      // no model
  RenderLight light{};
  Configure(&light, kWhite, 0, 1, 1);
  R_Shadow_PrepareLight(&light);
  ASSERT_EQ(light.draw, 1);
  RenderEntity* e = entities_.data();
  using V = std::vector<RenderEntity*>;
  // The lists keep the scene's order, so the comparison is by position and not just by membership.
  EXPECT_EQ(List(light.cached_lightentities, light.cached_numlightentities), (V{&e[0], &e[2], &e[4], &e[5]}));
  EXPECT_EQ(List(light.cached_lightentities_noselfshadow, light.cached_numlightentities_noselfshadow), (V{&e[1]}));
  EXPECT_EQ(List(light.cached_shadowentities, light.cached_numshadowentities), (V{&e[2], &e[3]}));
  EXPECT_EQ(List(light.cached_shadowentities_noselfshadow, light.cached_numshadowentities_noselfshadow),
            (V{&e[1], &e[4]}));
  // No world model is set, so there are no world surfaces to light.
  EXPECT_EQ(light.cached_numsurfaces, 0);
  EXPECT_EQ(r_view.stats.lights, 1);
}

TEST_F(PrepareLights, FullListsSkipAndCountTheRest) {
  // Three more than a list can hold, so the expected number of skipped entities is exactly 3.
  const size_t count = R_SHADOW_MAX_LIGHT_ENTITIES + 3;
  if (!Cvar_Lookup(r_framedatasize.name)) Cvar_RegisterVariable(&r_framedatasize);
  // A larger scratch block leaves room for the long lists. The variable is set before the new
  // frame is started so that this frame already uses it.
  Cvar_SetQuick(&r_framedatasize, "4");
  R_FrameScratch_NewFrame();
  SetEntities(count);
  for (size_t i = 0; i < count; i++) Place(i, 20, RENDER_LIGHT, true, LitModel());
  RenderLight light{};
  Configure(&light, kWhite, 0, 1, 1);
  R_Shadow_PrepareLight(&light);
  EXPECT_EQ(light.cached_numlightentities, R_SHADOW_MAX_LIGHT_ENTITIES);
  EXPECT_EQ(r_view.stats.light_entities_skipped, 3);
  // The list is indexed next, so the test stops here if the scratch memory ran out.
  ASSERT_FALSE(R_FrameScratch_Overflowed());
  // The last slot holds entity capacity - 1: the earliest entities are kept and the final three
  // are dropped.
  EXPECT_EQ(light.cached_lightentities[R_SHADOW_MAX_LIGHT_ENTITIES - 1], &entities_[R_SHADOW_MAX_LIGHT_ENTITIES - 1]);
}

// Lights 0 and 1 belong to realtime mode and light 2 to normal mode. With debuglight -1 the
// rtworld flag picks the group; another number narrows it to that index but does not override the
// mode, so 2 draws nothing while rtworld is on. An index with no light behind it also draws
// nothing.
TEST_F(PrepareLights, DebugLightAndModeFlagsChooseTheWorldLights) {
  SetEntities(1);
  Place(0, 20, RENDER_LIGHT, true, LitModel());
  const float origin[3] = {0, 0, 0}, angles[3] = {0, 0, 0};
  LightSource* lights[3];
  const int flags[3] = {LIGHTFLAG_REALTIMEMODE, LIGHTFLAG_REALTIMEMODE, LIGHTFLAG_NORMALMODE};
  for (int i = 0; i < 3; i++) {
    lights[i] = R_Shadow_AllocWorldLight();
    R_Shadow_NewWorldLight(lights[i], origin, angles, kWhite, 0, 1, nullptr, flags[i], 100, 0, 0.25f, 0, 1, 1);
  }
  RenderLight dynamic{};
  Configure(&dynamic, kWhite, 0, 1, 1);
  r_view.scene.lights[0] = &dynamic;
  r_view.scene.light_count = 1;
  struct Case {
    const char* debuglight;
    bool rtworld;
    int draws[3];
  } cases[] = {
      {"-1", true, {1, 1, 0}}, {"-1", false, {0, 0, 1}}, {"1", true, {0, 1, 0}}, {"2", true, {0, 0, 0}},  // wrong mode
      {"7", true, {0, 0, 0}},  // no light there
  };
  for (const Case& c : cases) {
    Cvar_SetQuick(&r_shadow_debuglight, c.debuglight);
    r_view.scene.rtworld = c.rtworld;
    // The flags are reset before each case, so a 1 left by the previous case cannot pass for a new
    // result.
    for (LightSource* light : lights) light->rtlight.draw = 0;
    dynamic.draw = 0;
    R_PrepareRTLights();
    for (int i = 0; i < 3; i++) EXPECT_EQ(lights[i]->rtlight.draw, c.draws[i]) << c.debuglight << " " << i;
    // The dynamic light is drawn in each case: the debug index and rtworld filter world lights
    // only.
    EXPECT_EQ(dynamic.draw, 1) << c.debuglight;
  }
}

TEST_F(PrepareLights, FlashblendOnlyColoursTheDynamicLights) {
  SetEntities(1);
  Place(0, 20, RENDER_LIGHT, true, LitModel());
  RenderLight styled{}, constant{};
  const float colour[3] = {0.5f, 0.25f, 1};
  Configure(&styled, colour, 0, 1, 1);
  Configure(&constant, colour, 0, 1, 1);
  // Set after Configure, which gave both lights style -1. This one now takes its factor from entry
  // 3 of the fixed style table, while the other has no style to look up.
  styled.style = 3;
  r_view.scene.lightstyle_fixed[3] = 128;
  r_view.scene.lights[0] = &styled;
  r_view.scene.lights[1] = &constant;
  r_view.scene.light_count = 2;
  r_view.scene.rtdlight = false;
  Cvar_SetQuick(&gl_flashblend, "1");
  R_PrepareRTLights();
  EXPECT_EQ(styled.draw, 0);
  // 0.5 x 128 = 64 for the styled light; the constant one keeps its configured blue of 1.
  EXPECT_FLOAT_EQ(styled.currentcolor[0], 0.5f * 128);
  EXPECT_FLOAT_EQ(constant.currentcolor[2], 1.0f);
}

}  // namespace
