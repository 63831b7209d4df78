// A small GLUT-style application of the Ostrel framework for the window
// tests: a 320 x 240 window whose keyboard, special, key-up, reshape,
// entry and first passive-motion handlers report on standard output, run by
// gluesMainLoop. "-closeaction N" sets what the close gadget does.
// "-ostrelprefs DIR" places the settings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "ostrel/app/ostrel_glut.h"
#include "ostrel/app/ostrel_loops.h"

namespace {
int shown_width, shown_height;

void Report(const char* what, int character) {
  printf("%s %d\n", what, character);
  fflush(stdout);
}

void Keyboard(ostrel::RenderContext*, int character, int, int) { Report("keyboard", character); }
void Special(ostrel::RenderContext*, int character, int, int) { Report("special", character); }
void KeyUp(ostrel::RenderContext*, int character, int, int) { Report("keyup", character); }

// Called every frame; reports each size once.
void Reshape(ostrel::RenderContext*, int width, int height) {
  ogles2_iface->glViewport(0, 0, width, height);
  if (width == shown_width && height == shown_height) return;
  shown_width = width;
  shown_height = height;
  printf("reshape %dx%d\n", width, height);
  fflush(stdout);
}

void Entry(ostrel::RenderContext*, int state) { Report("entry", state); }

void PassiveMotion(ostrel::RenderContext*, int x, int y) {
  static bool reported;
  if (reported) return;
  reported = true;
  printf("passive %d %d\n", x, y);
  fflush(stdout);
}

void Display(ostrel::RenderContext*) {
  ogles2_iface->glClearColor(0.0f, 0.0f, 0.5f, 1.0f);
  ogles2_iface->glClear(0x4000 /* GL_COLOR_BUFFER_BIT */);
}
}  // namespace

int main(int argc, char** argv) {
  Ostrel_SetPrefsRootFromArgs(argc, argv);
  static ostrel::RenderContext app;
  ostrel::initGlues(&app);
  for (int i = 1; i + 1 < argc; i++)
    if (!strcmp(argv[i], "-closeaction")) ostrel::glutSetOption(505, atoi(argv[i + 1]));
  ostrel::setGlutWindowSize(320, 240);
  if (!ostrel::createGlutWindow(&app, "Ostrel GLUT demo")) return 1;
  ostrel::setGlutDisplayHandler(&app, Display);
  ostrel::setGlutReshapeHandler(&app, Reshape);
  ostrel::setGlutKeyboardHandler(&app, Keyboard);
  ostrel::setGlutSpecialHandler(&app, Special);
  ostrel::setGlutKeyUpHandler(&app, KeyUp);
  ostrel::setGlutEntryHandler(&app, Entry);
  ostrel::setGlutPassiveMotionHandler(&app, PassiveMotion);
  ostrel::gluesMainLoop(&app);
}
