// Placeholder network services that later work builds: master servers and
// heartbeats, the server browser and entity databases.
#include "net/net.h"

void ServerList_ParseFavorites() {}
void NetConn_ScheduleHeartbeat(int) {}
// Browser answers are recognised by the client's router and dropped here.
void NetConn_ClientBrowserPacket(const char*, const char*, int, const NetAddress*) {}

void EntityFrame_FreeDatabase(EntityFrameDatabase*) {}
void EntityFrame4_FreeDatabase(EntityFrame4Database*) {}

