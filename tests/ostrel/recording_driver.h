// A recording GLES2 driver interface for the binding and bridge tests: each
// context call is recorded by name and argument, each of the 142 command
// slots records its slot number.
#pragma once
#include <string_view>
#include "ostrel/ogles2.h"
#include "ostrel/ostrel_platform.h"

// Stays at -1 until a command slot is called; tests reset it before each call.
inline int recorded_slot = -1;
inline const OstrelTagItem* recorded_tags;
// Never dereferenced, only compared and printed; any non-null value means success.
inline void* recorded_context_result = reinterpret_cast<void*>(0x1000);

template <int I, typename T>
struct SlotRecorder;
// Each slot number and signature gives its own static function, so the number needs no run-time
// state. R() yields zero or null, and is also valid for void.
template <int I, typename R, typename... A>
struct SlotRecorder<I, R (*)(A...)> {
  static R Call(A...) {
    recorded_slot = I;
    return R();
  }
};

#define NF_SLOT_NAME(result, name, params) std::string_view(#name),
constexpr std::string_view recording_slot_names[] = {OGLES2_ENTRIES(NF_SLOT_NAME)};
#undef NF_SLOT_NAME
// Runs at compile time when used as a template argument below; an unknown name gives -1.
constexpr int RecordingSlotOf(std::string_view name) {
  for (int i = 0; i < OGLES2_ENTRY_COUNT; i++)
    if (recording_slot_names[i] == name) return i;
  return -1;
}

// Built on the first call and the same object afterwards, so a slot changed by a test stays
// changed until it is put back.
inline OGLES2IFace* RecordingDriver() {
  static OGLES2IFace iface = [] {
    OGLES2IFace f{};
    f.aglCreateContextTags = [](uint32_t*, const OstrelTagItem* tags) -> void* {
      recorded_tags = tags;
      Ostrel_Record("driver CreateContextTags");
      return recorded_context_result;
    };
    f.aglDestroyContext = [](void* c) { Ostrel_Record("driver DestroyContext %p", c); };
    f.aglMakeCurrent = [](void* c) { Ostrel_Record("driver MakeCurrent %p", c); };
    f.aglSwapBuffers = [] { Ostrel_Record("driver SwapBuffers"); };
    f.aglSetParams2 = [](const OstrelTagItem* tags) -> uint32_t {
      Ostrel_Record("driver SetParams2 window %p",
                    reinterpret_cast<void*>(Ostrel_GetTagData(OGLES2_CCT_WINDOW, 0, tags)));
      return 0;
    };
    f.aglSetBitmap = [](void* b) { Ostrel_Record("driver SetBitmap %p", b); };
    f.aglGetProcAddress = [](const char* name) -> void* {
      return std::string_view(name) == "glFancyEXT" ? reinterpret_cast<void*>(0x4242) : nullptr;
    };
// Takes the signature from the member itself, so each recorder matches its slot's type without a
// cast.
#define NF_FILL(result, name, params) f.name = &SlotRecorder<RecordingSlotOf(#name), decltype(f.name)>::Call;
    OGLES2_ENTRIES(NF_FILL)
#undef NF_FILL
    return f;
  }();
  return &iface;
}
