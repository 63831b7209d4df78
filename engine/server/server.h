// The server: the per-map state sv, the long-lived ServerStatic record with
// its client slots, the engine-private part of every server entity, the
// server module's start-up, the calls that make the server VM current, the
// precache indexes and the sound and effect writers. Everything here runs on
// the main thread (shared scratch state, the current client slot).
#pragma once
#include <cstdint>
#include "core/cvar.h"
#include "core/msg.h"
#include "model/model.h"
#include "net/protocol.h"
#include "vm/vm.h"

struct MemPool;
struct NetConnection;
struct VFile;
struct EntityFrameDatabase;
struct EntityFrame4Database;
struct EntityFrame5Database;

enum : int {
  MAX_MODELS_CLASSIC = 256,  // models and sounds each under the classic protocols
  MAX_SOUNDS_CLASSIC = 256,
  MAX_LIGHTSTYLE_SIZE = 64,
  MAX_EFFECTS = 256,
  MAX_SCOREBOARD = 255,
  MAX_CLIENTSTATS = 256,
  MAX_SPAWN_PARMS = 16,
  SV_DATAGRAM_SIZE = 65536,
  SV_MAX_UNRELIABLE_SPLITPOINTS = 4096,
  CSMC_MAX_FRAMES = 64,
  CSMC_MAX_FRAME_ENTITIES = 1024,
  PRECACHE_LOOKUP = 0,  // index modes of SV_ModelIndex and SV_SoundIndex
  PRECACHE_WARN = 1,
  PRECACHE_SILENT = 2,
};

// Protocol groups that decide encodings and limits.
bool SV_ProtocolIsClassic(ProtocolVersion protocol);
bool SV_ProtocolIsExtended(ProtocolVersion protocol);
bool SV_ProtocolIsNewest(ProtocolVersion protocol);

// The last move applied for a client.
struct ClientMove {
  double time;
  double receivetime;
  float viewangles[3];
  float forwardmove, sidemove, upmove;
  int32_t buttons;
  int32_t impulse;
  int32_t sequence;
  float frametime;
  int32_t applied;
  double clienttime;
  float cursor_screen[2];
  float cursor_start[3];
  float cursor_end[3];
  int32_t cursor_entitynumber;
};

// What one datagram of a client's client-program entity stream carried,
// so that a lost one can be sent again.
struct CsmcFrame {
  int32_t framenum;  // -1: free
  int32_t count;
  uint16_t entities[CSMC_MAX_FRAME_ENTITIES];
  int32_t flags[CSMC_MAX_FRAME_ENTITIES];  // send flags written; -1 a removal
};

struct CsmcHistory {
  CsmcFrame frames[CSMC_MAX_FRAMES];
  int32_t next;  // the entry the next datagram uses
};

// The per-entity tables of one client slot, allocated while the slot is in
// use (about 400 KiB each), so that 255 idle slots cost only their fixed
// part.
struct ClientEntityTables {
  float visible_until[MAX_EDICTS];       // trace culling keeps the entity visible until then
  uint8_t csmc_scope[MAX_EDICTS];
  uint32_t csmc_sendflags[MAX_EDICTS];  // 24 bits used
  uint8_t csmc_ever_sent[MAX_EDICTS];  // an update or removal reached a message
  int32_t csmc_tracked;                // entity slots the stream scans
  CsmcHistory* csmc_history;           // allocated with the tables (384 KiB)
  unsigned char unreliablemsg_data[SV_DATAGRAM_SIZE];
  int32_t unreliable_splitpoints[SV_MAX_UNRELIABLE_SPLITPOINTS];
};

struct ClientSlot {
  bool active;
  bool clientconnectcalled;
  bool spawned;
  bool begun;  // the player has entered the game
  int32_t sendsignon;
  int32_t rate;
  double connecttime;
  double keepalive_time;
  NetConnection* netconnection;  // none for a bot
  int32_t movesequence;
  uint8_t movement_count[256];
  int32_t movement_highestsequence_seen;
  ClientMove cmd;
  VmEdict* edict;  // slot n uses entity n + 1
  float ping;
  double clmovement_disabletimeout;
  float clmovement_inputtimeout;
  float spawn_parms[MAX_SPAWN_PARMS];
  char name[64], old_name[64];
  int32_t colors, old_colors;
  int32_t frags, old_frags;
  char playermodel[256], playerskin[256];
  char netaddress[128];
  ClientEntityTables* tables;  // null while the slot is free
  int32_t latestframenum;
  char view_weapon_model[128];
  int32_t weaponmodelindex;
  int32_t viewentity;
  EntityFrameDatabase* entitydatabase;
  EntityFrame4Database* entitydatabase4;
  EntityFrame5Database* entitydatabase5;
  int32_t stats[MAX_CLIENTSTATS];
  uint8_t stats_changed[MAX_CLIENTSTATS / 8];
  SizeBuffer unreliablemsg;  // data in tables
  int32_t num_unreliable_splitpoints;
  VFile* download_file;
  int32_t download_position;
  int32_t download_started;
  char download_name[128];
  int32_t download_deflate;
  int32_t force_view_angles;
  float fixangle_angles[3];
  VFile* demo_file;
  int32_t skipped_entity_frames;
  int32_t signon_stage;  // SignonStage: accepts each sign-on command only in order and once
  int32_t lastsentframenum;  // newest entity frame sent; acknowledgements above it are ignored
  double nametime;  // real time before which the player may not rename again
  double chat_cleartime;  // real time by which the player's chat allowance is whole again
  bool chat_warned;       // told of the current flood; cleared once the allowance is whole
  char old_playermodel[256], old_playerskin[256];
};

// Gives a slot its per-entity tables (cleared) and points its unreliable
// message at them; false, with a console message, when memory is short.
// Code that clears a slot whole frees them first.
bool SV_AllocateClientTables(ClientSlot* slot);
// Frees them; the slot's other fields are left alone.
void SV_FreeClientTables(ClientSlot* slot);

// The engine-private part of a server entity.
struct ServerEdictPrivate {
  WorldEdictPrivate world;  // VM head, area-grid links, rigid-body fields
  int32_t firstmove_done;
  float cullmins[3], cullmaxs[3];
  int32_t numclusters;  // -1: more than 16
  int32_t clusters[16];
  int32_t suspendedinair;
  int32_t moved;
  float waterposition_origin[3];
  float moved_from[3];
  float moved_fromangles[3];
  VmFrameGroupBlend framegroupblend[4];
  FrameBlend frameblend[MAX_FRAMEBLENDS];
  void* skeleton;
};
inline ServerEdictPrivate* SV_EdictPrivate(const VmEdict* edict) {
  return reinterpret_cast<ServerEdictPrivate*>(edict->priv);
}

struct ServerState {
  bool active;
  bool paused;
  double pausedstart;  // real time the pause began
  ClientSlot* pausedby;  // the player whose pause holds the game, if any
  bool loadgame;       // waiting for the players of a loaded game
  ProtocolVersion protocol;
  double time;
  double frametime;  // game time one physics frame advances
  int32_t lastcheck;  // check-client state of the builtins
  double lastchecktime;
  int32_t csmc_crc, csmc_size;
  char csmc_name[128];  // empty: no client-side program offered
  World world;
  char name[64];       // map name without path or extension
  char worldname[64];  // "maps/%s.bsp"
  Model* worldmodel;
  char model_precache[MAX_MODELS][128];
  Model* models[MAX_MODELS];
  char sound_precache[MAX_SOUNDS][128];
  char lightstyles[MAX_LIGHTSTYLES][MAX_LIGHTSTYLE_SIZE];
  int32_t state;  // 0 loading, 1 spawned
  SizeBuffer datagram;
  unsigned char datagram_buf[SV_DATAGRAM_SIZE];
  SizeBuffer reliable_datagram;
  unsigned char reliable_datagram_buf[SV_DATAGRAM_SIZE];
  SizeBuffer signon;
  unsigned char signon_buf[SV_DATAGRAM_SIZE];
  char effect_names[MAX_EFFECTS][128];
  bool effects_loaded;
  bool changelevel_issued;  // the program queued a level change since the map spawned
  uint8_t csmc_entity_version[MAX_EDICTS];
};

// 256 styles of 64 bytes, as the light-style messages and saved games use.
static_assert(sizeof(ServerState::lightstyles) == 256 * 64);

struct ServerStatic {
  int maxclients;       // slots configured and in use
  int maxclients_next;  // slots the next map uses
  ClientSlot* clients;
  int episode_flags;
  unsigned char* csmc_data;
  int csmc_deflated_size;
  char serverinfo[1024];  // backslash-separated keys and values the program can read
  unsigned char* csmc_deflated_data;
  // Load statistics, written by the host loop: accumulators...
  float perf_acc_realtime;
  float perf_acc_sleeptime;
  float perf_acc_lost;
  float perf_acc_offset;
  float perf_acc_offset_squared;
  float perf_acc_offset_max;
  int perf_acc_offset_samples;
  // ...and the results of the last 5-second window.
  float perf_cpuload;
  float perf_lost;
  float perf_offset_avg;
  float perf_offset_max;
  float perf_offset_sdev;
};

extern ServerState sv;
extern ServerStatic svs;
extern ClientSlot* host_client_slot;
extern MemPool* ServerModulePool;  // "server", created by SV_InitModule

// The server variables (sv_areagrid_mingridsize lives with the area grid).
extern Cvar csmc_progname;
extern Cvar csmc_progcrc;
extern Cvar csmc_progsize;
extern Cvar coop;
extern Cvar deathmatch;
extern Cvar fraglimit;
extern Cvar gamecfg;
extern Cvar noexit;
extern Cvar nomonsters;
extern Cvar pausable;
extern Cvar pr_checkextension;
extern Cvar samelevel;
extern Cvar skill;
extern Cvar slowmo;
extern Cvar sv_accelerate;
extern Cvar sv_aim;
extern Cvar sv_airaccel_mw;
extern Cvar sv_airaccel_sideways_friction;
extern Cvar sv_airaccelerate;
extern Cvar sv_airstopaccelerate;
extern Cvar sv_airstrafeaccelerate;
extern Cvar sv_maxairstrafespeed;
extern Cvar sv_aircontrol;
extern Cvar sv_allowdownloads;
extern Cvar sv_allowdownloads_archive;
extern Cvar sv_allowdownloads_config;
extern Cvar sv_allowdownloads_dlcache;
extern Cvar sv_allowdownloads_inarchive;
extern Cvar sv_checkforpacketsduringsleep;
extern Cvar sv_clmovement_enable;
extern Cvar sv_clmovement_minping;
extern Cvar sv_clmovement_minping_disabletime;
extern Cvar sv_clmovement_inputtimeout;
extern Cvar sv_cullentities_nevercullbmodels;
extern Cvar sv_cullentities_pvs;
extern Cvar sv_cullentities_stats;
extern Cvar sv_cullentities_trace;
extern Cvar sv_cullentities_trace_delay;
extern Cvar sv_cullentities_trace_delay_players;
extern Cvar sv_cullentities_trace_enlarge;
extern Cvar sv_cullentities_trace_entityocclusion;
extern Cvar sv_cullentities_trace_prediction;
extern Cvar sv_cullentities_trace_prediction_time;
extern Cvar sv_cullentities_trace_samples;
extern Cvar sv_cullentities_trace_samples_extra;
extern Cvar sv_cullentities_trace_samples_players;
extern Cvar sv_debugmove;
extern Cvar sv_echobprint;
extern Cvar edgefriction;
extern Cvar sv_entpatch;
extern Cvar sv_fixedframeratesingleplayer;
extern Cvar sv_freezenonclients;
extern Cvar sv_friction;
extern Cvar sv_gameplayfix_blowupfallenzombies;
extern Cvar sv_gameplayfix_consistentplayerprethink;
extern Cvar sv_gameplayfix_delayprojectiles;
extern Cvar sv_gameplayfix_droptofloorstartsolid;
extern Cvar sv_gameplayfix_droptofloorstartsolid_nudgetocorrect;
extern Cvar sv_gameplayfix_easierwaterjump;
extern Cvar sv_gameplayfix_findradiusdistancetobox;
extern Cvar sv_gameplayfix_gravityunaffectedbyticrate;
extern Cvar sv_gameplayfix_grenadebouncedownslopes;
extern Cvar sv_gameplayfix_multiplethinksperframe;
extern Cvar sv_gameplayfix_noairborncorpse;
extern Cvar sv_gameplayfix_noairborncorpse_allowsuspendeditems;
extern Cvar sv_gameplayfix_nudgeoutofsolid;
extern Cvar sv_gameplayfix_nudgeoutofsolid_bias;
extern Cvar sv_gameplayfix_m2airaccelerate;
extern Cvar sv_gameplayfix_nogravityonground;
extern Cvar sv_gameplayfix_setmodelrealbox;
extern Cvar sv_gameplayfix_slidemoveprojectiles;
extern Cvar sv_gameplayfix_stepdown;
extern Cvar sv_gameplayfix_stepwhilejumping;
extern Cvar sv_gameplayfix_stepmultipletimes;
extern Cvar sv_gameplayfix_swiminbmodels;
extern Cvar sv_gameplayfix_upwardvelocityclearsongroundflag;
extern Cvar sv_gameplayfix_downtracesupportsongroundflag;
extern Cvar sv_gravity;
extern Cvar sv_idealpitchscale;
extern Cvar sv_jumpstep;
extern Cvar sv_jumpvelocity;
extern Cvar sv_maxairspeed;
extern Cvar sv_maxrate;
extern Cvar sv_maxspeed;
extern Cvar sv_maxvelocity;
extern Cvar sv_nostep;
extern Cvar sv_playerphysicsmc;
extern Cvar sv_progs;
extern Cvar sv_protocolname;
extern Cvar sv_random_seed;
extern Cvar sv_ratelimitlocalplayer;
extern Cvar sv_sound_land;
extern Cvar sv_sound_watersplash;
extern Cvar sv_stepheight;
extern Cvar sv_stopspeed;
extern Cvar sv_wallfriction;
extern Cvar sv_wateraccelerate;
extern Cvar sv_waterfriction;
extern Cvar sv_skirlobunny_airforwardaccel;
extern Cvar sv_skirlobunny_accel;
extern Cvar sv_skirlobunny_topspeed;
extern Cvar sv_skirlobunny_turnaccel;
extern Cvar sv_skirlobunny_backtosideratio;
extern Cvar sv_onlycsmcnetworking;
extern Cvar sys_ticrate;
extern Cvar teamplay;
extern Cvar timelimit;
extern Cvar saved1;
extern Cvar saved2;
extern Cvar saved3;
extern Cvar saved4;
extern Cvar savedgamecfg;
extern Cvar scratch1;
extern Cvar scratch2;
extern Cvar scratch3;
extern Cvar scratch4;
extern Cvar temp1;
extern Cvar cutscene;
extern Cvar sv_autodemo_perclient;
extern Cvar sv_autodemo_perclient_nameformat;
extern Cvar halflifebsp;

void SV_InitModule();
// The server's instance with its time global set to the server's time, or
// null while no program is loaded (no map yet).
VmInstance* SV_ServerVM();
// Engine code entering the server's instance (none without a program) for
// the entry's life; the instance current before comes back at its end.
class SvProgramEntry {
 public:
  SvProgramEntry() : entry_(SV_ServerVM()) {}
  // Ends the entry before its scope does; the destructor then does nothing.
  void End() { entry_.End(); }

 private:
  VmEntry entry_;
};
// Empties sv (keeping it valid: buffers pointed at their storage) for a new
// map.
void SV_ClearState();
void SV_Physics();
void SV_SendClientMessages();
void SV_EndClientDemo(ClientSlot* slot);
// The comment naming the player whose view the slot's demo holds; nothing
// when the slot does not record.
void SV_WriteDemoViewpointComment(ClientSlot* slot);
// Hands the broadcast datagram to every spawned client; run after every run
// of the interpreter of every instance.
void SV_FlushBroadcastBuffer();

// Precache indexes (0: none), effect names and model lookups.
int SV_ModelIndex(const char* name, int mode);
int SV_SoundIndex(const char* name, int mode);
int SV_EffectIndexByName(const char* name);
Model* SV_ModelByIndex(int index);
Model* SV_EdictModel(VmEdict* edict);
// Sounds and effects into the broadcast datagram.
void SV_StartSound(VmEdict* entity, int channel, const char* sample, int volume, float attenuation);
void SV_StartPointSound(const float origin[3], const char* sample, int volume, float attenuation);
void SV_WriteParticleBurst(const float origin[3], const float direction[3], int colour, int count);
void SV_WriteSpriteEffect(const float origin[3], int modelindex, int startframe, int framecount, int framerate);

// Calls into the server program for the host.
// SV_PausedTic with the paused time as its first parameter.
void SV_RunPausedTic(double pausedtime);
// ClientDisconnect with the slot's player edict as self, when that edict
// exists; the previous self is restored afterwards.
void SV_RunClientDisconnect(ClientSlot* slot);
// SV_Shutdown when the program is loaded and has it; forgotten first, so it
// runs once.
void SV_RunProgramShutdown();
// The slot's player edict becomes a blank edict in use.
void SV_BlankClientEdict(ClientSlot* slot);

// The network hands new connections and client messages to these.
// Clears the slot, gives it the connection and starts the sign-on.
void SV_AcceptClient(int slotindex, NetConnection* connection);
// Sends the server information, precache lists and client program again.
void SV_GreetClient(ClientSlot* slot);
// Until a player is in the game its connection's time-out runs from the
// greeting, not from its last packet; each sign-on step (a sign-on command,
// an acknowledged download block) gives it net_connecttimeout again.
void SV_NoteSignonProgress(ClientSlot* slot);
// Refreshes every active slot's spawn parameters through SetChangeParms.
void SV_StoreSpawnParms();
// Reads every message of the current client from net_message.
void SV_ReadClientMessage();

// The client-program entity stream of the client being served: entities
// whose SendEntity function writes their own data. The writer puts the
// visible ones (increasing numbers) in an svc_csmcentities section before
// the entity frame and returns whether it wrote one; frame is the entity
// frame number the datagram goes out with (0 without such frames). A lost
// frame raises again the send flags it carried.
bool EntityFrameCSMC_WriteFrame(SizeBuffer* msg, int maxsize, int count, const uint16_t* numbers, int framenum);
void EntityFrameCSMC_LostFrame(ClientSlot* slot, int framenum);
// The changed movement stats as reliable svc_updatestat messages, for the
// protocols whose entity frames carry no stats.
void Protocol_SendChangedStats();
