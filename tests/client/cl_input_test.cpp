// Player input: the button records and their commands, the weapon chooser,
// the per-frame movement input with mouse and move clipping, the pointer
// cursor, and the impulse and attack button as a Python fake server decodes
// them from the client's move packets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "client_session_support.h"
#include "core/console.h"
#include "net/upper/net_upper.h"

namespace {

void RunLine(const std::string& line) {
  Cbuf_AddText((line + "\n").c_str());
  Cbuf_RunBuffer();
}

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientTest_Start();
    memset(&cl, 0, sizeof(cl));
    cl.view_zoom = 1;
    cl.sensitivity_scale = 1;
    for (ButtonState* b : {&in_forward, &in_back, &in_left, &in_right, &in_lookup, &in_lookdown, &in_moveleft,
                           &in_moveright, &in_moveup, &in_movedown, &in_strafe, &in_speed, &in_klook, &in_mlook,
                           &in_attack, &in_jump, &in_use})
      *b = {};
    in_impulse = 0;
    mouse_delta_x = mouse_delta_y = mouse_old_x = mouse_old_y = mouse_average_speed = 0;
    mouse_skip_frames = 0;
    key_consoleactive = 0;
    key_dest = key_game;
    Cbuf_Clear();
  }
  void TearDown() override {
    for (const char* name : {"m_accelerate", "cl_movecliptokeyboard", "cl_talvorcursor", "freelook"})
      Cvar_Set(name, Cvar_DefaultOf(name));
  }
};

TEST_F(Input, ButtonsFollowTheirKeys) {
  RunLine("+forward 10");
  RunLine("+forward 11");
  EXPECT_EQ(in_forward.state, 3);
  RunLine("-forward 10");
  EXPECT_EQ(in_forward.state & 1, 1);  // the second key still holds it
  RunLine("-forward 11");
  EXPECT_EQ(in_forward.state, 2 | 4);
  EXPECT_EQ(in_forward.keys[0] | in_forward.keys[1], 0);

  RunLine("+forward 10");  // a repeat of the holding key changes nothing
  in_forward.state = 1;
  RunLine("+forward 10");
  EXPECT_EQ(in_forward.state, 1);
  RunLine("+forward 11");
  ConsoleCapture capture;
  RunLine("+forward 12");
  EXPECT_EQ(capture.Text(), "Three keys down for a button!\n");
  RunLine("-forward 12");  // its release is ignored too
  RunLine("-forward 99");  // a release without a press
  EXPECT_EQ(in_forward.keys[0], 10);
  EXPECT_EQ(in_forward.keys[1], 11);
  // Typed at the console: no key number; the release unsticks everything.
  RunLine("-forward");
  EXPECT_EQ(in_forward.state, 4);
  EXPECT_EQ(in_forward.keys[0] | in_forward.keys[1], 0);
  RunLine("+attack");
  EXPECT_EQ(in_attack.keys[0], -1);
  RunLine("-attack");
  EXPECT_EQ(in_attack.state, 4);
  RunLine("+button16 5");
  EXPECT_EQ(in_buttons[13].state, 3);
  RunLine("-button16 5");
  in_buttons[13] = {};
}

TEST_F(Input, FractionOfTheFrameEachButtonWasHeld) {
  struct Case {
    int state;
    float fraction;
  } cases[] = {{0, 0}, {1, 1}, {4, 0}, {5, 0}, {2, 0}, {3, 0.5f}, {6, 0.25f}, {7, 0.75f}};
  for (const Case& c : cases) {
    ButtonState b = {{0, 0}, c.state};
    EXPECT_EQ(IN_ButtonFraction(&b), c.fraction) << c.state;
    EXPECT_EQ(b.state, c.state & 1);
  }
}

TEST_F(Input, BestWeaponPicksTheFirstUsableOne) {
  IN_BestWeapon_ResetTable();
  cl.stats[STAT_ITEMS] = 64 | 32;  // rows "8" and "7"
  cl.stats[STAT_CELLS] = 0;        // row "8" has no ammunition
  cl.stats[STAT_ROCKETS] = 5;
  RunLine("bestweapon 8 7 6");
  EXPECT_EQ(in_impulse, 7);
  in_impulse = 0;
  RunLine("bestweapon nosuch 8");
  EXPECT_EQ(in_impulse, 0);
  ConsoleCapture capture;
  RunLine("bestweapon");
  EXPECT_EQ(capture.Text(), "bestweapon requires 1 or more parameters\n");

  RunLine("register_bestweapon x 8 1 1 6 1");  // rows are keyed by impulse
  EXPECT_STREQ(in_bestweapon_table[7].name, "x");
  EXPECT_EQ(in_bestweapon_table[7].itemcode, 1);
  RunLine("register_bestweapon y 99 -1 2 6 1");
  EXPECT_STREQ(in_bestweapon_table[13].name, "y");
  EXPECT_EQ(in_bestweapon_table[13].itemcode, 0);  // -1 keeps the field
  EXPECT_EQ(in_bestweapon_table[13].activeweaponcode, 2);
  RunLine("register_bestweapon clear");
  cl.stats[STAT_ITEMS] = -1;
  cl.stats[STAT_SHELLS] = 100;
  RunLine("bestweapon 1");
  EXPECT_EQ(in_impulse, 0);
  for (int i = 0; i < IN_BESTWEAPON_MAX; i++) RunLine("register_bestweapon w " + std::to_string(i + 1) + " 1 1 6 0");
  capture.Clear();
  RunLine("register_bestweapon full 500 1 1 6 0");
  RunLine("register_bestweapon a b");
  EXPECT_EQ(capture.Text(),
            "no slot left for weapon definition; increase IN_BESTWEAPON_MAX\n"
            "Usage: register_bestweapon weaponshortname impulse itemcode activeweaponcode ammostat ammomin; "
            "register_bestweapon clear; register_bestweapon morvo\n");
  RunLine("register_bestweapon morvo");
  EXPECT_STREQ(in_bestweapon_table[12].name, "h");
  EXPECT_EQ(in_bestweapon_table[12].impulse, 226);
  RunLine("impulse 12");
  EXPECT_EQ(in_impulse, 12);
  RunLine("impulse x");
  EXPECT_EQ(in_impulse, 0);
}

// Runs the input step for frames of dt seconds.
void InputFrames(int count, double dt = 0.01) {
  for (int i = 0; i < count; i++) {
    cl.real_frame_time = dt;
    CL_InputMove();
  }
}

TEST_F(Input, KeyboardMovesAndTurns) {
  RunLine("+right 1");
  InputFrames(100);
  RunLine("-right 1");
  EXPECT_NEAR(cl.view_angles[1], 80, 1);  // -280 degrees: the key turns in both turning passes

  RunLine("+forward 1");
  RunLine("-forward 1");
  InputFrames(1);
  EXPECT_FLOAT_EQ(cl.current_move.move_forward, 0.25f * 400);
  RunLine("+back 1");
  RunLine("+speed 2");
  RunLine("+moveleft 3");
  InputFrames(2);
  EXPECT_FLOAT_EQ(cl.current_move.move_forward, -400 * 2.0f);
  EXPECT_FLOAT_EQ(cl.current_move.move_side, -350 * 2.0f);
  for (const char* line : {"-back 1", "-speed 2", "-moveleft 3"}) RunLine(line);

  // Keyboard look: +forward pitches up instead of moving.
  RunLine("+klook 4");
  RunLine("+forward 1");
  InputFrames(10);
  EXPECT_LT(cl.view_angles[0], -1);
  EXPECT_EQ(cl.current_move.move_forward, 0);
  RunLine("-forward 1");
  RunLine("-klook 4");

  cl.view_angles[0] = 200;  // wrapped to -160, then held at the lowest pitch
  InputFrames(1);
  EXPECT_EQ(cl.view_angles[0], -90);
}

TEST_F(Input, MouseTurnsOnlyInTheGameAndAccelerates) {
  Cvar_Set("sensitivity", "1");
  mouse_delta_x = 100;
  cl.view_angles[1] = 10;
  key_consoleactive = CONSOLE_OPEN_USER;
  InputFrames(1);
  EXPECT_FLOAT_EQ(cl.view_angles[1], 10);
  key_consoleactive = 0;
  mouse_delta_x = 100;
  InputFrames(1);
  EXPECT_NEAR(cl.view_angles[1], 10 - 100 * 0.022, 1e-4);

  // Skipped frames drop the motion.
  mouse_skip_frames = 1;
  mouse_delta_x = 100;
  InputFrames(1);
  EXPECT_NEAR(cl.view_angles[1], 10 - 100 * 0.022, 1e-4);
  EXPECT_EQ(mouse_skip_frames, 0);

  // A steady speed halfway between the limits: the deltas grow by half.
  Cvar_Set("m_accelerate", "2");
  Cvar_Set("freelook", "0");
  Cvar_Set("m_forward", "1");
  for (int i = 0; i < 150; i++) {
    mouse_delta_x = 0;
    mouse_delta_y = 75;  // 7500 units a second
    InputFrames(1);
  }
  EXPECT_NEAR(cl.current_move.move_forward, -75 * 1.5, 0.1);
  Cvar_Set("sensitivity", "3");
}

TEST_F(Input, MovesClippedToTheKeyboard) {
  struct Case {
    const char* mode;
    float forward, side;
    float want_forward, want_side;
  } cases[] = {{"2", 400, 100, 412.3106f, 0}, {"2", 300, -200, 254.951f, -254.951f}, {"2", -100, 400, 0, 412.3106f},
               {"2", 200, 200, 200, 200},     {"1", 250, -100, 400, 0},             {"1", -300, 180, -400, 350}};
  Cvar_Set("freelook", "0");
  Cvar_Set("sensitivity", "1");
  Cvar_Set("m_forward", "1");
  Cvar_Set("m_side", "1");
  RunLine("+strafe 9");  // the mouse gives forward and side moves directly
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.forward) + " " + std::to_string(c.side));
    Cvar_Set("cl_movecliptokeyboard", c.mode);
    mouse_delta_x = c.side;
    mouse_delta_y = -c.forward;
    mouse_old_x = mouse_old_y = 0;
    InputFrames(1);
    EXPECT_NEAR(cl.current_move.move_forward, c.want_forward, 0.01);
    EXPECT_NEAR(cl.current_move.move_side, c.want_side, 0.01);
  }
  RunLine("-strafe 9");
  Cvar_Set("sensitivity", "3");
  Cvar_Set("m_side", "0.8");
}

TEST_F(Input, CursorIsClampedAndCastFromTheView) {
  Cvar_Set("cl_talvorcursor", "1");
  Cvar_Set("sensitivity", "1");
  mouse_delta_x = 2000;  // far past the right edge
  InputFrames(1);
  EXPECT_GT(cl.current_move.cursor_screen[0], 1);
  Matrix4_CreateFromOriginAnglesScale(&r_view.view.matrix, 10, 20, 30, 0, 0, 0, 1);
  CL_UpdateCursor();
  EXPECT_EQ(cl.current_move.cursor_screen[0], 1);
  EXPECT_EQ(cl.current_move.cursor_screen[2], 1);
  EXPECT_FLOAT_EQ(cl.current_move.cursor_start[0], 10);
  EXPECT_FLOAT_EQ(cl.current_move.cursor_start[2], 30);
  // Straight ahead is +x; the right edge is -y by the frustum's side slope.
  EXPECT_NEAR(cl.current_move.cursor_end[0], 10 + 1e6, 1);
  EXPECT_NEAR(cl.current_move.cursor_end[1], 20 - r_view.view.frustum_x * 1e6, 1);
  EXPECT_FLOAT_EQ(cl.current_move.cursor_fraction, 1);
  Cvar_Set("cl_talvorcursor", "0");
  CL_UpdateCursor();
  EXPECT_EQ(cl.current_move.cursor_screen[0], 0);
  Cvar_Set("sensitivity", "3");
  r_view.view.matrix = {};
}

TEST(InputOnTheWire, ImpulseAndATapOfAttackReachTheServer) {
  ClientTest_Start();
  for (auto [name, value] : {std::pair{"_cl_name", "Tester"}, {"_cl_color", "0"}, {"_cl_rate", "25000"}})
    if (!Cvar_Lookup(name)) Cvar_Get(name, value, 0, nullptr);
  Cvar_Set("cl_netfps", "20");
  memset(&cl, 0, sizeof(cl));
  cls.state = ca_disconnected;
  in_attack = {};
  in_impulse = 0;
  PythonPeer peer("game_server", {"NF7", "3504"});
  ASSERT_TRUE(peer.Ready());
  CL_BeginConnect(("127.0.0.1:" + std::to_string(peer.Port(0))).c_str());
  int entered = -1;
  for (int i = 0; i < 20000 && !peer.Exited(); i++) {
    host_realtime += 0.01;
    NetConn_RunClient();
    Cbuf_RunBuffer();
    cl.previous_time = cl.time;
    cl.time += 0.01;
    cl.last_received_message = static_cast<float>(host_realtime);
    if (cls.signon_stage == 4 && entered < 0) entered = i;
    // Two frames between packets at 20 per second: the impulse is typed in
    // one, and attack is pressed and released within another.
    if (entered >= 0 && i == entered + 20) RunLine("impulse 7");
    if (entered >= 0 && i == entered + 40) {
      RunLine("+attack 512");
      RunLine("-attack 512");
    }
    CL_SendMove();
    usleep(1000);
  }
  ASSERT_TRUE(peer.Exited());
  ASSERT_GE(entered, 0);
  int impulses = 0, attacks = 0;
  int last_buttons = -1;
  for (const std::string& line : peer.Lines()) {
    if (line.compare(0, 5, "move ")) continue;
    DecodedMove m = ClientTest_Move(line);
    if (m.impulse == 7) impulses++;
    if (m.buttons & 1) attacks++;
    last_buttons = m.buttons;
  }
  EXPECT_EQ(impulses, 1);
  EXPECT_EQ(attacks, 1);
  EXPECT_EQ(last_buttons & 1, 0);
  EXPECT_EQ(in_impulse, 0);
  ClientTest_Disconnect();
  Cvar_Set("cl_netfps", "72");
}

}  // namespace
