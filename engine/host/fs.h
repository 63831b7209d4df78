// The virtual file system: files of the search path, real files below the
// write directory, operating-system files and memory files.
#pragma once
#include <cstdarg>
#include <cstdint>
#include "core/sys.h"

// Declares the file interface through which callers open, read, write and seek. The open calls
// hand out a VFile, which the other calls take until FS_CloseFile ends it. The type stays opaque
// here, so an implementation can change its contents without touching callers. FS_LoadFile and
// FS_WriteFile work on a whole file by path.
struct MemPool;
struct VFile;

VFile* FS_OpenVirtualFile(const char* path, bool quiet);
VFile* FS_OpenRealFile(const char* path, const char* mode, bool quiet);
VFile* FS_SysOpen(const char* path, const char* mode, bool nonblocking);
// Returns a plain descriptor rather than a VFile, so FS_CloseFile doesn't apply to it.
int FS_SysOpenHandle(const char* path, const char* mode, bool nonblocking);
bool FS_SysFileExists(const char* path);
VFile* FS_FileFromMemory(const unsigned char* block, int64_t size);
int FS_CloseFile(VFile* file);
int64_t FS_Read(VFile* file, void* buffer, int64_t count);
int FS_GetChar(VFile* file);
int FS_UngetChar(VFile* file, int c);
int64_t FS_WriteBytes(VFile* file, const void* data, int64_t count);
int64_t FS_PutString(VFile* file, const char* text);
int64_t FS_PrintFormat(VFile* file, const char* format, ...) NF_PRINTF(2, 3);
int64_t FS_VPrintFormat(VFile* file, const char* format, va_list args);
int FS_SeekFile(VFile* file, int64_t offset, int whence);
int64_t FS_FilePosition(VFile* file);
int64_t FS_FileLength(VFile* file);
unsigned char* FS_LoadFile(const char* path, MemPool* pool, bool quiet, int64_t* sizeout);
bool FS_WriteFile(const char* path, const void* data, int64_t count);
