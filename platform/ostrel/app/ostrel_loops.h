// The library's two main loops, one for the EGL-side handlers and one for
// the GLUT-side handlers of the application record; neither returns.
#pragma once
#include <cstdint>
#include "ostrel/app/ostrel_app.h"

namespace ostrel {
extern int16_t glut_running;  // 1 from gluesMainLoop's entry until a close stops it

// Each ends the program: status 0 when the window was closed or a quit
// requested, a failure status when there was no driver or context.
[[noreturn]] void eglMainLoop(RenderContext* ctx);
[[noreturn]] void gluesMainLoop(RenderContext* ctx);
void reshapeViewport(int width, int height);
}  // namespace ostrel
