// The download queue of builds without libcurl: nothing is ever queued, so
// no download is pending and there is nothing to list or cancel.
#include "core/console.h"
#include "fs/fs.h"
#include "net/net.h"
#include "net/upper/net_curl_local.h"
#include "net/upper/net_upper.h"

bool (*curl_restrict_protocols)(void* transfer) = nullptr;

bool Curl_Begin(const char* url, const char*, bool, bool, unsigned char*, size_t, CurlCallback, void*, double) {
  Con_PrintFormat("Curl_Begin(\"%s\"): this build has no HTTP/FTP download support\n", url);
  return false;
}
bool Curl_BeginToMemory(const char*, unsigned char*, size_t, CurlCompletion, void*, bool) { return false; }
bool Curl_MountDownloadedPack(const char* name, bool* already_loaded) {
  return FS_MountDownloadedPack(name, already_loaded);
}
void Curl_Init() {}
void Curl_Run() {
  curl_pending.keep = false;
  if (cl_curl_enabled.integer) Curl_RunCompletionCommand();
}
void Curl_AbortAll() {}
bool Curl_CancelByName(const char*) { return false; }
void Curl_ClearForThisMapMarks() {}
void Curl_PrintInfo() { Con_PrintText("No downloads running.\n"); }
void Curl_Shutdown() { Curl_FreeRequiredFiles(); }
CurlStatusLine* Curl_DownloadStatusLines(int* count, char* extra, size_t extrasize) {
  *count = 0;
  if (extra && extrasize) Curl_PendingText(extra, extrasize);
  return nullptr;
}
