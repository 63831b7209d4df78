// The move message: its layouts per protocol as an independent decoder
// reads them, and what CL_SendMove puts on the wire frame by frame: the
// packet beat, immediate buttons and impulses, repeated commands, frame
// acknowledgements and the MW delta request.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "client_session_support.h"
#include "core/console.h"

namespace {

// Feeds fixed input to the move code and checks the bytes that leave, either straight from
// CL_WriteMoveCommand or as packets caught by a UDP sink. Packet tests connect first, step time
// with Frame(), which ends in CL_SendMove, then take the packets and have them decoded by protocol
// name into text lines. Taking also empties the sink, so tests do it before the step they want to
// measure. Client state is global: SetUp resets the input, cvars and flags that the tests change,
// and TearDown drops the connection.
class MoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientTest_Start();
    // Clears the clock, the command history and the sequence numbers, which would otherwise carry
    // over from the previous test.
    memset(&cl, 0, sizeof(cl));
    in_attack = in_jump = in_use = {};
    for (ButtonState& b : in_buttons) b = {};
    in_impulse = 0;
    // Tests change cvars without restoring them and rely on these lines. The values mean up to 72
    // packets a second, no prediction and one repeated command.
    Cvar_Set("cl_netfps", "72");
    Cvar_Set("cl_movement", "0");
    Cvar_Set("cl_netrepeatinput", "1");
    Cvar_Set("cl_nodelta", "0");
    cls.server_move_sequence = 0;
    cls.demo_recording = false;
  }
  void TearDown() override { ClientTest_Disconnect(); }

  // One client frame of dt seconds with the server heard from just now.
  static void Frame(double dt) {
    host_realtime += dt;
    // The old time must be kept before the clock moves, because the gap between the two gives the
    // command its length.
    cl.previous_time = cl.time;
    cl.time += dt;
    cl.last_received_message = static_cast<float>(host_realtime);
    cl.view_angles[0] = 10;
    cl.view_angles[1] = 90;
    cl.current_move.move_forward = 200;
    cl.current_move.move_side = -100;
    CL_SendMove();
  }
};

// Compares directions rather than numbers: -5 and 355 are 0 apart, and 359 and 1 are 2 apart.
double AngleDistance(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 360.0);
  return d > 180 ? 360 - d : d;
}

TEST_F(MoveTest, EachProtocolGroupWritesItsLayout) {
  MoveCommand move{};
  // 12.5 is exact in a 32-bit float, so the decoded time can be compared without a tolerance.
  move.time = 12.5;
  move.angles[0] = 10;
  move.angles[1] = 270.5f;
  move.angles[2] = -5;
  // Movement travels as whole numbers, so 200.4 must arrive as 200.
  move.move_forward = 200.4f;
  move.move_side = -100;
  move.move_up = 50;
  move.buttons = 0x101;  // attack and use: bytes keep only the attack
  move.impulse = 7;
  move.sequence = 42;
  move.predicted = true;
  struct Case {
    ProtocolVersion protocol;
    const char* name;
    // The tolerance follows the angle encoding: two bytes each give steps of 360/65536, one byte
    // gives 360/256, and NF3's twelve bytes of angles leave only a tiny error.
    double angle_step;
    const char* sequence;
    int buttons;
    // The sizes are summed field by field: NF7 comes to 56 bytes, and NF6 to 52 because it lacks
    // the four-byte sequence.
    size_t size;
  } cases[] = {
      {PROTOCOL_NF7, "NF7", 360.0 / 65536, "42", 0x101, 1 + 4 + 4 + 6 + 6 + 4 + 1 + 4 + 24 + 2},
      {PROTOCOL_NF6, "NF6", 360.0 / 65536, "None", 0x101, 1 + 4 + 6 + 6 + 4 + 1 + 4 + 24 + 2},
      {PROTOCOL_NF5, "NF5", 360.0 / 65536, "None", 1, 1 + 4 + 6 + 6 + 2},
      {PROTOCOL_NF3, "NF3", 1e-4, "None", 1, 1 + 4 + 12 + 6 + 2},
      {PROTOCOL_MORVONF, "MORVONF", 360.0 / 256, "None", 1, 1 + 4 + 3 + 6 + 2},
      {PROTOCOL_ULVENNAALT3, "ULVENNAALT3", 360.0 / 256, "None", 1, 1 + 4 + 3 + 6 + 2},
  };
  std::vector<std::string> payloads;
  for (const Case& c : cases) {
    unsigned char data[128];
    SizeBuffer buffer = {0, 0, data, sizeof(data), 0};
    CL_WriteMoveCommand(&buffer, &move, c.protocol);
    EXPECT_EQ(static_cast<size_t>(buffer.cursize), c.size) << c.name;
    // The length is passed explicitly because the message can contain zero bytes.
    payloads.emplace_back(reinterpret_cast<char*>(data), static_cast<size_t>(buffer.cursize));
  }
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = ClientTest_Decode(c.name, {payloads[i]});
    ASSERT_EQ(lines.size(), 1u);
    DecodedMove m = ClientTest_Move(lines[0]);
    EXPECT_EQ(m.sequence, c.sequence);
    EXPECT_DOUBLE_EQ(m.time, 12.5);
    // One whole step is allowed, so rounding and cutting both pass. At 360/256, 270.5 may arrive
    // as 270, which is 0.5 off against a step of about 1.4.
    for (int a = 0; a < 3; a++) EXPECT_LE(AngleDistance(m.angles[a], move.angles[a]), c.angle_step) << a;
    EXPECT_EQ(m.forward, 200);
    EXPECT_EQ(m.side, -100);
    EXPECT_EQ(m.up, 50);
    EXPECT_EQ(m.buttons, c.buttons);
    EXPECT_EQ(m.impulse, 7);
  }
  // An unpredicted NF7 command carries sequence 0; nothing is written for
  // an unknown protocol.
  unsigned char data[128];
  SizeBuffer buffer = {0, 0, data, sizeof(data), 0};
  move.predicted = false;
  CL_WriteMoveCommand(&buffer, &move, PROTOCOL_UNKNOWN);
  EXPECT_EQ(buffer.cursize, 0);
  // The unknown protocol left the buffer empty, so this command starts at its first byte.
  CL_WriteMoveCommand(&buffer, &move, PROTOCOL_NF7);
  std::vector<std::string> lines =
      ClientTest_Decode("NF7", {std::string(reinterpret_cast<char*>(data), static_cast<size_t>(buffer.cursize))});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(ClientTest_Move(lines[0]).sequence, "0");
}

TEST_F(MoveTest, NothingLeavesWithoutAConnection) {
  // SetUp zeroed the client, so values still at zero show that no command was numbered or stored.
  Frame(0.1);
  EXPECT_EQ(cl.current_move.sequence, 0);
  EXPECT_EQ(cl.recent_moves[0].time, 0);
}

TEST_F(MoveTest, RepeatedCommandsFollowPredictionAndTheFirstSequencesCarryNoInput) {
  UdpSink sink;
  ClientTest_Connect(sink, PROTOCOL_NF7);
  in_attack.state = 1;
  Cvar_Set("cl_movement", "1");
  // At 0.05 seconds a frame is longer than the 1/72 second between packets, so all six frames send
  // one.
  for (int i = 0; i < 6; i++) Frame(0.05);
  std::vector<std::string> predicted = sink.Take();
  Cvar_Set("cl_movement", "0");
  Frame(0.05);
  std::vector<std::string> plain = sink.Take();
  ASSERT_EQ(predicted.size(), 6u);
  ASSERT_EQ(plain.size(), 1u);

  std::vector<std::string> lines = ClientTest_Decode("NF7", predicted);
  ASSERT_EQ(lines.size(), 12u);  // two per packet, no acknowledgements yet
  for (size_t i = 0; i < lines.size(); i++) {
    DecodedMove m = ClientTest_Move(lines[i]);
    int sequence = std::stoi(m.sequence);
    // The first packet is left out, since no earlier command exists for it to repeat.
    if (i % 2 == 1 && i > 1) {
      // older first: each packet's second command is the one it was built for
      EXPECT_EQ(std::stoi(ClientTest_Move(lines[i - 1]).sequence), sequence - 1) << i;
    }
    // Attack is held from the start, yet it may only show from sequence 3 on.
    if (sequence <= 2) {
      EXPECT_EQ(m.buttons, 0) << lines[i];
      EXPECT_EQ(m.forward, 0) << lines[i];
    } else {
      EXPECT_EQ(m.buttons, 1) << lines[i];
      EXPECT_EQ(m.forward, 200) << lines[i];
      EXPECT_EQ(m.side, -100) << lines[i];
      EXPECT_NEAR(m.angles[1], 90, 0.01) << lines[i];
    }
  }
  lines = ClientTest_Decode("NF7", plain);
  // Without prediction the packet holds a single command, with no repeat, and its sequence is 0.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(ClientTest_Move(lines[0]).sequence, "0");
}

TEST_F(MoveTest, PacketsKeepTheirBeatButButtonsAndImpulsesGoAtOnce) {
  UdpSink sink;
  ClientTest_Connect(sink, PROTOCOL_NF5);
  Cvar_Set("cl_netfps", "10");
  for (int i = 0; i < 5; i++) Frame(0.1);  // past the first sequences
  sink.Take();
  // A hundred frames of 0.01 seconds make one second, so about ten packets at 10 a second; one
  // either way allows for where the beat falls.
  for (int i = 0; i < 100; i++) Frame(0.01);
  size_t beat = sink.Take().size();
  EXPECT_GE(beat, 9u);
  EXPECT_LE(beat, 11u);

  // Pressed and released between two packets: reported, and sent at once.
  Frame(0.01);
  sink.Take();
  // Only the pressed bit is set, not the held bit, as after a tap shorter than a frame.
  in_attack.state = 2;
  Frame(0.01);
  std::vector<std::string> pressed = sink.Take();
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(ClientTest_Move(ClientTest_Decode("NF5", pressed)[0]).buttons, 1);
  EXPECT_EQ(in_attack.state, 0);  // the pressed bit is used up

  in_impulse = 9;
  Frame(0.01);
  std::vector<std::string> impulse = sink.Take();
  ASSERT_EQ(impulse.size(), 1u);
  EXPECT_EQ(ClientTest_Move(ClientTest_Decode("NF5", impulse)[0]).impulse, 9);
  // An impulse is cleared once sent, so it is not sent again with the next command.
  EXPECT_EQ(in_impulse, 0);
}

TEST_F(MoveTest, CommandLengthsAreWholeMillisecondsWithinBounds) {
  UdpSink sink;
  ClientTest_Connect(sink, PROTOCOL_NF5);
  for (int i = 0; i < 4; i++) Frame(0.1);
  sink.Take();
  Frame(0.4);  // a long gap
  // The command just sent is found in slot 1. Its 400 ms are cut to the upper bound of 100.
  EXPECT_EQ(cl.recent_moves[1].msec, 100);
  EXPECT_DOUBLE_EQ(cl.recent_moves[1].frametime, 0.1);
  EXPECT_EQ(sink.Take().size(), 1u);
  // Less than a millisecond since the last command: nothing once signed on.
  host_realtime += 1;
  // Frame() moves both clocks equally, so this step is done by hand: a full second of real time
  // makes a packet due, while 0.2 ms of game time rounds the command down to 0 ms. Silence can
  // then only come from the command's length.
  cl.previous_time = cl.time;
  cl.time += 0.0002;
  cl.last_received_message = static_cast<float>(host_realtime);
  CL_SendMove();
  EXPECT_EQ(cl.current_move.msec, 0);
  EXPECT_TRUE(sink.Take().empty());
}

TEST_F(MoveTest, FramesAreAcknowledgedWithinTheRepeatWindowOnly) {
  UdpSink sink;
  ClientTest_Connect(sink, PROTOCOL_NF7);
  CL_NoteFrameReceived(5);  // before any command: sequence 0, never acknowledged
  for (int i = 0; i < 4; i++) Frame(0.05);
  CL_NoteFrameReceived(77);
  for (int i = 0; i < 4; i++) Frame(0.05);
  std::vector<std::string> lines = ClientTest_Decode("NF7", sink.Take());
  int acks77 = 0;
  for (const std::string& line : lines) {
    EXPECT_NE(line, "ackframe 5");
    if (line == "ackframe 77") acks77++;
  }
  // With one repeat, an acknowledgement goes out in two packets, so only two of the four later
  // ones carry frame 77.
  EXPECT_EQ(acks77, 2);
}

TEST_F(MoveTest, MWRequestsDeltaFramesUnlessToldNotTo) {
  UdpSink sink;
  // The last argument is the signon stage.
  ClientTest_Connect(sink, PROTOCOL_MW, 1);
  for (int i = 0; i < 3; i++) Frame(0.05);
  sink.Take();
  struct Case {
    const char* nodelta;
    bool recording;
    // A delta is expected only when cl_nodelta is 0 and no demo is being recorded.
    bool expect_delta;
  } cases[] = {{"0", false, true}, {"1", false, false}, {"0", true, false}};
  for (const Case& c : cases) {
    Cvar_Set("cl_nodelta", c.nodelta);
    cls.demo_recording = c.recording;
    // Names a very recent packet as the base, so that its age is no reason to leave the request
    // out.
    cl.mw_valid_sequence = static_cast<int>(cls.connection->outgoing_unreliable_sequence) - 1;
    Frame(0.05);
    std::vector<std::string> packets = sink.Take();
    ASSERT_EQ(packets.size(), 1u);
    const std::string p = packets[0].substr(2);  // after the port key
    // Guards the indexing from the end of the string below.
    ASSERT_GE(p.size(), 3u + 3 * 2);
    EXPECT_EQ(p[0], 3);  // clc_move
    // A delta request is the last two bytes: a 5, then the low eight bits of the base's sequence,
    // so 300 would be sent as 44. The cast keeps values above 127 from comparing as negative.
    bool delta = p[p.size() - 2] == 5 && static_cast<unsigned char>(p.back()) == (cl.mw_valid_sequence & 255);
    EXPECT_EQ(delta, c.expect_delta) << c.nodelta << c.recording;
  }
}

TEST_F(MoveTest, AnOverflowedReliableStreamEndsTheConnection) {
  UdpSink sink;
  ClientTest_Connect(sink, PROTOCOL_NF5);
  // The flag is set by hand instead of filling the buffer. The next frame must notice it and drop
  // the connection, after which cls.connection is null and may not be followed.
  cls.connection->message.overflowed = 1;
  ConsoleCapture capture;
  Frame(0.1);
  EXPECT_NE(capture.Text().find("CL_SendMove: lost server connection\n"), std::string::npos);
  EXPECT_EQ(cls.connection, nullptr);
  EXPECT_EQ(cls.state, ca_disconnected);
}

}  // namespace
