// The EGL front end: fixed tokens for display, configuration, context and
// surface, argument checks with their error lines, the pbuffer request that
// sizes the window, and eglMakeCurrent, which opens window and context.
// Errors are not kept for eglGetError; the worst end the program.
#include "ostrel/app/ostrel_egl.h"
#include <EGL/eglext.h>
#include <cstdint>
#include "ostrel/app/ostrel_app.h"
#include "ostrel/ogles2.h"
#include "ostrel/ostrel_settings.h"

namespace ostrel {
namespace {
// Answers EGL calls with four constant handles and keeps its real state in globals, chiefly
// window_width and window_height. eglGetDisplay sets a default size, eglCreatePbufferSurface may
// replace it, and eglMakeCurrent hands whatever stands there to loadGLFunctions, so the size has
// to be settled before that call. Handle arguments are tested for null at most and are not
// compared with the constants. A failing call either returns a null or false value or goes through
// Egl_Fail, which does not come back.
EGLDisplay const egl_display_token = reinterpret_cast<EGLDisplay>(uintptr_t{0x0E610001});
EGLConfig const egl_config_token = reinterpret_cast<EGLConfig>(uintptr_t{0x0E610002});
EGLContext const egl_context_token = reinterpret_cast<EGLContext>(uintptr_t{0x0E610003});
EGLSurface const egl_surface_token = reinterpret_cast<EGLSurface>(uintptr_t{0x0E610004});

// Handles print as eight hex digits after "0x", a null one as zeros.
unsigned long Egl_Hex(const void* pointer) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer)); }

// Tests the switch itself, so callers can trace their name without asking for egl_debug first.
void Egl_Enter(const char* name) {
  if (egl_debug) logLine("ENTER on == %s", name);
}

// A set-up the program cannot go on from: everything closes and the program
// ends with a failure status.
[[noreturn]] void Egl_Fail() {
  // Both quit flags go up before the wrapper closes; quit_glues is the same flag that
  // requestGlutQuit raises. exitProgram must not return, because callers rely on this function
  // being noreturn and have no fallback path after it.
  quit_egl = 1;
  quit_glues = 1;
  closeWrapper();
  exitProgram(OSTREL_EXIT_FAILURE);
}

// Ends the program instead of reporting an error, so the code after this call runs only when
// ogles2_available was non-zero.
void Egl_RequireDriver() {
  if (!ogles2_available) Egl_Fail();
}

// The zero doubles as EGL_FALSE for the boolean entries. Entries that return a handle ignore it
// and return their own null constant, as an integer variable does not convert to a pointer.
EGLint Egl_Unimplemented(const char* name) {
  Egl_Enter(name);
  if (egl_debug) logLine("%s is UNIMPLIMENTED ACTUALY", name);
  return 0;
}

// The display trace of the check routines; the error line prints always.
int Egl_CheckDisplay(const void* handle) {
  Egl_Enter("validateDisplay");
  // Any non-null value passes, even one that is not egl_display_token.
  if (!handle) {
    logLine("EGL_BAD_DISPLAY");
    return 0;
  }
  if (egl_debug) logLine("EGL_GOOD_VALIDATE_DISPLAY");
  return 1;
}

// Runs the display check on a handle of any kind and adds the caller's own wording. A null context
// therefore prints EGL_BAD_DISPLAY first and EGL_NO_VALIDATE_CONTEXT second, both even with
// egl_debug off, while the good lines need the switch.
int Egl_CheckHandle(const char* routine, const void* handle, const char* bad, const char* good) {
  Egl_Enter(routine);
  if (!Egl_CheckDisplay(handle)) {
    logLine("%s", bad);
    return 0;
  }
  if (egl_debug) logLine("%s", good);
  return 1;
}

struct ConfigAttribute {
  EGLint attribute;
  EGLint value;
};
// eglGetConfigAttrib searches this table from the top and stops at the first match, so a second
// row for the same attribute would have no effect, and an attribute without a row makes the query
// fail. Some values depend on each other: the pixel limit is 2048 * 2048 = 4194304, and the four
// 8-bit channels add up to the buffer size of 32.
constexpr ConfigAttribute egl_config_attributes[] = {
    {EGL_BUFFER_SIZE, 32},
    {EGL_DEPTH_SIZE, 32},
    {EGL_ALPHA_SIZE, 8},
    {EGL_BLUE_SIZE, 8},
    {EGL_GREEN_SIZE, 8},
    {EGL_RED_SIZE, 8},
    {EGL_STENCIL_SIZE, 0},
    {EGL_LEVEL, 0},
    {EGL_NATIVE_VISUAL_TYPE, 0},
    {EGL_SAMPLES, 0},
    {EGL_SAMPLE_BUFFERS, 0},
    {EGL_TRANSPARENT_BLUE_VALUE, 0},
    {EGL_TRANSPARENT_GREEN_VALUE, 0},
    {EGL_TRANSPARENT_RED_VALUE, 0},
    {EGL_BIND_TO_TEXTURE_RGB, 0},
    {EGL_LUMINANCE_SIZE, 0},
    {EGL_ALPHA_MASK_SIZE, 0},
    {EGL_COLOR_BUFFER_TYPE, 0},
    {EGL_MATCH_NATIVE_PIXMAP, 0},
    {EGL_CONFORMANT, 0},
    {EGL_CONFIG_CAVEAT, EGL_SLOW_CONFIG},
    {EGL_CONFIG_ID, 1},
    {EGL_BIND_TO_TEXTURE_RGBA, 1},
    {EGL_MIN_SWAP_INTERVAL, 1},
    {EGL_MAX_PBUFFER_WIDTH, 2048},
    {EGL_MAX_PBUFFER_HEIGHT, 2048},
    {EGL_MAX_PBUFFER_PIXELS, 4194304},
    {EGL_NATIVE_VISUAL_ID, 9},
    {EGL_SURFACE_TYPE, EGL_WINDOW_BIT},
    {EGL_TRANSPARENT_TYPE, EGL_NONE},
    {EGL_MAX_SWAP_INTERVAL, 30},
};

// The pbuffer request's attribute list; the size it asks for is applied
// even when an error line was printed.
EGLSurface Egl_CreateOffscreenSurface(const EGLint* list) {
  Egl_Enter("createOffscreenSurface");
  // The starting values decide what a missing attribute means. A size left at zero runs into the
  // zero-size error below, while format and target both start as EGL_NO_TEXTURE and so agree when
  // neither is named.
  EGLint width = 0, height = 0, format = EGL_NO_TEXTURE, target = EGL_NO_TEXTURE;
  bool failed = false;
  // Notes the failure without leaving the function, so one request can print several error lines
  // and still reach the code that stores the size.
  auto error = [&failed](const char* line) {
    logLine("%s", line);
    failed = true;
  };
  // The list is read as attribute and value pairs up to EGL_NONE, which must be present or the
  // walk runs past the end. A null list counts as an empty one.
  for (const EGLint* pair = list; pair && pair[0] != EGL_NONE; pair += 2) {
    EGLint value = pair[1];
    switch (pair[0]) {
      case EGL_WIDTH:
        width = value;
        break;
      case EGL_HEIGHT:
        height = value;
        break;
      case EGL_LARGEST_PBUFFER:
        // Only a log line: the request does not fail because of this attribute.
        if (value) logLine("EGL_LARGEST_PBUFFER -> UNIMPLEMENTED --FIXME--");
        break;
      case EGL_TEXTURE_FORMAT:
        if (value == EGL_NO_TEXTURE || value == EGL_TEXTURE_RGB || value == EGL_TEXTURE_RGBA)
          format = value;
        else
          error("ERROR EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE");
        break;
      case EGL_TEXTURE_TARGET:
        if (value == EGL_NO_TEXTURE || value == EGL_TEXTURE_2D)
          target = value;
        else
          error("ERROR EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE");
        break;
      case EGL_MIPMAP_TEXTURE:
        if (value) error("ERROR EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE");
        break;
      case EGL_VG_COLORSPACE:
        // The value is not looked at; naming this attribute at all makes the request fail.
        error("ERROR EGL_BAD_MATCH, EGL_NO_SURFACE");
        error("ERROR EGL_BAD_MATCH, EGL_NO_SURFACE");
        error("ERROR EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE");
        break;
      case EGL_VG_ALPHA_FORMAT:
        error("ERROR EGL_BAD_MATCH, EGL_NO_SURFACE");
        error("ERROR EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE");
        break;
      default:
        error("ERROR EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE");
    }
  }
  // A negative side is reported ahead of a zero one, so -1 by 0 prints the EGL_BAD_PARAMETER line
  // alone.
  if (width < 0 || height < 0)
    error("ERROR EGL_BAD_PARAMETER, EGL_NO_SURFACE");
  else if (width == 0 || height == 0)
    error("ERROR EGL_BAD_ATTRIBUTE, EGL_NO_SURFACE");
  // Format and target must both be EGL_NO_TEXTURE or both name a texture. EGL_TEXTURE_RGB without
  // a target is a mismatch.
  if ((format == EGL_NO_TEXTURE) != (target == EGL_NO_TEXTURE)) error("ERROR EGL_BAD_MATCH, EGL_NO_SURFACE");
  // Both sides must be at least 10 before the window size changes, and they change together: 800
  // by 600 is stored, while 800 by 9 leaves both globals as they were.
  if (width > 9 && height > 9) {
    window_width = width;
    window_height = height;
    if (egl_debug) {
      logMessage("EGLDisplay read on attrib list width  = %d and height = %d\n", width, height);
      logMessage("EGLDisplay new width  = %d and height = %d on MainLoop now..\n", width, height);
    }
  }
  return failed ? EGL_NO_SURFACE : egl_surface_token;
}
}  // namespace

int validateDisplay(EGLDisplay dpy) { return Egl_CheckDisplay(dpy); }
int validateConfig(EGLConfig config) {
  return Egl_CheckHandle("validateConfig", config, "EGL_NO_VALIDATE_CONFIG", "EGL_GOOD_VALIDATE_CONFIG");
}
int validateContext(EGLContext ctx) {
  return Egl_CheckHandle("validateContext", ctx, "EGL_NO_VALIDATE_CONTEXT", "EGL_GOOD_VALIDATE_CONTEXT");
}
int validateSurface(EGLSurface surface) {
  return Egl_CheckHandle("validateSurface", surface, "EGL_NO_VALIDATE_SURFACE", "EGL_GOOD_VALIDATE_SURFACE");
}

EGLint eglGetError() {
  Egl_Enter("eglGetError");
  return EGL_SUCCESS;
}

EGLDisplay eglGetDisplay(EGLNativeDisplayType display_id) {
  Egl_Enter("eglGetDisplay");
  Egl_RequireDriver();
  // The size eglMakeCurrent uses unless a pbuffer request comes in between. Calling eglGetDisplay
  // again puts this default back over a size requested earlier.
  window_width = 1024;
  window_height = 768;
  if (egl_debug)
    logMessage("EGLNativeDisplayType display_id = 0x%08lx\n", Egl_Hex(reinterpret_cast<void*>(display_id)));
  return egl_display_token;
}

EGLBoolean eglInitialize(EGLDisplay dpy, EGLint* major, EGLint* minor) {
  Egl_Enter("eglInitialize");
  Egl_RequireDriver();
  // Either output may be null and is then skipped.
  if (dpy && major) *major = 1;
  if (dpy && minor) *minor = 4;
  if (egl_debug)
    logMessage("EGLDisplay dpy = 0x%08lx, EGLint *major = 0x%08lx, EGLint *minor = 0x%08lx\n", Egl_Hex(dpy),
               Egl_Hex(major), Egl_Hex(minor));
  // Checked after the trace, so the log still shows the arguments of the call that ends the
  // program.
  if (!dpy) Egl_Fail();
  return EGL_TRUE;
}

EGLBoolean eglTerminate(EGLDisplay) {
  Egl_Enter("eglTerminate");
  // Remembered here because app_window is cleared before the debug line picks its text.
  bool had_window = app_window != nullptr;
  if (app_window) Intuition_CloseWindow(app_window);
  // Cleared straight after the close, so later code that tests app_window does not use a closed
  // window.
  app_window = nullptr;
  closeWrapper();
  if (egl_debug)
    logLine(had_window ? " closed EGL renderer with window init, eglTerminate now.."
                       : " closed EGL renderer without window init, eglTerminate now..");
  // This path ends with status 0, unlike Egl_Fail. The header declares the function noreturn,
  // which is why no value is returned.
  exitProgram(0);
}

const char* eglQueryString(EGLDisplay dpy, EGLint name) {
  Egl_Enter("eglQueryString");
  // A null display ends the program rather than giving a null string; validateDisplay has by then
  // printed its own error line.
  if (!validateDisplay(dpy)) {
    logLine("ERROR EGL_BAD_PARAMETER, EGL_NO_DISPLAY");
    Egl_Fail();
  }
  switch (name) {
    case EGL_VENDOR:
      // The answers are string literals, so the caller must not change or free them.
      return "Nightforge Ostrel";
    case EGL_VERSION:
      return "1.4 (AmigaOS4 0.7.21.2)";
    case EGL_EXTENSIONS:
      return "EGL";
    case EGL_CLIENT_APIS:
      return "OpenGL_ES";
    // An unknown name gives null without an error line.
    default:
      return nullptr;
  }
}

EGLBoolean eglGetConfigs(EGLDisplay, EGLConfig*, EGLint, EGLint* num_config) {
  Egl_Enter("eglGetConfigs");
  // The count pointer is optional here, whereas eglChooseConfig ends the program without one.
  if (num_config) *num_config = 1;
  return EGL_TRUE;
}

// The attribute list is traced but not matched: whatever is asked for, the answer is the one
// configuration.
EGLBoolean eglChooseConfig(EGLDisplay dpy, const EGLint* attrib_list, EGLConfig* configs, EGLint config_size,
                           EGLint* num_config) {
  Egl_Enter("eglChooseConfig");
  if (!dpy) {
    logLine("ERROR EGL has no validate display");
    Egl_Fail();
  }
  if (!num_config) {
    logLine("ERROR EGL has no num_config");
    Egl_Fail();
  }
  *num_config = 1;
  // A null array or a size of 0 makes this a count-only query. Otherwise just the first element is
  // written, however large the array is.
  if (configs && config_size >= 1) configs[0] = egl_config_token;
  if (egl_debug)
    logMessage(
        "EGLDisplay dpy = 0x%08lx, const EGLint *attrib_list = 0x%08lx, EGLConfig *configs = 0x%08lx, EGLint "
        "config_size = %d, EGLint *num_config = 0x%08lx\n",
        Egl_Hex(dpy), Egl_Hex(attrib_list), Egl_Hex(configs), config_size, Egl_Hex(num_config));
  return EGL_TRUE;
}

EGLBoolean eglGetConfigAttrib(EGLDisplay, EGLConfig, EGLint attribute, EGLint* value) {
  Egl_Enter("eglGetConfigAttrib");
  for (const ConfigAttribute& row : egl_config_attributes)
    if (row.attribute == attribute) {
      // A null value pointer still succeeds for a known attribute, so the call can be used to test
      // whether a row exists.
      if (value) *value = row.value;
      return EGL_TRUE;
    }
  return EGL_FALSE;
}

// No off-screen storage is made. The lasting effect of a request is the window size it leaves for
// eglMakeCurrent, and the returned surface is the constant token.
EGLSurface eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config, const EGLint* attrib_list) {
  Egl_Enter("eglCreatePbufferSurface");
  // The library checks the display here under the configuration's name.
  if (!validateConfig(dpy)) return EGL_NO_SURFACE;
  EGLSurface surface = Egl_CreateOffscreenSurface(attrib_list);
  if (egl_debug)
    logMessage("EGLDisplay dpy = 0x%08lx, EGLConfig config = 0x%08lx, const EGLint *attrib_list = 0x%08lx\n",
               Egl_Hex(dpy), Egl_Hex(config), Egl_Hex(attrib_list));
  return surface;
}

EGLBoolean eglDestroySurface(EGLDisplay, EGLSurface surface) {
  Egl_Enter("eglDestroySurface");
  if (!surface) {
    logLine("EGL_BAD_SURFACE, EGL_FALSE");
    return EGL_FALSE;
  }
  // Destroying the surface only raises the quit flags. The window stays open until other code,
  // such as eglTerminate, closes it.
  quit_egl = 1;
  quit_glues = 1;
  if (egl_debug) logLine("Surface destroyed now..");
  return EGL_TRUE;
}

EGLBoolean eglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint* value) {
  Egl_Enter("eglQuerySurface");
  EGLBoolean result = EGL_FALSE;
  if (!surface) {
    logLine("ERROR EGL_BAD_SURFACE, EGL_FALSE");
  } else {
    switch (attribute) {
      case EGL_HEIGHT:
        // Read from the shared globals, not from the surface: after a request for 800 by 600 this
        // gives 600, and after a later eglGetDisplay it gives 768.
        if (value) *value = window_height;
        result = EGL_TRUE;
        break;
      case EGL_WIDTH:
        if (value) *value = window_width;
        result = EGL_TRUE;
        break;
      // These attributes are known but not answered: the value is left unwritten and the call
      // returns EGL_FALSE. They share one log line, so the attribute number has to be taken from
      // the debug trace below.
      case EGL_CONFIG_ID:
      case EGL_LARGEST_PBUFFER:
      case EGL_TEXTURE_FORMAT:
      case EGL_TEXTURE_TARGET:
      case EGL_MIPMAP_TEXTURE:
      case EGL_MIPMAP_LEVEL:
      case EGL_RENDER_BUFFER:
      case EGL_VG_COLORSPACE:
      case EGL_VG_ALPHA_FORMAT:
      case EGL_HORIZONTAL_RESOLUTION:
      case EGL_VERTICAL_RESOLUTION:
      case EGL_PIXEL_ASPECT_RATIO:
      case EGL_SWAP_BEHAVIOR:
        logLine("EGL_LARGEST_PBUFFER -> UNIMPLEMENTED --FIXME--");
        break;
      default:
        logLine("ERROR EGL_BAD_ATTRIBUTE, EGL_FALSE");
    }
  }
  if (egl_debug)
    logMessage(
        "EGLDisplay dpy = 0x%08lx, EGLSurface surface = 0x%08lx, EGLint attribute = %d, EGLint *value = 0x%08lx\n",
        Egl_Hex(dpy), Egl_Hex(surface), attribute, Egl_Hex(value));
  return result;
}

// Creates no GL context; it only vets the attribute list. Each rejection ends the program, so a
// call that returns has the token to give. The window and the real context come later, in
// eglMakeCurrent.
EGLContext eglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext, const EGLint* attrib_list) {
  Egl_Enter("eglCreateContext");
  // This test also makes the loop below safe to start, as it reads the list without checking for
  // null again.
  if (!attrib_list || attrib_list[0] == EGL_NONE) {
    logLine("EGL_BAD_CONFIG, EGL_NO_CONTEXT");
    Egl_Fail();
  }
  EGLint version = 0;
  for (const EGLint* pair = attrib_list; pair[0] != EGL_NONE; pair += 2) {
    EGLint value = pair[1];
    // If the version is given twice, the last one counts. The empty branches that follow accept a
    // setting without acting on it: robust access 0 and either of the two reset strategies.
    if (pair[0] == EGL_CONTEXT_CLIENT_VERSION) {
      version = value;
    } else if (pair[0] == EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT && value == 0) {
    } else if (pair[0] == EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT &&
               (value == EGL_NO_RESET_NOTIFICATION_EXT || value == EGL_LOSE_CONTEXT_ON_RESET_EXT)) {
    } else {
      // Robust access 1 gets the EGL_BAD_CONFIG line. Robust access 2, an unknown reset strategy
      // or an unknown attribute gets EGL_BAD_ATTRIBUTE.
      logLine(pair[0] == EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT && value == 1
                  ? "ERROR EGL_BAD_CONFIG, EGL_NO_CONTEXT"
                  : "ERROR EGL_BAD_ATTRIBUTE, EGL_NO_CONTEXT");
      Egl_Fail();
    }
  }
  // A list that never names the version leaves 0 here and fails just as version 3 would.
  if (version != 2) {
    logLine("EGL_BAD_CONFIG, EGL_NO_CONTEXT");
    Egl_Fail();
  }
  if (egl_debug)
    logMessage(
        "EGLDisplay dpy = 0x%08lx, EGLConfig config = 0x%08lx, EGLContext share_context = 0x%08lx, const EGLint "
        "*attrib_list = 0x%08lx\n",
        Egl_Hex(dpy), Egl_Hex(config), Egl_Hex(egl_context_token), Egl_Hex(attrib_list));
  return egl_context_token;
}

// The four handles are only traced; they do not choose which window or context is used.
EGLBoolean eglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx) {
  Egl_Enter("eglMakeCurrent");
  Egl_RequireDriver();
  if (ogles2_iface && ogles2_context) makeContextCurrent(ogles2_context);
  // Static because loadGLFunctions is given its address, so the record must outlive this call.
  static RenderContext egl_window_context;
  loadGLFunctions(&egl_window_context, "EGL native AmigaOS4 render initialised..", window_width, window_height, 3);
  if (egl_debug) logLine("EGL window context initialised now..");
  // Egl_RequireDriver has already seen this flag set, so the test catches the case where it was
  // cleared since.
  if (!ogles2_available) closeAndExit();
  // Glut_ElapsedMillis counts from this moment, so each call here sets that clock back to zero.
  library_start_time = Platform_WallClock();
  egl_window_context = RenderContext{};
  if (egl_debug)
    logMessage(
        "EGLDisplay dpy = 0x%08lx, EGLSurface draw = 0x%08lx, EGLSurface read = 0x%08lx, EGLContext ctx = 0x%08lx\n",
        Egl_Hex(dpy), Egl_Hex(draw), Egl_Hex(read), Egl_Hex(ctx));
  return EGL_TRUE;
}

EGLSurface eglCreatePixmapSurface(EGLDisplay, EGLConfig, EGLNativePixmapType, const EGLint*) {
  Egl_Unimplemented("eglCreatePixmapSurface");
  return EGL_NO_SURFACE;
}
EGLBoolean eglQuerySurfacePointerANGLE(EGLDisplay, EGLSurface, EGLint, void**) {
  return Egl_Unimplemented("eglQuerySurfacePointerANGLE");
}
EGLBoolean eglBindAPI(EGLenum) { return Egl_Unimplemented("eglBindAPI"); }
EGLenum eglQueryAPI() { return static_cast<EGLenum>(Egl_Unimplemented("eglQueryAPI")); }
EGLBoolean eglWaitClient() { return Egl_Unimplemented("eglWaitClient"); }
EGLBoolean eglReleaseThread() { return Egl_Unimplemented("eglReleaseThread"); }
EGLSurface eglCreatePbufferFromClientBuffer(EGLDisplay, EGLenum, EGLClientBuffer, EGLConfig, const EGLint*) {
  Egl_Unimplemented("eglCreatePbufferFromClientBuffer");
  return EGL_NO_SURFACE;
}
EGLBoolean eglSurfaceAttrib(EGLDisplay, EGLSurface, EGLint, EGLint) { return Egl_Unimplemented("eglSurfaceAttrib"); }
EGLBoolean eglBindTexImage(EGLDisplay, EGLSurface, EGLint) { return Egl_Unimplemented("eglBindTexImage"); }
EGLBoolean eglReleaseTexImage(EGLDisplay, EGLSurface, EGLint) { return Egl_Unimplemented("eglReleaseTexImage"); }
EGLBoolean eglSwapInterval(EGLDisplay, EGLint) { return Egl_Unimplemented("eglSwapInterval"); }
// Nothing is released here; the window and the wrapper are closed by eglTerminate.
EGLBoolean eglDestroyContext(EGLDisplay, EGLContext) { return Egl_Unimplemented("eglDestroyContext"); }
// The answer is EGL_NO_CONTEXT even after eglMakeCurrent, so it cannot tell a caller whether a
// context is current.
EGLContext eglGetCurrentContext() {
  Egl_Unimplemented("eglGetCurrentContext");
  return EGL_NO_CONTEXT;
}
EGLSurface eglGetCurrentSurface(EGLint) {
  Egl_Unimplemented("eglGetCurrentSurface");
  return EGL_NO_SURFACE;
}
EGLDisplay eglGetCurrentDisplay() {
  Egl_Unimplemented("eglGetCurrentDisplay");
  return EGL_NO_DISPLAY;
}
// The value pointer is left unwritten, so callers must look at the EGL_FALSE result before using
// it.
EGLBoolean eglQueryContext(EGLDisplay, EGLContext, EGLint, EGLint*) { return Egl_Unimplemented("eglQueryContext"); }
EGLBoolean eglWaitGL() { return Egl_Unimplemented("eglWaitGL"); }
EGLBoolean eglWaitNative(EGLint) { return Egl_Unimplemented("eglWaitNative"); }
EGLBoolean eglCopyBuffers(EGLDisplay, EGLSurface, EGLNativePixmapType) { return Egl_Unimplemented("eglCopyBuffers"); }
}  // namespace ostrel
