// Memory transfers over HTTP, HTTPS and FTP through libcurl's multi
// interface: the programs' uri_get requests. One multi handle, made on the
// first request; Curl_Run performs and ends what finished.
#include <curl/curl.h>
#include <cstring>
#include "core/console.h"
#include "core/mem.h"
#include "host/host.h"
#include "net/net.h"

namespace {

// Each download is one CurlTransfer, linked in curl_transfers and attached to its easy handle both
// as write target and as private pointer. Curl_BeginToMemory starts it, Curl_WriteToMemory fills
// the buffer while Curl_Run drives libcurl, and Curl_EndTransfer reports the result. The buffer
// stays the caller's and must live until the completion runs. Nothing moves unless Curl_Run is
// called regularly.
struct CurlTransfer {
  CurlTransfer* next;
  CURL* easy;
  unsigned char* buffer;
  size_t size;
  size_t received;
  CurlCompletion done;
  void* context;
  bool followredirects;
};

CURLM* curl_multi;
CurlTransfer* curl_transfers;
// Kept apart from curl_multi, so a retry after a failed curl_multi_init does not repeat the global
// set-up.
bool curl_global_ready;

bool Curl_MakeMulti() {
  if (curl_multi) return true;
  if (!curl_global_ready) {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
    curl_global_ready = true;
  }
  curl_multi = curl_multi_init();
  return curl_multi != nullptr;
}

// received never exceeds size, so the subtraction cannot wrap. With size 100 and 90 received, a
// block of 20 is refused whole and received stays 90. No terminating zero is added.
size_t Curl_WriteToMemory(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<CurlTransfer*>(userdata);
  size_t n = size * count;
  // Refusing bytes beyond the buffer makes libcurl end the transfer.
  if (n > t->size - t->received) return 0;
  memcpy(t->buffer + t->received, data, n);
  t->received += n;
  return n;
}

// Unlinks the transfer, runs its completion and frees it.
void Curl_EndTransfer(CurlTransfer* t, int status) {
  for (CurlTransfer** link = &curl_transfers; *link; link = &(*link)->next)
    if (*link == t) {
      *link = t->next;
      break;
    }
  curl_multi_remove_handle(curl_multi, t->easy);
  curl_easy_cleanup(t->easy);
  // The completion runs last, from copies, when the transfer is already unlinked and freed, so it
  // may start another transfer.
  CurlCompletion done = t->done;
  void* context = t->context;
  size_t received = t->received;
  MEM_FREE(t);
  done(status, received, context);
}

bool Curl_SchemeAllowed(const char* uri) {
  return !strncmp(uri, "http://", 7) || !strncmp(uri, "https://", 8) || !strncmp(uri, "ftp://", 6);
}

}  // namespace

// Returns false when nothing was started, and done is then not called. After true, done is called
// once, from Curl_Run or Curl_Shutdown.
bool Curl_BeginToMemory(const char* uri, unsigned char* buffer, size_t size, CurlCompletion done, void* context,
                        bool followredirects) {
  if (!Curl_SchemeAllowed(uri)) {
    Con_PrintFormat("Curl_Begin(\"%s\"): nasty URL scheme rejected\n", uri);
    return false;
  }
  if (!Curl_MakeMulti()) return false;
  CURL* easy = curl_easy_init();
  if (!easy) return false;
  auto* t = static_cast<CurlTransfer*>(MEM_ALLOC(Mem_ZonePool, sizeof(CurlTransfer)));
  *t = CurlTransfer{curl_transfers, easy, buffer, size, 0, done, context, followredirects};
  Con_DevPrintFormat("Downloading %s -> memory\n", uri);
  curl_easy_setopt(easy, CURLOPT_URL, uri);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, host_versionstring);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, followredirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Curl_WriteToMemory);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 256L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 45L);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, t);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
  if (curl_multi_add_handle(curl_multi, easy) != CURLM_OK) {
    curl_easy_cleanup(easy);
    MEM_FREE(t);
    return false;
  }
  // Linked only after libcurl accepted the handle, so the failure path above has nothing to
  // unlink.
  curl_transfers = t;
  return true;
}

void Curl_Init() { Curl_MakeMulti(); }

void Curl_Run() {
  if (!curl_multi || !curl_transfers) return;
  int running = 0;
  while (curl_multi_perform(curl_multi, &running) == CURLM_CALL_MULTI_PERFORM) {
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(curl_multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CurlTransfer* t = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
    if (!t) continue;
    int status = -1;
    if (message->data.result == CURLE_OK) {
      long code = 0;
      curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &code);
      // 200 gives status 0 and 404 gives 404. A transfer that libcurl itself failed keeps -1.
      status = code >= 400 && code < 600 ? static_cast<int>(code) : 0;
      // A redirect that was not followed did not reach the body asked for.
      if (!t->followredirects && code >= 300 && code < 400) status = static_cast<int>(code);
    }
    Curl_EndTransfer(t, status);
  }
}

// The order matters: easy handles leave the multi handle before it is cleaned up, and the global
// clean-up comes last. The cleared state lets a later request set everything up again.
void Curl_Shutdown() {
  while (curl_transfers) Curl_EndTransfer(curl_transfers, -2);  // aborted
  if (curl_multi) curl_multi_cleanup(curl_multi);
  curl_multi = nullptr;
  if (curl_global_ready) curl_global_cleanup();
  curl_global_ready = false;
}
