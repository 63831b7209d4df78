// In-band downloads on the client: the server's announcement of a file the
// client asked for, the data fragments inside server messages, the closing
// size and CRC check, and where a verified file is stored (for the MW
// protocol too). What a server announces is outside input: only the name
// last asked for with "download" is accepted, never a script or an
// override of the game's own content, and every fragment must lie inside
// the buffer announced.
#include <strings.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include "client/cl_parse_local.h"
#include "client/client.h"
#include "client/client_session.h"
#include "core/args.h"
#include "core/bytes.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/sha256.h"
#include "core/mem.h"
#include "core/msg.h"
#include "core/text.h"
#include "host/fs.h"
#include "host/host.h"
#include "net/net.h"
#include "net/upper/net_upper.h"

enum : uint32_t { DOWNLOAD_SIZE_MAX = 1073741824 };

// The name of the last "download" request sent; empty when none waits.
static char cl_download_requested[128];

void CL_NoteDownloadRequest(const char* text) {
  if (strncmp(text, "download ", 9)) return;
  const char* p = text + 9;
  while (*p == ' ') p++;
  bool quoted = *p == '"';
  if (quoted) p++;
  size_t length = strcspn(p, quoted ? "\"" : " ");
  if (length >= sizeof(cl_download_requested)) length = 0;  // no name that long is ever accepted
  memcpy(cl_download_requested, p, length);
  cl_download_requested[length] = 0;
}

static void CL_ClearDownload() {
  cls.mw_download_name[0] = 0;
  cls.mw_download_memory = nullptr;
  cls.mw_download_max = 0;
  cls.mw_download_size = 0;
  cls.mw_download_percent = 0;
}

bool CL_DownloadNameIsRefused(const char* name) {
  const char* extension = FS_ExtensionOf(name);
  for (const char* refused : {"cfg", "rc", "ent", "shader"})
    if (!strcasecmp(extension, refused)) return true;
  return false;
}

void CL_StoreDownload(const char* name, const unsigned char* data, int64_t size) {
  int crc = Crc16_Block(data, static_cast<size_t>(size));
  int64_t existingsize = 0;
  bool exists = FS_HasFile(name);
  int existingcrc = exists ? FS_FileCrc(name, &existingsize) : 0;
  if (!exists && game_mode != GAME_LUMORA && strcmp(name, csmc_progname.string)) {
    const char* extension = FS_ExtensionOf(name);
    if (!strcasecmp(extension, "pak") || !strcasecmp(extension, "pk3")) {
      // A pack in the game directory would be mounted above the game's own
      // data at every start; one from a server goes where downloaded packs
      // go, behind everything, its start-up scripts never run.
      char cached[256];
      Text_Snprintf(cached, sizeof(cached), "dlcache/%s", name);
      Con_PrintFormat("Downloaded \"%s\" (%i bytes, %i CRC)\n", cached, static_cast<int>(size), crc);
      if (FS_WriteFile(cached, data, size)) FS_MountDownloadedPack(cached, nullptr);
      return;
    }
    Con_PrintFormat("Downloaded \"%s\" (%i bytes, %i CRC)\n", name, static_cast<int>(size), crc);
    FS_WriteFile(name, data, size);
    return;
  }
  if (exists && existingsize == size && existingcrc == crc) return;
  char cached[256];
  Text_Snprintf(cached, sizeof(cached), "dlcache/%s.%i.%i", name, static_cast<int>(size), crc);
  if (FS_HasFile(cached)) return;
  Con_PrintFormat("Downloaded \"%s\" (%i bytes, %i CRC)\n", cached, static_cast<int>(size), crc);
  if (!FS_WriteFile(cached, data, size)) return;
  // A cached client program runs only if this digest still matches.
  char hashname[300];
  char hex[2 * SHA256_DIGEST_SIZE + 1];
  Text_Snprintf(hashname, sizeof(hashname), "%s.sha256", cached);
  Sha256_Hex(data, static_cast<size_t>(size), hex);
  FS_WriteFile(hashname, hex, 2 * SHA256_DIGEST_SIZE);
}

void CL_StopDownload(int size, int crc) {
  if (!cls.mw_download_memory) {
    CL_ClearDownload();
    return;
  }
  const unsigned char* received = cls.mw_download_memory;
  int receivedsize = cls.mw_download_size;
  int receivedcrc = Crc16_Block(received, static_cast<size_t>(receivedsize));
  if (receivedsize == size && receivedcrc == crc) {
    const unsigned char* data = received;
    int64_t datasize = receivedsize;
    unsigned char* inflated = nullptr;
    if (cls.mw_download_deflate) {
      inflated = FS_Inflate(received, receivedsize, &datasize, cls.permanent_pool);
      if (!inflated) {
        Con_PrintText("Cannot inflate download, possibly corrupt or zlib not present\n");
        Con_PrintFormat("Download \"%s\" is corrupt (see above!)\n", cls.mw_download_name);
        data = nullptr;
      } else {
        Con_PrintFormat("Inflated download: new size: %u (%g%%)\n", static_cast<unsigned>(datasize),
                        datasize ? 100.0 * (1.0 - static_cast<double>(receivedsize) / datasize) : 0.0);
        data = inflated;
      }
    }
    if (data) CL_StoreDownload(cls.mw_download_name, data, datasize);
    if (inflated) MEM_FREE(inflated);
  } else if (size != 0) {
    Con_PrintFormat("Download \"%s\" is corrupt (%i bytes, %i CRC, should be %i bytes, %i CRC), discarding\n",
                    cls.mw_download_name, size, crc, receivedsize, receivedcrc);
    CL_BeginDownloads(true);
  }
  MEM_FREE(cls.mw_download_memory);
  CL_ClearDownload();
}

void CL_StopTransfers() {
  CL_StopDownload(0, 0);
  cl_download_requested[0] = 0;
  if (cls.mw_upload_data) MEM_FREE(cls.mw_upload_data);
  cls.mw_upload_data = nullptr;
  cls.mw_upload_size = 0;
  cls.mw_upload_pos = 0;
}

static void CL_DownloadBegin_f() {
  uint32_t size = static_cast<uint32_t>(atoi(Cmd_ArgAt(1)));
  const char* name = Cmd_ArgCount() > 2 ? Cmd_ArgAt(2) : "";
  if (size > DOWNLOAD_SIZE_MAX || !name[0] || FS_ClassifyPath(name, false) != 0) {
    Con_PrintText("cl_downloadbegin: received bogus information\n");
    CL_StopDownload(0, 0);
    return;
  }
  // A server may only send what this client asked for, and never a script
  // that a later exec would run or an override a local game would load.
  // A demo carries the client program it was recorded with.
  const bool demoprogram = cls.playing_demo && !strcmp(name, csmc_progname.string);
  if (!demoprogram && (strcmp(name, cl_download_requested) || CL_DownloadNameIsRefused(name))) {
    Con_PrintFormat("cl_downloadbegin: \"%s\" was not requested, refused\n", name);
    return;
  }
  cl_download_requested[0] = 0;
  if (cls.mw_download_name[0]) {
    Con_PrintFormat("Download of %s aborted\n", cls.mw_download_name);
    CL_StopDownload(0, 0);
  }
  Text_Snprintf(cls.mw_download_name, sizeof(cls.mw_download_name), "%s", name);
  cls.mw_download_max = static_cast<int>(size);
  cls.mw_download_size = 0;
  cls.mw_download_percent = 0;
  cls.mw_download_memory = static_cast<unsigned char*>(MEM_ALLOC(cls.permanent_pool, size ? size : 1));
  cls.mw_download_number++;
  cls.mw_download_deflate = Cmd_ArgCount() > 3 && !strcmp(Cmd_ArgAt(3), "deflate");
  if (!demoprogram) Cmd_SendToServer("sv_startdownload");
}

bool CL_ParseDownload() {
  const int start = Msg_GetLong();
  const int size = CL_ReadUShort();
  if (CL_ReadFailed() || size < 0) return true;  // the loop reports the short read
  for (DownloadAck& ack : cls.download_acks) {
    if (ack.start || ack.size) continue;
    ack.start = start;
    ack.size = size;
    break;
  }
  static unsigned char data[65536];
  Msg_GetBytes(size, data);
  if (CL_ReadFailed()) return true;
  if (!cls.mw_download_memory) {
    if (size > 0) Con_PrintFormat("CL_ParseDownload: received %i bytes with no download active\n", size);
    return true;
  }
  // In 64 bits: no start and size can wrap past the buffer's end.
  const int64_t end = static_cast<int64_t>(start) + size;
  if (start < 0 || end > cls.mw_download_max) {
    Host_RaiseError("corrupt download message");
    return false;
  }
  memcpy(cls.mw_download_memory + start, data, static_cast<size_t>(size));
  cls.mw_download_size = static_cast<int>(end);
  int64_t percent = cls.mw_download_max ? end * 100 / cls.mw_download_max : 100;
  cls.mw_download_percent = static_cast<int>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
  cls.mw_download_speed_count += size;
  return true;
}

static void CL_DownloadFinished_f() {
  if (Cmd_ArgCount() < 3) {
    Con_PrintText("Malformed cl_downloadfinished command\n");
    return;
  }
  CL_StopDownload(atoi(Cmd_ArgAt(1)), atoi(Cmd_ArgAt(2)));
  CL_BeginDownloads(false);
}

static void CL_StopDownload_f() {
  Curl_AbortAll();
  cl_download_requested[0] = 0;
  if (cls.mw_download_name[0]) {
    Con_PrintFormat("Download of %s aborted\n", cls.mw_download_name);
    CL_StopDownload(0, 0);
  }
  CL_BeginDownloads(true);
}

// The client never starts an upload, so there is never a fragment to send.
static void CL_NextUpload_f() {}

static void CL_StopUpload_f() {
  if (cls.mw_upload_data) MEM_FREE(cls.mw_upload_data);
  cls.mw_upload_data = nullptr;
  cls.mw_upload_size = 0;
  cls.mw_upload_pos = 0;
}

void CL_InitDownloads() {
  Cmd_AddCommand("cl_downloadbegin", CL_DownloadBegin_f, "");
  Cmd_AddCommand("cl_downloadfinished", CL_DownloadFinished_f,
                 "signals that a download has finished and provides the client with file size and crc to check its "
                 "integrity");
  Cmd_AddCommand("stopdownload", CL_StopDownload_f, "terminates a download");
  Cmd_AddCommand("nextul", CL_NextUpload_f, "sends next fragment of current upload buffer (screenshot for example)");
  Cmd_AddCommand("stopul", CL_StopUpload_f, "aborts current upload (screenshot for example)");
}
