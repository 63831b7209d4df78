// The Ostrel library's application framework: the application record and
// its handler slots, start-up and shutdown of the platform libraries and
// devices, the library's switches and setters, its own settings copy,
// timers, clocks and text output, window/screen/context set-up, and the GL
// utilities, matrices, CPU report and stub entries. Everything lives in
// namespace ostrel so that its egl*/gl* names never meet Mesa's.
#pragma once
#include <cstdint>
#include "ostrel/app/ostrel_app_platform.h"
#include "ostrel/ogles2.h"
#include "ostrel/ostrel_settings.h"

namespace ostrel {

// ---- The application record ---------------------------------------------------
struct RenderContext;
using ReshapeHandler = void (*)(RenderContext* ctx, int width, int height);
using DrawHandler = void (*)(RenderContext* ctx);
using KeyHandler = void (*)(RenderContext* ctx, int key, int x, int y);
using UpdateHandler = void (*)(RenderContext* ctx, float seconds);
using PointerHandler = void (*)(RenderContext* ctx, int x, int y);
using MouseHandler = void (*)(RenderContext* ctx, int button, int state, int x, int y);
using StateHandler = void (*)(RenderContext* ctx, int state);
using ExtraHandler = void (*)();  // slots no loop calls

struct RenderContext {
  uint32_t reserved0[2];     // not used by the library
  uint32_t lookupScratch;    // 0 after every GL name lookup of loadGLFunctions
  int32_t width, height;     // inner size of the window in pixels
  uint32_t reserved1[6];     // not used by the library
  ReshapeHandler onReshape;  // eglMainLoop, each frame (empty: viewport)
  DrawHandler onDraw;        // eglMainLoop, each frame
  ExtraHandler onExtra1;
  KeyHandler onKey;  // (ctx, character, 0, 0) per key message
  ExtraHandler onExtra2;
  UpdateHandler onUpdate;  // (ctx, elapsed seconds) each frame
  ExtraHandler onExtra3;
  KeyHandler onJoystick;  // (ctx, state & 0xFF, 0, 0) from listControllers
  ExtraHandler onExtra4;
  ExtraHandler onExtra5;
  PointerHandler onPointerMove;
  PointerHandler onPointerMoveAlt;
  // GLUT side, called by gluesMainLoop and listControllers.
  uintptr_t glutReserved0;
  ReshapeHandler onGlutReshape;
  DrawHandler onGlutDisplay;
  KeyHandler onGlutKeyUp;
  KeyHandler onGlutKeyUpAlt;  // not called
  KeyHandler onGlutKeyboard;
  KeyHandler onGlutSpecial;
  MouseHandler onGlutMouse;
  ExtraHandler glutSlot1;  // set by the GLUT-like layer, called by no loop
  PointerHandler onGlutMotion;
  PointerHandler onGlutPassiveMotion;
  DrawHandler onGlutIdle;
  KeyHandler onGlutSpecialJoystick;  // (ctx, state byte, 0, 0)
  uintptr_t glutReserved1;
  ExtraHandler glutSlot2;  // set by the GLUT-like layer, called by no loop
  StateHandler onGlutVisibility;
  StateHandler onGlutEntry;
  DrawHandler onGlutClose;  // no registration entry sets it
  uintptr_t glutReserved2;
};

// ---- Platform libraries and devices ------------------------------------------
struct LibraryHandle {
  OstrelLibrary* base;
  void* iface;
};
struct PlatformHandles {
  LibraryHandle intuition, graphics, picasso96, keymap, icon, asl, layers, ogles2, lowlevel;
  // timer.device
  MsgPort* timer_port;
  uint32_t timer_sigmask;  // 1 << the port's signal bit
  IORequest* timer_request;
  OstrelLibrary* timer_base;
  TimerIFace* timer_iface;
  // console.device (its request is static)
  IORequest console_request;
  OstrelLibrary* console_base;
  ConsoleIFace* console_iface;
};
extern PlatformHandles platform;
// The libraries in opening order.
struct PlatformLibraryRow {
  const char* name;
  LibraryHandle PlatformHandles::*handle;
};
constexpr int PLATFORM_LIBRARY_COUNT = 9;
extern const PlatformLibraryRow platform_library_table[PLATFORM_LIBRARY_COUNT];
// Wall-clock time read right after timer.device opened, and the library's
// start time recorded by initContext.
extern TimeVal timer_open_time;
extern TimeVal library_start_time;

// ---- Switches and display choices -------------------------------------------------
// egl_debug and ogles2_available are the layer's own (ostrel_settings.h,
// ogles2.h).
extern int16_t glu_debug;
extern int16_t keys_debug;
extern int32_t render_depth;   // bits ("renderbpp")
extern int32_t stencil_depth;  // bits, initially 8 ("stencilbpp")
extern int32_t vsync_mode;
extern int32_t fullscreen_mode;  // 0 window on the Workbench screen, 1 own screen
extern int16_t fullscreen_forced;
extern int32_t screenmode_lister;  // 1: the screen-mode requester runs
extern int32_t window_width, window_height;
extern int16_t fps_overlay;  // "showFPSopenglES"
extern int16_t quit_egl, quit_glues;

// The two LIBGL entries only the library's own settings copy knows: a record
// of their own, beyond the 76 words of OstrelSettings.
struct OstrelLibSettings {
  int32_t LIBGL_COPY;
  int32_t LIBGL_FBOMAKECURRENT;
};
extern OstrelLibSettings lib_options;

// ---- Start-up and shutdown ---------------------------------------------------------
void* openLibraryInterface(OstrelLibrary** base, const char* name, int version, int ifaceversion,
                           const char* ifacename);
void closeLibraryInterface(OstrelLibrary* base, void* iface);
void openLibraries();
void closeWrapper();  // a second call closes nothing
// Set-up failures end the program with this status; a normal end is 0.
constexpr int OSTREL_EXIT_FAILURE = 1;
[[noreturn]] void exitProgram(int status);
// Sets both quit flags, closeWrapper, ends with OSTREL_EXIT_FAILURE (the
// GLES2 driver is unusable).
[[noreturn]] void closeAndExit();
// Prints "EGL library Wrapper GURU...", closeWrapper, ends with
// OSTREL_EXIT_FAILURE.
[[noreturn]] void guruExit();
void initContext(RenderContext* ctx);

void setRenderDepth(int32_t value);
void setStencilDepth(int32_t value);
void setVsync(int32_t value);
void setFullscreenMode(int32_t value);
void setShowFps(int32_t value);

void setReshapeHandler(RenderContext* ctx, ReshapeHandler handler);
void setDrawHandler(RenderContext* ctx, DrawHandler handler);
void setExtraHandler1(RenderContext* ctx, ExtraHandler handler);
void setKeyHandler(RenderContext* ctx, KeyHandler handler);
void setExtraHandler2(RenderContext* ctx, ExtraHandler handler);
void setUpdateHandler(RenderContext* ctx, UpdateHandler handler);
void setExtraHandler3(RenderContext* ctx, ExtraHandler handler);
void setJoystickHandler(RenderContext* ctx, KeyHandler handler);
void setExtraHandler4(RenderContext* ctx, ExtraHandler handler);
void setExtraHandler5(RenderContext* ctx, ExtraHandler handler);
void setPointerHandler(RenderContext* ctx, PointerHandler handler);
void setPointerHandlerAlt(RenderContext* ctx, PointerHandler handler);

void swapWindowBuffers();
void beforeSwap();
void swapBuffersOnly();
void afterSwap();
void makeContextCurrent(void* context);
void* getProcAddress(const char* name);
void doNothing();

void libLoadConfig();
void libWriteConfig();
void dumpLibraryInfo();

// ---- Timers, clocks and text (EGL side; the GLUT side is the GLUT layer's) ---
using TimerCallback = void (*)(uint32_t value);
struct TimerNode {
  uint32_t value;
  int32_t due;             // wall-clock ms
  int32_t interval;        // repeating period, else 0
  TimerCallback callback;  // null: request a redraw
  uint8_t repeat;
  TimerNode* next;
  TimerNode* previous;
};
extern TimerNode* egl_timers;      // head; new nodes go in front
extern int32_t redisplay_pending;  // initially 1
extern int16_t timers_active;      // "ESanimate"
struct TickStats {
  int32_t counter;
  int32_t window_end;  // wall-clock ms at which the current second ends
  int32_t per_second;  // the last published count
  int32_t rate;        // ticks per second, initially 0
};
extern TickStats egl_ticks, glu_ticks;

void addTimer(RenderContext* ctx, int32_t delay, TimerCallback callback, uint32_t value);
void addRepeatingTimer(int32_t interval);
void dispatchTimers();
void idleWait();
void postRedisplay();
uint32_t getElapsedTime(int query);  // 700: wall clock in ms
void clearEglTimers();               // frees the EGL-side list (tests, shutdown)

// What gluTickCallback and countGluFrame need of the GLUT-like layer; it
// fills these.
struct TimersAsksGlut {
  void (*add_timer)(unsigned int ms, void (*callback)(int value), int value);
  int (*elapsed)(int query);
  void (*post_redisplay)();
};
extern TimersAsksGlut timers_asks_glut;

void eglTickCallback(uint32_t value);
void gluTickCallback(int value);
void setEglTickRate(int32_t rate);
void setGluTickRate(int32_t rate);
void countEglFrame();
void countGluFrame();

double getEClockSeconds();
double getTimeSeconds();
int64_t getTimeMicros();
uint32_t getTimeMillis();

void logMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void drawOverlayText(BitMap* bitmap, int x, int y, const char* format, ...) __attribute__((format(printf, 4, 5)));

// ---- Window, screen and context ------------------------------------------------
extern Window* app_window;
extern Screen* app_screen;     // own-screen mode only
extern Screen* public_screen;  // the screen measured
extern int32_t screen_width, screen_height;
extern uint32_t chosen_mode;  // INVALID_ID until the requester chose one
extern int32_t chosen_depth;
extern void* ogles2_context;
extern int32_t context_width, context_height;  // reported by the driver in window mode
extern BitMap* overlay_bitmap;
// Set by the GLUT-like layer: a window position to use, and whether the
// joystick calls its special handler.
extern int16_t glut_position_use;
extern int32_t glut_position_x, glut_position_y;
extern int16_t glut_special_joystick;
struct JoystickState {
  uint8_t up, down, left, right, red, play, reverse, forward, green, blue, yellow;
};
extern JoystickState joystick_state;

int loadGLFunctions(RenderContext* ctx, const char* title, int width, int height, int flags);
void chooseScreenMode(RenderContext* ctx, int lister, int width, int height, int unused);
void showMousePointer(int show);
void requestQuit();
int rawKeyToChar(uint16_t code);
int rawKeyToSpecial(uint16_t code);
void listControllers(RenderContext* ctx);
// overlay_bitmap of the given size as a friend of the window's bitmap.
BitMap* allocOverlayBitmap(int width, int height);

// ---- GL utilities, matrices, CPU report, stubs ---------------------------------
GLuint loadShader(GLenum type, const char* source);
GLuint loadShaderProgram(const char* vertex, const char* fragment);
GLuint buildProgram(const char* vertex, const char* fragment, const char* vertexname, const char* fragmentname);
GLuint loadProgramFiles(const char* vertexpath, const char* fragmentpath);
GLuint loadProgramFilesAlt(const char* vertexpath, const char* fragmentpath);
void printShaderLog(GLuint shader, const char* name);
void printProgramLog(GLuint program, const char* vertexname, const char* fragmentname);
char* readTextFile(const char* path);  // free() it
GLuint createVertexBuffer(GLsizeiptr size, const void* data, GLenum usage);
void checkGLError(const char* place);
void dumpInfo();
const char* printCPUFamily();

uint8_t getKeyState(int key);
void initKeyTable();
void keyTableDown(RenderContext* ctx, int key, int x, int y);
void keyTableUp(RenderContext* ctx, int key, int x, int y);

void matrixMultiply(float* result, const float* a, const float* b);
void matrixLoadIdentity(float* m);
void matrixScale(float* m, float sx, float sy, float sz);
void matrixTranslate(float* m, float tx, float ty, float tz);
void matrixRotate(float* m, float angle, float x, float y, float z);
void matrixFrustum(float* m, float l, float r, float b, float t, float n, float f);
void matrixPerspective(float* m, float fovy, float aspect, float n, float f);
void matrixOrtho(float* m, float l, float r, float b, float t, float n, float f);
void matrixLookAt(float* result, float ex, float ey, float ez, float cx, float cy, float cz, float ux, float uy,
                  float uz);
void matrixTranspose(float* result, const float* m);
void matrixInverse3x3(float* result, const float* m);

#define OSTREL_STUB_ENTRIES(X)         \
  X(glEnableClientState)               \
  X(glVertexPointer)                   \
  X(glDisableClientState)              \
  X(glNormalPointer)                   \
  X(bcm_host_init)                     \
  X(bcm_host_deinit)                   \
  X(vc_dispmanx_display_open)          \
  X(vc_dispmanx_display_open_mode)     \
  X(vc_dispmanx_update_start)          \
  X(vc_dispmanx_element_add)           \
  X(vc_dispmanx_update_submit_sync)    \
  X(graphics_get_display_size)         \
  X(ANativeWindow_acquire)             \
  X(ANativeWindow_release)             \
  X(ANativeWindow_getWidth)            \
  X(ANativeWindow_getHeight)           \
  X(ANativeWindow_getFormat)           \
  X(ANativeWindow_setBuffersGeometry)  \
  X(ANativeWindow_unlockAndPost)       \
  X(ANativeWindow_setBuffersTransform) \
  X(ANativeWindow_setBuffersDataSpace) \
  X(ANativeWindow_getBuffersDataSpace) \
  X(ANativeWindow_setFrameRate)        \
  X(ANativeWindow_tryAllocateBuffers)  \
  X(ANativeWindow_setFrameRateWithChangeStrategy)
// Each prints "W/<name> not implemented on Ostrel library !" while egl_debug
// is set and returns 0; their arguments are not used.
#define OSTREL_STUB_DECLARE(name) int name(...);
OSTREL_STUB_ENTRIES(OSTREL_STUB_DECLARE)
#undef OSTREL_STUB_DECLARE
void stubNothing1();
void stubNothing2();

}  // namespace ostrel
