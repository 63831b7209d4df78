// The ogles2 binding: opens the 3D driver and the GLES2 library with their
// version tests, keeps the driver interface, and answers the translation
// layer's name look-ups with one forwarder per OpenGL ES 2.0 command.
#include <cstring>
#include "ostrel/gl4es.h"
#include "ostrel/ogles2.h"
#include "ostrel/ostrel_settings.h"

OGLES2IFace* ogles2_iface;
OstrelLibrary* ogles2_base;
int16_t ogles2_available = 1;

namespace {
// A forwarder passes its arguments unchanged to the interface slot M.
template <typename T>
struct Forward;
template <typename R, typename... A>
struct Forward<R (*)(A...)> {
  template <R (*OGLES2IFace::*M)(A...)>
  static R Call(A... args) {
    return (ogles2_iface->*M)(args...);
  }
};

struct EntryRow {
  const char* name;
  void* forwarder;
};
#define OGLES2_ROW(result, name, params) \
  {#name, reinterpret_cast<void*>(&Forward<decltype(OGLES2IFace::name)>::Call<&OGLES2IFace::name>)},
const EntryRow ogles2_rows[] = {OGLES2_ENTRIES(OGLES2_ROW)};
#undef OGLES2_ROW
static_assert(sizeof(ogles2_rows) / sizeof(ogles2_rows[0]) == OGLES2_ENTRY_COUNT, "142 commands");

// Undoes a failed start: the settings are taken back and the translation
// layer shut down.
void OGLES2_TakeBack() {
  ogles2_available = 0;
  shutdownENV_gl4es();
  if (ogles2_iface) Exec_DropInterface(ogles2_iface);
  ogles2_iface = nullptr;
  if (ogles2_base) Exec_CloseLibrary(ogles2_base);
  ogles2_base = nullptr;
  gl4es_Shutdown();
}
}  // namespace

#define OGLES2_NAME(result, name, params) #name,
const char* const ogles2_entry_names[OGLES2_ENTRY_COUNT] = {OGLES2_ENTRIES(OGLES2_NAME)};
#undef OGLES2_NAME

void* openOGLES2(void** handle) {
  if (ogles2_iface) {
    *handle = ogles2_base;
    return ogles2_iface;
  }
  OstrelLibrary* nova = Exec_OpenLibrary("Warp3DNova.library", 54);
  if (!nova || (nova->version == 54 && nova->revision < 16)) {
    // Too old a 3D driver cannot run the GLES2 library: fail rather than
    // open it on top.
    if (nova) Exec_CloseLibrary(nova);
    OGLES2_TakeBack();
    return nullptr;
  }
  ogles2_base = Exec_OpenLibrary("ogles2.library", 3);
  if (!ogles2_base) return nullptr;
  if (ogles2_base->version == 3 && ogles2_base->revision < 3) {
    Exec_CloseLibrary(ogles2_base);
    ogles2_base = nullptr;
    OGLES2_TakeBack();
    return nullptr;
  }
  ogles2_iface = static_cast<OGLES2IFace*>(Exec_GetInterface(ogles2_base, "main", 1));
  if (!ogles2_iface) {
    Exec_CloseLibrary(ogles2_base);
    ogles2_base = nullptr;
    ogles2_available = 0;
    closeOGLES2();
    gl4es_Shutdown();
    return nullptr;
  }
  gl4es_hardext.prgbin_allowed = 1;
  *handle = ogles2_base;
  return ogles2_iface;
}

void* getOGLES2Proc(const char* name) {
  if (!ogles2_iface || !name) return nullptr;
  for (const EntryRow& row : ogles2_rows)
    if (!strcmp(row.name, name)) return row.forwarder;
  return ogles2_iface->aglGetProcAddress ? ogles2_iface->aglGetProcAddress(name) : nullptr;
}

void closeOGLES2() {
  shutdownENV_gl4es();
  if (ogles2_iface) Exec_DropInterface(ogles2_iface);
  ogles2_iface = nullptr;
  if (ogles2_base) Exec_CloseLibrary(ogles2_base);
  ogles2_base = nullptr;
}

static void OGLES2_SwapInterval(int) {}

void* lookupGLProc(const char* name) {
  if (!strcmp(name, "glXSwapIntervalMESA") || !strcmp(name, "glXSwapIntervalSGI"))
    return reinterpret_cast<void*>(&OGLES2_SwapInterval);
  if (!strcmp(name, "glXGetProcAddress") || !strcmp(name, "glXGetProcAddressARB"))
    return reinterpret_cast<void*>(&lookupGLProc);
  return aglGetProcAddress(name);
}
