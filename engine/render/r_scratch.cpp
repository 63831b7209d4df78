// Frame scratch memory: one block from the renderer's pool handed out by a
// bump pointer for data that lives until the next R_DrawView. A request past
// the end fails and keeps failing for the rest of the frame; the block grows
// by 1 MiB at the next frame start instead.
#include <cstdint>
#include <cstring>
#include "core/mem.h"
#include "render/render.h"

Cvar r_framedatasize = {CVAR_SAVE, "r_framedatasize", "1",
                        "size of renderer data cache used during one frame (for skeletal animation caching, light "
                        "processing, etc)"};

static struct {
  unsigned char* block;
  uint32_t size;
  uint32_t used;
  bool overflow;
} r_scratch;

constexpr uint32_t SCRATCH_MIN = 65536, SCRATCH_MAX = 134217728;  // 64 KiB .. 128 MiB

void R_FrameScratch_NewFrame() {
  if (r_scratch.overflow) Cvar_SetQuickFloat(&r_framedatasize, r_framedatasize.value + 1);
  double wanted = static_cast<double>(r_framedatasize.value) * 1024 * 1024;
  // Compare in double first: a huge or NaN setting must not wrap the conversion.
  uint32_t size = !(wanted > SCRATCH_MIN) ? SCRATCH_MIN
                  : wanted >= SCRATCH_MAX ? SCRATCH_MAX
                                          : static_cast<uint32_t>(wanted);
  if (size != r_scratch.size || !r_scratch.block) {
    if (r_scratch.block) MEM_FREE(r_scratch.block);
    r_scratch.size = size;
    r_scratch.block = static_cast<unsigned char*>(MEM_ALLOC(r_main_mempool, size));
  }
  r_scratch.used = 0;
  r_scratch.overflow = false;
}

void R_FrameScratch_Reset() {
  if (r_scratch.block) MEM_FREE(r_scratch.block);
  r_scratch.block = nullptr;
  r_scratch.size = r_scratch.used = 0;
  r_scratch.overflow = false;
}

void* R_FrameScratch_Alloc(size_t size) {
  if (r_scratch.overflow || !r_scratch.block) return nullptr;
  uint32_t old = r_scratch.used;
  // Rounded in size_t and compared with what is left, so a huge request
  // cannot wrap the 32-bit count back into range.
  size_t rounded = size > SIZE_MAX - 15 ? SIZE_MAX : (size + 15) & ~static_cast<size_t>(15);
  if (rounded > r_scratch.size - old) {
    r_scratch.used = r_scratch.size;
    r_scratch.overflow = true;
    return nullptr;
  }
  r_scratch.used = old + static_cast<uint32_t>(rounded);
  return r_scratch.block + old;
}

bool R_FrameScratch_Overflowed() { return r_scratch.overflow; }

void* R_FrameScratch_Store(size_t size, const void* data) {
  void* area = R_FrameScratch_Alloc(size);
  if (area && size) memcpy(area, data, size);
  return area;
}
