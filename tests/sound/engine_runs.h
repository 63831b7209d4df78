// The engine program run side by side with SDL's disk audio driver, for the
// sound program tests: each run in its own directory below a scratch
// directory, writing out.raw there, read with tests/support/nfaudio.py.
// A run that plays a sound quits once its output holds what the test
// hears; the others count their frames and quit. The disk driver waits
// about one buffer's time per buffer, so the output runs near real time.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "support/engine_child.h"
#include "support/engine_harness.h"

#ifdef NF_ENGINE_PROGRAM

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

// The first loud run (above the threshold) of a run's stereo output has
// ended, with 4800 quiet frames after it, or has lasted the frames.
inline bool HeardEnough(const ScratchDir& dir, const std::string& run, long frames, int threshold = 0) {
  struct stat st;
  if (stat((dir.Path() + "/" + run + "/out.raw").c_str(), &st) != 0) return false;
  long start = 0, end = 0;
  std::string segments = RunAudio(dir, run, OutputSamples(2) + " segments " + std::to_string(threshold));
  if (sscanf(segments.c_str(), "segment %ld %ld", &start, &end) != 2) return false;
  return end - start >= frames || end + 4800 < st.st_size / 4;
}

// Waits, reading the growing file every half second, until HeardEnough
// says so; false when kProgramTimeout seconds went by first.
inline bool WaitUntilHeard(const ScratchDir& dir, const std::string& run, long frames, int threshold = 0) {
  for (int tries = 0; tries < kProgramTimeout * 2; tries++) {
    if (HeardEnough(dir, run, frames, threshold)) return true;
    usleep(500000);
  }
  return false;
}

// HeardEnough's frames for a sound heard to its end.
constexpr long kWholeSound = 1L << 30;

struct EngineRun {
  std::string name;     // its directory below the scratch directory
  std::string options;  // options and commands after the base directory, words as a shell splits them
  // With it, the run quits once HeardEnough says so for these frames;
  // without it, its options quit it.
  long audible = 0;
};

// The words of a command line: blanks part them, double quotes hold them.
inline std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// Runs the engine once per entry, the game in dir's "base"; returns each
// run's console output.
inline std::vector<std::string> RunEngines(const ScratchDir& dir, const std::vector<EngineRun>& runs) {
  std::vector<std::unique_ptr<EngineChild>> children;
  for (const EngineRun& r : runs) {
    dir.WriteFile(r.name + "/readme.txt", "the run's directory\n");
    std::vector<std::string> words = {"-basedir", dir.Path() + "/base", "-nohome", "+cl_maxfps", "20"};
    for (const std::string& w : SplitWords(r.options)) words.push_back(w);
    children.push_back(std::make_unique<EngineChild>(
        NF_ENGINE_PROGRAM, dir.Path() + "/" + r.name, words, "output.txt", false,
        std::vector<std::string>{"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=out.raw", "SDL_DISKAUDIODELAY=40"}));
  }
  for (size_t i = 0; i < runs.size(); i++) {
    if (!runs[i].audible) {
      EXPECT_EQ(children[i]->WaitExit(), 0) << runs[i].name;
      continue;
    }
    EXPECT_TRUE(WaitUntilHeard(dir, runs[i].name, runs[i].audible)) << runs[i].name;
    EXPECT_EQ(children[i]->Quit(), 0) << runs[i].name;
  }
  std::vector<std::string> outputs;
  for (const EngineRun& r : runs) outputs.push_back(dir.ReadFile(r.name + "/output.txt"));
  return outputs;
}

#endif
