// In-band downloads on the client: the server's announcement of a file the
// client asked for, the data fragments inside server messages, the closing
// size and CRC check, and where a verified file is stored (for the MW
// protocol too). What a server sends is outside input: the client asks only
// for the models, sounds and client program the server listed, accepts only
// the name last asked for, keeps at most cl_maxdownloadsize bytes of it (in
// memory that grows as fragments arrive, and once inflated), and stores a
// file only where no search of the engine would find it before the game's
// own content, never in the folders of the download cache.
#include <strings.h>
#include <cctype>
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
#include "core/mem.h"
#include "core/msg.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "net/net.h"
#include "net/upper/net_upper.h"

enum : uint32_t { DOWNLOAD_SIZE_MAX = 1073741824 };
enum : int64_t { DOWNLOAD_CHUNK_SIZE = 1 << 20 };

Cvar cl_maxdownloadsize = {CVAR_SAVE | CVAR_LOCAL, "cl_maxdownloadsize", "67108864",
                           "largest file an in-band download may bring, in bytes, inflated or not; larger ones are "
                           "refused"};

// The name of the last "download" request sent; empty when none waits.
static char cl_download_requested[128];
// The download just ended broke a bound: the same bytes would come again,
// so the loading goes on without the file rather than ask for it anew.
static bool cl_download_given_up;

// The formats the engine's model loaders and sound decoders read: no other
// file of a server's lists is fetched.
static constexpr const char* download_model_extensions[] = {"bsp", "mdl", "md2", "md3", "spr", "sp2",
                                                            "obj", "map", "psk", "nfm", "imm", "kor"};
static constexpr const char* download_sound_extensions[] = {"wav", "ogg", "mod", "s3m", "xm", "it"};
// Folders no download may write below: the download cache, the digests of
// its client programs, and the picture search's overrides.
static constexpr const char* download_reserved_folders[] = {"dlcache", CL_PROGRAM_DIGEST_DIR, "override"};

template <size_t N>
static bool CL_ExtensionIn(const char* name, const char* const (&list)[N]) {
  const char* extension = FS_ExtensionOf(name);
  for (const char* candidate : list)
    if (!strcasecmp(extension, candidate)) return true;
  return false;
}

static int64_t CL_DownloadLimit() {
  const double value = cl_maxdownloadsize.value;
  constexpr double most = DOWNLOAD_SIZE_MAX;
  if (!(value >= 0)) return 0;
  return static_cast<int64_t>(value < most ? value : most);
}

bool CL_DownloadNameIsRefused(const char* name) {
  if (!name[0] || strlen(name) >= sizeof(cl_download_requested) || FS_ClassifyPath(name, false) != 0) return true;
  // Plain characters only: a name reaches command lines and file systems
  // that drop a trailing dot.
  for (const char* c = name; *c; c++) {
    if (!isalnum(static_cast<unsigned char>(*c)) && !strchr("_-+./~#@!()[]", *c)) return true;
    if (*c == '.' && (c[1] == '/' || !c[1])) return true;
  }
  const char* slash = strchr(name, '/');
  const size_t first = slash ? static_cast<size_t>(slash - name) : strlen(name);
  for (const char* folder : download_reserved_folders)
    if (slash && first == strlen(folder) && !strncasecmp(name, folder, first)) return true;
  const char* extension = FS_ExtensionOf(name);
  for (const char* refused : {"cfg", "rc", "ent", "shader"})
    if (!strcasecmp(extension, refused)) return true;
  return false;
}

// Why the client does not ask for name, or null when it does: only the
// server's models, its sounds (with "sound/" in front, as the loading asks
// for them) and the client program it requires.
static const char* CL_DownloadRequestRefusal(const char* name) {
  if (CL_DownloadNameIsRefused(name)) return "is not a safe file name";
  if (csmc_progname.string[0] && csmc_progcrc.integer >= 0 && !strcmp(name, csmc_progname.string)) return nullptr;
  for (int i = 1; i < MAX_MODELS; i++)
    if (cl.model_names[i][0] != '*' && !strcmp(name, cl.model_names[i]))
      return CL_ExtensionIn(name, download_model_extensions) ? nullptr : "is not a model file";
  if (!strncmp(name, "sound/", 6))
    for (int i = 1; i < MAX_SOUNDS; i++)
      if (cl.sound_names[i][0] && !strcmp(name + 6, cl.sound_names[i]))
        return CL_ExtensionIn(name, download_sound_extensions) ? nullptr : "is not a sound file";
  return "is not a file this server needs";
}

bool CL_DownloadMayBeRequested(const char* name) {
  const char* refusal = CL_DownloadRequestRefusal(name);
  if (refusal) Con_PrintFormat("download: \"%s\" %s, not asked for\n", name, refusal);
  return !refusal;
}

bool CL_NoteDownloadRequest(const char* text) {
  if (strncmp(text, "download ", 9)) return true;
  const char* p = text + 9;
  while (*p == ' ') p++;
  bool quoted = *p == '"';
  if (quoted) p++;
  char name[256];
  size_t length = strcspn(p, quoted ? "\"" : " ");
  if (length >= sizeof(name)) length = sizeof(name) - 1;
  memcpy(name, p, length);
  name[length] = 0;
  cl_download_requested[0] = 0;
  if (!CL_DownloadMayBeRequested(name)) return false;
  memcpy(cl_download_requested, name, length + 1);
  return true;
}

// ---- the data as it arrives ----

// Frees the data received; the table of chunks stays.
static void CL_DropDownloadChunks() {
  for (int i = 0; i < cls.download_chunk_count; i++) {
    if (cls.download_chunks[i]) MEM_FREE(cls.download_chunks[i]);
    cls.download_chunks[i] = nullptr;
  }
}

static void CL_FreeDownloadChunks() {
  if (!cls.download_chunks) return;
  CL_DropDownloadChunks();
  MEM_FREE(cls.download_chunks);
  cls.download_chunks = nullptr;
  cls.download_chunk_count = 0;
}

static void CL_ClearDownload() {
  CL_FreeDownloadChunks();
  cls.download_failed = false;
  cls.mw_download_name[0] = 0;
  cls.mw_download_memory = nullptr;
  cls.mw_download_max = 0;
  cls.mw_download_size = 0;
  cls.mw_download_percent = 0;
}

// Copies a fragment that lies inside the announced size into its chunks,
// allocating each chunk when the first byte reaches it.
static void CL_WriteDownloadFragment(int64_t start, const unsigned char* data, int64_t size) {
  while (size > 0) {
    const int64_t index = start / DOWNLOAD_CHUNK_SIZE, offset = start % DOWNLOAD_CHUNK_SIZE;
    unsigned char*& chunk = cls.download_chunks[index];
    if (!chunk) chunk = static_cast<unsigned char*>(MEM_ALLOC(cls.permanent_pool, DOWNLOAD_CHUNK_SIZE));
    const int64_t piece = size < DOWNLOAD_CHUNK_SIZE - offset ? size : DOWNLOAD_CHUNK_SIZE - offset;
    memcpy(chunk + offset, data, static_cast<size_t>(piece));
    start += piece;
    data += piece;
    size -= piece;
  }
}

// The first size bytes in one block (zero where nothing came), the chunks
// freed as they are copied, so that the data is never held twice.
static unsigned char* CL_JoinDownloadChunks(int64_t size) {
  unsigned char* joined =
      static_cast<unsigned char*>(MEM_ALLOC_UNCLEARED(cls.permanent_pool, size ? static_cast<size_t>(size) : 1));
  for (int i = 0; i < cls.download_chunk_count; i++) {
    const int64_t offset = i * DOWNLOAD_CHUNK_SIZE;
    const int64_t piece = size - offset < DOWNLOAD_CHUNK_SIZE ? size - offset : DOWNLOAD_CHUNK_SIZE;
    unsigned char*& chunk = cls.download_chunks[i];
    if (piece > 0) {
      if (chunk)
        memcpy(joined + offset, chunk, static_cast<size_t>(piece));
      else
        memset(joined + offset, 0, static_cast<size_t>(piece));
    }
    if (chunk) MEM_FREE(chunk);
    chunk = nullptr;
  }
  return joined;
}

// The CRC-16 of the first size bytes, zero where nothing came, read from
// the chunks: data that fails it is never joined.
static int CL_DownloadChunksCrc(int64_t size) {
  static const unsigned char zeros[4096] = {};
  uint16_t crc = Crc16_Block(zeros, 0);
  for (int64_t offset = 0; offset < size;) {
    const unsigned char* chunk = cls.download_chunks[offset / DOWNLOAD_CHUNK_SIZE];
    const int64_t inchunk = offset % DOWNLOAD_CHUNK_SIZE;
    int64_t piece = DOWNLOAD_CHUNK_SIZE - inchunk < size - offset ? DOWNLOAD_CHUNK_SIZE - inchunk : size - offset;
    if (!chunk && piece > static_cast<int64_t>(sizeof(zeros))) piece = sizeof(zeros);
    crc = Crc16_Continue(crc, chunk ? chunk + inchunk : zeros, static_cast<size_t>(piece));
    offset += piece;
  }
  return crc;
}

// ---- storing ----

// A file of the game that a sound search would find after name once name
// is stored: a sound is tried as "sound/<name>" before the bare name, and a
// ".wav" before its ".ogg" twin. Models are found by their exact name only,
// and a skin's ".pcx" comes last in every picture search.
static bool CL_DownloadShadows(const char* name, char* shadowed, size_t size) {
  if (!CL_ExtensionIn(name, download_sound_extensions)) return false;
  const bool wav = !strcasecmp(FS_ExtensionOf(name), "wav");
  char stem[128];
  FS_CopyWithoutExtension(name, stem, sizeof(stem));
  auto exists = [&](const char* base, const char* extension) {
    Text_Snprintf(shadowed, size, "%s.%s", base, extension);
    return FS_HasFile(shadowed);
  };
  if (wav && exists(stem, "ogg")) return true;
  if (strncasecmp(name, "sound/", 6)) return false;
  const char* bare = stem + 6;
  if (exists(bare, FS_ExtensionOf(name))) return true;
  return (wav || !strcasecmp(FS_ExtensionOf(name), "ogg")) && (exists(bare, "wav") || exists(bare, "ogg"));
}

// What a stored download may be: a model, a sound, a pack (which goes to the
// download cache), or a player's skin.
static bool CL_DownloadKindIsStored(const char* name) {
  return CL_ExtensionIn(name, download_model_extensions) || CL_ExtensionIn(name, download_sound_extensions) ||
         !strcasecmp(FS_ExtensionOf(name), "pak") || !strcasecmp(FS_ExtensionOf(name), "pk3") ||
         (!strncasecmp(name, "skins/", 6) && !strchr(name + 6, '/') && !strcasecmp(FS_ExtensionOf(name), "pcx"));
}

// The client program: kept in the download cache, and trusted later only
// when it is the one the server announced (or, for a demo, in demos).
static void CL_StoreClientProgram(const char* name, const unsigned char* data, int64_t size, int crc) {
  int64_t existingsize = 0;
  if (FS_HasFile(name) && FS_FileCrc(name, &existingsize) == crc && existingsize == size) return;
  if (!cls.playing_demo && (size != csmc_progsize.integer || crc != csmc_progcrc.integer)) {
    Con_PrintFormat(
        "Download \"%s\" is not the client program the server announced (%i bytes, %i CRC), "
        "discarded\n",
        name, static_cast<int>(size), crc);
    return;
  }
  CL_CacheClientProgram(name, data, size, cls.playing_demo);
}

void CL_StoreDownload(const char* name, const unsigned char* data, int64_t size) {
  int crc = Crc16_Block(data, static_cast<size_t>(size));
  if (CL_DownloadNameIsRefused(name)) {
    Con_PrintFormat("Download \"%s\" refused: not a safe file name\n", name);
    return;
  }
  if (!strcmp(name, csmc_progname.string)) {
    CL_StoreClientProgram(name, data, size, crc);
    return;
  }
  if (!CL_DownloadKindIsStored(name)) {
    Con_PrintFormat("Download \"%s\" refused: not a model, sound or skin\n", name);
    return;
  }
  int64_t existingsize = 0;
  bool exists = FS_HasFile(name);
  int existingcrc = exists ? FS_FileCrc(name, &existingsize) : 0;
  if (!exists && game_mode != GAME_LUMORA) {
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
    char shadowed[160];
    if (CL_DownloadShadows(name, shadowed, sizeof(shadowed))) {
      Con_PrintFormat("Download \"%s\" refused: the game has \"%s\" in its place\n", name, shadowed);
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
  FS_WriteFile(cached, data, size);
}

void CL_StopDownload(int size, int crc) {
  if (!cls.download_chunks) {
    if (cls.mw_download_memory) MEM_FREE(cls.mw_download_memory);
    CL_ClearDownload();
    return;
  }
  const int64_t receivedsize = cls.mw_download_size;
  const int receivedcrc = CL_DownloadChunksCrc(receivedsize);
  unsigned char* received = nullptr;
  if (cls.download_failed) {
    cl_download_given_up = true;  // said when the fragment came
  } else if (receivedsize == size && receivedcrc == crc) {
    received = CL_JoinDownloadChunks(receivedsize);
    const unsigned char* data = received;
    int64_t datasize = receivedsize;
    unsigned char* inflated = nullptr;
    if (cls.mw_download_deflate) {
      inflated = FS_Inflate(received, receivedsize, &datasize, cls.permanent_pool, CL_DownloadLimit());
      MEM_FREE(received);
      received = nullptr;
      if (!inflated) {
        Con_PrintText("Cannot inflate download, possibly corrupt or zlib not present\n");
        Con_PrintFormat("Download \"%s\" is corrupt (see above!)\n", cls.mw_download_name);
        cl_download_given_up = true;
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
                    cls.mw_download_name, size, crc, static_cast<int>(receivedsize), receivedcrc);
    CL_BeginDownloads(true);
  }
  if (received) MEM_FREE(received);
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
  // A server may only send what this client asked for. A demo carries the
  // client program it was recorded with.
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
  const int64_t limit = CL_DownloadLimit();
  if (size > limit) {
    Con_PrintFormat("cl_downloadbegin: \"%s\" is %u bytes, more than cl_maxdownloadsize (%lld), refused\n", name, size,
                    static_cast<long long>(limit));
    if (!demoprogram) CL_BeginDownloads(true);
    return;
  }
  Text_Snprintf(cls.mw_download_name, sizeof(cls.mw_download_name), "%s", name);
  cls.mw_download_max = static_cast<int>(size);
  cls.mw_download_size = 0;
  cls.mw_download_percent = 0;
  // Only the table of chunks now: their memory comes with the fragments.
  cls.download_chunk_count = static_cast<int>((size + DOWNLOAD_CHUNK_SIZE - 1) / DOWNLOAD_CHUNK_SIZE);
  cls.download_chunks = static_cast<unsigned char**>(
      MEM_ALLOC(cls.permanent_pool, sizeof(unsigned char*) * static_cast<size_t>(cls.download_chunk_count + 1)));
  cls.download_failed = false;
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
  if (!cls.download_chunks) {
    if (size > 0) Con_PrintFormat("CL_ParseDownload: received %i bytes with no download active\n", size);
    return true;
  }
  if (cls.download_failed) return true;
  // In 64 bits: no start and size can wrap past the buffer's end.
  const int64_t end = static_cast<int64_t>(start) + size;
  if (start < 0 || end > cls.mw_download_max) {
    // Nothing of it is kept; its end comes with the server's finish.
    Con_PrintFormat("Download of %s ended: %i bytes at %i lie outside its %i bytes\n", cls.mw_download_name, size,
                    start, cls.mw_download_max);
    CL_DropDownloadChunks();
    cls.download_failed = true;
    cls.mw_download_size = 0;
    return true;
  }
  CL_WriteDownloadFragment(start, data, size);
  // The file ends at the highest byte received, whatever came last.
  if (end > cls.mw_download_size) cls.mw_download_size = static_cast<int>(end);
  int64_t percent = cls.mw_download_max ? static_cast<int64_t>(cls.mw_download_size) * 100 / cls.mw_download_max : 100;
  cls.mw_download_percent = static_cast<int>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
  cls.mw_download_speed_count += size;
  return true;
}

static void CL_DownloadFinished_f() {
  if (Cmd_ArgCount() < 3) {
    Con_PrintText("Malformed cl_downloadfinished command\n");
    return;
  }
  cl_download_given_up = false;
  CL_StopDownload(atoi(Cmd_ArgAt(1)), atoi(Cmd_ArgAt(2)));
  CL_BeginDownloads(cl_download_given_up);
  cl_download_given_up = false;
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
  Cvar_RegisterVariable(&cl_maxdownloadsize);
  Cmd_AddCommand("cl_downloadbegin", CL_DownloadBegin_f, "");
  Cmd_AddCommand("cl_downloadfinished", CL_DownloadFinished_f,
                 "signals that a download has finished and provides the client with file size and crc to check its "
                 "integrity");
  Cmd_AddCommand("stopdownload", CL_StopDownload_f, "terminates a download");
  Cmd_AddCommand("nextul", CL_NextUpload_f, "sends next fragment of current upload buffer (screenshot for example)");
  Cmd_AddCommand("stopul", CL_StopUpload_f, "aborts current upload (screenshot for example)");
}
