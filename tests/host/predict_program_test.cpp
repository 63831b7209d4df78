// Movement prediction against a dedicated server: the engine program serves
// the sample start map, and this process's own engine joins it over UDP
// through a Python relay that holds every packet for a while, walks and
// turns, counting its commands; the position it predicted after each command
// is compared with the position the server reports for that same command
// once it acknowledges it. In a cross build the host's own program serves:
// the test is about this process's prediction, and a server under the
// emulator on a busy machine falls behind its clock and cuts commands short.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>
#include "client/client.h"
#include "client/client_session.h"
#include "core/args.h"
#include "core/cmd.h"
#include "host/host.h"
#include "support/engine_child.h"
#include "support/engine_harness.h"
#include "support/python_peer.h"

namespace {

#ifdef NF_ENGINE_PROGRAM
// Whether the prediction just made replayed a command longer than the
// server runs one at once (0.1 s), as a busy machine's long frames make:
// the server cuts it short, and predictions differ until that correction
// comes back.
bool ReplayedACutCommand() {
  for (const MoveCommand& move : cl.recent_moves)
    if (move.sequence > cls.server_move_sequence && move.frametime > 0.1) return true;
  return false;
}

TEST(PredictProgram, PredictedPositionsMatchTheServerOnceAcknowledged) {
  ScratchDir dir("predict_program");
  const int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  const std::string p = std::to_string(port);
#ifdef NF_HOST_ENGINE_PROGRAM
  const char* program = NF_HOST_ENGINE_PROGRAM;
#else
  const char* program = NF_ENGINE_PROGRAM;
#endif
  EngineChild server(program, dir.Path(),
                     {"-basedir", NF_BINARY_DIR "/data/sample", "-userdir", "server", "-dedicated", "-port", p,
                      "+developer", "1", "+sys_ticrate", "0.02", "+map", "start"},
                     "server.txt");
  ASSERT_TRUE(server.WaitFor("Server spawned.")) << server.Output();
  PythonPeer relay("delay_relay", {p, "60"});
  ASSERT_TRUE(relay.Ready());

  // This process's engine, on the same game data.
  static std::vector<std::string> words = {"nightforge-test", "-basedir", NF_BINARY_DIR "/data/sample", "-userdir",
                                           dir.Path() + "/client", "-nostdout"};
  static std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  Args_Set(static_cast<int>(words.size()), argv.data());
  Host_Init();
  ConsoleCapture console;
  Cbuf_AddText("cl_maxfps 100\ncl_movement 1\n");
  vid_activewindow = true;
  Host_StartLoop();
  Cbuf_RunBuffer();
  Cbuf_AddText(("connect 127.0.0.1:" + std::to_string(relay.Port(0)) + "\n").c_str());
  for (double end = host_realtime + kProgramTimeout;
       host_realtime < end && !(cls.signon_stage == 4 && cls.server_move_sequence);)
    Host_RunPass();
  ASSERT_EQ(cls.signon_stage, 4) << console.Text().substr(0, 4000) << dir.ReadFile("server.txt");
  ASSERT_GT(cls.server_move_sequence, 0);

  // Walk along x, then along y, then stop: 150, 150 and 100 commands. The
  // walk turns back 200 units either side of the start, so that it stays in
  // the open however long the commands of a slow machine are.
  std::map<int, std::array<float, 3>> predicted, reported;
  int last_sent = 0, last_acked = 0, leading = 0;
  const int first = cls.server_move_sequence;
  const float* spawn = cl.entities[cl.player_entity].current.origin;
  const float home[2] = {spawn[0], spawn[1]};
  float heading = 1;
  bool walking = false;
  Cbuf_AddText("cl_forwardspeed 320\n");
  // Bounded by the time since the server last acknowledged a command.
  for (double progress = host_realtime; last_sent < first + 400 && host_realtime < progress + kProgramTimeout;) {
    const int n = last_sent - first;
    const int axis = n < 150 ? 0 : 1;
    const float along = cl.movement_origin[axis] - home[axis];
    if (along * heading > 200) heading = -heading;
    cl.view_angles[1] = 90.0f * axis + (heading > 0 ? 0 : 180);
    if (walking != (n < 300)) {
      walking = !walking;
      Cbuf_AddText(walking ? "+forward\n" : "-forward\n");
    }
    Host_RunPass();
    const MoveCommand& sent = cl.recent_moves[1];
    if (cl.recent_moves[0].msec == 0 && sent.sequence > last_sent && cl.movement_predicted) {
      last_sent = sent.sequence;
      if (!ReplayedACutCommand())
        predicted[sent.sequence] = {cl.movement_origin[0], cl.movement_origin[1], cl.movement_origin[2]};
      // Ahead of what the server has reported so far.
      const float* o = cl.entities[cl.player_entity].current.origin;
      if (std::fabs(cl.movement_origin[0] - o[0]) + std::fabs(cl.movement_origin[1] - o[1]) > 8) leading++;
    }
    if (cls.server_move_sequence > last_acked) {
      last_acked = cls.server_move_sequence;
      progress = host_realtime;
      const float* o = cl.entities[cl.player_entity].current.origin;
      reported[last_acked] = {o[0], o[1], o[2]};
    }
  }
  int compared = 0, moving = 0, apart = 0;
  float worst = 0;
  std::string misses;
  for (const auto& [sequence, at] : predicted) {
    auto s = reported.find(sequence);
    if (s == reported.end()) continue;
    compared++;
    float d = 0;
    for (int k = 0; k < 3; k++) d = std::fmax(d, std::fabs(at[k] - s->second[k]));
    worst = std::fmax(worst, d);
    // A command that reaches the server more than a second after the time
    // it carries (a starved relay) is run from a second ago: a few differ.
    if (d > 1.0f) {
      apart++;
      misses += "sequence " + std::to_string(sequence) + ": predicted " + std::to_string(at[0]) + " " +
                std::to_string(at[1]) + ", server " + std::to_string(s->second[0]) + " " +
                std::to_string(s->second[1]) + "\n";
    }
    auto before = reported.find(sequence - 1);
    if (before != reported.end() &&
        std::fabs(before->second[0] - s->second[0]) + std::fabs(before->second[1] - s->second[1]) > 1)
      moving++;
  }
  EXPECT_GT(compared, 40);
  EXPECT_LE(apart, compared / 8) << misses;
  EXPECT_GT(moving, 20);
  // The relay's delay keeps commands unacknowledged: the prediction leads.
  EXPECT_GT(leading, 20);
  Cbuf_AddText("disconnect\n");
  Cbuf_RunBuffer();
  relay.Go();
  EXPECT_EQ(server.Quit(), 0);
}
#endif

}  // namespace
