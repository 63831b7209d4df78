// Set-up shared by the client's session tests: the engine core, network and
// client started once per process, a plain UDP socket on loopback standing
// for a server, and decoding of what the client sent through the Python
// implementation of the wire protocols.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include "client/client.h"
#include "client/client_session.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "host/host.h"
#include "model/model.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "support/engine_harness.h"
#include "support/python_peer.h"

inline void ClientTest_Start() {
  static bool started;
  if (started) return;
  started = true;
  NfTest_StartCore();
  Host_RegisterRconCommands();
  Host_RegisterConnectCommands();
  NetConn_Init();
  Mod_InitModels();
  host_realtime = 1000;
  host_videostarted = true;  // no window: models are looked up, never drawn
  cls.state = ca_disconnected;
  CL_InitClient();
}

// The client started, disconnected, with a player's name, colour and rate
// (the connect request carries them) and an empty command buffer.
inline void ClientTest_StartPlayer(const char* color) {
  ClientTest_Start();
  for (auto [name, value] : {std::pair{"_cl_name", "Tester"}, {"_cl_color", color}, {"_cl_rate", "25000"}})
    if (!Cvar_Lookup(name)) Cvar_Get(name, value, 0, nullptr);
  cls.state = ca_disconnected;
  Cbuf_Clear();
}

// A UDP socket on 127.0.0.1 that collects the datagrams sent to it.
class UdpSink {
 public:
  UdpSink() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~UdpSink() { close(fd_); }
  int Port() const { return port_; }
  void SendTo(int port, const std::string& packet) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  // Every datagram waiting now (loopback delivers at once), without headers
  // when strip is set.
  std::vector<std::string> Take(bool strip = true) {
    std::vector<std::string> out;
    char buffer[70000];
    for (int i = 0; i < 10000; i++) {
      ssize_t n = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n < 0) break;
      std::string packet(buffer, static_cast<size_t>(n));
      out.push_back(strip && packet.size() >= 8 ? packet.substr(8) : packet);
    }
    return out;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Opens the client's connection to the sink, as an accepted handshake would.
inline void ClientTest_Connect(const UdpSink& sink, ProtocolVersion protocol, int signon = 4) {
  NetConn_RefreshPorts();
  NetAddress address;
  std::string text = "127.0.0.1:" + std::to_string(sink.Port());
  ASSERT_TRUE(KTNET_AddressFromString(&address, text.c_str(), 26000));
  NetSocket* socket = NetConn_ClientSocketFor(&address);
  ASSERT_NE(socket, nullptr);
  cls.connection = NetConn_Open(socket, &address);
  cls.protocol = protocol;
  cls.state = ca_connected;
  cls.signon_stage = signon;
}

inline void ClientTest_Disconnect() {
  if (cls.connection) NetConn_Close(cls.connection);
  cls.connection = nullptr;
  cls.state = ca_disconnected;
  cls.signon_stage = 0;
}

// The client messages of each payload as the Python decoder reads them, one
// line per message ("move <sequence> <time> <angles x3> <forward> <side>
// <up> <buttons> <impulse>", "stringcmd <text>", "ackframe <n>", ...).
inline std::vector<std::string> ClientTest_Decode(const char* protocol, const std::vector<std::string>& payloads) {
  std::vector<std::string> args = {protocol};
  for (const std::string& p : payloads) args.push_back(HexOf(p));
  PythonPeer peer("decode", args);
  peer.WaitExit();
  std::vector<std::string> lines = peer.Lines();
  if (!lines.empty()) lines.erase(lines.begin());  // the port line
  for (std::string& line : lines)
    while (!line.empty() && line.back() == ' ') line.pop_back();
  return lines;
}

// The words of a decoded move line.
struct DecodedMove {
  std::string sequence;
  double time = 0, angles[3] = {};
  int forward = 0, side = 0, up = 0, buttons = 0, impulse = 0;
};

inline DecodedMove ClientTest_Move(const std::string& line) {
  DecodedMove m;
  std::istringstream in(line);
  std::string word;
  in >> word >> m.sequence >> m.time >> m.angles[0] >> m.angles[1] >> m.angles[2] >> m.forward >> m.side >> m.up >>
      m.buttons >> m.impulse;
  return m;
}
