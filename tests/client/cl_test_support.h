// Set-up shared by the tests of the client's level state, parser, world
// update and scene: the engine core and the client's parser started once
// per process, a fresh level per test, and server messages written with the
// engine's own message writers and handed to the parser.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/msg.h"
#include "fs/fs.h"
#include "host/host.h"
#include "model/model.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "support/engine_harness.h"

inline void ClTest_StartOnce() {
  static bool started;
  if (started) return;
  started = true;
  NfTest_StartCore();
  NetConn_Init();
  Mod_InitModels();
  host_videostarted = true;  // no window: models are looked up, never drawn
  host_realtime = 100;
  CL_InitScene();
  CL_InitParser();
}

// The file system with `dir` as its base directory (the test writes its
// game directory there first), started once per process.
inline void ClTest_StartFileSystem(const ScratchDir& dir) {
  ClTest_StartOnce();
  static std::string base = dir.Path();
  static const char* argv[] = {"nightforge-test", "-basedir", base.c_str(), "-nohome"};
  Args_Set(4, argv);
  FS_RegisterCommands();
  FS_StartUp();
  Game_SelectMode();
  FS_InitPaths();
}

// A fresh level of `maxclients` players, signed on, under `protocol`.
inline void ClTest_NewLevel(ProtocolVersion protocol, int maxclients = 4, int signon = 4) {
  ClTest_StartOnce();
  CL_ResetLevelState();
  static ScoreRecord rows[16];
  memset(rows, 0, sizeof(rows));
  cl.maxclients = maxclients;
  cl.scoreboard = rows;
  cls.protocol = protocol;
  cls.signon_stage = signon;
  cls.state = ca_connected;
  cls.playing_demo = false;
  cls.demo_recording = false;
  cls.demo_number = -1;
  cls.connection = nullptr;
}

// A server message being written.
struct ServerMessage {
  unsigned char data[NET_MAXMESSAGE];
  SizeBuffer sb = {0, 0, data, sizeof(data), 0};
  ServerMessage& Byte(int v) { Msg_PutByte(&sb, v); return *this; }
  ServerMessage& Char(int v) { Msg_PutChar(&sb, v); return *this; }
  ServerMessage& Short(int v) { Msg_PutShort(&sb, v); return *this; }
  ServerMessage& Long(int v) { Msg_PutLong(&sb, v); return *this; }
  ServerMessage& Float(float v) { Msg_PutFloat(&sb, v); return *this; }
  ServerMessage& String(const char* s) { Msg_PutString(&sb, s); return *this; }
  ServerMessage& Coord(float v) { Msg_PutCoord(&sb, v, cls.protocol); return *this; }
  ServerMessage& Vector(float x, float y, float z) {
    const float v[3] = {x, y, z};
    Msg_PutVector(&sb, v, cls.protocol);
    return *this;
  }
  ServerMessage& Angle(float v) { Msg_PutAngle(&sb, v, cls.protocol); return *this; }
  int Size() const { return sb.cursize; }
};

// Parses the first `length` bytes (all by default) as one server message.
inline void ClTest_Parse(const ServerMessage& m, int length = -1) {
  const int n = length < 0 ? m.Size() : length;
  memcpy(net_message.data, m.data, static_cast<size_t>(n));
  net_message.cursize = n;
  CL_ParseServerMessage();
}
