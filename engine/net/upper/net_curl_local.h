// What the download files share: the pending-command state of downloads
// started for this map, the settings, and the queue's own helpers the
// command needs. The queue lives in net_curl.cpp (libcurl) or
// net_curl_none.cpp (builds without it).
#pragma once
#include <cstddef>
#include "core/cvar.h"

struct CurlPendingState {
  int added, succeeded, failed;  // downloads for this map
  char success_command[256];
  char failure_command[256];
  bool keep;  // set while the client drops a connection for a reconnect
};
extern CurlPendingState curl_pending;

extern Cvar cl_curl_enabled;
extern Cvar cl_curl_maxdownloads;
extern Cvar cl_curl_maxspeed;
extern Cvar sv_curl_defaulturl;
extern Cvar sv_curl_serverpackages;
extern Cvar sv_curl_maxspeed;

// The loading screen's "(will ... when done)" text, or "".
void Curl_PendingText(char* extra, size_t size);
// Clears the for-this-map marks of every queued download.
void Curl_ClearForThisMapMarks();
// Prints the "--info" listing.
void Curl_PrintInfo();
// Cancels the first download whose local name equals name (any case); false
// when there is none.
bool Curl_CancelByName(const char* name);
void Curl_FreeRequiredFiles();
// Limits a transfer (a libcurl easy handle) to HTTP, HTTPS and FTP, its
// redirects too; false when libcurl refuses. Tests put their own here.
extern bool (*curl_restrict_protocols)(void* transfer);
// Mounts a downloaded pack at the lowest priority; false when it does not load.
bool Curl_MountDownloadedPack(const char* name, bool* already_loaded);
