// The virtual file system: the search path of game directories and packs,
// files of the search path, real files below the write directory,
// operating-system files and memory files, wildcard search and the
// file-system console commands.
#pragma once
#include <cstdarg>
#include <cstdint>
#include "core/cvar.h"
#include "core/filematch.h"
#include "core/sys.h"

struct MemPool;
struct VFile;

enum : int {
  FS_MAX_GAMEDIRS = 16,
  FS_PATH_SIZE = 1024,
  FS_GAMEDIR_SIZE = 128,
  FS_MODINFO_SIZE = 8192,
  FS_SYMLINK_LEVELS = 16,
};

// ---- packs ----

enum : int {
  PACKFILE_FLAG_TRUEOFFS = 1,  // offset points at the member's data
  PACKFILE_FLAG_DEFLATED = 2,
  PACKFILE_FLAG_SYMLINK = 4,   // the member's data is the target path
};

struct PackFile {
  char name[128];
  int flags;
  int64_t offset;  // local header offset until PACKFILE_FLAG_TRUEOFFS is set
  int64_t packsize;
  int64_t realsize;
};

struct Pack {
  char filename[FS_PATH_SIZE];
  char shortname[128];  // relative to its game directory; empty for the self pack
  int handle;           // -1 for a virtual pack
  int ignorecase;       // zip archives
  int numfiles;         // -1 for a virtual pack
  int vpack;            // a ".pk3dir" directory
  PackFile* files;      // sorted by name with the pack's comparison
};

// One entry of the search path; directory ends in "/" for plain directories
// and virtual packs and is empty for PACK and zip packs.
struct SearchPath {
  char directory[FS_PATH_SIZE];
  Pack* pack;
  SearchPath* next;
};

// End of central directory record, offsets already shifted by what is
// prepended to the archive.
struct ZipEndRecord {
  uint16_t disknum;
  uint16_t cdir_disknum;
  uint16_t localentries;
  uint16_t nbentries;
  int64_t cdir_size;
  int64_t cdir_offset;
  uint16_t comment_size;
  int64_t prepended_data;
};

Pack* FS_OpenPackArchive(const char* path);
Pack* FS_OpenZipArchive(const char* path, int handle);  // closes handle on failure
Pack* FS_AddPackDir(const char* path);
bool FS_ZipFindEndRecord(const char* path, int handle, ZipEndRecord* record);
int FS_ZipReadDirectory(Pack* pack, const ZipEndRecord* record);
void FS_InsertPackEntry(Pack* pack, const char* name, int64_t offset, int64_t packsize, int64_t realsize, int flags);
bool FS_ZipResolveOffset(Pack* pack, PackFile* entry);
VFile* FS_OpenPackedFile(Pack* pack, int index);

// ---- search path and game directories ----

struct ModInfo {
  char dir[FS_PATH_SIZE];
  char description[FS_MODINFO_SIZE];
};

extern MemPool* fs_mempool;              // "file management"
extern SearchPath* fs_searchpaths;       // head of the search path
extern Pack* fs_selfpack;                // zip appended to the program file, or null
extern char fs_basedir[FS_PATH_SIZE];    // empty or ends in "/"
extern char fs_userdir[FS_PATH_SIZE];    // empty or ends in "/"
extern char fs_writedir[FS_PATH_SIZE];   // the game directory mounted last
extern char fs_modname[FS_PATH_SIZE];    // reported in server status replies
extern int fs_numgamedirs;
extern char fs_gamedirs[FS_MAX_GAMEDIRS][FS_GAMEDIR_SIZE];
extern int fs_modinfo_count;
extern ModInfo* fs_modinfo;

extern Cvar scr_screenshot_name;
extern Cvar fs_empty_files_in_pack_mark_deletions;
extern Cvar fs_gamedir;

// Result of FS_ProbeGameDir for a directory found nowhere (compare by identity).
extern const char fs_gamedir_missing[];

void FS_RegisterCommands();
void FS_FillCoreAsksFs();  // the file entries of core/hooks.h
void FS_StartUp();
void FS_InitPaths();
void FS_RebuildSearchPath();
bool FS_SetGameDirs(int count, const char* const* names, bool complain, bool failmissing);
void FS_GameDir_f();
// Null when the name is refused, fs_gamedir_missing when the directory is
// missing, else its "modinfo.txt" text (possibly empty; a shared buffer).
const char* FS_ProbeGameDir(const char* name);
void FS_MountGameDir(const char* dir);
void FS_MountGameDirCopies(const char* name);
bool FS_MountPack(const char* path, const char* shortname);
bool FS_MountNamedPack(const char* name, bool* already_loaded, bool keep_plain_dirs);
// A pack fetched into "dlcache/": mounted behind everything else, so it
// never hides a file already present.
bool FS_MountDownloadedPack(const char* name, bool* already_loaded);
SearchPath* FS_FindFile(const char* name, int* index, bool quiet);
// 0 safe, 1 not portable (backslash, colon, doubled slash), 2 unsafe.
int FS_ClassifyPath(const char* path, bool is_game_dir);
int FS_PathHasDotComponent(const char* path, bool is_game_dir);
void FS_ClearSearchPath();
void FS_CloseAllPacks();

// ---- files ----

VFile* FS_OpenVirtualFile(const char* path, bool quiet);
VFile* FS_OpenSearchFile(const char* path, bool quiet, bool nonblocking, int symlink_levels);
VFile* FS_OpenRealFile(const char* path, const char* mode, bool quiet);
VFile* FS_SysOpen(const char* path, const char* mode, bool nonblocking);
int FS_SysOpenHandle(const char* path, const char* mode, bool nonblocking);
bool FS_SysFileExists(const char* path);  // a regular file exists there
VFile* FS_FileFromMemory(const unsigned char* block, int64_t size);
// Files the engine writes for the player (settings, saved games, history,
// downloads) are built under a temporary name beside their own, "<path>.tmp",
// and take the old file's place only when every write, the flush to disk and
// the close succeeded, so that a full disk or a size limit never leaves a cut
// file. FS_CloseFile finishes such a file: on failure the temporary file is
// removed, the old file stays as it was, one console line says so, and the
// result is -1. With append the temporary file keeps what an earlier attempt
// left in it (a download resumes there).
VFile* FS_OpenReplacement(const char* path, bool append, bool quiet);
// Ends a replacement leaving the old file alone and removing the temporary
// one (a download that failed); closes any other file.
void FS_AbandonReplacement(VFile* file);
// Ends a replacement leaving the old file alone and keeping the temporary one
// for a later append (an interrupted download), unless it is empty or one of
// its writes failed: then it is removed (and a failed write reported as
// FS_CloseFile does). Closes any other file.
void FS_SuspendReplacement(VFile* file);
// Removes a file below the write directory; false when there was none.
bool FS_RemoveRealFile(const char* path);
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
void FS_DropBuffer(VFile* file);
unsigned char* FS_LoadFile(const char* path, MemPool* pool, bool quiet, int64_t* sizeout);
bool FS_WriteFile(const char* path, const void* data, int64_t count);
int FS_FileCrc(const char* path, int64_t* sizeout);

// zlib raw deflate (window bits -15); both return null on failure. Inflated
// data of more than maxsize bytes is refused before anything is allocated.
unsigned char* FS_Deflate(const unsigned char* data, int64_t size, int64_t* deflated_size, int level, MemPool* pool);
unsigned char* FS_Inflate(const unsigned char* data, int64_t size, int64_t* inflated_size, MemPool* pool,
                          int64_t maxsize);
bool FS_ZlibAvailable();

// ---- search and path names ----

FileSearch* FS_SearchFiles(const char* pattern, bool caseinsensitive, bool quiet);
void FS_FreeSearchResult(FileSearch* search);
int FS_PathKind(const char* name);  // 0 missing, 1 file, 2 directory
bool FS_HasFile(const char* name);
int FS_OsPathKind(const char* path);
bool FS_OsHasFile(const char* path);  // anything exists there
bool FS_MakeOneDir(const char* path);
const char* FS_WhichPack(const char* name);
// Whether the file the search path finds is one the engine wrote rather
// than game content: anything below the user directory, or, in the write
// directory, a name this run opened for writing. Never served to clients.
bool FS_IsWrittenFile(const char* name);
// Whether the file the search path finds comes from a pack mounted from
// "dlcache/" (downloaded content).
bool FS_IsInDownloadedPack(const char* name);
const char* FS_ExtensionOf(const char* path);
const char* FS_BaseNameOf(const char* path);
void FS_CopyWithoutExtension(const char* in, char* out, size_t outsize);
void FS_AddMissingExtension(char* path, const char* extension, size_t size);
int FS_ListOnePerLine(const char* pattern);
int FS_ListInColumns(const char* pattern, bool oneperline);

void FS_Path_f();
void FS_Dir_f();
void FS_Ls_f();
void FS_Which_f();
