// The server's state records and module start-up: sv, svs and the current
// client slot, the server console variables and commands, the calls that
// make the server VM current, and the client slots' per-entity tables.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "fs/fs.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_progs.h"

// Holds the server's global state and console variables, and readies them at start-up through
// SV_InitModule. That call clears sv, registers variables and commands, applies the defaults of
// the game mode and creates the memory pool. SV_AllocateClientTables draws on the pool, so it can
// run only afterwards. Each client slot owns a block of tables and a history block, and its
// unreliable message buffer points into the tables, so all three are set up and dropped together.
// SV_ServerVM hands out the loaded server program with its clock brought up to date.
ServerState sv;
// Not touched by SV_ClearState, which wipes sv alone, so the client slots kept here outlive it.
ServerStatic svs;
ClientSlot* host_client_slot;
// Null until the last step of SV_InitModule. Both blocks behind a client's tables come from it.
MemPool* ServerModulePool;

// Also read by the client, which loads the file it names: server text may not set it.
Cvar csmc_progname = {CVAR_LOCAL, "csmc_progname", "csprogs.dat", "name of the client-side program file offered to clients"};
Cvar csmc_progcrc = {CVAR_READONLY, "csmc_progcrc", "-1", "CRC of the client-side program offered to clients"};
// No real size is negative, so -1 cannot be mistaken for the size of a program.
Cvar csmc_progsize = {CVAR_READONLY, "csmc_progsize", "-1", "byte size of the client-side program offered to clients"};
Cvar coop = {0, "coop", "0", "cooperative play through the single-player maps (turns deathmatch off)"};
Cvar deathmatch = {0, "deathmatch", "0", "deathmatch rules for the game program (0 off)"};
Cvar fraglimit = {CVAR_NOTIFY, "fraglimit", "0", "the level ends when a player reaches this many frags"};
Cvar gamecfg = {0, "gamecfg", "0", "free setting for game programs"};
Cvar noexit = {CVAR_NOTIFY, "noexit", "0", "players touching a level exit are killed"};
Cvar nomonsters = {0, "nomonsters", "0", "free setting for game programs"};
Cvar pausable = {0, "pausable", "1", "whether players may pause the game"};
// States what the engine has rather than offering a choice, so it is read-only.
Cvar pr_checkextension = {CVAR_READONLY, "pr_checkextension", "1", "tells game programs that the checkextension builtin exists"};
Cvar samelevel = {CVAR_NOTIFY, "samelevel", "0", "the level restarts instead of changing when it ends"};
Cvar skill = {0, "skill", "1", "difficulty (0 easy, 1 normal, 2 hard, 3 nightmare)"};
Cvar slowmo = {0, "slowmo", "1.0", "scale of game speed (0.5 half, 2 double)"};
Cvar sv_accelerate = {0, "sv_accelerate", "10", "player ground acceleration toward sv_maxspeed"};
// A cosine never exceeds 1, so the default of 2 leaves auto-aim off. A value of 0.93 would allow
// about 21.6 degrees.
Cvar sv_aim = {CVAR_SAVE, "sv_aim", "2", "cosine limit of vertical auto-aim (above 1 turns it off)"};
Cvar sv_airaccel_mw = {0, "sv_airaccel_mw", "1", "share of MW-style air control"};
Cvar sv_airaccel_sideways_friction = {0, "sv_airaccel_sideways_friction", "", "damps sideways speed gained in the air"};
// The negative default follows the ground value: with both at their defaults the air acceleration
// is 10, and raising sv_accelerate raises it too.
Cvar sv_airaccelerate = {0, "sv_airaccelerate", "-1", "air acceleration toward sv_maxairspeed (below 0: sv_accelerate)"};
Cvar sv_airstopaccelerate = {0, "sv_airstopaccelerate", "0", "air acceleration when moving backwards, when set"};
Cvar sv_airstrafeaccelerate = {0, "sv_airstrafeaccelerate", "0", "air acceleration when only strafing, when set"};
Cvar sv_maxairstrafespeed = {0, "sv_maxairstrafespeed", "0", "top air speed when only strafing, when set"};
Cvar sv_aircontrol = {0, "sv_aircontrol", "0", "extra steering while in the air"};
// On by default, while the narrower permissions below it (archives, config files, dlcache files
// and files inside archives) each start at 0 and have to be granted one by one.
Cvar sv_allowdownloads = {0, "sv_allowdownloads", "1", "whether clients may download files from the server in-band (web downloads are not affected)"};
Cvar sv_allowdownloads_archive = {0, "sv_allowdownloads_archive", "0", "whether to allow downloads of archives (pak/pk3)"};
Cvar sv_allowdownloads_config = {0, "sv_allowdownloads_config", "0", "whether to allow downloads of config files (cfg)"};
Cvar sv_allowdownloads_dlcache = {0, "sv_allowdownloads_dlcache", "0", "whether to allow downloads of dlcache files (dlcache/)"};
Cvar sv_allowdownloads_inarchive = {0, "sv_allowdownloads_inarchive", "0", "whether to allow downloads from archives (pak/pk3)"};
Cvar sv_checkforpacketsduringsleep = {0, "sv_checkforpacketsduringsleep", "0", "wait for packets between frames instead of sleeping"};
Cvar sv_clmovement_enable = {0, "sv_clmovement_enable", "1", "whether clients may use movement prediction"};
Cvar sv_clmovement_minping = {0, "sv_clmovement_minping", "0", "below this ping (milliseconds) movement prediction is turned off for a while"};
// In milliseconds, as is sv_clmovement_minping, so the default is one second. The input timeout on
// the next line is in seconds; mixing the two up is wrong by a factor of 1000.
Cvar sv_clmovement_minping_disabletime = {0, "sv_clmovement_minping_disabletime", "1000", "milliseconds movement prediction stays off after a low ping"};
Cvar sv_clmovement_inputtimeout = {0, "sv_clmovement_inputtimeout", "0.2", "seconds without input after which a client is moved anyway"};
Cvar sv_cullentities_nevercullbmodels = {0, "sv_cullentities_nevercullbmodels", "0", "never cull submodels of the world (costs bandwidth)"};
// The cheap test is on by default, and the costlier line-of-sight test, sv_cullentities_trace, is
// off.
Cvar sv_cullentities_pvs = {0, "sv_cullentities_pvs", "1", "fast but loose culling of hidden entities"};
Cvar sv_cullentities_stats = {0, "sv_cullentities_stats", "0", "displays stats on network entities culled by various methods for each client"};
Cvar sv_cullentities_trace = {0, "sv_cullentities_trace", "0", "cull hidden entities by line-of-sight tests"};
// The delay keeps an entity from flickering when it is hidden only for a moment. Players have
// their own, shorter delay on the next line, 0.2 seconds against 1.
Cvar sv_cullentities_trace_delay = {0, "sv_cullentities_trace_delay", "1", "number of seconds until the entity gets actually culled"};
Cvar sv_cullentities_trace_delay_players = {0, "sv_cullentities_trace_delay_players", "0.2", "number of seconds until the entity gets actually culled if it is a player entity"};
Cvar sv_cullentities_trace_enlarge = {0, "sv_cullentities_trace_enlarge", "0", "box enlargement for entity culling"};
Cvar sv_cullentities_trace_entityocclusion = {0, "sv_cullentities_trace_entityocclusion", "0", "also check if doors and other bsp models are in the way"};
Cvar sv_cullentities_trace_prediction = {0, "sv_cullentities_trace_prediction", "1", "also trace from the predicted player position"};
Cvar sv_cullentities_trace_prediction_time = {0, "sv_cullentities_trace_prediction_time", "0.2", "how many seconds of prediction to use"};
// The three sample counts share one description but are separate settings. Players start with 8
// samples against 2 for the others, since more samples make it less likely that a partly visible
// one is missed.
Cvar sv_cullentities_trace_samples = {0, "sv_cullentities_trace_samples", "2", "number of samples to test for entity culling"};
Cvar sv_cullentities_trace_samples_extra = {0, "sv_cullentities_trace_samples_extra", "2", "number of samples to test for entity culling"};
Cvar sv_cullentities_trace_samples_players = {0, "sv_cullentities_trace_samples_players", "8", "number of samples to test for entity culling"};
Cvar sv_debugmove = {CVAR_NOTIFY, "sv_debugmove", "0", "turn off collision shortcuts for debugging"};
Cvar sv_echobprint = {CVAR_SAVE, "sv_echobprint", "1", "prints gamecode bprint() calls to server console"};
Cvar edgefriction = {0, "edgefriction", "1", "extra friction near a ledge"};
Cvar sv_entpatch = {0, "sv_entpatch", "1", "lets a maps/<map>.ent file replace the map's own entities"};
Cvar sv_fixedframeratesingleplayer = {0, "sv_fixedframeratesingleplayer", "1", "allows you to use server-style timing system in singleplayer"};
Cvar sv_freezenonclients = {CVAR_NOTIFY, "sv_freezenonclients", "0", "stops time for everything but the players"};
Cvar sv_friction = {CVAR_NOTIFY, "sv_friction", "4", "ground friction"};
// The variables of this group choose between ways of behaving that game programs may depend on, so
// changing a default can change how existing games play. SV_ApplyGameModeDefaults overrides some
// of them for certain games.
Cvar sv_gameplayfix_blowupfallenzombies = {0, "sv_gameplayfix_blowupfallenzombies", "1", "compatibility choice of the physics and builtins: blowupfallenzombies"};
Cvar sv_gameplayfix_consistentplayerprethink = {0, "sv_gameplayfix_consistentplayerprethink", "0", "compatibility choice of the physics and builtins: consistentplayerprethink"};
Cvar sv_gameplayfix_delayprojectiles = {0, "sv_gameplayfix_delayprojectiles", "1", "compatibility choice of the physics and builtins: delayprojectiles"};
Cvar sv_gameplayfix_droptofloorstartsolid = {0, "sv_gameplayfix_droptofloorstartsolid", "1", "compatibility choice of the physics and builtins: droptofloorstartsolid"};
Cvar sv_gameplayfix_droptofloorstartsolid_nudgetocorrect = {0, "sv_gameplayfix_droptofloorstartsolid_nudgetocorrect", "1", "compatibility choice of the physics and builtins: droptofloorstartsolid_nudgetocorrect"};
Cvar sv_gameplayfix_easierwaterjump = {0, "sv_gameplayfix_easierwaterjump", "1", "compatibility choice of the physics and builtins: easierwaterjump"};
Cvar sv_gameplayfix_findradiusdistancetobox = {0, "sv_gameplayfix_findradiusdistancetobox", "1", "compatibility choice of the physics and builtins: findradiusdistancetobox"};
Cvar sv_gameplayfix_gravityunaffectedbyticrate = {0, "sv_gameplayfix_gravityunaffectedbyticrate", "0", "compatibility choice of the physics and builtins: gravityunaffectedbyticrate"};
Cvar sv_gameplayfix_grenadebouncedownslopes = {0, "sv_gameplayfix_grenadebouncedownslopes", "1", "compatibility choice of the physics and builtins: grenadebouncedownslopes"};
Cvar sv_gameplayfix_multiplethinksperframe = {0, "sv_gameplayfix_multiplethinksperframe", "1", "compatibility choice of the physics and builtins: multiplethinksperframe"};
Cvar sv_gameplayfix_noairborncorpse = {0, "sv_gameplayfix_noairborncorpse", "1", "compatibility choice of the physics and builtins: noairborncorpse"};
Cvar sv_gameplayfix_noairborncorpse_allowsuspendeditems = {0, "sv_gameplayfix_noairborncorpse_allowsuspendeditems", "1", "compatibility choice of the physics and builtins: noairborncorpse_allowsuspendeditems"};
// Lets SV_MoveEntityByTrace push an entity that starts inside a brush back out before it moves. At
// 0 the entity is traced from where it is.
Cvar sv_gameplayfix_nudgeoutofsolid = {0, "sv_gameplayfix_nudgeoutofsolid", "1", "compatibility choice of the physics and builtins: nudgeoutofsolid"};
// A distance, not a switch like its neighbours. It is added to each push out of a brush: at a
// start depth of -2 a bias of 0 pushes 2 units and a bias of 0.1 pushes 2.1.
Cvar sv_gameplayfix_nudgeoutofsolid_bias = {0, "sv_gameplayfix_nudgeoutofsolid_bias", "0", "compatibility choice of the physics and builtins: nudgeoutofsolid_bias"};
Cvar sv_gameplayfix_m2airaccelerate = {0, "sv_gameplayfix_m2airaccelerate", "0", "compatibility choice of the physics and builtins: m2airaccelerate"};
Cvar sv_gameplayfix_nogravityonground = {0, "sv_gameplayfix_nogravityonground", "0", "compatibility choice of the physics and builtins: nogravityonground"};
Cvar sv_gameplayfix_setmodelrealbox = {0, "sv_gameplayfix_setmodelrealbox", "1", "compatibility choice of the physics and builtins: setmodelrealbox"};
Cvar sv_gameplayfix_slidemoveprojectiles = {0, "sv_gameplayfix_slidemoveprojectiles", "1", "compatibility choice of the physics and builtins: slidemoveprojectiles"};
Cvar sv_gameplayfix_stepdown = {0, "sv_gameplayfix_stepdown", "0", "compatibility choice of the physics and builtins: stepdown"};
Cvar sv_gameplayfix_stepwhilejumping = {0, "sv_gameplayfix_stepwhilejumping", "1", "compatibility choice of the physics and builtins: stepwhilejumping"};
Cvar sv_gameplayfix_stepmultipletimes = {0, "sv_gameplayfix_stepmultipletimes", "1", "compatibility choice of the physics and builtins: stepmultipletimes"};
Cvar sv_gameplayfix_swiminbmodels = {0, "sv_gameplayfix_swiminbmodels", "1", "compatibility choice of the physics and builtins: swiminbmodels"};
Cvar sv_gameplayfix_upwardvelocityclearsongroundflag = {0, "sv_gameplayfix_upwardvelocityclearsongroundflag", "1", "compatibility choice of the physics and builtins: upwardvelocityclearsongroundflag"};
Cvar sv_gameplayfix_downtracesupportsongroundflag = {0, "sv_gameplayfix_downtracesupportsongroundflag", "1", "compatibility choice of the physics and builtins: downtracesupportsongroundflag"};
// At 800 an entity falling from rest reaches 400 units per second after half a second and has
// dropped 100 units.
Cvar sv_gravity = {CVAR_NOTIFY, "sv_gravity", "800", "downward acceleration in units per second squared"};
Cvar sv_idealpitchscale = {0, "sv_idealpitchscale", "0.8", "how much to look up/down slopes and stairs when not using freelook"};
Cvar sv_jumpstep = {CVAR_NOTIFY, "sv_jumpstep", "0", "whether players can step up while jumping"};
// With the default gravity, a jump at 270 rises about 45.6 units (270 squared divided by 1600), so
// changing either value changes which ledges can be reached.
Cvar sv_jumpvelocity = {0, "sv_jumpvelocity", "270", "jump speed for game programs to read"};
Cvar sv_maxairspeed = {0, "sv_maxairspeed", "30", "top speed a player can accelerate to in the air"};
Cvar sv_maxrate = {CVAR_SAVE|CVAR_NOTIFY, "sv_maxrate", "1000000", "upper limit on client rate cvar, should reflect your network connection quality"};
Cvar sv_maxspeed = {CVAR_NOTIFY, "sv_maxspeed", "320", "top speed a player can accelerate to on the ground"};
// At the default frame length this limit is about 27.8 units of travel per frame.
Cvar sv_maxvelocity = {CVAR_NOTIFY, "sv_maxvelocity", "2000", "universal speed limit on all entities"};
Cvar sv_nostep = {CVAR_NOTIFY, "sv_nostep", "0", "step movers do not move"};
Cvar sv_playerphysicsmc = {CVAR_NOTIFY, "sv_playerphysicsmc", "1", "lets the game program replace the built-in player movement"};
Cvar sv_progs = {0, "sv_progs", "progs.dat", "selects which morvoc progs.dat file to run"};
Cvar sv_protocolname = {0, "sv_protocolname", "NF7", "network protocol to host by its name"};
// A fixed seed restarts the same sequence of random numbers at each map start, which makes runs
// comparable but also predictable.
Cvar sv_random_seed = {0, "sv_random_seed", "", "random seed; when set, on every map start this random seed is used to initialize the random number generator. Don't touch it unless for benchmarking or debugging"};
Cvar sv_ratelimitlocalplayer = {0, "sv_ratelimitlocalplayer", "0", "whether to apply rate limiting to the local player in a listen server (only useful for testing)"};
Cvar sv_sound_land = {0, "sv_sound_land", "demon/dland2.wav", "sound of a step mover landing hard (empty: none)"};
Cvar sv_sound_watersplash = {0, "sv_sound_watersplash", "misc/h2ohit1.wav", "sound of an entity entering or leaving water (empty: none)"};
Cvar sv_stepheight = {CVAR_NOTIFY, "sv_stepheight", "18", "highest step a walking entity climbs"};
Cvar sv_stopspeed = {CVAR_NOTIFY, "sv_stopspeed", "100", "speed below which friction stops a player quickly"};
Cvar sv_wallfriction = {CVAR_NOTIFY, "sv_wallfriction", "1", "slow down when sliding along a wall"};
Cvar sv_wateraccelerate = {0, "sv_wateraccelerate", "-1", "water acceleration (below 0: sv_accelerate)"};
// Like sv_wateraccelerate, a negative value borrows the ground setting, so with the defaults water
// friction is 4.
Cvar sv_waterfriction = {CVAR_NOTIFY, "sv_waterfriction", "-1", "water friction (below 0: sv_friction)"};
// This and the three settings beside sv_skirlobunny_turnaccel matter only while that one is
// non-zero. Its default of 0 leaves the whole mode off.
Cvar sv_skirlobunny_airforwardaccel = {0, "sv_skirlobunny_airforwardaccel", "1.00001", "forward air acceleration of the bunny-hop mode"};
Cvar sv_skirlobunny_accel = {0, "sv_skirlobunny_accel", "0.1585", "acceleration of the bunny-hop mode past sv_maxspeed"};
Cvar sv_skirlobunny_topspeed = {0, "sv_skirlobunny_topspeed", "925", "soft speed cap of the bunny-hop mode"};
Cvar sv_skirlobunny_turnaccel = {0, "sv_skirlobunny_turnaccel", "0", "turn sharpness of the bunny-hop mode (non-zero turns the mode on)"};
Cvar sv_skirlobunny_backtosideratio = {0, "sv_skirlobunny_backtosideratio", "0.8", "how easily the bunny-hop mode changes direction"};
Cvar sv_onlycsmcnetworking = {0, "sv_onlycsmcnetworking", "0", "disables legacy entity networking code for higher performance (except on clients, which can still be legacy)"};
// The default is 1/72, so 72 frames a second. This is a length and not a rate: a larger number
// means fewer frames.
Cvar sys_ticrate = {CVAR_SAVE, "sys_ticrate", "0.0138889", "how long a server frame is in seconds"};
Cvar teamplay = {CVAR_NOTIFY, "teamplay", "0", "team rules for the game program (0 off)"};
Cvar timelimit = {CVAR_NOTIFY, "timelimit", "0", "the level ends after this many minutes"};
// CVAR_SAVE marks these as settings to be kept between runs, which sets them apart from the
// scratch and temp variables below. The engine gives them no meaning of its own.
Cvar saved1 = {CVAR_SAVE, "saved1", "0", "free saved setting for game programs"};
Cvar saved2 = {CVAR_SAVE, "saved2", "0", "free saved setting for game programs"};
Cvar saved3 = {CVAR_SAVE, "saved3", "0", "free saved setting for game programs"};
Cvar saved4 = {CVAR_SAVE, "saved4", "0", "free saved setting for game programs"};
Cvar savedgamecfg = {CVAR_SAVE, "savedgamecfg", "0", "free saved setting for game programs"};
// No CVAR_SAVE here, so a game program should not count on finding its value again after a
// restart.
Cvar scratch1 = {0, "scratch1", "0", "free setting for game programs"};
Cvar scratch2 = {0, "scratch2", "0", "free setting for game programs"};
Cvar scratch3 = {0, "scratch3", "0", "free setting for game programs"};
Cvar scratch4 = {0, "scratch4", "0", "free setting for game programs"};
Cvar temp1 = {0, "temp1", "0", "free setting for game programs"};
Cvar cutscene = {0, "cutscene", "1", "play cut-scenes in games that have them"};
Cvar sv_autodemo_perclient = {CVAR_SAVE, "sv_autodemo_perclient", "0", "record a demo per client: 1 what it is sent, 2 also what it sends"};
// Holds the year, month, day, hour and minute in that order, so file names sort by time.
// Recordings begun within the same minute share the prefix, which therefore cannot tell them apart
// on its own.
Cvar sv_autodemo_perclient_nameformat = {CVAR_SAVE, "sv_autodemo_perclient_nameformat", "sv_autodemos/%Y-%m-%d_%H-%M", "local-time format of the per-client demo file-name prefix"};
Cvar halflifebsp = {0, "halflifebsp", "0", "indicates the current map is hlbsp format (useful to know because of different bounding box sizes)"};

// Game mode 3 only.
static Cvar ulvx_cvars[20];
// The variables point at these names rather than holding copies, so the names need static storage.
// Eight bytes are enough for "ulvx19" and its terminator.
static char ulvx_names[20][8];

// An explicit list rather than a range: a protocol added to the enum is not classic until it is
// named here.
bool SV_ProtocolIsClassic(ProtocolVersion p) {
  return p == PROTOCOL_MORVONF || p == PROTOCOL_RAVURORIZUZU || p == PROTOCOL_MORVO || p == PROTOCOL_ULVENNAALT ||
         p == PROTOCOL_ULVENNAALT2 || p == PROTOCOL_ULVENNAALT3;
}
// Depends on the order of the enum, where PROTOCOL_NF7 comes first and PROTOCOL_NF1 last. A value
// added between them counts as extended without a change here, and one added outside does not.
bool SV_ProtocolIsExtended(ProtocolVersion p) { return p >= PROTOCOL_NF7 && p <= PROTOCOL_NF1; }
// Named one by one because the enum runs against the numbers in the names, so a greater-than test
// would read the wrong way round.
bool SV_ProtocolIsNewest(ProtocolVersion p) { return p == PROTOCOL_NF6 || p == PROTOCOL_NF7; }

// Attaches storage to a buffer and empties it. The buffer does not own the storage, so whoever
// supplied it must keep it alive as long as the buffer is used. Null with size 0 gives a buffer
// with no room.
static void SV_InitBuffer(SizeBuffer* buffer, unsigned char* data, int size) {
  buffer->allowoverflow = 0;
  buffer->overflowed = 0;
  buffer->data = data;
  buffer->maxsize = size;
  buffer->cursize = 0;
}

// Zeroes all of sv and then attaches its three message buffers again. Nothing is freed, so
// whatever sv points to has to be released before this call or it is lost.
void SV_ClearState() {
  memset(&sv, 0, sizeof(sv));
  // The wipe also cleared the data pointers and sizes, so without these calls each buffer would
  // have no room to write. They point at arrays inside sv itself, so a copy of sv would still
  // write into the original.
  SV_InitBuffer(&sv.datagram, sv.datagram_buf, sizeof(sv.datagram_buf));
  SV_InitBuffer(&sv.reliable_datagram, sv.reliable_datagram_buf, sizeof(sv.reliable_datagram_buf));
  SV_InitBuffer(&sv.signon, sv.signon_buf, sizeof(sv.signon_buf));
}

// Gives a slot empty tables, whether it is new or used before: blocks it already has are kept and
// wiped, missing ones are allocated. Returns false when memory runs out, and the slot then has no
// tables at all.
bool SV_AllocateClientTables(ClientSlot* slot) {
  const bool fresh = !slot->tables;
  if (fresh) {
    slot->tables = static_cast<ClientEntityTables*>(
        Mem_Alloc(ServerModulePool, nullptr, sizeof(ClientEntityTables), 16, __FILE__, __LINE__));
    if (!slot->tables) {
      Con_PrintFormat("SV_AllocateClientTables: no memory for the tables of client \"%s\"\n", slot->name);
      return false;
    }
  }
  // Fetched before the wipe below, which would erase the only pointer to the history block and
  // leak it. A block just allocated has no history to read.
  CsmcHistory* history = fresh ? nullptr : slot->tables->csmc_history;
  // Also reached by a slot whose tables exist but whose history does not.
  if (!history)
    history = static_cast<CsmcHistory*>(Mem_Alloc(ServerModulePool, nullptr, sizeof(CsmcHistory), 16, __FILE__, __LINE__));
  if (!history) {
    Con_PrintFormat("SV_AllocateClientTables: no memory for the tables of client \"%s\"\n", slot->name);
    // Undoes the first allocation, or gives up the old tables, so that a slot never has tables
    // without a history. A test of slot->tables alone is then enough to know that both are there.
    MEM_FREE(slot->tables);
    slot->tables = nullptr;
    return false;
  }
  // Wiped only once both blocks are in hand, so nothing of the slot's last user reaches the next
  // one.
  memset(slot->tables, 0, sizeof(ClientEntityTables));
  memset(history, 0, sizeof(CsmcHistory));
  // Zero could be a real frame number, so after the wipe each frame is marked with -1 to show that
  // it holds nothing.
  for (CsmcFrame& frame : history->frames) frame.framenum = -1;
  slot->tables->csmc_history = history;
  // The message storage lies inside the tables, so the buffer has to be attached again each time
  // they are set up.
  SV_InitBuffer(&slot->unreliablemsg, slot->tables->unreliablemsg_data, sizeof(slot->tables->unreliablemsg_data));
  // The split points describe the contents of the buffer just emptied, so old ones must not
  // remain.
  slot->num_unreliable_splitpoints = 0;
  return true;
}

// Releases both blocks of a slot and leaves it as if it never had any. A slot without tables only
// has its buffer and split points reset, so calling this twice does no harm.
void SV_FreeClientTables(ClientSlot* slot) {
  if (slot->tables) {
    // The history goes first, since its pointer is stored in the tables freed on the next line.
    if (slot->tables->csmc_history) MEM_FREE(slot->tables->csmc_history);
    MEM_FREE(slot->tables);
  }
  slot->tables = nullptr;
  // The buffer still points into the freed tables, so it is detached; with size 0 it has no room
  // for a later write.
  SV_InitBuffer(&slot->unreliablemsg, nullptr, 0);
  slot->num_unreliable_splitpoints = 0;
}

// Returns the server's program instance, or null when none is loaded, so callers must test the
// result. Each call also copies sv.time into the program's time global, so that game code run next
// sees the present time. It does not set prvm_current.
VmInstance* SV_ServerVM() {
  if (!PRVM_ProgLoaded(PRVM_SERVERPROG)) return nullptr;
  VmInstance* prog = &prvm_instances[PRVM_SERVERPROG];
  // The time is narrowed to a float, whose steps grow with its size: past 65536 seconds, about 18
  // hours, they are 1/128 of a second.
  if (prog->globals) prog->globals[SvGlobals::time].f = static_cast<float>(sv.time);
  return prog;
}

// Writes the entity text of the running map beside it under the same name, so maps/a.bsp gives
// maps/a.ent. That is the name sv_entpatch looks for, so the saved file can take the place of the
// map's own entities at a later load.
static void SV_SaveEntFileCommand() {
  if (!sv.active || !sv.worldmodel) {
    Con_PrintText("Not running a server\n");
    return;
  }
  char path[MODEL_NAME_SIZE + 8];
  // The limit holds back four bytes for the ".ent" added next; the terminator is already counted
  // in the part that is left.
  FS_CopyWithoutExtension(sv.worldmodel->name, path, sizeof(path) - 4);
  strcat(path, ".ent");
  // A map without entity text yields an empty file, since strlen cannot take null.
  const char* text = sv.worldmodel->entity_text ? sv.worldmodel->entity_text : "";
  FS_WriteFile(path, text, static_cast<int64_t>(strlen(text)));
}

static void SV_AreaStatsCommand() { World_PrintAreaStats(&sv.world, "server"); }

// Creates twenty variables, ulvx00 to ulvx19, at run time rather than as definitions, since only
// one game mode uses them.
static void SV_RegisterUlvxVariables() {
  for (int i = 0; i < 20; i++) {
    // The two-digit form pads with a zero, so index 7 becomes ulvx07 and not ulvx7. A game program
    // has to ask for that exact name.
    snprintf(ulvx_names[i], sizeof(ulvx_names[i]), "ulvx%02d", i);
    // The name must be written before this, because registration goes by the name the variable
    // points to.
    ulvx_cvars[i] = {0, ulvx_names[i], "0", "free setting for game programs"};
    Cvar_RegisterVariable(&ulvx_cvars[i]);
  }
}

// Defaults that differ by game mode, set after registration.
static void SV_ApplyGameModeDefaults() {
  // A mode not listed keeps the defaults given in the definitions. Each case changes only what
  // differs, so a new general default also reaches the listed modes unless they override it.
  switch (game_mode) {
    case GAME_BELVARIN:
      Cvar_SetQuick(&sv_gameplayfix_blowupfallenzombies, "0");
      // Makes a frame 1/50 second long instead of 1/72, so physics and thinking in this game run
      // on a coarser clock.
      Cvar_SetQuick(&sys_ticrate, "0.02");
      Cvar_SetQuick(&sv_gameplayfix_slidemoveprojectiles, "0");
      break;
    case GAME_ORVASH:
      Cvar_SetQuick(&sv_gameplayfix_findradiusdistancetobox, "0");
      break;
    case GAME_ULVENNA:
      // Registered in this mode alone, so in other games the names do not exist as variables.
      SV_RegisterUlvxVariables();
      Cvar_SetQuick(&sv_gameplayfix_upwardvelocityclearsongroundflag, "0");
      Cvar_SetQuick(&sv_gameplayfix_blowupfallenzombies, "0");
      break;
    case GAME_LUMORA:
      Cvar_SetQuick(&sv_gameplayfix_m2airaccelerate, "1");
      break;
    default:
      break;
  }
}

// Runs once at start-up, before other server code uses the variables, the commands or the pool.
// The order inside matters: the game mode's changes come after registration, and no client tables
// can be made until the pool exists at the end.
void SV_InitModule() {
  SV_ClearState();
  for (Cvar* v : {&csmc_progname, &csmc_progcrc, &csmc_progsize}) Cvar_RegisterVariable(v);
  Cmd_AddCommand("sv_saveentfile", SV_SaveEntFileCommand, "save map entities to .ent file (to allow external editing)");
  Cmd_AddCommand("sv_areastats", SV_AreaStatsCommand, "prints statistics on entity culling during collision traces");
  // Only the handler for commands sent by a client is given here and for "download"; the place of
  // the plain console handler is null.
  Cmd_AddCommandWithClient("sv_startdownload", nullptr, SV_StartDownloadCommand,
                           "begins sending a file to the client (network protocol use only)");
  Cmd_AddCommandWithClient("download", nullptr, SV_DownloadCommand, "downloads a specified file from the server");
  // A variable defined above does not reach the console until its address stands in this list, so
  // a new one needs both. sv_areagrid_mingridsize is defined elsewhere and only registered here.
  for (Cvar* v : {
    &coop,
    &deathmatch,
    &fraglimit,
    &gamecfg,
    &noexit,
    &nomonsters,
    &pausable,
    &pr_checkextension,
    &samelevel,
    &skill,
    &slowmo,
    &sv_accelerate,
    &sv_aim,
    &sv_airaccel_mw,
    &sv_airaccel_sideways_friction,
    &sv_airaccelerate,
    &sv_airstopaccelerate,
    &sv_airstrafeaccelerate,
    &sv_maxairstrafespeed,
    &sv_aircontrol,
    &sv_allowdownloads,
    &sv_allowdownloads_archive,
    &sv_allowdownloads_config,
    &sv_allowdownloads_dlcache,
    &sv_allowdownloads_inarchive,
    &sv_areagrid_mingridsize,
    &sv_checkforpacketsduringsleep,
    &sv_clmovement_enable,
    &sv_clmovement_minping,
    &sv_clmovement_minping_disabletime,
    &sv_clmovement_inputtimeout,
    &sv_cullentities_nevercullbmodels,
    &sv_cullentities_pvs,
    &sv_cullentities_stats,
    &sv_cullentities_trace,
    &sv_cullentities_trace_delay,
    &sv_cullentities_trace_delay_players,
    &sv_cullentities_trace_enlarge,
    &sv_cullentities_trace_entityocclusion,
    &sv_cullentities_trace_prediction,
    &sv_cullentities_trace_prediction_time,
    &sv_cullentities_trace_samples,
    &sv_cullentities_trace_samples_extra,
    &sv_cullentities_trace_samples_players,
    &sv_debugmove,
    &sv_echobprint,
    &edgefriction,
    &sv_entpatch,
    &sv_fixedframeratesingleplayer,
    &sv_freezenonclients,
    &sv_friction,
    &sv_gameplayfix_blowupfallenzombies,
    &sv_gameplayfix_consistentplayerprethink,
    &sv_gameplayfix_delayprojectiles,
    &sv_gameplayfix_droptofloorstartsolid,
    &sv_gameplayfix_droptofloorstartsolid_nudgetocorrect,
    &sv_gameplayfix_easierwaterjump,
    &sv_gameplayfix_findradiusdistancetobox,
    &sv_gameplayfix_gravityunaffectedbyticrate,
    &sv_gameplayfix_grenadebouncedownslopes,
    &sv_gameplayfix_multiplethinksperframe,
    &sv_gameplayfix_noairborncorpse,
    &sv_gameplayfix_noairborncorpse_allowsuspendeditems,
    &sv_gameplayfix_nudgeoutofsolid,
    &sv_gameplayfix_nudgeoutofsolid_bias,
    &sv_gameplayfix_m2airaccelerate,
    &sv_gameplayfix_nogravityonground,
    &sv_gameplayfix_setmodelrealbox,
    &sv_gameplayfix_slidemoveprojectiles,
    &sv_gameplayfix_stepdown,
    &sv_gameplayfix_stepwhilejumping,
    &sv_gameplayfix_stepmultipletimes,
    &sv_gameplayfix_swiminbmodels,
    &sv_gameplayfix_upwardvelocityclearsongroundflag,
    &sv_gameplayfix_downtracesupportsongroundflag,
    &sv_gravity,
    &sv_idealpitchscale,
    &sv_jumpstep,
    &sv_jumpvelocity,
    &sv_maxairspeed,
    &sv_maxrate,
    &sv_maxspeed,
    &sv_maxvelocity,
    &sv_nostep,
    &sv_playerphysicsmc,
    &sv_progs,
    &sv_protocolname,
    &sv_random_seed,
    &sv_ratelimitlocalplayer,
    &sv_sound_land,
    &sv_sound_watersplash,
    &sv_stepheight,
    &sv_stopspeed,
    &sv_wallfriction,
    &sv_wateraccelerate,
    &sv_waterfriction,
    &sv_skirlobunny_airforwardaccel,
    &sv_skirlobunny_accel,
    &sv_skirlobunny_topspeed,
    &sv_skirlobunny_turnaccel,
    &sv_skirlobunny_backtosideratio,
    &sv_onlycsmcnetworking,
    &sys_ticrate,
    &teamplay,
    &timelimit,
    &saved1,
    &saved2,
    &saved3,
    &saved4,
    &savedgamecfg,
    &scratch1,
    &scratch2,
    &scratch3,
    &scratch4,
    &temp1,
    &cutscene,
    &sv_autodemo_perclient,
    &sv_autodemo_perclient_nameformat,
    &halflifebsp
       })
    Cvar_RegisterVariable(v);
  // Has to follow the loop above, because it sets variables that are registered there.
  SV_ApplyGameModeDefaults();
  ServerModulePool = MEM_ALLOCPOOL("server", 0, nullptr);
}

