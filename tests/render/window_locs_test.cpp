// Locations in the running engine under Xvfb: a builder map's ".loc" file
// loads when the level starts, locs_add and locs_save write the map's file,
// and team chat names the player's location as text the server prints,
// never as commands of its own.
#include <gtest/gtest.h>
#include <string>
#include "client/cl_locs.h"
#include "client/client.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "nfmap.h"
#include "window_support.h"

namespace {

const char* const kRoom = R"(texture grey 64 64 flat 8
room 0 0 0 512 512 256 wall grey floor grey ceiling grey
light 256 256 200
entity info_player_start 256 256 24 angle 0
)";

const ScratchDir& Engine() {
  static const ScratchDir* dir = nullptr;
  if (dir) return *dir;
  dir = &HostTest_StartEngine("window_locs", {"-window", "-width", "320", "-height", "240"});
  dir->WriteFile("kv1/progs.dat", ReadAll(NF_BINARY_DIR "/data/sample/kv1/progs.dat"));
  NfMapOutput out;
  std::string error;
  EXPECT_TRUE(NfMap_Build(kRoom, "locroom.map.txt", NfMapOptions{}, &out, &error)) << error;
  dir->WriteFile("kv1/maps/locroom.bsp", std::string(out.bsp.begin(), out.bsp.end()));
  // The player stands at (256, 256, 24): inside the hall's box.
  dir->WriteFile("kv1/maps/locroom.loc", "0,0,0,512,512,128,\"the hall;quit\"\n4096 4096 0 corner\n");
  Cbuf_AddText("cl_maxfps 100\nsys_ticrate 0.02\nscr_screenshot_jpeg 0\n");
  vid_activewindow = true;
  Host_StartLoop();
  Cbuf_RunBuffer();
  return *dir;
}

void Play(const char* map) {
  Engine();
  Window_Console((std::string("map ") + map + "\n").c_str());
  double end = host_realtime + 20;
  Window_RunFor(0.1);
  while (cls.signon_stage != 4 && host_realtime < end) Host_RunPass();
  Window_RunFor(0.5);
}

std::string Here() {
  char text[128];
  CL_Locs_Describe(text, sizeof(text), cl.movement_origin);
  return text;
}

TEST(WindowLocs, LevelLoadsItsFileAndChatNamesThePlaceAsText) {
  NF_SKIP_WITHOUT_DISPLAY();
  Play("locroom");
  ASSERT_EQ(cls.signon_stage, 4);
  EXPECT_EQ(Here(), "the hall;quit");
  const float corner[3] = {512, 512, 0};
  ASSERT_NE(CL_Locs_Nearest(corner), nullptr);

  std::string said = Window_Console("say_team at %l\n");
  std::string echoed = said;
  for (int i = 0; i < 20 && echoed.find("at the hall;quit") == std::string::npos; i++) {
    ConsoleCapture capture;
    Window_RunFor(0.05);
    echoed += capture.Text();
  }
  EXPECT_NE(echoed.find("at the hall;quit"), std::string::npos) << echoed;
  EXPECT_FALSE(host_quitting);
  EXPECT_EQ(cls.state, ca_connected);
}

TEST(WindowLocs, AddedPointIsSavedAsTheMapsFile) {
  NF_SKIP_WITHOUT_DISPLAY();
  Play("locroom");
  Window_Console("locs_clear; locs_add 1 2 3 x; locs_save\n");
  EXPECT_EQ(Engine().ReadFile("kv1/maps/locroom.loc"), "8 16 24 x\n");
  Window_Console("locs_clear; locs_reload\n");
  const float p[3] = {1, 2, 3};
  const LocationNode* node = CL_Locs_Nearest(p);
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->name, "x");
  EXPECT_EQ(node->mins[2], 3);
}

}  // namespace
