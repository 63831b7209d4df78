// A PACK or zip archive (NF_FUZZ_PACK_EXT "pak" or "pk3") mounted from
// memory as the search path would mount a downloaded pack: the input is
// kept in a memory file reached through a link named like a pack. Every
// member is then opened by name through the search path and by index,
// read to the end in reads of several sizes, sought and read again (both
// passes must agree), and loaded whole.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/mem.h"
#include "fuzz_support.h"
#include "fs/fs.h"

enum : size_t { READ_CAP = 1 << 22 };  // a deflate bomb is only read this far

static std::string link_path;

static void Prepare() {
  if (!link_path.empty()) return;
  Fuzz_StartCore();
  link_path = Fuzz_MemoryFile("fuzz." NF_FUZZ_PACK_EXT);
  Fuzz_MarkStart();
}

static std::vector<unsigned char> ReadToEnd(VFile* file, size_t chunk) {
  std::vector<unsigned char> out;
  std::vector<unsigned char> buffer(chunk);
  while (out.size() < READ_CAP) {
    int64_t n = FS_Read(file, buffer.data(), static_cast<int64_t>(chunk));
    if (n < 0 || n > static_cast<int64_t>(chunk)) abort();
    if (n == 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  return out;
}

static void Exercise(VFile* file, int pass) {
  static const size_t chunks[] = {1, 7, 600, 1025, 4096};
  std::vector<unsigned char> first = ReadToEnd(file, chunks[pass % 5]);
  bool whole = first.size() < READ_CAP;
  if (FS_SeekFile(file, 0, SEEK_SET) == 0) {
    std::vector<unsigned char> again = ReadToEnd(file, chunks[(pass + 2) % 5]);
    if (whole && again != first) abort();
  }
  size_t middle = first.size() / 2;
  if (whole && !first.empty() && FS_SeekFile(file, static_cast<int64_t>(middle), SEEK_SET) == 0) {
    unsigned char piece[16];
    int64_t n = FS_Read(file, piece, sizeof(piece));
    size_t expected = first.size() - middle < sizeof(piece) ? first.size() - middle : sizeof(piece);
    if (n != static_cast<int64_t>(expected) || memcmp(piece, first.data() + middle, expected)) abort();
  }
  if (FS_SeekFile(file, -1, SEEK_END) == 0) {
    int c = FS_GetChar(file);
    if (c >= 0) FS_UngetChar(file, c);
    FS_GetChar(file);
  }
  FS_SeekFile(file, 1, SEEK_END);  // past the end: refused
  FS_SeekFile(file, -1, SEEK_SET);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  Fuzz_FillMemoryFile(data, size);
  size_t temporary = Fuzz_TemporaryBytes();
  SearchPath* before = fs_searchpaths;
  if (!FS_MountPack(link_path.c_str(), "fuzz." NF_FUZZ_PACK_EXT)) {
    if (fs_searchpaths != before || Fuzz_TemporaryBytes() != temporary) abort();
    return 0;
  }
  Pack* pack = fs_searchpaths != before ? fs_searchpaths->pack : nullptr;
  if (!pack) abort();

  for (int i = 0; i < pack->numfiles; i++) {
    char name[sizeof(pack->files[i].name)];
    snprintf(name, sizeof(name), "%s", pack->files[i].name);
    if (VFile* file = FS_OpenPackedFile(pack, i)) {
      Exercise(file, i);
      FS_CloseFile(file);
    }
    if (VFile* file = FS_OpenVirtualFile(name, true)) {
      Exercise(file, i + 1);
      FS_CloseFile(file);
    }
    int64_t length = 0;
    if (unsigned char* whole = FS_LoadFile(name, Mem_TemporaryPool, true, &length)) {
      if (length < 0 || whole[length] != 0) abort();
      MEM_FREE(whole);
    }
  }
  Fuzz_RestoreStart();  // the pack unmounted with the search path put back
  if (Fuzz_TemporaryBytes() != temporary) abort();
  return 0;
}
