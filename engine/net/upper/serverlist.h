// The server browser: the cache of every server heard of, the sorted and
// filtered view of the answered ones, the masks and sort settings the menus
// set, the master and server queries that fill it, and the heartbeats a
// public server sends to the masters.
#pragma once
#include <cstdint>
#include "net/net.h"

struct Cvar;

enum : int {
  SERVERLIST_TOTALSIZE = 2048,
  SERVERLIST_VIEWLISTSIZE = 2048,
  SERVERLIST_ANDMASKCOUNT = 5,
  SERVERLIST_ORMASKCOUNT = 5,
  SERVERLIST_FIELDCOUNT = 15,
  MAX_FAVORITESERVERS = 256,
  SERVERLIST_MWMASTERCOUNT = 9,
};

enum ServerListQueryState : int {
  SQS_NONE = 0,
  SQS_QUERYING = 1,
  SQS_QUERIED = 2,
  SQS_TIMEDOUT = 3,
  SQS_REFRESHING = 4,
};

// Field numbers of the sort field and of the mask operators.
enum ServerListField : int {
  SLIF_CNAME = 0,
  SLIF_PING,
  SLIF_GAME,
  SLIF_MOD,
  SLIF_MAP,
  SLIF_NAME,
  SLIF_MAXPLAYERS,
  SLIF_NUMPLAYERS,
  SLIF_PROTOCOL,
  SLIF_NUMBOTS,
  SLIF_NUMHUMANS,
  SLIF_FREESLOTS,
  SLIF_QCSTATUS,
  SLIF_PLAYERS,
  SLIF_ISFAVORITE,
};

enum : int { SLSF_DESCENDING = 1, SLSF_FAVORITESFIRST = 2 };

struct ServerListInfo {
  char cname[128];  // address text
  int ping;         // -1 not measured; 100000 found by broadcast, not measured yet
  char game[32];
  char mod[32];
  char map[32];
  char name[128];
  char qcstatus[128];
  char players[1400];
  int maxplayers;
  int numplayers;
  int numbots;
  int numhumans;
  int freeslots;
  int protocol;
  int gameversion;
  int isfavorite;
};

struct ServerListEntry {
  int querystate;
  uint32_t querycounter;
  double querytime;
  int protocol;  // 1 the engine's status request, 11 the MW one
  ServerListInfo info;
  char line1[128];
  char line2[128];
};

struct ServerListMask {
  bool active;
  int tests[SERVERLIST_FIELDCOUNT];
  ServerListInfo info;
};

// Cache and view.
extern ServerListEntry* serverlist_cache;
extern int serverlist_cachecount;
extern uint16_t serverlist_viewlist[SERVERLIST_VIEWLISTSIZE];
extern int serverlist_viewcount;
extern ServerListMask serverlist_andmasks[SERVERLIST_ANDMASKCOUNT];
extern ServerListMask serverlist_ormasks[SERVERLIST_ORMASKCOUNT];
extern int serverlist_sortbyfield;
extern int serverlist_sortflags;
extern NetAddress serverlist_favorites[MAX_FAVORITESERVERS];
extern int serverlist_favoritecount;

// Query bookkeeping, read by the menus.
extern double serverlist_masterquerytime;
extern int serverlist_masterquerycount;
extern int serverlist_masterreplycount;
extern int serverlist_serverquerycount;
extern int serverlist_serverreplycount;
extern bool serverlist_consoleoutput;
extern bool serverlist_querysleep;
extern double serverlist_querywaittime;
extern double serverlist_queryaccumulator;  // fractional queries carried between frames
extern double serverlist_nextheartbeattime;

// Where the LAN queries go (255.255.255.255:26000).
extern NetAddress serverlist_broadcastaddress;

// The MW masters: a fixed table, not console variables; value "" is unset.
struct ServerListMWMaster {
  const char* name;
  const char* value;
};
extern ServerListMWMaster serverlist_mwmasters[SERVERLIST_MWMASTERCOUNT];

// Settings registered by the ports (net_ports.cpp).
extern Cvar net_slist_queriespersecond;
extern Cvar net_slist_queriesperframe;
extern Cvar net_slist_timeout;
extern Cvar net_slist_maxtries;
extern Cvar net_slist_favorites;
extern Cvar net_slist_pause;
extern Cvar sv_heartbeatperiod;
extern Cvar sv_masters[4];
extern Cvar sv_masterextras[3];
extern Cvar gameversion_min;
extern Cvar gameversion_max;

// Heartbeats.
void NetConn_SendHeartbeats(int priority);
void Net_Heartbeat_f();

// Queries.
void ServerList_StartQuery(bool queryengine, bool querymw);
void ServerList_AskMasters();
void ServerList_ParseMasterResponse(const NetAddress* sender, const unsigned char* entries, int length,
                                    bool extended);
int ServerList_AddAddress(int protocol, const char* addresstext, bool favorite);
int ServerList_QueueQuery(const char* addresstext);
void ServerList_PaceQueries();

// Cache, view, masks.
void ServerList_ResetMasks();
void ServerList_RebuildView();
void ServerList_InsertSorted(int index);
bool ServerList_EntryCompare(int a, int b);
bool ServerList_EntryMatchesMask(const ServerListMask* mask, const ServerListInfo* info);
bool ServerList_VersionAllowed(const ServerListInfo* info);
void ServerList_FormatEntry(int index);
void ServerList_RemoveFromView(int index);
void ServerList_PlayerTotals(int* humans, int* slots);
void ServerList_QueryFromMenu(bool resetcache, bool queryengine, bool querymw, bool consoleoutput);
void ServerList_FreeCache();
// The first client frame after net_slist_pause clears rebuilds the view;
// then the due queries leave.
void ServerList_RunClientFrame();
void Net_Slist_f();
void Net_SlistMW_f();
void Net_Refresh_f();
