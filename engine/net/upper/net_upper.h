// The upper floor of the network: the network's start-up and its frame
// drives, which route packets to the client and the server; the server's
// and the client's connectionless protocols, the remote console, masters
// and the server browser, the entity databases and the downloads. It stands
// on the transport of net/net.h and fills its hooks (net/netconn_hooks.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include "net/net.h"

struct Cvar;
struct EntityFrameDatabase;
struct EntityFrame4Database;
struct EntityFrame5Database;

// ---- Start-up and the network frame ----

extern Cvar sv_public;
extern Cvar sv_clientsperhost;
extern Cvar rcon_restricted_password;
extern Cvar rcon_restricted_commands;
extern Cvar rcon_secure_maxdiff;
extern Cvar gameversion;

void NetConn_Init();
void NetConn_FillCoreAsksNet();           // the network's entries of core/hooks.h
void NetConn_FillNetAsksUpper();  // net/netconn_hooks.h; the host does it in its start-up
void NetConn_OpenClientPorts();
void NetConn_OpenServerPorts(int opennetworkports);
void NetConn_RefreshPorts();
void NetConn_RunClient();
void NetConn_RunServer();
bool NetConn_LocalSinglePlayer();

enum : int { MAX_CHALLENGES = 128 };

// ---- Server connectionless protocol ----

struct ServerChallenge {
  NetAddress address;
  double time;  // 0 marks a free entry
  char string[12];
};

extern ServerChallenge net_challenges[MAX_CHALLENGES];

void NetConn_ServerParsePacket(NetSocket* socket, const unsigned char* data, int length, const NetAddress* sender);
void Datagram_ParseConnectionless(NetSocket* socket, const unsigned char* data, int length, const NetAddress* sender);
int NetConn_BuildStatusResponse(const char* challenge, char* out, int outsize, bool fullstatus);
// The oldest stored "extResponse " text of the server, or null.
const char* NetConn_TakeServerExtResponse();
// Rate limit of the replies that answer an unverified source: true when
// this source may get another one now.
bool NetConn_AllowQueryReply(const NetAddress* sender);

// ---- Remote console, serving side and the client's challenge answer ----

using RconChecker = int (*)(const NetAddress* sender, const char* entry, const char* proof, const char* data,
                            int datalength);
const char* RCon_Authenticate(const NetAddress* sender, const char* password, const char* commandsstart,
                              const char* commandsend, RconChecker checker, const char* data, int datalength);
int RCon_CheckPlainPassword(const NetAddress* sender, const char* entry, const char* password, const char* data,
                            int datalength);
int RCon_CheckTimeAuth(const NetAddress* sender, const char* entry, const char* digest, const char* timetext,
                       int length);
int RCon_CheckChallengeAuth(const NetAddress* sender, const char* entry, const char* digest,
                            const char* challengetext, int length);
void RCon_Execute(NetSocket* socket, const NetAddress* sender, const char* sendertext, const char* access,
                  const char* commandsstart, const char* commandsend);
// One of the three request forms; the text after the packet prefix.
void RCon_HandleRequest(NetSocket* socket, const NetAddress* sender, const char* text, int length);
// True when a pending request of the client answered this challenge.
bool RCon_AnswerChallenge(NetSocket* socket, const NetAddress* sender, const char* challenge);
void RCon_ExpirePending();
// HMAC-MD4 keyed with key over data; false when it cannot be computed.
bool RCon_Digest(unsigned char out[16], const char* data, int datalength, const char* key, int keylength);

// ---- Client connectionless protocol ----

int NetConn_ClientParsePacket(NetSocket* socket, const unsigned char* data, int length, const NetAddress* sender);
void NetConn_OnConnectionAccepted(NetSocket* socket, const NetAddress* address, ProtocolVersion protocol);
const char* NetConn_TakeClientExtResponse();
// Starts a connection attempt to the address with three tries.
bool NetConn_BeginConnect(const char* addresstext);

// ---- Built later: masters, the server browser, entity databases ----

void ServerList_ParseFavorites();
void NetConn_ScheduleHeartbeat(int priority);
void NetConn_ClientBrowserPacket(const char* kind, const char* text, int length, const NetAddress* sender);

void EntityFrame_FreeDatabase(EntityFrameDatabase* database);
void EntityFrame4_FreeDatabase(EntityFrame4Database* database);
void EntityFrame5_FreeDatabase(EntityFrame5Database* database);

// Downloads over HTTP, HTTPS and FTP through libcurl (none in builds
// without it). Curl_Run advances the queue once per pass; Curl_Shutdown
// cancels every download (each callback runs once, with -2: aborted).
void Curl_InitCommands();
void Curl_Init();
void Curl_Run();
void Curl_Shutdown();
// Called once at the end of a download with its status (0 success, -1
// failure, -2 aborted, -3 server error without a code, -4 other client
// error, else the server's HTTP status or libcurl's error code).
using CurlCallback = void (*)(int status, size_t length, unsigned char* buffer, void* data);
// Queues a download: into buffer when one is given, else into
// "dlcache/<last part of name or URL>"; a pack is mounted behind all other
// data when it arrives. False when nothing was queued (refused, already
// queued or already present).
bool Curl_Begin(const char* url, const char* name, bool pack, bool forthismap, unsigned char* buffer,
                size_t buffersize, CurlCallback callback, void* callback_data, double maxspeed);
// The memory form of the programs' uri_get: status as above. Without
// followredirects a redirect ends the transfer with the redirect's status
// instead of leaving the host asked.
using CurlCompletion = void (*)(int status, size_t length, void* context);
bool Curl_BeginToMemory(const char* uri, unsigned char* buffer, size_t size, CurlCompletion done, void* context,
                        bool followredirects = true);
void Curl_AbortAll();
// Downloads started for this map and the commands run when they have ended.
void Curl_RunCompletionCommand();
void Curl_ResetPending();
bool Curl_PendingForConnection();
void Curl_RequireBeginDownloads();
// The server's required files and the download script sent to a client.
void Curl_ClearRequiredFiles();
void Curl_AddRequiredFile(const char* name);
void Curl_SendRequiredFiles();
struct CurlStatusLine {
  char name[128];
  double progress;  // 0..1; 0 when the server gave no length
  double speed;     // bytes per second
  bool queued;
};
// One line per download (memory ones only with developer on), from the
// Zone pool for the caller to free, or null for none; extra gets the
// "(will ... when done)" text or "".
CurlStatusLine* Curl_DownloadStatusLines(int* count, char* extra, size_t extrasize);
