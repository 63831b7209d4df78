// Client state used by the rest of the engine.
#pragma once
#include <cstddef>
#include "core/cvar.h"
#include "net/net.h"

struct MemPool;
struct VFile;

enum ClientConnState : int { ca_uninitialized = 0, ca_dedicated = 1, ca_disconnected = 2, ca_connected = 3 };

// Server-to-client message codes.
enum ServerMessageCode : int {
  svc_disconnect = 2,
  svc_updatestat = 3,
  svc_time = 7,
  svc_print = 8,
  svc_stufftext = 9,
  svc_setangle = 10,
  svc_lightstyle = 12,
  svc_updatename = 13,
  svc_updatefrags = 14,
  svc_updatecolors = 17,
  svc_setpause = 24,
  svc_signonnum = 25,
  svc_updateping = 36,  // MW protocol
  svc_updatepl = 53,    // MW protocol
};

// Client-to-server message codes.
enum ClientMessageCode : int { clc_stringcmd = 4 };

enum : int { STAT_HEALTH = 0, STAT_ARMOR = 4, STAT_ROCKETS = 8, STAT_CELLS = 9, STAT_ITEMS = 15, MAX_CL_STATS = 256 };

struct ClientStatic {
  ClientConnState state;
  NetConnection* netcon;
  ProtocolVersion protocol;
  int signon;
  bool demoplayback;
  bool timedemo;
  char userinfo[1280];
  bool demopaused;
  bool connect_trying;  // a connection attempt is under way
  struct {
    bool active;
    bool realtime;
    float framerate;
  } capturevideo;
  MemPool* permanentmempool;  // lives as long as the program (gfx.wad, WAD3 tables)
};

struct ScoreboardEntry {
  char name[64];  // empty for a free slot
  int frags;
};

struct ClientState {
  double time;
  double oldtime;
  int stats[MAX_CL_STATS];
  bool foundteamchatsound;  // the map has "sound/misc/talk2.wav"
  float movement_origin[3];
  float lastdeathorigin[3];
  double realframetime;      // real seconds this client frame stands for
  float movevars_timescale;  // game speed the server announced
  bool paused;
  bool consoleactive;        // the console holds the keyboard
  bool menuactive;           // the menu holds the keyboard
  float mousemotion[2];      // mouse motion accumulated for this frame
  int maxclients;            // scoreboard slots
  ScoreboardEntry* scores;
};

extern Cvar locs_enable;
extern ClientStatic cls;
// Current brightness of each light style, 1.0 = normal.
extern float light_style_scales[256];
extern ClientState cl;

void CL_SetUserInfo(const char* key, const char* value, bool send, bool allowstarkey, bool allowmodel, bool quiet);
void CL_Locs_Describe(char* buffer, size_t size, const float* position);

void CL_InitClient();
void CL_RegisterHooks();  // the client's entries of core/hooks.h
void CL_ShutdownClient();
void CL_InputMove();
void CL_SendMove();
void CL_AdvanceWorld();
void CL_Demo_ReadNext();
void CL_DropConnection();
void CL_Disconnect_f();
void CL_Gecko_RefreshTextures();
void CL_Gecko_Teardown();
// Frees a browser of the client's browser slots; nothing for none.
struct ClGeckoBrowser;
void CL_Gecko_RemoveBrowser(ClGeckoBrowser* browser);

// Keys: bindings, the console edit line and the chat line.
enum : int { KEY_LINESIZE = 16384 };

struct KeyEditLine {
  char text[KEY_LINESIZE];  // text[0] is the prompt "]"
  int cursor;
  int insert;               // 1 insert, 0 overwrite
};

struct ChatLine {
  char text[KEY_LINESIZE];
  int cursor;
  int mode;  // 0 say, 1 say_team, -1 console command
};

enum KeyDestination : int { key_game = 0, key_message = 1 };
enum : int { CONSOLE_OPEN_USER = 1 };  // bit of key_consoleactive

extern KeyEditLine key_editline;
extern ChatLine chat_line;
extern KeyDestination key_dest;
extern int key_consoleactive;  // non-zero: the console and its edit line are shown

void Key_Init();
void Key_Shutdown();
void Key_SaveBindings(VFile* file);

// Keeps the loading screen and the connection alive during long loads.
void CL_LoadingKeepalive(bool readmessages);

// The first name of the client's model precache list: the current world
// model, empty before a map.
const char* CL_WorldModelName();
extern Cvar cl_stainmaps_clearonload;
