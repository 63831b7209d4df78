// A map too full for one datagram: the sample start map with thousands of
// modelled point entities in the hall, served in NF1..NF4 to a Python client
// over real UDP on loopback. Every frame brings a datagram, none is beyond
// what one UDP packet carries with the connection header, each parses whole,
// and the client's world fills over a few frames.
#include <gtest/gtest.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "host/host.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "nfmap.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"
#include "server/sv_spawn.h"
#include "support/python_peer.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void RunCommand(const std::string& text) {
  Cbuf_AddText((text + "\n").c_str());
  Cbuf_RunBuffer();
}

int ServerPort() {
  for (int i = 0; i < sv_numsockets; i++) {
    const NetAddress* a = KTNET_AddressFromSocket(sv_sockets[i]);
    if (a->addresstype == NETADDRESSTYPE_INET4) return a->port;
  }
  return 0;
}

// Entities the server sends: in use with a model, and the client's own.
int SentEntities() {
  int count = 0;
  for (int i = 1; i < prvm_current->num_edicts; i++) {
    EntityState s;
    if (!SV_IsFree(prvm_current->edicts + i) && SV_BuildEntityState(prvm_current->edicts + i, &s, i) &&
        (s.modelindex || i == 1))
      count++;
  }
  return count;
}

class SvFloodUdp : public ::testing::TestWithParam<const char*> {};

TEST_P(SvFloodUdp, EveryFrameBringsADatagramWithinOneUdpPacketAndTheWorldFills) {
  const char* protocol = GetParam();
  ScratchDir scratch(std::string("sv_flood_udp_") + protocol);
  SvHarness_Start();
  Host_RegisterMapCommand();
  Host_RegisterSignonCommands();
  NetConn_Init();
  svs.maxclients_next = svs.maxclients;
  Cvar_SetQuickFloat(&net_port, static_cast<float>(33000 + getpid() % 20000));
  // 4900 deathmatch starts (kept by the program) with the door's model, on
  // a grid over the hall: 70 KB (NF2) to 110 KB of entity updates.
  std::string source = ReadAll(std::string(NF_SOURCE_DIR) + "/data/sample/kv1/maps/src/start.map.txt");
  for (int x = 0; x < 70; x++)
    for (int y = 0; y < 70; y++)
      source += "entity info_player_deathmatch " + std::to_string(20 + x * 10) + " " + std::to_string(20 + y * 10) +
                " 40 model *1 modelindex 2 skin 1 frame 1 angle " + std::to_string((x * 7 + y) % 360) + "\n";
  NfMapOutput map;
  std::string error;
  ASSERT_TRUE(NfMap_Build(source, "start.map.txt", NfMapOptions(), &map, &error)) << error;
  scratch.WriteFile("kv1/maps/start.bsp", std::string(map.bsp.begin(), map.bsp.end()));
  scratch.WriteFile("kv1/progs.dat", ReadAll(SvHarness_SampleProgramPath()));
  RunCommand(std::string("sv_protocolname ") + protocol);
  RunCommand("sv_cullentities_pvs 0");
  RunCommand("sv_cullentities_trace 0");
  RunCommand("sv_maxrate 100000000");
  RunCommand("developer 1");
  RunCommand("map start");
  ASSERT_TRUE(sv.active);
  int port = ServerPort();
  ASSERT_GT(port, 0);

  PythonPeer peer("flood_client", {std::to_string(port), protocol, "40"});
  ASSERT_TRUE(peer.Ready());
  peer.Go();
  ConsoleCapture console;
  double frame = 0.02;
  int sentframes = 0;
  unsigned firstsequence = 0, lastsequence = 0;
  int modelled = 0;  // counted once the player is in
  for (int pass = 0; pass < 6000 && !peer.Exited(); pass++) {
    host_realtime += frame;
    NetConn_RunServer();
    prvm_current = SV_ServerVM();
    sv.frametime = frame;
    SV_Physics();
    ClientSlot* slot = &svs.clients[0];
    bool spawned = slot->active && slot->spawned && slot->netconnection;
    if (spawned && !sentframes) {
      firstsequence = slot->netconnection->outgoing_unreliable_sequence;
      modelled = SentEntities();
    }
    SV_SendClientMessages();
    if (spawned && slot->netconnection) {
      sentframes++;
      lastsequence = slot->netconnection->outgoing_unreliable_sequence;
    }
    prvm_current = nullptr;
    // The next step waits for the client's answer (in the game, its
    // acknowledgement of this frame), so that the server never outruns it
    // however slow the machine; before that a step waits 50 ms at most.
    KTNET_SleepUntilPacket_Microseconds(spawned && slot->begun ? 5000000 : 50000);
  }
  ASSERT_TRUE(peer.Exited());
  EXPECT_EQ(peer.Field("accepted"), "1");
  EXPECT_GT(modelled, 4900);
  // Every spawned frame sent a datagram; none was refused or dropped.
  unsigned sent = lastsequence - firstsequence;
  EXPECT_GT(sentframes, 20);
  EXPECT_EQ(static_cast<int>(sent), sentframes);
  std::string text = console.Text();
  EXPECT_EQ(text.find("message too big"), std::string::npos) << text;
  EXPECT_EQ(text.find("overflowed datagram"), std::string::npos) << text;
  EXPECT_EQ(text.find("SZ_GetSpace"), std::string::npos) << text;

  std::istringstream datagrams(peer.Field("datagrams"));
  int received = 0, biggest = 0, frames = 0;
  std::string word;
  datagrams >> received >> word >> biggest >> word >> frames;
  // Loopback may drop a packet under load; nearly all must arrive.
  EXPECT_GE(received, sentframes * 9 / 10) << sentframes;
  EXPECT_GT(biggest, 30000);
  EXPECT_LE(biggest, NET_MAXUNRELIABLE);
  EXPECT_GT(frames, 10);
  EXPECT_EQ(peer.Field("bad"), "0");
  EXPECT_EQ(peer.Field("badreferences"), "0");
  // The first frame cannot hold the whole world; a few later ones do.
  std::istringstream sizes(peer.Field("sizes"));
  int first = 0, size = 0, filled_at = -1;
  sizes >> first;
  for (int i = 1; sizes >> size; i++)
    if (filled_at < 0 && size >= modelled) filled_at = i;
  EXPECT_GT(first, 1000);
  EXPECT_LT(first, modelled);
  EXPECT_GT(filled_at, 0) << peer.Field("sizes");
  EXPECT_EQ(peer.Field("world"), std::to_string(modelled));
  if (::testing::Test::HasFailure())
    for (const std::string& line : peer.Lines()) printf("peer: %s\n", line.c_str());
  Host_ShutdownServer();
  SvHarness_Stop();
  SV_FreeStatsBuffer();
}

INSTANTIATE_TEST_SUITE_P(FrameProtocols, SvFloodUdp, ::testing::Values("NF1", "NF2", "NF3", "NF4"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
