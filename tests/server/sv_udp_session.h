// A server on the sample start map, built by the map builder, for tests
// that talk to it over loopback UDP through a Python peer
// (tests/support/nfnet.py): starting it and running the host loop's server
// part until the peer is done.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>
#include "core/cmd.h"
#include "core/cvar.h"
#include "host/host.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "nfmap.h"
#include "server/server_harness.h"
#include "server/sv_phys.h"
#include "server/sv_spawn.h"
#include "support/python_peer.h"

inline std::string SvUdp_ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void SvUdp_Run(const std::string& text) {
  Cbuf_AddText((text + "\n").c_str());
  Cbuf_RunBuffer();
}

// The start map's bytes as built.
inline std::string SvUdp_StartMap() {
  NfMapOutput map;
  std::string error;
  std::string source = SvUdp_ReadAll(std::string(NF_SOURCE_DIR) + "/data/sample/kv1/maps/src/start.map.txt");
  EXPECT_TRUE(NfMap_Build(source, "start.map.txt", NfMapOptions(), &map, &error)) << error;
  return std::string(map.bsp.begin(), map.bsp.end());
}

// Writes the map and the sample program below kv1 of the current (scratch)
// directory; the caller has started the harness and set the file system up.
// Returns the server's UDP port.
inline int SvUdp_StartServer(const ScratchDir& scratch) {
  Host_RegisterMapCommand();
  Host_RegisterSignonCommands();
  NetConn_Init();
  svs.maxclients_next = svs.maxclients;
  Cvar_SetQuickFloat(&net_port, static_cast<float>(33000 + getpid() % 20000));
  scratch.WriteFile("kv1/maps/start.bsp", SvUdp_StartMap());
  scratch.WriteFile("kv1/progs.dat", SvUdp_ReadAll(SvHarness_SampleProgramPath()));
  SvUdp_Run("sv_protocolname NF7");
  SvUdp_Run("map start");
  EXPECT_TRUE(sv.active);
  for (int i = 0; i < sv_numsockets; i++) {
    const NetAddress* a = KTNET_AddressFromSocket(sv_sockets[i]);
    if (a->addresstype == NETADDRESSTYPE_INET4) return a->port;
  }
  return 0;
}

// The host loop's server part until the peer exits, bounded in passes.
inline void SvUdp_Pump(PythonPeer* peer) {
  double frame = 0.02;
  for (int pass = 0; pass < 6000 && !peer->Exited(); pass++) {
    host_realtime += frame;
    NetConn_RunServer();
    prvm_current = SV_ServerVM();
    sv.frametime = frame;
    SV_Physics();
    SV_SendClientMessages();
    prvm_current = nullptr;
    usleep(2000);
  }
}

inline void SvUdp_StopServer() {
  Host_ShutdownServer();
  SvHarness_Stop();
  SV_FreeStatsBuffer();
}
