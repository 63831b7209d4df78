// The level drawn in a real window under Xvfb: a local game on a builder map
// of flat-coloured boxes, fullbright, matches numpy's ray-cast picture of the
// same description from the engine's camera; the three render paths agree
// with one another, the batch modes pixel for pixel, and minigl-engine's
// single-unit path 0 with gles-engine's.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/python_oracle.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "host/palette.h"
#include "hud/screen.h"
#include "model/model.h"
#include "nfmap.h"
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
    "con_notifytime 0; r_fullbright 1; scr_screenshot_jpeg 0; scr_screenshot_png 0; gl_paranoid 1\n";

std::string BuildFlatMap() {
  NfMapOutput out;
  std::string error;
  EXPECT_TRUE(NfMap_Build(kFlatRoom, "flat.map.txt", NfMapOptions{}, &out, &error)) << error;
  return std::string(out.bsp.begin(), out.bsp.end());
}

std::string Python(const ScratchDir& dir, const std::string& script) {
  bool ok = false;
  std::string out = RunPython("import sys\nsys.path.insert(0, '" NF_SOURCE_DIR "/tests/support')\nimport os\n"
                              "os.chdir('" + dir.Path() + "')\n" + script, &ok);
  EXPECT_TRUE(ok) << out;
  return out;
}

void RunFor(double seconds) {
  double end = host_realtime + seconds;
  while (host_realtime < end) Host_RunPass();
}

// The engine in this process, signed on to a local game on the flat map.
const ScratchDir& StartOnFlatMap() {
  static const ScratchDir* dir = nullptr;
  if (dir) return *dir;
  dir = &HostTest_StartEngine("window_world", {"-window", "-width", "320", "-height", "240"});
  dir->WriteFile("kv1/progs.dat", ReadAll(NF_BINARY_DIR "/data/sample/kv1/progs.dat"));
  dir->WriteFile("kv1/maps/flat.bsp", BuildFlatMap());
  dir->WriteFile("kv1/flat.map.txt", kFlatRoom);
  Cbuf_AddText("cl_maxfps 100\nsys_ticrate 0.02\n");
  Cbuf_AddText(kStillView);
  Cbuf_AddText("map flat\n");
  vid_activewindow = true;
  Host_StartLoop();
  Cbuf_RunBuffer();
  double end = host_realtime + 20;
  while (cls.signon_stage != 4 && host_realtime < end) Host_RunPass();
  RunFor(1.0);  // the player lands on the floor
  return *dir;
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

// Root mean square difference of two screenshots, 0..255.
double Rmse(const ScratchDir& dir, const std::string& a, const std::string& b) {
  std::string out = Python(dir, "import numpy as np\nfrom PIL import Image\n"
                                "a = np.asarray(Image.open('kv1/screenshots/" + a + ".tga').convert('RGB')).astype(float)\n"
                                "b = np.asarray(Image.open('kv1/screenshots/" + b + ".tga').convert('RGB')).astype(float)\n"
                                "print('%.4f' % np.sqrt(((a - b) ** 2).mean()))\n");
  return atof(out.c_str());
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
    RunFor(0.2);
    ASSERT_EQ(R_RenderPath, p.path) << p.settings;
    for (const char* mode : {"0", "1", "2"}) {
      Window_Console((std::string("r_batchmode ") + mode + "\n").c_str());
      ASSERT_TRUE(Shot("path" + std::to_string(p.path) + "_batch" + mode));
    }
    Window_Console("r_batchmode 1\n");
    for (const char* mode : {"0", "2"})
      EXPECT_EQ(Rmse(dir, "path" + std::to_string(p.path) + "_batch1", "path" + std::to_string(p.path) + "_batch" + mode), 0)
          << "path " << p.path << " r_batchmode " << mode;
  }
  EXPECT_LT(Rmse(dir, "path0_batch1", "path1_batch1"), 4);
  EXPECT_LT(Rmse(dir, "path1_batch1", "path2_batch1"), 4);
  // Something was drawn: the picture is not one flat colour.
  std::string spread = Python(dir, "import numpy as np\nfrom PIL import Image\n"
                                   "a = np.asarray(Image.open('kv1/screenshots/path2_batch1.tga').convert('RGB'))\n"
                                   "print(len(np.unique(a.reshape(-1, 3), axis=0)))\n");
  EXPECT_GE(atoi(spread.c_str()), 5) << spread;
  Window_Console("vid_gl13 1; vid_gl20 0; vid_restart\n");
}

// Each program run on its own: the flat map on path 0, one screenshot after
// the player has landed. The shot is deferred, not queued behind waits, so
// that the sign-on commands the server sends run first.
std::string RunProgramShot(const ScratchDir& dir, const char* program, const std::string& shot) {
  std::string still = kStillView;
  still.pop_back();
  std::string command = "cd '" + dir.Path() + "' && timeout 120 '" + program + "' -basedir '" + dir.Path() +
                        "' -nohome -safe -window -width 320 -height 240 +'" + still +
                        "' +map flat +'defer 4 \"screenshot screenshots/" + shot + ".tga\"' +'defer 5 quit' > " +
                        shot + ".txt 2>&1";
  int status = system(command.c_str());
  std::string output = dir.ReadFile(shot + ".txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(output.find("GL_INVALID_"), std::string::npos) << output;
  EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
  return output;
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
  EXPECT_LT(Rmse(dir, "minigl", "gles"), 2);
  // And it is the level, not the console: the wall colour fills the middle row's ends.
  std::string wall = Python(dir, "import numpy as np\nfrom PIL import Image\n"
                                 "a = np.asarray(Image.open('kv1/screenshots/minigl.tga').convert('RGB'))\n"
                                 "print(*a[120, 5])\n");
  EXPECT_EQ(wall, "255 127 127\n");  // index 79 of the built-in palette
}

}  // namespace
