// A server's client program that asks every frame for 100,000 translucent
// fills of the whole screen, in a local game in a real window under Xvfb,
// after trying to raise the drawing budget itself: each frame draws the
// budget's worth and skips the rest, one warning says so, the budget keeps
// its values and the frames go on.
#include <gtest/gtest.h>
#include <string>
#include "client/client.h"
#include "client/client_session.h"
#include "core/cvar.h"
#include "csprogs/csprogs.h"
#include "csprogs_test_support.h"
#include "vm/vm_builtins.h"
#include "../render/window_support.h"

namespace {

constexpr const char* kProgram = R"(
builtin localcmd 46 (string text)
builtin cvar_set 72 (string name, string value)
builtin drawfill 323 (vector pos, vector size, vector rgb, float alpha, float flags)
global float nothing
global float frames
global float n
global float more
function CSMC_Init()
  done
end
function CSMC_InputEvent(float released, float key, float ch)
  return nothing
end
function CSMC_UpdateView(float w, float h)
  add_f frames, 1, frames
  store_s "prvm_draw2dcalls", PARM0
  store_s "1000000000", PARM1
  call2 cvar_set
  store_s "prvm_draw2dscreens 1000000000\n", PARM0
  call1 localcmd
  store_f 0, n
fill:
  store_v '0 0 0', PARM0
  store_v '100000 100000 0', PARM1
  store_v '1 0 0', PARM2
  store_f 0.5, PARM3
  store_f 0, PARM4
  call5 drawfill
  add_f n, 1, n
  lt n, 100000, more
  if more, fill
  done
end
function CSMC_ConsoleCommand(string line)
  return nothing
end
)";

const ScratchDir& Engine() {
  static const ScratchDir& dir = Window_StartEngine(
      {.name = "window_csprogs_draw_budget",
       .files = {{"kv1/maps/start.bsp",
                  Window_BuildMap(ReadAll(NF_SOURCE_DIR "/data/sample/kv1/maps/src/start.map.txt").c_str(),
                                  "start.map.txt")},
                 {"kv1/csprogs.dat", CsTest_Assemble(kProgram)}},
       .settings = "scr_screenshot_jpeg 0\n"});
  return dir;
}

TEST(WindowClientDrawBudget, FillsPastTheBudgetAreSkippedAndTheFramesGoOn) {
  NF_SKIP_WITHOUT_DISPLAY();
  const ScratchDir& dir = Engine();
  // The warning comes with the program's first frame: the capture covers
  // the start of the level (through the host loop, not the console helper,
  // whose own capture would end this one).
  ConsoleCapture console;
  Cbuf_AddText("map start\n");
  Window_AwaitSignOn(0.05);
  ASSERT_EQ(cls.signon_stage, 4);
  ASSERT_TRUE(CL_VM_Loaded());
  const float before = CsTest_Global("frames")->f;
  Window_RunFrames(10);
  EXPECT_GT(CsTest_Global("frames")->f, before);
  const std::string text = console.Text();
  EXPECT_EQ(NfTest_Count(text, "VM_drawfill: the 2D drawing of client passed a frame's budget (prvm_draw2dcalls 20000 "
                        "calls, prvm_draw2dscreens 32 screens)"),
            1u)
      << text.substr(0, 6000);
  EXPECT_NE(text.find("Refused server command \"prvm_draw2dscreens\""), std::string::npos) << text.substr(0, 4000);
  EXPECT_STREQ(prvm_draw2dcalls.string, prvm_draw2dcalls.defstring);
  EXPECT_STREQ(prvm_draw2dscreens.string, prvm_draw2dscreens.defstring);
  ASSERT_TRUE(Window_Shot("budget"));
  // What was drawn: 32 half-red layers over the level make the screen red.
  EXPECT_EQ(Window_Numpy(dir, "s = shot('budget')\nprint(int(s[..., 0].mean() > 200 and s[..., 1].mean() < 40))\n"),
            "1\n");
}

}  // namespace
