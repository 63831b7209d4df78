// Set-up of the tests of the network transport on its own: the engine core
// and the transport's settings, and stand-ins for what the transport asks of
// the host and the client (its clock, the client's connection and MW port)
// through its hooks; with the address helpers and the bounded pump that the
// engine's network tests share (net_test_support.h).
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>
#include <functional>
#include <string>
#include "core/hooks.h"
#include "net/net.h"
#include "net/netconn_hooks.h"
#include "support/engine_harness.h"

inline NetAddress NetTest_LoopbackDiscard() {
  NetAddress address;
  KTNET_AddressFromString(&address, "127.0.0.1:9", 0);
  return address;
}

inline NetAddress NetTest_Address(const std::string& text) {
  NetAddress address;
  EXPECT_TRUE(KTNET_AddressFromString(&address, text.c_str(), 26000)) << text;
  return address;
}

inline std::string NetTest_Local(int port) { return "127.0.0.1:" + std::to_string(port); }

// Runs pass() until done() holds, at most passes times; each pass moves the
// network clock on by step seconds and sleeps a millisecond of real time so
// the peer can answer. False when done() never held.
inline bool NetTest_PumpClock(double& clock, const std::function<bool()>& done, const std::function<void()>& pass,
                              int passes, double step) {
  for (int i = 0; i < passes; i++) {
    if (done()) return true;
    clock += step;
    pass();
    usleep(1000);
  }
  return done();
}

// What the host and the client answer to the transport in its own tests.
struct NetTestAbove {
  double realtime = 1000;               // the host's pass clock
  NetConnection* connection = nullptr;  // the client's connection
  int mvport = 0;                       // the client's MW port key
  int mw_incoming_sequence = 0;         // the last MW sequence of its connection
};
inline NetTestAbove nettest_above;

// The core, the transport's settings and sockets, and the stand-ins in its
// hooks, once per process.
inline void NetTest_StartTransport() {
  static bool started;
  if (started) return;
  started = true;
  NfTest_StartCore();
  NetConn_RegisterTransportSettings();
  KTNET_Init();
  core_asks_host.pass_time = [] { return nettest_above.realtime; };
  net_asks_upper.client_side = [] {
    return NetClientSide{nettest_above.connection, nettest_above.mvport, &nettest_above.mw_incoming_sequence};
  };
}
