// Helpers of the sound engines' tests: the stand-in and the engines put back
// to program start (but with no output: the tests mix), modules written by
// tests/support/nfmodule.py, runs of ostrel_modplay, and what
// tests/support/nfaudio.py finds in its WAV files.
#pragma once
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>
#include "ostrel/app/ostrel_audio.h"
#include "ostrel/ostrel_test_support.h"

class AhiScratch : public OstrelScratch {
 public:
  AhiScratch() {
    Ahi_ResetStandIn();
    Ahi_SetOutput(AHI_OUTPUT_NONE, nullptr, 0);  // the tests mix through Ahi_Render themselves
    ostrel::platform_port_fails = ostrel::platform_ioreq_fails = false;
    mod_module = ModModule{};
    modTick = 6;
    ahi_engine = 0;
    ahi_audiodebug = 0;
  }
  std::string Path(const std::string& name) const { return Root() + "/" + name; }
  // Writes the module the description gives (nfmodule.py's JSON).
  std::string Module(const std::string& name, const std::string& description) const {
    std::string path = Path(name);
    std::string command =
        "/usr/bin/python3 '" NF_SOURCE_DIR "/tests/support/nfmodule.py' '" + path + "' '" + description + "'";
    EXPECT_EQ(system(command.c_str()), 0) << description;
    return path;
  }
  std::string ReadPath(const std::string& name) const {
    std::string text;
    if (FILE* f = fopen(Path(name).c_str(), "rb")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
      fclose(f);
    }
    return text;
  }
};

// Makes one step of opening fail: "port", "request", "device" (ahi.device
// missing) or a call of the stand-in ("AHI_AllocAudio", "AllocVec" ...).
inline void FailOnRequest(const char* what) {
  if (!strcmp(what, "port")) {
    ostrel::platform_port_fails = true;
  } else if (!strcmp(what, "request")) {
    ostrel::platform_ioreq_fails = true;
  } else if (!strcmp(what, "device")) {
    Exec_SetLibraryVersion("ahi.device", 0, 0);
  } else {
    Ahi_SetFailing(what);
  }
}

struct ProgramRun {
  int status;
  std::string out, err;
};

#ifdef NF_MODPLAY_PROGRAM
// Runs ostrel_modplay with the arguments, after the environment settings or
// wrapper given.
inline ProgramRun RunModplay(const AhiScratch& dir, const std::string& arguments, const std::string& before = "") {
  std::string command = before + " '" NF_MODPLAY_PROGRAM "' " + arguments + " > '" + dir.Path("out.txt") + "' 2> '" +
                        dir.Path("err.txt") + "'";
  int status = system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, dir.ReadPath("out.txt"), dir.ReadPath("err.txt")};
}
#endif

// The frames where sound starts in a WAV file (or raw 16-bit stereo), after
// silences of more than gap frames.
inline std::vector<long> Onsets(const AhiScratch& dir, const std::string& file, int gap = 400) {
  std::string command = "/usr/bin/python3 '" NF_SOURCE_DIR "/tests/support/nfaudio.py' '" + dir.Path(file) +
                        "' 2 16 onsets 0 " + std::to_string(gap) + " > '" + dir.Path("onsets.txt") + "' 2>&1";
  EXPECT_EQ(system(command.c_str()), 0) << dir.ReadPath("onsets.txt");
  std::istringstream words(dir.ReadPath("onsets.txt"));
  std::string head;
  words >> head;
  EXPECT_EQ(head, "onsets") << dir.ReadPath("onsets.txt");
  std::vector<long> frames;
  for (long f; words >> f;) frames.push_back(f);
  return frames;
}

// The recorded calls that start with prefix.
inline std::vector<std::string> CallsStarting(const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& call : ostrel_calls)
    if (call.rfind(prefix, 0) == 0) found.push_back(call);
  return found;
}
