// The server program's layout: the word positions of the fixed system
// globals and entity fields the engine reads and writes without looking them
// up, the engine's own fields added to every entity, and the owner of the
// server VM instance that loads a program into it.
#pragma once
#include <cstdint>
#include "vm/vm.h"

// The accepted checksums of the fixed block.
enum : int { SV_PROGHEADER_CRC = 5927, SV_PROGHEADER_CRC2 = 32401 };

// Fixed globals (word positions; a vector takes three words).
struct SvGlobals {
  enum : int {
    self = 28,
    other = 29,
    time = 31,
    frametime = 32,
    forceretouch = 33,
    mapname = 34,
    deathmatch = 35,
    coop = 36,
    episode_flags = 38,
    secret_total = 39,
    monster_total = 40,
    spawn_parm1 = 43,  // to spawn_parm16 at 58
    v_forward = 59,
    v_up = 62,
    v_right = 65,
    trace_allsolid = 68,
    trace_startsolid = 69,
    trace_fraction = 70,
    trace_endpos = 71,
    trace_plane_normal = 74,
    trace_plane_dist = 77,
    trace_ent = 78,
    trace_inopen = 79,
    trace_inwater = 80,
    StartFrame = 83,
    PlayerPreThink = 84,
    PlayerPostThink = 85,
    message_target = 81,  // the client destination 1 of the Write builtins writes to
    ClientConnect = 87,
    PutClientInServer = 88,
    ClientDisconnect = 89,
    SetNewParms = 90,
    SetChangeParms = 91,
  };
};

// Fixed entity fields (word positions in an entity's field area).
struct SvFields {
  enum : int {
    modelindex = 0,
    linked_mins = 1,
    linked_maxs = 4,
    localtime = 7,  // a pusher's own clock
    movetype = 8,
    solid = 9,
    origin = 10,
    oldorigin = 13,
    velocity = 16,
    angles = 19,
    avelocity = 22,
    view_kick = 25,
    classname = 28,
    model = 29,
    frame = 30,
    skin = 31,
    effects = 32,
    mins = 33,
    maxs = 36,
    touch = 42,
    think = 44,
    blocked = 45,
    nextthink = 46,
    groundentity = 47,
    health = 48,
    frags = 49,
    weapon = 50,
    view_weapon_model = 51,
    view_weapon_frame = 52,
    ammo_current = 53,
    ammo_shells = 54,
    ammo_nails = 55,
    ammo_rockets = 56,
    ammo_cells = 57,
    items = 58,
    damage_mode = 59,
    chain = 60,
    eye_offset = 62,
    button0 = 65,
    button2 = 67,
    impulse = 68,
    force_view_angles = 69,
    view_angles = 70,
    idealpitch = 73,
    player_name = 74,
    enemy = 75,
    flags = 76,
    colormap = 77,
    team = 78,
    move_hold_until = 80,
    armor_amount = 82,
    liquid_depth = 83,
    liquid_type = 84,
    ideal_yaw = 85,
    yaw_speed = 86,
    aiment = 87,
    goal_target = 88,
    map_spawn_flags = 89,
    dmg_take = 92,
    dmg_save = 93,
    dmg_source = 94,
    owner = 95,
    movedir = 96,
    message = 99,
    sounds = 100,
    fixed_words = 101,  // the fixed block covers words 0 to 100
  };
};

// The 70 fields the engine adds to every server entity, in table order.
enum : int { SV_NUM_ENGINE_FIELDS = 70 };
extern const VmEngineField sv_engine_fields[SV_NUM_ENGINE_FIELDS];

// The server builtin table installed at load (empty until the builtins
// land; tests may install their own before loading).
extern const VmBuiltin* sv_builtins;
extern int32_t sv_numbuiltins;

// Clears VM slot 0, fills its settings as the server's owner (name, pool
// "Server Progs", builtins, the two checksums, entity counts by protocol,
// the server entity record, callbacks) and loads the program file; then pins
// the fixed positions. Leaves the instance current; true when loaded.
bool SV_LoadServerProgram(const char* filename);
// Its two halves, for owners that load with settings of their own (the VM
// tests): the settings of the cleared, current slot 0, and the pinning
// after a successful load.
void SV_SetupServerInstance();
void SV_FinishServerLoad();
// Entity limit of the instance for a protocol.
int SV_EdictLimitForProtocol(int protocol);

// The server entity callbacks.
void SVVM_InitEdict(VmEdict* edict);
void SVVM_FreeEdict(VmEdict* edict);
void SVVM_BeginGrowEdicts();
void SVVM_EndGrowEdicts();
void SVVM_CountEdicts();
int SVVM_FilterMapEntity(VmEdict* edict);
