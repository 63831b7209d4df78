// The file system's hook tables: the defaults of what it asks of the
// subsystems above it, and its answers to the engine core's file entries.
#include "fs/fs_hooks.h"

#include "core/hooks.h"
#include "fs/fs.h"

FileSystemHooks fs_hooks = {
    .search_path_rebuilt = [] {},
    .game_running = [] { return false; },
    .drop_connection = [] {},
    .save_config = [] {},
    .game_dirs_changed = [] {},
};

void FS_RegisterHooks() {
  file_hooks.open_virtual = FS_OpenVirtualFile;
  file_hooks.open_real = FS_OpenRealFile;
  file_hooks.close = FS_CloseFile;
  file_hooks.read = FS_Read;
  file_hooks.write = FS_WriteBytes;
  file_hooks.vprint = FS_VPrintFormat;
  file_hooks.seek = FS_SeekFile;
  file_hooks.length = FS_FileLength;
  file_hooks.load = FS_LoadFile;
  file_hooks.search = FS_SearchFiles;
  file_hooks.free_search = FS_FreeSearchResult;
  file_hooks.path_kind = FS_PathKind;
  file_hooks.from_download = FS_IsInDownloadedPack;
}
