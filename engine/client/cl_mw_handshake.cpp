// The MW handshake after the server data: the sound and model lists, the
// check of every listed file with a download of each missing one (one at a
// time, in fragments the client asks for), the skins, "prespawn" and
// "begin"; the player information kept in user-info strings; the commands
// `changing` and `skins` the server drives it with. Names from the server
// pass the file layer's path check before they are asked for and again
// before they are stored, so a download only ever stores the name asked,
// where the game protocol's downloads go; no download grows past
// `cl_mw_maxdownloadsize`.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include "client/cl_parse_local.h"
#include "client/client_session.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/mem.h"
#include "core/msg.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "model/model.h"
#include "server/server.h"
#include "sound/sound.h"

// Runs the sign-on as a chain of requests and replies. CL_MW_ParseList fills a name table, then
// sets the download type and position and calls CL_MW_RequestNextDownload, which picks the
// matching check. A check walks its names from cls.mw_download_number and returns as soon as a
// request has gone out; CL_MW_ParseDownload enters it again once that file is stored or given up.
// A finished check sends the next command: sounds lead to "modellist", models to "prespawn", skins
// to "begin". The state in cls carries the position from one message to the next.
enum : int {
  MW_DOWNLOAD_START = 1048576,
  MW_DOWNLOAD_LIMIT = 1073741824,  // 1 GiB, the most the setting allows
  MW_TYPE_NONE = 0,
  MW_TYPE_SINGLE = 1,
  MW_TYPE_SKINS = 2,
  MW_TYPE_MODELS = 3,
  MW_TYPE_SOUNDS = 4,
};

// The whole file is held in memory until it is stored: on the 32-bit target
// the default leaves room for the doubling buffer beside everything else.
static Cvar cl_mw_maxdownloadsize = {0, "cl_mw_maxdownloadsize", "33554432",
                                     "largest file in bytes an MW server may send (at most 1073741824); a longer "
                                     "download is abandoned"};

static void CL_MW_SendString(const char* format, ...) NF_PRINTF(1, 2);
// Queues a command on the connection's message buffer. Text beyond 1023 characters is cut off, and
// without a connection nothing is sent.
static void CL_MW_SendString(const char* format, ...) {
  if (!cls.connection) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Msg_PutByte(&cls.connection->message, clc_stringcmd);
  Msg_PutString(&cls.connection->message, text);
}

// ---------------------------------------------------------------------------
// Player information.

// A skin names a file "skins/<name>.pcx": letters, digits, '_' and '-' only.
static bool CL_MW_SkinIsPlainWord(const char* skin) {
  // With '.' and '/' shut out, the path built from the word can't leave the skins directory. An
  // empty word is refused here too, so callers test for it before they treat a refusal as a bad
  // name.
  if (!skin[0]) return false;
  for (const char* p = skin; *p; p++) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  }
  return true;
}

// Rebuilds the scoreboard row from its userinfo string, so it has to run again after that string
// changes. An unknown player number, or no scoreboard yet, is ignored.
void CL_MW_UpdatePlayerInfo(int player) {
  if (!cl.scoreboard || player < 0 || player >= cl.maxclients) return;
  ScoreRecord* row = &cl.scoreboard[player];
  char value[128];
  InfoString_GetValue(row->userinfo, "name", value, sizeof(value));
  Text_Snprintf(row->name, sizeof(row->name), "%s", value);
  InfoString_GetValue(row->userinfo, "topcolor", value, sizeof(value));
  // Both colours share one number, the top one in the upper four bits: top 4 and bottom 13 give 4
  // * 16 + 13 = 77.
  const int colors = atoi(value) * 16;
  InfoString_GetValue(row->userinfo, "bottomcolor", value, sizeof(value));
  row->colors = colors + atoi(value);
  InfoString_GetValue(row->userinfo, "*spectator", value, sizeof(value));
  // The text is not read as a number: any non-empty value, even "0", marks a spectator.
  row->spectator = value[0] != 0;
  InfoString_GetValue(row->userinfo, "team", value, sizeof(value));
  Text_Snprintf(row->team, sizeof(row->team), "%s", value);
  InfoString_GetValue(row->userinfo, "skin", value, sizeof(value));
  if (value[0] && !CL_MW_SkinIsPlainWord(value)) {
    Con_PrintFormat("Refused the skin name \"%s\" of player %i\n", value, player);
    value[0] = 0;
  }
  Text_Snprintf(row->skin, sizeof(row->skin), "%s", value[0] ? value : "base");
}

// ---------------------------------------------------------------------------
// Downloads.

static void CL_MW_FreeDownloadBuffer() {
  // The limits are cleared along with the pointer, so the next file starts again from
  // MW_DOWNLOAD_START.
  if (cls.mw_download_memory) MEM_FREE(cls.mw_download_memory);
  cls.mw_download_memory = nullptr;
  cls.mw_download_max = 0;
  cls.mw_download_size = 0;
}

// A name the server may fill: a safe relative path that no download may
// store (a script, an override of the game's content) refused.
static bool CL_MW_NameIsFetchable(const char* name) {
  const size_t length = strlen(name);
  // The length must leave room for the terminator. CL_MW_RequestDownload then copies the name
  // uncut, and the name stored is the one asked for.
  if (FS_ClassifyPath(name, false) != 0 || length >= sizeof(cls.mw_download_name)) return false;
  return !CL_DownloadNameIsRefused(name);
}

static int64_t CL_MW_DownloadCap() {
  const double value = cl_mw_maxdownloadsize.value;
  const int64_t limit = MW_DOWNLOAD_LIMIT;
  // A setting below 1, or at or above the limit, gives the limit, so 0 means 1 GiB and not "no
  // downloads". The result fits an int, which the casts in CL_MW_ParseDownload rely on.
  return value >= 1 && value < static_cast<double>(limit) ? static_cast<int64_t>(value) : limit;
}

// Returns 0 when a request went out and the caller must wait for the reply. 1 means there is
// nothing to wait for, which covers a file that is present and also one that can't be fetched, so
// it is no proof that the file exists.
int CL_MW_RequestDownload(const char* name) {
  if (FS_HasFile(name)) return 1;
  if (cls.demo_recording) {
    Con_PrintFormat("Unable to download \"%s\" when recording.\n", name);
    return 1;
  }
  if (!cls.connection) return 1;
  if (!CL_MW_NameIsFetchable(name)) {
    Con_PrintFormat("Refused to download \"%s\": not a safe file name\n", name);
    return 1;
  }
  // A non-empty name is what marks a download as active for CL_MW_ParseDownload.
  Text_Snprintf(cls.mw_download_name, sizeof(cls.mw_download_name), "%s", name);
  Con_PrintFormat("Downloading %s\n", name);
  // A buffer left by the previous file is used again at its present size; only the fill count
  // starts over.
  if (!cls.mw_download_memory) {
    cls.mw_download_size = 0;
    cls.mw_download_max = MW_DOWNLOAD_START;
  }
  CL_MW_SendString("download %s", name);
  // Moves past this name now, so the check resumes at the next one after the reply. A file the
  // server lacks is therefore not asked for again in the same pass.
  cls.mw_download_number++;
  cls.mw_download_percent = 0;
  cls.mw_download_size = 0;
  return 0;
}

static void CL_MW_CheckSkins() {
  if (cls.mw_download_number == 0) Con_PrintText("Checking skins...\n");
  for (; cls.mw_download_number < cl.maxclients && cl.scoreboard;) {
    const ScoreRecord* row = &cl.scoreboard[cls.mw_download_number];
    // A row without a name is a free player slot and needs no skin.
    if (row->name[0]) {
      char path[160];
      Text_Snprintf(path, sizeof(path), "skins/%s.pcx", row->skin[0] ? row->skin : "base");
      if (!CL_MW_RequestDownload(path)) return;
    }
    cls.mw_download_number++;
  }
  cls.mw_download_type = MW_TYPE_NONE;
  for (int i = 0; i < cl.maxclients; i++) CL_MW_UpdatePlayerInfo(i);
  // The check also runs when the server sends `skins` during play; "begin" belongs to the sign-on
  // alone.
  if (cls.signon_stage != SIGNON_DONE) {
    cls.signon_stage = SIGNON_BEGIN;
    CL_MW_SendString("begin %i", cl_mw_server_count);
  }
}

static void CL_MW_SetModelCrc(const char* key, const char* file) {
  char value[32];
  Text_Snprintf(value, sizeof(value), "%i", FS_FileCrc(file, nullptr));
  CL_SetUserInfo(key, value, true, false, true, true);
}

static void CL_MW_CheckModels() {
  static const char* const remembered[4] = {"progs/spike.mdl", "progs/player.mdl", "progs/flag.mdl",
                                            "progs/s_explod.spr"};
  // Position 0 means the check has just started. Row 0 holds no model, so the walk begins at 1,
  // and later entries into this function don't print the heading again.
  if (cls.mw_download_number == 0) {
    Con_PrintText("Checking models...\n");
    cls.mw_download_number = 1;
  }
  for (; cls.mw_download_number < MAX_MODELS;) {
    const int row = cls.mw_download_number;
    const char* name = cl.model_names[row];
    // Names that start with '*' are submodels inside the world's map file, so there is nothing to
    // fetch for them.
    if (name[0] && name[0] != '*') {
      // Has to come before the request: once one goes out, the position moves on and this row is
      // not visited again. Entry 1 becomes the default model in EntityStateMW_ReadPlayerUpdate.
      for (int k = 0; k < 4; k++)
        if (!strcmp(name, remembered[k])) cl.mw_model_indices[k] = row;
      if (!CL_MW_RequestDownload(name)) return;
    }
    cls.mw_download_number++;
  }
  cls.mw_download_type = MW_TYPE_NONE;
  if (!sv.active) Mod_ClearUsedFlags();
  for (int i = 1; i < MAX_MODELS; i++)
    if (cl.model_names[i][0]) Mod_ForName(cl.model_names[i], cl.model_names[i][0] == '*' ? cl.model_names[1] : nullptr);
  cl.model_bolt = Mod_LoadModel("progs/bolt.mdl", false, false, nullptr);
  cl.model_bolt2 = Mod_LoadModel("progs/bolt2.mdl", false, false, nullptr);
  cl.model_bolt3 = Mod_LoadModel("progs/bolt3.mdl", false, false, nullptr);
  cl.model_beam = Mod_LoadModel("progs/beam.mdl", false, false, nullptr);
  cl.model_table[1] = CL_LoadPrecachedModel(1);
  // Without the world the handshake stops here, before "prespawn" is sent.
  if (CL_LeaveWithoutWorldModel()) return;
  for (int i = 2; i < MAX_MODELS && cl.model_names[i][0]; i++) {
    cl.model_table[i] = CL_LoadPrecachedModel(i);
    // Another missing model just gets a message, and the sign-on goes on without it.
    if (!cl.model_table[i] || !cl.model_table[i]->Render)
      Con_PrintFormat("Model %s could not be found or downloaded\n", cl.model_names[i]);
  }
  CL_SetupWorldModel();
  CL_MW_SetModelCrc("pmodel", "progs/player.mdl");
  CL_MW_SetModelCrc("emodel", "progs/eyes.mdl");
  CL_MW_SendString("prespawn %i 0 %i", cl_mw_server_count, cl.world_model ? cl.world_model->map_checksum_novis : 0);
  CL_MW_FreeDownloadBuffer();
  cl.loadfinished = true;
}

static void CL_MW_CheckSounds() {
  if (cls.mw_download_number == 0) {
    Con_PrintText("Checking sounds...\n");
    cls.mw_download_number = 1;
  }
  for (; cls.mw_download_number < MAX_SOUNDS;) {
    const char* name = cl.sound_names[cls.mw_download_number];
    if (name[0]) {
      char path[160];
      // The list holds names relative to the sound directory, while the file check and the request
      // need the full path.
      Text_Snprintf(path, sizeof(path), "sound/%s", name);
      if (!CL_MW_RequestDownload(path)) return;
    }
    cls.mw_download_number++;
  }
  cls.mw_download_type = MW_TYPE_NONE;
  static const char* const own_sounds[] = {"cl_sound_wizardhit", "cl_sound_hknighthit", "cl_sound_tink1",
                                           "cl_sound_ric1",      "cl_sound_ric2",       "cl_sound_ric3",
                                           "cl_sound_r_exp3"};
  // Runs parallel to own_sounds: entry i receives the sound named by cvar i, so both lists must
  // keep the same order. An empty cvar leaves the pointer null.
  SoundEffect** own[] = {&cl.sfx_wizhit, &cl.sfx_knighthit, &cl.sfx_tink1, &cl.sfx_ric1,
                         &cl.sfx_ric2,   &cl.sfx_ric3,      &cl.sfx_r_exp3};
  S_PrecacheAmbientSounds();
  for (int i = 0; i < 7; i++) {
    const char* name = Cvar_StringOf(own_sounds[i]);
    *own[i] = name && name[0] ? S_PrecacheSound(name, false, true) : nullptr;
  }
  // Loading waits until the downloads are over, so fetched files are found. Sounds keep the row
  // numbers of the server's list.
  for (int i = 1; i < MAX_SOUNDS; i++)
    if (cl.sound_names[i][0]) cl.sound_table[i] = S_PrecacheSound(cl.sound_names[i], false, true);
  CL_MW_SendString("modellist %i %i", cl_mw_server_count, 0);
}

void CL_MW_RequestNextDownload() {
  // Cleared before the next check runs, so a late fragment of the old file is seen as belonging to
  // no download. The check sets it again if it asks for another file.
  cls.mw_download_name[0] = 0;
  if (!cls.connection) return;
  switch (cls.mw_download_type) {
    case MW_TYPE_SINGLE: break;
    case MW_TYPE_SKINS: CL_MW_CheckSkins(); break;
    case MW_TYPE_MODELS: CL_MW_CheckModels(); break;
    case MW_TYPE_SOUNDS: CL_MW_CheckSounds(); break;
    default: Con_PrintText("Unknown download type.\n"); break;
  }
}

// Ends the file being fetched and goes on with the next one.
static void CL_MW_AbandonDownload() {
  // The position already points past the abandoned file, so the next request can't ask for it
  // again.
  CL_MW_FreeDownloadBuffer();
  cls.mw_download_percent = 0;
  CL_MW_RequestNextDownload();
}

// Takes one fragment: a short size, a byte of percent, then the data. A negative size means the
// server has no such file. False is returned only after an error has been raised for data that
// runs past the message.
bool CL_MW_ParseDownload() {
  const int size = Msg_GetShort();
  const int percent = Msg_GetByte();
  if (CL_ReadFailed()) return true;
  if (size > 0 && static_cast<int64_t>(msg_read.readcount) + size > net_message.cursize) {
    Host_RaiseError("corrupt download message\n");
    return false;
  }
  const unsigned char* data = net_message.data + msg_read.readcount;
  // The data is skipped before the early returns below, so the next command in the message is read
  // from the right place even when this fragment is dropped.
  if (size > 0) msg_read.readcount += size;
  if (!cls.connection) return true;
  if (size < 0) {
    Con_PrintText("File not found.\n");
    CL_MW_AbandonDownload();
    return true;
  }
  if (!cls.mw_download_name[0]) {
    if (size > 0) Con_PrintFormat("CL_ParseDownload: received %i bytes with no download active\n", size);
    return true;
  }
  // Summed in 64 bits, so the comparison with the cap can't overflow.
  const int64_t needed = static_cast<int64_t>(cls.mw_download_size) + size;
  const int64_t cap = CL_MW_DownloadCap();
  if (needed > cap) {
    Con_PrintFormat("Download of %s is larger than %i bytes, abandoned\n", cls.mw_download_name,
                    static_cast<int>(cap));
    CL_MW_AbandonDownload();
    return true;
  }
  // Both tests are needed, since a request sets the maximum before a buffer exists. A full 1 MiB
  // buffer that needs one more byte grows to 2 MiB, or to the cap if that is lower. Cutting to the
  // cap still leaves enough room, because needed was checked against it above.
  if (!cls.mw_download_memory || needed > cls.mw_download_max) {
    int64_t grown = cls.mw_download_max > 0 ? cls.mw_download_max : MW_DOWNLOAD_START;
    while (grown < needed) grown *= 2;
    if (grown > cap) grown = cap;  // never more than a file may hold
    unsigned char* buffer = static_cast<unsigned char*>(MEM_ALLOC(cls.permanent_pool, static_cast<size_t>(grown)));
    if (cls.mw_download_memory) {
      memcpy(buffer, cls.mw_download_memory, static_cast<size_t>(cls.mw_download_size));
      MEM_FREE(cls.mw_download_memory);
    }
    cls.mw_download_memory = buffer;
    cls.mw_download_max = static_cast<int>(grown);
  }
  if (size > 0) memcpy(cls.mw_download_memory + cls.mw_download_size, data, static_cast<size_t>(size));
  cls.mw_download_size += size;
  cls.mw_download_speed_count += size;
  cls.mw_download_percent = percent;
  // The percent byte, not a byte count, ends the file. Until it reads 100, each fragment is
  // answered with a request for the next one.
  if (percent != 100) {
    CL_MW_SendString("nextdl");
    return true;
  }
  Con_PrintFormat("Downloaded \"%s\"\n", cls.mw_download_name);
  if (CL_MW_NameIsFetchable(cls.mw_download_name))
    CL_StoreDownload(cls.mw_download_name, cls.mw_download_memory, cls.mw_download_size);
  else
    Con_PrintFormat("Refused to write \"%s\": not a safe file name\n", cls.mw_download_name);
  cls.mw_download_percent = 0;
  // The buffer is kept for the following file; CL_MW_CheckModels frees it when the models are
  // done.
  CL_MW_RequestNextDownload();
  return true;
}

// ---------------------------------------------------------------------------
// The lists.

bool CL_MW_ParseList(bool models) {
  // A list may come in several messages, each starting with the row before its first name: a start
  // byte of 0 puts the first name in row 1. If that byte can't be read, the test after the first
  // string returns before the row is used.
  const int rows = models ? MAX_MODELS : MAX_SOUNDS;
  char (*names)[128] = models ? cl.model_names : cl.sound_names;
  int row = Msg_GetByte();
  for (;;) {
    const char* name = Msg_GetString();
    if (CL_ReadFailed()) return true;
    if (!name[0]) break;
    const size_t length = strlen(name);
    // A table row has 128 bytes with the terminator, so 127 characters is the longest name that
    // fits.
    if (length >= 128) {
      Host_RaiseError("Server sent a precache name of %i characters (max %i)", static_cast<int>(length), 127);
      return false;
    }
    if (++row >= rows) {
      Host_RaiseError("%s", models ? "Server sent too many model precaches" : "Server sent too many sound precaches");
      return false;
    }
    if (!CL_ServerNameIsSafe(name)) {
      Host_RaiseError("Server sent an unsafe precache name \"%s\"", name);
      return false;
    }
    memcpy(names[row], name, length + 1);
  }
  const int next = Msg_GetByte();
  if (CL_ReadFailed()) return true;
  // A value other than 0 means the list goes on, and it is sent back to ask for the next part. No
  // file is checked until the last part has arrived.
  if (next) {
    CL_MW_SendString(models ? "modellist %i %i" : "soundlist %i %i", cl_mw_server_count, next);
    return true;
  }
  cls.signon_stage = SIGNON_SPAWN;
  // Type and position must both be set before the call, which chooses the check by type and starts
  // it at the position.
  cls.mw_download_type = models ? MW_TYPE_MODELS : MW_TYPE_SOUNDS;
  cls.mw_download_number = 0;
  CL_MW_RequestNextDownload();
  return true;
}

// ---------------------------------------------------------------------------
// Commands.

static void CL_MW_Changing_f() {
  if (cls.mw_download_memory) return;
  S_StopAllChannels();
  cl.intermission = 0;
  // Puts the sign-on back a stage; CL_MW_ParseList moves it to SIGNON_SPAWN once a new list is
  // complete.
  cls.signon_stage = SIGNON_PRESPAWN;
  Con_PrintText("\nChanging map...\n");
}

// Starts the skin check over from player 0. During sign-on it ends by sending "begin"; later it
// just refreshes the scoreboard rows.
static void CL_MW_Skins_f() {
  cls.mw_download_number = 0;
  cls.mw_download_type = MW_TYPE_SKINS;
  CL_MW_RequestNextDownload();
}

void CL_MW_InitCommands() {
  Cvar_RegisterVariable(&cl_mw_maxdownloadsize);
  Cmd_AddCommand("changing", CL_MW_Changing_f, "sent by mw servers to tell client to wait for level change");
  Cmd_AddCommand("skins", CL_MW_Skins_f, "downloads missing mw skins from server");
}
