// The sound system inside one engine with simulated output (48000 Hz,
// 16-bit stereo, no audio device): the mixer's fixed-point values against
// the volume formulas worked by hand, sound buffers and resampling, WAV
// files good and broken, channel choice, static sounds and spatialization.
// Runs in the portable build too: nothing here needs SDL.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/matrix.h"
#include "core/mem.h"
#include "host/host_test_support.h"
#include "sound/snd_local.h"
#include "sound/wav_fixture.h"

namespace {

class SoundMix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const ScratchDir& dir = HostTest_StartEngine("sound_mix", {"-simsound"});
    dir_ = &dir;
  }
  void SetUp() override {
    ASSERT_NE(snd_renderbuffer, nullptr);
    S_StopAllChannels();
    Cvar_SetQuick(&volume, "0.7");
    Matrix4 identity;
    Matrix4_CreateIdentity(&identity);
    S_FrameUpdate(&identity);  // listener at the origin, facing +x
  }
  static void Write(const std::string& name, const std::string& data) { dir_->WriteFile("kv1/sound/" + name, data); }
  static void Run(const std::string& line) {
    Cbuf_AddText((line + "\n").c_str());
    Cbuf_RunBuffer();
  }
  // Mixes frames of output (interleaved stereo).
  static std::vector<int16_t> Mix(uint32_t frames) {
    std::vector<int16_t> out(frames * 2);
    SND_MixAllChannels(out.data(), frames);
    return out;
  }
  static SoundEffect* Load(const std::string& name) {
    SoundEffect* sfx = S_PrecacheSound(name.c_str(), true, false);
    return S_SfxIsPlayable(sfx) ? sfx : nullptr;
  }
  static const ScratchDir* dir_;
};
const ScratchDir* SoundMix::dir_;

constexpr float kOrigin[3] = {0, 0, 0};

// A mono 16-bit sound of constant 10000 at the output rate: each case's
// value is (10000 * speaker volume * (int)(0.7 * 256)) >> 16.
TEST_F(SoundMix, PlayCommandsGiveTheVolumeFormulasValues) {
  Write("const.wav", Wav16(1, 48000, std::vector<int16_t>(4800, 10000)));
  struct Case {
    const char* line;
    int speaker;  // the speaker volume the start gives both speakers
  } cases[] = {
      {"play2 const", 255},        // unspatialized, full base volume
      {"playvol const 0.3", 76},   // (int)(0.3 * 255), unspatialized
      {"play const", 127},         // at the listener: intensity 255 * dot bias 0.5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    S_StopAllChannels();
    Run(c.line);
    std::vector<int16_t> out = Mix(64);
    int expected = (10000 * c.speaker * static_cast<int>(0.7f * 256)) >> 16;
    EXPECT_EQ(out[0], expected);
    EXPECT_EQ(out[1], expected);
    EXPECT_EQ(out[126], expected);
  }
  EXPECT_EQ((10000 * 255 * 179) >> 16, 6964);  // the play2 value, for the record
}

TEST_F(SoundMix, FullScaleChannelsClipAndSilenceAtVolumeZero) {
  SoundEffect* loud = (Write("loud.wav", Wav16(1, 48000, std::vector<int16_t>(2048, 32767))), Load("loud.wav"));
  ASSERT_NE(loud, nullptr);
  Cvar_SetQuick(&volume, "1");
  ASSERT_GE(S_StartSoundOnFreeChannel(-1, loud, kOrigin, 1, 0), 0);
  EXPECT_EQ(Mix(1)[0], (32767 * 65280) >> 16);  // 32639: one channel stays below full scale
  ASSERT_GE(S_StartSoundOnFreeChannel(-1, loud, kOrigin, 1, 0), 0);
  channels[5].position = channels[4].position;  // skip the second start's delay
  std::vector<int16_t> two = Mix(4);
  EXPECT_EQ(two[0], 32767);
  EXPECT_EQ(two[7], 32767);

  // Volume 0: the rows still run to their end, and nothing is heard.
  Cvar_SetQuick(&volume, "0");
  std::vector<int16_t> quiet = Mix(4096);
  for (int16_t s : quiet) ASSERT_EQ(s, 0);
  EXPECT_EQ(channels[4].sfx, nullptr);
  EXPECT_EQ(channels[5].sfx, nullptr);
}

TEST_F(SoundMix, StereoSourceKeepsItsSidesAndDelayAndEndsAreHonoured) {
  std::vector<int16_t> stereo;
  for (int i = 0; i < 10; i++) stereo.insert(stereo.end(), {8000, -4000});
  SoundEffect* sfx = (Write("stereo10.wav", Wav16(2, 48000, stereo)), Load("stereo10.wav"));
  ASSERT_NE(sfx, nullptr);
  int row = S_StartSoundOnFreeChannel(-1, sfx, kOrigin, 1, 0);
  ASSERT_GE(row, 0);
  channels[row].position = -100;  // a delay of 100 frames
  std::vector<int16_t> out = Mix(2048);
  for (int f = 0; f < 100; f++) ASSERT_EQ(out[f * 2], 0) << f;
  int left = (8000 * 255 * 179) >> 16, right = (-4000 * 255 * 179) >> 16;
  for (int f = 100; f < 110; f++) {
    EXPECT_EQ(out[f * 2], left) << f;
    EXPECT_EQ(out[f * 2 + 1], right) << f;
  }
  EXPECT_EQ(out[110 * 2], 0);
  // The 10-frame sound ended inside this mix: its row is idle again.
  EXPECT_EQ(channels[row].sfx, nullptr);
  EXPECT_EQ(sfx->refcount, 0);
}

// The centre and low-frequency accumulators of a stereo source take the
// halved sum: with full-scale samples and full volume it stays exact.
TEST_F(SoundMix, StereoCentreMixDoesNotOverflowAtFullScale) {
  SoundEffect* sfx = (Write("fullstereo.wav", Wav16(2, 48000, std::vector<int16_t>(64, 32767))), Load("fullstereo.wav"));
  ASSERT_NE(sfx, nullptr);
  int row = S_StartSoundOnFreeChannel(-1, sfx, kOrigin, 1, 0);
  ASSERT_GE(row, 0);
  Cvar_SetQuick(&volume, "1");
  for (int16_t& v : channels[row].speaker_volumes) v = 256;  // 65536 after the master volume
  std::vector<int16_t> out = Mix(1);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], 32767);
}

TEST_F(SoundMix, BufferConversionMapsBytesAndRefusesTooMuchToResample) {
  SoundFormat bytes = {48000, 1, 1};
  const unsigned char in[3] = {0x80, 0xFF, 0x00};
  SoundBuffer* b = Snd_NewSoundBuffer(in, 3, &bytes, 48000);
  ASSERT_NE(b, nullptr);
  const signed char* s = reinterpret_cast<const signed char*>(Snd_BufferSamples(b));
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 127);
  EXPECT_EQ(s[2], -128);
  Mem_Free(b, __FILE__, __LINE__);

  std::vector<int16_t> second(192000 * 2, 100);
  SoundFormat high = {192000, 2, 2};
  ConsoleCapture console;
  EXPECT_EQ(Snd_NewSoundBuffer(reinterpret_cast<const unsigned char*>(second.data()), 192000, &high, 48000), nullptr);
  EXPECT_NE(console.Text().find("ResampleSfx: sound quality too high for resampling (192000Hz, 2 channel(s))"),
            std::string::npos)
      << console.Text();
  SoundFormat ok = {96000, 2, 2};
  SoundBuffer* halved = Snd_NewSoundBuffer(reinterpret_cast<const unsigned char*>(second.data()), 96000, &ok, 48000);
  ASSERT_NE(halved, nullptr);
  EXPECT_EQ(halved->nbframes, 48000u);
  Mem_Free(halved, __FILE__, __LINE__);
}

// 11025 Hz 8-bit mono to 48000 Hz: frames * 48000 / 11025 truncated, the
// interpolation linear between neighbours, and the last frames repeat the
// last input sample instead of reading past it.
TEST_F(SoundMix, ResamplingInterpolatesAndStopsAtTheInputsEnd) {
  const uint32_t frames = 11025 + 100;  // one full block and a short one
  std::vector<unsigned char> in(frames);
  for (uint32_t i = 0; i < frames; i++) in[i] = static_cast<unsigned char>(128 + (i % 2 ? 40 : -40));
  in[frames - 1] = 200;
  SoundFormat f = {11025, 1, 1};
  SoundBuffer* b = Snd_NewSoundBuffer(in.data(), frames, &f, 48000);
  ASSERT_NE(b, nullptr);
  uint32_t expected = static_cast<uint32_t>(static_cast<double>(frames) * 48000 / 11025);
  EXPECT_EQ(b->nbframes, expected);
  const signed char* s = reinterpret_cast<const signed char*>(Snd_BufferSamples(b));
  EXPECT_EQ(s[0], -40);
  // Output frame 2 reads input 0 at fraction (2 * step) & 16383.
  const int step = static_cast<int>(11025.0 / 48000 * 16384);
  int f2 = (2 * step) & 16383;
  EXPECT_EQ(s[2], static_cast<signed char>((88 + (((168 - 88) * f2) >> 14)) - 128));
  EXPECT_EQ(s[expected - 1], 200 - 128);
  EXPECT_EQ(s[expected - 2], 200 - 128);
  Mem_Free(b, __FILE__, __LINE__);
}

TEST_F(SoundMix, WavLoopPointsAndChunkWalking) {
  // A cue point at 1000 frames of a 24000 Hz file is 2000 output frames.
  std::vector<int16_t> ramp(3000);
  for (int i = 0; i < 3000; i++) ramp[i] = static_cast<int16_t>(i);
  Write("cue.wav", Wav16(1, 24000, ramp, WavCue(1000)));
  SoundEffect* cue = Load("cue.wav");
  ASSERT_NE(cue, nullptr);
  EXPECT_EQ(cue->total_length, 6000u);
  EXPECT_EQ(cue->loopstart, 2000u);

  // A LIST "mark" whose loop end lies beyond the data: the whole data plays.
  std::string list = WavChunk("LIST", std::string("adtl") + "ltxt" + WavLittle(20, 4) + WavLittle(1, 4) +
                                          WavLittle(5000, 4) + "mark" + std::string(8, '\0'));
  ConsoleCapture console;
  Write("badloop.wav", Wav16(1, 48000, ramp, WavCue(100) + list));
  SoundEffect* bad = Load("badloop.wav");
  ASSERT_NE(bad, nullptr);
  EXPECT_NE(console.Text().find("Sound badloop.wav has a bad loop length"), std::string::npos) << console.Text();
  EXPECT_EQ(bad->total_length, 3000u);
  EXPECT_EQ(bad->loopstart, 100u);

  // An odd-length chunk before the data is skipped with its pad byte.
  std::string odd = WavFile(WavFmt(1, 48000, 16) + WavChunk("junk", "abc") + WavChunk("data", WavSamples16({7, 8, 9})));
  Write("odd.wav", odd);
  SoundEffect* skipped = Load("odd.wav");
  ASSERT_NE(skipped, nullptr);
  EXPECT_EQ(skipped->total_length, 3u);
  EXPECT_EQ(skipped->loopstart, 3u);  // no cue: not looped

  // The looping sound restarts at its loop start.
  int row = S_StartSoundOnFreeChannel(-1, cue, kOrigin, 1, 0);
  ASSERT_GE(row, 0);
  channels[row].position = 5990;
  Mix(20);
  EXPECT_EQ(channels[row].position, 2010);
  EXPECT_EQ(channels[row].sfx, cue);
}

TEST_F(SoundMix, BrokenWavFilesAreRefusedWithMessages) {
  std::vector<int16_t> samples(64, 1000);
  std::string fmt = WavFmt(1, 22050, 16);
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  } cases[] = {
      {"three.wav", Wav16(3, 22050, samples), "three.wav has an unsupported number of channels (3)"},
      {"none.wav", Wav16(0, 22050, samples), "none.wav has an unsupported number of channels (0)"},
      {"zerohz.wav", Wav16(1, 0, samples), "zerohz.wav has an unsupported sample rate (0 Hz)"},
      {"fourbits.wav", WavFile(WavFmt(1, 22050, 4) + WavChunk("data", "abcd")), "fourbits.wav has an unsupported sample width (0 bits)"},
      {"adpcm.wav", WavFile(WavFmt(1, 22050, 16, 2) + WavChunk("data", "abcd")), "Microsoft PCM format only"},
      {"nofmt.wav", WavFile(WavChunk("data", "abcd")), "Missing fmt chunk"},
      {"nodata.wav", WavFile(fmt), "Missing data chunk"},
      // A chunk whose length runs past the file: the walk stops at the end.
      {"longchunk.wav", WavFile(fmt + WavChunk("junk", "ab", 0x7ffffff0) + WavChunk("data", "abcd")),
       "Missing data chunk"},
      // The file ends inside the fmt fields.
      {"cutfmt.wav", WavFile(fmt.substr(0, 14)), "cutfmt.wav has a fmt chunk that runs past the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, c.file);
    ConsoleCapture console;
    EXPECT_EQ(Load(c.name), nullptr);
    EXPECT_NE(console.Text().find(c.message), std::string::npos) << console.Text();
  }
  // A data chunk longer than the file plays the samples present.
  std::string cut = WavFile(fmt + WavChunk("data", "", 1000) + WavSamples16({1, 2, 3, 4, 5}));
  Write("cutdata.wav", cut.substr(0, cut.size() - 1));  // and a half sample at the end
  SoundEffect* present = Load("cutdata.wav");
  ASSERT_NE(present, nullptr);
  EXPECT_EQ(static_cast<SoundBuffer*>(present->fetcher_data)->nbframes, 4u * 48000 / 22050);
  // Not RIFF/WAVE at all: refused without a message of the WAV loader.
  Write("text.wav", "just some text, no header");
  ConsoleCapture quiet;
  EXPECT_EQ(Load("text.wav"), nullptr);
  EXPECT_EQ(quiet.Text().find("Missing"), std::string::npos) << quiet.Text();
  EXPECT_EQ(quiet.Text().find("unsupported"), std::string::npos) << quiet.Text();
}

TEST_F(SoundMix, ZeroLengthSoundsEndAndHaveNoPlayPosition) {
  Write("empty.wav", Wav16(1, 48000, {}));
  SoundEffect* empty = Load("empty.wav");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->total_length, 0u);
  int row = S_StartSoundOnFreeChannel(-1, empty, kOrigin, 1, 0);
  ASSERT_GE(row, 0);
  EXPECT_EQ(S_ChannelPlayPosition(row), 0.0f);
  channels[row].flags |= CHANNELFLAG_FORCELOOP;  // would loop forever at length 0
  Mix(16);
  EXPECT_EQ(channels[row].sfx, empty);
  EXPECT_EQ(S_ChangeChannelFlags(row, CHANNELFLAG_FORCELOOP, false), 1);
  EXPECT_EQ(S_ChangeChannelFlags(row, 3, true), 0);
  Mix(16);
  EXPECT_EQ(channels[row].sfx, nullptr);
  EXPECT_EQ(S_ChannelPlayPosition(row), -1.0f);
}

TEST_F(SoundMix, NamesUpTo127CharactersAndTheStaticRowLimit) {
  std::string name127(127, 'a'), name128(128, 'a');
  ConsoleCapture console;
  EXPECT_NE(S_FindName(name127.c_str()), nullptr);
  EXPECT_EQ(console.Text().find("too long"), std::string::npos);
  EXPECT_EQ(S_FindName(name128.c_str()), nullptr);
  EXPECT_NE(console.Text().find("S_FindName: sound name too long (" + name128 + ")"), std::string::npos);

  SoundEffect* hum = (Write("hum.wav", Wav16(1, 48000, std::vector<int16_t>(480, 500), WavCue(0))), Load("hum.wav"));
  ASSERT_NE(hum, nullptr);
  SoundEffect* missing = S_FindName("never/there.wav");
  S_StaticSound(missing, kOrigin, 1, 1);
  EXPECT_NE(console.Text().find("S_StaticSound: \"never/there.wav\" hasn't been precached"), std::string::npos);
  EXPECT_EQ(total_channels, 516u);  // and nothing was started
  for (int i = 0; i < 512; i++) S_StaticSound(hum, kOrigin, 1, 1);
  EXPECT_EQ(total_channels, 1028u);
  console.Clear();
  S_StaticSound(hum, kOrigin, 1, 1);
  EXPECT_EQ(console.Text(), "S_StaticSound: total_channels == MAX_CHANNELS\n");
  EXPECT_EQ(total_channels, 1028u);

  // All 512 copies merge into the first static row; the sum saturates.
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  S_FrameUpdate(&identity);
  EXPECT_EQ(cls.sound_stats[0], 512);
  EXPECT_EQ(cls.sound_stats[1], 1);
  EXPECT_EQ(channels[516].speaker_volumes[0], 32767);
  for (uint32_t i = 517; i < total_channels; i++) ASSERT_EQ(channels[i].speaker_volumes[0], 0) << i;
  S_StopAllChannels();
  EXPECT_EQ(total_channels, 516u);
}

TEST_F(SoundMix, ChannelChoiceReplacesAndProtects) {
  SoundEffect* blip = (Write("blip.wav", Wav16(1, 48000, std::vector<int16_t>(4800, 1))), Load("blip.wav"));
  SoundEffect* loop = (Write("loop.wav", Wav16(1, 48000, std::vector<int16_t>(4800, 1), WavCue(0))), Load("loop.wav"));
  ASSERT_NE(blip, nullptr);
  ASSERT_NE(loop, nullptr);
  // The same entity channel replaces the sound on its row; -1 matches any.
  int first = S_StartEntitySound(7, 1, blip, kOrigin, 1, 1);
  EXPECT_EQ(S_StartEntitySound(7, 1, blip, kOrigin, 1, 1), first);
  EXPECT_EQ(S_StartEntitySound(7, -1, loop, kOrigin, 1, 1), first);
  EXPECT_EQ(channels[first].sfx, loop);
  EXPECT_EQ(blip->refcount, 0);
  // A second start of a sound at position 0 starts up to 0.1 s late.
  int second = S_StartEntitySound(8, 0, loop, kOrigin, 1, 1);
  ASSERT_GE(second, 0);
  EXPECT_LE(channels[second].position, 0);
  EXPECT_GE(channels[second].position, -4800);
  // Pausing leaves local sounds playing.
  channels[second].flags |= CHANNELFLAG_LOCALSOUND;
  S_SetGameSoundsPaused(true);
  EXPECT_TRUE(channels[first].flags & CHANNELFLAG_PAUSED);
  EXPECT_FALSE(channels[second].flags & CHANNELFLAG_PAUSED);
  S_SetGameSoundsPaused(false);
  EXPECT_FALSE(channels[first].flags & CHANNELFLAG_PAUSED);
  // With every dynamic row looping, a new sound finds no row.
  for (int i = 0; i < 512; i++) S_StartEntitySound(100 + i, 0, loop, kOrigin, 1, 1);
  EXPECT_EQ(S_StartEntitySound(9999, 0, blip, kOrigin, 1, 1), -1);
  S_StopEntityChannel(7, -1);  // the row took the override's channel number
  EXPECT_EQ(channels[first].sfx, nullptr);
}

// Default settings: a sound 1000 units ahead, attenuation 1, radius 2000,
// has intensity 0.5 of the master volume, and each stereo speaker a quarter;
// to the left, the left speaker takes all of it.
TEST_F(SoundMix, SpatializationFollowsDistanceAndSide) {
  SoundEffect* blip = (Write("side.wav", Wav16(1, 48000, std::vector<int16_t>(4800, 1))), Load("side.wav"));
  ASSERT_NE(blip, nullptr);
  struct Case {
    float origin[3];
    float attenuation;
    int left, right;
  } cases[] = {
      {{1000, 0, 0}, 1, 63, 63},     // 255 * 0.5 * 0.5 = 63.75
      {{0, 1000, 0}, 1, 127, 0},     // left: 255 * 0.5 * 1
      {{0, -1000, 0}, 1, 0, 127},
      {{0, 1000, 0}, 0, 255, 255},   // attenuation 0: not spatialized
      {{3000, 0, 0}, 1, 0, 0},       // beyond the radius
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.origin[0] << " " << c.origin[1] << " att " << c.attenuation);
    S_StopAllChannels();
    int row = S_StartEntitySound(50, 1, blip, c.origin, 1, c.attenuation);
    ASSERT_GE(row, 0);
    EXPECT_EQ(channels[row].speaker_volumes[0], c.left);
    EXPECT_EQ(channels[row].speaker_volumes[1], c.right);
  }
  // Swapped speakers put the left sound on the right.
  Cvar_SetQuick(&snd_swapstereo, "1");
  Matrix4 identity;
  Matrix4_CreateIdentity(&identity);
  S_FrameUpdate(&identity);
  S_StopAllChannels();
  const float left[3] = {0, 1000, 0};
  int row = S_StartEntitySound(50, 1, blip, left, 1, 1);
  EXPECT_EQ(channels[row].speaker_volumes[0], 0);
  EXPECT_EQ(channels[row].speaker_volumes[1], 127);
  Cvar_SetQuick(&snd_swapstereo, "0");
  S_FrameUpdate(&identity);
}

// A new level's precache list releases the old level's sounds, the purge
// at sign-on frees those the new level did not ask for again, and menu
// sounds stay; a play of a missing file leaves no record behind.
TEST_F(SoundMix, LevelChangePurgesUnusedSoundsAndKeepsMenuSounds) {
  std::vector<int16_t> short_sound(480, 100);
  Write("old.wav", Wav16(1, 48000, short_sound));
  Write("kept.wav", Wav16(1, 48000, short_sound, WavCue(0)));
  Write("menu.wav", Wav16(1, 48000, short_sound));
  ASSERT_TRUE(S_SfxIsPlayable(S_PrecacheSound("old.wav", true, true)));
  ASSERT_TRUE(S_SfxIsPlayable(S_PrecacheSound("kept.wav", true, true)));
  ASSERT_TRUE(S_LocalSound("menu.wav"));
  Run("play nothere");
  S_PrecacheAmbientSounds();  // the next level's list starts
  SoundEffect* kept = S_PrecacheSound("kept.wav", true, true);
  EXPECT_EQ(kept->refcount, 1);
  S_StopAllChannels();
  S_PurgeUnusedSounds();
  ConsoleCapture console;
  Run("soundlist");
  std::string list = console.Text();
  EXPECT_EQ(list.find("old.wav"), std::string::npos) << list;
  EXPECT_EQ(list.find("nothere.wav"), std::string::npos) << list;
  // Looped and held by the level; the menu sound is marked and unheld.
  EXPECT_NE(list.find("L K (16b,   mono)"), std::string::npos) << list;
  EXPECT_NE(list.find(": kept.wav\n"), std::string::npos) << list;
  EXPECT_NE(list.find("   P(16b,   mono)"), std::string::npos) << list;
  EXPECT_NE(list.find(": menu.wav\n"), std::string::npos) << list;
  EXPECT_NE(list.find("Total resident: "), std::string::npos) << list;
}

// With snd_precache 0 a new level puts the water sound on ambient row 0
// unloaded: the mixer passes over it and never loads it (loading belongs to
// the main thread, never to the audio thread).
TEST_F(SoundMix, MixerNeverLoadsAnUnloadedAmbientSound) {
  S_UnloadAllSounds();  // forgets the water and wind sounds too
  Write("ambience/water1.wav", Wav16(1, 48000, std::vector<int16_t>(480, 9000), WavCue(0)));
  Cvar_SetQuick(&snd_precache, "0");
  S_PrecacheAmbientSounds();
  SoundEffect* water = channels[0].sfx;
  ASSERT_NE(water, nullptr);
  EXPECT_STREQ(water->name, "sound/ambience/water1.wav");
  EXPECT_FALSE(S_SfxIsPlayable(water));
  for (int16_t& v : channels[0].speaker_volumes) v = 255;
  std::vector<int16_t> out = Mix(256);
  for (int16_t sample : out) ASSERT_EQ(sample, 0);
  EXPECT_FALSE(S_SfxIsPlayable(water));
  EXPECT_EQ(channels[0].sfx, water);
  Cvar_SetQuick(&snd_precache, "1");
}

// Simulated output paints _snd_mixahead (0.15 s: 7200 frames) ahead of its
// clock, and later paints only what the clock moved on.
TEST_F(SoundMix, PaintAheadFollowsTheSimulatedClock) {
  SoundEffect* tone = (Write("steady.wav", Wav16(1, 48000, std::vector<int16_t>(48000, 4000))), Load("steady.wav"));
  ASSERT_NE(tone, nullptr);
  SoundRingBuffer* ring = snd_renderbuffer;
  S_PaintAndSubmit();
  const uint32_t before = ring->endframe;
  EXPECT_EQ(before - soundtime, 7200u);
  ASSERT_GE(S_StartSoundOnFreeChannel(-1, tone, kOrigin, 1, 0), 0);
  S_PaintAndSubmit();  // the clock has not moved: nothing more to paint
  EXPECT_EQ(ring->endframe, before);
  host_realtime += 0.05;  // 2400 frames
  S_PaintAndSubmit();
  EXPECT_EQ(ring->endframe - soundtime, 7200u);
  EXPECT_EQ(ring->endframe - before, 2400u);
  EXPECT_EQ(ring->startframe, ring->endframe);  // simulated output plays at once
  const int16_t* storage = reinterpret_cast<const int16_t*>(ring->storage);
  const int level = (4000 * 255 * 179) >> 16;
  EXPECT_EQ(storage[((before - 1) % ring->maxframes) * 2], 0);  // painted before the start
  EXPECT_EQ(storage[(before % ring->maxframes) * 2], level);
  EXPECT_EQ(storage[((ring->endframe - 1) % ring->maxframes) * 2 + 1], level);
}

// While a timedemo runs the server messages' clock drives the paint and
// what is mixed is written as silence, positions still advancing.
TEST_F(SoundMix, TimedemoPaintsSilenceByTheMessageClock) {
  SoundEffect* tone = (Write("demo.wav", Wav16(1, 48000, std::vector<int16_t>(48000, 4000))), Load("demo.wav"));
  ASSERT_NE(tone, nullptr);
  int row = S_StartSoundOnFreeChannel(-1, tone, kOrigin, 1, 0);
  ASSERT_GE(row, 0);
  cls.timedemo = true;
  cl.mtime[0] = 2.5;
  S_PaintAndSubmit();
  EXPECT_EQ(soundtime, 120000u);
  EXPECT_EQ(snd_renderbuffer->endframe, 120000u + 7200);
  EXPECT_EQ(channels[row].position, 7200);
  for (uint32_t i = 0; i < snd_renderbuffer->maxframes * 2; i++)
    ASSERT_EQ(reinterpret_cast<const int16_t*>(snd_renderbuffer->storage)[i], 0) << i;
  cls.timedemo = false;
}

// Restarted output with other channel counts keeps the first rate; the
// automatic layout becomes the standard one, whose 5.1 order puts the
// centre and low-frequency entries third and fourth; 3 channels fall back
// to the mono layout.
TEST_F(SoundMix, ChannelLayoutsFollowTheOutputsChannels) {
  struct Case {
    const char* channels;
    const char* message;
    uint32_t count;
    std::vector<float> yaws;
  } cases[] = {
      {"6", "S_SetChannelLayout: using standard speaker layout for 3D sound\n", 6, {45, 315, 0, 0, 135, 225}},
      {"3", "S_SetChannelLayout: can't find the speaker layout for 3 channels. Defaulting to mono output\n", 1, {0}},
      {"2", "Sound format: 48000Hz, 2 channels, 16 bits per sample\n", 2, {90, 270}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    S_ReleaseOutput();
    Cvar_SetQuick(&snd_channels, c.channels);
    Cvar_SetQuick(&snd_channellayout, "0");
    ConsoleCapture console;
    S_Startup();
    ASSERT_NE(snd_renderbuffer, nullptr);
    EXPECT_NE(console.Text().find(c.message), std::string::npos) << console.Text();
    EXPECT_EQ(snd_renderbuffer->format.speed, 48000u);
    EXPECT_EQ(snd_channellayout.integer, 1);
    EXPECT_EQ(snd_speakerlayout.channels, c.count);
    for (size_t i = 0; i < c.yaws.size(); i++) EXPECT_EQ(snd_speakerlayout.speakers[i].yaw, c.yaws[i]) << i;
  }
}

TEST(SoundFormatChain, CheaperFormatsStepAsTheThresholdTableGives) {
  struct Case {
    SoundFormat start;
    bool fixedspeed, fixedchannels;
    bool whole;                                // the steps are the whole chain
    std::vector<std::vector<uint32_t>> steps;  // speed, width, channels after each step
  } cases[] = {
      {{48000, 2, 2}, false, false, true,
       {{44100, 2, 2}, {22050, 2, 2}, {11025, 2, 2}, {11025, 1, 2}, {11025, 1, 1}, {8000, 1, 1}}},
      {{48000, 2, 8}, false, false, false, {{48000, 2, 6}, {48000, 2, 2}, {44100, 2, 2}}},
      // Fixed speed and channels: only the width can go, then nothing.
      {{48000, 2, 2}, true, true, true, {{48000, 1, 2}}},
      // Fixed speed with the width already at 1 byte: the channels go instead.
      {{48000, 1, 2}, true, false, true, {{48000, 1, 1}}},
  };
  for (const Case& c : cases) {
    SoundFormat f = c.start;
    size_t taken = 0;
    while (taken < 20 && S_CheaperFormat(&f, c.fixedspeed, false, c.fixedchannels)) {
      if (taken < c.steps.size()) {
        EXPECT_EQ((std::vector<uint32_t>{f.speed, f.width, f.channels}), c.steps[taken]) << "step " << taken;
      }
      ASSERT_TRUE(f.width == 1 || f.width == 2);
      taken++;
    }
    if (c.whole) {
      EXPECT_EQ(taken, c.steps.size());
    }
  }
}

}  // namespace
