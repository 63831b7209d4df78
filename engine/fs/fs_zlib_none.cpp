// Stand-in for fs_zlib.cpp in builds without zlib: stored pack members and
// everything else work; deflated members and memory compression are refused.
#include "core/console.h"
#include "fs/fs_local.h"

struct ZipStream {
  int unused;
};

bool FS_ZlibAvailable() { return false; }

bool FS_ZipStreamStart(VFile*, const PackFile* entry) {
  Con_PrintFormat("FS_OpenPackedFile: %s is deflated and this build has no zlib to inflate it\n", entry->name);
  return false;
}

int64_t FS_ZipStreamRead(VFile*, unsigned char*, int64_t) { return 0; }
void FS_ZipStreamRestart(VFile* file) { file->position = 0; }
void FS_ZipStreamEnd(VFile* file) { file->ztk = nullptr; }

unsigned char* FS_Deflate(const unsigned char*, int64_t, int64_t* deflated_size, int, MemPool*) {
  if (deflated_size) *deflated_size = 0;
  Con_PrintText("FS_Deflate: this build has no zlib\n");
  return nullptr;
}

unsigned char* FS_Inflate(const unsigned char*, int64_t, int64_t* inflated_size, MemPool*, int64_t) {
  if (inflated_size) *inflated_size = 0;
  Con_PrintText("FS_Inflate: this build has no zlib\n");
  return nullptr;
}
