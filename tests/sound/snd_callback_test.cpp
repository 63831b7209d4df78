// SDL's audio thread mixing straight into its stream, through the disk
// driver inside this process: a looping sound is heard in the output file,
// and while the output is muted (the window lost the focus) the callback
// keeps mixing, so positions advance, but writes silence.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "host/host_test_support.h"
#include "sound/snd_local.h"
#include "sound/wav_fixture.h"

namespace {

off_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Waits until the output file has grown by bytes (at most ten seconds).
bool WaitForGrowth(const std::string& path, off_t bytes) {
  off_t start = FileSize(path);
  for (int i = 0; i < 1000; i++) {
    if (FileSize(path) - start >= bytes) return true;
    usleep(10000);
  }
  return false;
}

TEST(SoundCallback, MutedOutputKeepsMixingButWritesSilence) {
  // Static, made before the engine's own: the two go in reverse order at exit.
  static ScratchDir out("sound_callback_output");
  const std::string file = out.Path() + "/out.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "5", 1);
  const ScratchDir& dir = HostTest_StartEngine("sound_callback");
  ASSERT_NE(snd_renderbuffer, nullptr);
  ASSERT_EQ(snd_renderbuffer->format.speed, 48000u);
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  S_FrameUpdate(&identity);
  ASSERT_TRUE(snd_usethreadedmixing);

  dir.WriteFile("kv1/sound/hum.wav", Wav16(1, 48000, std::vector<int16_t>(4800, 5000), WavCue(0)));
  SoundEffect* hum = S_PrecacheSound("hum.wav", true, false);
  ASSERT_TRUE(S_SfxIsPlayable(hum));
  const float origin[3] = {0, 0, 0};
  int row = S_StartSoundOnFreeChannel(-1, hum, origin, 1, 0);
  ASSERT_GE(row, 0);
  const off_t buffer = 2048 * 4;  // one device buffer of 16-bit stereo
  ASSERT_TRUE(WaitForGrowth(file, 4 * buffer));

  S_MuteOutput();
  off_t muted = FileSize(file) + 2 * buffer;  // the callback may be inside a buffer
  ASSERT_TRUE(WaitForGrowth(file, 8 * buffer));
  uint32_t played = SndSys_PlayedFrames();
  SndSys_LockRenderBuffer();
  int32_t position = channels[row].position;
  SndSys_ReleaseRenderBuffer();
  ASSERT_TRUE(WaitForGrowth(file, 2 * buffer));
  SndSys_LockRenderBuffer();
  EXPECT_NE(channels[row].position, position);  // still mixed
  SndSys_ReleaseRenderBuffer();
  EXPECT_EQ(SndSys_PlayedFrames(), played);  // the ring clock stands still while the callback mixes
  off_t end = FileSize(file) - 2 * buffer;
  S_UnmuteOutput();
  S_ReleaseOutput();

  std::string data = out.ReadFile("out.raw");
  ASSERT_GT(static_cast<off_t>(data.size()), end);
  auto sample = [&](off_t at) {
    int16_t value;  // the host's byte order
    memcpy(&value, data.data() + at, 2);
    return value;
  };
  const int level = (5000 * 255 * 179) >> 16;  // full speaker volume, `volume` 0.7
  int heard = 0;
  for (off_t at = 0; at + 1 < muted - 2 * buffer; at += 2) heard += sample(at) == level;
  EXPECT_GT(heard, 1000);
  for (off_t at = muted; at + 1 < end; at += 2) ASSERT_EQ(sample(at), 0) << "byte " << at;
}

}  // namespace
