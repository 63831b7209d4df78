// The GLES2 driver stand-in on the host: the interface "main" of
// ogles2.library is Mesa's libGLESv2 opened with dlopen (RTLD_LOCAL, so its
// names never meet ours) and looked up entry by entry; contexts are
// compatibility-profile EGL contexts on the window's X11 surface, so the
// GLES2 commands and the translation layer's OpenGL names reach one context.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <cstring>
#include <vector>
#include "ostrel/ogles2.h"
#include "ostrel/ostrel_media.h"

// Builds the interface table on request and backs its context calls with EGL. Driver_MakeInterface
// loads the library once and fills every slot; from then on callers come in through the function
// pointers. Creating a context opens the display, finds or makes the window's surface and takes a
// reference on it; destroying the context gives that reference back. The display, the list of
// surfaces and the current context are globals without a lock, so calls from several threads must
// be serialised by the caller.
std::vector<OstrelTagItem> ogles2_driver_tags;

namespace {
// One EGL surface per X window, shared by the contexts on that window.
struct DriverSurface {
  unsigned long xwindow;
  EGLSurface surface;
  EGLConfig config;
  // Starts at 1 in Driver_NewSurface, rises with each successful Driver_FindSurface and falls in
  // Driver_ReleaseSurface, which deletes the surface at 0.
  int refs;
};

struct DriverContext {
  EGLContext context;
  DriverSurface* surface;
  int vsync;
};

void* driver_library;
OGLES2IFace driver_iface;
EGLDisplay driver_display = EGL_NO_DISPLAY;
// Does not own the context. Driver_DestroyContext clears it before the delete, so it does not
// dangle.
DriverContext* driver_current;
std::vector<DriverSurface*> driver_surfaces;

// The global is set only after eglInitialize succeeds, so a failed attempt is tried again at the
// next context creation.
bool Driver_OpenDisplay() {
  if (driver_display != EGL_NO_DISPLAY) return true;
  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
  driver_display = display;
  return true;
}

DriverSurface* Driver_NewSurface(unsigned long xwindow, EGLConfig config) {
  // The platform variant of the call takes the address of the X window id, not the id itself.
  EGLSurface surface = eglCreatePlatformWindowSurface(driver_display, config, &xwindow, nullptr);
  if (surface == EGL_NO_SURFACE) return nullptr;
  auto* made = new DriverSurface{xwindow, surface, config, 1};
  driver_surfaces.push_back(made);
  return made;
}

// A hit already carries a new reference, which the caller must give back with
// Driver_ReleaseSurface.
DriverSurface* Driver_FindSurface(unsigned long xwindow) {
  for (DriverSurface* known : driver_surfaces)
    if (known->xwindow == xwindow) {
      known->refs++;
      return known;
    }
  return nullptr;
}

// The window's surface; a window without one gets it with the first config
// of the asked sizes whose visual suits the window.
DriverSurface* Driver_AcquireSurface(unsigned long xwindow, int depth, int stencil) {
  // The sizes asked for are not compared here: a second context on the window gets the first one's
  // config.
  if (DriverSurface* known = Driver_FindSurface(xwindow)) return known;
  const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                               EGL_RED_SIZE,     8,              EGL_GREEN_SIZE,      8,
                               EGL_BLUE_SIZE,    8,              EGL_DEPTH_SIZE,      depth,
                               EGL_STENCIL_SIZE, stencil,        EGL_NONE};
  EGLint count = 0;
  // The first call only counts the matches, so that the vector can be sized for the second.
  if (!eglChooseConfig(driver_display, attributes, nullptr, 0, &count) || count <= 0) return nullptr;
  std::vector<EGLConfig> configs(static_cast<size_t>(count));
  eglChooseConfig(driver_display, attributes, configs.data(), count, &count);
  // Creating the surface is itself the test: EGL refuses a config whose visual does not match the
  // window, and the loop goes on to the next.
  for (EGLint i = 0; i < count; i++)
    if (DriverSurface* made = Driver_NewSurface(xwindow, configs[static_cast<size_t>(i)])) return made;
  return nullptr;
}

void Driver_ReleaseSurface(DriverSurface* surface) {
  if (!surface || --surface->refs > 0) return;
  eglDestroySurface(driver_display, surface->surface);
  std::erase(driver_surfaces, surface);
  delete surface;
}

void* Driver_CreateContextTags(uint32_t* errcode, const OstrelTagItem* tags) {
  Ostrel_Record("ogles2 aglCreateContextTags");
  ogles2_driver_tags.clear();
  for (const OstrelTagItem* item = tags; item; item++) {
    ogles2_driver_tags.push_back(*item);
    // The check follows the push, so the ending tag is kept in the copy too.
    if (!item->tag) break;
  }
  auto* window = reinterpret_cast<OstrelWindow*>(Ostrel_GetTagData(OGLES2_CCT_WINDOW, 0, tags));
  // A bitmap context draws straight into the window the bitmap befriends.
  if (auto* bitmap = reinterpret_cast<OstrelBitmap*>(Ostrel_GetTagData(OGLES2_CCT_BITMAP, 0, tags)); !window && bitmap)
    window = bitmap->friend_window;
  int depth = static_cast<int>(Ostrel_GetTagData(OGLES2_CCT_DEPTH, 16, tags));
  int stencil = static_cast<int>(Ostrel_GetTagData(OGLES2_CCT_STENCIL, 0, tags));
  int vsync = static_cast<int>(Ostrel_GetTagData(OGLES2_CCT_VSYNC, 0, tags));
  if (errcode) *errcode = 1;
  // eglBindAPI must precede eglCreateContext, which makes a context for the API bound at that
  // moment, and EGL's initial choice is OpenGL ES.
  if (!window || !Driver_OpenDisplay() || !eglBindAPI(EGL_OPENGL_API)) return nullptr;
  DriverSurface* surface = Driver_AcquireSurface(window->xwindow, depth >= 24 ? 24 : 16, stencil > 0 ? 1 : 0);
  if (!surface) return nullptr;
  const EGLint profile[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  EGLContext context = eglCreateContext(driver_display, surface->config, EGL_NO_CONTEXT, profile);
  if (context == EGL_NO_CONTEXT) {
    // The surface's reference was taken above; without this a failed creation would keep the
    // surface alive for good.
    Driver_ReleaseSurface(surface);
    return nullptr;
  }
  if (errcode) *errcode = 0;
  if (auto* width = reinterpret_cast<int32_t*>(Ostrel_GetTagData(OGLES2_CCT_WIDTH_REPORT, 0, tags)))
    *width = window->width;
  if (auto* height = reinterpret_cast<int32_t*>(Ostrel_GetTagData(OGLES2_CCT_HEIGHT_REPORT, 0, tags)))
    *height = window->height;
  return new DriverContext{context, surface, vsync};
}

void Driver_MakeCurrent(void* context) {
  Ostrel_Record("ogles2 aglMakeCurrent %s", context ? "context" : "none");
  if (driver_display == EGL_NO_DISPLAY) return;
  auto* made = static_cast<DriverContext*>(context);
  if (!made) {
    eglMakeCurrent(driver_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    driver_current = nullptr;
    return;
  }
  EGLSurface surface = made->surface->surface;
  if (eglMakeCurrent(driver_display, surface, surface, made->context)) {
    driver_current = made;
    // The interval applies to the current context's surface, so this has to come after a
    // successful switch.
    eglSwapInterval(driver_display, made->vsync ? 1 : 0);
  }
}

void Driver_DestroyContext(void* context) {
  Ostrel_Record("ogles2 aglDestroyContext %s", context ? "context" : "none");
  auto* made = static_cast<DriverContext*>(context);
  if (!made) return;
  if (driver_current == made) Driver_MakeCurrent(nullptr);
  eglDestroyContext(driver_display, made->context);
  Driver_ReleaseSurface(made->surface);
  delete made;
}

void Driver_SwapBuffers() {
  if (driver_current) eglSwapBuffers(driver_display, driver_current->surface->surface);
}

// A new window for the current context: it moves to that window's surface.
uint32_t Driver_SetParams2(const OstrelTagItem* tags) {
  Ostrel_Record("ogles2 aglSetParams2");
  auto* window = reinterpret_cast<OstrelWindow*>(Ostrel_GetTagData(OGLES2_CCT_WINDOW, 0, tags));
  DriverContext* made = driver_current;
  if (!window || !made || window->xwindow == made->surface->xwindow) return 0;
  // The context keeps its config on the new window.
  DriverSurface* surface = Driver_FindSurface(window->xwindow);
  // The old config is reused because EGL requires a context and its surface to have compatible
  // configs.
  if (!surface) surface = Driver_NewSurface(window->xwindow, made->surface->config);
  if (!surface) return 1;
  // The context moves before the old surface is released, so that surface is no longer bound when
  // its last reference goes.
  eglMakeCurrent(driver_display, surface->surface, surface->surface, made->context);
  Driver_ReleaseSurface(made->surface);
  made->surface = surface;
  return 0;
}

void Driver_SetBitmap(void*) { Ostrel_Record("ogles2 aglSetBitmap"); }

void* Driver_GetProcAddress(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

void* Driver_MakeInterface(const char* name, int version) {
  if (strcmp(name, "main") != 0 || version != 1) return nullptr;
  if (!driver_library) {
    driver_library = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!driver_library) return nullptr;
  }
  // Filled as a local and copied at the end, so a missing entry leaves the shared table as it was.
  OGLES2IFace iface{};
  iface.aglCreateContextTags = Driver_CreateContextTags;
  iface.aglDestroyContext = Driver_DestroyContext;
  iface.aglMakeCurrent = Driver_MakeCurrent;
  iface.aglSwapBuffers = Driver_SwapBuffers;
  iface.aglSetParams2 = Driver_SetParams2;
  iface.aglSetBitmap = Driver_SetBitmap;
  iface.aglGetProcAddress = Driver_GetProcAddress;
  bool complete = true;
// The #entry operator turns the command's name into the string for dlsym, and decltype gives the
// result the slot's own type. One null result clears complete for good.
#define OGLES2_LOOKUP(result, entry, params)                                            \
  iface.entry = reinterpret_cast<decltype(iface.entry)>(dlsym(driver_library, #entry)); \
  complete = complete && iface.entry;
  OGLES2_ENTRIES(OGLES2_LOOKUP)
#undef OGLES2_LOOKUP
  if (!complete) return nullptr;
  driver_iface = iface;
  return &driver_iface;
}

// The library stays loaded, so the next Driver_MakeInterface only repeats the look-ups.
void Driver_DropInterface(void*) { driver_iface = OGLES2IFace{}; }
}  // namespace

void* OGLES2_DriverEGLContext(void* context) {
  return context ? static_cast<DriverContext*>(context)->context : nullptr;
}

void OGLES2_InstallDriver() { Exec_SetInterfaceMaker("ogles2.library", Driver_MakeInterface, Driver_DropInterface); }
