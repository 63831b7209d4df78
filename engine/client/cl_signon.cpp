// Joining a level: the server info message, the replies of the four sign-on
// stages, the loading sequence of precached models and sounds (asking the
// server for missing files), the world model's set-up and the keepalives
// sent while the client is busy loading.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include "client/cl_parse_local.h"
#include "client/cl_locs.h"
#include "client/client.h"
#include "client/client_session.h"
#include "net/upper/net_upper.h"
#include "render/render.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/msg.h"
#include "core/sys.h"
#include "fs/fs.h"
#include "host/host.h"
#include "hud/screen.h"
#include "csprogs/csprogs.h"
#include "model/model.h"
#include "net/net.h"
#include "net/protocol.h"
#include "server/server.h"
#include "sound/sound.h"

// Takes the client from the server info message to a level it can play. CL_ParseServerInfo resets
// the level state, reads the precache lists and sets the loading cursors in cl; CL_SignonReply
// then answers each stage, and the first one leads to CL_BeginDownloads. CL_ContinueDownloads
// works through those cursors, returns whenever it has asked the server for a file, and picks up
// at the same place when called again. "prespawn" goes out once, through CL_FinishLoading. Loading
// can block for long, so its loops call the keepalive functions, which share one send time.
static Cvar cl_sound_variables[] = {
    {0, "cl_sound_wizardhit", "wizard/hit.wav", "sound to play during TE_WIZSPIKE (empty cvar disables sound)"},
    {0, "cl_sound_hknighthit", "hknight/hit.wav", "sound to play during TE_KNIGHTSPIKE (empty cvar disables sound)"},
    {0, "cl_sound_tink1", "weapons/tink1.wav", "sound to play with 80% chance during TE_SPIKE/TE_SUPERSPIKE (empty cvar disables sound)"},
    {0, "cl_sound_ric1", "weapons/ric1.wav", "sound to play with 5% chance during TE_SPIKE/TE_SUPERSPIKE (empty cvar disables sound)"},
    {0, "cl_sound_ric2", "weapons/ric2.wav", "sound to play with 5% chance during TE_SPIKE/TE_SUPERSPIKE (empty cvar disables sound)"},
    {0, "cl_sound_ric3", "weapons/ric3.wav", "sound to play with 10% chance during TE_SPIKE/TE_SUPERSPIKE (empty cvar disables sound)"},
    {0, "cl_sound_r_exp3", "weapons/r_exp3.wav", "sound to play during TE_EXPLOSION and related effects (empty cvar disables sound)"},
};
// Zero stops all download requests made here; 2 also lets the client program be asked for in
// deflated form.
Cvar cl_serverextension_download = {0, "cl_serverextension_download", "0", "indicates whether the server supports the download command"};
Cvar cl_joinbeforedownloadsfinish = {CVAR_SAVE, "cl_joinbeforedownloadsfinish", "1", "if non-zero the game will begin after the map is loaded before other downloads finish"};

// The name tables have rows of 128 bytes, which leaves 127 characters and the terminator.
enum : int { MAX_PRECACHE_NAME = 127 };

// Kept from the server data because the soundlist request has to send it back.
int cl_mw_server_count;

static void CL_BeginDownloads_f();
// The first keepalive of each level's loading goes at once.
static double cl_keepalive_lastsend = -1e9;

void CL_InitSignon() {
  for (Cvar& v : cl_sound_variables) Cvar_RegisterVariable(&v);
  // The client-program variables are the server's, registered here too for
  // a client without a server module started.
  for (Cvar* v : {&cl_serverextension_download, &cl_joinbeforedownloadsfinish, &csmc_progname, &csmc_progcrc,
                  &csmc_progsize})
    if (!Cvar_Lookup(v->name)) Cvar_RegisterVariable(v);
  Cmd_AddCommand("cl_begindownloads", CL_BeginDownloads_f,
                 "used internally by nightforge client while connecting (causes loading of models and sounds or "
                 "triggers downloads for missing ones)");
}

// A string command on the connection's reliable stream.
static void CL_SendStringCommand(const char* format, ...) NF_PRINTF(1, 2);
static void CL_SendStringCommand(const char* format, ...) {
  // Without a connection, as in a demo, this does nothing, so CL_SignonReply can call it for
  // "spawn" and "begin" without a test.
  if (!cls.connection) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // CL_NoteDownloadRequest sees each command before it is queued and can hold it back by returning
  // false.
  if (!CL_NoteDownloadRequest(text)) return;
  Msg_PutByte(&cls.connection->message, clc_stringcmd);
  Msg_PutString(&cls.connection->message, text);
}

// Ends the message being parsed: the parser sees a failed read and stops.
static void CL_AbandonMessage() { msg_read.badread = 1; }

static void CL_PrintLevelBanner(const char* lead) {
  Con_PrintFormat("%s<===================================>\n\n\002%s\n", lead, cl.level_name);
}

// Reads a precache list into names[1..] up to its empty string. Unsafe names
// never reach the file layer: the whole message is refused.
static bool CL_ReadPrecacheList(char (*names)[128], int limit, const char* toomany, int* count) {
  *count = 0;
  // Entries start at 1, so index 0 never names a model or sound. The count is the index of the
  // last name stored.
  for (int n = 1;; n++) {
    const char* name = Msg_GetString();
    // The failed read is tested before the empty string, so a message cut short is not taken for a
    // complete list.
    if (msg_read.badread) return false;
    if (!name[0]) return true;
    size_t length = strlen(name);
    if (length > MAX_PRECACHE_NAME) {
      Host_RaiseError("Server sent a precache name of %i characters (max %i)", static_cast<int>(length),
                      MAX_PRECACHE_NAME);
      return false;
    }
    // The limit is tested after the terminator, so a table with limit 256 accepts names 1 to 255
    // followed by the empty string.
    if (n >= limit) {
      Host_RaiseError("%s", toomany);
      return false;
    }
    if (FS_ClassifyPath(name, false) != 0) {
      Host_RaiseError("Server sent an unsafe precache name \"%s\"", name);
      return false;
    }
    memcpy(names[n], name, length + 1);
    *count = n;
  }
}

static void CL_ParseMWServerData() {
  cl_mw_server_count = Msg_GetLong();
  const char* gamedir = Msg_GetString();
  if (msg_read.badread) return CL_AbandonMessage();
  Con_PrintFormat("server gamedir is %s\n", gamedir);
  // The path check runs first, so a refused directory name never reaches FS_SetGameDirs.
  if (FS_ClassifyPath(gamedir, true) != 0 || !FS_SetGameDirs(1, &gamedir, true, false)) {
    Host_RaiseError("CL_ParseServerInfo: unable to switch to server specified gamedir");
    return CL_AbandonMessage();
  }
  int player = Msg_GetByte();
  cl.gametype = 1;
  // This message carries no player count, so the scoreboard gets a fixed 32 entries.
  cl.maxclients = 32;
  // The top bit of the player byte is dropped, and entity numbers start at 1 because 0 is the
  // world: a byte of 0x83 gives entity 4.
  cl.view_entity = cl.player_entity = cl.real_player_entity = (player & 0x7F) + 1;
  cl.scoreboard = static_cast<ScoreRecord*>(MEM_ALLOC(cls.level_pool, sizeof(ScoreRecord) * 32));
  snprintf(cl.level_name, sizeof(cl.level_name), "%s", Msg_GetString());
  float movement[10];
  // All ten values are read before any is used, so a message cut short changes no movement
  // variable.
  for (float& value : movement) value = Msg_GetFloat();
  if (msg_read.badread) return CL_AbandonMessage();
  MovementParameters* m = &cl.movevars;
  // A value prediction cannot take (not finite, past its bounds) leaves the
  // one before it.
  float* fields[10] = {&m->gravity,       &m->stopspeed,      &m->maxspeed,        &m->spectatormaxspeed,
                       &m->accelerate,    &m->airaccelerate,  &m->wateraccelerate, &m->friction,
                       &m->waterfriction, &m->entgravity};
  for (int i = 0; i < 10; i++) {
    if (CL_MoveVarAcceptable(movement[i]))
      *fields[i] = movement[i];
    else if (developer.integer)
      Con_DevPrintFormat("Invalid movement value %g in the server data, ignored\n", static_cast<double>(movement[i]));
  }
  // Copied after the check above, so a refused gravity leaves the earlier one here as well.
  cl.movevars_gravity = m->gravity;
  // What the protocol does not carry.
  m->wallfriction = 0;
  m->timescale = 1;
  m->jumpvelocity = 270;
  m->edgefriction = 1;
  m->maxairspeed = 30;
  m->stepheight = 18;
  m->airaccel_mw = 1;
  m->airaccel_sideways_friction = 0;
  CL_PrintLevelBanner("\n\n");
  // This protocol's server data has no precache lists; the sound list is asked for separately,
  // from index 0.
  if (cls.connection) CL_SendStringCommand("soundlist %i %i", cl_mw_server_count, 0);
  cls.state = ca_connected;
  cls.signon_stage = SIGNON_PRESPAWN;
}

void CL_ParseServerInfo() {
  if (developer.integer) Con_DevPrintText("Serverinfo packet received.\n");
  // With a local server active, the loading screen and the sound channels are left alone.
  if (!sv.active) {
    SCR_ShowLoadingScreen();
    S_StopAllChannels();
  }
  // The download extension has to be announced anew for each level, so one server's setting does
  // not carry over to the next.
  Cvar_SetQuick(&cl_serverextension_download, "0");
  // The reset must come before the first read, since the fields below are stored straight into cl.
  CL_ResetLevelState();
  // A send time this far back makes the five-second test in CL_KeepaliveSend pass on its first
  // call for the level.
  cl_keepalive_lastsend = -1e9;

  int number = Msg_GetLong();
  if (msg_read.badread) return CL_AbandonMessage();
  ProtocolVersion protocol = Protocol_LookupByNumber(number);
  if (protocol == PROTOCOL_UNKNOWN) {
    Host_RaiseError("CL_ParseServerInfo: Server is unrecognized protocol number (%i)", number);
    return CL_AbandonMessage();
  }
  // The substitution applies to demo playback alone, and it must precede the store into
  // cls.protocol, which later code goes by.
  if (protocol == PROTOCOL_MORVONF && cls.playing_demo && demo_ulvenna.integer) protocol = PROTOCOL_RAVURORIZUZU;
  cls.protocol = protocol;
  if (developer.integer) Con_DevPrintFormat("Server protocol is %s\n", Protocol_NameOf(protocol));
  if (protocol == PROTOCOL_MW) return CL_ParseMWServerData();

  int maxclients = Msg_GetByte();
  if (msg_read.badread) return CL_AbandonMessage();
  // The count sizes the scoreboard allocation just below, so it has to be known good before that.
  if (maxclients < 1 || maxclients > 255) {
    Host_RaiseError("Bad maxclients (%u) from server", static_cast<unsigned>(maxclients));
    return CL_AbandonMessage();
  }
  cl.maxclients = maxclients;
  cl.scoreboard = static_cast<ScoreRecord*>(
      MEM_ALLOC(cls.level_pool, sizeof(ScoreRecord) * static_cast<size_t>(maxclients)));
  cl.gametype = Msg_GetByte();
  if (protocol == PROTOCOL_MORVO && maxclients == 1) cl.gametype = 0;
  snprintf(cl.level_name, sizeof(cl.level_name), "%s", Msg_GetString());
  if (msg_read.badread) return CL_AbandonMessage();
  if (protocol != PROTOCOL_RAVURORIZUZU) CL_PrintLevelBanner("\n");

  int models = 0, sounds = 0;
  if (!CL_ReadPrecacheList(cl.model_names, MAX_MODELS, "Server sent too many model precaches", &models) ||
      !CL_ReadPrecacheList(cl.sound_names, MAX_SOUNDS, "Server sent too many sound precaches", &sounds))
    return CL_AbandonMessage();

  // Mark the listed models used, so that the unused ones can go at stage 4.
  if (!sv.active) Mod_ClearUsedFlags();
  // Only the records are looked up here, and reading the files is left to CL_ContinueDownloads.
  // Names starting with '*' are parts of the world, so they are looked up together with model 1,
  // the map.
  for (int i = 1; i <= models; i++)
    Mod_ForName(cl.model_names[i], cl.model_names[i][0] == '*' ? cl.model_names[1] : nullptr);

  cl.model_bolt = Mod_LoadModel("progs/bolt.mdl", false, false, nullptr);
  cl.model_bolt2 = Mod_LoadModel("progs/bolt2.mdl", false, false, nullptr);
  cl.model_bolt3 = Mod_LoadModel("progs/bolt3.mdl", false, false, nullptr);
  cl.model_beam = Mod_LoadModel("progs/beam.mdl", false, false, nullptr);
  SoundEffect** own[] = {&cl.sfx_wizhit, &cl.sfx_knighthit, &cl.sfx_tink1, &cl.sfx_ric1,
                         &cl.sfx_ric2,   &cl.sfx_ric3,      &cl.sfx_r_exp3};
  // The level's sounds are held until the purge at the end of the sign-on.
  S_PrecacheAmbientSounds();
  // The pointers in own match the entries of cl_sound_variables by position, so a sound added to
  // or moved in one list must change in the other too.
  for (int i = 0; i < 7; i++) *own[i] = S_PrecacheSound(cl_sound_variables[i].string, false, true);
  for (int i = 1; i <= sounds; i++) cl.sound_table[i] = S_PrecacheSound(cl.sound_names[i], false, true);

  // Cursors start at 1 and the totals are one past the last index: five models give a total of 6
  // and the loops run over 1 to 5. The load cursors serve the first pass over local files, the
  // download cursors the second pass that may ask the server.
  cl.loadmodel_current = cl.downloadmodel_current = 1;
  cl.loadmodel_total = models + 1;
  cl.loadsound_current = cl.downloadsound_current = 1;
  cl.loadsound_total = sounds + 1;
  // Each flag allows one attempt per level: downloadcsprogs is used up by CL_RequestClientProgram,
  // loadcsprogs by CL_SetupWorldModel.
  cl.downloadcsprogs = cl.loadcsprogs = true;
  cl.loadbegun = cl.loadfinished = false;
  CL_Demo_AutoRecord();
}

void CL_SignonReply() {
  if (developer.integer) Con_DevPrintFormat("CL_SignonReply: %i\n", cls.signon_stage);
  switch (cls.signon_stage) {
    case SIGNON_PRESPAWN:
      if (cls.connection) {
        // Two colors are packed in one number, four bits each: 77 is sent as "color 4 13".
        int color = Cvar_IntegerValueOf("_cl_color");
        CL_SendStringCommand("name \"%s\"", Cvar_StringOf("_cl_name"));
        CL_SendStringCommand("color %i %i", color >> 4, color & 15);
        CL_SendStringCommand("rate %i", Cvar_IntegerValueOf("_cl_rate"));
        if (Cvar_ValueOf("_cl_pmodel")) CL_SendStringCommand("pmodel %i", Cvar_IntegerValueOf("_cl_pmodel"));
        if (Cvar_StringOf("_cl_playermodel")[0]) CL_SendStringCommand("playermodel %s", Cvar_StringOf("_cl_playermodel"));
        if (Cvar_StringOf("_cl_playerskin")[0]) CL_SendStringCommand("playerskin %s", Cvar_StringOf("_cl_playerskin"));
        // After anything the server stuffed before this stage.
        Cbuf_AddText("\ncl_begindownloads\n");
      } else if (cls.protocol != PROTOCOL_MW) {
        // A demo has no server to wait for, so loading starts directly and not through the command
        // buffer.
        CL_BeginDownloads(false);
      }
      break;
    case SIGNON_SPAWN:
      CL_SendStringCommand("spawn");
      break;
    case SIGNON_BEGIN:
      CL_SendStringCommand("begin");
      break;
    case SIGNON_DONE:
      // Models and sounds are dropped only at this last stage, because files may still be loading
      // during the earlier ones.
      Mod_UnloadUnusedModels();
      S_PurgeUnusedSounds();
      Con_HideNotify();
      if (Args_FindParm("-profilegameonly")) Sys_ToggleProfiling(true);
      break;
    default:
      break;
  }
}

// A model counts as loaded once it can be drawn: a missing file leaves an
// empty record without drawing functions.
static bool CL_ModelReady(const Model* model) { return model && model->Render; }

// Submodels ("*N") belong to the world model; every other name stands alone.
// A record left empty by a file that was missing is read again: the file
// may have been downloaded since.
Model* CL_LoadPrecachedModel(int index) {
  const char* name = cl.model_names[index];
  Model* model = Mod_ForName(name, name[0] == '*' ? cl.model_names[1] : nullptr);
  // The last argument is true for a record that counts as loaded but owns no memory pool, which is
  // how a missing file leaves it. Without this, a model downloaded after a failed attempt would
  // stay empty.
  return Mod_LoadModelRecord(model, false, model->is_loaded && !model->memory_pool);
}

// Downloads need the server's extension, a live connection and no local server, whose files are
// already at hand.
static bool CL_CanDownload() { return cl_serverextension_download.integer && cls.connection && !sv.active; }

// "prespawn" once, when the world is ready or at the end of loading.
static void CL_FinishLoading() {
  // Both CL_WorldModelLoaded and the end of CL_ContinueDownloads come here, and the flag keeps the
  // second call from sending "prespawn" again.
  if (cl.loadfinished) return;
  cl.loadfinished = true;
  if (cls.connection) Cmd_SendToServer("prespawn");
}

static void CL_WorldModelLoaded() {
  SCR_LoadingStackPush(false, "world model setup", 0);
  CL_SetupWorldModel();
  SCR_LoadingStackPop(false);
  // With cl_joinbeforedownloadsfinish set, "prespawn" goes out now and the remaining models and
  // sounds are loaded after it.
  if (cl_joinbeforedownloadsfinish.integer) CL_FinishLoading();
}

// Without its world the level cannot be played: leave instead of entering
// an empty one. A map that loaded has its traces even while nothing draws.
// True when the client disconnected.
bool CL_LeaveWithoutWorldModel() {
  // Model 1 is the map. A true return means the client has disconnected, so the caller must return
  // at once and not go on with the level.
  const Model* world = cl.model_table[1];
  if (world && (world->Render || world->TraceMovingBox)) return false;
  Con_PrintFormat("Map %s could not be found or downloaded\n", cl.model_names[1]);
  CL_Disconnect();
  return true;
}

static void CL_Keepalive() {
  if (cls.connection && cls.protocol != PROTOCOL_MW && cls.signon_stage < SIGNON_DONE) CL_KeepaliveNetworkPump(true);
}

// The client program the server requires, when a newer one must be fetched.
static bool CL_RequestClientProgram() {
  if (!cl.downloadcsprogs) return false;
  // Cleared before the other tests, so when the transfer has ended and CL_ContinueDownloads runs
  // again, it passes on to the models and does not ask twice.
  cl.downloadcsprogs = false;
  if (!cls.connection || sv.active || !csmc_progname.string[0] || csmc_progcrc.integer < 0 ||
      !cl_serverextension_download.integer)
    return false;
  int64_t size = -1;
  int crc = FS_FileCrc(csmc_progname.string, &size);
  // A required size of -1 means the size is not known, and then the CRC alone decides.
  bool differs = crc != csmc_progcrc.integer || (csmc_progsize.integer != -1 && size != csmc_progsize.integer);
  if (!differs) return false;
  // A copy that passes the cache's check makes the download needless; a request that may not be
  // made is skipped as well.
  if (CL_HasCachedClientProgram(csmc_progname.string, csmc_progsize.integer, csmc_progcrc.integer, false) ||
      !CL_DownloadMayBeRequested(csmc_progname.string))
    return false;
  Con_PrintFormat("Downloading new CSMC code to dlcache/%s.%i.%i\n", csmc_progname.string, csmc_progsize.integer,
                  csmc_progcrc.integer);
  if (cl_serverextension_download.integer == 2 && FS_ZlibAvailable())
    CL_SendStringCommand("download %s deflate", csmc_progname.string);
  else
    CL_SendStringCommand("download %s", csmc_progname.string);
  // True tells CL_ContinueDownloads to stop here until it is called again.
  return true;
}

void CL_ContinueDownloads(bool aborted) {
  if (CL_RequestClientProgram()) return;

  // Models and sounds present locally.
  if (cl.loadmodel_current < cl.loadmodel_total) {
    // The cursor is still 1 only when the pass has not got past the map, so later calls do not
    // bring up the loading screen from here.
    if (cl.loadmodel_current == 1) SCR_ShowLoadingScreen();
    // This pass asks the server for nothing. A model that fails to load is passed over and comes
    // up again in the download loop below.
    for (; cl.loadmodel_current < cl.loadmodel_total; cl.loadmodel_current++) {
      int i = cl.loadmodel_current;
      Model* model = cl.model_table[i];
      if (CL_ModelReady(model)) continue;
      CL_Keepalive();
      cl.model_table[i] = CL_LoadPrecachedModel(i);
      // The map is set up as soon as it is ready, before the other models are read, so that
      // joining early is possible.
      if (i == 1 && CL_ModelReady(cl.model_table[1])) CL_WorldModelLoaded();
    }
  }
  for (; cl.loadsound_current < cl.loadsound_total; cl.loadsound_current++) {
    int i = cl.loadsound_current;
    if (S_SfxIsPlayable(cl.sound_table[i])) continue;
    CL_Keepalive();
    cl.sound_table[i] = S_PrecacheSound(cl.sound_names[i], false, true);
  }

  // Missing models: ask the server for each, one at a time.
  if (cl.downloadmodel_current < cl.loadmodel_total && aborted) {
    // The failed file was the map itself. Either the client leaves or, if the map can be used
    // after all, the set-up that was still due is done now.
    if (cl.downloadmodel_current == 1 && !cl.world_model) {
      if (CL_LeaveWithoutWorldModel()) return;
      CL_WorldModelLoaded();
    }
    // Stepping past the failed file keeps it from being requested again; with the cursor at 5, the
    // loop resumes at 6. Clearing aborted keeps the same failure from skipping a sound further
    // down.
    cl.downloadmodel_current++;
    aborted = false;
  }
  for (; cl.downloadmodel_current < cl.loadmodel_total; cl.downloadmodel_current++) {
    int i = cl.downloadmodel_current;
    Model* model = cl.model_table[i];
    if (CL_ModelReady(model)) continue;
    CL_Keepalive();
    const char* name = cl.model_names[i];
    // Submodels and the name "null" have no file of their own, so nothing is looked for or
    // requested.
    if (name[0] != '*' && strcmp(name, "null") && !FS_HasFile(name)) {
      Con_PrintFormat(i == 1 ? "Map %s not found\n" : "Model %s not found\n", name);
      if (CL_CanDownload() && CL_DownloadMayBeRequested(name)) {
        Cmd_SendToServer((std::string("download ") + name).c_str());
        // The cursor stays on this model. On the next call the file is found and loaded below, and
        // the loop goes on from there.
        return;
      }
    }
    // Also reached when the file is missing and cannot be requested. The record then stays empty
    // and loading goes on, except for the map, which is tested next.
    cl.model_table[i] = CL_LoadPrecachedModel(i);
    if (i == 1) {
      if (CL_LeaveWithoutWorldModel()) return;
      CL_WorldModelLoaded();
    }
  }

  // Missing sounds likewise.
  if (cl.downloadsound_current < cl.loadsound_total && aborted) {
    // As with models, the sound whose transfer failed is passed over and not requested again.
    cl.downloadsound_current++;
    aborted = false;
  }
  for (; cl.downloadsound_current < cl.loadsound_total; cl.downloadsound_current++) {
    int i = cl.downloadsound_current;
    if (S_SfxIsPlayable(cl.sound_table[i])) continue;
    CL_Keepalive();
    char path[160];
    snprintf(path, sizeof(path), "sound/%s", cl.sound_names[i]);
    // A sound may lie under "sound/" or directly under its listed name, but a download asks for
    // the "sound/" path.
    if (!FS_HasFile(path) && !FS_HasFile(cl.sound_names[i])) {
      Con_PrintFormat("Sound %s not found\n", path);
      if (CL_CanDownload() && CL_DownloadMayBeRequested(path)) {
        Cmd_SendToServer((std::string("download ") + path).c_str());
        return;
      }
    }
    cl.sound_table[i] = S_PrecacheSound(cl.sound_names[i], false, true);
  }
  // Every file has been loaded or given up by now. If "prespawn" went out when the map was ready,
  // this call does nothing.
  CL_FinishLoading();
}

void CL_BeginDownloads(bool aborted) {
  if (cls.protocol == PROTOCOL_MW) return;
  // HTTP downloads for this connection first: this step runs again when
  // they have all ended.
  if (Curl_PendingForConnection()) {
    Curl_RequireBeginDownloads();
    return;
  }
  // This function runs again after downloads, so the flag keeps the loading entry from being
  // pushed more than once per level.
  if (!cl.loadbegun) {
    SCR_LoadingStackPush(false, "Loading precaches", 1);
    cl.loadbegun = true;
  }
  if (cls.mw_download_name[0]) return;  // the transfer's end continues
  CL_ContinueDownloads(aborted);
}

static void CL_BeginDownloads_f() {
  // loadbegun is still false while HTTP downloads hold the step back, so the command may be given
  // again in that case.
  if (cl.loadbegun) {
    Con_PrintText("cl_begindownloads is only valid once per match\n");
    return;
  }
  CL_BeginDownloads(false);
}

void CL_SetupWorldModel() {
  // The world model is stored first, before the set-up calls and entity 0 below make use of it.
  cl.world_model = cl.model_table[1];
  CL_ConfigureWorld();
  CL_Locs_Reload_f();
  R_NewMapModules();
  // The entity array may not exist yet, in which case entity 0 is left without its model here.
  if (cl.entities && cl.entity_capacity > 0) {
    cl.entities[0].render.model = cl.world_model;
    CL_PrepareRenderEntity(&cl.entities[0].render);
  }
  CL_KeepaliveDuringLoad();
  cl.foundteamchatsound = FS_HasFile("sound/misc/talk2.wav");

  // The client program is started after the world is in place, and the flag limits that to once
  // per level even if the set-up runs again.
  if (!cl.loadcsprogs) return;
  cl.loadcsprogs = false;
  CL_VM_Init();
}

// ---- keepalives while busy ----

static float cl_keepalive_lastredraw = -1e9f;

static void CL_KeepaliveRedraw() {
  // A dedicated server draws nothing: no clock to read for it.
  if (Sys_IsDedicated()) return;
  float now = static_cast<float>(Sys_DoubleTime());
  // Redraws at most once every two seconds, so a loop over many small files does not spend its
  // time on drawing.
  if (now - cl_keepalive_lastredraw < 2) return;
  cl_keepalive_lastredraw = now;
  SCR_RedrawLoadingIfShown();
}

// Runs the client network once without disturbing the message being parsed.
static void CL_PumpPreservingMessage() {
  // The buffer is static and there is only one, so this function must not be entered again while
  // it is running.
  static unsigned char saved[NET_MAXMESSAGE];
  // Copying the structure saves the data pointer and sizes but not the bytes, which the network
  // code may overwrite; these go to the static buffer.
  SizeBuffer fields = net_message;
  MsgReadState read = msg_read;
  // A size of zero or outside the buffer saves no bytes, and then only the two structures are
  // restored.
  int length = net_message.cursize > 0 && net_message.cursize <= NET_MAXMESSAGE ? net_message.cursize : 0;
  if (length) memcpy(saved, net_message.data, static_cast<size_t>(length));
  NetConn_RunClient();
  // The structure comes back before the bytes, so that they are copied to the address the
  // interrupted parser was reading from.
  net_message = fields;
  msg_read = read;
  if (length) memcpy(net_message.data, saved, static_cast<size_t>(length));
}

static void CL_KeepaliveSend(bool readmessages) {
  if (!cls.connection || cls.protocol == PROTOCOL_MW || cls.signon_stage >= SIGNON_DONE) return;
  if (readmessages) CL_PumpPreservingMessage();
  // Running the network can end the connection, so it is tested again before it is used for
  // sending.
  if (!cls.connection) return;
  double now = Sys_DoubleTime();
  // At most one keepalive goes out every five seconds, whichever of the entry points below was
  // called.
  if (now - cl_keepalive_lastsend < 5) return;
  cl_keepalive_lastsend = now;
  Con_PrintText("--> client to server keepalive\n");
  unsigned char nop = clc_nop;
  // The message points at the local byte, which is enough because it is sent before the function
  // returns.
  SizeBuffer message = {0, 0, &nop, 1, 1};
  NetConn_SendUnreliableMessage(cls.connection, &message, cls.protocol, 10000, false);
}

void CL_KeepaliveDuringLoad() {
  // Used in the middle of setting up the world, hence the false: no incoming message is handled
  // while that state is incomplete.
  CL_KeepaliveRedraw();
  CL_KeepaliveSend(false);
}

void CL_LoadingKeepalive(bool readmessages) {
  CL_KeepaliveRedraw();
  CL_KeepaliveSend(readmessages);
}

// Unlike the two functions above, this one does not redraw the loading screen.
void CL_KeepaliveNetworkPump(bool readmessages) { CL_KeepaliveSend(readmessages); }
