// Ogg Vorbis and tracker-module sounds inside one engine with simulated
// output (48000 Hz, 16-bit stereo): files made by sox and oggenc (tags by
// oggenc's comments) and a module written by tests/support/nfmodule.py,
// decoded whole or streamed, their loop and ReplayGain tags, refused files,
// and what the mixer reads from the stream fetchers.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/matrix.h"
#include "core/mem.h"
#include "host/host.h"
#include "host/host_test_support.h"
#include "sound/snd_local.h"
#include "sound/snd_stream.h"

namespace {

constexpr float kOrigin[3] = {0, 0, 0};

class SoundDecoders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = &HostTest_StartEngine("sound_decoders", {"-simsound"}); }
  void SetUp() override {
    ASSERT_NE(snd_renderbuffer, nullptr);
    ASSERT_EQ(snd_renderbuffer->format.speed, 48000u);
    S_StopAllChannels();
    Cvar_SetQuick(&volume, "1");
    Cvar_SetQuick(&snd_streaming, "1");
    Matrix4 identity;
    Matrix4_CreateIdentity(&identity);
    S_FrameUpdate(&identity);
  }
  static void Shell(const std::string& command) {
    ASSERT_EQ(system(("cd '" + dir_->Path() + "' && mkdir -p kv1/sound && " + command).c_str()), 0) << command;
  }
  // A sox tone of that rate, channels and length, encoded by oggenc with
  // the given options (comments) into kv1/sound/name.
  static void MakeOgg(const std::string& name, int rate, int channels, double seconds, const std::string& options = "") {
    Shell("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 '" + name +
          ".wav' synth " + std::to_string(seconds) + " sine 300-3000 vol 0.5 && oggenc -Q " + options + " -o 'kv1/sound/" +
          name + "' '" + name + ".wav'");
  }
  static SoundEffect* Load(const std::string& name) {
    SoundEffect* sfx = S_PrecacheSound(name.c_str(), true, false);
    return S_SfxIsPlayable(sfx) ? sfx : nullptr;
  }
  // Mixes frames of interleaved stereo output in chunks of the given size.
  static std::vector<int16_t> Mix(uint32_t frames, uint32_t chunk = 2048) {
    std::vector<int16_t> out(frames * 2);
    for (uint32_t done = 0; done < frames; done += chunk)
      SND_MixAllChannels(out.data() + done * 2, frames - done < chunk ? frames - done : chunk);
    return out;
  }
  static void Run(const std::string& line) {
    Cbuf_AddText((line + "\n").c_str());
    Cbuf_RunBuffer();
  }
  static const ScratchDir* dir_;
};
const ScratchDir* SoundDecoders::dir_;

TEST_F(SoundDecoders, StreamingChoiceFollowsTheSettingAndTheDecodedSize) {
  MakeOgg("short.ogg", 48000, 1, 0.5);  // 48000 bytes decoded: below the file plus three stream buffers
  MakeOgg("long.ogg", 48000, 1, 2);     // 192000 bytes decoded
  struct Case {
    const char* setting;
    const char* name;
    bool streamed;
  } cases[] = {
      {"0", "long.ogg", false}, {"1", "long.ogg", true}, {"1", "short.ogg", false}, {"2", "short.ogg", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.name);
    Run("snd_unloadallsounds");
    Cvar_SetQuick(&snd_streaming, c.setting);
    SoundEffect* sfx = Load(c.name);
    ASSERT_NE(sfx, nullptr);
    EXPECT_EQ((sfx->flags & SFXFLAG_STREAMED) != 0, c.streamed);
    EXPECT_EQ(sfx->fetcher == &wav_fetcher, !c.streamed);
    EXPECT_EQ(sfx->total_length, std::string(c.name) == "long.ogg" ? 96000u : 24000u);
    EXPECT_EQ(sfx->loopstart, sfx->total_length);
  }
}

// The same stereo file decoded whole and streamed gives the same output,
// whatever chunks the mixer asks for, and both end at the sound's end.
TEST_F(SoundDecoders, StreamedOutputEqualsTheWholeDecode) {
  MakeOgg("whole.ogg", 48000, 2, 1.5);
  Shell("cp kv1/sound/whole.ogg kv1/sound/streamed.ogg");
  Cvar_SetQuick(&snd_streaming, "0");
  SoundEffect* whole = Load("whole.ogg");
  Cvar_SetQuick(&snd_streaming, "2");
  SoundEffect* streamed = Load("streamed.ogg");
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(streamed, nullptr);
  ASSERT_EQ(streamed->total_length, 72000u);
  ASSERT_GE(S_StartSoundOnFreeChannel(-1, whole, kOrigin, 1, 0), 0);
  std::vector<int16_t> reference = Mix(80000);
  // Samples in host byte order: the sweep at half scale (RMS 0.5 / sqrt 2 of
  // full scale) moves at most 2 pi 3000 / 48000 of its amplitude per frame.
  double sum = 0;
  int step = 0;
  for (size_t i = 0; i < 72000 * 2; i++) {
    sum += static_cast<double>(reference[i]) * reference[i];
    if (i >= 2) step = std::max(step, std::abs(reference[i] - reference[i - 2]));
  }
  EXPECT_NEAR(std::sqrt(sum / (72000 * 2)), 16384 / std::sqrt(2.0), 1000);
  EXPECT_LT(step, 8000);
  for (uint32_t chunk : {2048u, 1000u, 333u}) {
    SCOPED_TRACE(chunk);
    int row = S_StartSoundOnFreeChannel(-1, streamed, kOrigin, 1, 0);
    ASSERT_GE(row, 0);
    // The decoder is made while mixing: outside the pool the main thread uses unlocked.
    uint32_t soundpool = snd_mempool->totalsize;
    Mix(1);
    ASSERT_NE(channels[row].fetcher_data, nullptr);
    EXPECT_EQ(snd_mempool->totalsize, soundpool);
    EXPECT_GT(snd_streampool->totalsize, 0u);
    channels[row].position = 0;
    std::vector<int16_t> out = Mix(80000, chunk);
    ASSERT_EQ(out.size(), reference.size());
    size_t differ = 0;
    while (differ < out.size() && out[differ] == reference[differ]) differ++;
    EXPECT_EQ(differ, out.size()) << "first difference at sample " << differ;
    EXPECT_NE(out[20000], 0);
    EXPECT_EQ(channels[row].sfx, nullptr);  // ended, its decoder released
  }
  EXPECT_EQ(streamed->refcount, 0);
}

TEST_F(SoundDecoders, LoopAndReplayGainTags) {
  // 88200 frames at 44100 Hz are 96000 at 48000 Hz: tag values scale by 48000 / 44100.
  struct Case {
    const char* comments;
    uint32_t loopstart, total;
    float factor, peak;
  } cases[] = {
      {"-c LOOP_START=44100", 48000, 96000, 0, 0},
      {"-c LOOP_START=44100 -c LOOP_LENGTH=0", 48000, 48000, 0, 0},  // an empty loop
      {"-c LOOP_START=22050 -c LOOP_END=66150", 24000, 72000, 0, 0},
      {"-c LOOP_START=22050 -c LOOP_END=66150 -c LOOP_LENGTH=100", 24000, 72000, 0, 0},
      {"-c LOOPSTART=22050 -c LOOPLENGTH=22050 -c LOOPEND=88200", 24000, 48000, 0, 0},
      {"-c LOOPSTART=22050 -c LOOPEND=66150", 24000, 72000, 0, 0},
      {"-c LOOP_START=999999", 96000, 96000, 0, 0},
      {"-c LOOPSTART=200 -c LOOP_START=100", 108, 96000, 0, 0},  // the first family wins
      {"-c REPLAYGAIN_TRACK_GAIN=-6 -c REPLAYGAIN_TRACK_PEAK=1.2", 96000, 96000, 0.501187f, 1.2f},
      {"-c REPLAYGAIN_TRACK_GAIN=6 -c REPLAYGAIN_TRACK_PEAK=1.2", 96000, 96000, 1 / 1.2f, 1.2f},
      {"-c REPLAYGAIN_TRACK_GAIN=-6", 96000, 96000, 0, 0},  // no peak: no ReplayGain
      // Loop tags that are not numbers or lie outside the sound are ignored
      // as if absent (a negative start does not loop from 0, a bad end does
      // not cut the sound to nothing).
      {"-c LOOPPOINT=-5", 96000, 96000, 0, 0},
      {"-c LOOP_START=-1e308 -c LOOP_END=nan", 96000, 96000, 0, 0},
      {"-c LOOP_START=22050 -c LOOP_END=nan -c LOOP_LENGTH=100", 24000, 96000, 0, 0},
      {"-c LOOP_START=22050 -c LOOP_LENGTH=-1e30", 24000, 96000, 0, 0},
      {"-c LOOP_START=inf", 96000, 96000, 0, 0},
      // A peak whose inverse is infinite, or a gain that is not a number,
      // is ignored.
      {"-c REPLAYGAIN_TRACK_GAIN=60 -c REPLAYGAIN_TRACK_PEAK=1e-45", 96000, 96000, 0, 0},
      {"-c REPLAYGAIN_TRACK_GAIN=nan -c REPLAYGAIN_TRACK_PEAK=0.5", 96000, 96000, 1, 0.5f},
      {"-c REPLAYGAIN_TRACK_GAIN=inf -c REPLAYGAIN_TRACK_PEAK=0.5", 96000, 96000, 1, 0.5f},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comments);
    std::string name = "tags" + std::to_string(index) + ".ogg";
    MakeOgg(name, 44100, 1, 2, c.comments);
    // Both paths read the tags: every other file is streamed.
    Cvar_SetQuick(&snd_streaming, index++ % 2 ? "2" : "0");
    SoundEffect* sfx = Load(name);
    ASSERT_NE(sfx, nullptr);
    EXPECT_EQ(sfx->loopstart, c.loopstart);
    EXPECT_EQ(sfx->total_length, c.total);
    EXPECT_NEAR(sfx->peak, c.peak, 1e-6);
    if (c.peak) {
      EXPECT_NEAR(sfx->volume_factor, c.factor, 1e-4);
    }
    if (!(sfx->flags & SFXFLAG_STREAMED)) {
      EXPECT_EQ(static_cast<const SoundBuffer*>(sfx->fetcher_data)->nbframes, c.total);
    }
  }
}

// A file of hostile tags (a peak of 1e-45, a huge gain, a loop from -1e308
// to nan) plays, and no gain raises a sound above full volume: a +20 dB gain
// with a peak of 0.01 (factor 10) starts at 255 of 255 from volume 0.5 or 1.
TEST_F(SoundDecoders, HostileReplayGainPlaysAtFullVolumeAtMost) {
  MakeOgg("hostile.ogg", 44100, 1, 2,
          "-c REPLAYGAIN_TRACK_PEAK=1e-45 -c REPLAYGAIN_TRACK_GAIN=1e30 -c LOOP_START=-1e308 -c LOOP_END=nan");
  MakeOgg("loud.ogg", 44100, 1, 2, "-c REPLAYGAIN_TRACK_GAIN=20 -c REPLAYGAIN_TRACK_PEAK=0.01");
  struct Case {
    const char* name;
    float volume;
    int base;
  } cases[] = {{"hostile.ogg", 1, 255}, {"hostile.ogg", 0.5f, 127}, {"loud.ogg", 1, 255}, {"loud.ogg", 0.5f, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.volume));
    S_StopAllChannels();
    SoundEffect* sfx = Load(c.name);
    ASSERT_NE(sfx, nullptr);
    const int row = S_StartSoundOnFreeChannel(-1, sfx, kOrigin, c.volume, 0);
    ASSERT_GE(row, 0);
    EXPECT_EQ(channels[row].volume, c.base);
    const std::vector<int16_t> out = Mix(4800);
    EXPECT_NE(*std::max_element(out.begin(), out.end()), 0) << "silent";
  }
}

// A streamed sound that loops jumps back: the fetcher seeks before the loop
// start and the output after the end repeats the output from it.
TEST_F(SoundDecoders, StreamedLoopRepeatsFromTheLoopStart) {
  MakeOgg("loop.ogg", 48000, 1, 1, "-c LOOP_START=28000");
  Cvar_SetQuick(&snd_streaming, "2");
  SoundEffect* sfx = Load("loop.ogg");
  ASSERT_NE(sfx, nullptr);
  ASSERT_EQ(sfx->loopstart, 28000u);
  int row = S_StartSoundOnFreeChannel(-1, sfx, kOrigin, 1, 0);
  ASSERT_GE(row, 0);
  ConsoleCapture console;
  std::vector<int16_t> out = Mix(48000 + 20000 + 20000 + 100);
  EXPECT_EQ(channels[row].sfx, sfx);  // still playing
  for (uint32_t lap : {48000u, 68000u}) {
    SCOPED_TRACE(lap);
    size_t differ = 0;
    while (differ < 20000 * 2 && out[lap * 2 + differ] == out[28000 * 2 + differ]) differ++;
    EXPECT_EQ(differ, 20000u * 2) << "first difference at frame " << (lap + differ / 2);
  }
  EXPECT_EQ(console.Text(), "");
}

TEST_F(SoundDecoders, FilesOfNoDecodableFormatAreRefused) {
  MakeOgg("three.ogg", 48000, 3, 0.2);
  dir_->WriteFile("kv1/sound/text.ogg", "not a sound at all\n");
  dir_->WriteFile("kv1/sound/text.xyz", "not a sound at all\n");
  MakeOgg("twin.ogg", 48000, 1, 0.2);
  // The last page of a copy claims 2^40 frames (its CRC made anew): decoded
  // whole, that would be an allocation of terabytes.
  MakeOgg("pages.ogg", 48000, 1, 3);  // audio on several pages
  dir_->WriteFile("longclaim.py",
                  "import struct\n"
                  "def crc(data):\n"
                  "    c = 0\n"
                  "    for b in data:\n"
                  "        c ^= b << 24\n"
                  "        for _ in range(8):\n"
                  "            c = ((c << 1) ^ 0x04c11db7 if c & 0x80000000 else c << 1) & 0xffffffff\n"
                  "    return c\n"
                  "data = bytearray(open('kv1/sound/pages.ogg', 'rb').read())\n"
                  "at = last = 0\n"
                  "while at < len(data):\n"
                  "    segments = data[at + 26]\n"
                  "    last, at = at, at + 27 + segments + sum(data[at + 27:at + 27 + segments])\n"
                  "data[last + 6:last + 14] = struct.pack('<q', 1 << 40)\n"
                  "data[last + 22:last + 26] = bytes(4)\n"
                  "data[last + 22:last + 26] = struct.pack('<I', crc(data[last:]))\n"
                  "open('kv1/sound/longclaim.ogg', 'wb').write(data)\n");
  Shell("/usr/bin/python3 longclaim.py");
  Cvar_SetQuick(&snd_streaming, "0");
  struct Case {
    const char* name;
    const char* message;  // empty: loads
  } cases[] = {
      {"three.ogg", "three.ogg has an unsupported number of channels (3)\n"},
      {"text.ogg", "error while opening Ogg Vorbis file \"sound/text.ogg\"\n"},
      {"text.xyz", "error while opening ModPlug file \"sound/text.xyz\"\n"},
      {"longclaim.ogg", "longclaim.ogg has an unsupported length (1099511627776 sample frames)\n"},
      {"twin.wav", ""},  // no WAV file: its Ogg twin loads under the WAV name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleCapture console;
    SoundEffect* sfx = Load(c.name);
    if (c.message[0]) {
      EXPECT_EQ(sfx, nullptr);
      EXPECT_NE(console.Text().find(c.message), std::string::npos) << console.Text();
    } else {
      ASSERT_NE(sfx, nullptr);
      EXPECT_STREQ(sfx->name, "twin.wav");
      EXPECT_EQ(sfx->total_length, 9600u);
    }
  }
}

TEST_F(SoundDecoders, ModulesStreamThroughOnePlayerPerChannel) {
  Shell("/usr/bin/python3 '" NF_SOURCE_DIR "/tests/support/nfmodule.py' kv1/sound/song.mod");
  SoundEffect* sfx = Load("song.mod");
  ASSERT_NE(sfx, nullptr);
  EXPECT_TRUE(sfx->flags & SFXFLAG_STREAMED);
  const SoundFormat* format = sfx->fetcher->GetFormat(sfx);
  EXPECT_EQ(format->speed, 44100u);
  EXPECT_EQ(format->width, 2);
  EXPECT_EQ(format->channels, 2);
  EXPECT_GE(sfx->memsize, static_cast<int32_t>(sizeof(SoundEffect) + 2364));
  {
    ConsoleCapture console;
    Run("soundlist");
    EXPECT_NE(console.Text().find(" S  (16b, stereo)"), std::string::npos) << console.Text();
  }
  Cvar_SetQuick(&volume, "0.25");  // two players stay below full scale
  int a = S_StartSoundOnFreeChannel(-1, sfx, kOrigin, 1, 0);
  std::vector<int16_t> one = Mix(4800);
  int b = S_StartSoundOnFreeChannel(-1, sfx, kOrigin, 1, 0);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  channels[b].position = channels[a].position;  // no start delay
  std::vector<int16_t> two = Mix(24000);
  EXPECT_NE(channels[a].fetcher_data, channels[b].fetcher_data);
  auto peak = [](const std::vector<int16_t>& out) {
    int loud = 0;
    for (int16_t s : out) loud = std::max(loud, std::abs(static_cast<int>(s)));
    return loud;
  };
  EXPECT_GT(peak(one), 1000);
  // Two players in step add up; one shared player would not.
  EXPECT_GT(peak(two), peak(one) * 3 / 2);

  // A jump elsewhere makes the player seek to the fifth of a second before it.
  Cvar_SetQuick(&developer, "1");
  ConsoleCapture console;
  channels[a].position = 30000;
  Mix(100);
  Cvar_SetQuick(&developer, "0");
  EXPECT_NE(console.Text().find("warning: mod file needed to seek (to 600)\n"), std::string::npos) << console.Text();
  EXPECT_EQ(console.Text().find("stream buffer"), std::string::npos) << console.Text();
  S_StopAllChannels();
  EXPECT_EQ(sfx->refcount, 0);
}

}  // namespace
