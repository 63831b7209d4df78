// The drawing, key, video and browser builtins called directly on a menu
// program: the checks and their results and warnings in the order each
// builtin makes them, z values that only print, the clip rectangle, text
// widths and font selection, key names and bindings, the video builtins
// on a Python-written video and the browser builtins without a library.
#include <cmath>
#include <cstring>

#include "client/client.h"
#include "core/cmd.h"
#include "hud/font.h"
#include "hud/screen.h"
#include "support/gl_recorder.h"
#include "vm/builtins_support.h"
#include "vm/upper/vm_builtins_draw.h"
#include "vm/vm_builtins.h"
#include "core/mem.h"
#include "fs/fs_test_support.h"
#include "vm/vm_strings.h"
#include "video/nfv_playback.h"

namespace {
class DrawBuiltinTest : public BuiltinFixture {
 protected:
  DrawBuiltinTest() : BuiltinFixture("vm_builtins_draw") {}
  void SetUp() override {
    BuiltinFixture::SetUp();
    if (!Cvar_Lookup("vid_conwidth")) SCR_InitScreen();
    // The drawing reaches the back-end, which needs a GL: a recording one.
    GLRecorder_StartBackend(1);
    // No video, so no font picture loads: every slot measures as a font of
    // one-cell characters without a width file.
    for (Font& font : draw_fonts) {
      font.scale = 1;
      for (float& w : font.widths) w = 1;
    }
    VmTestSetup setup;
    setup.instance = PRVM_MENUPROG;
    Load(std::string("global float drawfont\nglobal vector drawfontscale\n") + vmtest_menu_functions, setup);
  }
  void TearDown() override {
    GLRecorder_Stop();
    BuiltinFixture::TearDown();
  }
  void SetGlobal(const char* name, float x, float y = 0, float z = 0) {
    VmWord* g = PRVM_G(PRVM_ED_GlobalOffset(name));
    g[0].f = x;
    if (!strcmp(name, "drawfontscale")) g[1].f = y, g[2].f = z;
  }
};
}  // namespace

TEST_F(DrawBuiltinTest, TextBuiltinsCheckCharacterFlagAndScale) {
  struct Row {
    VmBuiltin builtin;
    std::vector<VmArg> args;
    float result;
    const char* warning;
  } rows[] = {
      {VM_drawcharacter, {V(0, 0, 0), F(256), V(8, 8, 0), V(1, 1, 1), F(1), F(0)}, -1,
       "VM_drawcharacter: menu passed null character !\n"},
      {VM_drawcharacter, {V(0, 0, 0), F('a'), V(8, 8, 0), V(1, 1, 1), F(1), F(5)}, -2,
       "VM_drawcharacter: menu: wrong DRAWFLAG 5 !\n"},
      {VM_drawcharacter, {V(0, 0, 0), F('a'), V(8, 0, 0), V(1, 1, 1), F(1), F(0)}, -3,
       "VM_drawcharacter: scale y is null !\n"},
      {VM_drawstring, {V(0, 0, 0), S("hi"), V(8, 8, 0), V(1, 1, 1), F(1), F(5)}, -2,
       "VM_drawstring: menu: wrong DRAWFLAG 5 !\n"},
      {VM_drawstring, {V(0, 0, 0), S("hi"), V(0, 8, 0), V(1, 1, 1), F(1), F(0)}, -3,
       "VM_drawstring: scale x is null !\n"},
      {VM_drawcolorcodedstring, {V(0, 0, 0), S("hi"), V(0, 0, 0), F(1), F(0)}, -3,
       "VM_drawcolorcodedstring: scale x and y is null !\n"},
      {VM_drawcolorcodedstring, {V(0, 0, 0), S("hi"), V(8, 8, 0), F(1), F(-1)}, -2,
       "VM_drawcolorcodedstring: menu: wrong DRAWFLAG -1 !\n"},
      {VM_drawpic, {V(0, 0, 0), S("gfx/x"), V(8, 8, 0), V(1, 1, 1), F(1), F(9)}, -2,
       "VM_drawpic: menu: wrong DRAWFLAG 9 !\n"},
      {VM_drawfill, {V(0, 0, 0), V(8, 8, 0), V(1, 1, 1), F(1), F(7)}, -2, "VM_drawfill: menu: wrong DRAWFLAG 7 !\n"},
      {VM_drawstring, {V(0, 0, 0), S("hi"), V(8, 8, 0), V(1, 1, 1), F(1), F(4)}, 1, ""},
  };
  for (const Row& row : rows) {
    ClearReports();
    VmInstance* prog = prvm_current;
    prog->globals[OFS_RETURN].f = 99;
    CallBuiltin(row.builtin, row.args);
    EXPECT_EQ(ResultFloat(), row.result) << row.warning;
    EXPECT_EQ(Console(), row.warning);
    EXPECT_EQ(vmtest_errors, "");
  }
}

TEST_F(DrawBuiltinTest, ZValuesOnlyPrintAndDrawingGoesOn) {
  CallBuiltin(VM_drawstring, {V(1, 2, 3), S("hi"), V(8, 8, 0), V(1, 1, 1), F(1), F(0)});
  EXPECT_EQ(ResultFloat(), 1);
  EXPECT_EQ(Console(), "VM_drawstring: z value  from pos discarded\n");
  ClearReports();
  CallBuiltin(VM_drawpic, {V(1, 2, 3), S("gfx/x"), V(8, 8, 1), V(1, 1, 1), F(1), F(0)});
  EXPECT_EQ(ResultFloat(), 1);
  // The picture does not exist, which the cache reports after the z line.
  EXPECT_EQ(Console().rfind("VM_drawpic: z values from pos and size discarded\n", 0), 0u) << Console();
  ClearReports();
  CallBuiltin(VM_drawcharacter, {V(0, 0, 0), F('a'), V(8, 8, 2), V(1, 1, 1), F(1), F(0)});
  EXPECT_EQ(Console(), "VM_drawcharacter: z value from scale discarded\n");
  ClearReports();
  CallBuiltin(VM_drawrotpic, {V(0, 0, 0), S("gfx/x"), V(8, 8, 0), V(0, 0, 1), F(45), V(1, 1, 1), F(1), F(0)});
  EXPECT_EQ(ResultFloat(), 1);
  EXPECT_EQ(Console(), "VM_drawrotpic: z value from pos/size/org discarded\n");
  // An empty picture name is reported and the builtin goes on.
  ClearReports();
  CallBuiltin(VM_drawsubpic, {V(0, 0, 0), V(8, 8, 0), S(""), V(0, 0, 0), V(1, 1, 0), V(1, 1, 1), F(1), F(0)});
  EXPECT_NE(vmtest_errors.find("menu: Bad string"), std::string::npos) << vmtest_errors;
}

TEST_F(DrawBuiltinTest, ClipAreaStaysInsideTheVirtualScreen) {
  struct Row {
    float in[4];
    float out[4];
  } rows[] = {{{-10, -10, 50, 50}, {0, 0, 40, 40}},
              {{600, 400, 100, 100}, {600, 400, 40, 80}},
              {{700, 500, 10, 10}, {640, 480, 0, 0}},
              {{10, 10, -5, 20}, {10, 10, 0, 20}},
              // A value that is not a finite number makes the area empty.
              {{0, 0, 10, NAN}, {0, 0, 0, 0}},
              {{0, 0, INFINITY, 10}, {0, 0, 0, 0}},
              {{-INFINITY, 5, 10, 10}, {0, 0, 0, 0}},
              {{0, 0, 1e30f, 1e30f}, {0, 0, 640, 480}}};
  for (const Row& row : rows) {
    float out[4];
    VM_ClipAreaRect(row.in[0], row.in[1], row.in[2], row.in[3], 640, 480, out);
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(out[i], row.out[i]) << row.in[0] << " " << i;
  }
  CallBuiltin(VM_drawsetcliparea, {F(0), F(0), F(1)});
  EXPECT_NE(vmtest_errors.find("VM_drawsetcliparea wrong parameter count 3 (4 expected ) !"), std::string::npos)
      << vmtest_errors;
}

// The GL draw calls since the recorder's last clear.
int GLDraws() {
  int n = 0;
  for (const GLCall& call : GLRecorder_Calls()) n += call.name.rfind("glDraw", 0) == 0;
  return n;
}

// A frame's drawing past prvm_draw2dcalls calls, or past prvm_draw2dscreens
// times the screen's area (what lies on the screen counted), is skipped:
// result 0 and nothing reaches GL, with one warning in the program's life.
// The next frame draws again.
TEST_F(DrawBuiltinTest, AFramesDrawingPastItsBudgetIsSkippedWithOneWarning) {
  const float w = static_cast<float>(vid_conwidth.integer), h = static_cast<float>(vid_conheight.integer);
  const auto fill = [](float x, float y, float width, float height) {
    GLRecorder_Clear();
    prvm_current->globals[OFS_RETURN].f = 99;
    CallBuiltin(VM_drawfill, {V(x, y, 0), V(width, height, 0), V(1, 0, 0), F(0.5f), F(0)});
    return ResultFloat() == 1 && GLDraws() > 0 ? "drawn" : ResultFloat() == 0 && !GLDraws() ? "skipped" : "wrong";
  };
  const std::string warning =
      "VM_drawfill: the 2D drawing of menu passed a frame's budget (prvm_draw2dcalls 4 calls, prvm_draw2dscreens "
      "2.5 screens); the rest of such frames is skipped\n";
  Cvar_Set("prvm_draw2dcalls", "4");
  Cvar_Set("prvm_draw2dscreens", "2.5");
  for (int frame = 0; frame < 2; frame++) {
    SCOPED_TRACE(frame);
    ClearReports();
    VM_Draw2DBegin();
    for (int i = 0; i < 4; i++) EXPECT_STREQ(fill(0, 0, 8, 8), "drawn");
    EXPECT_STREQ(fill(0, 0, 8, 8), "skipped");
    EXPECT_STREQ(fill(0, 0, 8, 8), "skipped");
    EXPECT_EQ(Console(), frame == 0 ? warning : "");
  }

  // Area: a full screen, half of one hanging off the left edge, a fill of
  // NaN size (no area) and another full screen make 2.5 screens; a single
  // row more is past them, and so is every other kind of drawing after it.
  Cvar_Set("prvm_draw2dcalls", "100");
  VM_Draw2DBegin();
  EXPECT_STREQ(fill(0, 0, w, h), "drawn");
  EXPECT_STREQ(fill(-w / 2, 0, w, h), "drawn");
  EXPECT_STREQ(fill(0, 0, NAN, NAN), "drawn");
  EXPECT_STREQ(fill(0, 0, w, h), "drawn");
  EXPECT_STREQ(fill(0, 0, w, 1), "skipped");
  struct Other {
    VmBuiltin builtin;
    std::vector<VmArg> args;
  } others[] = {
      {VM_drawstring, {V(0, 0, 0), S("hi"), V(8, 8, 0), V(1, 1, 1), F(1), F(0)}},
      {VM_drawcolorcodedstring, {V(0, 0, 0), S("hi"), V(8, 8, 0), F(1), F(0)}},
      {VM_drawcharacter, {V(0, 0, 0), F('a'), V(8, 8, 0), V(1, 1, 1), F(1), F(0)}},
      {VM_drawpic, {V(0, 0, 0), S("gfx/x"), V(8, 8, 0), V(1, 1, 1), F(1), F(0)}},
      {VM_drawsubpic, {V(0, 0, 0), V(8, 8, 0), S("gfx/x"), V(0, 0, 0), V(1, 1, 0), V(1, 1, 1), F(1), F(0)}},
      {VM_drawrotpic, {V(0, 0, 0), S("gfx/x"), V(8, 8, 0), V(0, 0, 0), F(45), V(1, 1, 1), F(1), F(0)}},
      {VM_drawline, {F(1), V(0, 0, 0), V(8, 8, 0), V(1, 1, 1), F(1), F(0)}},
  };
  for (const Other& other : others) {
    GLRecorder_Clear();
    prvm_current->globals[OFS_RETURN].f = 99;
    CallBuiltin(other.builtin, other.args);
    EXPECT_EQ(ResultFloat(), 0);
    EXPECT_EQ(GLDraws(), 0);
  }

  // Settings above the ceilings (as a program's cvar_set or localcmd would
  // make them) leave the bounds at 20,000 calls and 32 screens.
  Cvar_Set("prvm_draw2dcalls", "1e9");
  Cvar_Set("prvm_draw2dscreens", "1e9");
  const auto drawn = [&](int calls, float width, float height) {
    VM_Draw2DBegin();
    int n = 0;
    for (int i = 0; i < calls; i++) n += !strcmp(fill(0, 0, width, height), "drawn");
    return n;
  };
  EXPECT_EQ(drawn(PRVM_DRAW2D_CALLS_MOST + 5, 1, 1), PRVM_DRAW2D_CALLS_MOST);
  EXPECT_EQ(drawn(40, w, h), 32);
  Cvar_Set("prvm_draw2dcalls", prvm_draw2dcalls.defstring);
  Cvar_Set("prvm_draw2dscreens", prvm_draw2dscreens.defstring);
}

TEST_F(DrawBuiltinTest, TextWidthScalesAndPictureQueries) {
  // No size, no font scale: 8 x 8 measured at half scale, times 0.25.
  CallBuiltin(VM_textwidth, {S("abcd"), F(0)});
  EXPECT_FLOAT_EQ(ResultFloat(), 4 * 8 * 0.5f * 0.25f);
  CallBuiltin(VM_textwidth, {S("abcd"), F(0), V(10, 10, 0)});
  EXPECT_FLOAT_EQ(ResultFloat(), 40);
  SetGlobal("drawfontscale", 2, 2);
  CallBuiltin(VM_textwidth, {S("abcd"), F(0)});
  EXPECT_FLOAT_EQ(ResultFloat(), 4 * 8 * 2 * 0.125f);
  SetGlobal("drawfontscale", 0, 0);
  // Out-of-range font numbers draw with font 0.
  for (float font : {16.0f, -1.0f, 3.0f}) {
    SetGlobal("drawfont", font);
    CallBuiltin(VM_drawstring, {V(0, 0, 0), S("hi"), V(8, 8, 0), V(1, 1, 1), F(1), F(0)});
    EXPECT_EQ(ResultFloat(), 1);
  }
  CallBuiltin(VM_iscachedpic, {S("gfx/conback")});
  EXPECT_EQ(ResultFloat(), 0);
  // A picture nothing supplies precaches to the null string.
  CallBuiltin(VM_precache_pic, {S("gfx/nosuchpicture")});
  EXPECT_EQ(ResultWord(), 0);
  CallBuiltin(VM_getimagesize, {S("gfx/nosuchpicture")});
  EXPECT_EQ(ResultVector(), "0.000000 0.000000 0.000000");
  EXPECT_EQ(vmtest_errors, "");
}

TEST_F(DrawBuiltinTest, KeyNamesAndTheKeysBoundToACommand) {
  CallBuiltin(VM_keynumfromstring, {S("A")});
  EXPECT_EQ(ResultFloat(), 'a');
  CallBuiltin(VM_keynumfromstring, {S("NOSUCHKEY")});
  EXPECT_EQ(ResultFloat(), -1);
  CallBuiltin(VM_keynumfromstring, {S("escape")});
  EXPECT_EQ(ResultFloat(), K_ESCAPE);
  CallBuiltin(VM_keynumtostring, {F(K_ENTER)});
  EXPECT_EQ(ResultString(), "ENTER");
  CallBuiltin(VM_keynumtostring, {F('x')});
  EXPECT_EQ(ResultString(), "x");
  CallBuiltin(VM_findkeysforcommand, {S("vmtest_unbound")});
  EXPECT_EQ(ResultString(), " '-1' '-1' '-1' '-1' '-1'");
  Key_Bind(K_SPACE, 0, "+jump");
  Key_Bind('j', 0, "+jump");
  Key_Bind('k', 1, "+jump");  // a later map is not looked at
  CallBuiltin(VM_findkeysforcommand, {S("+jump")});
  EXPECT_EQ(ResultString(), " '32' '106' '-1' '-1' '-1'");
  Key_Bind(K_SPACE, 0, nullptr);
  Key_Bind('j', 0, nullptr);
  Key_Bind('k', 1, nullptr);
}

TEST_F(DrawBuiltinTest, VideosPlayByPictureNameAndBrowsersWithoutLibrary) {
  // The client's start-up, as far as videos need it; no renderer, so no textures.
  if (!cls.permanent_pool) cls.permanent_pool = MEM_ALLOCPOOL("client (long term memory)", 0, nullptr);
  if (!cl_videos.bytesperpixel) CL_InitVideoPlayback();
  RunPython(std::string("import sys\nsys.path.insert(0, '") + NF_SOURCE_DIR +
            "/tests/support')\nfrom nfvideo import *\n" + kPythonPrelude + R"PY(
pic = Picture(8, 8)
write('kv1/video/clip.nfv', header(8, 8, 10 << 16) + frame(pic.encode(lambda *a: (0, [0x102030], None))))
)PY");
  auto state = [&](const char* name) {
    prvm_current->globals[OFS_RETURN].f = 9;
    CallBuiltin(VM_cin_getstate, {S(name)});
    return ResultFloat();
  };
  // A picture name outside "_dynamic/video/" opens nothing.
  CallBuiltin(VM_cin_open, {S("video/clip.nfv"), S("intro")});
  EXPECT_EQ(ResultFloat(), 0);
  EXPECT_EQ(state("intro"), 0);
  CallBuiltin(VM_cin_open, {S("video/none.nfv"), S("_dynamic/video/none")});
  EXPECT_EQ(ResultFloat(), 0);
  CallBuiltin(VM_cin_open, {S("video/clip.nfv"), S("_dynamic/video/clip")});
  EXPECT_EQ(ResultFloat(), 1);
  ClientVideo* video = CL_FindVideo("_dynamic/video/clip");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->owner, 1);
  EXPECT_EQ(state("_dynamic/video/clip"), 4);
  // Only states 1 to 5 are taken.
  for (float s : {0.0f, 6.0f, -1.0f}) CallBuiltin(VM_cin_netstate, {S("_dynamic/video/clip"), F(s)});
  EXPECT_EQ(state("_dynamic/video/clip"), 4);
  CallBuiltin(VM_cin_netstate, {S("_dynamic/video/clip"), F(2)});
  EXPECT_EQ(state("_dynamic/video/clip"), 2);
  video->framenum = 5;
  CallBuiltin(VM_cin_restart, {S("_dynamic/video/clip")});
  EXPECT_EQ(video->framenum, -1);
  CallBuiltin(VM_cin_close, {S("_dynamic/video/clip")});
  EXPECT_EQ(state("_dynamic/video/clip"), 0);
  // Releasing the program's builtin state closes its videos.
  CallBuiltin(VM_cin_open, {S("video/clip.nfv"), S("_dynamic/video/clip")});
  EXPECT_EQ(state("_dynamic/video/clip"), 4);
  VM_ReleaseBuiltinState();
  EXPECT_EQ(state("_dynamic/video/clip"), 0);
  EXPECT_EQ(Console(), "CL_OpenVideo: Bad video texture name 'intro'!\n"
                       "unable to open \"video/none.nfv\", error: unable to open file\n");
  ClearReports();

  CallBuiltin(VM_gecko_create, {S("_dynamic/gecko/page")});
  EXPECT_EQ(ResultFloat(), 0);
  for (void* slot : prvm_current->opengeckobrowsers) EXPECT_EQ(slot, nullptr);
  CallBuiltin(VM_gecko_keyevent, {S("_dynamic/gecko/page"), F(13), F(1)});
  EXPECT_EQ(ResultFloat(), 0);
  CallBuiltin(VM_gecko_texturesize, {S("_dynamic/gecko/page")});
  EXPECT_EQ(ResultVector(), "0.000000 0.000000 0.000000");
  // Every slot taken: the next creation runs out of handles.
  static int marker;
  for (void*& slot : prvm_current->opengeckobrowsers) slot = &marker;
  ClearReports();
  CallBuiltin(VM_gecko_create, {S("_dynamic/gecko/more")});
  EXPECT_EQ(ResultFloat(), 0);
  EXPECT_EQ(Console(), "VM_gecko_create: menu ran out of gecko handles (32)\n");
  for (void*& slot : prvm_current->opengeckobrowsers) slot = nullptr;
  EXPECT_EQ(vmtest_errors, "");
}
