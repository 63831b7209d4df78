// Placeholder network services that later work builds: master servers and
// heartbeats, the server browser and downloads.
#include "net/net.h"

void ServerList_ParseFavorites() {}
void NetConn_ScheduleHeartbeat(int) {}
// Browser answers are recognised by the client's router and dropped here.
void NetConn_ClientBrowserPacket(const char*, const char*, int, const NetAddress*) {}

void Curl_InitCommands() {}
