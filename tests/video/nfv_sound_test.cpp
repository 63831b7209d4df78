// A video's companion ".wav" plays while its stream is open: started at
// once on a channel of its own for every open, heard everywhere, and
// stopped with the stream; a video without one opens silently.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "host/host_test_support.h"
#include "video/nfv_decode.h"
#include "sound/snd_local.h"
#include "sound/wav_fixture.h"

TEST(NfvSound, CompanionSoundPlaysPerStreamAndStopsWithIt) {
  const ScratchDir& dir = HostTest_StartEngine("nfv_sound", {"-simsound"});
  ASSERT_NE(snd_renderbuffer, nullptr);
  std::string header = std::string("NFVideo\0\0\1\0\x08\0\x08\0\x1e\0\0\0\0\0\0", 22);
  dir.WriteFile("kv1/video/intro.nfv", header);
  dir.WriteFile("kv1/video/mute.nfv", header);
  dir.WriteFile("kv1/video/intro.wav", Wav16(1, 48000, std::vector<int16_t>(4800, 1000)));

  auto playing = [] {
    std::vector<int> rows;
    for (uint32_t i = 0; i < total_channels; i++)
      if (channels[i].sfx) rows.push_back(static_cast<int>(i));
    return rows;
  };
  S_StopAllChannels();
  NfvStream* a = nfvsimpledecode_openstream("video/intro.nfv", nullptr);
  NfvStream* b = nfvsimpledecode_openstream("video/intro.nfv", nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::vector<int> rows = playing();
  ASSERT_EQ(rows.size(), 2u);
  for (int row : rows) {
    EXPECT_EQ(channels[row].entity, -1);
    EXPECT_EQ(channels[row].distance_factor, 0.0f);
    EXPECT_LE(channels[row].position, 0);
  }
  NfvStream* mute = nfvsimpledecode_openstream("video/mute.nfv", nullptr);
  ASSERT_NE(mute, nullptr);
  EXPECT_EQ(playing(), rows);
  nfvsimpledecode_closestream(mute);
  nfvsimpledecode_closestream(a);
  EXPECT_EQ(playing().size(), 1u);
  nfvsimpledecode_closestream(b);
  EXPECT_TRUE(playing().empty());
}
