// The agl bridge: each call of the GLES2 driver's context set wrapped so that
// every driver context is paired with a GL state of the translation layer,
// made the first time the context is made current and freed with it.
#pragma once
#include <cstdint>
#include "ostrel/ostrel_platform.h"

struct GLState;
struct AglContextEntry {
  void* context;     // driver context; null for an empty entry
  GLState* glstate;  // its translation-layer state; null until made
};
extern AglContextEntry* agl_context;
extern int agl_context_len;    // capacity in entries
extern int agl_context_count;  // leading entries in use

void* aglCreateContext_gl4es(uint32_t* errcode, const OstrelTagItem* tags);
void* aglCreateContext2_gl4es(uint32_t* errcode, const OstrelTagItem* tags);
void aglDestroyContext_gl4es(void* context);
void aglMakeCurrent_gl4es(void* context);
uint32_t aglSetParams2_gl4es(const OstrelTagItem* tags);
void aglSwapBuffers_gl4es();
void aglSetBitmap_gl4es(void* bitmap);

// The bridge function of an agl name ("aglMakeCurrent" ...), or null.
void* Agl_BridgeFunction(const char* name);
