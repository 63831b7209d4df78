// Developer lines print only while `developer` is set: a map start that the
// own client joins, a model load and a disconnect each run inside one engine
// with developer 0 and with 1, and the console lines of the two runs are
// compared by their mask: developer text only in the second.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "host/host.h"
#include "host_test_support.h"
#include "model/model.h"
#include "nfmap.h"
#include "server/server.h"
#include "support/engine_harness.h"

namespace {

void RunCommand(const char* text) {
  Cbuf_AddText(text);
  Cbuf_RunBuffer();
}

// Runs passes until the client has signed on (at most ten seconds).
void RunUntilSignedOn() {
  double end = host_realtime + 10;
  for (int pass = 0; pass < 20000 && host_realtime < end && cls.signon_stage != 4; pass++) Host_RunPass();
}

// No game, no connection and no model left from an earlier run.
void Leave() {
  RunCommand("disconnect\n");
  Host_ShutdownServer();
  Mod_ClearUsedFlags();
  Mod_UnloadUnusedModels();
}

void StartMap() {
  RunCommand("map start\n");
  RunUntilSignedOn();
}

void LoadArches() {
  Mod_LoadModel("maps/arches.bsp", 0, 0, nullptr);
  Mod_LoadModel("maps/arches.bsp", 0, 1, nullptr);  // loaded already: checked against the disk
}

void Join() {
  Leave();
  StartMap();
}

struct Lines {
  std::vector<std::string> developer;  // stored with the developer mask
  std::vector<std::string> other;
};

Lines Capture(void (*action)()) {
  ConsoleCapture clear;  // empties the console store
  action();
  Lines lines;
  for (int i = 0; i < con_lines.lines_count; i++) {
    const ConLine& line = ConLines_At(&con_lines, i);
    std::string text(line.start, static_cast<size_t>(line.len));
    (line.mask & CON_MASK_DEVELOPER ? lines.developer : lines.other).push_back(text);
  }
  return lines;
}

bool Holds(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(DeveloperLines, PrintOnlyWithDeveloperSet) {
  std::string progs = ReadAll(NF_BINARY_DIR "/data/sample/kv1/progs.dat");
  ASSERT_FALSE(progs.empty()) << "the sample program was not built";
  const ScratchDir& dir = HostTest_StartEngine("developer_lines");
  dir.WriteFile("kv1/progs.dat", progs);
  for (const char* name : {"start", "arches"}) {
    NfMapOutput map;
    std::string error;
    std::string source = std::string(name) + ".map.txt";
    ASSERT_TRUE(
        NfMap_Build(ReadAll(NF_SOURCE_DIR "/data/sample/kv1/maps/src/" + source), source, NfMapOptions(), &map, &error))
        << error;
    dir.WriteFile(std::string("kv1/maps/") + name + ".bsp", std::string(map.bsp.begin(), map.bsp.end()));
  }
  RunCommand("cl_maxfps 100\nsys_ticrate 0.02\n");
  vid_activewindow = true;
  Host_StartLoop();

  struct Case {
    const char* name;
    void (*prepare)();
    void (*action)();
    std::vector<std::string> developer;  // texts found in developer lines with developer 1
  } cases[] = {
      {"map start joined by the own client",
       Leave,
       StartMap,
       {"SpawnServer: start", "Stats for m1bsp model \"maps/start.bsp\": ", "Server spawned.", " connected",
        "Serverinfo packet received.", "Server protocol is NF7", "CL_SignonReply: 4"}},
      {"model load",
       Leave,
       LoadArches,
       {"Stats for m3bsp model \"maps/arches.bsp\": ", "checking model maps/arches.bsp"}},
      {"disconnect", Join, Leave, {"CL_Disconnect", "Sending clc_disconnect", "Host_ShutdownServer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines runs[2];
    for (int level = 0; level < 2; level++) {
      Cvar_SetQuickFloat(&developer, static_cast<float>(level));
      c.prepare();
      runs[level] = Capture(c.action);
      Cvar_SetQuickFloat(&developer, 0);
    }
    EXPECT_EQ(Joined(runs[0].developer), "");
    // With developer 1 the lines are there as developer text; with 0 not in
    // any other form either.
    for (const std::string& text : c.developer) {
      EXPECT_TRUE(Holds(runs[1].developer, text)) << text << "\n--- developer lines:\n" << Joined(runs[1].developer);
      EXPECT_FALSE(Holds(runs[0].other, text)) << text << "\n--- lines:\n" << Joined(runs[0].other);
    }
  }
  Leave();
}

}  // namespace
