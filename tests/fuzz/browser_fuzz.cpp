// Server-browser answers as they arrive from the network: status and
// information replies, MW status replies, legacy server-info replies and
// engine master lists (plain and extended), each filling the cache entry of
// a listed server; then the view is rebuilt under the input's sort choice.
// Each input starts from an empty cache.
#include <cstring>
#include <string>
#include "fuzz_support.h"
#include "host/host.h"
#include "net/upper/net_upper.h"
#include "net/upper/serverlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started;
  if (!started) {
    started = true;
    Fuzz_StartCore();
    Host_RegisterRconCommands();
    NetConn_Init();
    Fuzz_MarkStart();
  }
  FuzzInput in{data, size};
  const int kind = in.Byte() % 6;
  serverlist_sortbyfield = in.Byte() % 16;
  serverlist_sortflags = in.Byte() & 3;
  std::string body = in.Rest();
  static const char address[] = "127.0.0.1:26000";
  ServerList_AddAddress(1, address, false);
  NetAddress sender;
  KTNET_AddressFromString(&sender, address, 0);
  static const char* const prefixes[] = {"statusResponse\n", "infoResponse\n", "n", ""};
  static const char* const kinds[] = {"status", "info", "mwstatus", "legacyinfo"};
  if (kind < 4) {
    std::string packet = prefixes[kind] + body;
    NetConn_ClientBrowserPacket(kinds[kind], packet.data(), static_cast<int>(packet.size()), &sender);
  } else {
    ServerList_ParseMasterResponse(&sender, reinterpret_cast<const unsigned char*>(body.data()),
                                   static_cast<int>(body.size()), kind == 5);
  }
  ServerList_RebuildView();
  ServerList_FreeCache();
  Fuzz_RestoreStart();
  return 0;
}
