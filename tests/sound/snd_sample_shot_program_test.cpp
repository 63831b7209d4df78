// The sample game as it ships, heard: the engine program on the built
// sample's start map with the attack button held, its sound through SDL's
// disk audio driver. The shot reaches the output file (read with
// tests/support/nfaudio.py) ringing at the strongest frequency of the
// sample's own weapons/shot.wav.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "support/engine_child.h"
#include "support/engine_harness.h"

namespace {

#ifdef NF_ENGINE_PROGRAM

const std::string kSample = NF_BINARY_DIR "/data/sample";

// The program writes its 16-bit output in its own byte order.
const std::string kBits = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? "16be" : "16";

// What nfaudio.py prints for the file and command.
std::string Audio(const std::string& file, const std::string& command) {
  std::string out;
  FILE* pipe = popen(("/usr/bin/python3 '" NF_SOURCE_DIR "/tests/support/nfaudio.py' '" + file + "' 2 " + kBits + " " +
                      command + " 2>&1")
                         .c_str(),
                     "r");
  if (!pipe) return out;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  pclose(pipe);
  return out;
}

TEST(SoundSampleShot, TheHeldAttackButtonIsHeardAsTheShot) {
  ScratchDir dir("sound_sample_shot");
  // "++attack" is the command "+attack": the button held from the start.
  EngineChild engine(NF_ENGINE_PROGRAM, dir.Path(),
                     {"-basedir", kSample, "-userdir", "user", "+developer", "1", "+map", "start", "++attack"},
                     "output.txt", false, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=out.raw", "SDL_DISKAUDIODELAY=40"});
  ASSERT_TRUE(engine.WaitFor("CL_SignonReply: 4")) << engine.Output();
  // Played until the first shot has rung out: an audible run with silence
  // after it.
  const std::string raw = dir.Path() + "/out.raw";
  std::string segments;
  for (int i = 0; i < kProgramTimeout * 4 && !engine.Exited(); i++) {
    segments = Audio(raw, "segments 200");
    size_t first = segments.find("segment ");
    if (first != std::string::npos && segments.find("segment ", first + 1) != std::string::npos) break;
    usleep(250000);
  }
  engine.Quit();  // SIGTERM, which quits as quit does
  std::string output = engine.Output();
  EXPECT_NE(output.find("Sound format: 48000Hz, 2 channels, 16 bits per sample"), std::string::npos) << output;
  EXPECT_EQ(output.find("not found"), std::string::npos) << output;
  ASSERT_NE(segments.find("segment "), std::string::npos) << "nothing heard\n" << output;
  EXPECT_NE(segments.find("segment ", segments.find("segment ") + 1), std::string::npos)
      << "the held button fires again: " << segments;

  float heard = 0, shot = 0;
  std::string a = Audio(raw, "frequency 48000"), b = Audio(kSample + "/kv1/sound/weapons/shot.wav", "frequency 11025");
  ASSERT_EQ(sscanf(a.c_str(), "frequency %f", &heard), 1) << a;
  ASSERT_EQ(sscanf(b.c_str(), "frequency %f", &shot), 1) << b;
  EXPECT_NEAR(heard, shot, 10) << "heard " << a << "the shot rings at " << b;
}

#endif

}  // namespace
