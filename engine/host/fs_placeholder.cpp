// Placeholder file layer until the virtual file system lands: plain files
// relative to the current directory, with the same interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/console.h"
#include "core/mem.h"
#include "host/fs.h"

// Implements the file interface as a thin layer over stdio, with each VFile wrapping one FILE.
// FS_OpenVirtualFile and FS_OpenRealFile check the name and then go through FS_SysOpen, which
// itself takes any path. Whole-file loads and writes are built from the same open, transfer and
// close calls.
struct VFile {
  FILE* f;
};

// Refuses null, empty and absolute names, backslashes and colons. Two dots in a row are refused
// anywhere, so even "a..b" fails.
static bool FS_PathIsSafe(const char* path) {
  return path && *path && path[0] != '/' && !strstr(path, "..") && !strchr(path, '\\') && !strchr(path, ':');
}

VFile* FS_SysOpen(const char* path, const char* mode, bool) {
  FILE* f = fopen(path, mode);
  if (!f) return nullptr;
  VFile* file = static_cast<VFile*>(calloc(1, sizeof(VFile)));
  file->f = f;
  return file;
}

int FS_SysOpenHandle(const char* path, const char* mode, bool nonblocking) {
  // Only the first letter of mode counts: 'r' reads, 'w' truncates, and anything else appends.
  int flags = mode[0] == 'r' ? O_RDONLY : mode[0] == 'w' ? (O_WRONLY | O_CREAT | O_TRUNC)
                                        : (O_WRONLY | O_CREAT | O_APPEND);
  if (nonblocking) flags |= O_NONBLOCK;
  return open(path, flags, 0666);
}

bool FS_SysFileExists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

VFile* FS_OpenVirtualFile(const char* path, bool quiet) {
  if (!FS_PathIsSafe(path)) {
    if (!quiet) Con_PrintFormat("FS_OpenVirtualFile(\"%s\", %s): nasty filename rejected\n", path, quiet ? "true" : "false");
    return nullptr;
  }
  return FS_SysOpen(path, "rb", false);
}

VFile* FS_OpenRealFile(const char* path, const char* mode, bool quiet) {
  if (!FS_PathIsSafe(path)) {
    Con_PrintFormat("FS_OpenRealFile(\"%s\", \"%s\", %s): nasty filename rejected\n", path, mode, quiet ? "true" : "false");
    return nullptr;
  }
  return FS_SysOpen(path, mode, false);
}

// The stream reads straight from the caller's block, which must stay valid until FS_CloseFile. The
// cast only satisfies fmemopen; the stream is opened for reading.
VFile* FS_FileFromMemory(const unsigned char* block, int64_t size) {
  FILE* f = fmemopen(const_cast<unsigned char*>(block), static_cast<size_t>(size), "rb");
  if (!f) return nullptr;
  VFile* file = static_cast<VFile*>(calloc(1, sizeof(VFile)));
  file->f = f;
  return file;
}

int FS_CloseFile(VFile* file) {
  // Closing can fail while flushing, hence the -1. The wrapper is freed either way.
  int r = fclose(file->f) ? -1 : 0;
  free(file);
  return r;
}

int64_t FS_Read(VFile* file, void* buffer, int64_t count) {
  // A negative count would turn into a huge size_t, so it is answered with 0 here.
  return count <= 0 ? 0 : static_cast<int64_t>(fread(buffer, 1, static_cast<size_t>(count), file->f));
}
int FS_GetChar(VFile* file) { return fgetc(file->f); }
int FS_UngetChar(VFile* file, int c) { return ungetc(c, file->f); }
int64_t FS_WriteBytes(VFile* file, const void* data, int64_t count) {
  if (count <= 0) return 0;
  size_t n = fwrite(data, 1, static_cast<size_t>(count), file->f);
  // Flushing after each write hands the data to the system without waiting for the close.
  fflush(file->f);
  return static_cast<int64_t>(n);
}
int64_t FS_PutString(VFile* file, const char* text) { return FS_WriteBytes(file, text, static_cast<int64_t>(strlen(text))); }
int64_t FS_VPrintFormat(VFile* file, const char* format, va_list args) {
  char buf[16384];
  int n = vsnprintf(buf, sizeof(buf), format, args);
  if (n < 0) return 0;
  // vsnprintf returns the length the full text would need, so longer output is cut to the 16383
  // characters that are in the buffer.
  return FS_WriteBytes(file, buf, n < static_cast<int>(sizeof(buf)) ? n : static_cast<int>(sizeof(buf)) - 1);
}
int64_t FS_PrintFormat(VFile* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int64_t n = FS_VPrintFormat(file, format, args);
  va_end(args);
  return n;
}
int FS_SeekFile(VFile* file, int64_t offset, int whence) { return fseeko(file->f, offset, whence) ? -1 : 0; }
int64_t FS_FilePosition(VFile* file) { return ftello(file->f); }
// Measures by seeking to the end, then puts the old position back so that reading can go on
// undisturbed.
int64_t FS_FileLength(VFile* file) {
  off_t here = ftello(file->f);
  fseeko(file->f, 0, SEEK_END);
  off_t end = ftello(file->f);
  fseeko(file->f, here, SEEK_SET);
  return end;
}

unsigned char* FS_LoadFile(const char* path, MemPool* pool, bool quiet, int64_t* sizeout) {
  if (sizeout) *sizeout = 0;
  VFile* file = FS_OpenVirtualFile(path, quiet);
  if (!file) return nullptr;
  int64_t length = FS_FileLength(file);
  // The extra byte holds a terminator, so text can be used as a string; the size reported leaves
  // it out.
  unsigned char* data = static_cast<unsigned char*>(MEM_ALLOC(pool, static_cast<size_t>(length) + 1));
  // A failed allocation gives -1, which sends it down the same path as a short read: the file is
  // closed and null returned.
  int64_t got = data ? FS_Read(file, data, length) : -1;
  FS_CloseFile(file);
  if (got != length) {
    if (data) MEM_FREE(data);
    return nullptr;
  }
  data[length] = 0;
  if (sizeout) *sizeout = length;
  return data;
}

bool FS_WriteFile(const char* path, const void* data, int64_t count) {
  VFile* file = FS_OpenRealFile(path, "wb", false);
  if (!file) return false;
  FS_WriteBytes(file, data, count);
  FS_CloseFile(file);
  return true;
}
