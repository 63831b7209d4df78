// Coronas without a GL context: the corona texture's grey levels, and the
// corona pass against the recording GL: the fade with depth, the query pool's
// growth and its limit, the debug-light filter, and which lights glow with
// r_coronas 0 and gl_flashblend 1.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "core/cmd.h"
#include "render/gl_backend.h"
#include "render/gl_entry.h"
#include "render/r_shadow_extras.h"
#include "render/r_worldlights.h"
#include "render/render.h"
#include "render/render_local.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

TEST(CoronaTexture, CentreCornersAndRowEnds) {
  // The middle of a 32 by 32 texture lies between texels 15 and 16, so four texels share the peak.
  // Row ends beside the middle are 1, while the corners are 0.
  struct Texel {
    int x, y;
    int value;
  } texels[] = {{15, 15, 158}, {16, 15, 158}, {15, 16, 158}, {16, 16, 158}, {0, 0, 0},  {31, 0, 0},
                {0, 31, 0},    {31, 31, 0},   {0, 15, 1},    {31, 15, 1},   {0, 16, 1}, {31, 16, 1}};
  for (const Texel& t : texels) EXPECT_EQ(R_Shadow_CoronaTexel(t.x, t.y), t.value) << t.x << " " << t.y;
  // Symmetric about the middle, and never brighter than the middle.
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) {
      EXPECT_EQ(R_Shadow_CoronaTexel(x, y), R_Shadow_CoronaTexel(31 - x, y));
      // Swapping x and y, together with the left-right mirror above, also proves the top-bottom
      // mirror, so that needs no check of its own.
      EXPECT_EQ(R_Shadow_CoronaTexel(x, y), R_Shadow_CoronaTexel(y, x));
      EXPECT_LE(R_Shadow_CoronaTexel(x, y), 158);
    }
}

// Runs the text at once, so the settings hold from the next statement on.
void Console(const char* text) {
  Cbuf_AddText(text);
  Cbuf_RunBuffer();
}

// Query names as a driver hands them out (never 0), and the batches asked for.
std::vector<int> generated_batches;
// Not reset between tests, so no name comes up twice. As names start at 1, a light's query index
// of 0 can mean that it has no query.
unsigned int next_query_name = 1;
void GenQueries(GLsizei count, GLuint* names) {
  generated_batches.push_back(count);
  for (GLsizei i = 0; i < count; i++) names[i] = next_query_name++;
}

// The eye at the origin looking along +x; world lights in normal mode.
class CoronaPass : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    static bool registered;
    if (!registered) {
      registered = true;
      R_Shadow_Register();
    }
    GLRecorder_StartBackend(0);
    gl_caps.occlusion_query = 1;
    // Set after the recorder has started and before the query pool starts, so that the pool gets
    // its names, and the batches get counted, here.
    glGenQueriesARB = GenQueries;
    generated_batches.clear();
    R_Coronas_StartQueries();
    R_Shadow_ClearWorldLights();
    r_view.scene = RenderScene{};
    ViewDef& v = r_view.view;
    v.origin[0] = v.origin[1] = v.origin[2] = 0;
    // With x ahead and z up, right is -y; left is filled in as its negative.
    const float forward[3] = {1, 0, 0}, right[3] = {0, -1, 0}, up[3] = {0, 0, 1};
    for (int k = 0; k < 3; k++) {
      v.forward[k] = forward[k];
      v.right[k] = right[k];
      v.left[k] = -right[k];
      v.up[k] = up[k];
    }
    // A debug light of -1 turns the filter off, so all world lights take part unless a test picks
    // one.
    Console("r_coronas 1; gl_flashblend 0; r_coronas_occlusionquery 1; r_shadow_debuglight -1\n");
  }
  void TearDown() override {
    R_Shadow_ClearWorldLights();
    // Forgets the pool, so the next test starts with no capacity and has to ask for its names
    // again.
    r_corona_queries = CoronaQueryPool{};
    r_view.scene = RenderScene{};
    Console("r_coronas 1; gl_flashblend 0; r_coronas_occlusionquery 1; r_shadow_debuglight -1\n");
    GLRecorder_Stop();
  }
  // A corona-only world light that far ahead, lit with that colour.
  static RenderLight* WorldLight(float ahead, float brightness = 1) {
    LightSource* light = R_Shadow_AllocWorldLight();
    const float origin[3] = {ahead, 0, 0}, angles[3] = {0, 0, 0}, color[3] = {1, 1, 1};
    R_Shadow_NewWorldLight(light, origin, angles, color, 0, 1, nullptr, LIGHTFLAG_NORMALMODE, 100, 1, 0.25f, 0, 0, 0);
    // Done after the light is set up and in place of the usual per-frame update, since the tests
    // call the corona pass directly. The brightness therefore overrides the white colour passed
    // above.
    for (float& c : light->rtlight.currentcolor) c = brightness;
    // The light stays in the world-light list, which owns it; the pointer is good until
    // R_Shadow_ClearWorldLights.
    return &light->rtlight;
  }
  // Takes the next slot of the scene's own temporary lights and lists it at the same index. SetUp
  // empties the scene, so the first one goes to slot 0.
  static RenderLight* FrameLight(float ahead) {
    RenderScene& scene = r_view.scene;
    RenderLight* light = &scene.temp_lights[scene.light_count];
    scene.lights[scene.light_count++] = light;
    *light = RenderLight{};
    light->origin[0] = ahead;
    light->radius = 100;
    light->corona = 1;
    light->coronasizescale = 0.25f;
    light->flags = 3;
    for (float& c : light->currentcolor) c = 1;
    return light;
  }
  static int Draws() {
    // Both indexed draw calls count, so the result does not depend on which of them the backend
    // picks.
    return static_cast<int>(GLRecorder_Named("glDrawElements").size() + GLRecorder_Named("glDrawRangeElements").size());
  }
};

TEST_F(CoronaPass, FadesInFromThirtyTwoToSixtyFourUnits) {
  struct Case {
    // Visibility is (distance - 32) / 32 held between 0 and 1, so 48 gives 16 / 32 = 0.5. At
    // exactly 32 it is 0 but the light is still queried; at 20, or with a colour of 0.001, it is
    // skipped before any query.
    float ahead, brightness;
    float visibility;
    bool queried;
  } cases[] = {{20, 1, 0, false}, {32, 1, 0, true},  {48, 1, 0.5f, true},
               {64, 1, 1, true},  {200, 1, 1, true}, {48, 0.001f, 0, false}};
  std::vector<RenderLight*> lights;
  for (const Case& c : cases) lights.push_back(WorldLight(c.ahead, c.brightness));
  R_Shadow_RenderCoronas();
  for (size_t i = 0; i < lights.size(); i++) {
    EXPECT_FLOAT_EQ(lights[i]->corona_visibility, cases[i].visibility) << cases[i].ahead;
    EXPECT_EQ(lights[i]->corona_queryindex_visiblepixels != 0, cases[i].queried) << cases[i].ahead;
  }
  // Two queries a tested light, all issued before any result is read.
  const std::string text = GLRecorder_Text();
  // Four of the six lights are tested, with two queries each.
  EXPECT_EQ(GLRecorder_Named("glBeginQueryARB").size(), 8u);
  // The last query end must come before the first result read, as reading a result between queries
  // could make the CPU wait for the GPU.
  EXPECT_LT(text.rfind("glEndQueryARB"), text.find("glGetQueryObjectivARB")) << text;
}

TEST_F(CoronaPass, PoolGrowsOnceToItsLimitAndLightsPastItGoWithoutQueries) {
  // 1500 lights need 3000 queries, which the single batch of 4096 covers.
  for (int i = 0; i < 1500; i++) WorldLight(100);
  R_Shadow_RenderCoronas();
  EXPECT_EQ(generated_batches, std::vector<int>{4096});
  EXPECT_EQ(r_corona_queries.capacity, 4096u);

  // Now 2100 lights want 4200 queries. The 4096 available serve the first 2048 lights, and the
  // other 52 go without.
  for (int i = 0; i < 600; i++) WorldLight(100);
  GLRecorder_Clear();
  R_Shadow_RenderCoronas();
  EXPECT_EQ(generated_batches.size(), 1u) << "no growth past the limit";
  EXPECT_EQ(r_corona_queries.handed_out, 4096u);
  EXPECT_EQ(GLRecorder_Named("glBeginQueryARB").size(), 4096u);
  int queried = 0;
  for (uint32_t i = 0; i < R_Shadow_WorldLightSpan(); i++) {
    const RenderLight& light = R_Shadow_WorldLightAt(i)->rtlight;
    if (light.corona_queryindex_visiblepixels) queried++;
    EXPECT_EQ(light.corona_queryindex_visiblepixels != 0, i < 2048) << i;
    // A light without a query counts as fully visible, so running out of queries does not make
    // coronas vanish.
    EXPECT_FLOAT_EQ(light.corona_visibility, 1) << i;
  }
  EXPECT_EQ(queried, 2048);
}

TEST_F(CoronaPass, DebugLightPicksOneWorldLightAndNoFrameLight) {
  std::vector<RenderLight*> world;
  for (int i = 0; i < 5; i++) world.push_back(WorldLight(100));
  RenderLight* frame = FrameLight(100);
  // The number is a zero-based index into the world lights, so it picks the fourth one made. The
  // frame light is outside the filter and keeps its corona.
  Console("r_shadow_debuglight 3\n");
  R_Shadow_RenderCoronas();
  for (int i = 0; i < 5; i++) EXPECT_EQ(world[i]->corona_visibility > 0, i == 3) << i;
  EXPECT_GT(frame->corona_visibility, 0);
}

TEST_F(CoronaPass, FlashblendWithoutCoronasGlowsOnlyFrameLights) {
  // Line of sight instead of queries: nothing is in the way without a map.
  Console("r_coronas_occlusionquery 0\n");
  // Stays in the scene for the whole test, so each later count of draws covers it too.
  WorldLight(100);
  R_Shadow_RenderCoronas();
  EXPECT_EQ(Draws(), 1) << "a world light glows";
  GLRecorder_Clear();
  Console("r_coronas 0; gl_flashblend 1\n");
  R_Shadow_RenderCoronas();
  // World lights are scaled by r_coronas, which is now 0; gl_flashblend alone does not bring them
  // back.
  EXPECT_EQ(Draws(), 0) << "world lights have no brightness left";
  FrameLight(100);
  GLRecorder_Clear();
  R_Shadow_RenderCoronas();
  EXPECT_EQ(Draws(), 1) << "the frame light glows at its own brightness";
  // r_coronas is still 0, so with this off as well neither kind of light has a reason to glow.
  Console("gl_flashblend 0\n");
  GLRecorder_Clear();
  R_Shadow_RenderCoronas();
  EXPECT_EQ(Draws(), 0) << "nothing to draw";
}

}  // namespace
