// The media-layer hooks on a real window under Xvfb: the binding opens
// Mesa's GLES2 library, a GL mode gets its context through the hooks, a
// clear reads back through both the GL names and the GLES2 forwarders, and
// EGL's current context is always the one the bridge made current.
#include <EGL/egl.h>
#include <SDL.h>
#include "ostrel/agl_bridge.h"
#include "ostrel/ogles2.h"
#include "ostrel/ostrel_media.h"
#include "ostrel_test_support.h"

namespace {
using ClearColor = void (*)(float, float, float, float);
using Clear = void (*)(unsigned);
using ReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void*);

struct Pixel {
  int r, g, b, a;
};

Pixel ReadCorner(ReadPixels read) {
  unsigned char p[4] = {9, 9, 9, 9};
  read(0, 0, 1, 1, 0x1908 /* RGBA */, 0x1401 /* unsigned byte */, p);
  return {p[0], p[1], p[2], p[3]};
}

int Count(const std::string& prefix) {
  int n = 0;
  for (const std::string& c : ostrel_calls) n += c.rfind(prefix, 0) == 0;
  return n;
}
}  // namespace

TEST(OstrelWindowMedia, HooksMakeTheContextAndClearsReadBack) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no X display (run ctest under xvfb-run)";
  OstrelScratch scratch;
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  Exec_SetLibraryVersion("Warp3DNova.library", 54, 16);
  Exec_SetLibraryVersion("ogles2.library", 3, 3);
  OGLES2_InstallDriver();
  void* handle = nullptr;
  ASSERT_NE(openOGLES2(&handle), nullptr);

  // Look-ups before the mode need the library loaded, and make no context.
  EXPECT_EQ(Media_GL_GetProcAddress("glClearColor"), nullptr);
  EXPECT_STREQ(SDL_GetError(), "No GL driver has been loaded");
  ASSERT_EQ(Media_GL_LoadLibrary(nullptr), 0);
  auto clearcolor = reinterpret_cast<ClearColor>(Media_GL_GetProcAddress("glClearColor"));
  auto clear = reinterpret_cast<Clear>(Media_GL_GetProcAddress("glClear"));
  auto readpixels = reinterpret_cast<ReadPixels>(Media_GL_GetProcAddress("glReadPixels"));
  ASSERT_TRUE(clearcolor && clear && readpixels);
  EXPECT_EQ(Count("ogles2 aglCreateContextTags"), 0);
  Media_GL_SwapBuffers();
  EXPECT_STREQ(SDL_GetError(), "OpenGL video mode has not been set");

  ASSERT_NE(Media_SetVideoMode(64, 48, 32, SDL_OPENGL), nullptr) << SDL_GetError();
  EXPECT_EQ(Count("ogles2 aglCreateContextTags"), 1);
  ASSERT_EQ(ogles2_driver_tags.size(), 6u);
  EXPECT_EQ(ogles2_driver_tags[2].data, 16u);
  void* first = media_device.hidden.context;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(eglGetCurrentContext(), OGLES2_DriverEGLContext(first));

  clearcolor(1, 0, 0, 1);
  clear(0x4000);
  Pixel red = ReadCorner(readpixels);
  EXPECT_EQ(red.r, 255);
  EXPECT_EQ(red.g, 0);
  EXPECT_EQ(red.b, 0);
  EXPECT_EQ(red.a, 255);
  // The same context through the GLES2 forwarders.
  reinterpret_cast<ClearColor>(getOGLES2Proc("glClearColor"))(0, 1, 0, 1);
  reinterpret_cast<Clear>(getOGLES2Proc("glClear"))(0x4000);
  Pixel green = ReadCorner(reinterpret_cast<ReadPixels>(getOGLES2Proc("glReadPixels")));
  EXPECT_EQ(green.r, 0);
  EXPECT_EQ(green.g, 255);
  ostrel_calls.clear();
  eglGetError();
  Media_GL_SwapBuffers();
  // EGL took the swap: the window's surface, not the driver's record of it.
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
  EXPECT_EQ(Count("gl4es_BeforeSwap"), 1);
  EXPECT_EQ(Count("gl4es_AfterSwap"), 1);

  // A second context on the same window: the current one is always the one
  // made current last.
  uint32_t error = 0;
  const OstrelTagItem tags[] = {
      {OGLES2_CCT_WINDOW, reinterpret_cast<uintptr_t>(media_device.hidden.window)}, {OGLES2_CCT_DEPTH, 24}, {0, 0}};
  void* second = aglCreateContext2_gl4es(&error, tags);
  ASSERT_NE(second, nullptr);
  aglMakeCurrent_gl4es(second);
  EXPECT_EQ(eglGetCurrentContext(), OGLES2_DriverEGLContext(second));
  EXPECT_EQ(agl_context_count, 2);
  aglMakeCurrent_gl4es(first);
  EXPECT_EQ(eglGetCurrentContext(), OGLES2_DriverEGLContext(first));
  EXPECT_EQ(gl4es_ActiveState(), agl_context[0].glstate);
  aglDestroyContext_gl4es(second);
  aglMakeCurrent_gl4es(first);
  EXPECT_EQ(eglGetCurrentContext(), OGLES2_DriverEGLContext(first));

  // The same mode again keeps the context; another size replaces it.
  ostrel_calls.clear();
  ASSERT_NE(Media_SetVideoMode(64, 48, 32, SDL_OPENGL), nullptr);
  EXPECT_EQ(Count("ogles2 aglCreateContextTags"), 0);
  ASSERT_NE(Media_SetVideoMode(80, 60, 32, SDL_OPENGL), nullptr);
  EXPECT_EQ(Count("ogles2 aglDestroyContext"), 1);
  EXPECT_EQ(Count("ogles2 aglCreateContextTags"), 1);
  EXPECT_EQ(eglGetCurrentContext(), OGLES2_DriverEGLContext(media_device.hidden.context));

  Media_CloseVideo();
  EXPECT_EQ(media_device.hidden.context, nullptr);
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
  EXPECT_EQ(Media_GL_GetProcAddress("glClear"), nullptr);
  closeOGLES2();
  SDL_Quit();
}
