// What the host and its file system answer to the engine core (core/hooks.h):
// the frame count, the dedicated-server test, the error routine, shutdown,
// announcements to the server's players, and the file operations the console
// and command buffer use.
#include "client/client.h"
#include "core/hooks.h"
#include "host/fs.h"
#include "host/host.h"
#include "server/server.h"

void Host_RegisterHooks() {
  host_hooks.frame_count = [] { return Host_FrameCount; };
  host_hooks.dedicated = [] { return cls.state == ca_dedicated; };
  host_hooks.raise_error = [](const char* message) { Host_RaiseError("%s", message); };
  host_hooks.shutdown = [](bool quitting) {
    if (quitting) host_quitting = true;
    Host_Shutdown();
  };
  host_hooks.announce = [](const char* text) {
    if (sv.active) Host_BroadcastPrint(text);
  };
  host_hooks.client_name = [] { return host_client_slot ? host_client_slot->name : ""; };
}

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
