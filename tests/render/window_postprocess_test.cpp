// The final screen pass in a real window under Xvfb, on a dark builder room
// with a red floor and a bright pillar: the bonus flash tints the frame on
// every render path; on the shader path bloom (also high-dynamic-range
// bloom) brightens around the pillar,
// the default saturation keeps the picture the fixed-function path draws,
// the gamma ramps map every pixel as the CPU's ramp table does, and motion
// blur at rest keeps some blur; minigl-engine with bloom on still draws.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include "client/client.h"
#include "core/cvar.h"
#include "core/python_oracle.h"
#include "host/host.h"
#include "hud/screen.h"
#include "render/gl_entry.h"
#include "render/r_postprocess.h"
#include "render/render.h"
#include "render/render_local.h"
#include "render/vid.h"
#include "window_support.h"

namespace {

// Dark walls (31 grey), a red floor (255 127 127), a bright pillar (239 grey) ahead.
const char* const kRoom = R"(texture dark 64 64 flat 2
texture bright 64 64 flat 15
texture red 64 64 flat 79
room -256 -256 0 256 256 192 wall dark floor red ceiling dark
box 96 -24 0 128 24 160 bright
entity info_player_start -128 0 24 angle 0
)";

const char* const kStillView =
    "cl_bob 0; cl_rollangle 0; v_idlescale 0; v_kicktime 0; fov 90; viewsize 120; crosshair 0; "
    "con_notifytime 0; con_notify 0; r_fullbright 1; scr_screenshot_jpeg 0; scr_screenshot_png 0; gl_paranoid 1\n";

std::string BuildRoom() { return Window_BuildMap(kRoom, "room.map.txt"); }

const ScratchDir& Engine() {
  static const ScratchDir& dir = Window_StartEngine({.name = "window_postprocess",
                                                     .files = {{"kv1/maps/room.bsp", BuildRoom()}},
                                                     .settings = kStillView,
                                                     .map = "room"});
  return dir;
}

void UsePath(int path) {
  const char* settings[] = {"vid_gl13 0; vid_gl20 0", "vid_gl13 1; vid_gl20 0", "vid_gl13 1; vid_gl20 1"};
  Window_Console((std::string(settings[path]) + "; vid_restart\n").c_str());
  Window_Console(kStillView);
  Window_RunFor(0.2);
  ASSERT_EQ(R_RenderPath, path);
}

std::string Python(const std::string& script) { return Window_Numpy(Engine(), script); }

TEST(WindowPostprocess, BonusFlashTintsTheNextFrameOnEveryPath) {
  NF_SKIP_WITHOUT_DISPLAY();
  Engine();
  ASSERT_EQ(cls.signon_stage, 4);
  for (int path : {0, 1, 2}) {
    UsePath(path);
    const std::string n = "path" + std::to_string(path);
    ASSERT_TRUE(Window_Shot(n + "_plain"));
    EXPECT_EQ(Window_Console("bf 1 0 0\n"), "");
    // The next client frame takes the flash into the view blend (a host
    // frame may run the server alone).
    for (int i = 0; i < 5 && r_view.blend[3] == 0; i++) Window_RunFrames(1);
    ASSERT_TRUE(Window_Shot(n + "_flash"));
    // The shot's frame is the plain one blended towards the flash colour by
    // the view blend it was drawn with (the flash fades while frames run).
    const float* blend = r_view.blend;
    EXPECT_GT(blend[3], 0.1f) << "path " << path;
    EXPECT_NEAR(blend[0], 1, 1e-4);
    EXPECT_NEAR(blend[1], 0, 1e-4);
    char expected[128];
    snprintf(expected, sizeof(expected), "want = a * (1 - %f) + np.array([%f, %f, %f]) * 255 * %f\n", blend[3],
             blend[0], blend[1], blend[2], blend[3]);
    const std::string out = Python("a = shot('" + n + "_plain')\nb = shot('" + n + "_flash')\n" + expected +
                                   "print(np.abs(b - want).max(), (b - a)[..., 0].mean())\n");
    double error = 99, red = 0;
    ASSERT_EQ(sscanf(out.c_str(), "%lf %lf", &error, &red), 2) << out;
    EXPECT_LE(error, 3) << "path " << path << ": " << out;
    EXPECT_GT(red, 10) << "path " << path << ": " << out;
    Window_RunFor(1.0);  // the flash fades
  }
  EXPECT_EQ(Window_Console("bf 1\n"), "usage:\nbf, or bf R G B [A [alphafade]]\n");
  UsePath(1);
}

TEST(WindowPostprocess, BloomBrightensAroundTheBrightPillar) {
  NF_SKIP_WITHOUT_DISPLAY();
  Engine();
  ASSERT_EQ(cls.signon_stage, 4);
  UsePath(2);
  ASSERT_TRUE(Window_Shot("bloom_off"));
  Window_Console("r_bloom 1\n");
  Window_RunFor(0.1);
  ASSERT_TRUE(Window_Shot("bloom_on"));
  EXPECT_EQ(Cvar_StringOf("r_bloom"), std::string("1"));  // usable settings stay on
  EXPECT_NE(r_bloom_state.texture_bloom, nullptr);
  // High dynamic range: the glow comes from a darker pre-pass of the scene,
  // brightened by the range.
  Window_Console("r_bloom 0; r_hdr 1\n");
  Window_RunFor(0.1);
  ASSERT_TRUE(Window_Shot("hdr_on"));
  EXPECT_EQ(Cvar_StringOf("r_hdr"), std::string("1"));
  Window_Console("r_hdr 0\n");
  // The ring of dark wall next to the pillar brightens; dark wall far from
  // it (where the blur cannot reach) hardly changes.
  const std::string out = Python(R"PY(
a = shot('bloom_off').mean(axis=2)
b = shot('bloom_on').mean(axis=2)
bright = a > 200
def grow(m, n):
    for _ in range(n):
        m = m | np.roll(m, 1, 0) | np.roll(m, -1, 0) | np.roll(m, 1, 1) | np.roll(m, -1, 1)
    return m
ring = grow(bright, 3) & ~grow(bright, 1) & (a < 60)
far = ~grow(bright, 40) & (a < 60)
h = shot('hdr_on').mean(axis=2)
print(int(bright.sum()), int(ring.sum()), (b - a)[ring].mean(), int(far.sum()), np.abs(b - a)[far].mean(),
      (h - a)[ring].mean(), np.abs(h - a)[far].mean())
)PY");
  int bright = 0, ring = 0, far = 0;
  double ring_gain = 0, far_change = 99, hdr_gain = 0, hdr_far = 99;
  ASSERT_EQ(sscanf(out.c_str(), "%d %d %lf %d %lf %lf %lf", &bright, &ring, &ring_gain, &far, &far_change, &hdr_gain,
                   &hdr_far),
            7)
      << out;
  EXPECT_GT(bright, 500) << out;
  EXPECT_GT(ring, 50) << out;
  EXPECT_GT(ring_gain, 8) << out;
  EXPECT_GT(far, 500) << out;
  EXPECT_LT(far_change, 4) << out;
  EXPECT_GT(hdr_gain, 8) << out;
  EXPECT_LT(hdr_far, 4) << out;
  UsePath(1);
}

TEST(WindowPostprocess, DefaultSaturationKeepsTheColoursOfTheFixedFunctionPath) {
  NF_SKIP_WITHOUT_DISPLAY();
  Engine();
  ASSERT_EQ(cls.signon_stage, 4);
  EXPECT_STREQ(Cvar_DefaultOf("r_glsl_saturation"), "1");
  UsePath(1);
  ASSERT_TRUE(Window_Shot("sat_path1"));
  UsePath(2);
  ASSERT_TRUE(Window_Shot("sat_path2"));
  EXPECT_LT(Window_Rmse(Engine(), "sat_path1", "sat_path2"), 4);
  // Saturation 0 runs the post-process shader and leaves the luma of each pixel.
  Window_Console("r_glsl_saturation 0\n");
  ASSERT_TRUE(Window_Shot("sat_grey"));
  Window_Console("r_glsl_saturation 1\n");
  const std::string out = Python(R"PY(
c = shot('sat_path2')
g = shot('sat_grey')
luma = c @ np.array([0.299, 0.587, 0.114])
print(np.abs(g - luma[..., None]).max(), (c.max(axis=2) - c.min(axis=2)).max())
)PY");
  double grey_error = 99, colour_spread = 0;
  ASSERT_EQ(sscanf(out.c_str(), "%lf %lf", &grey_error, &colour_spread), 2) << out;
  EXPECT_LE(grey_error, 3) << out;
  EXPECT_GT(colour_spread, 100) << out;  // the red floor was red
  UsePath(1);
}

// The user taps: a first vector of "2" has no weight (its missing
// components are 0), "2 1" averages five taps two pixels out, softening the
// pillar's edges and nothing inside the flat areas.
TEST(WindowPostprocess, UserPostProcessTapsTakeMissingComponentsAsZero) {
  NF_SKIP_WITHOUT_DISPLAY();
  Engine();
  ASSERT_EQ(cls.signon_stage, 4);
  UsePath(2);
  ASSERT_TRUE(Window_Shot("user_off"));
  Window_Console("r_glsl_postprocess 1; r_glsl_postprocess_uservec1 2\n");
  ASSERT_TRUE(Window_Shot("user_2"));
  Window_Console("r_glsl_postprocess_uservec1 \"2 1\"\n");
  ASSERT_TRUE(Window_Shot("user_2_1"));
  Window_Console("r_glsl_postprocess 0; r_glsl_postprocess_uservec1 \"0 0 0 0\"\n");
  const std::string out = Python(R"PY(
a = shot('user_off').mean(axis=2)
b = shot('user_2').mean(axis=2)
c = shot('user_2_1').mean(axis=2)
edge = np.abs(np.diff(a, axis=1)) > 100
edge = np.pad(edge, ((0, 0), (0, 1))) | np.pad(edge, ((0, 0), (1, 0)))
# Pixels whose 9 x 9 neighbourhood is one colour (edge-padded, no wrap).
p = np.pad(a, 4, mode='edge')
h, w = a.shape
around = np.stack([p[4 + dy:4 + dy + h, 4 + dx:4 + dx + w] for dy in range(-4, 5) for dx in range(-4, 5)])
flat = around.max(axis=0) - around.min(axis=0) < 1
print(np.abs(b - a).max(), np.abs(c - a)[edge].mean(), np.abs(c - a)[flat].max(), int(flat.sum()))
)PY");
  double weightless = 99, at_edges = 0, in_flat = 99;
  int flat = 0;
  ASSERT_EQ(sscanf(out.c_str(), "%lf %lf %lf %d", &weightless, &at_edges, &in_flat, &flat), 4) << out;
  EXPECT_GT(flat, 20000) << out;
  EXPECT_LE(weightless, 1) << out;
  EXPECT_GT(at_edges, 20) << out;
  EXPECT_LE(in_flat, 2) << out;
  UsePath(1);
}

TEST(WindowPostprocess, GammaRampsMapEveryPixelThroughTheRampTable) {
  NF_SKIP_WITHOUT_DISPLAY();
  Engine();
  ASSERT_EQ(cls.signon_stage, 4);
  UsePath(2);
  // With the shader's ramps the hardware ramps are not in use, so screenshots
  // keep what the shader drew whatever scr_screenshot_hwgamma says.
  Cvar_SetQuick(&vid_hardwaregammasupported, "1");
  Window_Console("v_glslgamma 1; v_gamma 1; scr_screenshot_hwgamma 1\n");
  for (double end = host_realtime + 5; host_realtime < end && !vid_gamma_trivial;) Host_RunPass();
  ASSERT_TRUE(vid_gamma_trivial);
  ASSERT_TRUE(Window_Shot("gamma_1"));
  for (const char* gamma : {"2", "0.5"}) {  // the second rebuilds the texture in place
    Window_Console((std::string("v_gamma ") + gamma + "\n").c_str());
    // The tables change at the end of a frame, the texture at the next one.
    const unsigned int serial = vid_gamma_change_counter;
    for (double end = host_realtime + 5; host_realtime < end && vid_gamma_change_counter == serial;) Host_RunPass();
    Window_RunFor(0.1);
    SCR_RefreshScreen();
    ASSERT_FALSE(vid_gamma_trivial);
    ASSERT_NE(r_texture_gammaramps, nullptr);
    const std::string name = std::string("gamma_") + gamma;
    ASSERT_TRUE(Window_Shot(name));
    unsigned short ramps[3 * 256];
    VID_BuildGammaRamp(ramps, 256);
    std::string table = "[";
    for (int i = 0; i < 3 * 256; i++) table += std::to_string(ramps[i]) + ",";
    table += "]";
    const std::string out = Python("r = np.array(" + table + R"PY().reshape(3, 256) / 65535.0 * 255
a = shot('gamma_1').astype(int)
b = shot(')PY" + name + R"PY(')
want = np.stack([r[c][a[..., c]] for c in range(3)], axis=2)
print(np.abs(b - want).max(), np.abs(b - a).max())
)PY");
    double error = 99, change = 0;
    ASSERT_EQ(sscanf(out.c_str(), "%lf %lf", &error, &change), 2) << out;
    EXPECT_LE(error, 3) << gamma << ": " << out;
    EXPECT_GT(change, 20) << gamma << ": " << out;
  }
  Window_Console("v_gamma 1\n");
  UsePath(1);
}

TEST(WindowPostprocess, MotionBlurAtRestKeepsTheMinimumBlur) {
  NF_SKIP_WITHOUT_DISPLAY();
  Engine();
  ASSERT_EQ(cls.signon_stage, 4);
  UsePath(2);
  ASSERT_TRUE(Window_Shot("blur_off"));
  Window_Console("r_motionblur 0.5\n");
  Window_RunFor(0.3);
  EXPECT_GT(cl.motionbluralpha, 0.001f);  // smaller for longer frames, but not 0
  EXPECT_LE(cl.motionbluralpha, 0.88f);
  ASSERT_TRUE(Window_Shot("blur_on"));
  EXPECT_LT(Window_Rmse(Engine(), "blur_off", "blur_on"), 3);  // a still scene blurred with itself
  Window_Console("r_motionblur_bmin 0\n");
  Window_RunFor(0.3);
  EXPECT_EQ(cl.motionbluralpha, 0);
  Window_Console("r_motionblur 0; r_motionblur_bmin 0.5\n");
  UsePath(1);
}

// minigl-engine has no shaders: bloom asked for changes nothing it draws.
TEST(WindowPostprocess, MiniglEngineWithBloomStillDraws) {
  NF_SKIP_WITHOUT_DISPLAY();
  ScratchDir dir("window_postprocess_minigl");
  dir.WriteFile("kv1/progs.dat", ReadAll(NF_BINARY_DIR "/data/sample/kv1/progs.dat"));
  dir.WriteFile("kv1/maps/room.bsp", BuildRoom());
  std::string still = kStillView;
  still.pop_back();
  for (const char* bloom : {"0", "1"}) {
    const std::string shot = std::string("bloom") + bloom;
    const std::string output = Window_ProgramShot(dir, NF_MINIGL_PROGRAM, still + "; r_bloom " + bloom, "room", shot);
    Window_ExpectInOrder(output,
                         {"Using GL1.1 rendering path - 1 texture units", "Wrote screenshots/" + shot + ".tga"});
  }
  bool ok = false;
  const std::string out = RunPython("import numpy as np\nfrom PIL import Image\nimport os\nos.chdir('" + dir.Path() +
                                        "/kv1/screenshots')\n"
                                        "a = np.asarray(Image.open('bloom0.tga').convert('RGB')).astype(float)\n"
                                        "b = np.asarray(Image.open('bloom1.tga').convert('RGB')).astype(float)\n"
                                        "print(np.abs(a - b).max(), len(np.unique(b.reshape(-1, 3), axis=0)))\n",
                                    &ok);
  ASSERT_TRUE(ok) << out;
  double difference = 99;
  int colours = 0;
  ASSERT_EQ(sscanf(out.c_str(), "%lf %d", &difference, &colours), 2) << out;
  EXPECT_LE(difference, 1) << out;
  EXPECT_GE(colours, 3) << out;  // the room, not a cleared screen
}

}  // namespace
