// The translation layer's stand-in: GL states per driver context, the swap
// hooks with the frame-rate line, start and shutdown around the option
// application, and the name front, which answers OpenGL names from the
// compatibility-profile context the driver stand-in makes on the window.
#include <EGL/egl.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include "ostrel/agl_bridge.h"
#include "ostrel/gl4es.h"
#include "ostrel/ogles2.h"
#include "ostrel/ostrel_local.h"

Gl4esSettings gl4es_settings;
Gl4esHardware gl4es_hardext;
void* gl4es_gles_handle;

// Holds just a number that identifies the state in the records.
struct GLState {
  int id;
};

namespace {
// Points to the active state without owning it; FreeGLState clears it when that state goes.
GLState* gl4es_active;
// Counts from 1, because the records print 0 for a null state.
int gl4es_next_state = 1;
int gl4es_fps_index = -1;  // LIBGL_FPS in the settings' order
double gl4es_fps_start, gl4es_fps_first;
int gl4es_fps_frames, gl4es_fps_total;

double Gl4es_Seconds() {
  // The monotonic clock does not jump when the system time is set, so the measured frame rate
  // stays true.
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int Gl4es_OptionIndex(const char* key) {
  for (int i = 0; i < LIBGL_OPTION_COUNT; i++)
    if (!strcmp(libgl_options[i].key, key)) return i;
  return -1;
}
}  // namespace

// `shared` and `flags` are only recorded. The caller owns the result and hands it back to
// FreeGLState.
GLState* NewGLState(GLState* shared, int flags) {
  auto* state = new GLState{gl4es_next_state++};
  Ostrel_Record("NewGLState %p %d -> %d", static_cast<void*>(shared), flags, state->id);
  return state;
}

void ActivateGLState(GLState* state) {
  Ostrel_Record("ActivateGLState %d", state ? state->id : 0);
  gl4es_active = state;
}

void FreeGLState(GLState* state) {
  Ostrel_Record("FreeGLState %d", state ? state->id : 0);
  // Cleared before the delete, or gl4es_ActiveState would return a freed state.
  if (gl4es_active == state) gl4es_active = nullptr;
  delete state;
}

GLState* gl4es_ActiveState() { return gl4es_active; }

void GetHardwareExtensions(int notest) {
  Ostrel_Record("GetHardwareExtensions %d", notest);
  if (gl4es_hardext.probed) return;
  // Set before the driver is asked, so the probe is not repeated even if glGetString was missing.
  gl4es_hardext.probed = 1;
  // The driver's extension string through the context just made current.
  if (ogles2_iface && ogles2_iface->glGetString) ogles2_iface->glGetString(0x1F03);
}

void gl4es_BeforeSwap() { Ostrel_Record("gl4es_BeforeSwap"); }

void gl4es_AfterSwap() {
  Ostrel_Record("gl4es_AfterSwap");
  if (gl4es_fps_index < 0) gl4es_fps_index = Gl4es_OptionIndex("LIBGL_FPS");
  if (gl4es_settings.value[gl4es_fps_index] != 1) return;
  double now = Gl4es_Seconds();
  // A start of 0 means that no swap has been counted yet.
  if (gl4es_fps_start == 0) gl4es_fps_start = gl4es_fps_first = now;
  gl4es_fps_frames++;
  gl4es_fps_total++;
  // 30 frames in 1.2 seconds print as 25.00. Only the short count restarts; the average runs on
  // from the first counted swap.
  if (now - gl4es_fps_start >= 1.0) {
    Ostrel_Print("LIBGL: fps: %.2f, avg: %.2f\n", gl4es_fps_frames / (now - gl4es_fps_start),
                 gl4es_fps_total / (now - gl4es_fps_first));
    gl4es_fps_start = now;
    gl4es_fps_frames = 0;
  }
}

void* aglGetProcAddress(const char* name) {
  if (!name) return nullptr;
  // The bridge is asked first, so its own functions win over any GL entry of the same name.
  if (void* bridge = Agl_BridgeFunction(name)) return bridge;
  return reinterpret_cast<void*>(eglGetProcAddress(name));
}

void gl4es_Start() {
  Ostrel_Record("gl4es_Start");
  gl4es_settings.startup_messages = 1;
  initialyzeENV_gl4es();
  if (options.LIBGL_NOPSA == 1) {
    // The precompiled-shader archive beside the program goes.
    char path[4096];
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length > 0) {
      std::string file(path, static_cast<size_t>(length));
      // Keeps the directory with its slash: /games/demo/run gives /games/demo/.gl4es.psa.
      file = file.substr(0, file.rfind('/') + 1) + ".gl4es.psa";
      unlink(file.c_str());
    }
  }
  if (options.LIBGL_NOBANNER == 0 && gl4es_settings.startup_messages)
    Ostrel_Print("LIBGL: translation layer stand-in, OpenGL names from the window's context\n");
  // A variable in the environment overrides the stored setting of the same index; text that is not
  // a number counts as 0.
  for (int i = 0; i < LIBGL_OPTION_COUNT; i++)
    if (const char* value = getenv(libgl_options[i].key)) gl4es_settings.value[i] = atoi(value);
  openOGLES2(&gl4es_gles_handle);
  // Runs again now that the driver is open and the environment's values are stored.
  initialyzeENV_gl4es();
}

void gl4es_Shutdown() {
  Ostrel_Record("gl4es_Shutdown");
  shutdownENV_gl4es();
}
