// The PCM stream engine on the stand-in's mixer: what a request opens, the
// buffer size from the device's play block and rates, the play position the
// channel-info effect reports while the buffer loops, and shutdown
// releasing exactly what initialisation opened.
#include <cstring>
#include <string>
#include <vector>
#include "ostrel/app/ahi_test_support.h"

namespace {
// Opens streams with initAHIStream, reads the outcome from the shared ahi_stream record and the
// ostrel_calls log, and closes them again with shutdownAHIStream. The log also collects the set-up
// calls, so it is cleared before a shutdown whose calls are compared. The list below is the log of
// closing a fully opened stream, in order. The failure test cuts its expectations out of it by
// index, so adding or moving an entry means changing those indexes as well.
const std::vector<std::string> full_release = {
    "AHI_SetEffect 80000005", "AHI_ControlAudio Play 0", "AHI_UnloadSound 0", "AHI_FreeAudio", "DropInterface",
    "CloseDevice ahi.device", "CloseLibrary ahi.device", "DeleteIORequest",   "DeletePort"};
}  // namespace

// The rows cover how a request is corrected: rate 0 becomes 44100, 11025.9 is cut to 11025, 3
// channels become 2 and 12 bits become 16.
TEST(PcmStream, RequestsChooseRateChannelsAndBits) {
  struct Case {
    float rate, channels, bits;
    uint32_t mixrate, chans, depth, type;
  } cases[] = {
      {0.0f, 2.0f, 16.0f, 44100, 2, 16, AHIST_S16S},     {22050.0f, 1.0f, 8.0f, 22050, 1, 8, AHIST_M8S},
      {48000.0f, 3.0f, 12.0f, 48000, 2, 16, AHIST_S16S}, {11025.9f, 1.0f, 16.0f, 11025, 1, 16, AHIST_M16S},
      {44100.0f, 2.0f, 8.0f, 44100, 2, 8, AHIST_S8S},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.channels) + " " + std::to_string(c.bits));
    AhiScratch dir;
    ahi_audiodebug = 1;
    ASSERT_EQ(initAHIStream(c.rate, c.channels, c.bits), 1);
    EXPECT_EQ(ahi_stream.mixrate, c.mixrate);
    EXPECT_EQ(ahi_stream.rate, c.mixrate);
    EXPECT_EQ(ahi_stream.channels, c.chans);
    EXPECT_EQ(ahi_stream.bits, c.depth);
    EXPECT_EQ(ahi_stream.one, 1u);
    EXPECT_EQ(ahi_stream.mixbuffer, ahi_stream.buffer);
    // Bytes in one frame: 2 channels of 16 bits give 4, so the 65536-byte buffer loads as 16384
    // frames, while 8-bit mono gives 1 and 65536 frames.
    uint32_t frame = c.chans * c.depth / 8;
    EXPECT_EQ(CallsStarting("AHI_AllocAudio "),
              std::vector<std::string>{"AHI_AllocAudio id 00000000 freq " + std::to_string(c.mixrate) +
                                       " channels 1 sounds 1 player no 00000000"});
    EXPECT_EQ(CallsStarting("AHI_LoadSound"),
              std::vector<std::string>{"AHI_LoadSound 0 type " + std::to_string(c.type) + " frames " +
                                       std::to_string(65536 / frame)});
    std::string head = "AHI sound initialisation\n...Frequency: " + std::to_string(c.mixrate) +
                       " Hz\n...Channels: " + std::to_string(c.chans) + "\n...Bits: " + std::to_string(c.depth) +
                       "\nAHI audio initialized\nAHI mode: Software mixer:HiFi 16 bit stereo (00000000)\nOutput: " +
                       std::to_string(c.depth) + "bit " + (c.chans == 1 ? "mono" : "stereo") + "\n";
    // Only the start of the output is compared; lines printed after it do not affect the test.
    EXPECT_EQ(ostrel_test_printed.substr(0, head.size()), head);
    shutdownAHIStream();
  }
}

// The length in bytes is the play block times the stream rate over the mixing rate, with 65536 as
// the lower limit. The second row gives 100000 x 22050 / 44100 = 50000 and is raised to 65536; the
// third gives 200000 and is kept. In 16-bit stereo, samples are length / 2 and frames length / 4.
TEST(PcmStream, BufferLengthFromThePlayBlockAndRates) {
  struct Case {
    uint32_t maxplaysamples, mixfreq;
    float rate;
    uint32_t length, samples, frames;
  } cases[] = {
      // 1024 x 44100 / 48000 = 940: the smallest buffer instead.
      {1024, 48000, 44100.0f, 65536, 32768, 16384},
      {100000, 44100, 22050.0f, 65536, 32768, 16384},
      {100000, 22050, 44100.0f, 200000, 100000, 50000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxplaysamples);
    AhiScratch dir;
    Ahi_SetModeAttrs(c.maxplaysamples, c.mixfreq);
    ASSERT_EQ(initAHIStream(c.rate, 2.0f, 16.0f), 1);
    EXPECT_EQ(ahi_stream.bufferlength, c.length);
    EXPECT_EQ(ahi_stream.samples, c.samples);
    EXPECT_EQ(CallsStarting("AHI_LoadSound"),
              std::vector<std::string>{"AHI_LoadSound 0 type 3 frames " + std::to_string(c.frames)});
    shutdownAHIStream();
  }
}

TEST(PcmStream, ThePositionFollowsTheLoopingBuffer) {
  AhiScratch dir;
  ASSERT_EQ(initAHIStream(44100.0f, 2.0f, 16.0f), 1);
  ASSERT_EQ(ahi_stream.bufferlength, 65536u);
  // What a mixer would write: a ramp in every sample.
  auto* samples = static_cast<int16_t*>(ahi_stream.buffer);
  // Since 7 is odd, the 32768 values stay distinct even though the cast wraps, first at i = 4682
  // (32774). Output copied from a wrong offset therefore cannot match.
  for (uint32_t i = 0; i < ahi_stream.samples; i++) samples[i] = static_cast<int16_t>(i * 7);
  submitAHIStream();
  std::vector<int16_t> out(2 * (100 + 16384));
  Ahi_Render(ahi_stream.audio, out.data(), 100);
  // The position counts samples, not frames: 100 stereo frames are 200.
  EXPECT_EQ(getAHIStreamPosition(), 200u);
  EXPECT_EQ(ahi_stream_position, 200u);
  EXPECT_EQ(0, memcmp(out.data(), samples, 200 * sizeof(int16_t)));
  // Once round the buffer: the same position, the buffer's start again.
  Ahi_Render(ahi_stream.audio, out.data() + 200, 16384);
  EXPECT_EQ(getAHIStreamPosition(), 200u);
  // The second render starts at frame 100, plays the remaining 16284 frames and then the first 100
  // again. Those land at output frame 16384, which is index 2 x 16384.
  EXPECT_EQ(0, memcmp(out.data() + 2 * 16384, samples, 200 * sizeof(int16_t)));
  shutdownAHIStream();
}

TEST(PcmStream, ShutdownReleasesWhatIsOpenOnce) {
  AhiScratch dir;
  shutdownAHIStream();
  EXPECT_TRUE(ostrel_calls.empty());
  ASSERT_EQ(initAHIStream(44100.0f, 2.0f, 16.0f), 1);
  ostrel_calls.clear();
  shutdownAHIStream();
  EXPECT_EQ(ostrel_calls, full_release);
  ostrel_calls.clear();
  shutdownAHIStream();
  EXPECT_TRUE(ostrel_calls.empty());
  EXPECT_EQ(Exec_OpenCount("ahi.device"), 0);
}

// A failed initAHIStream leaves what it opened in place. The release calls are expected from the
// shutdownAHIStream that follows, so a caller must make that call after a failure too.
TEST(PcmStream, FailuresReturnZeroAndShutdownReleasesWhatOpened) {
  // Keeps the steps from an index to the end: from(7) is DeleteIORequest and DeletePort, which is
  // what remains to release when the device does not open.
  auto from = [](size_t first) { return std::vector<std::string>(full_release.begin() + first, full_release.end()); };
  // No sound is loaded in the AllocVec and AHI_LoadSound rows, so AHI_UnloadSound drops out. The
  // effect and stop calls stay, because the audio was already allocated.
  std::vector<std::string> no_unload = full_release;
  no_unload.erase(no_unload.begin() + 2);
  std::vector<std::string> no_play_call = full_release;
  no_play_call.erase(no_play_call.begin() + 1);
  struct Case {
    const char* failing;  // what FailOnRequest takes
    const char* line;
    std::vector<std::string> released;
  } cases[] = {
      {"port", "ERROR: Can't create AHI message port", {}},
      {"request", "ERROR:Can't create AHI io request", {"DeletePort"}},
      {"device", "ERROR: Can't open ahi.device version 4", from(7)},
      {"GetInterface", "Unable to obtain AHI's main interface", from(5)},
      {"AHI_AllocAudio", "ERROR: Can't allocate audio", from(4)},
      {"AllocVec", "ERROR: Can't allocate AHI dmaegl buffer", no_unload},
      {"AHI_LoadSound", "ERROR: Can't load sound", no_unload},
      {"AHI_ControlAudio", "ERROR: Can't start playback", no_play_call},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    AhiScratch dir;
    FailOnRequest(c.failing);
    // gtest allows one stdout capture at a time, so the check before its end is an EXPECT, which
    // does not leave the test with the capture still running.
    testing::internal::CaptureStdout();
    EXPECT_EQ(initAHIStream(44100.0f, 2.0f, 16.0f), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.line) + "\n");
    ostrel_calls.clear();
    shutdownAHIStream();
    EXPECT_EQ(ostrel_calls, c.released);
    EXPECT_EQ(Exec_OpenCount("ahi.device"), 0);
    EXPECT_EQ(ahi_stream.buffer, nullptr);
    EXPECT_EQ(ahi_stream.audio, nullptr);
  }
}
