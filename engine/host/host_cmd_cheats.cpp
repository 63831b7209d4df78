// Test commands: the cheats that change the sending player's entity (god
// mode, no target, no clip, flight, inventory), allowed only on a level
// started with sv_cheats on, and the console commands that animate the
// map's "viewthing" test entity.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "host/host.h"
#include "host/host_cmd_local.h"
#include "model/model.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"

// Changes the sending player's entity through the cheat handlers and drives the viewthing entity
// through a second set. The cheats fetch the player from CheatingPlayer and quit on null, so the
// permission test and the running-program test sit in one place; the change then goes straight
// into the entity's flags or fields. The view commands start at LookUpViewthing, and those that
// pick a frame then ask ViewthingModel for a model with at least one frame. Two register functions
// bind the handlers to command names, the cheat names depending on the game mode.
bool host_noclip_anglehack;

enum : int { FL_GODMODE = 64, FL_NOTARGET = 128 };

// The sending player's entity when cheats are allowed on this level.
static VmEdict* CheatingPlayer() {
  // This flag is copied from sv_cheats when map, restart or changelevel starts a level, so setting
  // the cvar during play changes nothing until the next start.
  if (!host_cheatsallowed) {
    Host_PrintToClient("No cheats allowed, use sv_cheats 1 and restart level to enable.\n");
    return nullptr;
  }
  ClientSlot* slot = host_client_slot;
  // Without a slot, a current program or an active server the result is null with no message. The
  // slot's entity is returned as it is, so callers test for null in either case.
  return slot && prvm_current && sv.active ? slot->edict : nullptr;
}

// XOR flips only the given bit and leaves the others alone: flags 72 (64 + 8) with FL_GODMODE
// become 8 and print the off text, and a second call brings back 72 and the on text.
static void ToggleFlag(int bit, const char* on, const char* off) {
  VmEdict* player = CheatingPlayer();
  if (!player) return;
  int flags = SV_Flags(player) ^ bit;
  SV_SetFlags(player, flags);
  Host_PrintToClient(flags & bit ? on : off);
}

static void Host_God_f() { ToggleFlag(FL_GODMODE, "godmode ON\n", "godmode OFF\n"); }
static void Host_Notarget_f() { ToggleFlag(FL_NOTARGET, "notarget ON\n", "notarget OFF\n"); }

static void Host_Noclip_f() {
  VmEdict* player = CheatingPlayer();
  if (!player) return;
  bool on = SV_EInt(player, SvFields::movetype) != MOVETYPE_NOCLIP;
  // Leaving noclip sets MOVETYPE_WALK, not the earlier movement type: a player who was flying
  // before noclip walks afterwards.
  SV_EF(player, SvFields::movetype) = on ? MOVETYPE_NOCLIP : MOVETYPE_WALK;
  host_noclip_anglehack = on;
  Host_PrintToClient(on ? "noclip ON\n" : "noclip OFF\n");
}

static void Host_Fly_f() {
  VmEdict* player = CheatingPlayer();
  if (!player) return;
  bool on = SV_EInt(player, SvFields::movetype) != MOVETYPE_FLY;
  SV_EF(player, SvFields::movetype) = on ? MOVETYPE_FLY : MOVETYPE_WALK;
  Host_PrintToClient(on ? "flymode ON\n" : "flymode OFF\n");
}

// The items field is a float that holds a bit set, so it is read as an integer, combined and
// stored back as a float. The largest bit given here, 8388608 (2 to the 23rd), still fits a float
// exactly. Items the player already has stay set.
static void AddItems(VmEdict* player, int bits) {
  SV_EF(player, SvFields::items) = static_cast<float>(SV_EInt(player, SvFields::items) | bits);
}

// A negative offset means the running program has no such field; indexing with it would write
// outside the entity's fields.
static void SetOptional(VmEdict* player, int field, float value) {
  if (field >= 0) player->fields[field].f = value;
}

// Only the first character of the item argument picks the kind, apart from the "6a" case. A digit
// gives a weapon bit and ends there; a letter sets a count to the second argument, replacing the
// old amount instead of adding to it.
static void Host_Give_f() {
  VmEdict* player = CheatingPlayer();
  if (!player) return;
  const char* item = Cmd_ArgAt(1);
  float value = static_cast<float>(atoi(Cmd_ArgAt(2)));
  const VmFieldOffsets& o = prvm_current->fieldoffsets;
  bool orvash = game_mode == GAME_ORVASH;
  // In GAME_ORVASH this decides which ammunition kind the shared count shows: with weapon 32, 'n'
  // also updates ammo_nails and 'l' changes only its own field; with weapon 128 it is the other
  // way round.
  bool highweapon = SV_EInt(player, SvFields::weapon) > 64;
  char c = item[0];
  if (c >= '0' && c <= '9') {
    int digit = c - '0';
    // Digits 2 to 5, 7 and 8 follow the common rule, bit (digit - 2): '3' gives 1 << 1 = 2. The
    // others are picked out first; '0' and '1' would otherwise shift by a negative count, which is
    // undefined.
    if (game_mode == GAME_BELVARIN) {
      if (c == '6')
        AddItems(player, item[1] == 'a' ? 65536 : 16);
      else if (c == '9')
        AddItems(player, 8388608);
      else if (c == '0')
        AddItems(player, 128);
      else if (c != '1')
        AddItems(player, 1 << (digit - 2));
    } else if (digit >= 2) {
      AddItems(player, 1 << (digit - 2));
    }
    return;
  }
  // An ammunition field of the mode's own; the shared count follows when the
  // current weapon uses that kind.
  auto orvashAmmo = [&](int field, int count, bool usescount) {
    // If the program lacks the field, the shared count stays untouched too, unlike the shells
    // case, which writes ammo_shells either way.
    if (field < 0) return;
    player->fields[field].f = value;
    if (usescount) SV_EF(player, count) = value;
  };
  switch (c) {
    case 'h':
      SV_EF(player, SvFields::health) = value;
      break;
    case 's':
      if (orvash) SetOptional(player, o.ammo_shells1, value);
      SV_EF(player, SvFields::ammo_shells) = value;
      break;
    case 'n':
      if (orvash)
        orvashAmmo(o.ammo_nails1, SvFields::ammo_nails, !highweapon);
      else
        SV_EF(player, SvFields::ammo_nails) = value;
      break;
    case 'r':
      if (orvash)
        orvashAmmo(o.ammo_rockets1, SvFields::ammo_rockets, !highweapon);
      else
        SV_EF(player, SvFields::ammo_rockets) = value;
      break;
    case 'c':
      if (orvash)
        orvashAmmo(o.ammo_cells1, SvFields::ammo_cells, !highweapon);
      else
        SV_EF(player, SvFields::ammo_cells) = value;
      break;
    case 'l':
      if (orvash) orvashAmmo(o.ammo_lava_nails, SvFields::ammo_nails, highweapon);
      break;
    case 'm':
      if (orvash) orvashAmmo(o.ammo_multi_rockets, SvFields::ammo_rockets, highweapon);
      break;
    case 'p':
      if (orvash) orvashAmmo(o.ammo_plasma, SvFields::ammo_cells, highweapon);
      break;
    default:
      break;
  }
}

// ---- viewthing ----

static VmEdict* FindViewthing() {
  for (int i = 0; i < prvm_current->num_edicts; i++) {
    VmEdict* e = &prvm_current->edicts[i];
    // Free slots are skipped before their fields are read, so a removed viewthing whose classname
    // is still in place is not found.
    if (SV_IsFree(e)) continue;
    const char* classname = PRVM_GetString(SV_EI(e, SvFields::classname));
    if (classname && !strcmp(classname, "viewthing")) return e;
  }
  return nullptr;
}

// The viewthing of the running map, or none (reported).
static VmEdict* LookUpViewthing() {
  if (!sv.active) return nullptr;
  // Must come before the search, which goes through prvm_current. It lasts until this function
  // returns, so callers work on the entity after its scope has ended.
  SvProgramEntry entry;
  VmEdict* e = FindViewthing();
  if (!e) Con_PrintText("No viewthing on map\n");
  return e;
}

// Maps an index outside 1 to MAX_MODELS - 1 to 0, so the result can index sv.models directly.
// Host_Viewmodel_f takes 0 as having no model slot to replace.
static int ViewthingModelIndex(VmEdict* e) {
  int index = SV_EInt(e, SvFields::modelindex);
  return index > 0 && index < MAX_MODELS ? index : 0;
}

static bool Drawable(const Model* model) {
  return model && model->is_loaded && model->type != MODEL_NONE && model->type != MODEL_NULL;
}

static void Host_Viewmodel_f() {
  VmEdict* e = LookUpViewthing();
  if (!e) return;
  Model* model = Mod_LoadModel(Cmd_ArgAt(1), false, true, nullptr);
  int index = ViewthingModelIndex(e);
  if (!Drawable(model) || !index) {
    Con_PrintFormat("viewmodel: can't load %s\n", Cmd_ArgAt(1));
    return;
  }
  // The old frame number may not exist in the new model, so the animation starts over at frame 0.
  SV_EF(e, SvFields::frame) = 0;
  // The model is swapped in the server's table while the entity keeps its modelindex, so other
  // entities with the same index refer to the new model as well.
  sv.models[index] = model;
}

// A model without frames counts as none. That keeps frame_count - 1 at 0 or more, which the
// callers use as the last valid frame.
static Model* ViewthingModel(VmEdict* e) {
  Model* model = sv.models[ViewthingModelIndex(e)];
  return model && model->frame_count > 0 ? model : nullptr;
}

static void Host_Viewframe_f() {
  VmEdict* e = LookUpViewthing();
  if (!e) return;
  Model* model = ViewthingModel(e);
  if (!model) return;
  int frame = atoi(Cmd_ArgAt(1));
  if (frame >= model->frame_count) frame = model->frame_count - 1;
  SV_EF(e, SvFields::frame) = static_cast<float>(frame);
}

static void PrintFrame(const Model* model, int frame) {
  if (model->frame_scenes)
    Con_PrintFormat("frame %i: %s\n", frame, model->frame_scenes[frame].name);
  else
    Con_PrintFormat("frame %i\n", frame);
}

static void StepViewthingFrame(int step) {
  VmEdict* e = LookUpViewthing();
  if (!e) return;
  Model* model = ViewthingModel(e);
  if (!model) return;
  int frame = SV_EInt(e, SvFields::frame) + step;
  // Stepping stops at the ends and does not wrap: with 10 frames, 9 + 1 becomes 10 and is cut to
  // 9, and 0 - 1 becomes 0. PrintFrame indexes frame_scenes with the result, so the clamp has to
  // come first.
  if (frame >= model->frame_count) frame = model->frame_count - 1;
  if (frame < 0) frame = 0;
  SV_EF(e, SvFields::frame) = static_cast<float>(frame);
  PrintFrame(model, frame);
}

static void Host_Viewnext_f() { StepViewthingFrame(1); }
static void Host_Viewprev_f() { StepViewthingFrame(-1); }

void Host_RegisterCheatCommands() {
  bool ulvenna = game_mode == GAME_ULVENNA;
  // The cheats pass null as the first handler, while the player settings pass one handler for both
  // places. GAME_ULVENNA registers the same handlers under other names, so "god" is not registered
  // there.
  Cmd_AddCommandWithClient(ulvenna ? "max" : "god", nullptr, Host_God_f, "god mode (invulnerability)");
  Cmd_AddCommandWithClient(ulvenna ? "monster" : "notarget", nullptr, Host_Notarget_f,
                           "notarget mode (monsters do not see you)");
  Cmd_AddCommandWithClient(ulvenna ? "scrag" : "fly", nullptr, Host_Fly_f, "fly mode (flight)");
  Cmd_AddCommandWithClient(ulvenna ? "wraith" : "noclip", nullptr, Host_Noclip_f,
                           "noclip mode (flight without collisions, move through walls)");
  Cmd_AddCommandWithClient(ulvenna ? "gimme" : "give", nullptr, Host_Give_f, "alter inventory");
}

void Host_RegisterViewthingCommands() {
  Cmd_AddCommand("viewmodel", Host_Viewmodel_f, "change model of viewthing entity in current level");
  Cmd_AddCommand("viewframe", Host_Viewframe_f, "change animation frame of viewthing entity in current level");
  Cmd_AddCommand("viewnext", Host_Viewnext_f, "change to next animation frame of viewthing entity in current level");
  Cmd_AddCommand("viewprev", Host_Viewprev_f,
                 "change to previous animation frame of viewthing entity in current level");
}
