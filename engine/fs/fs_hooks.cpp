// The file system's hook tables: the defaults of what it asks of the
// subsystems above it, and its answers to the engine core's file entries.
#include "fs/fs_hooks.h"

#include "core/hooks.h"
#include "fs/fs.h"

FsAsksHost fs_asks_host = {
    .search_path_rebuilt = [] {},
    .game_running = [] { return false; },
    .drop_connection = [] {},
    .save_config = [] {},
    .game_dirs_changed = [] {},
};

void FS_FillCoreAsksFs() {
  core_asks_fs.open_virtual = FS_OpenVirtualFile;
  core_asks_fs.open_real = FS_OpenRealFile;
  core_asks_fs.close = FS_CloseFile;
  core_asks_fs.read = FS_Read;
  core_asks_fs.write = FS_WriteBytes;
  core_asks_fs.vprint = FS_VPrintFormat;
  core_asks_fs.seek = FS_SeekFile;
  core_asks_fs.length = FS_FileLength;
  core_asks_fs.load = FS_LoadFile;
  core_asks_fs.search = FS_SearchFiles;
  core_asks_fs.free_search = FS_FreeSearchResult;
  core_asks_fs.path_kind = FS_PathKind;
  core_asks_fs.from_download = FS_IsInDownloadedPack;
}
