// Every information layer on at once through the real frame in a local game
// on the sample start map, under the sanitizers: the r_speeds block sees the
// level and the timing marks, and its counters cover one frame, not the run.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include "client/client.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "hud/scr_info.h"
#include "hud/screen.h"
#include "window_support.h"

namespace {

void Start() {
  static bool started;
  if (started) return;
  started = true;
  const ScratchDir& dir = HostTest_StartEngine("window_info_game", {"-window", "-width", "640", "-height", "480"});
  for (const char* file : {"progs.dat", "maps/start.bsp"})
    dir.WriteFile(std::string("kv1/") + file, ReadAll(std::string(NF_BINARY_DIR "/data/sample/kv1/") + file));
  Cbuf_AddText("vid_conwidth 640; vid_conheight 480\nmap start\n");
  Window_StartLoop();
  Cbuf_RunBuffer();
  double end = host_realtime + 20;
  while (cls.signon_stage != 4 && host_realtime < end) Host_RunPass();
}

// The number printed just before the word in the block, or -1.
int NumberBefore(const std::string& block, const std::string& word) {
  size_t at = block.find(word);
  if (at == std::string::npos) return -1;
  size_t start = block.find_last_not_of("0123456789", at - 1);
  return atoi(block.c_str() + start + 1);
}

TEST(WindowInfoGame, EveryLayerOnThroughTheFrameAndTheSpeedsBlockCoversOneFrame) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  ASSERT_EQ(cls.signon_stage, 4);
  Window_Console("r_speeds 2; showfps 2; showtime 1; showdate 1; showsound 1; showblur 1; showspeed 3; "
                 "showtopspeed -1; shownetgraph 2; showbrand 3; showturtle 1; infobar 5 \"^1bar\"\n"
                 "cprint \"one\\ntwo\\nthree\\nfour\\nfive\"\n");
  Window_RunFor(1.0);
  ASSERT_EQ(cls.signon_stage, 4);
  std::string block = R_TimeReport_LastBlock();
  EXPECT_NE(block.find(" 2d"), std::string::npos) << block;  // a mark of the previous frame's end
  EXPECT_GE(NumberBefore(block, " viewleaf"), 0) << block;
  int surfaces = NumberBefore(block, " surfaces");
  EXPECT_GT(surfaces, 0) << block;
  int renders = NumberBefore(block, " renders");
  EXPECT_GE(renders, 1);
  EXPECT_LE(renders, 2) << "counters cleared each frame\n" << block;
  Window_RunFor(0.5);
  std::string later = R_TimeReport_LastBlock();
  EXPECT_EQ(NumberBefore(later, " renders"), renders) << later;
  Window_Console("r_speeds 0; showfps 0; showtime 0; showdate 0; showsound 0; showblur 0; showspeed 0; "
                 "showtopspeed 0; shownetgraph 0; showbrand 0; showturtle 0\n");
}

}  // namespace
