// Start-up and shutdown of the framework: the platform libraries and
// devices it opens and closes, the application record's set-up, its
// switches, setters and handler registration, the swap and look-up
// forwarders, and the library report.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "ostrel/agl_bridge.h"
#include "ostrel/app/ostrel_app.h"
#include "ostrel/gl4es.h"

namespace ostrel {

// Acquires and releases the platform resources the framework runs on, and holds its global
// settings. openLibraries fills the shared platform record from platform_library_table, lends the
// GLES2 interface to the binding when that has none, then opens the timer and console devices.
// closeWrapper undoes this and empties the handles, so opening can start again; closeAndExit and
// guruExit both go through it before ending the process. initContext clears an application record,
// so handlers have to be registered after it.
PlatformHandles platform;
TimeVal timer_open_time;
TimeVal library_start_time;

// Opening follows this order but closing follows close_order, so a new library needs an entry in
// both arrays and a higher PLATFORM_LIBRARY_COUNT.
const PlatformLibraryRow platform_library_table[PLATFORM_LIBRARY_COUNT] = {
    {"intuition.library", &PlatformHandles::intuition},
    {"graphics.library", &PlatformHandles::graphics},
    {"Picasso96API.library", &PlatformHandles::picasso96},
    {"keymap.library", &PlatformHandles::keymap},
    {"icon.library", &PlatformHandles::icon},
    {"asl.library", &PlatformHandles::asl},
    {"layers.library", &PlatformHandles::layers},
    {"ogles2.library", &PlatformHandles::ogles2},
    {"lowlevel.library", &PlatformHandles::lowlevel},
};

int16_t glu_debug;
int16_t keys_debug;
int32_t render_depth;
int32_t stencil_depth = 8;
int32_t vsync_mode;
int32_t fullscreen_mode;
int16_t fullscreen_forced;
int32_t screenmode_lister;
int32_t window_width, window_height;
int16_t fps_overlay;
int16_t quit_egl, quit_glues;

namespace {
// Closing order: each interface before its base, the GLES2 driver first.
constexpr LibraryHandle PlatformHandles::*close_order[PLATFORM_LIBRARY_COUNT] = {
    &PlatformHandles::ogles2,   &PlatformHandles::layers,   &PlatformHandles::asl,
    &PlatformHandles::icon,     &PlatformHandles::keymap,   &PlatformHandles::picasso96,
    &PlatformHandles::lowlevel, &PlatformHandles::graphics, &PlatformHandles::intuition,
};

// Whether the binding's driver interface is the one openLibraries opened
// (an application of the framework has no binding of its own).
bool published_ogles2;

// The label, then the value through "%ld\n", once per active debug switch.
void DebugValue(const char* label, long value) {
  if (egl_debug) Ostrel_Print("%s%ld\n", label, value);
  if (glu_debug) Ostrel_Print("%s%ld\n", label, value);
}

// Emptying the handle matters as much as closing it: openLibraries skips a row whose base is set,
// and a second close must find nothing to release.
void CloseHandle(LibraryHandle& handle) {
  closeLibraryInterface(handle.base, handle.iface);
  handle = {};
}
}  // namespace

// The base is written before the interface is asked for, so a null return can still leave an open
// library behind. The caller keeps the base and passes both to closeLibraryInterface, which
// accepts either being null.
void* openLibraryInterface(OstrelLibrary** base, const char* name, int version, int ifaceversion,
                           const char* ifacename) {
  *base = Exec_OpenLibrary(name, version);
  if (!*base) {
    Ostrel_Print("Unable to open '%s' version %d\n", name, version);
    return nullptr;
  }
  void* iface = Exec_GetInterface(*base, ifacename ? ifacename : "main", ifaceversion);
  if (!iface) Ostrel_Print("Unable to get the interface for '%s'\n", name);
  return iface;
}

void closeLibraryInterface(OstrelLibrary* base, void* iface) {
  if (iface) Exec_DropInterface(iface);
  if (base) Exec_CloseLibrary(base);
}

void openLibraries() {
  Platform_Install();
  for (const PlatformLibraryRow& row : platform_library_table) {
    LibraryHandle& handle = platform.*row.handle;
    if (handle.base) continue;  // still open from an earlier call
    handle.iface = openLibraryInterface(&handle.base, row.name, 0, 1, nullptr);
  }
  // An interface already bound elsewhere is left alone. The flag records that this one was lent
  // out, so closeWrapper withdraws only its own.
  if (platform.ogles2.iface && !ogles2_iface) {
    ogles2_iface = static_cast<OGLES2IFace*>(platform.ogles2.iface);
    ogles2_base = platform.ogles2.base;
    published_ogles2 = true;
  }
  // The port doubles as the mark that the device part has run; closeWrapper sets it back to null.
  if (platform.timer_port) return;
  platform.timer_port = Exec_CreatePort();
  if (!platform.timer_port) return;
  // The port holds a bit number, while signal calls take a mask: bit 5 becomes 0x20.
  platform.timer_sigmask = 1u << platform.timer_port->sigbit;
  platform.timer_request = Exec_CreateIORequest(platform.timer_port);
  if (platform.timer_request && Exec_OpenDevice("timer.device", 2, platform.timer_request) == 0) {
    platform.timer_base = platform.timer_request->device;
    platform.timer_iface = static_cast<TimerIFace*>(Exec_GetInterface(platform.timer_base, "main", 1));
    if (platform.timer_iface) platform.timer_iface->GetSysTime(&timer_open_time);
  }
  if (Exec_OpenDevice("console.device", -1, &platform.console_request) == 0) {
    platform.console_base = platform.console_request.device;
    platform.console_iface = static_cast<ConsoleIFace*>(Exec_GetInterface(platform.console_base, "main", 1));
  }
}

void closeWrapper() {
  if (platform.timer_port) {
    Exec_ClearSignal(platform.timer_sigmask);
    if (platform.timer_iface) Exec_DropInterface(platform.timer_iface);
    platform.timer_iface = nullptr;
    if (platform.timer_request) {
      Exec_CloseDevice(platform.timer_request);
      Exec_DeleteIORequest(platform.timer_request);
    }
    platform.timer_request = nullptr;
    platform.timer_base = nullptr;
    // Messages still queued are taken off before the port that holds them is deleted.
    while (Exec_GetPortMsg(platform.timer_port)) {
    }
    Exec_DeletePort(platform.timer_port);
    platform.timer_port = nullptr;
    platform.timer_sigmask = 0;
  }
  if (platform.console_iface) Exec_DropInterface(platform.console_iface);
  platform.console_iface = nullptr;
  Exec_CloseDevice(&platform.console_request);
  platform.console_base = nullptr;
  // Withdrawn before the loop below drops the interface, so the binding isn't left pointing at a
  // closed driver.
  if (published_ogles2) {
    ogles2_iface = nullptr;
    ogles2_base = nullptr;
    published_ogles2 = false;
  }
  for (LibraryHandle PlatformHandles::*handle : close_order) CloseHandle(platform.*handle);
}

void exitProgram(int status) {
  // _exit skips the usual flushing of stdio, so buffered output would be lost without this.
  fflush(nullptr);
  // No static destructors: the program may end from inside a handler.
  _exit(status);
}

// Doesn't return. Unlike guruExit it raises both quit flags, and does so before the libraries are
// closed.
void closeAndExit() {
  quit_egl = quit_glues = 1;
  closeWrapper();
  exitProgram(OSTREL_EXIT_FAILURE);
}

void guruExit() {
  Ostrel_Print("EGL library Wrapper GURU...\n");
  closeWrapper();
  exitProgram(OSTREL_EXIT_FAILURE);
}

// Ends the process when ogles2_available is false. A null record is allowed and still restarts
// library_start_time; otherwise the memset wipes the whole record, including handlers set earlier.
void initContext(RenderContext* ctx) {
  if (!ogles2_available) closeAndExit();
  library_start_time = Platform_WallClock();
  if (ctx) memset(static_cast<void*>(ctx), 0, sizeof(*ctx));
}

void setRenderDepth(int32_t value) {
  render_depth = value;
  DebugValue(" renderbpp=", value);
}

void setStencilDepth(int32_t value) {
  stencil_depth = value;
  DebugValue(" stencilbpp=", value);
}

void setVsync(int32_t value) {
  vsync_mode = value;
  DebugValue(" vsync=", value);
}

// The call itself switches fullscreen on, for 0 as much as for 1; the value is kept only as the
// mode.
void setFullscreenMode(int32_t value) {
  DebugValue(" FullScreenActivated=", value);
  fullscreen_forced = 1;
  options.fullscreen = 1;
  fullscreen_mode = value;
}

// Only 1 turns the overlay on; 0, 2 or -1 turn it off.
void setShowFps(int32_t value) {
  DebugValue(" FPSactivated=", value);
  fps_overlay = value == 1;
}

// Each use generates one setter that replaces the handler in a single slot. A null record is
// ignored, and a null handler empties the slot.
#define OSTREL_SETTER(entry, slot, type)         \
  void entry(RenderContext* ctx, type handler) { \
    if (ctx) ctx->slot = handler;                \
  }
OSTREL_SETTER(setReshapeHandler, onReshape, ReshapeHandler)
OSTREL_SETTER(setDrawHandler, onDraw, DrawHandler)
OSTREL_SETTER(setExtraHandler1, onExtra1, ExtraHandler)
OSTREL_SETTER(setKeyHandler, onKey, KeyHandler)
OSTREL_SETTER(setExtraHandler2, onExtra2, ExtraHandler)
OSTREL_SETTER(setUpdateHandler, onUpdate, UpdateHandler)
OSTREL_SETTER(setExtraHandler3, onExtra3, ExtraHandler)
OSTREL_SETTER(setJoystickHandler, onJoystick, KeyHandler)
OSTREL_SETTER(setExtraHandler4, onExtra4, ExtraHandler)
OSTREL_SETTER(setExtraHandler5, onExtra5, ExtraHandler)
OSTREL_SETTER(setPointerHandler, onPointerMove, PointerHandler)
OSTREL_SETTER(setPointerHandlerAlt, onPointerMoveAlt, PointerHandler)
#undef OSTREL_SETTER

void swapWindowBuffers() {
  // The three steps belong in this order. beforeSwap, swapBuffersOnly and afterSwap expose them
  // singly, and a caller using those must keep the same sequence.
  gl4es_BeforeSwap();
  aglSwapBuffers_gl4es();
  gl4es_AfterSwap();
}

void beforeSwap() { gl4es_BeforeSwap(); }
void swapBuffersOnly() { aglSwapBuffers_gl4es(); }
void afterSwap() { gl4es_AfterSwap(); }

void makeContextCurrent(void* context) { aglMakeCurrent_gl4es(context); }

void* getProcAddress(const char* name) { return lookupGLProc(name); }

void doNothing() {}

// The debug switches gate only the two headings; the rest prints regardless. A missing interface
// or a null string from the driver shows as "(none)", so the GL lines can be printed before a
// driver is open.
void dumpLibraryInfo() {
  if (egl_debug) Ostrel_Print("dumpInfo EGL:\n");
  if (glu_debug) Ostrel_Print("dumpInfo GLU:\n");
  constexpr struct {
    const char* format;
    GLenum name;
  } strings[] = {{"Vendor: %s\n", 0x1F00},
                 {"Renderer: %s\n", 0x1F01},
                 {"Version: %s\n", 0x1F02},
                 {"GLSL: %s\n", 0x8B8C},
                 {"Extensions: %s\n", 0x1F03}};
  for (const auto& row : strings) {
    const GLubyte* text = ogles2_iface ? ogles2_iface->glGetString(row.name) : nullptr;
    Ostrel_Print(row.format, text ? reinterpret_cast<const char*>(text) : "(none)");
  }
  Ostrel_Print("Ostrel library 0.7.21, the Ostrel application framework by the Nightforge developers\n");
  const char* model = printCPUFamily();
  Ostrel_Print("CPU: %s\n", model);
  Ostrel_Print("\n");
}

}  // namespace ostrel
