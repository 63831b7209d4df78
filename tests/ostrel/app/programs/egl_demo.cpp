// A small EGL application of the Ostrel framework for the window tests:
// display, configuration, an optional pbuffer request for the window size,
// a GLES2 context, then eglMainLoop with handlers that report on standard
// output; the key "q" reports how often the pointer handler ran and
// destroys the surface, which ends the loop.
// "-pbuffer W H" asks for that size; "-timer MS" adds a repeating timer;
// "-nodriver" takes the GLES2 library away; "-ostrelprefs DIR" places the
// settings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "ostrel/app/ostrel_egl.h"
#include "ostrel/app/ostrel_loops.h"

namespace {
int draws;
int pointer_calls;
EGLDisplay display;

void Draw(ostrel::RenderContext*) {
  if (draws++ == 0) {
    ogles2_iface->glClearColor(0.0f, 0.5f, 0.0f, 1.0f);
    printf("first draw %dx%d\n", ostrel::window_width, ostrel::window_height);
    fflush(stdout);
  }
  ogles2_iface->glClear(0x4000 /* GL_COLOR_BUFFER_BIT */);
}

void Key(ostrel::RenderContext*, int character, int, int) {
  printf("key %d\n", character);
  fflush(stdout);
  if (character != 'q') return;
  printf("pointer calls %d\n", pointer_calls);
  fflush(stdout);
  ostrel::eglDestroySurface(display, reinterpret_cast<EGLSurface>(1));
}

// Reports the first position, and the fourth call (the loop calls it on
// every pass after the first).
void Pointer(ostrel::RenderContext*, int x, int y) {
  if (pointer_calls++ == 0) {
    printf("pointer %d %d\n", x, y);
    fflush(stdout);
  } else if (pointer_calls == 4) {
    printf("pointer called 4 times\n");
    fflush(stdout);
  }
}
}  // namespace

int main(int argc, char** argv) {
  Ostrel_SetPrefsRootFromArgs(argc, argv);
  EGLint pbuffer[] = {EGL_WIDTH, 0, EGL_HEIGHT, 0, EGL_NONE};
  bool want_pbuffer = false;
  int timer = 0;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-pbuffer") && i + 2 < argc) {
      pbuffer[1] = atoi(argv[i + 1]);
      pbuffer[3] = atoi(argv[i + 2]);
      want_pbuffer = true;
    } else if (!strcmp(argv[i], "-timer") && i + 1 < argc) {
      timer = atoi(argv[i + 1]);
    } else if (!strcmp(argv[i], "-nodriver")) {
      Exec_SetLibraryVersion("ogles2.library", 0, 0);
    }
  }
  display = ostrel::eglGetDisplay(EGL_DEFAULT_DISPLAY);
  EGLint major = 0, minor = 0;
  ostrel::eglInitialize(display, &major, &minor);
  printf("EGL %d.%d version \"%s\"\n", major, minor, ostrel::eglQueryString(display, EGL_VERSION));
  EGLConfig config = nullptr;
  EGLint count = 0;
  const EGLint wanted[] = {EGL_RED_SIZE, 8, EGL_NONE};
  ostrel::eglChooseConfig(display, wanted, &config, 1, &count);
  if (want_pbuffer) ostrel::eglCreatePbufferSurface(display, config, pbuffer);
  const EGLint context_list[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = ostrel::eglCreateContext(display, config, EGL_NO_CONTEXT, context_list);
  ostrel::eglMakeCurrent(display, nullptr, nullptr, context);
  fflush(stdout);
  static ostrel::RenderContext app;
  ostrel::initContext(&app);
  ostrel::setDrawHandler(&app, Draw);
  ostrel::setKeyHandler(&app, Key);
  ostrel::setPointerHandler(&app, Pointer);
  if (timer) ostrel::addRepeatingTimer(timer);
  ostrel::eglMainLoop(&app);
}
