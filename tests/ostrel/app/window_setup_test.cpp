// Window, screen and context set-up under X with Mesa behind the GLES2
// driver: the window's place as xwininfo sees it, the own screen, and the
// GL utilities on the made context (shader failures, GL errors, buffers).
#include <cstdio>
#include <string>
#include "ostrel/agl_bridge.h"
#include "ostrel/app/app_test_support.h"

using namespace ostrel;

namespace {

// Collects standard output only and drops the exit status. When the pipe cannot be opened the
// result is empty, which Field then turns into its missing value.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// A number after a label of xwininfo's report.
int Field(const std::string& report, const std::string& label) {
  // Takes the first match, case included, and atoi skips the blanks after the label. A missing
  // label gives -99999, which no window position or size in these tests can equal, so the
  // comparison fails visibly.
  size_t at = report.find(label);
  return at == std::string::npos ? -99999 : atoi(report.c_str() + at + label.size());
}

// Keeps the screen's size for the centring checks and releases what loadGLFunctions leaves in the
// globals. The tests write their settings first, then call loadGLFunctions, then inspect the
// globals and the real X window.
class OstrelWindowSetup : public testing::Test {
 protected:
  OstrelWindowSetup() : state_(false) {}
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr);
    // The lock is held only while the size is copied; the screen pointer is not used after the
    // unlock.
    Screen* workbench = Intuition_LockPubScreen("Workbench");
    ASSERT_NE(workbench, nullptr);
    root_width_ = workbench->width;
    root_height_ = workbench->height;
    Intuition_UnlockPubScreen(workbench);
  }
  // Releases in order of dependence: the context before the bitmap or window it renders to, the
  // window before its screen. It also runs after a failed assertion, and an own-screen test leaves
  // no overlay bitmap, so Graphics_FreeBitMap has to accept null. Each global is set to null so
  // that the next test does not meet a stale pointer.
  void TearDown() override {
    if (ogles2_context) aglDestroyContext_gl4es(ogles2_context);
    ogles2_context = nullptr;
    Graphics_FreeBitMap(overlay_bitmap);
    overlay_bitmap = nullptr;
    Intuition_CloseWindow(app_window);
    app_window = nullptr;
    Intuition_CloseScreen(app_screen);
    app_screen = nullptr;
  }
  // app_window must exist by now. Its X id is passed in hex, so the report comes from the X server
  // and not from the library's own records.
  std::string WindowInfo() {
    char id[32];
    snprintf(id, sizeof(id), "0x%lx", app_window->base.xwindow);
    return Output(std::string("xwininfo -id ") + id);
  }
  OGLES2IFace* GL() { return ogles2_iface; }

  apptest::AppState state_;
  RenderContext ctx_{};
  int root_width_ = 0, root_height_ = 0;
};

TEST_F(OstrelWindowSetup, AWindowIsCentredOnTheWorkbenchScreenWithAContext) {
  // The settings have to be on disk before loadGLFunctions runs, since they decide between a
  // window and an own screen.
  state_.Write("ostrel.cfg", "fullscreen 0\n");
  ASSERT_EQ(loadGLFunctions(&ctx_, "Ostrel window test", 640, 480, 3), 1);
  ASSERT_NE(app_window, nullptr);
  ASSERT_NE(ogles2_context, nullptr);
  std::string info = WindowInfo();
  // On a 1920 x 1080 root the window is expected at 640, 300.
  EXPECT_EQ(Field(info, "Absolute upper-left X:"), (root_width_ - 640) / 2) << info;
  EXPECT_EQ(Field(info, "Absolute upper-left Y:"), (root_height_ - 480) / 2) << info;
  EXPECT_EQ(Field(info, "Width:"), 640);
  EXPECT_EQ(Field(info, "Height:"), 480);
  EXPECT_NE(info.find("\"Ostrel window test\""), std::string::npos) << info;
  // The window's attributes in the library's order.
  std::vector<uint32_t> tags;
  // The closing 0 is collected too, so the comparison covers the order, the count and the end of
  // the list.
  for (const OstrelTagItem& item : platform_window_tags) tags.push_back(item.tag);
  EXPECT_EQ(tags, (std::vector<uint32_t>{WA_Title,       WA_Activate,
                                         WA_RMBTrap,     WA_DragBar,
                                         WA_DepthGadget, WA_SimpleRefresh,
                                         WA_SizeGadget,  WA_CloseGadget,
                                         WA_ReportMouse, WA_IDCMP,
                                         WA_Flags,       WA_InnerWidth,
                                         WA_InnerHeight, WA_Left,
                                         WA_Top,         WA_MinWidth,
                                         WA_MinHeight,   WA_MaxWidth,
                                         WA_MaxHeight,   WA_BackFill,
                                         WA_Extra_A8,    0}));
  EXPECT_EQ(Ostrel_GetTagData(WA_IDCMP, 0, platform_window_tags.data()), 0x0800061Eu);
  // The context renders for the overlay bitmap, which befriends the window,
  // and reported the size.
  EXPECT_EQ(Ostrel_GetTagData(0x80000009, 0, ogles2_driver_tags.data()), reinterpret_cast<uintptr_t>(overlay_bitmap));
  // The bitmap must point at the very window that was opened, not merely have its size.
  EXPECT_EQ(overlay_bitmap->base.friend_window, &app_window->base);
  EXPECT_EQ(overlay_bitmap->base.width, 640);
  EXPECT_EQ(context_width, 640);
  EXPECT_EQ(context_height, 480);
  EXPECT_FALSE(app_window->pointer_blank);
  ASSERT_NE(GL(), nullptr);
  // glGetString returns null without a current context, so an answer shows that the set-up also
  // made the context current.
  EXPECT_NE(GL()->glGetString(0x1F02), nullptr);  // current: the version answers
}

TEST_F(OstrelWindowSetup, AnOwnScreenIsABorderlessWindowOfTheModesSize) {
  state_.Write("ostrel.cfg", "fullscreen 1\n");
  ASSERT_EQ(loadGLFunctions(&ctx_, "own screen", 320, 240, 0), 1);
  ASSERT_NE(app_screen, nullptr);
  ASSERT_NE(app_window, nullptr);
  ASSERT_NE(ogles2_context, nullptr);
  // The screen takes the root's size, not the 320 x 240 asked for; the window keeps the asked size
  // and is centred on it.
  EXPECT_EQ(app_screen->width, root_width_);
  EXPECT_EQ(app_screen->height, root_height_);
  std::string info = WindowInfo();
  EXPECT_EQ(Field(info, "Absolute upper-left X:"), (root_width_ - 320) / 2) << info;
  EXPECT_EQ(Field(info, "Absolute upper-left Y:"), (root_height_ - 240) / 2) << info;
  EXPECT_TRUE(app_window->pointer_blank);
  EXPECT_EQ(Ostrel_GetTagData(WA_Borderless, 0, platform_window_tags.data()), 1u);
  // Here the driver is given the window itself, where the windowed case passes the overlay bitmap
  // under another tag. That is why no overlay bitmap may exist afterwards.
  EXPECT_EQ(Ostrel_GetTagData(0x80000001, 0, ogles2_driver_tags.data()),
            reinterpret_cast<uintptr_t>(&app_window->base));
  EXPECT_EQ(ctx_.width, 320);
  EXPECT_EQ(overlay_bitmap, nullptr);
}

// With the requester the own screen takes the requester's mode and size, not
// the best mode for the asked size.
TEST_F(OstrelWindowSetup, AnOwnScreenWithTheRequesterUsesItsMode) {
  state_.Write("ostrel.cfg", "lister 1\nfullscreen 1\n");
  // The asked 100 x 100 fits into both modes and lies nearer to "small", so ending up with 640 x
  // 360 shows that the requester's choice was used.
  platform_modes = {{0x1000, "small", 400, 300, true}, {0x2000, "chosen", 640, 360, true}};
  platform_requester.mode_id = 0x2000;
  platform_requester.depth = 32;
  ASSERT_EQ(loadGLFunctions(&ctx_, "requested", 100, 100, 0), 1);
  ASSERT_NE(app_screen, nullptr);
  EXPECT_EQ(app_screen->mode_id, 0x2000u);
  EXPECT_EQ(app_screen->width, 640);
  EXPECT_EQ(app_screen->height, 360);
  EXPECT_EQ(app_screen->depth, 32);
  EXPECT_EQ(ctx_.width, 640);
  EXPECT_EQ(Field(WindowInfo(), "Width:"), 640);
  // rfind with position 0 looks only at the start of the string, so this checks that no recorded
  // call begins with BestModeID.
  for (const std::string& call : ostrel_calls) EXPECT_EQ(call.rfind("BestModeID", 0), std::string::npos);
}

// A GLUT-set position wins over centring.
TEST_F(OstrelWindowSetup, TheGlutPositionIsUsedWhenSet) {
  state_.Write("ostrel.cfg", "fullscreen 0\ngludebug 1\n");
  // Set before loadGLFunctions, which places the window. Centred on a 1920 x 1080 root, a 200 x
  // 100 window would stand at 860, 490, far from 30, 40.
  glut_position_use = 1;
  glut_position_x = 30;
  glut_position_y = 40;
  ASSERT_EQ(loadGLFunctions(&ctx_, "placed", 200, 100, 0), 1);
  std::string info = WindowInfo();
  EXPECT_EQ(Field(info, "Absolute upper-left X:"), 30) << info;
  EXPECT_EQ(Field(info, "Absolute upper-left Y:"), 40) << info;
  EXPECT_NE(ostrel_test_printed.find("glutWinPositionUse enable..\n"), std::string::npos);
}

// Adds a small window with a current context to the base set-up, so the tests can call GL at once;
// the inherited TearDown releases both.
class OstrelGLUtilities : public OstrelWindowSetup {
 protected:
  void SetUp() override {
    OstrelWindowSetup::SetUp();
    state_.Write("ostrel.cfg", "fullscreen 0\n");
    ASSERT_EQ(loadGLFunctions(&ctx_, "gl utilities", 64, 64, 0), 1);
    ASSERT_NE(GL(), nullptr);
    // Drops the messages of the set-up, since the tests expect their own text at position 0 or
    // compare the whole output.
    ostrel_test_printed.clear();
  }
};

constexpr const char* kVertex = "attribute vec4 p;\nvoid main() { gl_Position = p; }\n";
// It declares no float variable, so GLSL ES asks for no precision statement. The link and log
// tests reuse it as the half that compiles.
constexpr const char* kFragment = "void main() { gl_FragColor = vec4(1.0); }\n";

// Every shader name the driver hands out while noted.
std::vector<GLuint> made;
// Holds the driver's real entry while NotingCreate stands in its place. It must be set before the
// replacement goes in, because NotingCreate calls through it.
GLuint (*create)(GLenum);
GLuint NotingCreate(GLenum type) {
  GLuint name = create(type);
  made.push_back(name);
  return name;
}

TEST_F(OstrelGLUtilities, AShaderThatDoesNotCompileIsReportedAndDeleted) {
  made.clear();
  create = GL()->glCreateShader;
  GL()->glCreateShader = NotingCreate;
  EXPECT_EQ(loadShaderProgram(kVertex, "void main() { this is not GLSL }\n"), 0u);
  // Put back before the ASSERT below, which could leave the test early with the replacement still
  // in the table.
  GL()->glCreateShader = create;
  EXPECT_EQ(ostrel_test_printed.find("Error compiling shader:\n"), 0u) << ostrel_test_printed;
  // Longer than the heading plus an empty line, so the compiler's own log must have been printed
  // as well.
  EXPECT_GT(ostrel_test_printed.size(), strlen("Error compiling shader:\n\n"));
  // Only the fragment shader is broken, yet two names were made, and the good vertex shader has to
  // be deleted along with it.
  ASSERT_EQ(made.size(), 2u);
  for (GLuint name : made) EXPECT_FALSE(GL()->glIsShader(name)) << name;

  // Shaders that compile but do not link (no main): the program and both
  // shaders go.
  made.clear();
  ostrel_test_printed.clear();
  GL()->glCreateShader = NotingCreate;
  EXPECT_EQ(loadShaderProgram("attribute vec4 p;\nvoid helper() { gl_Position = p; }\n", kFragment), 0u);
  GL()->glCreateShader = create;
  EXPECT_EQ(ostrel_test_printed.find("Error linking program:\n"), 0u) << ostrel_test_printed;
  EXPECT_NE(ostrel_test_printed.find("Shit linked shader error\n"), std::string::npos);
  ASSERT_EQ(made.size(), 2u);
  // GL keeps a deleted shader alive while it is attached to a program, so false here also means
  // that the failed program no longer holds it.
  for (GLuint name : made) EXPECT_FALSE(GL()->glIsShader(name)) << name;

  ostrel_test_printed.clear();
  // Switched on only now, so that the exact comparison below sees the status lines of this one
  // call: two compiles, then the link.
  egl_debug = 1;
  GLuint program = loadShaderProgram(kVertex, kFragment);
  EXPECT_NE(program, 0u);
  EXPECT_TRUE(GL()->glIsProgram(program));
  EXPECT_EQ(ostrel_test_printed, " compiled=1\n compiled=1\n linked=1\n");
  GL()->glDeleteProgram(program);
}

TEST_F(OstrelGLUtilities, ARepeatedErrorAtThePlaceIsReportedOnce) {
  testing::internal::CaptureStderr();
  GL()->glEnable(0x1234);
  checkGLError("draw");
  // Reading an error clears it, so a new one has to be raised; otherwise the silence of the second
  // check would prove nothing.
  GL()->glEnable(0x1234);
  checkGLError("draw");
  GL()->glEnable(0x1234);
  checkGLError("swap");
  checkGLError("swap");  // nothing pending
  // Three errors give two lines: the second "draw" repeats both error and place, while "swap" has
  // the same error at a new place.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "GL error 0x500 detected in draw\nGL error 0x500 detected in swap\n");
}

TEST_F(OstrelGLUtilities, BuffersAndProgramLogs) {
  const float data[6] = {0, 1, 2, 3, 4, 5};
  GLuint buffer = createVertexBuffer(sizeof(data), data, 0x88E4);
  EXPECT_NE(buffer, 0u);
  // A generated name counts as a buffer only once it has been bound, so this shows more than that
  // a name was reserved.
  EXPECT_TRUE(GL()->glIsBuffer(buffer));
  GL()->glDeleteBuffers(1, &buffer);
  // Null data gives 0 even with a size that is not zero.
  EXPECT_EQ(createVertexBuffer(16, nullptr, 0x88E4), 0u);

  testing::internal::CaptureStderr();
  // A failed compile does not stop buildProgram: it goes on to link, and the link log carries both
  // file names joined by a plus sign.
  GLuint program = buildProgram("void main() { broken }\n", kFragment, "a.vert", "b.frag");
  std::string logs = testing::internal::GetCapturedStderr();
  EXPECT_EQ(logs.find("[From a.vert:]\n"), 0u) << logs;
  EXPECT_EQ(logs.find("[From b.frag:]\n"), std::string::npos) << logs;  // it compiled without a log
  EXPECT_NE(logs.find("[From a.vert+b.frag:]\n"), std::string::npos) << logs;
  GL()->glDeleteProgram(program);
}

TEST_F(OstrelGLUtilities, DriverStringsAreReported) {
  dumpInfo();
  EXPECT_EQ(ostrel_test_printed.find("Vendor: "), 0u);
  EXPECT_NE(ostrel_test_printed.find("\nGLSL: "), std::string::npos);
  // Each string must come from the driver, which needs the current context made in SetUp.
  EXPECT_EQ(ostrel_test_printed.find("(none)"), std::string::npos);
}

}  // namespace
