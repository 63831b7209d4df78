// A client program's polygon drawn during the 2D pass in a real window
// under Xvfb: a red quad over a white texture made by Pillow reads back red
// inside and black outside; with developer set, a 65th vertex is reported.
// The same pass with hostile clip areas, text positions and lights.
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/client_session.h"
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "csprogs/csprogs.h"
#include "host/host_test_support.h"
#include "hud/draw.h"
#include "csprogs_test_support.h"
#include "nfasm.h"
#include "render/gl_entry.h"
#include "render/render.h"
#include "../render/window_support.h"

namespace {

// The quad spans x 100..300 and y 50..150 of the 640 x 480 virtual screen.
constexpr const char* kProgram = R"(
builtin polygonbegin 306 (string texture, float flags)
builtin polygonvertex 307 (vector org, vector tc, vector rgb, float alpha)
builtin polygonend 308 ()
global float nothing
global float count
function CSMC_Init()
  store_f 0, count
  done
end
function CSMC_InputEvent(float released, float key, float ch)
  return nothing
end
function CSMC_UpdateView(float w, float h)
  done
end
function CSMC_ConsoleCommand(string line)
  return nothing
end
function red_quad()
  store_s "gfx/white", PARM0
  store_f 0, PARM1
  call2 polygonbegin
  store_v '100 50 0', PARM0
  store_v '0 0 0', PARM1
  store_v '1 0 0', PARM2
  store_f 1, PARM3
  call4 polygonvertex
  store_v '300 50 0', PARM0
  store_v '1 0 0', PARM1
  call4 polygonvertex
  store_v '300 150 0', PARM0
  store_v '1 1 0', PARM1
  call4 polygonvertex
  store_v '100 150 0', PARM0
  store_v '0 1 0', PARM1
  call4 polygonvertex
  call0 polygonend
  done
end
function too_many_vertices()
  store_s "gfx/white", PARM0
  store_f 0, PARM1
  call2 polygonbegin
  store_f 0, count
more:
  store_v '0 0 0', PARM0
  store_v '0 0 0', PARM1
  store_v '1 0 0', PARM2
  store_f 1, PARM3
  call4 polygonvertex
  add_f count, 1, count
  lt count, 65, RETURN
  if RETURN, more
  call0 polygonend
  done
end
)";

// Runs once per process: the flag is set before the work, so a failed start is not tried again. An
// ASSERT in here leaves only this function, not the test that called it, and that is why the first
// test checks CL_VM_Loaded itself. A later call returns at once and does not load kProgram again.
void Start() {
  static bool started;
  if (started) return;
  started = true;
  const ScratchDir& dir = HostTest_StartEngine(
      "window_csprogs_polygons", {"-window", "-width", "640", "-height", "480", "+developer", "1"});
  dir.WriteFile("fixtures.py",
                "import os\nfrom PIL import Image\nos.makedirs('kv1/gfx', exist_ok=True)\n"
                "Image.new('RGBA', (8, 8), (255, 255, 255, 255)).save('kv1/gfx/white.tga')\n");
  // The texture is opaque white, so texture times vertex colour is the vertex colour alone and the
  // pixel checks can expect plain red.
  ASSERT_EQ(system(("cd '" + dir.Path() + "' && /usr/bin/python3 fixtures.py").c_str()), 0);
  // The virtual screen is made as large as the window, so one virtual unit is one pixel. Pixel and
  // the probe points depend on that.
  Window_Console("vid_conwidth 640; vid_conheight 480; r_restart\n");
  CsTest_LoadProgram(dir, CsTest_Assemble(kProgram));
}

// Runs a function of the program during the 2D pass.
std::string Run2D(const char* function) {
  // The lambda below captures nothing, so the function name reaches it through this static. It has
  // to be set before CsTest_Run is called.
  static const char* s_function;
  s_function = function;
  return CsTest_Run([] {
    Draw_Setup2D();
    // The entry is opened before the program runs and ended after it, so the whole call lies
    // inside one entry. The returned string is what the tests search for the engine's messages.
    CsmcEntry entry;
    prvm_current->ExecuteProgram(static_cast<uint32_t>(PRVM_ED_FunctionNumber(s_function)), "missing");
    entry.End();
  });
}

// glReadPixels delivers the bottom row first while the virtual screen counts y from the top, hence
// 479 - y. For (200, 100) the row is 379 and the byte offset (379 x 640 + 200) x 3 = 728280. A row
// is 1920 bytes, a multiple of 4, so the default pack alignment adds no padding. There is no range
// check: x must be 0..639 and y 0..479.
const unsigned char* Pixel(const std::vector<unsigned char>& rgb, int x, int y) {
  return &rgb[(static_cast<size_t>(479 - y) * 640 + x) * 3];
}

TEST(WindowClientPolygons, RedQuadDuring2DAndTheVertexLimit) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  ASSERT_TRUE(CL_VM_Loaded());
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // red_quad stores colour and alpha once and rewrites only PARM0 and PARM1 for the other three
  // vertices, so it relies on the builtin calls leaving the other parameter slots alone.
  std::string out = Run2D("red_quad");
  std::vector<unsigned char> rgb(640 * 480 * 3);
  glReadPixels(0, 0, 640, 480, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  // The two corner points lie 10 pixels inside the edges, so edge rasterization cannot change
  // them. A vertically mirrored picture would put the quad at y 330..430 and fail here.
  const int inside[][2] = {{200, 100}, {110, 60}, {290, 140}};
  for (const auto& p : inside) {
    const unsigned char* c = Pixel(rgb, p[0], p[1]);
    EXPECT_GE(c[0], 250) << p[0] << "," << p[1] << out;
    EXPECT_LE(c[1], 5);
    EXPECT_LE(c[2], 5);
  }
  // One point each to the left of the quad, below it and to its right; the colour left by glClear
  // has to survive there.
  const int outside[][2] = {{50, 100}, {200, 200}, {350, 100}};
  for (const auto& p : outside) {
    const unsigned char* c = Pixel(rgb, p[0], p[1]);
    EXPECT_LE(c[0] + c[1] + c[2], 5) << p[0] << "," << p[1];
  }

  // The program adds a vertex, then increments count and repeats while count is below 65. That
  // makes 65 calls, the last being the first one over the limit of 64.
  out = Run2D("too_many_vertices");
  EXPECT_NE(out.find("VM_CL_R_PolygonVertex: may have 64 vertices max"), std::string::npos) << out;
  Draw_Invalidate2D();
  CsTest_Run([] { CL_VM_Unload(); });
}

// Clip areas, text positions and lights with values that are not finite or
// far out of range: a clip area with NaN or an infinity is empty (the one
// with NaN overflowed an int and ended the sanitizer build), a finite one
// however large keeps to the screen, text far away draws nothing, and a
// dynamic light at 1e30 with radius 1e30 is refused.
constexpr const char* kHostileProgram = R"(
builtin drawstring 321 (vector pos, string text, vector scale, vector rgb, float alpha, float flags)
builtin drawfill 323 (vector pos, vector size, vector rgb, float alpha, float flags)
builtin drawsetcliparea 324 (float x, float y, float w, float h)
builtin drawresetcliparea 325 ()
builtin adddynamiclight 305 (vector org, float radius, vector rgb)
global float nothing
global float cx
global float cy
global float cw
global float ch
global vector textat
function CSMC_Init()
  done
end
function CSMC_InputEvent(float released, float key, float ch)
  return nothing
end
function CSMC_UpdateView(float w, float h)
  done
end
function CSMC_ConsoleCommand(string line)
  return nothing
end
function clipped_fill()
  store_f cx, PARM0
  store_f cy, PARM1
  store_f cw, PARM2
  store_f ch, PARM3
  call4 drawsetcliparea
  store_v '0 0 0', PARM0
  store_v '640 480 0', PARM1
  store_v '1 0 0', PARM2
  store_f 1, PARM3
  store_f 0, PARM4
  call5 drawfill
  call0 drawresetcliparea
  store_v textat, PARM0
  store_s "far away", PARM1
  store_v '8 8 0', PARM2
  store_v '1 1 1', PARM3
  store_f 1, PARM4
  store_f 0, PARM5
  call6 drawstring
  done
end
function far_lights()
  store_v '1e30 -1e30 1e30', PARM0
  store_f 1e30, PARM1
  store_v '1 1 1', PARM2
  call3 adddynamiclight
  store_v 'nan 0 0', PARM0
  store_f 100, PARM1
  call3 adddynamiclight
  store_v '0 0 0', PARM0
  store_f inf, PARM1
  call3 adddynamiclight
  done
end
)";

TEST(WindowClientPolygons, HostileClipAreasTextAndLightsAreRefusedOrEmpty) {
  NF_SKIP_WITHOUT_DISPLAY();
  Start();
  // Start may have just loaded kProgram, or the other test may have unloaded it already. Loading
  // here makes the test independent of the order in which the two run.
  CsTest_LoadProgram(HostTest_StartEngine("window_csprogs_polygons"), CsTest_Assemble(kHostileProgram), "hostile.dat");
  const float nan = std::nanf(""), inf = HUGE_VALF;
  // Text at 0 0 0 with scale 8 stays in the top left corner, away from both probes. That matters
  // because white text also has a full red channel. The last area covers 100..150 on both axes, so
  // (120, 120) is red and (20, 300) stays black.
  struct Case {
    float area[4];
    float text[3];
    bool red_inside;  // at (120, 120)
  } cases[] = {
      {{0, 0, 10, nan}, {0, 0, 0}, false},          {{0, 0, inf, 10}, {1e30f, 1e30f, 0}, false},
      {{nan, nan, nan, nan}, {nan, nan, 0}, false}, {{-inf, 0, 640, 480}, {-inf, inf, 0}, false},
      {{0, 0, 1e30f, 1e30f}, {-1e30f, 0, 0}, true}, {{100, 100, 50, 50}, {0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.area[0]) + " " + std::to_string(c.area[1]) + " " + std::to_string(c.area[2]) + " " +
                 std::to_string(c.area[3]));
    // clipped_fill reads these globals when it runs, so they are written before Run2D. The vector
    // textat occupies three consecutive slots, indexed from its first.
    for (int k = 0; k < 4; k++) CsTest_Global(k == 0 ? "cx" : k == 1 ? "cy" : k == 2 ? "cw" : "ch")->f = c.area[k];
    for (int k = 0; k < 3; k++) CsTest_Global("textat")[k].f = c.text[k];
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const std::string out = Run2D("clipped_fill");
    // The next case needs the same loaded program, so a run that brought it down ends the test
    // here and prints the console text.
    ASSERT_TRUE(CL_VM_Loaded()) << out;
    std::vector<unsigned char> rgb(640 * 480 * 3);
    glReadPixels(0, 0, 640, 480, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    EXPECT_EQ(Pixel(rgb, 120, 120)[0] > 200, c.red_inside);
    // The second probe is red only when the area reaches far beyond the small square. Width 1e30
    // passes and width 50 does not; the infinite width also exceeds 1000 but is ruled out by
    // red_inside.
    EXPECT_EQ(Pixel(rgb, 20, 300)[0] > 200, c.red_inside && c.area[2] > 1000);
  }
  // The count is cleared first, so 0 afterwards means that all three calls in far_lights added
  // nothing. The message is checked for the first light only.
  r_view.scene.light_count = 0;
  const std::string out = Run2D("far_lights");
  EXPECT_EQ(r_view.scene.light_count, 0) << out;
  EXPECT_NE(out.find("VM_CL_R_AddDynamicLight: light at 1e+30 -1e+30 1e+30 with radius 1e+30 is out of range"),
            std::string::npos)
      << out;
  Draw_Invalidate2D();
  CsTest_Run([] { CL_VM_Unload(); });
}

}  // namespace
