// The EGL front end's answers and checks without a window: query strings,
// version numbers, the pbuffer request's size and error lines, the
// configuration table, context attributes and the calls that end the
// program on bad arguments (with a failure status).
#include "ostrel/app/ostrel_egl.h"
#include <EGL/eglext.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "ostrel/app/ostrel_app.h"

using ostrel::quit_egl;
using ostrel::quit_glues;

namespace {
// Global because the print hook is a plain function pointer, so the lambda given to it cannot
// capture anything.
std::string printed;
void (*saved_print_hook)(const char*);

class OstrelEgl : public testing::Test {
 protected:
  void SetUp() override {
    egl_debug = 0;
    // Must be set before eglGetDisplay below, which ends the program when the driver is not
    // available.
    ogles2_available = 1;
    quit_egl = quit_glues = 0;
    printed.clear();
    saved_print_hook = ostrel_print_hook;
    ostrel_print_hook = [](const char* text) { printed += text; };
    display = ostrel::eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint count = 0;
    ostrel::eglChooseConfig(display, nullptr, &config, 1, &count);
    // Cleared again so that the tests do not see output from the setup calls.
    printed.clear();
  }
  // The hook outlives the fixture, so the previous one is put back for tests that follow.
  void TearDown() override { ostrel_print_hook = saved_print_hook; }
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
};

// The exit check used with EXPECT_EXIT. The call under test runs in a child process, so ending the
// program there leaves the test's own state as it was.
const testing::ExitedWithCode failed(ostrel::OSTREL_EXIT_FAILURE);
}  // namespace

TEST_F(OstrelEgl, QueryStringsAndVersion) {
  EXPECT_STREQ(ostrel::eglQueryString(display, EGL_VERSION), "1.4 (AmigaOS4 0.7.21.2)");
  EXPECT_STREQ(ostrel::eglQueryString(display, EGL_CLIENT_APIS), "OpenGL_ES");
  EXPECT_STREQ(ostrel::eglQueryString(display, EGL_EXTENSIONS), "EGL");
  EXPECT_NE(ostrel::eglQueryString(display, EGL_VENDOR), nullptr);
  // An unknown name gives null, yet the error code read next is still EGL_SUCCESS.
  EXPECT_EQ(ostrel::eglQueryString(display, 0x3099), nullptr);
  EXPECT_EQ(ostrel::eglGetError(), EGL_SUCCESS);

  EGLint major = 0, minor = 0;
  EXPECT_EQ(ostrel::eglInitialize(display, &major, &minor), EGL_TRUE);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 4);
  // Both version pointers are optional.
  EXPECT_EQ(ostrel::eglInitialize(display, nullptr, nullptr), EGL_TRUE);
  EXPECT_EQ(printed, "");  // no trace without the debug switch
}

TEST_F(OstrelEgl, PbufferRequestSizesTheWindow) {
  EXPECT_EQ(ostrel::window_width, 1024);
  EXPECT_EQ(ostrel::window_height, 768);
  // The request succeeds, but a width of 8 leaves the window as it was; the height of 480 is not
  // taken either.
  const EGLint small[] = {EGL_WIDTH, 8, EGL_HEIGHT, 480, EGL_NONE};
  EXPECT_NE(ostrel::eglCreatePbufferSurface(display, config, small), EGL_NO_SURFACE);
  EXPECT_EQ(ostrel::window_width, 1024);
  EXPECT_EQ(ostrel::window_height, 768);
  EXPECT_EQ(printed, "");

  egl_debug = 1;
  const EGLint vga[] = {EGL_WIDTH, 640, EGL_HEIGHT, 480, EGL_LARGEST_PBUFFER, 0, EGL_NONE};
  EGLSurface surface = ostrel::eglCreatePbufferSurface(display, config, vga);
  EXPECT_NE(surface, EGL_NO_SURFACE);
  EXPECT_EQ(ostrel::window_width, 640);
  EXPECT_EQ(ostrel::window_height, 480);
  // Searches for the line instead of comparing everything, since the debug switch makes other
  // calls print trace lines too.
  EXPECT_NE(printed.find("EGLDisplay new width  = 640 and height = 480 on MainLoop now..\n"), std::string::npos)
      << printed;
  EGLint value = 0;
  EXPECT_EQ(ostrel::eglQuerySurface(display, surface, EGL_WIDTH, &value), EGL_TRUE);
  EXPECT_EQ(value, 640);
}

// Each list breaks one rule and must print exactly one line. These error lines appear although the
// debug switch is off.
TEST_F(OstrelEgl, BadPbufferRequestsPrintTheirErrorAndGiveNoSurface) {
  struct Case {
    const char* name;
    std::vector<EGLint> list;
    const char* line;
  } cases[] = {
      {"texture format without target",
       {EGL_WIDTH, 64, EGL_HEIGHT, 64, EGL_TEXTURE_FORMAT, EGL_TEXTURE_RGB, EGL_NONE},
       "ERROR EGL_BAD_MATCH, EGL_NO_SURFACE\n"},
      {"no size", {EGL_NONE}, "ERROR EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE\n"},
      {"negative", {EGL_WIDTH, -4, EGL_HEIGHT, 64, EGL_NONE}, "ERROR EGL_BAD_PARAMETER, EGL_NO_SURFACE\n"},
      {"unknown attribute",
       {EGL_WIDTH, 64, EGL_HEIGHT, 64, EGL_RED_SIZE, 8, EGL_NONE},
       "ERROR EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE\n"},
      {"mipmaps",
       {EGL_WIDTH, 64, EGL_HEIGHT, 64, EGL_MIPMAP_TEXTURE, 1, EGL_NONE},
       "ERROR EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    printed.clear();
    EXPECT_EQ(ostrel::eglCreatePbufferSurface(display, config, c.list.data()), EGL_NO_SURFACE);
    EXPECT_EQ(printed, c.line);
  }
  // The size is taken even from a refused request.
  EXPECT_EQ(ostrel::window_width, 64);
  printed.clear();
  // The missing display is reported before the missing attribute list matters, and the second line
  // names the validation that gave up.
  EXPECT_EQ(ostrel::eglCreatePbufferSurface(EGL_NO_DISPLAY, config, nullptr), EGL_NO_SURFACE);
  EXPECT_EQ(printed, "EGL_BAD_DISPLAY\nEGL_NO_VALIDATE_CONFIG\n");
}

TEST_F(OstrelEgl, ConfigAttributesComeFromTheTable) {
  struct Case {
    EGLint attribute, value;
  } cases[] = {{EGL_DEPTH_SIZE, 32},
               {EGL_RED_SIZE, 8},
               {EGL_STENCIL_SIZE, 0},
               {EGL_CONFIG_CAVEAT, EGL_SLOW_CONFIG},
               {EGL_MAX_PBUFFER_PIXELS, 4194304},
               {EGL_NATIVE_VISUAL_ID, 9},
               {EGL_SURFACE_TYPE, EGL_WINDOW_BIT},
               {EGL_TRANSPARENT_TYPE, EGL_NONE},
               {EGL_MAX_SWAP_INTERVAL, 30}};
  for (const Case& c : cases) {
    // None of the expected values is -7, so an output that was not written would show.
    EGLint value = -7;
    EXPECT_EQ(ostrel::eglGetConfigAttrib(display, config, c.attribute, &value), EGL_TRUE) << c.attribute;
    EXPECT_EQ(value, c.value) << c.attribute;
  }
  EGLint value = -7;
  // This attribute is refused, and a refused query must leave the caller's variable alone.
  EXPECT_EQ(ostrel::eglGetConfigAttrib(display, config, EGL_RENDERABLE_TYPE, &value), EGL_FALSE);
  EXPECT_EQ(value, -7);
  EGLint count = 0;
  // A null array of size 0 asks only for the number of configurations.
  EXPECT_EQ(ostrel::eglGetConfigs(display, nullptr, 0, &count), EGL_TRUE);
  EXPECT_EQ(count, 1);
}

TEST_F(OstrelEgl, ContextAttributes) {
  // Asking for robust access with the value 0 is accepted; the list below that differs only in the
  // value 1 ends the program.
  const EGLint two[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT, 0, EGL_NONE};
  EXPECT_NE(ostrel::eglCreateContext(display, config, EGL_NO_CONTEXT, two), EGL_NO_CONTEXT);
  const EGLint three[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
  EXPECT_EXIT(ostrel::eglCreateContext(display, config, EGL_NO_CONTEXT, three), failed, "");
  const EGLint robust[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT, 1, EGL_NONE};
  EXPECT_EXIT(ostrel::eglCreateContext(display, config, EGL_NO_CONTEXT, robust), failed, "");
  // Without a list there is no request for client version 2, and that ends the program as version
  // 3 does.
  EXPECT_EXIT(ostrel::eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr), failed, "");
}

TEST_F(OstrelEgl, MissingDisplayCountOrDriverEndsTheProgramWithAFailure) {
  EGLint count = 0;
  EXPECT_EXIT(ostrel::eglInitialize(EGL_NO_DISPLAY, nullptr, nullptr), failed, "");
  EXPECT_EXIT(ostrel::eglQueryString(EGL_NO_DISPLAY, EGL_VERSION), failed, "");
  EXPECT_EXIT(ostrel::eglChooseConfig(EGL_NO_DISPLAY, nullptr, &config, 1, &count), failed, "");
  EXPECT_EXIT(ostrel::eglChooseConfig(display, nullptr, &config, 1, nullptr), failed, "");
  // Set in the test itself because the child process starts from its state, and put back after the
  // check.
  ogles2_available = 0;
  EXPECT_EXIT(ostrel::eglGetDisplay(EGL_DEFAULT_DISPLAY), failed, "");
  ogles2_available = 1;
  // Terminating is the normal end.
  EXPECT_EXIT(ostrel::eglTerminate(display), testing::ExitedWithCode(0), "");
}

TEST_F(OstrelEgl, DestroyingTheSurfaceEndsTheLoopsAndUnknownQueriesFail) {
  EGLSurface surface = ostrel::eglCreatePbufferSurface(display, config, nullptr);  // refused: no size
  // The refused request gave EGL_NO_SURFACE. Destroying that fails and must not raise the quit
  // flag, so a failed setup does not end the main loop.
  EXPECT_EQ(ostrel::eglDestroySurface(display, surface), EGL_FALSE);
  EXPECT_EQ(quit_egl, 0);
  const EGLint list[] = {EGL_WIDTH, 32, EGL_HEIGHT, 32, EGL_NONE};
  surface = ostrel::eglCreatePbufferSurface(display, config, list);
  EXPECT_EQ(ostrel::eglDestroySurface(display, surface), EGL_TRUE);
  // Destroying a real surface raises both flags, one for each of the two loops.
  EXPECT_EQ(ostrel::quit_egl, 1);
  EXPECT_EQ(ostrel::quit_glues, 1);
  printed.clear();
  // The three queries below all fail, each for a different reason, and none of them may change
  // this value.
  EGLint value = 5;
  EXPECT_EQ(ostrel::eglQuerySurface(display, surface, EGL_LARGEST_PBUFFER, &value), EGL_FALSE);
  EXPECT_EQ(ostrel::eglQuerySurface(display, surface, EGL_RED_SIZE, &value), EGL_FALSE);
  EXPECT_EQ(ostrel::eglQuerySurface(display, EGL_NO_SURFACE, EGL_WIDTH, &value), EGL_FALSE);
  EXPECT_EQ(value, 5);
  // One line for each query, in call order: an attribute known but not supported, one that does
  // not belong to surfaces, and a missing surface.
  EXPECT_EQ(printed,
            "EGL_LARGEST_PBUFFER -> UNIMPLEMENTED --FIXME--\nERROR EGL_BAD_ATTRIBUTE, EGL_FALSE\n"
            "ERROR EGL_BAD_SURFACE, EGL_FALSE\n");
}

TEST_F(OstrelEgl, TraceLinesWithTheDebugSwitch) {
  egl_debug = 1;
  EXPECT_EQ(ostrel::eglBindAPI(EGL_OPENGL_ES_API), EGL_FALSE);
  EXPECT_EQ(printed, "ENTER on == eglBindAPI\neglBindAPI is UNIMPLIMENTED ACTUALY\n");
  printed.clear();
  // The trace shows the nesting: the surface check calls the display check, which rejects the
  // empty handle first, and then adds its own line.
  EXPECT_EQ(ostrel::validateSurface(EGL_NO_SURFACE), 0);
  EXPECT_EQ(printed,
            "ENTER on == validateSurface\nENTER on == validateDisplay\nEGL_BAD_DISPLAY\nEGL_NO_VALIDATE_SURFACE\n");
  printed.clear();
  ostrel::eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(0x1234));
  // The native display number is printed with eight hexadecimal digits, so 0x1234 is padded with
  // zeros.
  EXPECT_EQ(printed, "ENTER on == eglGetDisplay\nEGLNativeDisplayType display_id = 0x00001234\n");
}
