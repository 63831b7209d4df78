// What the file-system modules (fs_*.cpp) share among themselves: the VFile
// record, the inflate hooks that only the zlib module implements, and small
// operating-system helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include "fs/fs.h"

struct ZipStream;  // inflate state of one deflated member (fs_zlib.cpp)

constexpr int FILE_BUFF_SIZE = 2048;
constexpr int64_t FS_LOAD_MAX = 1 << 30;        // whole-file loads (and inflated blocks) from this size are refused
constexpr int64_t FS_DEFLATE_MAX_RATIO = 1032;  // deflate never expands data beyond this factor

enum : uint32_t {
  VFILE_PACKED = 1,
  VFILE_DEFLATED = 2,  // always with VFILE_PACKED
  VFILE_DATA = 4,      // a memory block
};

struct VFile {
  uint32_t flags;
  int handle;           // a duplicate of the pack's handle for pack members
  int64_t real_length;  // negative when the system cannot tell the size
  int64_t position;     // after the last byte fetched from the system
  int64_t offset;       // where the data begins in the underlying file
  int ungetc;           // pushed-back character, -1 when none
  int64_t buff_ind;
  int64_t buff_len;
  unsigned char buff[FILE_BUFF_SIZE];
  ZipStream* ztk;
  const unsigned char* data;  // memory files; owned by the caller
  int64_t packed_length;      // pack members: bytes the member takes in its pack
  int write_error;            // errno of the first write that failed, 0 while none has
  struct FsReplacement* replacement;  // files written whole: where the finished file goes
};

// The file system's pool, or the zone pool before the file system started.
MemPool* FS_Pool();

// A zeroed record with no pushed-back character.
VFile* FS_NewFile();
void FS_FreeFile(VFile* file);

// snprintf for paths: false when the result did not fit (then it must not
// be used: a cut path names another file).
bool FS_FormatPath(char* out, size_t size, const char* format, ...) NF_PRINTF(3, 4);

// Reads up to count bytes at an absolute offset of the handle (positioning
// the handle first); returns the bytes read, -1 when nothing could be read
// because of an error.
int64_t FS_ReadAt(int handle, void* buffer, int64_t count, int64_t offset);
int64_t FS_HandleSize(int handle);  // end position, -1 on failure

// The read buffer has just been filled with got bytes from the file's
// position on: records them and copies up to want of them to out; returns
// the bytes copied.
int64_t FS_ServeRefill(VFile* file, int64_t got, unsigned char* out, int64_t want);

// Inflate of deflated pack members; fs_zlib_none.cpp refuses them.
bool FS_ZipStreamStart(VFile* file, const PackFile* entry);
int64_t FS_ZipStreamRead(VFile* file, unsigned char* buffer, int64_t count);
void FS_ZipStreamRestart(VFile* file);  // back to the member's start
void FS_ZipStreamEnd(VFile* file);

void FS_ClosePack(Pack* pack);

// Whether this run opened the name (relative to the write directory) for
// writing, compared without regard to case (fs_file.cpp).
bool FS_WroteThisRun(const char* name);
