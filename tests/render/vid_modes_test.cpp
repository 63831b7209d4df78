// The shared video layer with a stand-in mode set: command-line sizes,
// fallbacks one setting at a time, restarts, the menu's mode list, gamma
// clamping and the identity ramps.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "core/cmd.h"
#include "core/cvar.h"
#include "render/vid.h"
#include "support/engine_harness.h"

namespace {
std::vector<VideoMode> attempts;
bool (*accept)(const VideoMode&);
// Records the mode before judging it, so refused attempts count too.
int StandInModeSet(VideoMode* mode) {
  attempts.push_back(*mode);
  return accept(*mode) ? 1 : 0;
}
}  // namespace

class VidModesTest : public ::testing::Test {
 protected:
  // Resets accept and attempts, which otherwise keep what an earlier test in the same process left
  // there.
  void SetUp() override {
    NfTest_StartCore();
    VID_InitShared();
    vid_open_video_mode = StandInModeSet;
    accept = [](const VideoMode&) { return true; };
    attempts.clear();
  }
};

TEST_F(VidModesTest, CommandLineSizesFillTheMissingSide) {
  struct Case {
    std::vector<std::string> args;
    // A missing side follows from 4:3, as 800 * 3 / 4 = 600, while two given sides stay as they
    // are, even 1024x700. With both window switches present the result is full screen.
    int width, height, fullscreen;
  } cases[] = {{{"-width", "800"}, 800, 600, 1},
               {{"-height", "600"}, 800, 600, 1},
               {{"-window", "-fullscreen", "-width", "1024", "-height", "700"}, 1024, 700, 1},
               {{"-safe", "-bpp", "16"}, 640, 480, 0}};
  for (const Case& c : cases) {
    NfTest_SetArgs(c.args);
    // Each case runs in a child process, so its cvars and its entry in attempts vanish with it and
    // the size is 1 every time. A failed expectation in the child would not reach the parent,
    // hence the exit codes 0 and 3.
    EXPECT_EXIT(
        {
          ConsoleCapture console;
          VID_OpenWithFallbacks();
          bool ok = vid_width.integer == c.width && vid_height.integer == c.height &&
                    vid_fullscreen.integer == c.fullscreen && attempts.size() == 1 &&
                    console.Text().find("Video Mode: ") != std::string::npos;
          exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "")
        << c.args[0];
  }
}

TEST_F(VidModesTest, FallbacksRelaxOneSettingAtATime) {
  Cvar_SetQuick(&vid_stereobuffer, "1");
  Cvar_SetQuick(&vid_samples, "4");
  Cvar_SetQuick(&vid_width, "1280");
  Cvar_SetQuick(&vid_height, "1024");
  // Takes three tries: stereo with 4 samples, then 4 samples without stereo, then neither.
  accept = [](const VideoMode& m) { return !m.stereobuffer && m.samples == 1; };  // refuses stereo and AA
  ConsoleCapture console;
  VID_OpenWithFallbacks();
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_TRUE(attempts[0].stereobuffer && attempts[0].samples == 4);
  EXPECT_TRUE(!attempts[1].stereobuffer && attempts[1].samples == 4);
  EXPECT_EQ(attempts[2].width, 1280);  // the later fallbacks are not applied
  EXPECT_NE(console.Text().find("Desired video mode fail, trying fallbacks...\nVideo Mode: fullscreen 1280x1024x32\n"),
            std::string::npos);
  EXPECT_EQ(vid_pixel_width, 1280);
}

TEST_F(VidModesTest, NoModeAtAllIsFatal) {
  accept = [](const VideoMode&) { return false; };
  // The death test matches its pattern against stderr alone, so the child first points stdout
  // there to have the fatal message seen.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        VID_OpenWithFallbacks();
      },
      ::testing::ExitedWithCode(1), "Video modes failed");
}

TEST_F(VidModesTest, RestartPrintsBothModesAndFallsBackToTheLastWorkingOne) {
  ConsoleCapture console;
  VID_Restart();  // before the first opening: nothing at all
  EXPECT_EQ(console.Text(), "");
  Cvar_SetQuick(&vid_fullscreen, "0");
  VID_OpenWithFallbacks();
  // Changing the variables leaves the open window alone; they count as the wanted mode once
  // VID_Restart runs.
  Cvar_SetQuick(&vid_width, "320");
  Cvar_SetQuick(&vid_height, "200");
  Cvar_SetQuick(&vid_samples, "2");
  // Refuses just the new width, so the restart fails and the earlier 640x480 can open again.
  accept = [](const VideoMode& m) { return m.width != 320; };
  console.Clear();
  VID_Restart();
  EXPECT_NE(console.Text().find("VID_Restart: changing from window 640x480x32bpp, to window 320x200x32bpp (2x AA).\n"
                                "Video mode change failed\nVideo Mode: window 640x480x32\n"),
            std::string::npos);
}

TEST_F(VidModesTest, ModeListSortsAndDropsRepeats) {
  VideoModeEntry modes[] = {{800, 600, 32, 60, 1, 1}, {640, 480, 32, 60, 1, 1}, {0, 0, 32, 60, 1, 1},
                            {640, 480, 16, 60, 1, 1}, {640, 480, 32, 60, 2, 1}};
  // Five entries become three: 0x0 is dropped, and with these flags the 16-bit 640x480 merges with
  // the 32-bit one, while the 2:1 pixel aspect remains an entry of its own.
  EXPECT_EQ(VID_SortModeList(modes, 5, false, false, true), 3);
  EXPECT_EQ(modes[0].width, 640);
  // Packs two checks into one number: 1 * 10 + 2 = 12.
  EXPECT_EQ(modes[0].pixelheight_num * 10 + modes[1].pixelheight_num, 12);  // aspect 1:1 before 2:1
  EXPECT_EQ(modes[2].width, 800);
  EXPECT_EQ(VID_SortModeList(modes, 0, true, true, true), 0);
}

TEST_F(VidModesTest, GammaVariablesAreClampedAndTheIdentityIsTrivial) {
  Cvar_SetQuick(&v_gamma, "10");
  Cvar_SetQuick(&v_color_grey_r, "1");
  Cvar_SetQuick(&v_color_enable, "1");
  unsigned before = vid_gamma_change_counter;
  VID_ApplyGamma(false, 256);
  EXPECT_STREQ(v_gamma.string, "5");
  EXPECT_FLOAT_EQ(v_color_grey_r.value, 0.95f);
  EXPECT_FALSE(vid_gamma_trivial);
  EXPECT_GT(vid_gamma_change_counter, before);
  // v_gamma still holds 5 here, yet the result is trivial: with v_color_enable at 1 the colour
  // variables decide, and grey 0.5 is neutral.
  Cvar_SetQuick(&v_color_grey_r, "0.5");
  VID_ApplyGamma(false, 256);
  EXPECT_TRUE(vid_gamma_trivial);
  // Three ramps of 256 entries lie back to back, channel c starting at c * 256.
  unsigned short ramps[3 * 256];
  VID_BuildGammaRamp(ramps, 256);
  for (int c = 0; c < 3; c++) {
    EXPECT_EQ(ramps[c * 256 + 0], 0);
    // The ideal is 128 * 257 = 32896; the tolerance is little more than one step of 257.
    EXPECT_NEAR(ramps[c * 256 + 128], 128 * 65535 / 255, 300);
    EXPECT_EQ(ramps[c * 256 + 255], 65535);
  }
  Cvar_SetQuick(&v_contrastboost, "1.5");
  before = vid_gamma_change_counter;
  VID_ApplyGamma(false, 256);
  EXPECT_FALSE(vid_gamma_trivial);
  VID_ApplyGamma(false, 256);
  EXPECT_EQ(vid_gamma_change_counter, before + 1);  // unchanged values do not count
}
