// The render and event loops: window messages become handler calls, frames
// are paced by the display's bottom and the timers, swapped, counted and
// optionally overlaid with their frame time; quitting closes everything and
// ends the program.
#include "ostrel/app/ostrel_loops.h"
#include "ostrel/app/ostrel_glut.h"
#include "ostrel/agl_bridge.h"
#include "ostrel/app/ostrel_audio.h"

namespace ostrel {
int16_t glut_running;

namespace {
// Pointer and key state shared by both loops.
int16_t pointer_x, pointer_y;
int16_t pointer_moved;  // set by the first movement, never cleared
int last_character;
uint16_t last_rawkey;

// Frame statistics of one loop.
struct LoopTimes {
  const char* stats_format;  // the benchmark line
  const char* msec_format;   // the overlay's two lines
  const char* fps_format;
  float accumulated = 0;   // frame time summed since the last report
  int frames = 0;          // frames since the last report
  double frame_start = 0;  // E-clock seconds at the last noted frame start
  double frame_end = 0;
  TimeVal last_frame = {};  // wall clock of the last frame
};

LoopTimes egl_times = {"EGL: %4d frames rendered in %1.4f seconds -> FPS=%3.4f\n", "EGL Frame msec : %.2f",
                       "EGL FPS: %.2f"};
LoopTimes glu_times = {"GLUes: %4d frames rendered in %1.4f seconds -> FPS=%3.4f\n", "GLUes Frame msec : %.2f",
                       "FPS on GLUes: %.2f"};

float Loop_Elapsed(LoopTimes* times) {
  TimeVal now = Platform_WallClock();
  double seconds = (static_cast<double>(now.seconds) - times->last_frame.seconds) +
                   (static_cast<double>(now.micros) - times->last_frame.micros) * 0.000001;
  times->last_frame = now;
  return static_cast<float>(seconds);
}

void Loop_Viewport(RenderContext* ctx, ReshapeHandler reshape) {
  if (reshape)
    reshape(ctx, window_width, window_height);
  else
    ogles2_iface->glViewport(0, 0, window_width, window_height);
}

// What ends every full frame: finish, swap, the statistics and the overlay
// (both only when the frame's condition holds).
void Loop_FinishFrame(LoopTimes* times, float elapsed, bool condition) {
  times->accumulated += elapsed;
  times->frames++;
  ogles2_iface->glFinish();
  times->frame_end = getEClockSeconds();
  swapWindowBuffers();
  if (times->accumulated > 2.0f) {
    if (options.benchmark && condition)
      logMessage(times->stats_format, times->frames, static_cast<double>(times->accumulated),
                 times->frames / static_cast<double>(times->accumulated));
    times->frames = 0;
    times->accumulated -= 2.0f;
  }
  if (fullscreen_mode != 0 || !condition || !app_window || !overlay_bitmap) return;
  double frame = times->frame_end - times->frame_start;
  drawOverlayText(overlay_bitmap, 20, 20, times->msec_format, frame * 1000.0);
  drawOverlayText(overlay_bitmap, 20, 40, times->fps_format, 1.0 / frame);
  Graphics_BltBitMapRastPort(overlay_bitmap, 0, 0, app_window, app_window->border_left, app_window->border_top,
                             window_width, window_height, 0xC0);
}

// A new window size: the overlay bitmap follows it in window mode (the
// context gets the new one before the old one goes).
void Loop_Resized() {
  window_width = app_window->base.width;
  window_height = app_window->base.height;
  if (fullscreen_mode == 0) {
    BitMap* old = overlay_bitmap;
    overlay_bitmap = allocOverlayBitmap(window_width, window_height);
    aglSetBitmap_gl4es(overlay_bitmap);
    Graphics_FreeBitMap(old);
  }
  reshapeViewport(window_width, window_height);
}

// The debug lines of a button message; a code that is no button prints
// only the position.
void Loop_ButtonLine(uint16_t code, bool debug, const char* position_format, int x, int y) {
  static constexpr struct {
    uint16_t code;
    const char* line;
  } buttons[] = {{SELECTDOWN, "left mouse button down"},   {SELECTDOWN | IECODE_UP_PREFIX, "left mouse button up"},
                 {MENUDOWN, "right mouse button down"},    {MENUDOWN | IECODE_UP_PREFIX, "right mouse button up"},
                 {MIDDLEDOWN, "middle mouse button down"}, {MIDDLEDOWN | IECODE_UP_PREFIX, "middle mouse button up"}};
  if (!debug) return;
  for (const auto& button : buttons)
    if (button.code == code) logLine("%s", button.line);
  logMessage(position_format, x, y);
}

// Closes context, module player, bitmap, window and screen, then the
// libraries, and ends the program.
[[noreturn]] void Loop_Close(bool debug, bool destroy_context, int status) {
  if (destroy_context && ogles2_context) {
    aglDestroyContext_gl4es(ogles2_context);
    ogles2_context = nullptr;
  }
  if (ahi_engine) stopAHIEngine();
  if (fullscreen_mode == 0 && overlay_bitmap) {
    if (debug) logLine("free bitmap ");
    Graphics_FreeBitMap(overlay_bitmap);
    overlay_bitmap = nullptr;
  }
  if (app_window) {
    if (debug) logLine("free windowEGL ");
    Intuition_CloseWindow(app_window);
    app_window = nullptr;
  }
  if (app_screen) {
    if (debug) logLine("free screenEGL ");
    Intuition_CloseScreen(app_screen);
    app_screen = nullptr;
  }
  fullscreen_forced = 0;
  closeWrapper();
  exitProgram(status);
}

// Entry checks of both loops: a missing driver ends the program, a missing
// interface or context closes what is open and ends it with a failure.
void Loop_Enter(LoopTimes* times, bool debug) {
  times->last_frame = Platform_WallClock();
  times->frame_start = getEClockSeconds();
  if (!ogles2_available) {
    quit_egl = 1;
    quit_glues = 1;
    closeWrapper();
    exitProgram(OSTREL_EXIT_FAILURE);
  }
  if (!ogles2_iface) {
    fullscreen_forced = 0;
    closeWrapper();
    exitProgram(OSTREL_EXIT_FAILURE);
  }
  if (!ogles2_context) Loop_Close(debug, false, OSTREL_EXIT_FAILURE);
  reshapeViewport(context_width, context_height);
}

// The timers of the EGL side between and after frames.
void Egl_Timers() {
  if (egl_timers)
    dispatchTimers();
  else if (!redisplay_pending)
    Platform_Sleep(10);
}

void Egl_Message(RenderContext* ctx, const IntuiMessage& message, bool* resized) {
  switch (message.msg_class) {
    case IDCMP_MOUSEMOVE:
      pointer_x = message.mouse_x;
      pointer_y = message.mouse_y;
      pointer_moved = 1;
      break;
    case IDCMP_RAWKEY:
      last_rawkey = message.code;
      last_character = rawKeyToChar(message.code);
      if (ctx->onKey) ctx->onKey(ctx, last_character, 0, 0);
      break;
    case IDCMP_MOUSEBUTTONS:
      Loop_ButtonLine(message.code, egl_debug != 0, " MOUSE at %d %d\n", message.mouse_x, message.mouse_y);
      break;
    case IDCMP_CLOSEWINDOW:
      quit_egl = 1;
      break;
    case IDCMP_NEWSIZE:
      *resized = true;
      break;
    default:
      break;
  }
}

void Egl_FullFrame(RenderContext* ctx, bool condition, bool note_start) {
  float elapsed = Loop_Elapsed(&egl_times);
  if (note_start) egl_times.frame_start = getEClockSeconds();
  if (ctx->onDraw) ctx->onDraw(ctx);
  Loop_Viewport(ctx, ctx->onReshape);
  if (ctx->onUpdate) ctx->onUpdate(ctx, elapsed);
  // Only the first full frame of a pass runs the timers inside it.
  if (!note_start) Egl_Timers();
  Loop_FinishFrame(&egl_times, elapsed, condition);
}

// The GLUT side's pointer, button and key state.
uint8_t glut_buttons;  // bit 0 left, bit 1 right, bit 2 middle
int16_t glut_inside;
int16_t glut_key_down, glut_key_pending;

void Glut_PointerMoved(RenderContext* ctx, const IntuiMessage& message) {
  const Window* window = app_window;
  pointer_x = static_cast<int16_t>(message.mouse_x - window->border_left);
  pointer_y = static_cast<int16_t>(message.mouse_y - window->border_top);
  pointer_moved = 1;
  bool inside = window->border_top < message.mouse_y && message.mouse_y < window->height - window->border_bottom &&
                window->border_left < message.mouse_x && message.mouse_x < window->width - window->border_right;
  if (inside && !glut_inside && ctx->onGlutEntry) ctx->onGlutEntry(ctx, 1);
  if (inside) {
    PointerHandler motion = glut_buttons ? ctx->onGlutMotion : ctx->onGlutPassiveMotion;
    if (motion) motion(ctx, pointer_x, pointer_y);
  } else if (glut_inside && ctx->onGlutEntry) {
    ctx->onGlutEntry(ctx, 0);
  }
  glut_inside = inside;
}

void Glut_Button(RenderContext* ctx, const IntuiMessage& message) {
  // Button numbers 0 left, 1 middle, 2 right; mask bits 0 left, 1 right, 2
  // middle.
  static constexpr struct {
    uint16_t code;
    int button;
    uint8_t mask;
  } buttons[] = {{SELECTDOWN, 0, 1}, {MIDDLEDOWN, 1, 4}, {MENUDOWN, 2, 2}};
  Loop_ButtonLine(message.code, glu_debug != 0, "MOUSE at %d %d\n", message.mouse_x, message.mouse_y);
  uint16_t down_code = message.code & static_cast<uint16_t>(~IECODE_UP_PREFIX);
  int state = message.code & IECODE_UP_PREFIX ? 1 : 0;
  for (const auto& button : buttons) {
    if (button.code != down_code) continue;
    if (state)
      glut_buttons = static_cast<uint8_t>(glut_buttons & ~button.mask);
    else
      glut_buttons = static_cast<uint8_t>(glut_buttons | button.mask);
    if (ctx->onGlutMouse)
      ctx->onGlutMouse(ctx, button.button, state, message.mouse_x - app_window->border_left,
                       message.mouse_y - app_window->border_top);
  }
}

// A key message: the key-up handler runs on every second message of a key
// (its release), the keyboard and special handlers on every message.
void Glut_Key(RenderContext* ctx, const IntuiMessage& message) {
  last_rawkey = message.code;
  last_character = rawKeyToChar(message.code);
  int x = message.mouse_x, y = message.mouse_y;
  if (!glut_key_down && !glut_key_pending) {
    glut_key_down = 1;
  } else if (glut_key_down && !glut_key_pending) {
    if (ctx->onGlutKeyUp) {
      ctx->onGlutKeyUp(ctx, last_character, x, y);
      glut_key_down = 0;
    } else {
      glut_key_down = 0;
      glut_key_pending = 1;
    }
  } else if (!glut_key_down && glut_key_pending) {
    if (ctx->onGlutKeyUp) ctx->onGlutKeyUp(ctx, last_character, x, y);
    glut_key_down = 0;
    glut_key_pending = 0;
  }
  if (ctx->onGlutKeyboard) ctx->onGlutKeyboard(ctx, last_character, x, y);
  glut_key_pending = 0;
  if (ctx->onGlutSpecial) ctx->onGlutSpecial(ctx, last_character, x, y);
  glut_key_pending = 0;
}

void Glut_Close(RenderContext* ctx, const IntuiMessage& message) {
  if (ctx->onGlutClose) {
    ctx->onGlutClose(ctx);
    return;
  }
  switch (glut_state.close_action) {
    case 0:
      quit_glues = 1;
      break;
    case 1:
      glut_running = 0;
      break;
    case 2:
      break;
    default:
      if (ctx->onGlutKeyUp) ctx->onGlutKeyUp(ctx, 27, message.mouse_x, message.mouse_y);
  }
}

void Glut_Message(RenderContext* ctx, const IntuiMessage& message, bool* resized) {
  switch (message.msg_class) {
    case IDCMP_MOUSEMOVE:
      Glut_PointerMoved(ctx, message);
      break;
    case IDCMP_MOUSEBUTTONS:
      Glut_Button(ctx, message);
      break;
    case IDCMP_RAWKEY:
      Glut_Key(ctx, message);
      break;
    case IDCMP_CLOSEWINDOW:
      Glut_Close(ctx, message);
      break;
    case IDCMP_NEWSIZE:
      *resized = true;
      break;
    default:
      break;
  }
}

void Glut_Draw(RenderContext* ctx) {
  if (ctx->onGlutDisplay) ctx->onGlutDisplay(ctx);
  if (ctx->onGlutIdle) ctx->onGlutIdle(ctx);
  Loop_Viewport(ctx, ctx->onGlutReshape);
  if (ctx->onGlutVisibility) ctx->onGlutVisibility(ctx, 1);
}

void Glut_FullFrame(RenderContext* ctx, bool condition, bool note_start) {
  float elapsed = Loop_Elapsed(&glu_times);
  if (note_start) glu_times.frame_start = getEClockSeconds();
  Glut_Draw(ctx);
  Loop_FinishFrame(&glu_times, elapsed, condition);
}

// Takes the window's messages when its port has signalled.
void Loop_Messages(RenderContext* ctx, void (*handle)(RenderContext*, const IntuiMessage&, bool*)) {
  bool resized = false;
  if (app_window && Intuition_PortSignalled(app_window)) {
    IntuiMessage message;
    while (Intuition_GetMsg(app_window, &message)) handle(ctx, message, &resized);
  }
  if (resized) Loop_Resized();
}
}  // namespace

void reshapeViewport(int width, int height) {
  if (egl_debug) {
    logMessage(" w=%ld\n", static_cast<long>(width));
    logMessage(" h=%ld\n", static_cast<long>(height));
  }
  for (int16_t debug : {egl_debug, glu_debug}) {
    if (!debug) continue;
    logMessage(" renderbpp=%ld\n", static_cast<long>(render_depth));
    logMessage(" stencilbpp=%ld\n", static_cast<long>(stencil_depth));
    logMessage(" vsync=%ld\n", static_cast<long>(vsync_mode));
    logMessage(" showFPSopenglES=%ld\n", static_cast<long>(fps_overlay));
  }
  if (ogles2_iface) ogles2_iface->glViewport(0, 0, width, height);
}

void eglMainLoop(RenderContext* ctx) {
  Loop_Enter(&egl_times, egl_debug != 0);
  do {
    listControllers(ctx);
    Loop_Messages(ctx, Egl_Message);
    if (pointer_moved) {
      if (ctx->onPointerMove) ctx->onPointerMove(ctx, pointer_x, pointer_y);
      if (ctx->onPointerMoveAlt) ctx->onPointerMoveAlt(ctx, pointer_x, pointer_y);
    }
    if (redisplay_pending == 1 && timers_active == 1) {
      if (egl_debug) logMessage("1/ _initEGLtimer is == %d  // ESanimate == %d \n", 1, 1);
      egl_times.frame_start = getEClockSeconds();
      redisplay_pending = 0;
      if (ctx->onDraw) ctx->onDraw(ctx);
    } else {
      Egl_FullFrame(ctx, timers_active == 1, false);
      if (redisplay_pending == 1 && timers_active == 0) {
        if (egl_debug) logMessage("2/ _initEGLtimer is == %d  // ESanimate == %d \n", 0, 1);
        Egl_FullFrame(ctx, timers_active == 0, true);
      }
    }
    Graphics_WaitBOVP(app_window ? app_window->screen : nullptr);
    Egl_Timers();
  } while (!quit_egl);
  if (egl_debug) logMessage(" quitEgl=%d\n", quit_egl);
  Loop_Close(egl_debug != 0, true, 0);
}

void gluesMainLoop(RenderContext* ctx) {
  Loop_Enter(&glu_times, glu_debug != 0);
  glut_running = 1;
  do {
    listControllers(ctx);
    Loop_Messages(ctx, Glut_Message);
    if (pointer_moved) {
      if (ctx->onGlutMotion) ctx->onGlutMotion(ctx, pointer_x, pointer_y);
      if (ctx->onGlutPassiveMotion) ctx->onGlutPassiveMotion(ctx, pointer_x, pointer_y);
    }
    if (glut_state.redraw_request == 1 && glut_state.timers_used == 1) {
      if (glu_debug) logMessage("11/ _initGLUtimer is == %d  // animate == %d \n", 1, 1);
      glu_times.frame_start = getEClockSeconds();
      glut_state.redraw_request = 0;
      Glut_Draw(ctx);
    } else {
      Glut_FullFrame(ctx, glut_state.timers_used == 1, false);
      if (glut_state.redraw_request == 1 && glut_state.timers_used == 0) {
        if (glu_debug) logMessage("22/ _initGLUtimer is == %d // animate == %d \n", 0, 1);
        Glut_FullFrame(ctx, glut_state.timers_used == 0, true);
      }
    }
    Graphics_WaitBOVP(app_window ? app_window->screen : nullptr);
    dispatchGlutTimers();
  } while (!quit_glues && glut_running == 1);
  if (glu_debug) logMessage(" quitGlues=%d\n", quit_glues);
  Loop_Close(glu_debug != 0, true, 0);
}
}  // namespace ostrel
