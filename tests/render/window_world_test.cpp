// The level drawn in a real window under Xvfb: a local game on a builder map
// of flat-coloured boxes, fullbright, matches numpy's ray-cast picture of the
// same description from the engine's camera; the three render paths agree
// with one another, the batch modes pixel for pixel, and minigl-engine's
// single-unit path 0 with gles-engine's.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/python_oracle.h"
#include "host/host.h"
#include "host/palette.h"
#include "hud/screen.h"
#include "model/model.h"
#include "render/gl_entry.h"
#include "render/render.h"
#include "render/vid.h"
#include "window_support.h"

extern void (*r_stage_hook)(const char* name);

namespace {

// One room with a pillar and a crate, every texture one colour of the
// built-in palette; the player starts facing both.
const char* const kFlatRoom = R"(texture wallw 64 64 flat 79
texture floorf 64 64 flat 63
texture ceilc 64 64 flat 208
texture pillar 64 64 flat 192
texture crate 64 64 flat 128
room 0 0 0 512 512 256 wall wallw floor floorf ceiling ceilc
box 320 96 0 384 160 256 pillar
box 256 288 0 352 384 64 crate
light 256 256 200 level 300
entity info_player_start 64 256 24 angle 0
)";

// Still camera, no text over the view, no lightmaps.
const char* const kStillView =
    "cl_bob 0; cl_rollangle 0; v_idlescale 0; v_kicktime 0; fov 90; viewsize 100; crosshair 0; "
    "con_notifytime 0; con_notify 0; r_fullbright 1; scr_screenshot_jpeg 0; scr_screenshot_png 0; gl_paranoid 1\n";

std::string BuildFlatMap() { return Window_BuildMap(kFlatRoom, "flat.map.txt"); }

std::string Python(const ScratchDir& dir, const std::string& script) {
  bool ok = false;
  std::string out = RunPython("import sys\nsys.path.insert(0, '" NF_SOURCE_DIR "/tests/support')\nimport os\n"
                              "os.chdir('" + dir.Path() + "')\n" + script, &ok);
  EXPECT_TRUE(ok) << out;
  return out;
}

// The engine in this process, signed on to a local game on the flat map.
const ScratchDir& StartOnFlatMap() {
  static const ScratchDir& dir =
      Window_StartEngine({.name = "window_world",
                          .files = {{"kv1/maps/flat.bsp", BuildFlatMap()}, {"kv1/flat.map.txt", kFlatRoom}},
                          .settings = kStillView,
                          .map = "flat"});
  return dir;
}

// The view of the world's stage in the last frame drawn.
ViewDef world_view;
void KeepWorldView(const char* mark) {
  if (!strcmp(mark, "world")) world_view = r_view.view;
}

// Draws a frame and saves it as screenshots/<name>.tga; true when written.
bool Shot(const std::string& name) {
  r_stage_hook = KeepWorldView;
  SCR_RefreshScreen();
  r_stage_hook = nullptr;
  std::string text = Window_Console(("screenshot screenshots/" + name + ".tga\n").c_str());
  return text.find("Wrote screenshots/" + name + ".tga") != std::string::npos;
}

std::string Hex(const unsigned char* data, size_t size) { return HexEncode(data, size); }

TEST(WindowWorld, FullbrightViewAgreesWithNumpyRayCast) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartOnFlatMap();
  ASSERT_EQ(cls.signon_stage, 4);
  ASSERT_NE(r_view.scene.world_model, nullptr);
  ASSERT_TRUE(Shot("flat"));
  const ViewDef& v = world_view;
  // The player stands on the start spot, looking along +x, level.
  EXPECT_NEAR(v.origin[0], 64, 0.5);
  EXPECT_NEAR(v.origin[1], 256, 0.5);
  EXPECT_NEAR(v.forward[0], 1, 1e-4);
  EXPECT_NEAR(v.up[2], 1, 1e-4);
  ASSERT_EQ(v.width, 320);
  ASSERT_EQ(v.height, 240);
  char camera[512];
  snprintf(camera, sizeof(camera), "(%.6f, %.6f, %.6f), (%.6f, %.6f, %.6f), (%.6f, %.6f, %.6f), (%.6f, %.6f, %.6f), %.6f, %.6f",
           v.origin[0], v.origin[1], v.origin[2], v.forward[0], v.forward[1], v.forward[2], v.left[0], v.left[1],
           v.left[2], v.up[0], v.up[1], v.up[2], v.frustum_x, v.frustum_y);
  std::string out = Python(dir, std::string(R"PY(
import numpy as np
from PIL import Image
import nfmap_raster as R
scene = R.parse(open('kv1/flat.map.txt').read())
palette = bytes.fromhex(')PY") + Hex(Palette_RGB, 768) + R"PY(')
face, texture = R.render(scene, )PY" + camera + R"PY(, 320, 240)
want = R.colours(scene, texture, palette)
got = np.asarray(Image.open('kv1/screenshots/flat.tga').convert('RGB')).astype(int)
keep = R.interior(face)
agree = (np.abs(got - want).max(axis=2) <= 12) & keep
print('compared %d agree %.4f' % (keep.sum(), agree.sum() / keep.sum()))
)PY");
  std::vector<double> numbers;
  int compared = 0;
  double agree = 0;
  ASSERT_EQ(sscanf(out.c_str(), "compared %d agree %lf", &compared, &agree), 2) << out;
  EXPECT_GT(compared, 320 * 240 * 9 / 10) << out;
  EXPECT_GE(agree, 0.98) << out;
}

TEST(WindowWorld, RenderPathsAgreeAndBatchModesGiveIdenticalPixels) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartOnFlatMap();
  ASSERT_EQ(cls.signon_stage, 4);
  struct Path {
    const char* settings;
    int path;
  } paths[] = {{"vid_gl13 0; vid_gl20 0", 0}, {"vid_gl13 1; vid_gl20 0", 1}, {"vid_gl13 1; vid_gl20 1", 2}};
  for (const Path& p : paths) {
    Window_Console((std::string(p.settings) + "; vid_restart\n").c_str());
    Window_Console(kStillView);
    Window_RunFor(0.2);
    ASSERT_EQ(R_RenderPath, p.path) << p.settings;
    for (const char* mode : {"0", "1", "2"}) {
      Window_Console((std::string("r_batchmode ") + mode + "\n").c_str());
      ASSERT_TRUE(Shot("path" + std::to_string(p.path) + "_batch" + mode));
    }
    Window_Console("r_batchmode 1\n");
    for (const char* mode : {"0", "2"})
      EXPECT_EQ(Window_Rmse(dir, "path" + std::to_string(p.path) + "_batch1",
                            "path" + std::to_string(p.path) + "_batch" + mode),
                0)
          << "path " << p.path << " r_batchmode " << mode;
  }
  EXPECT_LT(Window_Rmse(dir, "path0_batch1", "path1_batch1"), 4);
  EXPECT_LT(Window_Rmse(dir, "path1_batch1", "path2_batch1"), 4);
  // Something was drawn: the picture is not one flat colour.
  std::string spread = Python(dir, "import numpy as np\nfrom PIL import Image\n"
                                   "a = np.asarray(Image.open('kv1/screenshots/path2_batch1.tga').convert('RGB'))\n"
                                   "print(len(np.unique(a.reshape(-1, 3), axis=0)))\n");
  EXPECT_GE(atoi(spread.c_str()), 5) << spread;
  Window_Console("vid_gl13 1; vid_gl20 0; vid_restart\n");
}

// Each program run on its own: the flat map on path 0, one screenshot after
// the player has landed.
std::string RunProgramShot(const ScratchDir& dir, const char* program, const std::string& shot) {
  std::string still = kStillView;
  still.pop_back();
  return Window_ProgramShot(dir, program, still, "flat", shot);
}

TEST(WindowWorld, MiniglEngineDrawsTheLevelAsGlesEnginePathZero) {
  NF_SKIP_WITHOUT_DISPLAY();
  ScratchDir dir("window_world_programs");
  dir.WriteFile("kv1/progs.dat", ReadAll(NF_BINARY_DIR "/data/sample/kv1/progs.dat"));
  dir.WriteFile("kv1/maps/flat.bsp", BuildFlatMap());
  std::string minigl = RunProgramShot(dir, NF_MINIGL_PROGRAM, "minigl");
  Window_ExpectInOrder(minigl, {"Using GL1.1 rendering path - 1 texture units", "Wrote screenshots/minigl.tga"});
  std::string gles = RunProgramShot(dir, NF_GLES_PROGRAM, "gles");
  Window_ExpectInOrder(gles, {"Using GL1.1 rendering path", "Wrote screenshots/gles.tga"});
  EXPECT_LT(Window_Rmse(dir, "minigl", "gles"), 2);
  // And it is the level, not the console: the wall colour fills the middle row's ends.
  std::string wall = Python(dir, "import numpy as np\nfrom PIL import Image\n"
                                 "a = np.asarray(Image.open('kv1/screenshots/minigl.tga').convert('RGB'))\n"
                                 "print(*a[120, 5])\n");
  EXPECT_EQ(wall, "255 127 127\n");  // index 79 of the built-in palette
}

}  // namespace

namespace {

// The engine in this process on the sample game's start map.
const ScratchDir& StartOnSampleMap() {
  static const ScratchDir& dir = []() -> const ScratchDir& {
    std::vector<WindowFile> files;
    for (const char* file : {"maps/start.bsp", "maps/start.lit", "progs/banner.mdl"})
      files.push_back({std::string("kv1/") + file, ReadAll(std::string(NF_BINARY_DIR "/data/sample/kv1/") + file)});
    return Window_StartEngine({.name = "window_world_sample",
                               .files = files,
                               .settings = std::string(kStillView) + "r_fullbright 0\n",
                               .map = "start"});
  }();
  return dir;
}

const ClientEntity* FindBanner() {
  for (int i = 1; i < cl.entity_count; i++) {
    const Model* m = cl.entities[i].render.model;
    if (cl.entity_active[i] && m && !strcmp(m->name, "progs/banner.mdl")) return &cl.entities[i];
  }
  return nullptr;
}

// Runs frames until the banner shows one frame alone (blend weight 1).
bool WaitForFrame(const ClientEntity* banner, int frame) {
  double end = host_realtime + 5;
  while (host_realtime < end) {
    Host_RunPass();
    const FrameWeight& w = banner->render.frame_blend[0];
    if (w.subframe == frame && w.lerp == 1) return true;
  }
  return false;
}

// The camera of the world stage as numpy's arguments.
std::string CameraArgs(const ViewDef& v) {
  char camera[512];
  snprintf(camera, sizeof(camera),
           "(%.6f, %.6f, %.6f), (%.6f, %.6f, %.6f), (%.6f, %.6f, %.6f), (%.6f, %.6f, %.6f), %.6f, %.6f", v.origin[0],
           v.origin[1], v.origin[2], v.forward[0], v.forward[1], v.forward[2], v.left[0], v.left[1], v.left[2],
           v.up[0], v.up[1], v.up[2], v.frustum_x, v.frustum_y);
  return camera;
}

TEST(WindowWorld, SampleBannerIsDrawnWhereTheServerPutItAndMovesWithItsFrames) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = StartOnSampleMap();
  ASSERT_EQ(cls.signon_stage, 4);
  const ClientEntity* banner = FindBanner();
  ASSERT_NE(banner, nullptr);
  // Where the map and the program put it.
  float origin[3];
  Matrix4_OriginFromMatrix(&banner->render.matrix, origin);
  EXPECT_EQ(std::vector<float>(origin, origin + 3), (std::vector<float>{320, 384, 0}));
  ASSERT_TRUE(WaitForFrame(banner, 0));
  ASSERT_TRUE(Shot("banner0"));
  const std::string camera = CameraArgs(world_view);
  ASSERT_TRUE(WaitForFrame(banner, 1));
  ASSERT_TRUE(Shot("banner1"));
  EXPECT_EQ(CameraArgs(world_view), camera) << "the view moved";
  // The panel of each frame (x 320, z 8 to 72; y 352 to 384, then 384 to
  // 416), projected by numpy: inside the two panels nearly every pixel
  // changes from one shot to the other, outside them (with a margin) none.
  std::string out = Python(dir, R"PY(
import numpy as np
from PIL import Image
def shot(n): return np.asarray(Image.open('kv1/screenshots/%s.tga' % n).convert('RGB')).astype(int)
o, f, l, u, fx, fy = )PY" + camera + R"PY(
o, f, l, u = map(np.array, (o, f, l, u))
def screen(p):
    d = np.array(p, float) - o
    z = d @ f
    return 160 * (1 + (d @ -l) / z / fx), 120 * (1 - (d @ u) / z / fy)
def rect(y0, y1):
    xs, ys = zip(*[screen((320, y, z)) for y in (y0, y1) for z in (8, 72)])
    return min(xs), max(xs), min(ys), max(ys)
X, Y = np.meshgrid(np.arange(320) + 0.5, np.arange(240) + 0.5)
def inside(r, m): return (X > r[0] + m) & (X < r[1] - m) & (Y > r[2] + m) & (Y < r[3] - m)
panels = [rect(352, 384), rect(384, 416)]
core = inside(panels[0], 2) | inside(panels[1], 2)
near = inside(panels[0], -3) | inside(panels[1], -3)
changed = (np.abs(shot('banner0') - shot('banner1')).max(axis=2) > 24)
print('core %d %.4f outside %d' % (core.sum(), changed[core].mean(), (changed & ~near).sum()))
)PY");
  int core = 0, outside = -1;
  double inside_changed = 0;
  ASSERT_EQ(sscanf(out.c_str(), "core %d %lf outside %d", &core, &inside_changed, &outside), 3) << out;
  EXPECT_GT(core, 200) << out;
  EXPECT_GE(inside_changed, 0.95) << out;
  EXPECT_LE(outside, 20) << out;
}

}  // namespace
