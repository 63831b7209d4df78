// View set-up without a GL context: the frame scratch block and its bound,
// the frustum planes and box tests against numpy, and which entities a view
// shows (hidden flags, label sprites, world leaves, line of sight).
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "core/mem.h"
#include "core/python_oracle.h"
#include "host/host.h"
#include "model/model.h"
#include "client/client.h"
#include "net/protocol.h"
#include "render/render.h"
#include "render/render_local.h"
#include "render/vid.h"
#include "support/engine_harness.h"
#include "support/gl_recorder.h"

namespace {

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NfTest_StartCore();
    static bool registered = false;
    if (!registered) {
      R_InitModules();
      Cvar_Get("chase_active", "0", 0, "chase camera");
    }
    registered = true;
    R_FrameScratch_Reset();
    R_View_FreeCache();
    r_view = RenderView{};
    r_water_state = WaterViewState{};
    for (const char* name :
         {"r_framedatasize", "r_drawviewmodel", "r_drawexteriormodel", "chase_active", "r_cullentities_trace",
          "r_cullentities_trace_samples", "r_cullentities_trace_tempentitysamples", "r_cullentities_trace_delay"})
      Cvar_Set(name, Cvar_DefaultOf(name));
  }
  void TearDown() override {
    R_FrameScratch_Reset();
    R_View_FreeCache();
  }
};

TEST_F(ViewTest, ScratchBlockSizeFollowsTheSettingWithinItsBounds) {
  struct Case {
    const char* setting;
    size_t bytes;
  } cases[] = {{"0", 65536}, {"0.01", 65536}, {"1", 1 << 20}, {"2.5", 2621440}, {"129", 134217728}};
  for (const Case& c : cases) {
    R_FrameScratch_Reset();  // the last case's overflow would grow this one
    Cvar_Set("r_framedatasize", c.setting);
    R_FrameScratch_NewFrame();
    // The whole block fits, one more byte does not.
    EXPECT_NE(R_FrameScratch_Alloc(c.bytes), nullptr) << c.setting;
    EXPECT_EQ(R_FrameScratch_Alloc(1), nullptr) << c.setting;
  }
}

TEST_F(ViewTest, ScratchRequestsAreAlignedAndRoundedTo16Bytes) {
  Cvar_Set("r_framedatasize", "0");
  R_FrameScratch_NewFrame();
  auto* a = static_cast<unsigned char*>(R_FrameScratch_Alloc(0));
  auto* b = static_cast<unsigned char*>(R_FrameScratch_Alloc(1));
  auto* c = static_cast<unsigned char*>(R_FrameScratch_Alloc(17));
  auto* d = static_cast<unsigned char*>(R_FrameScratch_Alloc(16));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(b, a);  // zero bytes advanced nothing
  EXPECT_EQ(c, b + 16);
  EXPECT_EQ(d, c + 32);
  const char text[] = "kept for the frame";
  auto* copy = static_cast<char*>(R_FrameScratch_Store(sizeof(text), text));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, text);
}

// A request past what is left fails without writing, every later request of
// the frame fails too, and the next frame's block is 1 MiB larger.
TEST_F(ViewTest, ScratchOverflowFailsForTheRestOfTheFrameAndGrowsTheBlock) {
  Cvar_Set("r_framedatasize", "1");
  R_FrameScratch_NewFrame();
  ASSERT_NE(R_FrameScratch_Alloc((1 << 20) - 32), nullptr);
  std::vector<char> big(64, 'x');
  EXPECT_EQ(R_FrameScratch_Store(big.size(), big.data()), nullptr);
  EXPECT_EQ(R_FrameScratch_Alloc(16), nullptr);  // would have fitted before the failure
  EXPECT_EQ(R_FrameScratch_Alloc(SIZE_MAX), nullptr);
  EXPECT_EQ(r_framedatasize.value, 1);
  R_FrameScratch_NewFrame();
  EXPECT_EQ(r_framedatasize.value, 2);
  EXPECT_NE(R_FrameScratch_Alloc(2 << 20), nullptr);
  // A request larger than any block wraps nothing: it fails at once.
  R_FrameScratch_NewFrame();
  EXPECT_EQ(R_FrameScratch_Alloc(SIZE_MAX - 3), nullptr);
  EXPECT_EQ(R_FrameScratch_Alloc(16), nullptr);
  R_FrameScratch_Reset();
  EXPECT_EQ(R_FrameScratch_Alloc(16), nullptr);  // no block until the next frame
}

// The camera of the frustum tests.
constexpr float kOrigin[3] = {100, -50, 30};
constexpr float kAngles[3] = {20, 35, 10};  // pitch, yaw, roll
constexpr float kFrustumX = 1.0f, kFrustumY = 0.75f, kNear = 4;

static void SetCamera(bool perspective = true) {
  Matrix4_CreateFromOriginAnglesScale(&r_view.view.matrix, kOrigin[0], kOrigin[1], kOrigin[2], kAngles[0], kAngles[1],
                                      kAngles[2], 1);
  Matrix4_OriginFromMatrix(&r_view.view.matrix, r_view.view.origin);
  r_view.view.perspective = perspective;
  r_view.view.frustum_x = kFrustumX;
  r_view.view.frustum_y = kFrustumY;
  r_view.view.ortho_x = 40;
  r_view.view.ortho_y = 30;
  r_view.near_clip = kNear;
}

static RenderEntity* no_entities[1];

static void UpdateWithNoEntities() {
  r_view.scene.entities = no_entities;
  r_view.scene.entity_count = 0;
  R_View_UpdateEntityVisibility();
}

// numpy builds the frustum from the same camera and sorts a table of boxes
// into inside, outside one plane and crossing one plane; the engine's planes
// and both box tests must agree with it.
TEST_F(ViewTest, FrustumPlanesAndBoxTestsAgreeWithNumpy) {
  SetCamera();
  UpdateWithNoEntities();
  ASSERT_EQ(r_view.view.frustum_plane_count, 5);
  bool ok = false;
  std::string out = RunPython(std::string("import numpy as np\n") + kPythonNumpyFrame + R"PY(
rng = np.random.default_rng(3601)
R = frame(20, 35, 10)
fwd, left, up = R[:, 0], R[:, 1], R[:, 2]
o = np.array([100.0, -50, 30])
fx, fy, near = 1.0, 0.75, 4.0
normals = [fwd - left / fx, fwd + left / fx, fwd - up / fy, fwd + up / fy]
normals = [n / np.linalg.norm(n) for n in normals] + [fwd]
dists = [n @ o for n in normals]
dists[4] += near
for n, d in zip(normals, dists):
    print("plane %.9g %.9g %.9g %.9g" % (n[0], n[1], n[2], d))
def corners(lo, hi):
    return np.array([[(lo, hi)[(k >> i) & 1][i] for i in range(3)] for k in range(8)])
def sides(lo, hi):
    c = corners(lo, hi)
    return [(c @ n - d) for n, d in zip(normals, dists)]
want = {("in", -1): 1}
for i in range(4):
    want[("out", i)] = 3
    want[("cross", i)] = 3
got = {}
boxes = []
# Boxes inside the four side planes: one between the eye and the near
# plane, one straddling it.
boxes.append(("out", 4, (o + fwd * 3 - 0.3, o + fwd * 3 + 0.3)))
boxes.append(("cross", 4, (o + fwd * 4 - 0.3, o + fwd * 4 + 0.3)))
while any(got.get(k, 0) < v for k, v in want.items()):
    centre = o + fwd * rng.uniform(-30, 400) + left * rng.uniform(-400, 400) + up * rng.uniform(-300, 300)
    half = rng.uniform(1, 60, 3)
    lo, hi = centre - half, centre + half
    s = sides(lo, hi)
    out = [i for i in range(5) if (s[i] < 0).all()]
    cross = [i for i in range(5) if (s[i] < 0).any() and not (s[i] < 0).all()]
    if not out and not cross:
        key = ("in", -1)
    elif len(out) == 1 and not cross:
        key = ("out", out[0])
    elif not out and len(cross) == 1:
        key = ("cross", cross[0])
    else:
        continue
    if got.get(key, 0) >= want[key]:
        continue
    # Keep clear of float ties at the plane.
    if min(abs(x).min() for x in s) < 1e-2:
        continue
    got[key] = got.get(key, 0) + 1
    boxes.append((key[0], key[1], (lo, hi)))
for kind, plane, (lo, hi) in boxes:
    s = sides(lo, hi)
    outside_frustum = any((s[i] < 0).all() for i in range(5) if i != 4)
    outside_planes = any((s[i] < 0).all() for i in range(5))
    print("box %s %d %s %s %d %d" % (kind, plane, " ".join("%.9g" % v for v in lo), " ".join("%.9g" % v for v in hi),
                                     outside_frustum, outside_planes))
)PY",
                              &ok);
  ASSERT_TRUE(ok) << out;
  int plane = 0, boxes = 0;
  for (const std::string& line : SplitLines(out)) {
    std::vector<std::string> words = SplitWords(line);
    if (words[0] == "plane") {
      std::vector<double> v = ParseNumbers(line.substr(6));
      const Plane& p = r_view.view.frustum[plane];
      for (int i = 0; i < 3; i++) EXPECT_NEAR(p.normal[i], v[i], 1e-5) << "plane " << plane;
      EXPECT_NEAR(p.dist, v[3], 1e-3) << "plane " << plane;
      plane++;
      continue;
    }
    std::vector<double> v;
    for (size_t w = 3; w < words.size(); w++) v.push_back(std::strtod(words[w].c_str(), nullptr));
    float mins[3] = {float(v[0]), float(v[1]), float(v[2])}, maxs[3] = {float(v[3]), float(v[4]), float(v[5])};
    std::string label = words[1] + " plane " + words[2];
    EXPECT_EQ(R_BoxOutsideFrustum(mins, maxs), v[6] != 0) << label;
    EXPECT_EQ(R_BoxOutsidePlanes(mins, maxs, 5, r_view.view.frustum), v[7] != 0) << label;
    boxes++;
  }
  EXPECT_EQ(plane, 5);
  EXPECT_EQ(boxes, 27);
}

TEST_F(ViewTest, OrthographicFrustumIsABoxAroundTheViewAxisAndClipPlaneIsSixth) {
  SetCamera(false);
  r_view.view.use_clip_plane = true;
  r_view.view.clip_plane = Plane{{0, 0, 1}, -1000, 0, 0};
  UpdateWithNoEntities();
  ASSERT_EQ(r_view.view.frustum_plane_count, 6);
  EXPECT_EQ(r_view.view.frustum[5].type, 2);  // classified
  float forward[3], left[3], up[3], origin[3];
  Matrix4_ToVectors(&r_view.view.matrix, forward, left, up, origin);
  auto box_at = [&](float f, float l, float u, float* mins, float* maxs) {
    for (int i = 0; i < 3; i++) {
      float c = origin[i] + f * forward[i] + l * left[i] + u * up[i];
      mins[i] = c - 1;
      maxs[i] = c + 1;
    }
  };
  struct Case {
    float f, l, u;
    bool outside;
  } cases[] = {{50, 0, 0, false}, {50, 38, 28, false}, {50, 45, 0, true}, {50, -45, 0, true},
               {50, 0, 35, true}, {50, 0, -35, true},  {-50, 0, 0, false}};  // behind: only the near plane
  for (const Case& c : cases) {
    float mins[3], maxs[3];
    box_at(c.f, c.l, c.u, mins, maxs);
    EXPECT_EQ(R_BoxOutsideFrustum(mins, maxs), c.outside) << c.f << " " << c.l << " " << c.u;
  }
}

TEST_F(ViewTest, SignBitsOutsideTheirRangeCountAsZero) {
  Plane plane{{-1, 0, 0}, -10, 3, 99};  // bits 99 pick maxs on every axis
  float mins[3] = {0, 0, 0}, maxs[3] = {20, 1, 1};
  // With maxs x = 20 the corner is at -20 < -10: outside; the true corner (mins) is inside.
  EXPECT_TRUE(R_BoxOutsidePlanes(mins, maxs, 1, &plane));
  plane.signbits = 1;
  EXPECT_FALSE(R_BoxOutsidePlanes(mins, maxs, 1, &plane));
}

// Entities of a view: a world with leaves (every leaf visible) and a line of
// sight that the test controls.
static bool los_clear;
static int los_calls;
static int AllLeavesVisible(Model*, const unsigned char*, const float*, const float*) { return 1; }
static int TestLineOfSight(Model*, const float*, const float*) {
  los_calls++;
  return los_clear;
}

class EntityVisibilityTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    world = Model{};
    world.BoxInVisibleLeafs = AllLeavesVisible;
    world.LineOfSight = TestLineOfSight;
    world.leaf_count = 4;
    world.pvs_cluster_count = 2;
    world.pvs_row_bytes = 1;
    world.all_surface_count = 3;
    sprite = Model{};
    sprite.type = MODEL_SPRITE;
    sprite.sprite_type = 5;
    SetCamera();
    r_view.scene.world_model = &world;
    los_clear = true;
    los_calls = 0;
    host_realtime = 100;
  }
  // An entity with a 2-unit box at forward distance f and left offset l.
  RenderEntity* Add(float f, float l, uint32_t flags, int number = 1) {
    RenderEntity& e = ents[count];
    e = RenderEntity{};
    float forward[3], left[3], up[3], origin[3];
    Matrix4_ToVectors(&r_view.view.matrix, forward, left, up, origin);
    for (int i = 0; i < 3; i++) {
      float c = origin[i] + f * forward[i] + l * left[i];
      e.mins[i] = c - 1;
      e.maxs[i] = c + 1;
    }
    e.flags = flags;
    e.entity_number = number;
    e.last_seen_time = -1000;
    list[count] = &e;
    count++;
    return &e;
  }
  std::string Visible() {
    r_view.scene.entities = list;
    r_view.scene.entity_count = r_view.scene.entity_capacity = count;
    R_View_UpdateEntityVisibility();
    std::string s;
    for (int i = 0; i < count; i++) s += r_view.cache.entity_visible[i] ? '1' : '0';
    return s;
  }
  Model world, sprite;
  RenderEntity ents[8];
  RenderEntity* list[8];
  int count = 0;
};

// Weapon, body, plain entity, for each kind of view.
TEST_F(EntityVisibilityTest, HiddenFlagsFollowTheKindOfView) {
  Cvar_Set("r_cullentities_trace", "0");
  Add(50, 0, RENDER_VIEWMODEL);
  Add(50, 0, RENDER_EXTERIORMODEL);
  Add(50, 0, 0);
  EXPECT_EQ(Visible(), "101");  // main view
  r_water_state.rendering_scene = true;
  EXPECT_EQ(Visible(), "011");  // reflection, chase camera off
  r_water_state.rendering_refraction = true;
  EXPECT_EQ(Visible(), "001");
  r_water_state = WaterViewState{};
  r_view.envmap = true;
  EXPECT_EQ(Visible(), "001");
  r_view.envmap = false;
  Cvar_Set("chase_active", "1");
  EXPECT_EQ(Visible(), "011");
  Cvar_Set("chase_active", "0");
  Cvar_Set("r_drawviewmodel", "0");
  EXPECT_EQ(Visible(), "001");
  r_water_state.rendering_scene = true;
  EXPECT_EQ(Visible(), "011");  // the weapon stays hidden in every view
}

TEST_F(EntityVisibilityTest, OnlyLabelSpritesSkipTheFrustumTest) {
  Cvar_Set("r_cullentities_trace", "0");
  Add(-50, 0, RENDER_VIEWMODEL);
  Add(-50, 0, RENDER_NODEPTHTEST);
  Add(-50, 0, 0)->model = &sprite;
  Add(50, 500, 0);  // far off to the side
  EXPECT_EQ(Visible(), "0010");
  // Without a world the same rules hold.
  r_view.scene.world_model = nullptr;
  EXPECT_EQ(Visible(), "0010");
}

TEST_F(EntityVisibilityTest, LineOfSightCullingSamplesAndDelay) {
  RenderEntity* network = Add(50, 0, 0, 7);
  RenderEntity* temp = Add(50, 0, 0, 0);
  RenderEntity* nocull = Add(50, 0, RENDER_NOCULL, 8);
  los_clear = false;
  EXPECT_EQ(Visible(), "011");  // temporary entities are never culled at -1
  EXPECT_EQ(los_calls, 3);      // centre and two samples of the network entity
  los_calls = 0;
  Cvar_Set("r_cullentities_trace_tempentitysamples", "0");
  EXPECT_EQ(Visible(), "001");
  EXPECT_EQ(los_calls, 4);  // the temporary entity by its centre only
  // Seen once, kept for the delay after it.
  los_clear = true;
  EXPECT_EQ(Visible(), "111");
  EXPECT_EQ(network->last_seen_time, 100);
  los_clear = false;
  host_realtime = 100.9;
  EXPECT_EQ(Visible(), "111");
  host_realtime = 101.5;
  EXPECT_EQ(Visible(), "001");
  // A view with a clip plane never culls by line of sight.
  r_view.view.use_clip_plane = true;
  r_view.view.clip_plane = Plane{{0, 0, 1}, -1000, 2, 0};
  los_calls = 0;
  EXPECT_EQ(Visible(), "111");
  EXPECT_EQ(los_calls, 0);
  (void)temp;
  (void)nocull;
}

}  // namespace

// Bloom and screen texture sizes on the recording GL: a 640 x 480 mode
// without non-power-of-two textures, and settings bloom cannot use.
TEST_F(ViewTest, BloomSizesWithoutNonPowerOfTwoTextures) {
  GLRecorder_Install(2);
  vid_glcontext = true;
  R_StartModules();
  gl_caps.texture_npot = 0;
  vid_pixel_width = 640;
  vid_pixel_height = 480;
  r_view.view.width = 640;
  r_view.view.height = 480;
  Cvar_Set("r_bloom", "1");
  Cvar_Set("r_bloom_resolution", "320");
  R_Bloom_Prepare();
  const BloomState& b = r_bloom_state;
  EXPECT_TRUE(b.enabled);
  EXPECT_EQ(b.bloom_width, 320);
  EXPECT_EQ(b.bloom_height, 240);
  EXPECT_EQ(b.bloom_texture_width, 512);
  EXPECT_EQ(b.bloom_texture_height, 256);
  EXPECT_EQ(b.screen_texture_width, 1024);
  EXPECT_EQ(b.screen_texture_height, 512);
  EXPECT_FLOAT_EQ(b.bloom_texcoord2f[2], 0.625f);
  EXPECT_FLOAT_EQ(b.bloom_texcoord2f[1], 0.9375f);
  EXPECT_NE(b.texture_bloom, nullptr);
  EXPECT_EQ(b.viewport.y, 480 - 240);
  Cvar_Set("r_bloom_resolution", "3");
  Cvar_Set("r_motionblur", "0.5");
  R_Bloom_Prepare();
  for (const char* name : {"r_bloom", "r_hdr", "r_motionblur", "r_damageblur"})
    EXPECT_STREQ(Cvar_StringOf(name), "0") << name;
  EXPECT_EQ(r_bloom_state.bloom_texture_width, 0);  // no longer wanted
  EXPECT_EQ(r_bloom_state.texture_bloom, nullptr);
  Cvar_Set("r_bloom_resolution", "320");
  R_ShutdownModules();
  GLRecorder_Stop();
  vid_glcontext = false;
}

// An overlay drawn before any other view has no visibility to reuse: it
// draws no entity instead of reading flags that were never made.
TEST_F(ViewTest, OverlayBeforeAnyViewDrawsNoEntity) {
  GLRecorder_Install(1);
  vid_glcontext = true;
  R_StartModules();
  RenderEntity a{}, b{};
  RenderEntity* list[2] = {&a, &b};
  r_view.scene.entities = list;
  r_view.scene.entity_count = r_view.scene.entity_capacity = 2;
  r_view.view.overlay = true;
  r_view.view.width = r_view.view.height = 64;
  R_DrawView();
  EXPECT_EQ(r_view.stats.entities, 0);
  EXPECT_EQ(r_view.stats.renders, 1);
  r_view.scene = RenderScene{};
  R_ShutdownModules();
  GLRecorder_Stop();
  vid_glcontext = false;
}
