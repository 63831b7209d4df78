// One picture decoder (NF_FUZZ_DECODER) over a whole file in memory, as
// the picture loader hands it every file it finds: a picture that decodes
// must be readable to its last pixel, and nothing else may stay allocated.
// The PCX target also decodes into a player skin's fixed-size indices.
#include <cstdlib>
#include "core/mem.h"
#include "fuzz_support.h"
#include "host/image.h"
#include "host/wad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_StartCore();
  size_t temporary = Fuzz_TemporaryBytes();
  Image_Width = Image_Height = -1;
  unsigned sum = 0;
  if (unsigned char* pixels = NF_FUZZ_DECODER(data, size)) {
    if (Image_Width < 1 || Image_Height < 1) abort();
    for (size_t i = 0; i < static_cast<size_t>(Image_Width) * Image_Height * 4; i++) sum += pixels[i];
    MEM_FREE(pixels);
  }
#ifdef NF_FUZZ_PCX_SKIN
  static unsigned char skin[320 * 200];
  Image_LoadPCXIndexed(data, size, skin, 320, 200);
#endif
  if (Fuzz_TemporaryBytes() != temporary) abort();
  return static_cast<int>(sum & 0);
}
