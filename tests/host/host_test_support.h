// Starts the engine inside a host test process the way the program does
// (Host_Init on a scratch base directory), once per process.
#pragma once
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>
#include "core/args.h"
#include "core/sys.h"
#include "host/host.h"
#include "support/engine_harness.h"

// An engine with a window (-window) runs on the counted clock: its time
// moves on only as the host sleeps towards its next frame, so that what it
// draws never hangs on the machine's speed (a slow texture load redrawing
// the loading screen into the frame being drawn, say).
inline const ScratchDir& HostTest_StartEngine(const char* name, const std::vector<std::string>& options = {}) {
  static ScratchDir dir(name);
  static std::vector<std::string> words;
  static std::vector<const char*> argv;
  if (!argv.empty()) return dir;
  dir.WriteFile("kv1/readme.txt", "scratch game directory\n");
  words = {"nightforge-test", "-basedir", dir.Path(), "-nohome", "-nostdout"};
  words.insert(words.end(), options.begin(), options.end());
  if (std::find(options.begin(), options.end(), "-window") != options.end())
    words.insert(words.end(), {"+sys_usenoclockbutbenchmark", "1"});
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  Args_Set(static_cast<int>(words.size()), argv.data());
  Host_Init();
  return dir;
}

// Runs host passes (Host_StartLoop first) until done says so; false when
// kProgramTimeout seconds went by first.
template <typename Done>
bool HostTest_RunUntil(Done done) {
  for (double end = Sys_DoubleTime() + kProgramTimeout; Sys_DoubleTime() < end; usleep(1000)) {
    Host_RunPass();
    if (done()) return true;
  }
  return false;
}
