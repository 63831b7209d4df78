// One server frame (physics and the messages to every client) with 16
// signed-on clients on in-process loopback connections and 1000 entities
// that the clients are sent, on the sample start map built by the map
// builder. The clients' sockets are drained outside the timing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/cmd.h"
#include "core/cvar.h"
#include "host/host.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "nfmap.h"
#include "output_hash.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"
#include "server/sv_spawn.h"

namespace {

enum { kClients = 16, kEntities = 1000 };

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Entities spread over the hall (0..768 square) and the yard, lit so that
// each is sent without a model; a quarter bounce about.
std::string Entities() {
  std::string text =
      "{ \"classname\" \"worldspawn\" \"message\" \"bench\" }\n"
      "{ \"classname\" \"info_player_start\" \"origin\" \"128 384 24\" }\n";
  char line[256];
  for (int i = 0; i < kEntities; i++) {
    float x = 40 + (i * 37) % 690, y = 40 + (i * 53) % 690, z = 40 + (i % 7) * 30;
    if (x > 420 && x < 540 && y > 420 && y < 540) x -= 150;  // clear of the pillar
    snprintf(line, sizeof(line),
             "{ \"classname\" \"misc_thrown\" \"origin\" \"%g %g %g\" \"effects\" \"8\" \"velocity\" \"%d %d 0\" }\n",
             x, y, z, (i % 4 == 0) ? 100 : 0, (i % 4 == 0) ? -60 : 0);
    text += line;
  }
  return text;
}

// The greeting names the build's time ("HH:MM:SS Mmm DD YYYY"), which differs
// between any two builds: it hashes as blanks.
void MaskBuildStamp(unsigned char* data, int length) {
  const size_t n = strlen(host_buildstamp);
  for (int i = 0; i + static_cast<int>(n) <= length; i++)
    if (!memcmp(data + i, host_buildstamp, n)) memset(data + i, ' ', n);
}

ClientSlot bench_slots[kClients];

void SendCommand(ClientSlot* slot, const char* text) {
  static unsigned char data[256];
  data[0] = 4;
  size_t n = strlen(text);
  memcpy(data + 1, text, n + 1);
  net_message.data = data;
  net_message.maxsize = sizeof(data);
  net_message.cursize = static_cast<int>(n + 2);
  Msg_StartReading();
  host_client_slot = slot;
  SV_ReadClientMessage();
}

void BM_ServerFrame16Clients(benchmark::State& state) {
  auto scratch = std::make_unique<ScratchDir>("server_send_bench");
  SvHarness_Start();
  Host_RegisterMapCommand();
  Host_RegisterSignonCommands();
  NetConn_Init();
  std::memset(bench_slots, 0, sizeof(bench_slots));
  svs.clients = bench_slots;
  svs.maxclients = svs.maxclients_next = kClients;
  Cvar_SetQuickFloat(&net_port, static_cast<float>(35000 + getpid() % 20000));
  NfMapOutput map;
  std::string error;
  std::string source = ReadAll(std::string(NF_SOURCE_DIR) + "/data/sample/kv1/maps/src/start.map.txt");
  if (!NfMap_Build(source, "start.map.txt", NfMapOptions(), &map, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  scratch->WriteFile("kv1/maps/start.bsp", std::string(map.bsp.begin(), map.bsp.end()));
  scratch->WriteFile("kv1/maps/start.ent", Entities());
  scratch->WriteFile("kv1/progs.dat", ReadAll(SvHarness_SampleProgramPath()));
  Cbuf_AddText("sv_protocolname NF7\nmap start\n");
  Cbuf_RunBuffer();
  prvm_current = SV_ServerVM();
  if (!sv.active || !prvm_current) {
    state.SkipWithError("the start map did not spawn");
    return;
  }
  NetSocket* server = nullptr;
  for (int i = 0; i < sv_numsockets; i++)
    if (KTNET_AddressFromSocket(sv_sockets[i])->addresstype == NETADDRESSTYPE_LOOP) server = sv_sockets[i];
  NetSocket* sockets[kClients];
  for (int i = 0; i < kClients; i++) {
    NetAddress address;
    KTNET_AddressFromPort(&address, NETADDRESSTYPE_LOOP, 3000 + i);
    sockets[i] = KTNET_OpenSocket_Connectionless(&address);
    SV_AcceptClient(i, NetConn_Open(server, &address));
    for (const char* step : {"prespawn", "spawn", "begin"}) SendCommand(&bench_slots[i], step);
  }
  int sent = 0;
  for (int i = 0; i < kClients; i++) sent += bench_slots[i].spawned;
  unsigned char packet[70000];
  NetAddress from;
  long bytes = 0;
  OutputHash hash;  // every packet each client receives, in order
  sv.frametime = 0.0138889;
  for (auto _ : state) {
    host_realtime += 0.0138889;
    SV_Physics();
    SV_SendClientMessages();
    state.PauseTiming();
    for (NetSocket* s : sockets)
      for (int length; (length = KTNET_Read(s, packet, sizeof(packet), &from)) > 0;) {
        bytes += length;
        hash.Value(length);
        MaskBuildStamp(packet, length);
        hash.Bytes(packet, static_cast<size_t>(length));
      }
    state.ResumeTiming();
  }
  hash.Print("packets");
  state.counters["clients"] = sent;
  state.counters["entities"] = prvm_current->num_edicts - 1 - kClients;
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  for (NetSocket* s : sockets) KTNET_CloseSocket(s);
  Host_ShutdownServer();
  SvHarness_Stop();
}
// The world settles as frames go by (fewer movers, smaller deltas): a fixed
// count of frames keeps runs comparable.
BENCHMARK(BM_ServerFrame16Clients)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
