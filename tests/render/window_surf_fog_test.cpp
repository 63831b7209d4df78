// Fog on the texture layers of every render path, in a real window under
// Xvfb: in a long flat-coloured corridor, fog turns the far wall toward the
// fog colour much more than the floor at the player's feet, whether it comes
// from the fog layers (paths 0 and 1) or from the surface shader (path 2).
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include "client/client.h"
#include "core/python_oracle.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "hud/screen.h"
#include "nfmap.h"
#include "render/gl_entry.h"
#include "render/render.h"
#include "render/vid.h"
#include "window_support.h"

namespace {

const char* const kCorridor = R"(texture wallw 64 64 flat 15
texture floorf 64 64 flat 15
room 0 0 0 2048 256 256 wall wallw floor floorf ceiling wallw
entity info_player_start 64 128 24 angle 0
)";

const char* const kStillView =
    "cl_bob 0; cl_rollangle 0; v_idlescale 0; v_kicktime 0; fov 90; viewsize 100; crosshair 0; "
    "con_notifytime 0; r_fullbright 1; scr_screenshot_jpeg 0; scr_screenshot_png 0; gl_paranoid 1\n";

// How much redder (red gain minus the green gain) the fogged shot is than the
// clear one, at the far wall in the middle and at the floor in the bottom rows.
void RedGain(const ScratchDir& dir, const std::string& clear, const std::string& fogged, double* far, double* near) {
  bool ok = false;
  std::string out = RunPython("import numpy as np\nfrom PIL import Image\nimport os\nos.chdir('" + dir.Path() +
                                  "')\n"
                                  "a = np.asarray(Image.open('kv1/screenshots/" +
                                  clear +
                                  ".tga').convert('RGB')).astype(float)\n"
                                  "b = np.asarray(Image.open('kv1/screenshots/" +
                                  fogged +
                                  ".tga').convert('RGB')).astype(float)\n"
                                  "d = (b[..., 0] - a[..., 0]) - (b[..., 1] - a[..., 1])\n"
                                  "print('%.3f %.3f' % (d[110:130, 150:170].mean(), d[225:240, 100:220].mean()))\n",
                              &ok);
  ASSERT_TRUE(ok) << out;
  ASSERT_EQ(sscanf(out.c_str(), "%lf %lf", far, near), 2) << out;
}

TEST(WindowSurfFog, FarWallsTakeTheFogColourOnEveryRenderPath) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = HostTest_StartEngine("window_surf_fog", {"-window", "-width", "320", "-height", "240"});
  NfMapOutput map;
  std::string error;
  ASSERT_TRUE(NfMap_Build(kCorridor, "corridor.map.txt", NfMapOptions{}, &map, &error)) << error;
  dir.WriteFile("kv1/progs.dat", ReadAll(NF_BINARY_DIR "/data/sample/kv1/progs.dat"));
  dir.WriteFile("kv1/maps/corridor.bsp", std::string(map.bsp.begin(), map.bsp.end()));
  Cbuf_AddText(kStillView);
  Cbuf_AddText("map corridor\n");
  Window_StartLoop();
  Cbuf_RunBuffer();
  double end = host_realtime + 20;
  while (cls.signon_stage != 4 && host_realtime < end) Host_RunPass();
  ASSERT_EQ(cls.signon_stage, 4);
  Window_RunFor(1.0);

  struct Path {
    const char* settings;
    int path;
  } paths[] = {{"vid_gl13 0; vid_gl20 0", 0}, {"vid_gl13 1; vid_gl20 0", 1}, {"vid_gl13 1; vid_gl20 1", 2}};
  for (const Path& p : paths) {
    Window_Console((std::string(p.settings) + "; vid_restart\n").c_str());
    Window_Console(kStillView);
    Window_RunFor(0.2);
    ASSERT_EQ(R_RenderPath, p.path) << p.settings;
    const std::string name = "path" + std::to_string(p.path);
    Window_Console("fog 0\n");
    ASSERT_TRUE(Window_Shot(name + "_clear"));
    Window_Console("fog 0.05 1 0 0\n");
    ASSERT_TRUE(Window_Shot(name + "_fog"));
    Window_Console("fog 0\n");
    double far = 0, near = 0;
    RedGain(dir, name + "_clear", name + "_fog", &far, &near);
    EXPECT_GT(far, 40) << "path " << p.path << ": the far wall turns red";
    EXPECT_GT(far, near + 30) << "path " << p.path << ": far more than near";
  }
  Window_Console("vid_gl13 1; vid_gl20 0; vid_restart\n");
}

}  // namespace
