// Locations in the running engine under Xvfb: a builder map's ".loc" file
// loads when the level starts, locs_add and locs_save write the map's file,
// and team chat names the player's location as text the server prints,
// never as commands of its own.
#include <gtest/gtest.h>
#include <string>
#include "client/cl_locs.h"
#include "client/client.h"
#include "host/host.h"
#include "window_support.h"

namespace {

const char* const kRoom = R"(texture grey 64 64 flat 8
room 0 0 0 512 512 256 wall grey floor grey ceiling grey
light 256 256 200
entity info_player_start 256 256 24 angle 0
)";

const ScratchDir& Engine() {
  // The player stands at (256, 256, 24): inside the hall's box.
  static const ScratchDir& dir = Window_StartEngine(
      {.name = "window_locs",
       .files = {{"kv1/maps/locroom.bsp", Window_BuildMap(kRoom, "locroom.map.txt")},
                 {"kv1/maps/locroom.loc", "0,0,0,512,512,128,\"the hall;quit\"\n4096 4096 0 corner\n"}},
       .settings = "scr_screenshot_jpeg 0\n"});
  return dir;
}

void Play(const char* map) {
  Engine();
  Window_Play(map, 0.5);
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
