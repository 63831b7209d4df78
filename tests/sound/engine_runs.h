// The engine program run side by side with SDL's disk audio driver, for the
// sound program tests: each run in its own directory below a scratch
// directory, writing out.raw there, read with tests/support/nfaudio.py.
// Each run counts its frames and is bounded by timeout(1); the disk driver
// waits about one buffer's time per buffer, so the output runs near real
// time.
#pragma once
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "support/engine_harness.h"

#ifdef NF_ENGINE_PROGRAM

struct EngineRun {
  std::string name;     // its directory below the scratch directory
  std::string options;  // options and commands after the base directory
};

// Runs the engine once per entry, the game in dir's "base"; returns each
// run's console output.
inline std::vector<std::string> RunEngines(const ScratchDir& dir, const std::vector<EngineRun>& runs) {
  std::string script;
  for (const EngineRun& r : runs) {
    script += "(mkdir -p '" + r.name + "' && cd '" + r.name +
              "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw SDL_DISKAUDIODELAY=40 "
              "timeout " +
              std::to_string(kProgramTimeout) + " '" NF_ENGINE_PROGRAM "' -basedir '" + dir.Path() +
              "/base' -nohome +cl_maxfps 20 " + r.options + " < /dev/null > output.txt 2>&1) & ";
  }
  script += "wait";
  std::string command = "cd '" + dir.Path() + "' && " + script;
  EXPECT_EQ(system(command.c_str()), 0);
  std::vector<std::string> outputs;
  for (const EngineRun& r : runs) outputs.push_back(dir.ReadFile(r.name + "/output.txt"));
  return outputs;
}

// Big-endian builds write their 16-bit output in their own byte order, as
// SDL's AUDIO_S16SYS asks; nfaudio.py's CHANNELS and BITS for a run's file.
constexpr bool kBigEndianOutput = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
inline std::string OutputSamples(int channels) {
  return std::to_string(channels) + (kBigEndianOutput ? " 16be" : " 16");
}

// What nfaudio.py prints about a run's output file.
inline std::string RunAudio(const ScratchDir& dir, const std::string& run, const std::string& arguments) {
  std::string command = "/usr/bin/python3 '" NF_SOURCE_DIR "/tests/support/nfaudio.py' '" + dir.Path() + "/" + run +
                        "/out.raw' " + arguments + " > '" + dir.Path() + "/" + run + "/audio.txt' 2>&1";
  EXPECT_EQ(system(command.c_str()), 0) << dir.ReadFile(run + "/audio.txt");
  return dir.ReadFile(run + "/audio.txt");
}

// Frames of waiting for the sound to play, at 20 frames a second, then quit.
inline std::string RunWaits(int count) {
  std::string text;
  for (int i = 0; i < count; i++) text += "+wait ";
  return text + "+quit";
}

#endif
