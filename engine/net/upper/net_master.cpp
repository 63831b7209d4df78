// Master servers and server queries: the heartbeats of a public server, the
// list requests to the masters and the LAN broadcast, the parsing of the
// master lists, the paced status queries to every listed server, and the
// answers that fill each server's cache entry.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/args.h"
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/mem.h"
#include "core/msg.h"
#include "host/host.h"
#include "menu/menu.h"
#include "net/upper/net_upper.h"
#include "net/upper/serverlist.h"
#include "server/server.h"

// Finds game servers and announces this one. A query pass asks masters and the local network on
// the client sockets that are not loopback, and notes which masters were asked; their lists become
// cache entries, and ServerList_PaceQueries spreads the status requests to those entries over
// frames. Answers enter through NetConn_ClientBrowserPacket, get their cache index and ping from
// ServerList_QueueQuery, and end in ServerList_FormatEntry. The text form of an address is the key
// that joins these steps. Growing the cache can move it, so functions hand each other indexes and
// take pointers afresh.
enum : int { ENGINE_MASTER_PORT = 27950, MW_MASTER_PORT = 27000, MAX_ASKED_MASTERS = 16 };

static const char heartbeat_packet[] = "\377\377\377\377heartbeat Nightforge\n";

double serverlist_masterquerytime;
int serverlist_masterquerycount;
int serverlist_masterreplycount;
int serverlist_serverquerycount;
int serverlist_serverreplycount;
bool serverlist_consoleoutput;
// Set by ServerList_PaceQueries when it starts a scan and cleared again at the first entry that
// still waits for an answer, so true means the last scan found nothing left to do.
bool serverlist_querysleep = true;
// ServerList_PaceQueries sends nothing before this time.
double serverlist_querywaittime;
double serverlist_nextheartbeattime;
// Query allowance not yet spent. It keeps its fraction between frames, as a rate below one query
// per frame would otherwise round down to nothing.
double serverlist_queryaccumulator;

// Its address type also selects the sockets that broadcast: the LAN request goes out on sockets of
// the same type.
NetAddress serverlist_broadcastaddress = {NETADDRESSTYPE_INET4, 26000, {255, 255, 255, 255}};

// The built-in rows stay empty until the project runs masters of its own.
ServerListMWMaster serverlist_mwmasters[SERVERLIST_MWMASTERCOUNT] = {
    {"sv_mwmaster1", ""},      {"sv_mwmaster2", ""},      {"sv_mwmaster3", ""},
    {"sv_mwmaster4", ""},      {"sv_mwmasterextra1", ""}, {"sv_mwmasterextra2", ""},
    {"sv_mwmasterextra3", ""}, {"sv_mwmasterextra4", ""}, {"sv_mwmasterextra5", ""},
};

// The masters asked in this pass: only their lists are taken.
static struct {
  NetAddress address;
  // The kind of list that was asked for; AskedMaster wants this to match as well as the address.
  bool mw;
} askedmasters[MAX_ASKED_MASTERS];
static int askedmastercount;

// A LAN broadcast went out at this time; answers from servers not in the
// cache are taken only for as long as a listed server would be waited for.
static double broadcast_time = -1;

// Joins two arrays into one index range: 0 to 3 are in sv_masters, 4 to 6 in sv_masterextras, so 5
// gives sv_masterextras[1].
static Cvar* EngineMaster(int i) { return i < 4 ? &sv_masters[i] : &sv_masterextras[i - 4]; }

// ---- heartbeats ----

static void ClampHeartbeatPeriod() {
  // Before the network registers its settings there is nothing to clamp.
  if (!sv_heartbeatperiod.defstring) return;
  // Changes the setting itself, so a period of 10 becomes 30 and one of 600 becomes 270 for later
  // readers too.
  if (sv_heartbeatperiod.value < 30) Cvar_SetQuickFloat(&sv_heartbeatperiod, 30);
  if (sv_heartbeatperiod.value > 270) Cvar_SetQuickFloat(&sv_heartbeatperiod, 270);
}

// Priority 1 brings a distant heartbeat forward: with the next one 200 seconds away it becomes 30.
// The period is clamped before sending because NetConn_SendHeartbeats adds it to the current time.
void NetConn_ScheduleHeartbeat(int priority) {
  double now = NetConn_Now();
  if (priority == 1 && serverlist_nextheartbeattime > now + 30) serverlist_nextheartbeattime = now + 30;
  ClampHeartbeatPeriod();
  if (sv.active && sv_public.integer > 0 && svs.maxclients >= 2) NetConn_SendHeartbeats(priority);
}

// Below priority 2 this returns until the next heartbeat is due; priority 2 skips that test and
// sends at once.
void NetConn_SendHeartbeats(int priority) {
  double now = NetConn_Now();
  if (priority < 2 && now <= serverlist_nextheartbeattime) return;
  // Set before the loop, so the period restarts even if no master can be resolved or reached, and
  // name lookups are not repeated on the next call.
  serverlist_nextheartbeattime = now + sv_heartbeatperiod.value;
  for (int i = 0; i < 7; i++) {
    const Cvar* master = EngineMaster(i);
    NetAddress address;
    if (!master->string || !master->string[0]) continue;
    if (!KTNET_AddressFromString(&address, master->string, ENGINE_MASTER_PORT)) continue;
    NetSocket* socket = NetConn_ServerSocketFor(&address);
    // The array's terminating zero is left out of the packet.
    if (socket) NetConn_Write(socket, heartbeat_packet, static_cast<int>(sizeof(heartbeat_packet) - 1), &address);
  }
}

void Net_Heartbeat_f() {
  if (!sv.active) {
    Con_PrintText("No server running, can not heartbeat to master server.\n");
    return;
  }
  ClampHeartbeatPeriod();
  if (sv_public.integer >= 1 && svs.maxclients > 1) NetConn_SendHeartbeats(2);
}

// ---- master and LAN queries ----

static void WriteText(NetSocket* socket, const NetAddress* to, const char* text) {
  char packet[1500];
  int n = snprintf(packet, sizeof(packet), "\377\377\377\377%s", text);
  if (n <= 0) return;
  // snprintf returns the length it wanted, which can exceed the buffer; the bytes really there are
  // at most 1499 plus the zero.
  if (n >= static_cast<int>(sizeof(packet))) n = sizeof(packet) - 1;
  NetConn_Write(socket, packet, n, to);
}

static void SendLegacyInfoRequest(NetSocket* socket, const NetAddress* to) {
  unsigned char packet[64];
  SizeBuffer sb = {0, 0, packet, sizeof(packet), 0};
  // Holds the place of the header, which contains the packet's total length and so can be stored
  // only after the fields are written.
  Msg_PutLong(&sb, 0);
  Msg_PutByte(&sb, CCREQ_SERVER_INFO);
  Msg_PutString(&sb, "MORVO");
  Msg_PutByte(&sb, NET_PROTOCOL_VERSION);
  Bytes_StoreBigLong(sb.data, NETFLAG_CTL | static_cast<uint32_t>(sb.cursize));
  NetConn_Write(socket, sb.data, sb.cursize, to);
}

// Once the table is full, further masters are still queried but not recorded, and AskedMaster will
// then reject their lists.
static void RememberMaster(const NetAddress* address, bool mw) {
  if (askedmastercount < MAX_ASKED_MASTERS) askedmasters[askedmastercount++] = {*address, mw};
}

// KTNET_AddressCompare gives zero for equal addresses, hence the negation.
static bool AskedMaster(const NetAddress* sender, bool mw) {
  for (int i = 0; i < askedmastercount; i++)
    if (askedmasters[i].mw == mw && !KTNET_AddressCompare(&askedmasters[i].address, sender)) return true;
  return false;
}

static bool LanQueryRunning() {
  if (broadcast_time < 0) return false;
  // The longest a listed server is waited for: with a timeout of 4 seconds and 3 tries, answers
  // from unlisted hosts are taken for 12 seconds.
  return NetConn_Now() - broadcast_time <= net_slist_timeout.value * net_slist_maxtries.value;
}

static void FavoriteText(int i, char* text, size_t size) { NetConn_AddressText(&serverlist_favorites[i], text, size, true); }

static void QueryEngine(NetSocket* socket, int type) {
  if (type == serverlist_broadcastaddress.addresstype) {
    SendLegacyInfoRequest(socket, &serverlist_broadcastaddress);
    WriteText(socket, &serverlist_broadcastaddress, "getstatus");
    broadcast_time = NetConn_Now();
  }
  char request[256];
  snprintf(request, sizeof(request), "%s %s %u empty full%s", "getservers", game_name ? game_name : "", 3u, "");
  for (int i = 0; i < 7; i++) {
    const Cvar* master = EngineMaster(i);
    NetAddress address;
    if (!master->string || !master->string[0]) continue;
    if (!KTNET_AddressFromString(&address, master->string, ENGINE_MASTER_PORT)) continue;
    // A socket can send just to its own address type, so each master is left to the sockets that
    // match it.
    if (address.addresstype != type) continue;
    serverlist_masterquerycount++;
    RememberMaster(&address, false);
    WriteText(socket, &address, request);
  }
  for (int i = 0; i < serverlist_favoritecount; i++) {
    if (serverlist_favorites[i].addresstype != type) continue;
    char text[128];
    FavoriteText(i, text, sizeof(text));
    // Favourites are put in the cache without a packet here; ServerList_PaceQueries sends their
    // first request.
    ServerList_AddAddress(1, text, true);
  }
}

static void QueryMW(NetSocket* socket, int type) {
  if (type == serverlist_broadcastaddress.addresstype) {
    WriteText(socket, &serverlist_broadcastaddress, "status\n");
    broadcast_time = NetConn_Now();
  }
  static const char request[] = "c\n";
  for (const ServerListMWMaster& row : serverlist_mwmasters) {
    NetAddress address;
    if (!row.value || !row.value[0]) continue;
    if (!KTNET_AddressFromString(&address, row.value, MW_MASTER_PORT)) continue;
    if (address.addresstype != type) continue;
    if (!M_ServerListScreenShown()) {
      char text[128];
      NetConn_AddressText(&address, text, sizeof(text), true);
      Con_PrintFormat("Querying master %s (resolved from %s)\n", text, row.value);
    }
    serverlist_masterquerycount++;
    RememberMaster(&address, true);
    NetConn_Write(socket, request, 3, &address);  // with its terminating zero
  }
  for (int i = 0; i < serverlist_favoritecount; i++) {
    if (serverlist_favorites[i].addresstype != type) continue;
    char text[128];
    FavoriteText(i, text, sizeof(text));
    // Unlike in QueryEngine, the favourite is asked right away as well as being added, so the
    // paced queries will ask it again unless its entry has left the querying state by then.
    WriteText(socket, &serverlist_favorites[i], "status\n");
    ServerList_AddAddress(11, text, true);
  }
}

void ServerList_StartQuery(bool queryengine, bool querymw) {
  // Forgets the masters of the previous pass, so a late list from one not asked again is ignored.
  askedmastercount = 0;
  for (int i = 0; i < cl_numsockets; i++) {
    int type = KTNET_AddressGetType(KTNET_AddressFromSocket(cl_sockets[i]));
    if (type == NETADDRESSTYPE_LOOP) continue;
    if (queryengine) QueryEngine(cl_sockets[i], type);
    if (querymw) QueryMW(cl_sockets[i], type);
  }
  // The count is not cleared here, so a caller that wants this warning to speak for the new pass
  // has to zero it first.
  if (!serverlist_masterquerycount) {
    Con_PrintText("Unable to query master servers, no suitable network sockets active.\n");
    M_SetReturnReason("No network");
  }
}

void ServerList_AskMasters() { ServerList_StartQuery(true, false); }

// ---- master lists ----

static void AfterMasterList() {
  serverlist_querysleep = false;
  serverlist_querywaittime = NetConn_Now() + 3;
}

// Reads records that start with a marker byte: a backslash, four address bytes and two port bytes
// make 7, and in extended lists a slash, sixteen and two make 19. An unknown marker ends the
// parsing, since the start of the next record cannot be found.
void ServerList_ParseMasterResponse(const NetAddress*, const unsigned char* data, int length, bool extended) {
  serverlist_masterreplycount++;
  if (serverlist_consoleoutput) Con_PrintFormat("received Nightforge %sserver list...\n", extended ? "extended " : "");
  while (length >= 7) {
    char text[128];
    int size;
    if (data[0] == '\\') {
      size = 7;
      // The port has its high byte first: 0x6D and 0x30 give 27952.
      unsigned port = (data[5] << 8) | data[6];
      bool terminator = data[1] == 255 && data[2] == 255 && data[3] == 255 && data[4] == 255;
      // Such a record is stepped over, not taken as the end, so records behind it are still read.
      if (!port || terminator) {
        data += size;
        length -= size;
        continue;
      }
      snprintf(text, sizeof(text), "%u.%u.%u.%u:%hu", data[1], data[2], data[3], data[4],
               static_cast<unsigned short>(port));
    } else if (data[0] == '/' && extended && length >= 19) {
      size = 19;
      unsigned port = (data[17] << 8) | data[18];
      if (!port) {
        data += size;
        length -= size;
        continue;
      }
      const unsigned char* a = data + 1;
      // The first byte of each pair is printed without padding and the second with two digits, so
      // 0x0D 0xB8 becomes db8 and 0x20 0x01 becomes 2001.
      snprintf(text, sizeof(text), "[%x%02x:%x%02x:%x%02x:%x%02x:%x%02x:%x%02x:%x%02x:%x%02x]:%hu", a[0], a[1], a[2],
               a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15],
               static_cast<unsigned short>(port));
    } else {
      Con_PrintText("Error while parsing the server list\n");
      break;
    }
    if (serverlist_consoleoutput && developer_networking.integer)
      Con_PrintFormat("Requesting info from Nightforge server %s\n", text);
    // A zero return means the cache can take no more, so the rest of the list is dropped; a
    // duplicate returns 1 and parsing goes on.
    if (!ServerList_AddAddress(1, text, false)) break;
    data += size;
    length -= size;
  }
  AfterMasterList();
}

static void ParseMWMasterList(const NetAddress* sender, const unsigned char* data, int length) {
  serverlist_masterreplycount++;
  char from[128];
  NetConn_AddressText(sender, from, sizeof(from), true);
  if (serverlist_consoleoutput) Con_PrintFormat("received MorvoWorld server list from %s...\n", from);
  for (; length > 5; data += 6, length -= 6) {
    unsigned port = (data[4] << 8) | data[5];
    if (!port || (data[0] == 255 && data[1] == 255 && data[2] == 255 && data[3] == 255)) break;
    char text[128];
    snprintf(text, sizeof(text), "%u.%u.%u.%u:%u", data[0], data[1], data[2], data[3], port);
    if (serverlist_consoleoutput && developer_networking.integer)
      Con_PrintFormat("Requesting info from MorvoWorld server %s\n", text);
    if (!ServerList_AddAddress(11, text, false)) break;
  }
  AfterMasterList();
}

// ---- the cache entries and the paced queries ----

static bool GrowCache() {
  extern MemPool* netconn_mempool;
  // Room is added 64 entries at a time, so only counts of 0, 64, 128 and so on need work: at 64
  // the block grows to hold 128. The block may move then, which makes older ServerListEntry
  // pointers invalid.
  if (serverlist_cachecount % 64) return true;
  if (serverlist_cachecount >= SERVERLIST_TOTALSIZE) return false;
  if (!netconn_mempool) netconn_mempool = MEM_ALLOCPOOL("network connections", 0, nullptr);
  size_t size = sizeof(ServerListEntry) * static_cast<size_t>(serverlist_cachecount + 64);
  serverlist_cache = static_cast<ServerListEntry*>(MEM_REALLOC(netconn_mempool, serverlist_cache, size));
  return serverlist_cache != nullptr;
}

static int AppendEntry(const char* text) {
  if (serverlist_cachecount >= SERVERLIST_TOTALSIZE || !GrowCache()) return -1;
  ServerListEntry* e = &serverlist_cache[serverlist_cachecount];
  memset(e, 0, sizeof(*e));
  snprintf(e->info.cname, sizeof(e->info.cname), "%s", text);
  // The count goes up last, once the entry is cleared and named.
  return serverlist_cachecount++;
}

// Compares text exactly, so an address must be written in the same form by whoever adds it and
// whoever looks it up.
static int FindEntry(const char* text) {
  for (int i = 0; i < serverlist_cachecount; i++)
    if (!strcmp(serverlist_cache[i].info.cname, text)) return i;
  return -1;
}

// Returns 1 if the address is in the cache afterwards, and 0 if there is no room. A known address
// keeps its entry untouched, including its favourite flag. The size test comes first, so with a
// full cache even a known address gives 0.
int ServerList_AddAddress(int protocol, const char* text, bool favorite) {
  if (serverlist_cachecount >= SERVERLIST_TOTALSIZE) return 0;
  if (FindEntry(text) >= 0) return 1;
  int index = AppendEntry(text);
  if (index < 0) return 0;
  ServerListEntry* e = &serverlist_cache[index];
  e->querystate = SQS_QUERYING;
  e->protocol = protocol;
  // ServerList_QueueQuery compares pings as unsigned, where -1 is the largest value, so the first
  // measured ping replaces it.
  e->info.ping = -1;
  e->info.isfavorite = favorite;
  serverlist_serverquerycount++;
  // A new entry needs a query.
  serverlist_querysleep = false;
  return 1;
}

// Sends due requests within this frame's allowance and retires entries that have used up their
// tries. It needs regular calls, as the allowance grows by the frame time.
void ServerList_PaceQueries() {
  double now = NetConn_Now();
  if (now < serverlist_querywaittime) return;
  // At 20 queries a second and 0.016 second frames this adds 0.32 a frame: the fourth frame
  // reaches 1.28, one query is allowed and 0.28 stays.
  serverlist_queryaccumulator += cl.real_frame_time * net_slist_queriespersecond.value;
  int allowed = static_cast<int>(serverlist_queryaccumulator);
  if (allowed < 0) return;
  // What exceeds the per-frame limit stays in the accumulator for later frames.
  if (allowed > net_slist_queriesperframe.integer) allowed = net_slist_queriesperframe.integer;
  if (allowed <= 0) return;
  serverlist_queryaccumulator -= allowed;
  serverlist_querysleep = true;
  int sent = 0;
  for (int i = 0; i < serverlist_cachecount && sent < allowed; i++) {
    ServerListEntry* e = &serverlist_cache[i];
    if (e->querystate != SQS_QUERYING && e->querystate != SQS_REFRESHING) continue;
    serverlist_querysleep = false;
    // The last request may still be answered. This also holds after the final try, so an entry
    // times out only when that try has had its full wait.
    if (e->querycounter > 0 && e->querytime > now - net_slist_timeout.value) continue;
    // A negative setting counts as 0; cast straight to unsigned it would become a huge number of
    // tries.
    if (e->querycounter < static_cast<uint32_t>(net_slist_maxtries.integer > 0 ? net_slist_maxtries.integer : 0)) {
      NetAddress address;
      if (KTNET_AddressFromString(&address, e->info.cname, 0)) {
        for (int s = 0; s < cl_numsockets; s++)
          WriteText(cl_sockets[s], &address, e->protocol == 11 ? "status\n" : "getstatus");
      }
      // Also done when the name did not resolve, so an unusable address runs out of tries and does
      // not stay in the querying state.
      e->querytime = now;
      e->querycounter++;
      if (serverlist_consoleoutput)
        Con_PrintFormat("querying %25s (%i. try)\n", e->info.cname, static_cast<int>(e->querycounter));
      sent++;
    } else {
      if (e->querystate == SQS_REFRESHING) {
        // A refreshing entry was counted as a reply earlier, and ServerList_QueueQuery does not
        // count it again, so losing it takes that one back.
        serverlist_serverreplycount--;
        // While the list is paused the row stays in view, though its state still becomes timed
        // out.
        if (!net_slist_pause.integer) ServerList_RemoveFromView(i);
      }
      e->querystate = SQS_TIMEDOUT;
    }
  }
}

// Matches an answer to its cache entry, updates the ping and returns the index, or -1 if the
// answer is to be ignored. It may append and so move the cache; callers take their entry pointer
// after it returns.
int ServerList_QueueQuery(const char* text) {
  double now = NetConn_Now();
  int index = FindEntry(text);
  if (index < 0) {
    if (serverlist_cachecount >= SERVERLIST_TOTALSIZE) return -1;
    // Only a running LAN query asks hosts we have no address of.
    if (!LanQueryRunning()) {
      if (developer.integer) Con_DevPrintFormat("Ignored a server answer from %s, which was not asked\n", text);
      return -1;
    }
    index = AppendEntry(text);
    if (index < 0) return -1;
    ServerListEntry* e = &serverlist_cache[index];
    // Above the 9999 cap below, so the measured time replaces it.
    e->info.ping = 100000;
    e->querytime = now;
    if (serverlist_consoleoutput) Con_PrintFormat("querying %s\n", text);
  }
  ServerListEntry* e = &serverlist_cache[index];
  // Milliseconds rounded to the nearest: 41.7 becomes 42.2 and is cut to 42. The limits below also
  // cover a clock that went back.
  double elapsed = (now - e->querytime) * 1000 + 0.5;
  int measured = elapsed < 0 ? 0 : elapsed > 9999 ? 9999 : static_cast<int>(elapsed);
  if (e->querystate == SQS_REFRESHING) {
    // A refresh takes the new time even if it is slower; otherwise the lowest time seen is kept.
    e->info.ping = measured;
    e->querystate = SQS_QUERIED;
  } else {
    if (static_cast<unsigned>(e->info.ping) > static_cast<unsigned>(measured)) e->info.ping = measured;
    serverlist_serverreplycount++;
  }
  return index;
}

// ---- answers ----

static void InfoValue(const char* info, const char* key, char* out, size_t size) {
  const char* value = InfoString_FindKeyValue(info, key);
  snprintf(out, size, "%s", value ? value : "");
}

// The fallback stands for a missing key; a value that is not a number gives 0 from atoi.
static int InfoNumber(const char* info, const char* key, int fallback) {
  const char* value = InfoString_FindKeyValue(info, key);
  return value ? atoi(value) : fallback;
}

static void FillFromInfo(ServerListInfo* info, const char* text) {
  // The player text is cleared too, and an info answer leaves it empty, as only a status answer
  // carries a player block.
  info->game[0] = info->mod[0] = info->map[0] = info->name[0] = info->qcstatus[0] = info->players[0] = 0;
  InfoValue(text, "gamename", info->game, sizeof(info->game));
  InfoValue(text, "modname", info->mod, sizeof(info->mod));
  InfoValue(text, "mapname", info->map, sizeof(info->map));
  InfoValue(text, "hostname", info->name, sizeof(info->name));
  InfoValue(text, "mcstatus", info->qcstatus, sizeof(info->qcstatus));
  info->protocol = InfoNumber(text, "protocol", -1);
  info->numplayers = InfoNumber(text, "clients", 0);
  info->numbots = InfoNumber(text, "bots", -1);
  info->maxplayers = InfoNumber(text, "sv_maxclients", 0);
  info->gameversion = InfoNumber(text, "gameversion", 0);
  // A bot count of -1 means the server gave none, and must not be subtracted. With 6 clients, 2
  // bots and 16 places this gives 4 humans and 10 free slots.
  info->numhumans = info->numplayers - (info->numbots > 0 ? info->numbots : 0);
  info->freeslots = info->maxplayers - info->numplayers;
}

static void SenderText(const NetAddress* sender, char* text, size_t size) { NetConn_AddressText(sender, text, size, true); }

static void HandleInfoOrStatus(const char* text, int length, const NetAddress* sender, bool status) {
  char address[128];
  SenderText(sender, address, sizeof(address));
  int index = ServerList_QueueQuery(address);
  if (index < 0) return;
  ServerListInfo* info = &serverlist_cache[index].info;
  static char body[16384];
  int skip = status ? 15 : 13;  // "statusResponse\n", "infoResponse\n"
  int n = length - skip;
  if (n < 0) n = 0;
  if (n > static_cast<int>(sizeof(body)) - 1) n = sizeof(body) - 1;
  memcpy(body, text + skip, static_cast<size_t>(n));
  body[n] = 0;
  char* players = nullptr;
  if (status) {
    // The first line holds the info string and the rest the players; cutting here keeps the player
    // text out of the last value.
    char* newline = strchr(body, '\n');
    if (newline) {
      *newline = 0;
      players = newline + 1;
    } else {
      Con_PrintText("statusResponse without players block?\n");
    }
  }
  FillFromInfo(info, body);
  if (players) snprintf(info->players, sizeof(info->players), "%s", players);
  ServerList_FormatEntry(index);
}

static void HandleMWStatus(const char* text, int length, const NetAddress* sender) {
  char address[128];
  SenderText(sender, address, sizeof(address));
  static char body[16384];
  int n = length - 1;
  if (n > static_cast<int>(sizeof(body)) - 1) n = sizeof(body) - 1;
  memcpy(body, text + 1, static_cast<size_t>(n));
  body[n] = 0;
  if (serverlist_consoleoutput && developer_networking.integer > 1)
    Con_PrintFormat("MW server status from server at %s:\n%s\n", address, body);
  int index = ServerList_QueueQuery(address);
  if (index < 0) return;
  ServerListInfo* info = &serverlist_cache[index].info;
  char* lines = strchr(body, '\n');
  if (lines) *lines++ = 0;
  snprintf(info->game, sizeof(info->game), "MorvoWorld");
  InfoValue(body, "*gamedir", info->mod, sizeof(info->mod));
  InfoValue(body, "map", info->map, sizeof(info->map));
  InfoValue(body, "hostname", info->name, sizeof(info->name));
  info->maxplayers = InfoNumber(body, "maxclients", 0);
  info->gameversion = InfoNumber(body, "gameversion", 0);
  info->protocol = info->numplayers = info->numhumans = info->numbots = 0;
  // Each line that ends in a newline counts as one player, so two such lines give 2; a last line
  // without one is not counted.
  for (char* p = lines; p;) {
    char* newline = strchr(p, '\n');
    if (!newline) break;
    info->numplayers++;
    info->numhumans++;
    p = newline + 1;
  }
  info->freeslots = info->maxplayers - info->numplayers;
  ServerList_FormatEntry(index);
}

// A zero-terminated string of the legacy reply, or null past its end.
static const char* LegacyString(const unsigned char* data, int length, int* position) {
  if (*position >= length) return nullptr;
  const void* end = memchr(data + *position, 0, static_cast<size_t>(length - *position));
  if (!end) return nullptr;
  const char* s = reinterpret_cast<const char*>(data + *position);
  *position = static_cast<int>(static_cast<const unsigned char*>(end) - data) + 1;
  return s;
}

// data: the code byte and its fields.
static void HandleLegacyInfo(const unsigned char* data, int length, const NetAddress* sender) {
  int position = 1;
  // Read just to step over it: the cache key comes from the sender's real address.
  const char* serveraddress = LegacyString(data, length, &position);
  const char* name = serveraddress ? LegacyString(data, length, &position) : nullptr;
  const char* map = name ? LegacyString(data, length, &position) : nullptr;
  // Three single bytes must follow the strings. This is tested before ServerList_QueueQuery, so a
  // truncated answer cannot add an entry or change a ping.
  if (!map || position + 3 > length) {
    if (developer.integer) Con_DevPrintText("Dropped a truncated CCREP_SERVER_INFO\n");
    return;
  }
  char address[128];
  SenderText(sender, address, sizeof(address));
  int index = ServerList_QueueQuery(address);
  if (index < 0) return;
  ServerListInfo* info = &serverlist_cache[index].info;
  snprintf(info->game, sizeof(info->game), "Morvo");
  info->mod[0] = 0;
  snprintf(info->name, sizeof(info->name), "%s", name);
  snprintf(info->map, sizeof(info->map), "%s", map);
  info->numplayers = data[position];
  info->maxplayers = data[position + 1];
  info->protocol = data[position + 2];
  ServerList_FormatEntry(index);
}

// Sends a received packet to the parser for its kind; an unknown kind is ignored. Lists are
// checked here against the masters asked, while server answers are checked by
// ServerList_QueueQuery.
void NetConn_ClientBrowserPacket(const char* kind, const char* text, int length, const NetAddress* sender) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  bool masterlist = !strcmp(kind, "masterlist") || !strcmp(kind, "mwmasterlist");
  if (masterlist) {
    if (serverlist_cachecount >= SERVERLIST_TOTALSIZE) return;
    bool mw = kind[0] == 'm' && kind[1] == 'w';
    if (!AskedMaster(sender, mw)) {
      char address[128];
      NetConn_AddressText(sender, address, sizeof(address), true);
      if (developer.integer) Con_DevPrintFormat("Ignored a server list from %s, which is no master asked\n", address);
      return;
    }
    if (mw) {
      ParseMWMasterList(sender, bytes + 2, length - 2);
    } else if (length >= 21 && !memcmp(text, "getserversExtResponse", 21)) {
      ServerList_ParseMasterResponse(sender, bytes + 21, length - 21, true);
    } else {
      // 18 is the length of "getserversResponse", so parsing starts at the first record's marker.
      ServerList_ParseMasterResponse(sender, bytes + 18, length - 18, false);
    }
  } else if (!strcmp(kind, "status")) {
    HandleInfoOrStatus(text, length, sender, true);
  } else if (!strcmp(kind, "info")) {
    HandleInfoOrStatus(text, length, sender, false);
  } else if (!strcmp(kind, "mwstatus")) {
    HandleMWStatus(text, length, sender);
  } else if (!strcmp(kind, "legacyinfo")) {
    HandleLegacyInfo(bytes, length, sender);
  }
}
