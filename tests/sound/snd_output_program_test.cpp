// The engine program's sound output through SDL's disk audio driver: the
// formats it opens with and what it prints, `soundinfo` and `soundlist`,
// "-nosound" and "-simsound", and what reaches the output file (read with
// tests/support/nfaudio.py): a 22050 Hz 8-bit tone made by sox plays at its
// own pitch at 48 kHz, and a WAV written by Python's wave module loops from
// its cue point. A run quits once its output holds what is heard, or after
// counted frames.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "engine_runs.h"
#include "support/engine_harness.h"

namespace {

#ifdef NF_ENGINE_PROGRAM


// Frames of waiting for the sound to play, at 20 frames a second.
std::string Waits(int count) {
  std::string text;
  for (int i = 0; i < count; i++) text += "+wait ";
  return text + "+quit";
}

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

TEST(SoundOutputProgram, FormatsOptionsAndInformation) {
  ScratchDir dir("sound_output_formats");
  dir.WriteFile("base/kv1/readme.txt", "scratch game\n");
  struct Case {
    std::string options;
    std::string format;  // the "Sound format:" line
    int samples;         // the wanted buffer size
  } cases[] = {
      {"", "Sound format: 48000Hz, 2 channels, 16 bits per sample", 2048},
      {"-sndspeed 100000", "Sound format: 96000Hz, 2 channels, 16 bits per sample", 4096},
      {"-sndbits 12", "Sound format: 48000Hz, 2 channels, 8 bits per sample", 2048},
      {"-sndspeed 8000", "Sound format: 8000Hz, 2 channels, 16 bits per sample", 512},
      {"-sndspeed 11025", "Sound format: 11025Hz, 2 channels, 16 bits per sample", 512},
      {"-sndspeed 22050", "Sound format: 22050Hz, 2 channels, 16 bits per sample", 1024},
      {"-sndspeed 44100", "Sound format: 44100Hz, 2 channels, 16 bits per sample", 2048},
  };
  std::vector<EngineRun> runs;
  for (size_t i = 0; i < std::size(cases); i++)
    runs.push_back({"run" + std::to_string(i), cases[i].options + " +wait +soundinfo " + Waits(2)});
  std::vector<std::string> outputs = RunEngines(dir, runs);
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].options);
    const std::string& out = outputs[i];
    EXPECT_TRUE(Has(out, cases[i].format)) << out;
    EXPECT_TRUE(Has(out, "Wanted audio format:\n\tChannels  : 2\n")) << out;
    EXPECT_TRUE(Has(out, "Obtained audio format:\n\tChannels  : 2\n")) << out;
    EXPECT_TRUE(Has(out, "\tSamples   : " + std::to_string(cases[i].samples) + "\n")) << out;
  }
  const std::string& defaults = outputs[0];
  // Signed 16-bit samples in the program's own byte order.
  const char* format = kBigEndianOutput ? "\tFormat    : 0x9010\n" : "\tFormat    : 0x8010\n";
  EXPECT_TRUE(Has(defaults, format + std::string("\tFrequency : 48000\n"))) << defaults;
  EXPECT_TRUE(Has(defaults, "    2 speakers\n24000 frames\n   16 samplebits\n48000 speed\n  516 total_channels\n"))
      << defaults;
  EXPECT_TRUE(Has(outputs[2], "    8 samplebits\n")) << outputs[2];
  EXPECT_TRUE(Has(outputs[1], "48000 frames\n")) << outputs[1];
}

TEST(SoundOutputProgram, NosoundAndSimsoundOpenNoDevice) {
  ScratchDir dir("sound_output_off");
  dir.WriteFile("base/kv1/sound/x.wav", std::string("RIFF"));  // never read
  std::vector<std::string> outputs =
      RunEngines(dir, {{"off", "-nosound +wait +wait +wait +soundinfo +play x +play2 x " + Waits(4)},
                       {"sim", "-simsound +wait +soundinfo " + Waits(2)}});
  EXPECT_TRUE(Has(outputs[0], "Unknown command \"soundinfo\"")) << outputs[0];
  EXPECT_FALSE(Has(outputs[0], "Sound format:")) << outputs[0];
  EXPECT_EQ(dir.ReadFile("off/out.raw"), "");
  EXPECT_TRUE(Has(outputs[1], "S_Startup: simulating sound output\n")) << outputs[1];
  EXPECT_TRUE(Has(outputs[1], "Sound format: 48000Hz, 2 channels, 16 bits per sample")) << outputs[1];
  EXPECT_TRUE(Has(outputs[1], "  516 total_channels\n")) << outputs[1];
  EXPECT_FALSE(Has(outputs[1], "Wanted audio format")) << outputs[1];
  EXPECT_EQ(dir.ReadFile("sim/out.raw"), "");
}

TEST(SoundOutputProgram, ToneKeepsItsPitchAndALoopRestartsAtItsCuePoint) {
  ScratchDir dir("sound_output_tone");
  ASSERT_EQ(system(("cd '" + dir.Path() +
                    "' && mkdir -p base/kv1/sound && sox -n -r 22050 -b 8 -c 1 base/kv1/sound/tone.wav synth 0.5 "
                    "sine 1000 vol 0.5")
                       .c_str()),
            0);
  // A 22050 Hz ramp of 3000 frames whose cue point is frame 1000.
  dir.WriteFile("loop.py",
                "import struct, wave\n"
                "w = wave.open('base/kv1/sound/loopy.wav', 'wb')\n"
                "w.setnchannels(1); w.setsampwidth(2); w.setframerate(22050)\n"
                "w.writeframes(b''.join(struct.pack('<h', 10 * i - 15000) for i in range(3000)))\n"
                "w.close()\n"
                "cue = struct.pack('<II4sIII', 1, 0, b'data', 0, 0, 1000)\n"
                "cue = b'cue ' + struct.pack('<II', 28, 1) + cue\n"
                "data = open('base/kv1/sound/loopy.wav', 'rb').read()\n"
                "data = data[:36] + cue + data[36:]\n"
                "data = data[:4] + struct.pack('<I', len(data) - 8) + data[8:]\n"
                "open('base/kv1/sound/loopy.wav', 'wb').write(data)\n");
  ASSERT_EQ(system(("cd '" + dir.Path() + "' && /usr/bin/python3 loop.py").c_str()), 0);
  std::vector<std::string> outputs = RunEngines(dir, {{"tone", "+wait +play2 tone +soundlist", kWholeSound},
                                                      {"loop", "-sndspeed 44100 +wait +play2 loopy", 10000}});
  EXPECT_TRUE(Has(outputs[0], "( 8b,   mono)")) << outputs[0];
  EXPECT_TRUE(Has(outputs[0], ": tone.wav\n")) << outputs[0];
  std::string frequency = RunAudio(dir, "tone", OutputSamples(2) + " frequency 48000");
  double hz = 0;
  ASSERT_EQ(sscanf(frequency.c_str(), "frequency %lf", &hz), 1) << frequency;
  EXPECT_NEAR(hz, 1000, 5);
  // 3000 frames at 22050 Hz are 6000 at 44100 Hz; the loop starts at 2000.
  EXPECT_EQ(RunAudio(dir, "loop", OutputSamples(2) + " loop 6000 2000"), "loop ok\n");
}

#endif

}  // namespace
