// The HTTP, HTTPS and FTP download queue on libcurl's multi interface:
// queueing, the per-frame step that performs, starts and paces transfers,
// the end of a download (packs mounted behind all other data), cancelling,
// and the status lines. Files go below "dlcache/" in the write directory;
// memory downloads (the programs' uri_get) into the caller's buffer.
#include <curl/curl.h>
#include <strings.h>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include "client/client.h"
#include "core/console.h"
#include "core/info.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "net/net.h"
#include "net/upper/net_curl_local.h"
#include "net/upper/net_upper.h"

namespace {

// Moves a download from a queue entry through a libcurl transfer to a finished file or filled
// buffer. Curl_Begin checks the request and links an entry; Curl_Run, called regularly, advances
// the running transfers, ends the finished ones, starts queued ones up to the limit and sets the
// time of its next turn. An entry leaves by Curl_EndDownload or Curl_CancelDownload, which notify
// its owner, release its resources, update the shared counters and free it. These values say how a
// transfer ended, and so what becomes of its partial file.
enum CurlEnd { CURL_END_OK, CURL_END_FAILED, CURL_END_ABORTED, CURL_END_SERVER_ERROR };

// One queue entry, allocated from the zone pool and freed when it ends. Pointers to it also sit in
// the easy handle and in the callback data, so it must outlive both.
struct CurlDownload {
  char name[1024];
  char url[1024];
  char referer[256];
  VFile* stream;
  // Bytes already on disk when the transfer began; bytes_received doesn't include them.
  int64_t startpos;
  CURL* transfer;
  // Set once the transfer is in the multi handle; tells whether the entry is counted in
  // curl_running.
  bool started;
  bool pack;
  // Whether the end of this entry is counted in curl_pending.
  bool forthismap;
  uint32_t bytes_received;
  // In KiB per second; 0 sets no limit of its own.
  double maxspeed;
  // Belongs to the caller and must stay valid until the completion call. Null means the download
  // goes to a file.
  unsigned char* buffer;
  uint32_t buffersize;
  CurlCallback callback;
  void* callback_data;
  CurlCompletion completion;  // the memory form of uri_get
  bool followredirects;
  int64_t range_total;  // the full length a "416" answer named, or -1
  CurlDownload* prev;
  CurlDownload* next;
};

CURLM* curl_multi;
bool curl_global_ready;
CurlDownload* curl_downloads;
int curl_running;
// Received by all transfers together since the last pacing step.
uint32_t curl_bytes_since_pacing;
double curl_next_service;

// Can be called again after a failure: the global setup is remembered on its own, so it is not
// repeated when just the multi handle is lacking.
bool Curl_MakeMulti() {
  if (curl_multi) return true;
  if (!curl_global_ready) {
    if (curl_global_init(CURL_GLOBAL_NOTHING) != CURLE_OK) return false;
    curl_global_ready = true;
  }
  curl_multi = curl_multi_init();
  return curl_multi != nullptr;
}

size_t Curl_WriteCallback(char* data, size_t size, size_t count, void* userdata) {
  auto* d = static_cast<CurlDownload*>(userdata);
  size_t n = size * count;
  size_t written = n;
  if (d->buffer) {
    // Refusing bytes beyond the buffer makes libcurl end the transfer.
    if (n > static_cast<size_t>(d->buffersize - d->bytes_received)) return 0;
    memcpy(d->buffer + d->bytes_received, data, n);
  } else if (d->stream) {
    int64_t result = FS_WriteBytes(d->stream, data, static_cast<int64_t>(n));
    // A return value below n tells libcurl that the write failed, which ends the transfer.
    written = result < 0 ? 0 : static_cast<size_t>(result);
  }
  d->bytes_received += static_cast<uint32_t>(n);
  curl_bytes_since_pacing += static_cast<uint32_t>(n);
  return written;
}

// Notes the full length of a "416" answer ("Content-Range: bytes */N").
size_t Curl_HeaderCallback(char* data, size_t size, size_t count, void* userdata) {
  auto* d = static_cast<CurlDownload*>(userdata);
  size_t n = size * count;
  static const char key[] = "content-range:";
  if (n > sizeof(key) && !strncasecmp(data, key, sizeof(key) - 1)) {
    std::string value(data + sizeof(key) - 1, n - (sizeof(key) - 1));
    size_t star = value.find("*/");
    if (star != std::string::npos) d->range_total = strtoll(value.c_str() + star + 2, nullptr, 10);
  }
  return n;
}

// Of HTTP, HTTPS and FTP, those this libcurl was built with: libcurl
// refuses a list that names a scheme it lacks (HTTPS without TLS).
static const std::string& Curl_WebProtocols() {
  static std::string list;
  static bool listed;
  if (listed) return list;
  // Set before the search, so an empty outcome is remembered too.
  listed = true;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  for (const char* wanted : {"http", "https", "ftp"})
    for (const char* const* offered = info ? info->protocols : nullptr; offered && *offered; offered++)
      if (!strcmp(*offered, wanted)) {
        if (!list.empty()) list += ',';
        list += wanted;
      }
  return list;
}

// Restricts redirects as well as the first request, since a server could otherwise redirect to
// another scheme. An empty list counts as failure, and the caller then stops the download.
bool Curl_RestrictToWebProtocols(void* transfer) {
  const std::string& protocols = Curl_WebProtocols();
  return !protocols.empty() && curl_easy_setopt(transfer, CURLOPT_PROTOCOLS_STR, protocols.c_str()) == CURLE_OK &&
         curl_easy_setopt(transfer, CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str()) == CURLE_OK;
}

// The file of a download is built as "<name>.tmp" and takes its name only
// once complete; what an interrupted attempt leaves there is resumed.
void Curl_RemovePartialFile(const char* name) {
  char temp[1100];
  Text_Snprintf(temp, sizeof(temp), "%s.tmp", name);
  FS_RemoveRealFile(temp);
}

// Leaves the entry's own links as they are, because both callers free it straight after.
void Curl_Unlink(CurlDownload* d) {
  if (d->prev)
    d->prev->next = d->next;
  else
    curl_downloads = d->next;
  if (d->next) d->next->prev = d->prev;
}

// libcurl wants an easy handle taken out of the multi handle before it is cleaned up. When a
// download is cancelled, the stream is still open and its partial file is put aside here;
// Curl_EndDownload has dealt with the stream before.
void Curl_ReleaseTransfer(CurlDownload* d) {
  if (d->transfer) {
    curl_multi_remove_handle(curl_multi, d->transfer);
    curl_easy_cleanup(d->transfer);
    d->transfer = nullptr;
  }
  FS_SuspendReplacement(d->stream);
  d->stream = nullptr;
}

// Status is 0 for success, negative for a local or unknown failure, and otherwise the server's
// response code. The completion form gets no buffer pointer.
void Curl_Notify(CurlDownload* d, int status) {
  if (d->completion)
    d->completion(status, d->bytes_received, d->callback_data);
  else
    d->callback(status, d->bytes_received, d->buffer, d->callback_data);
}

// Frees d in every case, so callers must not use it afterwards. The 416 case covers a file that
// was already whole: with 5000 bytes on disk and a total of 5000, there was nothing left to send.
void Curl_EndDownload(CurlDownload* d, CurlEnd end, long code) {
  // A resumed file the server calls complete is complete: keep it.
  if (end == CURL_END_SERVER_ERROR && code == 416 && !d->buffer && d->startpos > 0 && d->range_total == d->startpos)
    end = CURL_END_OK;
  if (d->stream) {
    // The finished file takes its name now; a failed write or close fails the
    // download (the line saying so is printed) and leaves no file behind.
    if (end == CURL_END_OK) {
      if (FS_CloseFile(d->stream) != 0) end = CURL_END_FAILED;
    } else if (end == CURL_END_SERVER_ERROR) {
      // A later attempt must start over rather than resume an error page.
      FS_AbandonReplacement(d->stream);
    } else {
      FS_SuspendReplacement(d->stream);
    }
    d->stream = nullptr;
  }
  // Taken after the close, which may have turned success into failure.
  bool ok = end == CURL_END_OK;
  switch (end) {
    case CURL_END_OK: Curl_Notify(d, 0); break;
    case CURL_END_FAILED: Curl_Notify(d, -1); break;
    case CURL_END_ABORTED: Curl_Notify(d, -2); break;
    // A 404 is passed on as 404; without a code the status is -3.
    case CURL_END_SERVER_ERROR: Curl_Notify(d, code ? static_cast<int>(code) : -3); break;
  }
  Curl_ReleaseTransfer(d);
  // Mounting needs the file under its final name, which the close above gave it. A pack that can't
  // be mounted is deleted and counted as failed.
  if (ok && d->pack && !Curl_MountDownloadedPack(d->name, nullptr)) {
    FS_RemoveRealFile(d->name);
    ok = false;
  }
  Curl_Unlink(d);
  // Entries that failed before joining the multi handle were not counted as running.
  if (d->started) curl_running--;
  if (d->forthismap) (ok ? curl_pending.succeeded : curl_pending.failed)++;
  MEM_FREE(d);
}

// The notification comes first, while the entry and the name that callback_data may point to still
// exist. For the map's counters a cancelled download is a failed one.
void Curl_CancelDownload(CurlDownload* d) {
  Curl_Notify(d, -2);
  Curl_ReleaseTransfer(d);
  Curl_Unlink(d);
  if (d->started) curl_running--;
  if (d->forthismap) curl_pending.failed++;
  MEM_FREE(d);
}

void Curl_PrintResult(int status, size_t, unsigned char*, void* data) {
  if (!developer.integer) return;
  const char* name = static_cast<const char*>(data);
  switch (status) {
    case 0: Con_DevPrintFormat("Download of %s: OK\n", name); break;
    case -1: Con_DevPrintFormat("Download of %s: FAILED\n", name); break;
    case -2: Con_DevPrintFormat("Download of %s: ABORTED\n", name); break;
    case -3: Con_DevPrintFormat("Download of %s: (unknown server error)\n", name); break;
    case -4: Con_DevPrintFormat("Download of %s: (unknown client error)\n", name); break;
    // Reached by server response codes, which are positive.
    default: Con_DevPrintFormat("Download of %s: %d\n", name, status); break;
  }
}

// Sets the transfer up and hands it to the multi handle; false (the
// download ended as failed) when it cannot run.
bool Curl_StartDownload(CurlDownload* d) {
  // Memory downloads start from the beginning each time, as nothing of an earlier attempt is kept.
  if (d->buffer) {
    if (developer.integer) Con_DevPrintFormat("Downloading %s -> memory\n", d->url);
    d->startpos = 0;
  } else {
    // The line is left open: the resume note and the dots complete it, and the failure message
    // starts with its own line break.
    Con_PrintFormat("Downloading %s -> %s", d->url, d->name);
    d->stream = FS_OpenReplacement(d->name, true, false);
    if (!d->stream) {
      Con_PrintFormat("\nFAILED: Could not open output file %s\n", d->name);
      Curl_EndDownload(d, CURL_END_FAILED, 0);
      return false;
    }
    // The end of what an earlier attempt left is the resume position; a new file gives 0.
    FS_SeekFile(d->stream, 0, SEEK_END);
    d->startpos = FS_FilePosition(d->stream);
    if (d->startpos > 0) Con_PrintFormat(", resuming from position %ld", static_cast<long>(d->startpos));
    Con_PrintText("...\n");
  }
  d->transfer = curl_easy_init();
  if (!d->transfer) {
    Curl_EndDownload(d, CURL_END_FAILED, 0);
    return false;
  }
  CURL* t = d->transfer;
  // Goes through the function pointer defined below, and must succeed before the URL is set and
  // the transfer can run.
  if (!curl_restrict_protocols(t)) {
    // Going on could fetch any scheme libcurl knows (file://, ...).
    Con_PrintFormat("^1ERROR:^7 libcurl refused to limit %s to HTTP, HTTPS and FTP; download stopped\n", d->url);
    Curl_EndDownload(d, CURL_END_FAILED, 0);
    return false;
  }
  curl_easy_setopt(t, CURLOPT_URL, d->url);
  curl_easy_setopt(t, CURLOPT_USERAGENT, host_versionstring);
  curl_easy_setopt(t, CURLOPT_REFERER, d->referer);
  curl_easy_setopt(t, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(d->startpos));
  curl_easy_setopt(t, CURLOPT_FOLLOWLOCATION, d->followredirects ? 1L : 0L);
  curl_easy_setopt(t, CURLOPT_WRITEFUNCTION, Curl_WriteCallback);
  curl_easy_setopt(t, CURLOPT_WRITEDATA, d);
  curl_easy_setopt(t, CURLOPT_HEADERFUNCTION, Curl_HeaderCallback);
  curl_easy_setopt(t, CURLOPT_HEADERDATA, d);
  // Together with the next option, ends a transfer that stays below 256 bytes per second for 45
  // seconds, so a stalled server can't hold a slot forever.
  curl_easy_setopt(t, CURLOPT_LOW_SPEED_LIMIT, 256L);
  curl_easy_setopt(t, CURLOPT_LOW_SPEED_TIME, 45L);
  // Lets Curl_Run find the entry again from the easy handle of a finished transfer.
  curl_easy_setopt(t, CURLOPT_PRIVATE, d);
  curl_easy_setopt(t, CURLOPT_NOSIGNAL, 1L);
  if (curl_multi_add_handle(curl_multi, t) != CURLM_OK) {
    Curl_EndDownload(d, CURL_END_FAILED, 0);
    return false;
  }
  // Counted only after the multi handle took the transfer, so the failure paths above have nothing
  // to undo.
  curl_running++;
  d->started = true;
  return true;
}

// scheme + ":///" + path and scheme + "://:" + port + path name the game
// server's host.
std::string Curl_FillInHost(const char* url) {
  const char* colon = strchr(url, ':');
  if (!colon || (strncmp(colon, ":///", 4) && strncmp(colon, "://:", 4))) return url;
  char host[128];
  InfoString_GetValue(cl.mw_serverinfo, "*ip", host, sizeof(host));
  // Cuts the game server's port off, which is not the web server's.
  host[strcspn(host, ":")] = 0;
  if (!host[0]) return url;
  return std::string(url, colon) + "://" + host + (colon + 3);
}

// Ignores case, so two names that differ in case alone can't be queued for the same file on a file
// system that ignores it too.
CurlDownload* Curl_FindByName(const char* name) {
  for (CurlDownload* d = curl_downloads; d; d = d->next)
    if (!strcasecmp(d->name, name)) return d;
  return nullptr;
}

// Looks at the first four bytes for a zip or PACK signature; a shorter or unopenable file is no
// pack.
bool Curl_IsPackData(const char* name) {
  VFile* file = FS_OpenVirtualFile(name, true);
  if (!file) return false;
  unsigned char magic[4] = {};
  int64_t n = FS_Read(file, magic, 4);
  FS_CloseFile(file);
  return n == 4 && (!memcmp(magic, "PK\x03\x04", 4) || !memcmp(magic, "PACK", 4));
}

}  // namespace

bool (*curl_restrict_protocols)(void* transfer) = Curl_RestrictToWebProtocols;

bool Curl_MountDownloadedPack(const char* name, bool* already_loaded) {
  return FS_MountDownloadedPack(name, already_loaded);
}

// Returns true only when a new entry was queued. False also covers cases that are no error, such
// as a pack that is already there. No transfer starts here.
bool Curl_Begin(const char* urltext, const char* name, bool pack, bool forthismap, unsigned char* buffer,
                size_t buffersize, CurlCallback callback, void* callback_data, double maxspeed) {
  std::string url = Curl_FillInHost(urltext);
  std::string localname = name ? name : url;
  if (!buffer) {
    size_t slash = localname.rfind('/');
    if (slash != std::string::npos) localname.erase(0, slash + 1);
    localname.resize(localname.find('?') == std::string::npos ? localname.size() : localname.find('?'));
    // The prefix has 8 characters, so the size test below refuses a name with nothing after it;
    // the upper limit keeps it within the entry's name field.
    localname = "dlcache/" + localname;
    // The name is chosen by whoever sent the command: it must stay a plain
    // file below "dlcache/".
    if (FS_ClassifyPath(localname.c_str(), false) || localname.size() <= 8 || localname.size() >= 1024) {
      Con_PrintFormat("Curl_Begin(\"%s\"): nasty file name \"%s\" rejected\n", url.c_str(), localname.c_str());
      return false;
    }
    if (CurlDownload* queued = Curl_FindByName(localname.c_str())) {
      Con_PrintFormat("Can't download %s, already getting it from %s!\n", localname.c_str(), queued->url);
      // The flag guards the counter, so repeated requests for the same file add it to the map's
      // total once.
      if (forthismap && !queued->forthismap) {
        queued->forthismap = true;
        curl_pending.added++;
      }
      return false;
    }
    if (pack && FS_HasFile(localname.c_str())) {
      bool already = false;
      if (Curl_MountDownloadedPack(localname.c_str(), &already)) {
        if (developer.integer) Con_DevPrintFormat("%s already exists, not downloading!\n", localname.c_str());
        if (already) {
          if (developer.integer) Con_DevPrintText("(pak was already loaded)\n");
        } else if (forthismap) {
          // No transfer will run, so the file is entered as added and finished at once to keep the
          // totals level.
          curl_pending.added++;
          curl_pending.succeeded++;
        }
        return false;
      }
      if (!Curl_IsPackData(localname.c_str())) {
        if (developer.integer)
          Con_DevPrintFormat("Detected non-PAK %s, clearing and NOT resuming.\n", localname.c_str());
        // The partial file goes too, or the new download would resume from data that may be just
        // as wrong.
        FS_RemoveRealFile(localname.c_str());
        Curl_RemovePartialFile(localname.c_str());
      }
    }
  }
  // Tested after the host was filled in, for memory downloads too. The comparison is exact, so an
  // upper-case scheme is refused.
  if (strncmp(url.c_str(), "http://", 7) && strncmp(url.c_str(), "ftp://", 6) && strncmp(url.c_str(), "https://", 8)) {
    Con_PrintFormat("Curl_Begin(\"%s\"): nasty URL scheme rejected\n", url.c_str());
    return false;
  }
  if (url.size() >= 1024 || !Curl_MakeMulti()) return false;
  // Comes after the last refusal, so each entry added here is later counted as succeeded or
  // failed, unless its mark is cleared first.
  if (forthismap) curl_pending.added++;
  auto* d = static_cast<CurlDownload*>(MEM_ALLOC(Mem_ZonePool, sizeof(CurlDownload)));
  memset(d, 0, sizeof(*d));
  Text_Snprintf(d->name, sizeof(d->name), "%s", localname.c_str());
  Text_Snprintf(d->url, sizeof(d->url), "%s", url.c_str());
  if (cls.connection) {
    char address[128];
    KTNET_AddressToString(&cls.connection->peeraddress, address, sizeof(address), 1);
    Text_Snprintf(d->referer, sizeof(d->referer), "nf://%s/", address);
  } else {
    Text_Snprintf(d->referer, sizeof(d->referer), "nf://localhost/");
  }
  // A memory download has no file to mount.
  d->pack = pack && !buffer;
  d->forthismap = forthismap;
  d->maxspeed = maxspeed;
  d->buffer = buffer;
  d->buffersize = static_cast<uint32_t>(buffersize);
  d->callback = callback ? callback : Curl_PrintResult;
  // The default callback prints the name stored in the entry itself, which is why the entry is
  // freed after notification.
  d->callback_data = callback ? callback_data : d->name;
  d->followredirects = true;
  d->range_total = -1;
  // New entries go to the front, so the latest request is started first. Curl_BeginToMemory relies
  // on this to find the entry it just queued.
  d->next = curl_downloads;
  if (curl_downloads) curl_downloads->prev = d;
  curl_downloads = d;
  return true;
}

bool Curl_BeginToMemory(const char* uri, unsigned char* buffer, size_t size, CurlCompletion done, void* context,
                        bool followredirects) {
  if (!Curl_Begin(uri, nullptr, false, false, buffer, size, nullptr, context, 0)) return false;
  // Curl_Begin has only queued the entry, so these fields can still be changed before any transfer
  // uses them. The context must be set again because, without a callback, Curl_Begin stored the
  // name there.
  curl_downloads->completion = done;
  curl_downloads->callback_data = context;
  curl_downloads->followredirects = followredirects;
  return true;
}

void Curl_Init() { Curl_MakeMulti(); }

void Curl_Run() {
  curl_pending.keep = false;
  if (!cl_curl_enabled.integer) return;
  Curl_RunCompletionCommand();
  // Pacing works by staying away: until the time is reached, no data is taken from libcurl.
  if (!curl_downloads || Sys_DoubleTime() < curl_next_service) return;

  if (curl_running) {
    int running = 0;
    // Older libcurl versions return this code to ask for another call at once.
    while (curl_multi_perform(curl_multi, &running) == CURLM_CALL_MULTI_PERFORM) {
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(curl_multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CurlDownload* d = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&d));
      if (!d) continue;
      CurlEnd end = CURL_END_OK;
      long code = 0;
      if (message->data.result == CURLE_OK) {
        curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &code);
        // libcurl reports CURLE_OK even when an HTTP server answers with an error page, so the
        // response code has to be checked separately.
        if (code >= 400 && code < 600) end = CURL_END_SERVER_ERROR;
        // A redirect that was not followed did not reach the body asked for.
        if (!d->followredirects && code >= 300 && code < 400) end = CURL_END_SERVER_ERROR;
      } else {
        end = CURL_END_FAILED;
        code = message->data.result;
      }
      // The message was read out before this call, because removing the easy handle makes it
      // invalid.
      Curl_EndDownload(d, end, code);
    }
  }

  int limit = cl_curl_maxdownloads.integer;
  for (CurlDownload* d = curl_downloads; d && curl_running < limit;) {
    // Fetched first, since a failed start frees d. Such a failure also ends this pass, and the
    // remaining entries wait for the next one.
    CurlDownload* next = d->next;
    if (!d->started && !Curl_StartDownload(d)) break;
    d = next;
  }

  // The strictest limit wins and holds for all transfers together, and entries still queued count
  // too. With 300 from the cvar and 100 from one entry the speed is 100; 0 means unlimited.
  double speed = cl_curl_maxspeed.value;
  for (CurlDownload* d = curl_downloads; d; d = d->next)
    if (d->maxspeed > 0 && (speed <= 0 || d->maxspeed < speed)) speed = d->maxspeed;
  double now = Sys_DoubleTime();
  if (speed > 0) {
    // Waits as long as the bytes just received should have taken: 51200 bytes at 100 KiB per
    // second delay the next turn by 0.5 seconds.
    curl_next_service = now + curl_bytes_since_pacing / (speed * 1024);
    curl_bytes_since_pacing = 0;
  } else {
    curl_next_service = now;
  }
}

void Curl_AbortAll() {
  while (curl_downloads) Curl_CancelDownload(curl_downloads);
}

bool Curl_CancelByName(const char* name) {
  CurlDownload* d = Curl_FindByName(name);
  if (!d) return false;
  Curl_CancelDownload(d);
  return true;
}

// The downloads go on, but their ends no longer change the map's counters.
void Curl_ClearForThisMapMarks() {
  for (CurlDownload* d = curl_downloads; d; d = d->next) d->forthismap = false;
}

// Downloads are cancelled first, as their easy handles must leave the multi handle before it is
// cleaned up; the global cleanup comes last.
void Curl_Shutdown() {
  Curl_FreeRequiredFiles();
  Curl_AbortAll();
  if (curl_multi) curl_multi_cleanup(curl_multi);
  curl_multi = nullptr;
  if (curl_global_ready) curl_global_cleanup();
  curl_global_ready = false;
}

static void Curl_Progress(const CurlDownload* d, double* progress, double* speed) {
  *progress = *speed = 0;
  if (!d->transfer) return;
  curl_off_t length = -1, rate = 0;
  curl_easy_getinfo(d->transfer, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  curl_easy_getinfo(d->transfer, CURLINFO_SPEED_DOWNLOAD_T, &rate);
  // For a resumed transfer the length covers just the remainder, so startpos is added on both
  // sides: 1000 on disk, 500 received and 3000 to come in this transfer give 1500 / 4000, or
  // 37.5%. An unknown length leaves the progress at 0.
  if (length > 0) *progress = static_cast<double>(d->startpos + d->bytes_received) / (d->startpos + length);
  *speed = static_cast<double>(rate);
}

void Curl_PrintInfo() {
  if (!curl_downloads) {
    Con_PrintText("No downloads running.\n");
    return;
  }
  Con_PrintText("Currently running downloads:\n");
  for (CurlDownload* d = curl_downloads; d; d = d->next) {
    Con_PrintFormat("  %s -> %s ", d->url, d->name);
    if (!d->transfer) {
      Con_PrintText("(queued)\n");
      continue;
    }
    double progress, speed;
    Curl_Progress(d, &progress, &speed);
    Con_PrintFormat("(%.1f%% @ %.1f KiB/s)\n", progress * 100, speed / 1024);
  }
}

// The array comes from the zone pool and is the caller's to free. It is null when there is nothing
// to show, though extra may still have been filled.
CurlStatusLine* Curl_DownloadStatusLines(int* count, char* extra, size_t extrasize) {
  *count = 0;
  if (extra && extrasize) extra[0] = 0;
  int n = 0;
  for (CurlDownload* d = curl_downloads; d; d = d->next)
    if (!d->buffer || developer.integer) n++;
  if (extra && extrasize) Curl_PendingText(extra, extrasize);
  if (!n) return nullptr;
  auto* lines = static_cast<CurlStatusLine*>(MEM_ALLOC(Mem_ZonePool, sizeof(CurlStatusLine) * n));
  int i = 0;
  for (CurlDownload* d = curl_downloads; d; d = d->next) {
    // Must match the condition of the count above, or the array would have the wrong size.
    if (d->buffer && !developer.integer) continue;
    CurlStatusLine* line = &lines[i++];
    memset(line, 0, sizeof(*line));
    Text_Snprintf(line->name, sizeof(line->name), "%s", d->name);
    line->queued = !d->transfer;
    double progress, speed;
    Curl_Progress(d, &progress, &speed);
    line->progress = progress;
    line->speed = speed;
  }
  *count = n;
  return lines;
}
