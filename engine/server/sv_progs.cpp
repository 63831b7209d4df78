// The owner of the server VM instance: its settings, the engine's own fields
// added to every entity, loading a program with the fixed positions pinned,
// and the entity callbacks the VM calls for server entities.
#include <cstdio>
#include <cstring>
#include "core/args.h"
#include "core/console.h"
#include "host/host.h"
#include "net/net.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "vm/upper/vm_skeleton.h"

// Handed to PRVM_LoadProgs together with the count. A surplus entry fails to compile, but a
// shortfall would silently leave entries with null names at the end, so adjust
// SV_NUM_ENGINE_FIELDS with the table.
const VmEngineField sv_engine_fields[SV_NUM_ENGINE_FIELDS] = {
    {ev_entity, "cursor_trace_ent"},
    {ev_entity, "drawonlytoclient"},
    {ev_entity, "exteriormodeltoclient"},
    {ev_entity, "nodrawtoclient"},
    {ev_entity, "tag_entity"},
    {ev_entity, "viewmodelforclient"},
    {ev_float, "SendFlags"},
    {ev_float, "Version"},
    {ev_float, "alpha"},
    {ev_float, "ammo_cells1"},
    {ev_float, "ammo_lava_nails"},
    {ev_float, "ammo_multi_rockets"},
    {ev_float, "ammo_nails1"},
    {ev_float, "ammo_plasma"},
    {ev_float, "ammo_rockets1"},
    {ev_float, "ammo_shells1"},
    {ev_float, "button3"},
    {ev_float, "button4"},
    {ev_float, "button5"},
    {ev_float, "button6"},
    {ev_float, "button7"},
    {ev_float, "button8"},
    {ev_float, "button9"},
    {ev_float, "button10"},
    {ev_float, "button11"},
    {ev_float, "button12"},
    {ev_float, "button13"},
    {ev_float, "button14"},
    {ev_float, "button15"},
    {ev_float, "button16"},
    {ev_float, "buttonchat"},
    {ev_float, "buttonuse"},
    {ev_float, "clientcolors"},
    {ev_float, "cursor_active"},
    {ev_float, "disableclientprediction"},
    {ev_float, "fullbright"},
    {ev_float, "glow_color"},
    {ev_float, "glow_size"},
    {ev_float, "glow_trail"},
    {ev_float, "gravity"},
    {ev_float, "idealpitch"},
    {ev_float, "items2"},
    {ev_float, "light_lev"},
    {ev_float, "modelflags"},
    {ev_float, "pflags"},
    {ev_float, "ping"},
    {ev_float, "pitch_speed"},
    {ev_float, "pmodel"},
    {ev_float, "renderamt"},
    {ev_float, "rendermode"},
    {ev_float, "scale"},
    {ev_float, "style"},
    {ev_float, "tag_index"},
    {ev_float, "viewzoom"},
    {ev_function, "SendEntity"},
    {ev_function, "contentstransition"},
    {ev_function, "customizeentityforclient"},
    {ev_function, "movetypesteplandevent"},
    {ev_string, "netaddress"},
    {ev_string, "playermodel"},
    {ev_string, "playerskin"},
    {ev_vector, "color"},
    {ev_vector, "colormod"},
    {ev_vector, "cursor_screen"},
    {ev_vector, "cursor_trace_endpos"},
    {ev_vector, "cursor_trace_start"},
    {ev_vector, "glowmod"},
    {ev_vector, "movement"},
    {ev_vector, "punchvector"},
    {ev_vector, "mass"},
};

// Null and zero until someone sets them. SV_SetupServerInstance copies both into the instance, so
// a change made after that does not reach it.
const VmBuiltin* sv_builtins;
int32_t sv_numbuiltins;

int SV_EdictLimitForProtocol(int protocol) {
  switch (protocol) {
    case PROTOCOL_MORVO:
      return 640;
    case PROTOCOL_MORVONF:
    case PROTOCOL_RAVURORIZUZU:
      return 2048;
    case PROTOCOL_ULVENNAALT:
    case PROTOCOL_ULVENNAALT2:
    case PROTOCOL_ULVENNAALT3:
      return 4096;
    // Only known protocols not listed above get here from SV_SetupServerInstance, which turns an
    // unknown one into PROTOCOL_MORVO first.
    default:
      return MAX_EDICTS;
  }
}

// A fixed field word exists only in programs whose entities are that large;
// a small program's entities are left alone there.
static bool SV_HasFieldWord(int word, int size = 1) { return word + size <= prvm_current->entityfields; }

// Skips the write when the word lies outside the entity: colormap is word 77, so it needs at least
// 78 field words.
static void SV_SetFixedFloat(VmEdict* edict, int word, float value) {
  if (SV_HasFieldWord(word)) edict->fields[word].f = value;
}

static void SV_SetFixedInt(VmEdict* edict, int word, int32_t value) {
  if (SV_HasFieldWord(word)) edict->fields[word].i = value;
}

// For fields whose position depends on the program; a negative offset means there is no such field
// to write.
static void SV_SetBoundInt(VmEdict* edict, int32_t offset, int32_t value) {
  if (offset >= 0) edict->fields[offset].i = value;
}

// Resets the private move state of any entity, then, for the entities that stand for clients,
// fills the fixed and named fields from the client's slot so the program finds name, colours,
// models and address in place.
void SVVM_InitEdict(VmEdict* edict) {
  SV_EdictPrivate(edict)->firstmove_done = 0;
  int number = PRVM_NUM_FOR_EDICT(edict);
  // Entity 0 and entities above the client range end here, after the reset that applies to them
  // all.
  if (number < 1 || number > svs.maxclients || !svs.clients) return;
  // Client entities start at 1 and slots at 0, so entity 1 belongs to slot 0.
  ClientSlot* slot = &svs.clients[number - 1];
  const VmFieldOffsets& offsets = prvm_current->fieldoffsets;
  SV_SetFixedFloat(edict, SvFields::colormap, static_cast<float>(number));
  // The low four bits of the colours plus one: colours 77 give 13, hence team 14. The result lies
  // between 1 and 16.
  SV_SetFixedFloat(edict, SvFields::team, static_cast<float>((slot->colors & 15) + 1));
  SV_SetFixedInt(edict, SvFields::player_name, PRVM_SetEngineString(slot->name));
  if (offsets.clientcolors >= 0) edict->fields[offsets.clientcolors].f = static_cast<float>(slot->colors);
  SV_SetBoundInt(edict, offsets.playermodel, PRVM_SetEngineString(slot->playermodel));
  SV_SetBoundInt(edict, offsets.playerskin, PRVM_SetEngineString(slot->playerskin));
  // The address text must be in the slot's buffer before the string is registered below. A slot
  // without a connection gets a fixed text instead.
  if (slot->netconnection)
    KTNET_AddressToString(&slot->netconnection->peeraddress, slot->netaddress, sizeof(slot->netaddress), 1);
  else
    snprintf(slot->netaddress, sizeof(slot->netaddress), "%s", "null/botclient");
  SV_SetBoundInt(edict, offsets.netaddress, PRVM_SetEngineString(slot->netaddress));
}

// Takes the entity out of the world, clears the fields listed here, releases its skeleton and
// physics data, and resets what is tracked per client for its number. Fields not listed keep their
// last values.
void SVVM_FreeEdict(VmEdict* edict) {
  World_DetachEdict(edict);
  SV_SetFixedInt(edict, SvFields::model, 0);
  SV_SetFixedFloat(edict, SvFields::damage_mode, 0);
  SV_SetFixedFloat(edict, SvFields::modelindex, 0);
  SV_SetFixedFloat(edict, SvFields::colormap, 0);
  SV_SetFixedFloat(edict, SvFields::skin, 0);
  SV_SetFixedFloat(edict, SvFields::frame, 0);
  for (int i = 0; i < 3; i++) {
    SV_SetFixedFloat(edict, SvFields::origin + i, 0);
    SV_SetFixedFloat(edict, SvFields::angles + i, 0);
  }
  SV_SetFixedFloat(edict, SvFields::solid, 0);
  // The one field set to -1 here instead of being cleared to 0.
  SV_SetFixedFloat(edict, SvFields::nextthink, -1);
  VM_DropEdictSkeleton(&SV_EdictPrivate(edict)->skeleton);
  World_ReleaseEdictPhysicsData(&sv.world, edict);
  World_DropEdictPhysics(&sv.world, edict);
  int number = PRVM_NUM_FOR_EDICT(edict);
  // The number indexes the tables below, so it is checked first; the releases above need no such
  // check.
  if (number < 0 || number >= MAX_EDICTS) return;
  sv.csmc_entity_version[number] = 0;
  for (int i = 0; i < svs.maxclients && svs.clients; i++) {
    ClientEntityTables* tables = svs.clients[i].tables;
    if (!tables) continue;
    // Any nonzero scope drops to 1 while 0 stays 0, so a client for which the number had no scope
    // gains none.
    if (tables->csmc_scope[number]) tables->csmc_scope[number] = 1;
    // Sets all 24 low bits, for each client that has tables, whatever its scope was.
    tables->csmc_sendflags[number] = 0xFFFFFF;
  }
}

// First half of a pair around growing the entity storage: all links are removed here and
// SVVM_EndGrowEdicts makes them anew, so nothing in the world stays linked while the storage
// changes.
void SVVM_BeginGrowEdicts() { World_UnlinkEverything(&sv.world); }

void SVVM_EndGrowEdicts() {
  VmInstance* prog = prvm_current;
  // Starts at 1, so entity 0 is not placed again, and free entities are passed over.
  for (int i = 1; i < prog->num_edicts; i++)
    if (!prog->edicts[i].priv->free) SV_PlaceEdictInWorld(&prog->edicts[i]);
}

void SVVM_CountEdicts() {
  VmInstance* prog = prvm_current;
  int active = 0, models = 0, solid = 0, step = 0;
  // One test covers all three fields read below, since solid (9) and movetype (8) lie before model
  // (29). In a smaller program only the active count is filled and the other three print as 0.
  bool fixed = SV_HasFieldWord(SvFields::model);
  for (int i = 0; i < prog->num_edicts; i++) {
    VmEdict* e = &prog->edicts[i];
    if (e->priv->free) continue;
    active++;
    if (!fixed) continue;
    if (e->fields[SvFields::model].i) models++;
    if (e->fields[SvFields::solid].f != 0) solid++;
    if (e->fields[SvFields::movetype].f == 4) step++;
  }
  Con_PrintFormat("num_edicts:%3i\n", prog->num_edicts);
  Con_PrintFormat("active    :%3i\n", active);
  Con_PrintFormat("view      :%3i\n", models);
  Con_PrintFormat("touch     :%3i\n", solid);
  Con_PrintFormat("step      :%3i\n", step);
}

// Gives 0 when the entity's flags rule it out for the current mode or skill, 1 otherwise. One game
// mode, and programs too small to hold the flag word, skip the filter.
int SVVM_FilterMapEntity(VmEdict* edict) {
  if (game_mode == GAME_CINDERMARCH || !SV_HasFieldWord(SvFields::map_spawn_flags)) return 1;
  int flags = SV_TruncToInt(edict->fields[SvFields::map_spawn_flags].f);
  // In deathmatch only bit 2048 decides; the skill bits are not looked at.
  if (deathmatch.integer) return (flags & 2048) ? 0 : 1;
  float level = skill.value;
  // Rounds to the nearest whole skill, halves away from zero: 1.5 becomes 2 and 0.4 becomes 0.
  int current = SV_TruncToInt(level >= 0 ? level + 0.5f : level - 0.5f);
  // Every skill at or below 0 uses bit 256, 1 uses bit 512, and everything from 2 up shares bit
  // 1024.
  if (current <= 0) return (flags & 256) ? 0 : 1;
  if (current == 1) return (flags & 512) ? 0 : 1;
  return (flags & 1024) ? 0 : 1;
}

// The fixed positions the engine uses whatever the program names there; a
// position past the program's entity fields or globals is not pinned, so no
// access can leave them.
static void SV_PinField(int32_t* slot, int word, int size = 1) {
  if (SV_HasFieldWord(word, size)) *slot = word;
}

// The whole span must fit: trace_endpos starts at 71 and takes three words, so it needs at least
// 74 globals. Otherwise the slot keeps the value it had.
static void SV_PinGlobal(int32_t* slot, int word, int size = 1) {
  if (word + size <= prvm_current->progs.numglobals) *slot = word;
}

// Must run after the load, because the limits it checks against are those of the loaded program.
// Where a position fits, it replaces whatever offset was there before.
static void SV_PinFixedPositions() {
  VmFieldOffsets& f = prvm_current->fieldoffsets;
  SV_PinField(&f.angles, SvFields::angles, 3);
  SV_PinField(&f.classname, SvFields::classname);
  SV_PinField(&f.frame, SvFields::frame);
  SV_PinField(&f.think, SvFields::think);
  SV_PinField(&f.nextthink, SvFields::nextthink);
  SV_PinField(&f.groundentity, SvFields::groundentity);
  SV_PinField(&f.chain, SvFields::chain);
  SV_PinField(&f.ideal_yaw, SvFields::ideal_yaw);
  SV_PinField(&f.yaw_speed, SvFields::yaw_speed);
  VmGlobalOffsets& g = prvm_current->globaloffsets;
  SV_PinGlobal(&g.self, SvGlobals::self);
  SV_PinGlobal(&g.time, SvGlobals::time);
  SV_PinGlobal(&g.v_forward, SvGlobals::v_forward, 3);
  SV_PinGlobal(&g.v_up, SvGlobals::v_up, 3);
  SV_PinGlobal(&g.v_right, SvGlobals::v_right, 3);
  SV_PinGlobal(&g.trace_allsolid, SvGlobals::trace_allsolid);
  SV_PinGlobal(&g.trace_startsolid, SvGlobals::trace_startsolid);
  SV_PinGlobal(&g.trace_fraction, SvGlobals::trace_fraction);
  SV_PinGlobal(&g.trace_endpos, SvGlobals::trace_endpos, 3);
  SV_PinGlobal(&g.trace_plane_normal, SvGlobals::trace_plane_normal, 3);
  SV_PinGlobal(&g.trace_plane_dist, SvGlobals::trace_plane_dist);
  SV_PinGlobal(&g.trace_ent, SvGlobals::trace_ent);
  SV_PinGlobal(&g.trace_inopen, SvGlobals::trace_inopen);
  SV_PinGlobal(&g.trace_inwater, SvGlobals::trace_inwater);
}

// Must run on the cleared, current instance and before PRVM_LoadProgs. The builtin table and the
// client limit are read at this moment, so they have to be set by then.
void SV_SetupServerInstance() {
  VmInstance* prog = prvm_current;
  prog->name = "server";
  prog->progs_mempool = MEM_ALLOCPOOL("Server Progs", 0, nullptr);
  prog->builtins = sv_builtins;
  prog->numbuiltins = sv_numbuiltins;
  prog->headercrc = SV_PROGHEADER_CRC;
  prog->headercrc2 = SV_PROGHEADER_CRC2;
  // A starting size below each limit SV_EdictLimitForProtocol lists by number; the grow callbacks
  // set below serve the increase.
  prog->max_edicts = 512;
  ProtocolVersion protocol = Protocol_LookupByName(sv_protocolname.string);
  // An unrecognised protocol name falls back to PROTOCOL_MORVO and so to the limit of 640.
  if (protocol == PROTOCOL_UNKNOWN) protocol = PROTOCOL_MORVO;
  prog->limit_edicts = SV_EdictLimitForProtocol(protocol);
  // Entities 1 to maxclients stand for the client slots, as SVVM_InitEdict assumes, so they are
  // kept back from general use.
  prog->reserved_edicts = svs.maxclients;
  // Sizes the private record kept per entity, which SV_EdictPrivate reads in the callbacks.
  prog->edictprivate_size = static_cast<int32_t>(sizeof(ServerEdictPrivate));
  prog->extensionstring = vm_sv_extensions;
  prog->flags = PRVM_FLAG_STATE_ALLOWED;
  prog->BeginGrowEdicts = SVVM_BeginGrowEdicts;
  prog->EndGrowEdicts = SVVM_EndGrowEdicts;
  prog->InitEdict = SVVM_InitEdict;
  prog->FreeEdict = SVVM_FreeEdict;
  prog->CountEdicts = SVVM_CountEdicts;
  prog->FilterMapEntity = SVVM_FilterMapEntity;
  prog->Error = Host_RaiseError;
  prog->ExecuteProgram = SVVM_ExecuteProgram;
  prog->loadintoworld = 1;
}

void SV_FinishServerLoad() {
  SV_PinFixedPositions();
  // Added with |= so that other flags present after the load survive.
  prvm_current->flags |= PRVM_FLAG_STATE_ALLOWED;
}

bool SV_LoadServerProgram(const char* filename) {
  // The order matters: the instance is selected and cleared, then given its settings, and only
  // then is the program loaded with those settings in force.
  PRVM_InitProg(PRVM_SERVERPROG);
  SV_SetupServerInstance();
  PRVM_LoadProgs(filename, 0, nullptr, SV_NUM_ENGINE_FIELDS, sv_engine_fields, 0, nullptr);
  // A failed load returns before pinning, as there are no program sizes to check the positions
  // against.
  if (!prvm_current->loaded) return false;
  SV_FinishServerLoad();
  return true;
}
