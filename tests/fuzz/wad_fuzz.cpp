// WAD files as the search path holds them (NF_FUZZ_WAD 2 or 3): "gfx.wad"
// for the picture cache, whose lumps are looked up by every name in its
// table and read whole where the lookup points; or a texture WAD3 file,
// each of whose textures is converted. The lump names come from the
// input's own table, read here with bounds of our own.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include "core/bytes.h"
#include "core/mem.h"
#include "fuzz_support.h"
#include "fs/fs.h"
#include "host/image.h"
#include "host/wad.h"

#if NF_FUZZ_WAD == 2
static const char wad_name[] = "gfx.wad";
#else
static const char wad_name[] = "textures.wad";
#endif

static void Prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  Fuzz_StartCore();
  Fuzz_MemoryFile(wad_name);
  Fuzz_MountMemoryFileDirectory();
  Fuzz_MarkStart();
}

// Up to 64 names of the input's lump table, and one that no lump has.
static std::set<std::string> LumpNames(const uint8_t* data, size_t size) {
  std::set<std::string> names = {"no such lump"};
  if (size < 12) return names;
  uint32_t count = static_cast<uint32_t>(Bytes_LittleLong(data + 4));
  uint32_t table = static_cast<uint32_t>(Bytes_LittleLong(data + 8));
  for (uint32_t i = 0; i < count && i < 64; i++) {
    uint64_t at = uint64_t{table} + uint64_t{i} * 32 + 16;
    if (at + 16 > size) break;
    names.insert(std::string(reinterpret_cast<const char*>(data + at), strnlen(reinterpret_cast<const char*>(data + at), 16)));
  }
  return names;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  Fuzz_FillMemoryFile(data, size);
  size_t temporary = Fuzz_TemporaryBytes();
  unsigned sum = 0;
  for (const std::string& name : LumpNames(data, size)) {
#if NF_FUZZ_WAD == 2
    size_t length = 0;
    // The picture cache reads the whole lump where this points.
    if (const unsigned char* lump = W_LumpByName(name.c_str(), &length))
      for (size_t i = 0; i < length; i++) sum += lump[i];
#else
    W_LoadTextureWadFile(wad_name, true);
    if (unsigned char* pixels = W_GetTexture(name.c_str())) {
      if (Image_Width < 1 || Image_Height < 1) abort();
      for (size_t i = 0; i < static_cast<size_t>(Image_Width) * Image_Height * 4; i++) sum += pixels[i];
      MEM_FREE(pixels);
    }
    W_FreeAllWads();
#endif
  }
  W_FreeAllWads();
  if (Fuzz_TemporaryBytes() != temporary) abort();
  Fuzz_RestoreStart();
  return static_cast<int>(sum & 0);
}
