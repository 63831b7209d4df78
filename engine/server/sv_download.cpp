// In-band downloads: the client's "download" request checked against the
// server's policy, the data blocks inside each datagram, the client's block
// acknowledgements and the closing size and CRC. Only read-only game
// content is served: never a file the engine wrote, never a name the file
// layer does not rate fully safe.
#include <strings.h>
#include <algorithm>
#include <cstring>
#include "core/bytes.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "server/server.h"
#include "server/server_local.h"

enum : int64_t {
  DOWNLOAD_BLOCK_MAX = 1400,
  DOWNLOAD_FILE_MAX = 1073741824,
};

static void CloseDownload(ClientSlot* slot) {
  if (slot->download_file) FS_CloseFile(slot->download_file);
  slot->download_file = nullptr;
  slot->download_name[0] = 0;
  slot->download_position = 0;
  slot->download_started = 0;
  slot->download_deflate = 0;
}

static void Refuse(const char* format, const char* name) {
  Host_PrintfToClient(format, name);
  Host_StuffTextToClient("\nstopdownload\n");
}

static const char* const kBuyText =
    "You must separately download or purchase the data archives for this game/mod to get this file\n";

// Opens an ordinary file for the current client after the policy checks;
// false (the client told why) when refused.
static bool OpenContentFile(ClientSlot* slot, const char* name) {
  const char* extension = FS_ExtensionOf(name);
  // A file the engine wrote counts as one the server does not have.
  if (!FS_HasFile(name) || FS_IsWrittenFile(name)) {
    Refuse(
        "Download rejected: server does not have the file \"%s\"\nYou may need to separately download or "
        "purchase the data archives for this game/mod to get this file\n",
        name);
    return false;
  }
  const char* pack = FS_WhichPack(name);
  if (!sv_allowdownloads_inarchive.integer && pack) {
    Host_PrintfToClient("Download rejected: file \"%s\" is in an archive (\"%s\")\n%s", name, pack, kBuyText);
    Host_StuffTextToClient("\nstopdownload\n");
    return false;
  }
  if (!sv_allowdownloads_config.integer && !strcasecmp(extension, "cfg")) {
    Host_PrintfToClient("Download rejected: file \"%s\" is a .cfg file which is forbidden for security reasons\n%s",
                        name, kBuyText);
    Host_StuffTextToClient("\nstopdownload\n");
    return false;
  }
  if (!sv_allowdownloads_dlcache.integer && !strncasecmp(name, "dlcache/", 8)) {
    Host_PrintfToClient(
        "Download rejected: file \"%s\" is in the dlcache/ directory which is forbidden for security reasons\n%s", name,
        kBuyText);
    Host_StuffTextToClient("\nstopdownload\n");
    return false;
  }
  if (!sv_allowdownloads_archive.integer && (!strcasecmp(extension, "pak") || !strcasecmp(extension, "pk3"))) {
    Host_PrintfToClient("Download rejected: file \"%s\" is an archive\n%s", name, kBuyText);
    Host_StuffTextToClient("\nstopdownload\n");
    return false;
  }
  VFile* file = FS_OpenVirtualFile(name, true);
  if (!file) {
    Refuse("Download rejected: server could not open the file \"%s\"\n", name);
    return false;
  }
  int64_t length = FS_FileLength(file);
  if (length > DOWNLOAD_FILE_MAX || length < 0) {
    FS_CloseFile(file);
    Refuse(length < 0 ? "Download rejected: file \"%s\" is not a regular file\n"
                      : "Download rejected: file \"%s\" is very large\n",
           name);
    return false;
  }
  slot->download_file = file;
  if (developer.integer) Con_DevPrintFormat("Downloading %s to %s\n", name, slot->name);
  Host_StuffTextToClient("\ncl_downloadbegin %i %s\n", static_cast<int>(length), name);
  return true;
}

// The client-side program from memory, deflated when asked and available.
static bool OpenClientProgram(ClientSlot* slot, const char* name) {
  if (developer.integer) Con_DevPrintFormat("Downloading %s to %s\n", name, slot->name);
  bool deflated = slot->download_deflate && svs.csmc_deflated_data;
  const unsigned char* data = deflated ? svs.csmc_deflated_data : svs.csmc_data;
  int64_t size = deflated ? svs.csmc_deflated_size : sv.csmc_size;
  slot->download_file = FS_FileFromMemory(data, size);
  if (!slot->download_file) return false;
  Host_StuffTextToClient("\ncl_downloadbegin %i %s%s\n", static_cast<int>(size), name, deflated ? " deflate" : "");
  return true;
}

void SV_DownloadCommand() {
  ClientSlot* slot = host_client_slot;
  if (!slot) return;
  if (Cmd_ArgCount() < 2) {
    Host_PrintfToClient("usage: download <filename> {<extensions>}*\n");
    Host_PrintfToClient("       supported extensions: deflate\n");
    return;
  }
  const char* name = Cmd_ArgAt(1);
  if (FS_ClassifyPath(name, false)) {
    Host_PrintfToClient("Download rejected: nasty filename \"%s\"\n", name);
    return;
  }
  if (slot->download_file) {
    if (developer.integer)
      Con_DevPrintFormat("Download of %s aborted by %s starting a new download\n", slot->download_name, slot->name);
    Host_StuffTextToClient("\nstopdownload\n");
    CloseDownload(slot);
  }
  bool program = sv.csmc_name[0] && svs.csmc_data && !strcmp(name, sv.csmc_name);
  if (!program && !sv_allowdownloads.integer) {
    Host_PrintfToClient("Downloads are disabled on this server\n");
    Host_StuffTextToClient("\nstopdownload\n");
    return;
  }
  slot->download_deflate = 0;
  for (int i = 2; i < Cmd_ArgCount(); i++)
    if (!strcmp(Cmd_ArgAt(i), "deflate")) slot->download_deflate = 1;
  Text_Snprintf(slot->download_name, sizeof(slot->download_name), "%s", name);
  if (developer_extra.integer) Con_DevPrintFormat("Download request for %s by %s\n", name, slot->name);

  bool opened = program ? OpenClientProgram(slot, slot->download_name) : OpenContentFile(slot, slot->download_name);
  if (!opened) {
    CloseDownload(slot);
    return;
  }
  slot->download_position = 0;
  slot->download_started = 0;
  slot->sendsignon = 1;
}

void SV_StartDownloadCommand() {
  if (host_client_slot && host_client_slot->download_file) host_client_slot->download_started = 1;
}

void SV_WriteDownloadData(ClientSlot* slot, SizeBuffer* message, int firstsize, int secondsize) {
  if (!slot->download_file || !slot->download_started) return;
  int64_t room = std::min<int64_t>(2 * static_cast<int64_t>(firstsize), secondsize) - message->cursize - 7;
  if (room <= 0) return;
  if (room > DOWNLOAD_BLOCK_MAX) room = DOWNLOAD_BLOCK_MAX;
  unsigned char block[DOWNLOAD_BLOCK_MAX];
  int64_t position = FS_FilePosition(slot->download_file);
  int64_t got = FS_Read(slot->download_file, block, room);
  if (got <= 0) return;  // all sent: nothing until an acknowledgement rewinds
  Msg_PutByte(message, svc_downloaddata);
  Msg_PutLong(message, static_cast<int32_t>(position));
  Msg_PutShort(message, static_cast<int>(got));
  SZ_Append(message, block, static_cast<int>(got));
}

// Size and CRC-16 of the whole file, read again from its start in pieces:
// a served file may be as large as a gibibyte.
static void FinishDownload(ClientSlot* slot) {
  VFile* file = slot->download_file;
  int64_t length = FS_FileLength(file);
  uint16_t crc = Crc16_Block(nullptr, 0);
  if (FS_SeekFile(file, 0, 0) == 0) {
    static unsigned char piece[65536];
    for (int64_t got; (got = FS_Read(file, piece, sizeof(piece))) > 0;)
      crc = Crc16_Continue(crc, piece, static_cast<size_t>(got));
  }
  Host_StuffTextToClient("\ncl_downloadfinished %i %i %s\n", static_cast<int>(length), static_cast<int>(crc),
                         slot->download_name);
  if (developer.integer) Con_DevPrintFormat("Download of %s by %s has finished\n", slot->download_name, slot->name);
  CloseDownload(slot);
}

void SV_AcknowledgeDownload(int32_t start, int32_t size) {
  ClientSlot* slot = host_client_slot;
  if (!slot || !slot->download_file || !slot->download_started) return;
  VFile* file = slot->download_file;
  if (start != slot->download_position) {
    // Lost or reordered: send again from the last acknowledged byte.
    FS_SeekFile(file, slot->download_position, 0);
    return;
  }
  // Only bytes that were sent can be acknowledged, so the position never
  // passes what was read from the file.
  int64_t sent = FS_FilePosition(file) - slot->download_position;
  if (size < 1 || size > sent) return;
  slot->download_position += size;
  SV_NoteSignonProgress(slot);  // a map download may take longer than the sign-on time
  if (slot->download_position >= FS_FileLength(file)) FinishDownload(slot);
}
