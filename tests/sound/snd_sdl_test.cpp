// The SDL output driver's format retry chain, with a stand-in for the
// device's open that refuses chosen formats or offers another: the requests
// step down as the threshold table gives, a device's offer is retried as
// suggested, and a restart keeps the first rate. Accepted formats open
// SDL's real device (the dummy driver the tests run with).
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "host/host_test_support.h"
#include "sound/snd_local.h"

namespace {

std::vector<std::vector<int>> requests;  // frequency, bits, channels of each open
int highest_accepted;                    // frequencies above are refused
int offered;                             // non-zero: what the device offers instead of other rates

bool StandIn(const SndSysDeviceFormat* wanted, SndSysDeviceFormat* obtained) {
  requests.push_back({wanted->frequency, wanted->format == 0x0008 ? 8 : 16, wanted->channels});
  if (wanted->frequency > highest_accepted) return false;
  if (offered && wanted->frequency != offered) {
    *obtained = *wanted;
    obtained->frequency = offered;
    return true;
  }
  return SndSys_OpenSdlDevice(wanted, obtained);
}

class SoundDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SndSys_OpenDevice = StandIn;
    highest_accepted = 0;
    HostTest_StartEngine("sound_driver");
  }
};

TEST_F(SoundDriver, RefusedFormatsStepDownTheChainThenARestartKeepsTheRate) {
  ASSERT_EQ(snd_renderbuffer, nullptr);  // the start-up found nothing it could open
  {
    ConsoleCapture console;
    requests.clear();
    S_Startup();
    EXPECT_EQ(requests, (std::vector<std::vector<int>>{{48000, 16, 2},
                                                       {44100, 16, 2},
                                                       {22050, 16, 2},
                                                       {11025, 16, 2},
                                                       {11025, 8, 2},
                                                       {11025, 8, 1},
                                                       {8000, 8, 1}}));
    EXPECT_NE(console.Text().find("S_Startup: sound output initialization FAILED\n"), std::string::npos);
    EXPECT_NE(console.Text().find("S_Startup: SndSys_Init failed.\n"), std::string::npos) << console.Text();
    EXPECT_EQ(snd_renderbuffer, nullptr);
  }
  {
    ConsoleCapture console;
    highest_accepted = 22050;
    S_Startup();
    EXPECT_NE(console.Text().find("Sound format: 22050Hz, 2 channels, 16 bits per sample\n"), std::string::npos)
        << console.Text();
    ASSERT_NE(snd_renderbuffer, nullptr);
    EXPECT_EQ(snd_renderbuffer->maxframes, 11025u);
    EXPECT_EQ(snd_speed.integer, 22050);
  }
  {
    // A device that offers 44100 Hz: the offer is closed and asked for again.
    ConsoleCapture console;
    S_ReleaseOutput();
    EXPECT_EQ(snd_renderbuffer, nullptr);
    highest_accepted = 96000;
    offered = 44100;
    Cvar_SetQuick(&snd_speed, "32000");
    requests.clear();
    S_Startup();
    std::string text = console.Text();
    EXPECT_NE(text.find("S_Startup: sound speed has changed! This is NOT supported yet. Falling back to previous "
                        "speed (22050 Hz)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("           Driver has suggested 44100Hz, 16 bit, 2 channels. Retrying...\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(requests, (std::vector<std::vector<int>>{{22050, 16, 2}, {44100, 16, 2}}));
    EXPECT_NE(text.find("Sound format: 44100Hz, 2 channels, 16 bits per sample\n"), std::string::npos) << text;
    EXPECT_EQ(S_GetOutputSpeed(), 44100u);
  }
}

}  // namespace
