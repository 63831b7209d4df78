// The agl bridge. Invariants of the context table: a context occurs at most
// once; holes below the count are not refilled, but the last used entry is
// never empty; the table is freed when the count drops to 0.
#include <cstdlib>
#include <cstring>
#include "ostrel/agl_bridge.h"
#include "ostrel/gl4es.h"
#include "ostrel/ogles2.h"
#include "ostrel/ostrel_settings.h"

// Forwards context calls to the GLES2 driver through ogles2_iface and keeps the translation
// layer's active GL state in step with the driver's current context. Making a context current goes
// to the driver first and then through agl_context_find, which finds or makes the entry and
// activates its state. Destroying one runs agl_context_remove while that context is still current.
// The table globals have no lock of their own here, so calls that touch them must not overlap.
AglContextEntry* agl_context;
int agl_context_len;
int agl_context_count;

static constexpr int AGL_CONTEXT_STEP = 10;

static void Agl_Enter(const char* name) {
  if (egl_debug) Ostrel_Print("Enter on %s\n", name);
}

// The search stops at the matching entry or at the count, and the latter means the context is new
// and gets appended. If memory runs out the function returns early and the previously active state
// stays in force.
static void agl_context_find(void* context) {
  if (!context) return;
  if (!agl_context) {
    agl_context = static_cast<AglContextEntry*>(calloc(AGL_CONTEXT_STEP, sizeof(AglContextEntry)));
    // Without a table the context runs on the translation layer's last state.
    if (!agl_context) return;
    agl_context_len = AGL_CONTEXT_STEP;
    if (egl_debug) Ostrel_Print("LIBGL: agl_context_find => agl_context\n");
  }
  int idx = 0;
  while (idx < agl_context_count && agl_context[idx].context != context) idx++;
  if (idx == agl_context_count) {
    // Holes count as used, so the table grows when an eleventh entry is needed, from 10 to 20,
    // even if earlier ones were emptied.
    if (agl_context_count == agl_context_len) {
      size_t len = static_cast<size_t>(agl_context_len + AGL_CONTEXT_STEP);
      auto* grown = static_cast<AglContextEntry*>(realloc(agl_context, len * sizeof(AglContextEntry)));
      // A failed realloc leaves the old block valid, so agl_context is replaced only after this
      // test.
      if (!grown) return;
      // realloc does not clear the added part, and a stray glstate there would pass the null test
      // below and be activated.
      memset(grown + agl_context_len, 0, AGL_CONTEXT_STEP * sizeof(AglContextEntry));
      agl_context = grown;
      agl_context_len += AGL_CONTEXT_STEP;
      if (egl_debug) Ostrel_Print("LIBGL: agl_context_find => agl_context_len\n");
    }
    agl_context[idx].context = context;
    agl_context_count++;
  }
  if (!agl_context[idx].glstate) {
    agl_context[idx].glstate = NewGLState(nullptr, 0);
    GetHardwareExtensions(0);
    if (egl_debug) Ostrel_Print("LIBGL: agl_context_find => agl_context[idx].glstate\n");
  }
  ActivateGLState(agl_context[idx].glstate);
  if (egl_debug) Ostrel_Print("LIBGL: agl_context_find ended..\n");
}

static void agl_context_remove(void* context) {
  if (!context || !agl_context) return;
  int idx = 0;
  while (idx < agl_context_count && agl_context[idx].context != context) idx++;
  if (idx == agl_context_count) return;
  if (agl_context[idx].glstate) {
    FreeGLState(agl_context[idx].glstate);
    agl_context[idx].glstate = nullptr;
    if (egl_debug) Ostrel_Print("LIBGL: agl_context_remove agl_context[idx].glstate\n");
  }
  // Clearing the pointer keeps a later context at the same address from matching this entry. With
  // A, B, C in use, removing B leaves a hole and a count of 3; removing C then trims both and the
  // count becomes 1.
  agl_context[idx].context = nullptr;
  while (agl_context_count > 0 && !agl_context[agl_context_count - 1].context) agl_context_count--;
  if (agl_context_count == 0) {
    free(agl_context);
    agl_context = nullptr;
    agl_context_len = 0;
    if (egl_debug) Ostrel_Print("LIBGL: agl_context_remove agl_context_len\n");
  }
  if (egl_debug) Ostrel_Print("LIBGL: agl_context_remove ended\n");
}

void* aglCreateContext_gl4es(uint32_t* errcode, const OstrelTagItem* tags) {
  Agl_Enter("aglCreateContext_gl4es");
  if (!ogles2_iface) {
    if (egl_debug) Ostrel_Print("NO agl Context Created\n");
    return nullptr;
  }
  return ogles2_iface->aglCreateContextTags(errcode, tags);
}

void* aglCreateContext2_gl4es(uint32_t* errcode, const OstrelTagItem* tags) {
  Agl_Enter("aglCreateContext2_gl4es");
  return aglCreateContext_gl4es(errcode, tags);
}

void aglDestroyContext_gl4es(void* context) {
  Agl_Enter("aglDestroyContext_gl4es");
  if (!ogles2_iface) return;
  if (context) {
    // The driver is called directly, because aglMakeCurrent_gl4es would make a GL state for a
    // context that is about to go. The state is freed with its context current, which is then
    // released before the driver destroys it.
    ogles2_iface->aglMakeCurrent(context);
    agl_context_remove(context);
    ogles2_iface->aglMakeCurrent(nullptr);
  }
  ogles2_iface->aglDestroyContext(context);
}

void aglMakeCurrent_gl4es(void* context) {
  Agl_Enter("aglMakeCurrent_gl4es");
  if (!ogles2_iface) return;
  // The driver switches first so that a GL state made in agl_context_find is set up with its own
  // context current. A null context leaves the active GL state as it was.
  ogles2_iface->aglMakeCurrent(context);
  if (context) agl_context_find(context);
}

uint32_t aglSetParams2_gl4es(const OstrelTagItem* tags) {
  Agl_Enter("aglSetParams2_gl4es");
  if (!ogles2_iface) return 0;
  return ogles2_iface->aglSetParams2(tags);
}

void aglSwapBuffers_gl4es() {
  Agl_Enter("aglSwapBuffers_gl4es");
  gl4es_BeforeSwap();
  if (ogles2_iface) ogles2_iface->aglSwapBuffers();
  gl4es_AfterSwap();
}

void aglSetBitmap_gl4es(void* bitmap) {
  Agl_Enter("aglSetBitmap_gl4es");
  if (!ogles2_iface) return;
  ogles2_iface->aglSetBitmap(bitmap);
}

// Names match exactly, including case, and name must not be null. The caller has to cast the
// result back to the signature of the function it asked for.
void* Agl_BridgeFunction(const char* name) {
  struct Row {
    const char* name;
    void* function;
  };
  static const Row rows[] = {
      {"aglCreateContext", reinterpret_cast<void*>(&aglCreateContext_gl4es)},
      {"aglCreateContext2", reinterpret_cast<void*>(&aglCreateContext2_gl4es)},
      {"aglDestroyContext", reinterpret_cast<void*>(&aglDestroyContext_gl4es)},
      {"aglMakeCurrent", reinterpret_cast<void*>(&aglMakeCurrent_gl4es)},
      {"aglSwapBuffers", reinterpret_cast<void*>(&aglSwapBuffers_gl4es)},
      {"aglSetParams2", reinterpret_cast<void*>(&aglSetParams2_gl4es)},
      {"aglSetBitmap", reinterpret_cast<void*>(&aglSetBitmap_gl4es)},
  };
  for (const Row& row : rows)
    if (!strcmp(row.name, name)) return row.function;
  return nullptr;
}
