// The GLUT-style interface without a window: game-mode strings, state and
// device queries, options and their initialised check, the display string,
// the extension test, GLUT-side timers on an injected clock, and the
// look-at matrix.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "ostrel/app/ostrel_glut.h"
#include "ostrel/app/ostrel_loops.h"

using namespace ostrel;

namespace {
// The hooks installed in SetUp() are plain function pointers, so their lambdas cannot capture
// anything; what they record has to live at namespace scope.
std::string printed;
void (*saved_print_hook)(const char*);
TimeVal fake_now = {1000, 0};
std::vector<uint32_t> sleeps;
std::vector<int> fired;

// The sum is made in 64 bits and whole seconds are carried out of the micros: from {1000, 0},
// Advance(1500) gives 1500000 micros and so {1001, 500000}. A negative ms would turn into a huge
// step in the unsigned cast.
void Advance(int ms) {
  uint64_t micros = uint64_t{fake_now.micros} + static_cast<uint64_t>(ms) * 1000;
  fake_now.seconds += static_cast<uint32_t>(micros / 1000000);
  fake_now.micros = static_cast<uint32_t>(micros % 1000000);
}

// Takes each node off the list before freeing it, so glut_state.timers never points at a freed
// node.
void FreeGlutTimers() {
  while (TimerNode* node = glut_state.timers) {
    glut_state.timers = node->next;
    free(node);
  }
}

class OstrelGlut : public testing::Test {
 protected:
  // The timers are freed before glut_state is overwritten, since the assignment drops the only
  // pointer to the list. fake_now is not reset: tests measure from their own initGlues() call, not
  // from a fixed time.
  void SetUp() override {
    FreeGlutTimers();
    glut_state = GlutState{};
    glut_running = 0;
    glu_debug = 0;
    egl_debug = 0;
    printed.clear();
    sleeps.clear();
    fired.clear();
    saved_print_hook = ostrel_print_hook;
    ostrel_print_hook = [](const char* text) { printed += text; };
    Platform_SetWallClock([] { return fake_now; });
    Platform_SetSleep([](uint32_t micros) { sleeps.push_back(micros); });
  }
  void TearDown() override {
    FreeGlutTimers();
    ostrel_print_hook = saved_print_hook;
    Platform_SetWallClock(nullptr);
    Platform_SetSleep(nullptr);
  }
};
}  // namespace

// What a string leaves out comes from 640x480:16@72, so "800x600@75" changes the size and the
// refresh but keeps depth 16.
TEST_F(OstrelGlut, GameModeStringsSetWhatTheyGiveAndKeepTheRest) {
  struct Case {
    const char* text;
    int width, height, depth, refresh;
    bool parsed;
  } cases[] = {
      {"1024x768:32@60", 1024, 768, 32, 60, true},
      {"800x600", 800, 600, 16, 72, true},
      {"800x600@75", 800, 600, 16, 75, true},
      {":24", 640, 480, 24, 72, true},
      {"@60", 640, 480, 16, 60, true},
      // A partial conversion keeps what it read.
      {"800x", 800, 480, 16, 72, false},
      {"big", 640, 480, 16, 72, false},
  };
  glu_debug = 1;
  // Nothing is reset between the cases. That "800x600" gives depth 16 straight after
  // "1024x768:32@60" shows that a call starts from the defaults and not from the previous result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    printed.clear();
    glutGameModeString(c.text);
    EXPECT_EQ(glut_position_x, c.width);
    EXPECT_EQ(glut_position_y, c.height);
    EXPECT_EQ(glut_state.game_depth, c.depth);
    EXPECT_EQ(glut_state.game_refresh, c.refresh);
    std::string parse_line = std::string("unable to parse game mode string `") + c.text + "'\n";
    // The complaint must be there exactly when parsing fails; a string that stops halfway, such as
    // "800x", still sets the width to 800 and is reported.
    EXPECT_EQ(printed.find(parse_line) != std::string::npos, !c.parsed) << printed;
    // Position 0 means the trace line comes before any other output of the call.
    EXPECT_EQ(printed.find("W/glutGameModeString\n"), 0u) << printed;
    EXPECT_NE(printed.find("W/gluWinPositionX == " + std::to_string(c.width) + "\n"), std::string::npos) << printed;
  }
  // Without the debug switch nothing is printed.
  glu_debug = 0;
  // Drops the text of the last debug case, which would otherwise fail the empty check below.
  printed.clear();
  glutGameModeString("800x");
  EXPECT_EQ(glut_position_x, 800);
  EXPECT_EQ(printed, "");
}

TEST_F(OstrelGlut, StateAndDeviceQueriesAnswerByNumber) {
  initGlues(nullptr);
  struct Case {
    int query, answer;
  } states[] = {{104, 1}, {115, 1},     {116, 1}, {106, 24}, {114, 8}, {124, 0},
                {505, 1}, {508, 20503}, {509, 0}, {701, 0},  {0, 0}},
    devices[] = {{600, 1}, {601, 1}, {605, 3}, {611, 1}, {612, 1}, {613, 1},
                 {614, 8}, {615, 1}, {602, 0}, {616, 0}, {599, 0}, {617, 0}};
  // Query 0 stands for numbers that have no answer of their own: the result is 0, the same as a
  // real zero, so the value alone cannot tell them apart.
  for (const Case& c : states) EXPECT_EQ(queryGlutState(c.query), c.answer) << c.query;
  for (const Case& c : devices) EXPECT_EQ(glutDeviceGet(c.query), c.answer) << c.query;
  glut_running = 1;
  EXPECT_EQ(queryGlutState(124), 1);

  glu_debug = 1;
  printed.clear();
  // 616 and 617 both answer 0, but only 617 is unknown to the function; the debug line is what
  // separates the two.
  glutDeviceGet(616);
  EXPECT_EQ(printed, "");
  glutDeviceGet(617);
  EXPECT_EQ(printed, "glutDeviceGet(): missing enum handle 617\n");
}

TEST_F(OstrelGlut, ElapsedTimeCountsMillisecondsFromTheStart) {
  initGlues(nullptr);
  EXPECT_EQ(queryGlutState(700), 0);
  // Crosses a second boundary, so the elapsed time must combine seconds and micros: 1 s and 500000
  // micros make 1500. The next step, to 507000 micros, makes 1507.
  Advance(1500);
  EXPECT_EQ(queryGlutState(700), 1500);
  Advance(7);
  EXPECT_EQ(queryGlutState(700), 1507);
}

TEST_F(OstrelGlut, OptionsNeedTheInterfaceInitialised) {
  // The death checks run in a child process, so this one goes on uninitialised until
  // setGlutIdleHandler() below.
  EXPECT_DEATH(glutSetOption(505, 2), "esGlu.*gluInitialised");
  EXPECT_DEATH(isGlutExtensionSupported("GL_OES_x"), "gluInitialised");
  RenderContext ctx{};
  setGlutIdleHandler(&ctx, nullptr);  // initialises too
  glutSetOption(505, 2);
  glutSetOption(509, 1);
  EXPECT_EQ(queryGlutState(505), 2);
  EXPECT_EQ(queryGlutState(509), 1);
  glutSetOption(502, 333);
  EXPECT_EQ(glut_state.window_width, 333);
  // The switch stays off until here, so the text compared below can come from the 506 call alone.
  glu_debug = 1;
  glutSetOption(506, 1);
  EXPECT_EQ(printed, "glutSetOption(): missing enum handle 506\n");
}

// GlutConfigAttribs is a flat EGL list of name and value pairs: names sit at even indexes, values
// at the odd index after them, and the terminator at 16.
TEST_F(OstrelGlut, DisplayStringSetsTheNamedConfigValues) {
  setGlutDisplayString("depth>=24 stencil=8");
  EXPECT_EQ(GlutConfigAttribs[13], 24);  // EGL_DEPTH_SIZE
  EXPECT_EQ(GlutConfigAttribs[15], 8);   // EGL_STENCIL_SIZE
  EXPECT_EQ(GlutConfigAttribs[1], 4);    // the surface type stays
  // Covers a tab as separator, "<=" as well as "=", a negative number stored as -1 whatever its
  // size, and an unknown name, after which the terminator must still be in its place.
  setGlutDisplayString("alpha=-5\tred<=5 nonsense=3");
  EXPECT_EQ(GlutConfigAttribs[11], -1);
  EXPECT_EQ(GlutConfigAttribs[5], 5);
  EXPECT_EQ(GlutConfigAttribs[16], 0x3038);  // EGL_NONE ends the list
}

TEST_F(OstrelGlut, ExtensionsCountOnlyAsWholeWords) {
  // Static, because the glGetString lambda has to read it without a capture; changing the pointer
  // changes the next answer.
  static const char* extensions;
  OGLES2IFace fake{};
  fake.glGetString = [](GLenum) { return reinterpret_cast<const GLubyte*>(extensions); };
  // The table is swapped for one on this test's stack, so the saved pointer must go back before
  // the function returns.
  OGLES2IFace* saved = ogles2_iface;
  ogles2_iface = &fake;
  initGlues(nullptr);
  extensions = "GL_OES_texture_npot_ext GL_OES_depth24 GL_EXT_blend";
  EXPECT_EQ(isGlutExtensionSupported("GL_OES_texture_npot"), 0);  // only a longer name
  EXPECT_EQ(isGlutExtensionSupported("GL_OES_texture_npot_ext"), 1);
  EXPECT_EQ(isGlutExtensionSupported("GL_OES_depth24"), 1);
  EXPECT_EQ(isGlutExtensionSupported("GL_EXT_blend"), 1);
  // This text does occur in the list, space included, so a plain substring search would wrongly
  // accept it.
  EXPECT_EQ(isGlutExtensionSupported("GL_OES_depth24 GL_EXT_blend"), 0);
  // One entry fails at its front and the other at its end, so both edges of a match have to be
  // checked.
  extensions = "xGL_EXT_blend GL_EXT_blendy";
  EXPECT_EQ(isGlutExtensionSupported("GL_EXT_blend"), 0);
  extensions = nullptr;
  EXPECT_EQ(isGlutExtensionSupported("GL_EXT_blend"), 0);
  ogles2_iface = saved;
}

TEST_F(OstrelGlut, OneTimerFiresPerDispatchOldestFirst) {
  initGlues(nullptr);
  addGlutTimer(
      nullptr, 10, [](int value) { fired.push_back(value); }, 1);
  addGlutTimer(
      nullptr, 10, [](int value) { fired.push_back(value); }, 2);
  EXPECT_EQ(glut_state.timers_used, 1);
  // Starts from no pending redraw, because a pending one suppresses the sleep checked at the end.
  glut_state.redraw_request = 0;
  Advance(10);
  dispatchGlutTimers();  // due exactly now: not yet
  EXPECT_TRUE(fired.empty());
  Advance(1);
  // Both timers are overdue, yet each call fires one: the first gives 1, the second 2, and the
  // third finds the list empty.
  dispatchGlutTimers();
  dispatchGlutTimers();
  dispatchGlutTimers();
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
  EXPECT_EQ(glut_state.timers, nullptr);
  // Empty list: a short sleep unless a redraw is asked for.
  sleeps.clear();
  dispatchGlutTimers();
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{10}));
  postGlutRedisplay();
  dispatchGlutTimers();
  // Still the one sleep from before: the pending redraw made this dispatch return without waiting.
  EXPECT_EQ(sleeps.size(), 1u);
}

TEST_F(OstrelGlut, RepeatingTimerRequestsRedrawsAndStays) {
  initGlues(nullptr);
  glut_state.redraw_request = 0;
  addGlutRepeatingTimer(100);
  Advance(150);
  dispatchGlutTimers();
  EXPECT_EQ(glut_state.redraw_request, 1);
  ASSERT_NE(glut_state.timers, nullptr);
  // The next due time counts from the moment of firing, 150 + 100 = 250, not from the missed due
  // time of 100, which would give 200.
  EXPECT_EQ(glut_state.timers->due, 250);
  // Not due: the dispatcher sleeps until the timer is.
  glut_state.redraw_request = 0;
  sleeps.clear();
  // The clock now stands at 200, so 250 - 200 = 50 ms remain, given to the sleep hook as 50000
  // micros.
  Advance(50);
  dispatchGlutTimers();
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{50000}));
}

TEST_F(OstrelGlut, LookAtMovesTheEyeToTheOriginFacingMinusZ) {
  float m[16];
  const float eye[3] = {1, 2, 3}, centre[3] = {4, -2, 3};
  // The view direction is (3, -4, 0), of length 5 and at right angles to the up vector (0, 0, 1),
  // so up needs no correction and the expected values are exact.
  matrixSetLookAt(m, eye[0], eye[1], eye[2], centre[0], centre[1], centre[2], 0, 0, 1);
  // Points are row vectors: p' = p x m.
  auto apply = [&m](const float* p, float* out) {
    // The translation sits in m[12] to m[14], which is why the last row is added unscaled: the
    // point's fourth coordinate is taken as 1.
    for (int c = 0; c < 4; c++) out[c] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + m[12 + c];
  };
  float out[4];
  apply(eye, out);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(out[i], 0.0f, 1e-5f) << i;
  apply(centre, out);
  EXPECT_NEAR(out[0], 0.0f, 1e-5f);
  EXPECT_NEAR(out[1], 0.0f, 1e-5f);
  EXPECT_NEAR(out[2], -5.0f, 1e-5f);  // the centre lies 5 ahead
  // One unit from the eye along the up vector, so it must land one unit up the y axis.
  const float above[3] = {1, 2, 4};
  apply(above, out);
  EXPECT_NEAR(out[1], 1.0f, 1e-5f);  // up stays up
  EXPECT_FLOAT_EQ(out[3], 1.0f);
}

TEST_F(OstrelGlut, UnimplementedEntriesReportUnderTheDebugSwitch) {
  glutWarpPointer(1, 2);
  EXPECT_EQ(printed, "");
  glu_debug = 1;
  glutWarpPointer(1, 2);
  glutPushWindow();
  EXPECT_EQ(glutGetColor(1, 2), 0.0f);
  // Comparing the whole text also proves that the first call, made with the switch off, left
  // nothing behind.
  EXPECT_EQ(printed,
            "W/glutWarpPointer not implemented !\nW/glutPopWindow not implemented !\n"
            "W/glutGetColor not implemented !\n");
}
