// The small layers over the view in a real window under Xvfb, read back with
// glReadPixels before the swap: the centre message, the information bar, the
// performance lines, the net graph boxes and the r_speeds block. A Pillow-made
// font of solid white cells makes every character an exact block, so text
// positions and colours read straight off the pixels over a grey screen.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "client/client.h"
#include "client/cl_locs.h"
#include "core/console.h"
#include "core/cvar.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "hud/draw.h"
#include "hud/sbar.h"
#include "hud/scr_info.h"
#include "hud/screen.h"
#include "hud/screen_stages.h"
#include "net/net.h"
#include "render/gl_entry.h"
#include "render/render.h"
#include "window_support.h"

namespace {
const char* kFixtures = R"PY(
import os
from PIL import Image
os.makedirs('kv1/gfx', exist_ok=True)
Image.new('RGBA', (256, 256), (255, 255, 255, 255)).save('kv1/gfx/solid.tga')
Image.new('RGBA', (32, 16), (0, 255, 0, 255)).save('kv1/gfx/brand.tga')
for name in ('net', 'turtle', 'pause', 'overlay'):
    Image.new('RGBA', (32, 16), (0, 255, 0, 255)).save('kv1/gfx/%s.tga' % name)
)PY";

void Start() {
  static bool started;
  if (started) return;
  started = true;
  const ScratchDir& dir = HostTest_StartEngine("window_info", {"-window", "-width", "640", "-height", "480"});
  dir.WriteFile("fixtures.py", kFixtures);
  ASSERT_EQ(system(("cd '" + dir.Path() + "' && /usr/bin/python3 fixtures.py").c_str()), 0);
  Window_Console("vid_conwidth 640; vid_conheight 480; r_restart; r_textshadow 0\n");
  for (const char* slot : {"default", "centerprint", "infobar", "sbar"})
    Window_Console((std::string("loadfont ") + slot + " gfx/solid\n").c_str());
}

// The client as the layers see it in a game, put back afterwards.
struct InGame {
  InGame() {
    saved_stage = cls.signon_stage;
    saved_state = cls.state;
    cls.signon_stage = 4;
    cls.state = ca_connected;
    key_dest = key_game;
    cl.intermission = 0;
  }
  ~InGame() {
    cls.signon_stage = saved_stage;
    cls.state = saved_state;
    cls.connection = nullptr;
  }
  int saved_stage;
  ClientConnState saved_state;
};

struct Frame {
  std::vector<unsigned char> rgb;
  const unsigned char* At(int x, int y) const { return &rgb[(static_cast<size_t>(479 - y) * 640 + x) * 3]; }
  bool Red(int x, int y) const { return At(x, y)[0] > 200 && At(x, y)[1] < 40 && At(x, y)[2] < 40; }
  bool White(int x, int y) const { return At(x, y)[0] > 200 && At(x, y)[1] > 200 && At(x, y)[2] > 200; }
  int Grey(int x, int y) const { return At(x, y)[1]; }  // green channel of a grey pixel
};

void ClearGrey() {
  Draw_Invalidate2D();
  Draw_ResetClipArea();
  glClearColor(0.5f, 0.5f, 0.5f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

Frame Read() {
  Frame f;
  f.rgb.resize(640 * 480 * 3);
  glFinish();
  glReadPixels(0, 0, 640, 480, GL_RGB, GL_UNSIGNED_BYTE, f.rgb.data());
  return f;
}

TEST(WindowInfoLayers, CentreMessageIsCentredWithColoursAndStartsHigherPastFourLines) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  InGame game;
  Window_Console("cprint \"^1Red^7White\"\n");
  ClearGrey();
  SCR_DrawCenterMessage();
  Frame f = Read();
  const int row = 168;  // 35% of 480
  // "RedWhite" is 8 cells of 8: x 288..351, red first, then white.
  for (int x = 288; x < 312; x++) EXPECT_TRUE(f.Red(x, row + 4)) << x;
  for (int x = 312; x < 352; x++) EXPECT_TRUE(f.White(x, row + 4)) << x;
  EXPECT_EQ(f.Grey(287, row + 4), 128);
  EXPECT_EQ(f.Grey(352, row + 4), 128);
  EXPECT_EQ(f.Grey(320, row - 1), 128);
  EXPECT_EQ(f.Grey(320, row + 8), 128);

  Window_Console("cprint \"A\\nBB\\nC\\nD\\nE\"\n");
  EXPECT_EQ(scr_center.lines, 5);
  ClearGrey();
  SCR_DrawCenterMessage();
  f = Read();
  EXPECT_EQ(f.Grey(316, 47), 128);
  EXPECT_TRUE(f.White(316, 48));   // "A" at x 316
  EXPECT_TRUE(f.White(312, 56));   // "BB" at x 312..327, the next row
  EXPECT_EQ(f.Grey(311, 56), 128);
  EXPECT_TRUE(f.White(316, 87));   // "E" in the fifth row
  EXPECT_EQ(f.Grey(316, 88), 128);
  scr_center.time_left = 0;
}

TEST(WindowInfoLayers, FinaleTextPrintsSlowlyWithEachLineCentredForItsFullWidth) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  InGame game;
  Window_Console("scr_printspeed 8\n");
  cl.time = 100;
  SCR_SetCenterMessage("ABCDEFGHIJ\nKLMNOPQRST");
  cl.intermission = 2;
  cl.time = 102;  // 2 seconds at 8 characters a second: 16 shown
  ClearGrey();
  SCR_DrawCenterPrint();
  Frame f = Read();
  const int row = 168;
  EXPECT_TRUE(f.White(280, row) && f.White(359, row));  // the whole first line, x 280..359
  EXPECT_TRUE(f.White(280, row + 8) && f.White(327, row + 8));  // six of the second, at its full-width place
  EXPECT_EQ(f.Grey(328, row + 8), 128);
  cl.time = 101.9;  // 15.2: one fewer
  ClearGrey();
  SCR_DrawCenterPrint();
  EXPECT_EQ(Read().Grey(320, row + 8), 128);
  cl.intermission = 0;
  cl.time = 0;
  Window_Console("scr_printspeed 0\n");
}

TEST(WindowInfoLayers, BrandSitsWhereShowbrandSays) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  struct Row {
    const char* value;
    int x, y;  // top left of the 32 x 16 picture; -1 nothing drawn
  } rows[] = {{"1", 0, 464},   {"2", 304, 464}, {"3", 608, 464}, {"4", 608, 232}, {"5", 608, 0},
              {"6", 304, 0},   {"7", 0, 0},     {"8", 0, 232},   {"0.5", -1, 0},  {"9", -1, 0}};
  for (const Row& row : rows) {
    Window_Console((std::string("showbrand ") + row.value + "\n").c_str());
    ClearGrey();
    SCR_DrawBrand();
    Frame f = Read();
    int green = 0;
    for (int y = 0; y < 480; y += 4)
      for (int x = 0; x < 640; x += 4) green += f.At(x, y)[1] > 200 && f.At(x, y)[0] < 40;
    if (row.x < 0) {
      EXPECT_EQ(green, 0) << row.value;
      continue;
    }
    EXPECT_EQ(green, 8 * 4) << row.value;
    EXPECT_GT(f.At(row.x, row.y)[1], 200) << row.value;
    EXPECT_GT(f.At(row.x + 31, row.y + 15)[1], 200) << row.value;
  }
  Window_Console("showbrand 0\n");
}

TEST(WindowInfoLayers, LevelStatsUseTheShortFormWithoutATotalAndKeepTheMapLineClearOfTheClock) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  InGame game;
  sbar_x = 0, sbar_y = 100;
  cl.time = 65;  // " 1:05": five columns ending at x 312
  strcpy(cl.level_name, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLM");
  struct Row {
    int total_secrets;
    bool slash;  // " /  5" follows the found count at x 280
  } rows[] = {{0, false}, {5, true}};
  for (const Row& row : rows) {
    cl.stats[13] = 2;
    cl.stats[11] = row.total_secrets;
    ClearGrey();
    Sbar_DrawLevelStats();
    Frame f = Read();
    EXPECT_TRUE(f.White(184, 104)) << row.total_secrets;  // "Secrets:" from x 184
    EXPECT_TRUE(f.White(264, 104)) << row.total_secrets;  // "2" in the third column after it
    EXPECT_EQ(f.White(280, 104), row.slash) << row.total_secrets;
    EXPECT_EQ(f.Grey(8, 104), 128);  // no monsters, no line
    // ":" and the name, cut to 38 - 5 = 33 columns: x 8..271; the clock's "1" at 280.
    EXPECT_TRUE(f.White(8, 112) && f.White(271, 112));
    EXPECT_EQ(f.Grey(272, 112), 128);
    EXPECT_TRUE(f.White(280, 112) && f.White(311, 112));
  }
  memset(cl.stats, 0, sizeof(cl.stats));
  cl.level_name[0] = 0;
  cl.time = 0;
}

// Top-left corners of the green 32 x 16 pictures in the frame, scanned every 4 units.
std::vector<std::pair<int, int>> GreenCorners(const Frame& f) {
  std::vector<std::pair<int, int>> corners;
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 640; x++) {
      bool green = f.At(x, y)[1] > 200 && f.At(x, y)[0] < 40;
      bool left = x > 0 && f.At(x - 1, y)[1] > 200 && f.At(x - 1, y)[0] < 40;
      bool above = y > 0 && f.At(x, y - 1)[1] > 200 && f.At(x, y - 1)[0] < 40;
      if (green && !left && !above) corners.push_back({x, y});
    }
  return corners;
}

TEST(WindowInfoLayers, IconsAndOverlayPicturesSitWhereTheySay) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  InGame game;
  using Corners = std::vector<std::pair<int, int>>;
  // The net icon after 0.3 s without a message.
  cl.last_received_message = static_cast<float>(host_realtime - 1);
  ClearGrey();
  SCR_DrawNetIcon();
  EXPECT_EQ(GreenCorners(Read()), (Corners{{64, 0}}));
  cl.last_received_message = static_cast<float>(host_realtime);
  // The pause icon centred while paused.
  cl.paused = true;
  ClearGrey();
  SCR_DrawPauseIcon();
  EXPECT_EQ(GreenCorners(Read()), (Corners{{304, 232}}));
  cl.paused = false;
  // The turtle from the third slow frame in a row.
  Window_Console("showturtle 1\n");
  cl.previous_time = 0, cl.time = 0.2;
  for (int frame = 1; frame <= 3; frame++) {
    ClearGrey();
    SCR_DrawTurtleIcon();
    EXPECT_EQ(GreenCorners(Read()).size(), frame == 3 ? 1u : 0u) << frame;
  }
  cl.previous_time = 0.2, cl.time = 0.25;  // a fast frame starts the count again
  ClearGrey();
  SCR_DrawTurtleIcon();
  EXPECT_TRUE(GreenCorners(Read()).empty());
  Window_Console("showturtle 0\n");
  cl.previous_time = cl.time = 0;
  // Overlay pictures at their positions; a hidden one is not drawn.
  CL_ResetLevelState();
  InGame again;
  SHOWLMP_Add("a", "gfx/overlay", 100, 200);
  SHOWLMP_Add("b", "gfx/overlay", 300, 40);
  SHOWLMP_Add("c", "gfx/overlay", 500, 400);
  SHOWLMP_Remove("b");
  ClearGrey();
  SCR_DrawOverlayPictures();
  EXPECT_EQ(GreenCorners(Read()), (Corners{{100, 200}, {500, 400}}));
}

TEST(WindowInfoLayers, InfobarDrawsColouredTextOnTheBlackBottomBarOrPrintsItsUsage) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  InGame game;
  EXPECT_EQ(Window_Console("infobar 5\n"), "usage:\ninfobar expiretime \"string\"\n");
  Window_Console("infobar 5 \"^1hello\"\n");
  EXPECT_FLOAT_EQ(scr_infobar_timeleft, 5);
  scr_state.console_bottom_margin = 8;
  ClearGrey();
  SCR_DrawInfobarAndDownloads();
  Frame f = Read();
  // Half-transparent black over grey across the width, "hello" red in the middle.
  EXPECT_NEAR(f.Grey(4, 476), 64, 3);
  EXPECT_NEAR(f.Grey(635, 472), 64, 3);
  EXPECT_EQ(f.Grey(4, 471), 128);
  for (int x = 300; x < 340; x += 3) EXPECT_TRUE(f.Red(x, 475)) << x;
  EXPECT_NEAR(f.Grey(298, 475), 64, 3);
  scr_infobar_timeleft = 0;
  scr_state.console_bottom_margin = 0;
}

// A line 12 high from y0 whose half-black backing starts at x and whose
// first drawn (non-space) cell starts at ink, right-aligned to the edge.
void ExpectPerfLine(const Frame& f, int x, int ink, int y0, bool red) {
  for (int y : {y0, y0 + 11}) {
    EXPECT_EQ(f.Grey(x - 1, y), 128) << y;
    if (ink > x) {
      EXPECT_NEAR(f.Grey(x, y), 64, 3) << y;
    }
    EXPECT_TRUE(red ? f.Red(ink, y) : f.White(ink, y)) << y;
    EXPECT_TRUE(red ? f.Red(639, y) : f.White(639, y)) << y;
  }
}

TEST(WindowInfoLayers, FpsAndTimeLinesSitRightAlignedAtTheBottomAndSbarInfoPosLiftsThem) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  InGame game;
  Window_Console("showfps 1; showtime 1; showtime_format ABCDEF; sbar_info_pos 0\n");
  sbar_fps = 0.5;  // "   2 spf" in red: 8 cells of 12
  for (int lift : {0, 24}) {
    Window_Console(("sbar_info_pos " + std::to_string(lift) + "\n").c_str());
    ClearGrey();
    Sbar_DrawPerfInfo();
    Frame f = Read();
    ExpectPerfLine(f, 640 - 96, 640 - 60, 456 - lift, true);   // the fps line above
    ExpectPerfLine(f, 640 - 72, 640 - 72, 468 - lift, false);  // the time line, 6 cells
    EXPECT_EQ(f.Grey(639, 455 - lift), 128);
    if (lift) {
      EXPECT_EQ(f.Grey(639, 480 - lift), 128);
    }
  }
  Window_Console("showfps 0; showtime 0; showtime_format %H:%M:%S; sbar_info_pos 0\n");
}

TEST(WindowInfoLayers, PerfLineTexts) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  struct Row {
    const char* set;
    double fps;
    float velocity[3];
    int line;
    const char* text;
    bool red;
  } rows[] = {
      {"showfps 1", 0.5, {}, PERF_FPS, "   2 spf", true},
      {"showfps 1", 59.6, {}, PERF_FPS, "  60 fps", false},
      {"showfps 2", 50, {}, PERF_FPS, " 20.000 mspf", false},
      // No frame counted yet: the inverse forms must not divide by zero.
      {"showfps 2", 0, {}, PERF_FPS, "  0.000 mspf", true},
      {"showfps 1", 0, {}, PERF_FPS, "   0 spf", true},
      {"showspeed 3", 0, {320, 0, 0}, PERF_SPEED, "44 (44) km/h", false},
      {"showspeed 7", 0, {30, 40, 120}, PERF_SPEED, "130 (50) mu/s", false},
      {"showblur 1", 0, {}, PERF_BLUR, " 25% blur", false},
      // The top speed in the unit of showspeed (here 0, so unit 1), both at the current speed.
      {"showtopspeed -1", 0, {30, 40, 0}, PERF_TOPSPEED, "^xf8850^xf88 (^xf8850^xf88) mu/s", false},
  };
  cl.motionbluralpha = 0.25f;
  for (const Row& row : rows) {
    Window_Console((std::string(row.set) + "\n").c_str());
    sbar_fps = row.fps;
    memcpy(cl.movement_velocity, row.velocity, sizeof(row.velocity));
    PerfLines lines;
    Sbar_BuildPerfLines(&lines);
    EXPECT_STREQ(lines.text[row.line], row.text) << row.set << " at " << row.fps;
    if (row.line == PERF_FPS) {
      EXPECT_EQ(lines.fps_red, row.red) << row.fps;
    }
    Window_Console("showfps 0; showspeed 0; showblur 0; showtopspeed 0\n");
  }
  memset(cl.movement_velocity, 0, sizeof(cl.movement_velocity));
}

TEST(WindowInfoLayers, FrameRateIsCountedPerSecondAndAHitchRestartsTheSecond) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  const double saved = host_realtime, t = 1e6;
  host_realtime = t;  // far past the next update: a hitch
  Sbar_CountFrame();
  for (int i = 1; i <= 9; i++) {
    host_realtime = t + 0.1 * i;
    Sbar_CountFrame();
  }
  host_realtime = t + 1.0;
  Sbar_CountFrame();
  EXPECT_NEAR(sbar_fps, 10, 1e-6);
  host_realtime = t + 5;  // 4 s without a frame
  Sbar_CountFrame();
  EXPECT_NEAR(sbar_fps, 0.25, 1e-6);
  host_realtime = t + 5.5;  // the next second starts at the hitch, not where it left off
  Sbar_CountFrame();
  EXPECT_NEAR(sbar_fps, 0.25, 1e-6);
  host_realtime = t + 6;
  Sbar_CountFrame();
  EXPECT_NEAR(sbar_fps, 2, 1e-6);
  host_realtime = saved;
}

TEST(WindowInfoLayers, NetGraphBoxesSitAtTheBottomRight) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  InGame game;
  static NetConnection connection;  // no traffic: only the backgrounds and "0"
  cls.connection = &connection;
  Window_Console("shownetgraph 1\n");
  ClearGrey();
  SCR_DrawNetGraph();
  Frame f = Read();
  const int y = 480 - 126;
  for (int x : {640 - 242, 640 - 120}) {
    EXPECT_EQ(f.Grey(x - 1, y + 10), 128) << x;
    EXPECT_NEAR(f.Grey(x + 60, y), 64, 3) << x;
    EXPECT_NEAR(f.Grey(x + 119, y + 69), 64, 3) << x;
    EXPECT_EQ(f.Grey(x + 60, y - 1), 128) << x;
    EXPECT_TRUE(f.White(x, y + 70)) << x;      // the label's first cell
    EXPECT_TRUE(f.White(x + 7, y + 85)) << x;  // "0"
    EXPECT_NEAR(f.Grey(x + 8, y + 85), 64, 3) << x;
    EXPECT_EQ(f.Grey(x + 60, y + 86), 128) << x;
  }
  EXPECT_EQ(f.Grey(640 - 121, y + 10), 128);  // the gap between the two
  Window_Console("shownetgraph 0\n");
}

TEST(WindowInfoLayers, NetGraphDropsRedToTheTopForALostPacketAndCountsTheLastSecond) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  static NetPacketLogEntry ring[NET_PACKETLOG];
  memset(ring, 0, sizeof(ring));
  // Placed by age at x + 120 * (1 - age / 4): 2 s old at +60, lost at +90, fresh at +105.
  ring[0] = {host_realtime - 2, 900, 900, 900};  // too old for the total
  ring[1] = {host_realtime - 1, 0, -1, 0};
  ring[2] = {host_realtime - 0.5, 100, 200, 50};
  const int x = 100, y = 100;
  ClearGrey();
  SCR_DrawNetGraphBox(x, y, 120, 70, "", 0, ring, 1.0f / 1500, 8);
  Frame f = Read();
  int red_top = 0;
  for (int px = x + 86; px <= x + 94; px++)
    for (int py = y; py <= y + 3; py++) red_top += f.Red(px, py);
  EXPECT_GT(red_top, 0);
  // "350": three cells under the graph.
  EXPECT_TRUE(f.White(x, y + 78) && f.White(x + 23, y + 78));
  EXPECT_NEAR(f.Grey(x + 24, y + 78), 64, 3);
}

TEST(WindowInfoLayers, SpeedsBlockSitsAboveTheStatusBarAndClearsTheCounters) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  InGame game;
  Window_Console("r_speeds 1\n");
  scr_state.sbar_lines = 48;
  r_view.stats.world_surfaces = 5;
  ClearGrey();
  R_TimeReport_EndFrame();
  Frame f = Read();
  // Eight lines of 8 end at the status bar: rows 368..431, the first (no location) empty.
  EXPECT_EQ(f.Grey(630, 367), 128);
  EXPECT_NEAR(f.Grey(630, 370), 64, 3);
  EXPECT_TRUE(f.White(16, 376));  // "  0 renders" from x 0, spaces left undrawn
  EXPECT_NEAR(f.Grey(8, 376), 64, 3);
  EXPECT_EQ(f.Grey(630, 432), 128);
  std::string block = R_TimeReport_LastBlock();
  EXPECT_EQ(block.find("\n  0 renders org:'"), 0u) << block;
  EXPECT_NE(block.find("   -1 viewleaf   -1 cluster-1 area"), std::string::npos) << block;
  EXPECT_NE(block.find("      5 surfaces"), std::string::npos) << block;
  EXPECT_EQ(r_view.stats.world_surfaces, 0);
  R_TimeMark("ignored");  // r_speeds 1 takes no marks
  EXPECT_STREQ(R_TimeReport_Text(), "");
  // A defined place is named on the first line; coordinates never are.
  const float hall[3] = {0, 0, 0};
  CL_Locs_AddNode(hall, hall, "the hall");
  R_TimeReport_EndFrame();
  EXPECT_EQ(std::string(R_TimeReport_LastBlock()).find("Location: the hall\n  0 renders"), 0u) << R_TimeReport_LastBlock();
  CL_Locs_Clear();
  Window_Console("r_speeds 0\n");
  scr_state.sbar_lines = 0;
}

TEST(WindowInfoLayers, TimingMarksWrapAtTheLineWidthAndPadToTheWidest) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  InGame game;
  Window_Console("r_speeds 3\n");
  R_TimeReport_BeginFrame();
  ASSERT_TRUE(R_TimeReport_Active());
  // "%8i %s" with an 11-character name is 20 characters: four fit in 80 columns.
  for (int i = 0; i < 5; i++) R_TimeMark("abcdefghijk");
  std::string text = R_TimeReport_Text();
  ASSERT_EQ(text.size(), 101u) << text;
  EXPECT_EQ(text[80], '\n');
  R_TimeMark("x");  // padded to the widest entry so far
  text = R_TimeReport_Text();
  EXPECT_EQ(text.substr(101).size(), 20u) << text;
  EXPECT_EQ(text.substr(109), " x          ") << text;
  R_TimeMark(std::string(300, 'n').c_str());  // cut to 255 characters
  text = R_TimeReport_Text();
  EXPECT_EQ(text.size() - text.rfind('\n') - 1, 255u);
  // Out of the game nothing is shown and the counters stay.
  cls.signon_stage = 3;
  r_view.stats.world_surfaces = 3;
  R_TimeReport_EndFrame();
  EXPECT_EQ(r_view.stats.world_surfaces, 3);
  R_TimeReport_BeginFrame();
  EXPECT_FALSE(R_TimeReport_Active());
  Window_Console("r_speeds 0\n");
}

}  // namespace
