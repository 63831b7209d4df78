// One whole server frame (physics, then the messages to every client) with
// 16 signed-on clients and 1000 entities of the sample game on a map from
// the map builder: a grid of rooms spawned through the map command's
// SpawnServer. The clients' connections have no socket, so the frame builds
// and hands over every datagram but nothing reaches a wire.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/msg.h"
#include "host/host.h"
#include "net/net.h"
#include "nfmap.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"
#include "server/sv_spawn.h"

namespace {

// Times the server's per-frame work on a world assembled from scratch. BenchMap writes the map as
// text, and FrameWorld builds it, stores it beside the sample program in a scratch directory,
// spawns it and signs the clients on by feeding their commands straight to the message parser. The
// timed loop then runs physics, sends the messages and moves the clock. The client slots are
// shared static storage that svs.clients points at, so FrameWorld clears them both before use and
// on teardown.
constexpr int kClients = 16;
ClientSlot bench_slots[kClients];

// A linear congruential step modulo 2^32. The low bits of such a generator repeat after short
// periods, so the upper 24 are returned. With the fixed seed below, each run gets the same map.
uint32_t NextRandom(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

// A 6 x 6 grid of 384-unit rooms with 1000 thrown objects spread over them.
std::string BenchMap() {
  std::string text =
      "texture stone 64 64 20 24\n"
      "grid 0 0 0 6 6 384 192 64\n"
      "entity info_player_start 192 192 24\n";
  uint32_t seed = 777;
  char line[160];
  for (int i = 0; i < 1000; i++) {
    int room = static_cast<int>(NextRandom(&seed) % 36);
    // The remainder picks the column and the quotient the row; 448 is the 384-unit room plus the
    // 64 ending the grid line. Room 8 is column 2, row 1, so x falls in 936..1235, at least 40
    // units inside the room.
    int x = (room % 6) * 448 + 40 + static_cast<int>(NextRandom(&seed) % 300);
    int y = (room / 6) * 448 + 40 + static_cast<int>(NextRandom(&seed) % 300);
    int z = 24 + static_cast<int>(NextRandom(&seed) % 120);
    snprintf(line, sizeof(line), "entity misc_thrown %d %d %d movetype %d\n", x, y, z, i % 4 ? 6 : 10);
    text += line;
  }
  return text;
}

void Send(ClientSlot* slot, const std::string& command) {
  static unsigned char data[1024];
  data[0] = 4;  // clc_stringcmd
  memcpy(data + 1, command.c_str(), command.size() + 1);
  net_message.data = data;
  net_message.maxsize = sizeof(data);
  // The size covers the opcode byte, the text and its terminating zero: "spawn" gives 7.
  net_message.cursize = static_cast<int>(command.size() + 2);
  Msg_StartReading();
  host_client_slot = slot;
  SV_ReadClientMessage();
}

struct FrameWorld {
  std::unique_ptr<ScratchDir> scratch;
  bool ready = false;

  FrameWorld() {
    scratch = std::make_unique<ScratchDir>("server_frame_bench");
    SvHarness_Start();
    // The benchmark library may call the function several times while it settles on an iteration
    // count, and each call makes a new FrameWorld, so registration is kept to once per process.
    static bool registered = false;
    if (!registered) {
      registered = true;
      NetConn_Init();
      Host_RegisterSignonCommands();
    }
    // Must precede the early returns, as the destructor tests each slot's netconnection.
    memset(bench_slots, 0, sizeof(bench_slots));
    svs.clients = bench_slots;
    svs.maxclients = svs.maxclients_next = kClients;
    NfMapOutput map;
    std::string error;
    if (!NfMap_Build(BenchMap(), "bench.map.txt", NfMapOptions(), &map, &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return;
    }
    scratch->WriteFile("kv1/maps/bench.bsp", std::string(map.bsp.begin(), map.bsp.end()));
    std::ifstream in(SvHarness_SampleProgramPath(), std::ios::binary);
    scratch->WriteFile("kv1/progs.dat", std::string(std::istreambuf_iterator<char>(in), {}));
    SpawnServer("bench");
    if (!sv.active) return;
    NetAddress address;
    KTNET_AddressFromString(&address, "127.0.0.1:9", 9);
    SV_SelectServerVM();
    for (int i = 0; i < kClients; i++) {
      SV_AcceptClient(i, NetConn_Open(nullptr, &address));
      for (const char* step : {"prespawn", "spawn", "begin"}) Send(&bench_slots[i], step);
    }
    SV_SelectServerVM();
    // Stays false after an early return, which the benchmark reports as an error.
    ready = prvm_current && prvm_current->num_edicts > 1000;
  }
  ~FrameWorld() {
    // Connections and tables are released before the memset wipes the pointers to them.
    for (ClientSlot& s : bench_slots) {
      if (s.netconnection) NetConn_Close(s.netconnection);
      SV_FreeClientTables(&s);
    }
    memset(bench_slots, 0, sizeof(bench_slots));
    SvHarness_Stop();
  }
};

void BM_ServerFrame16Clients1000Entities(benchmark::State& state) {
  FrameWorld world;
  if (!world.ready) {
    state.SkipWithError("the bench map or the sample program did not spawn");
    return;
  }
  sv.frametime = 0.0138889;
  for (auto _ : state) {
    SV_SelectServerVM();
    SV_Physics();
    SV_SendClientMessages();
    // No host loop runs here, so the clock is advanced by hand; 72 iterations make about one
    // second.
    host_realtime += sv.frametime;
  }
  int active = 0;
  for (const ClientSlot& s : bench_slots) active += s.active && s.begun;
  SV_SelectServerVM();
  state.counters["clients"] = active;
  // Entry 0, the world, is not counted.
  state.counters["entities"] = prvm_current ? prvm_current->num_edicts - 1 : 0;
}
BENCHMARK(BM_ServerFrame16Clients1000Entities)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
