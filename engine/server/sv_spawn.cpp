// Map spawning: shuts the previous map's program down, loads the world and
// its submodels, loads the server program with the builtin table, spawns the
// map's entities, runs two physics frames, writes the baselines of the
// classic protocols and greets the connected clients again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/console.h"
#include "core/hooks.h"
#include "core/mem.h"
#include "core/msg.h"
#include "core/sys.h"
#include "core/text.h"
#include "csprogs/csprogs.h"
#include "fs/fs.h"
#include "host/host.h"
#include "model/model.h"
#include "model/model_texture.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "server/sv_spawn.h"
#include "vm/vm.h"

// Takes the server from its previous state to a new map with entities spawned and clients greeted.
// SpawnServer sets the order: check the name, shut down the old program, load the world, clear the
// state, load the new program, fill the model table and world entity, spawn the entities, run
// physics, then write baselines and greet. Later stages depend on what earlier ones set up, and
// after spawning and physics the code checks that the program is still current. Baselines stay in
// sv_baselines, where SV_EntityBaseline reads them.
int sv_current_skill;
ServerAsksHost server_asks_host;

// Per entity number: what the classic protocols' clients were sent.
static EntityState sv_baselines[MAX_EDICTS];

// Returns a usable pointer for any number, since one out of range yields the default state. The
// next map spawn rewrites the storage, so the contents hold for the current map only.
const EntityState* SV_EntityBaseline(int number) {
  if (number < 0 || number >= MAX_EDICTS) return &defaultstate;
  return &sv_baselines[number];
}

namespace {


// These protocols carry a two-byte model index in the plain baseline message, which WriteBaseline
// has to know when choosing the message.
bool IsUlvennaaltGroup(ProtocolVersion p) {
  return p == PROTOCOL_ULVENNAALT || p == PROTOCOL_ULVENNAALT2 || p == PROTOCOL_ULVENNAALT3;
}

// Loads the program into the cleared slot 0 with the server's settings and
// the builtin table; the hooks take effect from the load on.
void LoadServerProgram() {
  PRVM_InitProg(PRVM_SERVERPROG);
  SV_SetupServerInstance();
  VmInstance* prog = prvm_current;
  // An installed table replaces the standard one. Pointer and count are chosen by the same test so
  // that they stay a pair.
  prog->builtins = sv_builtins ? sv_builtins : SV_BuiltinTable();
  prog->numbuiltins = sv_builtins ? sv_numbuiltins : SV_NUM_BUILTINS;
  prog->InitVM = SVVM_InitVM;
  prog->ResetVM = SVVM_ResetVM;
  PRVM_LoadProgs(sv_progs.string, 0, nullptr, SV_NUM_ENGINE_FIELDS, sv_engine_fields, 0, nullptr);
  if (prvm_current->loaded) SV_FinishServerLoad();
  SV_PrepareCsmcProgram();
}

// A crash report in the spawn's physics or greeting leaves none current; the
// spawn goes on with the program while it is loaded.
void ResumeAfterCrashReport() {
  if (!SV_ProgramIsCurrent()) PRVM_SwitchCurrent(SV_ServerVM());
}

// The state a classic client starts each entity from, sent once in the
// sign-on; entities left at the default state are not written. The
// classic writer compares against the same states.
void WriteBaseline(int number) {
  VmInstance* prog = prvm_current;
  VmEdict* e = &prog->edicts[number];
  EntityState* baseline = &sv_baselines[number];
  *baseline = defaultstate;
  // Free entities, and those beyond the player slots without a model, keep the default state just
  // assigned and send nothing.
  if (e->priv->free) return;
  if (number > svs.maxclients && !SV_EInt(e, SvFields::modelindex)) return;
  int frame = SV_EInt(e, SvFields::frame);
  int skin = SV_EInt(e, SvFields::skin);
  int colormap = 0, modelindex;
  // Player entities have no model of their own at this point, so they get the standard player
  // model, and their entity number as colormap.
  if (number >= 1 && number <= svs.maxclients) {
    colormap = number;
    modelindex = SV_ModelIndex("progs/player.mdl", PRECACHE_WARN);
  } else {
    modelindex = SV_EInt(e, SvFields::modelindex);
  }
  baseline->number = static_cast<uint16_t>(number);
  baseline->frame = static_cast<uint16_t>(frame);
  baseline->skin = static_cast<uint8_t>(skin);
  baseline->colormap = static_cast<uint8_t>(colormap);
  baseline->modelindex = static_cast<uint16_t>(modelindex);
  for (int c = 0; c < 3; c++) {
    baseline->origin[c] = SV_EF(e, SvFields::origin + c);
    baseline->angles[c] = SV_EF(e, SvFields::angles + c);
  }
  SizeBuffer* msg = &sv.signon;
  ProtocolVersion protocol = sv.protocol;
  // A model index or frame of 256 or more does not fit a byte, so model 300 with frame 5 takes the
  // message that has shorts for both. The ulvennaalt protocols use a short for the model in the
  // plain message instead.
  if ((modelindex >= 256 || frame >= 256) && !IsUlvennaaltGroup(protocol)) {
    Msg_PutByte(msg, svc_spawnbaseline2);
    Msg_PutShort(msg, number);
    Msg_PutShort(msg, modelindex);
    Msg_PutShort(msg, frame);
  } else {
    Msg_PutByte(msg, svc_spawnbaseline);
    Msg_PutShort(msg, number);
    if (IsUlvennaaltGroup(protocol)) {
      Msg_PutShort(msg, modelindex);
    } else {
      Msg_PutByte(msg, modelindex);
    }
    Msg_PutByte(msg, frame);
  }
  Msg_PutByte(msg, colormap);
  Msg_PutByte(msg, skin);
  for (int c = 0; c < 3; c++) {
    Msg_PutCoord(msg, SV_EF(e, SvFields::origin + c), protocol);
    Msg_PutAngle(msg, SV_EF(e, SvFields::angles + c), protocol);
  }
}

// A bot has no connection to sign on through, so the two program functions that bring a player in
// are run directly. The spawn parms and self are set first because that code works from those
// globals. If ClientConnect ends the program, the slot is left unspawned.
void SpawnBot(ClientSlot* slot) {
  for (int i = 0; i < MAX_SPAWN_PARMS; i++) SV_GF(SvGlobals::spawn_parm1 + i) = slot->spawn_parms[i];
  slot->clientconnectcalled = true;
  SV_GF(SvGlobals::time) = static_cast<float>(sv.time);
  SV_GI(SvGlobals::self) = PRVM_NUM_FOR_EDICT(slot->edict);
  SV_RunProgram(SV_GI(SvGlobals::ClientConnect), "MC function ClientConnect is missing");
  if (!SV_ProgramIsCurrent()) return;
  SV_RunProgram(SV_GI(SvGlobals::PutClientInServer), "MC function PutClientInServer is missing");
  slot->spawned = true;
}

}  // namespace

void SV_RunProgramShutdown() {
  if (!prvm_current || !prvm_current->loaded) return;
  int32_t function = prvm_current->funcoffsets.SV_Shutdown;
  if (!function) return;
  // Cleared before the call, so the shutdown function is not started a second time if this is
  // reached again while it runs.
  prvm_current->funcoffsets.SV_Shutdown = 0;
  SV_RunProgram(function, "SV_Shutdown() required");
}

// Builds the map's path in worldpath and tells whether it can be spawned, printing the reason when
// it cannot. It changes no server state, so it can be called while another map is running.
bool SV_CanSpawnMap(const char* mapname, char* worldpath, size_t size) {
  // The name comes from consoles, remote consoles and programs: one that
  // climbs out of maps/ (or is cut short) names no map.
  if (Text_Snprintf(worldpath, size, "maps/%s.bsp", mapname) < 0 || FS_ClassifyPath(worldpath, false) != 0 ||
      !FS_FindFile(worldpath, nullptr, true)) {
    Con_PrintFormat("SpawnServer: no map file named %s\n", worldpath);
    return false;
  }
  // The client side joins MW servers; this server only speaks the engine's
  // own protocols and the classic ones.
  if (Protocol_LookupByName(sv_protocolname.string) == PROTOCOL_MW) {
    Con_PrintText("SpawnServer: this server cannot serve MW; set sv_protocolname to another protocol\n");
    return false;
  }
  return true;
}

void SpawnServer(const char* mapname) {
  if (developer.integer) Con_DevPrintFormat("SpawnServer: %s\n", mapname);
  char worldpath[64];
  // Tested before anything is torn down, so a refused name leaves the running map as it was.
  if (!SV_CanSpawnMap(mapname, worldpath, sizeof(worldpath))) return;
  bool dedicated = Sys_IsDedicated();
  if (!dedicated && server_asks_host.show_loading) server_asks_host.show_loading();

  if (sv.active) {
    SvProgramEntry entry;
    World_EndPhysics(&sv.world);
    // Must happen before SV_ClearState and the new load, while the old program and its entities
    // still exist.
    SV_RunProgramShutdown();
  }
  Mod_FreeM3Shaders();

  Model* world = Mod_LoadModel(worldpath, 0, developer.integer, nullptr);
  // A model may load and still have no box trace; entities could not collide with it, so it does
  // not count as a map.
  if (!world || !world->TraceMovingBox) {
    Con_PrintFormat("Couldn't load map %s\n", worldpath);
    return;
  }
  if (!hostname.string[0]) Cvar_SetQuick(&hostname, "UNNAMED");
  bool was_active = sv.active;
  sv.changelevel_issued = false;
  Curl_ClearRequiredFiles();
  Curl_AddRequiredFile(worldpath);

  // Clients of the old map are told to reconnect and keep their slots, which the loop at the end
  // goes through. The ports are opened only when no map was active.
  if (was_active) {
    for (int i = 0; i < svs.maxclients; i++) {
      ClientSlot* slot = &svs.clients[i];
      if (!slot->active || !slot->netconnection) continue;
      Msg_PutByte(&slot->netconnection->message, svc_stufftext);
      Msg_PutString(&slot->netconnection->message, "reconnect\n");
    }
  } else {
    NetConn_OpenServerPorts(1);
  }

  // The two modes exclude each other, and coop wins.
  if (coop.integer) Cvar_SetQuick(&deathmatch, "0");
  // Rounds to the nearest whole skill: 1.6 becomes 2.1 and is cut to 2.
  sv_current_skill = SV_TruncToInt(skill.value + 0.5);

  SV_ClearState();
  if (server_asks_host.reset_signon) server_asks_host.reset_signon();
  sv.worldmodel = world;
  Cvar_SetQuickFloat(&halflifebsp, world->is_halflife_map ? 1.0f : 0.0f);
  if (sv_random_seed.string[0]) {
    srand(static_cast<unsigned>(atoi(sv_random_seed.string)));
    Con_PrintFormat(
        "NOTE: random seed is %d; use for debugging/benchmarking only!\nUnset sv_random_seed to get real random "
        "numbers again.\n",
        atoi(sv_random_seed.string));
  }

  {
    VmEntry entry(&prvm_instances[PRVM_SERVERPROG]);
    LoadServerProgram();
  }
  SV_FreeStatsBuffer();
  sv.active = true;
  snprintf(sv.name, sizeof(sv.name), "%s", mapname);

  ProtocolVersion protocol = Protocol_LookupByName(sv_protocolname.string);
  // An unknown protocol name does not stop the spawn: the valid names are printed and
  // PROTOCOL_MORVO is used.
  if (protocol == PROTOCOL_UNKNOWN) {
    char names[1024];
    Protocol_ListNames(names, sizeof(names));
    Con_PrintFormat("Unknown sv_protocolname \"%s\", valid values are:\n%s\n", sv_protocolname.string, names);
    protocol = PROTOCOL_MORVO;
  }
  sv.protocol = protocol;

  SvProgramEntry entry;
  if (!SV_ProgramIsCurrent()) {
    // The loader has reported why; the map stays without a program.
    sv.active = false;
    return;
  }
  VmInstance* prog = prvm_current;
  sv.paused = false;
  sv.pausedby = nullptr;
  // Writes to the world entity are allowed only while the map's entities spawn; the flag goes back
  // to 0 before the physics frames.
  prog->allowworldwrites = 1;
  SV_GF(SvGlobals::time) = 1.0f;
  sv.time = 1.0;

  Mod_ClearUsedFlags();
  world->is_used = 1;
  snprintf(sv.worldname, sizeof(sv.worldname), "%s", worldpath);
  sv.models[1] = world;
  World_ConfigureAreaGrid(&sv.world, sv.worldname, world->box_mins, world->box_maxs);

  sv.sound_precache[0][0] = 0;
  sv.model_precache[0][0] = 0;
  snprintf(sv.model_precache[1], sizeof(sv.model_precache[1]), "%s", worldpath);
  // Index 0 stays empty and index 1 is the world, so submodel i sits at i + 1: "*1" is model 2.
  // The check stops the loop before the tables run out.
  for (int i = 1; i < world->submodel_count; i++) {
    if (i + 1 >= MAX_MODELS) {
      Con_PrintFormat("Too many submodels (MAX_MODELS is %i)\n", MAX_MODELS);
      break;
    }
    snprintf(sv.model_precache[i + 1], sizeof(sv.model_precache[i + 1]), "*%i", i);
    sv.models[i + 1] = Mod_LoadModel(sv.model_precache[i + 1], 0, 0, sv.worldname);
  }

  VmEdict* worldent = prog->edicts;
  // The world entity is filled by hand, so it is wiped first and fields not set below start at
  // zero.
  memset(worldent->fields, 0, sizeof(VmWord) * static_cast<size_t>(prog->entityfields));
  worldent->priv->free = 0;
  SV_EI(worldent, SvFields::model) = PRVM_SetEngineString(sv.worldname);
  SV_EF(worldent, SvFields::modelindex) = 1;
  SV_EF(worldent, SvFields::solid) = SOLID_BSP;
  SV_EF(worldent, SvFields::movetype) = MOVETYPE_PUSH;
  for (int c = 0; c < 3; c++) {
    SV_EF(worldent, SvFields::mins + c) = SV_EF(worldent, SvFields::linked_mins + c) = world->box_mins[c];
    SV_EF(worldent, SvFields::maxs + c) = SV_EF(worldent, SvFields::linked_maxs + c) = world->box_maxs[c];
  }

  if (coop.value)
    SV_GF(SvGlobals::coop) = static_cast<float>(coop.integer);
  else
    SV_GF(SvGlobals::deathmatch) = static_cast<float>(deathmatch.integer);
  SV_GI(SvGlobals::mapname) = PRVM_SetEngineString(sv.name);
  SV_GF(SvGlobals::episode_flags) = static_cast<float>(svs.episode_flags);

  // Entities 1 to maxclients belong to the player slots and are reserved before the map text is
  // read: with 8 slots num_edicts is at least 9.
  if (prog->num_edicts < svs.maxclients + 1) prog->num_edicts = svs.maxclients + 1;
  for (int i = 0; i < svs.maxclients; i++) {
    ClientSlot* slot = &svs.clients[i];
    slot->spawned = false;
    slot->edict = PRVM_EDICT_NUM(i + 1);
    PRVM_ED_Blank(slot->edict);
  }

  // Freed entities of the spawn code may be reused at once.
  prvm_reuse_alwaysallow_time = host_realtime;
  char entpath[80];
  snprintf(entpath, sizeof(entpath), "maps/%s.ent", sv.name);
  // An override from a downloaded pack never changes a map that came with
  // the game's data.
  char mappath[80];
  snprintf(mappath, sizeof(mappath), "maps/%s.bsp", sv.name);
  const bool entpatch = sv_entpatch.integer && (!FS_IsInDownloadedPack(entpath) || FS_IsInDownloadedPack(mappath));
  unsigned char* enttext = entpatch ? FS_LoadFile(entpath, Mem_TemporaryPool, true, nullptr) : nullptr;
  // An override file replaces the map's own entity text as a whole; if it is not allowed or not
  // found, the text inside the map is used.
  if (enttext) {
    Con_PrintFormat("Loaded maps/%s.ent\n", sv.name);
    PRVM_ED_LoadFromFile(reinterpret_cast<const char*>(enttext));
    MEM_FREE(enttext);
  } else if (world->entity_text) {
    PRVM_ED_LoadFromFile(world->entity_text);
  }
  if (!SV_ProgramIsCurrent()) return;

  for (int c = 0; c < 3; c++) SV_EF(worldent, SvFields::angles + c) = 0;
  prog->allowworldwrites = 0;
  SV_GF(SvGlobals::time) = 1.0001f;
  sv.time = 1.0001;

  // Two frames of 0.1 seconds let the new entities move and think before baselines are taken and
  // clients greeted. The frame time is set before each run, so the second does not depend on what
  // the first left.
  sv.frametime = 0.1;
  SV_Physics();
  ResumeAfterCrashReport();
  sv.frametime = 0.1;
  SV_Physics();
  ResumeAfterCrashReport();
  if (!SV_ProgramIsCurrent()) return;

  if (dedicated) Mod_UnloadUnusedModels();

  // Reset under every protocol, so that SV_EntityBaseline cannot return states of the previous
  // map.
  for (EntityState& baseline : sv_baselines) baseline = defaultstate;
  // Comes after the physics frames, so the baselines hold the positions entities have settled
  // into.
  if (SV_ProtocolIsClassic(sv.protocol))
    for (int i = 0; i < prvm_current->num_edicts && i < MAX_EDICTS; i++) WriteBaseline(i);

  sv.state = 1;
  // Loading can take a while, so the clock is read again before the clients are greeted.
  host_realtime = Sys_DoubleTime();

  for (int i = 0; i < svs.maxclients; i++) {
    ClientSlot* slot = &svs.clients[i];
    host_client_slot = slot;
    slot->clientconnectcalled = false;
    if (!slot->active) continue;
    // An active slot without a connection is a bot and is spawned at once; a connected client is
    // greeted and goes through sign-on.
    if (slot->netconnection)
      SV_GreetClient(slot);
    else
      SpawnBot(slot);
    ResumeAfterCrashReport();
  }

  if (developer.integer) Con_DevPrintText("Server spawned.\n");
  NetConn_ScheduleHeartbeat(2);
}
