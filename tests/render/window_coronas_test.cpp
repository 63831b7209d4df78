// Light coronas in a real window under Xvfb, on a builder room: a corona-only
// world light 48 units ahead of the eye glows at half its visibility and goes
// with r_coronas 0; one hidden behind a box, or closer than 32 units, does
// not glow; on render paths 0 and 2, with occlusion queries and with the
// line-of-sight test.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>
#include "client/client.h"
#include "host/host.h"
#include "hud/screen.h"
#include "render/gl_entry.h"
#include "render/r_shadow_extras.h"
#include "render/r_worldlights.h"
#include "render/render.h"
#include "window_support.h"

namespace {

// A dark room, the player looking along +x from (-320, 0); "hidden" has a
// box between the eye and the light.
const char* const kRoom = R"(texture grey 64 64 flat 4
room -512 -256 0 512 256 256 wall grey floor grey ceiling grey
entity info_player_start -320 0 24 angle 0
)";
const char* const kHiddenRoom = R"(texture grey 64 64 flat 4
room -512 -256 0 512 256 256 wall grey floor grey ceiling grey
box -300 -64 0 -296 64 128 grey
entity info_player_start -320 0 24 angle 0
)";

const char* const kStillView =
    "cl_bob 0; cl_rollangle 0; v_idlescale 0; v_kicktime 0; fov 90; viewsize 120; crosshair 0; "
    "con_notifytime 0; r_fullbright 0; scr_screenshot_jpeg 0; scr_screenshot_png 0; gl_paranoid 1; "
    "r_shadow_realtime_world 0; r_coronas 1\n";

// A corona-only light (no ambient, diffuse or specular) in both modes, at
// that distance ahead of the eye at (-320, 0, 46).
std::string CoronaLine(float ahead) {
  char line[160];
  snprintf(line, sizeof(line), "%g 0 46 300 4 4 4 0 \"\" 1 0 0 0 0.05 0 0 0 3\n", -320 + ahead);
  return line;
}

// The three rooms and their light files.
std::vector<WindowFile> Maps() {
  struct MapFile {
    const char* name;
    const char* source;
    float ahead;
  } maps[] = {{"glow", kRoom, 48}, {"near", kRoom, 24}, {"hidden", kHiddenRoom, 48}};
  std::vector<WindowFile> files;
  for (const MapFile& m : maps) {
    files.push_back({std::string("kv1/maps/") + m.name + ".bsp", Window_BuildMap(m.source, "room.map.txt")});
    files.push_back({std::string("kv1/maps/") + m.name + ".rtlights", CoronaLine(m.ahead)});
  }
  return files;
}

const ScratchDir& Engine() {
  static const ScratchDir& dir =
      Window_StartEngine({.name = "window_coronas", .files = Maps(), .settings = kStillView});
  return dir;
}

void Play(const char* map) {
  Engine();
  Window_Play(map, 0.5);
}

// How much brighter the middle of the first shot is than of the second.
double CentreGain(const std::string& a, const std::string& b) {
  const std::string out = Window_Numpy(Engine(),
                                       "def centre(n):\n"
                                       "    p = shot(n, 'L')\n"
                                       "    h, w = p.shape\n"
                                       "    return p[h // 2 - 12:h // 2 + 12, w // 2 - 12:w // 2 + 12].mean()\n"
                                       "print(centre('" +
                                           a + "') - centre('" + b + "'))\n");
  double gain = 0;
  EXPECT_EQ(sscanf(out.c_str(), "%lf", &gain), 1) << out;
  return gain;
}

// Shots with coronas on and off; the gain of "on" over "off".
double Glow(const std::string& name) {
  Window_Console("r_coronas 1\n");
  EXPECT_TRUE(Window_Shot(name + "_on"));
  Window_Console("r_coronas 0\n");
  EXPECT_TRUE(Window_Shot(name + "_off"));
  Window_Console("r_coronas 1\n");
  return CentreGain(name + "_on", name + "_off");
}

TEST(WindowCoronas, LightAheadGlowsAndCoronasZeroRemovesIt) {
  NF_SKIP_WITHOUT_DISPLAY();
  struct Road {
    const char* settings;
    int path;
  } roads[] = {{"vid_gl13 0; vid_gl20 0; r_coronas_occlusionquery 1", 0},
               {"vid_gl13 1; vid_gl20 1; r_coronas_occlusionquery 1", 2},
               {"vid_gl13 1; vid_gl20 1; r_coronas_occlusionquery 0", 2}};
  for (const Road& r : roads) {
    Play("glow");
    ASSERT_EQ(cls.signon_stage, 4);
    Window_Console((std::string(r.settings) + "; vid_restart\n").c_str());
    Window_Console(kStillView);
    Window_RunFor(0.2);
    ASSERT_EQ(R_RenderPath, r.path) << r.settings;
    ASSERT_EQ(R_Shadow_WorldLightSpan(), 1u);
    const std::string n = "glow" + std::to_string(r.path) + (r_coronas_occlusionquery.integer ? "q" : "t");
    const double gain = Glow(n);
    EXPECT_GT(gain, 15) << r.settings << ": the corona glows";
    Window_Console("r_coronas 1\n");
    SCR_RefreshScreen();
    const RenderLight& light = R_Shadow_WorldLightAt(0)->rtlight;
    EXPECT_NEAR(r_view.view.origin[0] + 48, light.origin[0], 0.5) << "48 units ahead";
    // Half way through the fade; the unhidden quad counts every sample.
    EXPECT_NEAR(light.corona_visibility, 0.5, 0.02) << r.settings;
    if (r_coronas_occlusionquery.integer) {
      EXPECT_GE(r_corona_queries.capacity, 4u);
    }
  }
  // Hidden by the box (queries, then line of sight) and too near: no glow.
  for (const char* query : {"1", "0"}) {
    Play("hidden");
    Window_Console((std::string("r_coronas_occlusionquery ") + query + "\n").c_str());
    EXPECT_LT(Glow(std::string("hidden") + query), 2) << "occlusion query " << query;
  }
  Play("near");
  EXPECT_LT(Glow("near"), 2);
  EXPECT_EQ(R_Shadow_WorldLightAt(0)->rtlight.corona_visibility, 0);
  Window_Console("vid_gl13 1; vid_gl20 0; r_coronas_occlusionquery 1; vid_restart\n");
}

}  // namespace
