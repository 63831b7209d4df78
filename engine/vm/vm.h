// The scripting virtual machine: three program instances (server, client,
// menu), version-6 program files, edicts and string handles, entity text,
// the byte-code interpreter with its call stack and profiler, the VM
// console commands and the services every instance's builtins share.
// Everything works on the current instance (prvm_current).
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include "core/mem.h"
#include "core/sys.h"

struct Cvar;
struct VFile;
struct FileSearch;
struct VmSkeleton;

enum : int { PRVM_SERVERPROG = 0, PRVM_CLIENTPROG = 1, PRVM_MENUPROG = 2, PRVM_PROG_MAX = 3 };

// Identity of the program loaded into an instance, 0 when none.
int PRVM_LoadedProgramId(int instance);
// Writes the variable's new value into the global of that instance bound to
// it (selecting the instance meanwhile and restoring the current one).
void PRVM_UpdateBoundCvar(int instance, Cvar* variable);

enum : int {
  PROG_VERSION = 6,
  PROG_HEADER_SIZE = 60,
  PRVM_MAX_STACK_DEPTH = 1024,  // frames 0..1024 exist; at most 1023 are pushed
  PRVM_LOCALSTACK_SIZE = 16384,
  PRVM_MAX_PARMS = 8,
  PRVM_NUM_OPCODES = 66,
  PRVM_RUNAWAY_LIMIT = 10000000,
  PRVM_MAX_OPENFILES = 256,
  PRVM_MAX_OPENSEARCHES = 128,
  PRVM_MAX_BROWSERS = 32,
  PRVM_MAX_SKELETONS = 32768,
  PRVM_KNOWNSTRING_BASE = 0x40000000,
  PRVM_EDICT_GROWTH = 256,
  // fixed global words of the calling convention
  OFS_NULL = 0,
  OFS_RETURN = 1,
  OFS_PARM0 = 4,
  OFS_PARM1 = 7,
  OFS_PARM2 = 10,
  OFS_PARM3 = 13,
  OFS_PARM4 = 16,
  OFS_PARM5 = 19,
  OFS_PARM6 = 22,
  OFS_PARM7 = 25,
  DEF_SAVEGLOBAL = 0x8000,
  PRVM_FLAG_STATE_ALLOWED = 1,
};

enum ProgsType : int {
  ev_void = 0,
  ev_string = 1,
  ev_float = 2,
  ev_vector = 3,
  ev_entity = 4,
  ev_field = 5,
  ev_function = 6,
  ev_pointer = 7,
};

// Every opcode of the byte code, in number order: its name, its listing
// text (colour prefix and name) and the label of its handler in the
// interpreter (prvm_exec.cpp). The enumeration, the listing names and the
// dispatch table are all made from these rows.
#define PRVM_OPCODE_ROWS(X)                 \
  X(DONE, "^5DONE", op_done)                \
  X(MUL_F, "MUL_F", op_mul_f)               \
  X(MUL_V, "MUL_V", op_mul_v)               \
  X(MUL_FV, "MUL_FV", op_mul_fv)            \
  X(MUL_VF, "MUL_VF", op_mul_vf)            \
  X(DIV, "DIV", op_div)                     \
  X(ADD_F, "ADD_F", op_add_f)               \
  X(ADD_V, "ADD_V", op_add_v)               \
  X(SUB_F, "SUB_F", op_sub_f)               \
  X(SUB_V, "SUB_V", op_sub_v)               \
  X(EQ_F, "^2EQ_F", op_eq_f)                \
  X(EQ_V, "^2EQ_V", op_eq_v)                \
  X(EQ_S, "^2EQ_S", op_eq_s)                \
  X(EQ_E, "^2EQ_E", op_eq_e)                \
  X(EQ_FNC, "^2EQ_FNC", op_eq_e)            \
  X(NE_F, "^2NE_F", op_ne_f)                \
  X(NE_V, "^2NE_V", op_ne_v)                \
  X(NE_S, "^2NE_S", op_ne_s)                \
  X(NE_E, "^2NE_E", op_ne_e)                \
  X(NE_FNC, "^2NE_FNC", op_ne_e)            \
  X(LE, "^2LE", op_le)                      \
  X(GE, "^2GE", op_ge)                      \
  X(LT, "^2LT", op_lt)                      \
  X(GT, "^2GT", op_gt)                      \
  X(FIELD_F, "^6FIELD_F", op_field)         \
  X(FIELD_V, "^6FIELD_V", op_field_v)       \
  X(FIELD_S, "^6FIELD_S", op_field)         \
  X(FIELD_ENT, "^6FIELD_ENT", op_field)     \
  X(FIELD_FLD, "^6FIELD_FLD", op_field)     \
  X(FIELD_FNC, "^6FIELD_FNC", op_field)     \
  X(ADDRESS, "^1ADDRESS", op_address)       \
  X(STORE_F, "STORE_F", op_store)           \
  X(STORE_V, "STORE_V", op_store_v)         \
  X(STORE_S, "STORE_S", op_store)           \
  X(STORE_ENT, "STORE_ENT", op_store)       \
  X(STORE_FLD, "STORE_FLD", op_store)       \
  X(STORE_FNC, "STORE_FNC", op_store)       \
  X(STOREP_F, "^1STOREP_F", op_storep)      \
  X(STOREP_V, "^1STOREP_V", op_storep_v)    \
  X(STOREP_S, "^1STOREP_S", op_storep)      \
  X(STOREP_ENT, "^1STOREP_ENT", op_storep)  \
  X(STOREP_FLD, "^1STOREP_FLD", op_storep)  \
  X(STOREP_FNC, "^1STOREP_FNC", op_storep)  \
  X(RETURN, "^5RETURN", op_done)            \
  X(NOT_F, "^2NOT_F", op_not_f)             \
  X(NOT_V, "^2NOT_V", op_not_v)             \
  X(NOT_S, "^2NOT_S", op_not_s)             \
  X(NOT_ENT, "^2NOT_ENT", op_not_e)         \
  X(NOT_FNC, "^2NOT_FNC", op_not_e)         \
  X(IF, "^5IF", op_if)                      \
  X(IFNOT, "^5IFNOT", op_ifnot)             \
  X(CALL0, "^3CALL0", op_call)              \
  X(CALL1, "^3CALL1", op_call)              \
  X(CALL2, "^3CALL2", op_call)              \
  X(CALL3, "^3CALL3", op_call)              \
  X(CALL4, "^3CALL4", op_call)              \
  X(CALL5, "^3CALL5", op_call)              \
  X(CALL6, "^3CALL6", op_call)              \
  X(CALL7, "^3CALL7", op_call)              \
  X(CALL8, "^3CALL8", op_call)              \
  X(STATE, "^1STATE", op_state)             \
  X(GOTO, "^5GOTO", op_goto)                \
  X(AND, "^2AND", op_and)                   \
  X(OR, "^2OR", op_or)                      \
  X(BITAND, "BITAND", op_bitand)            \
  X(BITOR, "BITOR", op_bitor)

enum ProgsOpcode : int {
#define PRVM_OPCODE_ENUMERATOR(name, listing, handler) OP_##name,
  PRVM_OPCODE_ROWS(PRVM_OPCODE_ENUMERATOR)
#undef PRVM_OPCODE_ENUMERATOR
};
#define PRVM_OPCODE_ONE(name, listing, handler) +1
static_assert(0 PRVM_OPCODE_ROWS(PRVM_OPCODE_ONE) == PRVM_NUM_OPCODES);
#undef PRVM_OPCODE_ONE

// Opcode names with their colour prefixes, for statement listings.
extern const char* const prvm_opnames[PRVM_NUM_OPCODES];

// One 32-bit word of globals or entity fields.
union VmWord {
  float f;
  int32_t i;
  uint32_t u;
};
static_assert(sizeof(VmWord) == 4);

// Program file records, converted to host order.
struct ProgsHeader {
  int32_t version;
  int32_t crc;
  int32_t ofs_statements;
  int32_t numstatements;
  int32_t ofs_globaldefs;
  int32_t numglobaldefs;
  int32_t ofs_fielddefs;
  int32_t numfielddefs;
  int32_t ofs_functions;
  int32_t numfunctions;
  int32_t ofs_strings;
  int32_t numstrings;
  int32_t ofs_globals;
  int32_t numglobals;
  int32_t entityfields;
};
static_assert(sizeof(ProgsHeader) == PROG_HEADER_SIZE);

struct ProgsStatement {
  uint16_t op;
  uint16_t a, b, c;
};
static_assert(sizeof(ProgsStatement) == 8);

struct ProgsDef {
  uint16_t type;  // bit 15: saved in saved games
  uint16_t ofs;
  int32_t name;
};
static_assert(sizeof(ProgsDef) == 8);

// A function of the loaded program with its profile counters.
struct VmFunction {
  int32_t first_statement;  // -n: builtin number n
  int32_t parm_start;
  int32_t locals;
  // Counts are integers: the interpreter adds to them on every call.
  int64_t profile;          // own statements executed
  int64_t builtinsprofile;  // builtin calls made from it
  int64_t callcount;
  double totaltime;        // seconds in runs started with it
  int64_t tprofile;        // statements with its callees
  int64_t tbprofile;       // builtin calls with its callees
  int32_t profile_active;  // invocations on the call stack
  int32_t name;
  int32_t file;
  int32_t numparms;
  uint8_t parm_size[PRVM_MAX_PARMS];
};

struct VmStackFrame {
  int32_t statement;
  VmFunction* function;
  int64_t profile_acc;
  int64_t builtinsprofile_acc;
};

// The head every instance's private edict record starts with.
struct VmEdictPrivate {
  int32_t free;
  float freetime;
  int32_t mark;
  char* allocation_origin;  // 128-byte text while leak tracking, else null
};

struct VmEdict {
  VmEdictPrivate* priv;
  VmWord* fields;
};

// A record of the string-buffer table (the buffer builtins own it).
struct VmStringBuffer {
  int32_t capacity;
  int32_t count;
  char** slots;
  const char* origin;
  uint8_t flags;  // bit 1: saved in saved games
};

using VmBuiltin = void (*)();

// The engine names bound by PRVM_BindEngineFields; X(name) per entry.
#define PRVM_BOUND_FIELDS(X)                                                                                         \
  X(SendEntity) X(SendFlags) X(Version) X(alpha) X(ammo_cells1) X(ammo_lava_nails) X(ammo_multi_rockets)            \
  X(ammo_nails1) X(ammo_plasma) X(ammo_rockets1) X(ammo_shells1) X(angles) X(button3) X(button4) X(button5)          \
  X(button6) X(button7) X(button8) X(button9) X(button10) X(button11) X(button12) X(button13) X(button14)            \
  X(button15) X(button16) X(buttonchat) X(buttonuse) X(chain) X(classname) X(clientcamera) X(clientcolors)          \
  X(clientstatus) X(color) X(colormod) X(contentstransition) X(cursor_active) X(cursor_screen)                      \
  X(cursor_trace_endpos) X(cursor_trace_ent) X(cursor_trace_start) X(customizeentityforclient) X(dimension_hit)     \
  X(dimension_solid) X(disableclientprediction) X(nfhitcontentsmask) X(drawonlytoclient) X(exteriormodeltoclient)   \
  X(fatness) X(forceshader) X(frame) X(frame1time) X(frame2) X(frame2time) X(frame3) X(frame3time) X(frame4)         \
  X(frame4time) X(fullbright) X(glow_color) X(glow_size) X(glow_trail) X(glowmod) X(gravity) X(groundentity)         \
  X(hull) X(ideal_yaw) X(idealpitch) X(items2) X(lerpfrac) X(lerpfrac3) X(lerpfrac4) X(light_lev) X(message)         \
  X(modelflags) X(movement) X(movetypesteplandevent) X(netaddress) X(nextthink) X(nodrawtoclient) X(pflags)          \
  X(ping) X(ping_packetloss) X(ping_movementloss) X(pitch_speed) X(playermodel) X(playerskin) X(pmodel)              \
  X(punchvector) X(renderamt) X(renderflags) X(rendermode) X(scale) X(shadertime) X(skeletonindex) X(style)          \
  X(tag_entity) X(tag_index) X(think) X(viewmodelforclient) X(viewzoom) X(yaw_speed) X(bouncefactor) X(bouncestop)  \
  X(solid) X(movetype) X(modelindex) X(mins) X(maxs) X(mass) X(origin) X(velocity) X(angles) X(avelocity)            \
  X(aiment) X(enemy) X(jointtype) X(movedir) X(camera_transform)
#define PRVM_BOUND_GLOBALS(X)                                                                                        \
  X(SV_InitCmd) X(coop) X(deathmatch) X(dmg_origin) X(dmg_save) X(dmg_take) X(drawfont) X(drawfontscale)            \
  X(gettaginfo_forward) X(gettaginfo_name) X(gettaginfo_offset) X(gettaginfo_parent) X(gettaginfo_right)            \
  X(gettaginfo_up) X(transparent_offset) X(intermission) X(require_spawnfunc_prefix) X(sb_showscores) X(self)       \
  X(serverdeltatime) X(serverprevtime) X(servertime) X(time) X(trace_allsolid) X(trace_nfhitcontents)               \
  X(trace_nfhitm3surfaceflags) X(trace_nfhittexturename) X(trace_nfstartcontents) X(trace_endpos) X(trace_ent)      \
  X(trace_fraction) X(trace_inopen) X(trace_inwater) X(trace_networkentity) X(trace_plane_dist)                     \
  X(trace_plane_normal) X(trace_startsolid) X(v_forward) X(v_right) X(v_up) X(view_angles) X(worldstatus)
#define PRVM_BOUND_FUNCTIONS(X)                                                                                      \
  X(CSMC_ConsoleCommand) X(CSMC_Ent_Remove) X(CSMC_Ent_Spawn) X(CSMC_Ent_Update) X(CSMC_Event) X(CSMC_Event_Sound)  \
  X(CSMC_Init) X(CSMC_InputEvent) X(CSMC_Parse_CenterPrint) X(CSMC_Parse_Print) X(CSMC_Parse_StuffCmd)              \
  X(CSMC_Parse_TempEntity) X(CSMC_Shutdown) X(CSMC_UpdateView) X(EndFrame) X(GameCommand) X(Gecko_Query)            \
  X(RestoreGame) X(SV_ChangeTeam) X(SV_OnEntityNoSpawnFunction) X(SV_OnEntityPostSpawnFunction)                     \
  X(SV_OnEntityPreSpawnFunction) X(SV_ParseClientCommand) X(SV_PausedTic) X(SV_PlayerPhysics) X(SV_Shutdown)        \
  X(URI_Get_Callback) X(m_draw) X(m_init) X(m_keydown) X(m_keyup) X(m_shutdown) X(m_toggle)

// Bound offsets: -1 (fields, globals) or 0 (functions) when the program
// lacks the name. "angles" is looked up twice into one slot.
#define PRVM_DECLARE_SLOT(name) int32_t name;
struct VmFieldOffsets {
  int32_t SendEntity, SendFlags, Version, alpha, ammo_cells1, ammo_lava_nails, ammo_multi_rockets, ammo_nails1,
      ammo_plasma, ammo_rockets1, ammo_shells1, angles, button3, button4, button5, button6, button7, button8, button9,
      button10, button11, button12, button13, button14, button15, button16, buttonchat, buttonuse, chain, classname,
      clientcamera, clientcolors, clientstatus, color, colormod, contentstransition, cursor_active, cursor_screen,
      cursor_trace_endpos, cursor_trace_ent, cursor_trace_start, customizeentityforclient, dimension_hit,
      dimension_solid, disableclientprediction, nfhitcontentsmask, drawonlytoclient, exteriormodeltoclient, fatness,
      forceshader, frame, frame1time, frame2, frame2time, frame3, frame3time, frame4, frame4time, fullbright,
      glow_color, glow_size, glow_trail, glowmod, gravity, groundentity, hull, ideal_yaw, idealpitch, items2,
      lerpfrac, lerpfrac3, lerpfrac4, light_lev, message, modelflags, movement, movetypesteplandevent, netaddress,
      nextthink, nodrawtoclient, pflags, ping, ping_packetloss, ping_movementloss, pitch_speed, playermodel,
      playerskin, pmodel, punchvector, renderamt, renderflags, rendermode, scale, shadertime, skeletonindex, style,
      tag_entity, tag_index, think, viewmodelforclient, viewzoom, yaw_speed, bouncefactor, bouncestop, solid,
      movetype, modelindex, mins, maxs, mass, origin, velocity, avelocity, aiment, enemy, jointtype, movedir,
      camera_transform;
};
struct VmGlobalOffsets {
  PRVM_BOUND_GLOBALS(PRVM_DECLARE_SLOT)
};
struct VmFunctionNumbers {
  PRVM_BOUND_FUNCTIONS(PRVM_DECLARE_SLOT)
};
#undef PRVM_DECLARE_SLOT

// One virtual machine instance; the three live in prvm_instances.
struct VmInstance {
  double starttime;  // real-time clock when the slot was last cleared
  uint32_t id;       // changes with every load, so a stale reference to the slot can be told
  unsigned char* filedata;  // the whole program file
  int32_t filesize;         // bytes of filedata
  ProgsHeader progs;        // the file's header
  VmFunction* functions;    // the function table
  char* strings;            // the file's string area
  int32_t stringssize;      // bytes of strings
  ProgsDef* fielddefs;  // the file's, then the engine-added fields
  ProgsDef* globaldefs;        // the named globals
  ProgsStatement* statements;  // the code
  int32_t entityfields;      // words per edict
  int32_t entityfieldsarea;  // entityfields x allocated edicts
  int32_t* statement_linenums;  // source line per statement (null when the file has none)
  // Opcodes of 66 and above are stored as 66; the file's values are kept
  // here (null when the program has none).
  uint16_t* statement_rawops;
  double* statement_profile;  // times each statement ran, for the profiling commands
  VmWord* globals;            // the global words

  int32_t maxknownstrings;               // room in the known-string tables
  int32_t numknownstrings;               // entries in use or freed, from 0
  int32_t firstfreeknownstring;          // where the search for a free entry starts
  const char** knownstrings;             // engine strings a program holds by negative number
  unsigned char* knownstrings_freeable;  // whether the program allocated the entry (strzone)
  const char** knownstrings_origin;      // where an entry was allocated, for the leak report (prvm_leaktest)

  MemExpandableArray stringbuffersarray;  // the string buffers of the buffer builtins
  MemPool* progs_mempool;                 // everything loaded with the program
  // Child of progs_mempool holding the zone strings, the known-string table
  // and the string buffers: what prvm_stringmemory bounds (null until first used).
  MemPool* strings_mempool;
  const VmBuiltin* builtins;  // the instance's builtin table, by number
  int32_t numbuiltins;        // rows of builtins

  int32_t argc;           // parameters of the builtin being called
  int32_t trace;          // print each statement as it runs
  VmFunction* xfunction;  // the function running (null: none)
  int32_t xstatement;     // the statement running, for errors and the profile

  VmStackFrame stack[PRVM_MAX_STACK_DEPTH + 1];  // the call stack
  int32_t depth;                                 // frames in use
  int32_t localstack[PRVM_LOCALSTACK_SIZE];      // callers' locals saved across calls
  int32_t localstack_used;                       // words of localstack in use

  uint16_t headercrc;   // the header checksum the instance accepts
  uint16_t headercrc2;  // a second accepted checksum (or headercrc again, or 0)
  uint16_t filecrc;     // CRC of the loaded file

  VFile* openfiles[PRVM_MAX_OPENFILES];                    // the file builtins' handles
  const char* openfiles_origin[PRVM_MAX_OPENFILES];        // where each was opened, for the leak report
  FileSearch* opensearches[PRVM_MAX_OPENSEARCHES];         // the search builtins' handles
  const char* opensearches_origin[PRVM_MAX_OPENSEARCHES];  // where each was started, for the leak report
  void* opengeckobrowsers[PRVM_MAX_BROWSERS];              // the browser builtins' handles
  VmSkeleton* skeletons[PRVM_MAX_SKELETONS];               // the skeleton builtins' poses

  int32_t num_edicts;  // highest number in use + 1
  int32_t max_edicts;  // storage exists for this many
  int32_t limit_edicts;         // the most the instance may grow to
  int32_t reserved_edicts;      // numbers after the world kept for the players, not allocated
  VmEdict* edicts;              // the edict records
  VmWord* edictsfields;         // their field words, entityfields a record
  unsigned char* edictprivate;  // the engine's per-edict data, edictprivate_size a record
  int32_t edictprivate_size;    // bytes of engine data per edict

  VmFieldOffsets fieldoffsets;    // word positions of the fields the engine uses (-1 absent)
  VmGlobalOffsets globaloffsets;  // word positions of the globals the engine uses (-1 absent)
  VmFunctionNumbers funcoffsets;  // numbers of the functions the engine calls (0 absent)

  int32_t allowworldwrites;     // the world's fields may be written (while spawning the map)
  const char* name;             // the instance's name in messages ("server", "client", "menu")
  uint32_t flags;               // PRVM_FLAG_*
  const char* extensionstring;  // the extensions checkextension answers yes to
  int32_t loadintoworld;        // the map's first entity fills the world edict
  int32_t loaded;               // a program is loaded
  int32_t leaktest_active;      // prvm_leaktest as it was at load: origins are recorded
  const char* statestring;  // engine operation in progress, for crash reports
  double profiletime;       // start of the profile period

  void (*BeginGrowEdicts)();                               // before the edict storage moves (pointers into it go stale)
  void (*EndGrowEdicts)();                                 // after it has moved
  void (*InitEdict)(VmEdict* edict);                       // the owner's set-up of a new edict
  void (*FreeEdict)(VmEdict* edict);                       // the owner's part of freeing one
  void (*CountEdicts)();                                   // the edicts command's report
  int (*FilterMapEntity)(VmEdict* edict);                  // whether a map entity is kept (0: freed)
  void (*InitVM)();                                        // after a load: the owner's globals and fields
  void (*ResetVM)();                                       // before the instance is cleared
  void (*Error)(const char* format, ...) NF_PRINTF(1, 2);  // the host's error routine
  void (*ExecuteProgram)(uint32_t function, const char* errormessage);  // runs a program function
};

extern VmInstance prvm_instances[PRVM_PROG_MAX];
extern VmInstance* prvm_current;  // null when none

// How engine code enters an instance, to work on its data or call into its
// program: a VmEntry makes the instance current for as long as it lives and
// makes the instance current before it current again when it ends, on every
// return path. Entries nest (a builtin reaches engine code that enters
// another program, as a key released while a map loads reaches the menu
// program): each puts back what it found, so the outer program's builtin
// carries on with its own instance. A frame abort's long jump skips the
// entries' ends; Host_AbortFrame ends them first (PRVM_AbandonEntries).
class VmEntry {
 public:
  explicit VmEntry(VmInstance* prog);  // null: none current meanwhile
  // Slot n; one that is not loaded is reported as PRVM_SelectProgByNumber
  // does, and the current instance stays current meanwhile.
  explicit VmEntry(int n);
  ~VmEntry() { End(); }
  VmEntry(const VmEntry&) = delete;
  VmEntry& operator=(const VmEntry&) = delete;
  // Ends the entry before its scope does; the destructor then does nothing.
  void End();

 private:
  void Begin(VmInstance* prog);
  friend void PRVM_AbandonEntries();
  friend bool PRVM_EntryOpenFor(const VmInstance* prog);
  VmInstance* previous_;  // current when the entry began
  VmInstance* entered_;   // made current by it (null: none)
  uint32_t entered_id_;   // the entered slot's program id then
  int32_t depth_;         // the entered instance's call depth then
  int32_t tempsize_;      // fill of the temporary strings then
  VmEntry* outer_;        // the open entry this one began inside (null: none)
  bool open_;
};

// Ends every open entry, innermost first, because a frame abort is about to
// jump over them: each abandoned run's frames and locals are unwound (all of
// a program loaded during the entry), the temporary strings go back to
// where the outermost entry found them, and the instance current before it
// is current again.
void PRVM_AbandonEntries();
// Whether an open entry has made this instance current.
bool PRVM_EntryOpenFor(const VmInstance* prog);
// Makes prog current inside an open entry without an entry of its own: a
// stand-in for a program whose run an error ended while its builtin is still
// on the stack, or the entry's own instance again after a crash report left
// none current. The open entry still puts back what it found at its end.
void PRVM_SwitchCurrent(VmInstance* prog);
// An unloaded program is no one's to return to: when prog is current, none
// is after.
void PRVM_ForgetCurrent(const VmInstance* prog);

// Runs builtin `number` of prog's table (the caller has checked that it is
// there) with prog current: the interpreter's and callfunction's way in.
// Debug builds check at the builtin's entry that the current instance is the
// one whose table holds it, and at its return that it still is unless the
// program was switched off meanwhile (its error hook made another instance
// current, or its slot was unloaded): an engine path inside a builtin that
// enters a program and does not put the instance back is caught there.
#ifdef NDEBUG
inline void PRVM_CallBuiltin(VmInstance* prog, int number) { prog->builtins[number](); }
#else
// What the return check compares with: the slot's program id and the count
// of crash reports when the builtin began.
struct VmBuiltinCall {
  uint32_t id;
  uint32_t crashreports;
};
VmBuiltinCall PRVM_CheckBuiltinEntry(const VmInstance* prog, int number);
void PRVM_CheckBuiltinReturn(const VmInstance* prog, VmBuiltinCall call, int number);
inline void PRVM_CallBuiltin(VmInstance* prog, int number) {
  const VmBuiltinCall call = PRVM_CheckBuiltinEntry(prog, number);
  prog->builtins[number]();
  PRVM_CheckBuiltinReturn(prog, call, number);
}
#endif

// An engine field appended to a program's field definitions.
struct VmEngineField {
  int type;
  const char* name;
};

// Instances and loading.
void PRVM_InitProg(int n);
void PRVM_LoadProgs(const char* filename, int numrequiredfunc, const char* const* requiredfunc,
                    int numrequiredfields, const VmEngineField* requiredfields, int numrequiredglobals,
                    const char* const* requiredglobals);
// The same from bytes the caller has read and checked (copied into the
// program's pool; the name is for messages): what runs is what was checked.
void PRVM_LoadProgsFromMemory(const char* filename, const unsigned char* data, int64_t size, int numrequiredfunc,
                              const char* const* requiredfunc, int numrequiredfields,
                              const VmEngineField* requiredfields, int numrequiredglobals,
                              const char* const* requiredglobals);
void PRVM_UnloadProg();
void PRVM_SelectProgByNumber(int n);
bool PRVM_SelectProgByName(const char* name);
bool PRVM_ProgLoaded(int n);
int PRVM_CurrentProgNumber();
void* PRVM_Alloc(size_t size, const char* file, int line);
void PRVM_MemFree(void* block);
#define PRVM_ALLOC(size) PRVM_Alloc((size), __FILE__, __LINE__)

ProgsDef* PRVM_ED_FieldByName(const char* name);
ProgsDef* PRVM_ED_GlobalByName(const char* name);
int PRVM_ED_FieldOffset(const char* name);
int PRVM_ED_GlobalOffset(const char* name);
VmFunction* PRVM_ED_FunctionByName(const char* name);
int PRVM_ED_FunctionNumber(const char* name);
ProgsDef* PRVM_ED_FieldAtOffset(int ofs);
ProgsDef* PRVM_ED_GlobalAtOffset(int ofs);
void PRVM_BindEngineFields();
// Words a definition of this type occupies (3 for a vector, else 1).
int PRVM_TypeSize(int type);
// Whether the definition's words lie inside the globals or an edict's fields.
bool PRVM_GlobalDefFits(const ProgsDef* def);
bool PRVM_FieldDefFits(const ProgsDef* def);

// Edicts.
VmEdict* PRVM_ED_Alloc();
void PRVM_ED_Release(VmEdict* edict);
void PRVM_ED_Blank(VmEdict* edict);
bool PRVM_ED_Reusable(VmEdict* edict);
void PRVM_MoreEdicts();
void PRVM_AllocateEdicts();
VmEdict* PRVM_EdictNumChecked(int n, const char* file, int line);
#define PRVM_EDICT_NUM(n) PRVM_EdictNumChecked((n), __FILE__, __LINE__)
inline int PRVM_NUM_FOR_EDICT(const VmEdict* edict) { return static_cast<int>(edict - prvm_current->edicts); }
char* PRVM_DescribeCaller();
// Real time of edict reuse decisions; while it equals the host's real time
// (map spawning), released edicts are reused at once.
extern double prvm_reuse_alwaysallow_time;
void PRVM_LeakCheck();

// String handles.
struct VmTempStrings {
  unsigned char* data;
  int32_t capacity;
  int32_t cursize;
};
extern VmTempStrings prvm_tempstrings;  // shared by all instances
const char* PRVM_GetString(int32_t handle);
int32_t PRVM_SetEngineString(const char* text);
const char* PRVM_ChangeEngineString(int32_t handle, const char* text);
int32_t PRVM_NewZoneString(size_t size, char** block);
// The pool of the current instance's strings and string buffers.
MemPool* PRVM_StringPool();
// Whether the current program may take `bytes` more for its zone strings
// and string buffers within prvm_stringmemory; when not, the program ends
// with an error (through its Error operation) naming `builtin`.
bool PRVM_StringMemoryAllows(size_t bytes, const char* builtin);
extern Cvar prvm_stringmemory;
void PRVM_FreeString(int32_t handle);
int32_t PRVM_SetTempString(const char* text);
// Releases the temporary strings made since the fill level was `size` (a
// level saved before a call into a program); a buffer grown past what runs
// normally need is given back once it is empty.
void PRVM_RestoreTempStrings(int32_t size);

// Entity text.
const char* PRVM_ED_SaveText(int type, const VmWord* value);
const char* PRVM_ED_DisplayText(int type, const VmWord* value);
void PRVM_ED_Write(VFile* file, VmEdict* edict);
void PRVM_ED_WriteGlobals(VFile* file);
bool PRVM_ED_ParseEpair(VmEdict* edict, const ProgsDef* key, const char* value, bool parsebackslash);
void PRVM_ED_ParseGlobals(const char* data);
const char* PRVM_ED_ParseEdict(const char* data, VmEdict* edict);
void PRVM_ED_LoadFromFile(const char* data);

// Console commands and listings.
void PRVM_InitCommands();
void PRVM_ED_ShowFields(VmEdict* edict, const char* wildcard);
void PRVM_ED_PrintEdict(VmEdict* edict, const char* wildcard);
const char* PRVM_GlobalLabelValue(int ofs);
const char* PRVM_GlobalLabel(int ofs);
extern bool prvm_runawaycheck;
extern Cvar prvm_language;
extern Cvar prvm_tracemc;
extern Cvar prvm_statementprofiling;
extern Cvar prvm_backtraceforwarnings;
extern Cvar prvm_leaktest;
extern Cvar prvm_leaktest_ignore_classnames;
extern Cvar prvm_errordump;
extern Cvar prvm_reuseedicts_startuptime;
extern Cvar prvm_reuseedicts_neverinsameframe;

// Line numbers and translations.
struct VmPoTable;
void PRVM_LoadLineNumbers(const char* filename);
VmPoTable* PRVM_LoadPoFile(const char* filename, MemPool* pool);
const char* PRVM_PoLookup(const VmPoTable* table, const char* text);
void PRVM_FreePoTable(VmPoTable* table);
void PRVM_EscapePoString(char* out, const char* text, size_t outsize);
void PRVM_UnescapePoString(const char* text, char* out, size_t outsize);
void PRVM_ApplyTranslations(const char* filename);

// The interpreter, one build per instance kind.
void SVVM_ExecuteProgram(uint32_t function, const char* errormessage);
void CLVM_ExecuteProgram(uint32_t function, const char* errormessage);
void MVM_ExecuteProgram(uint32_t function, const char* errormessage);

// Calls, profiler, stack traces and crash reports.
bool PRVM_EnterFunction(VmFunction* function, int32_t* statement);
bool PR_LeaveFunction(int32_t* statement);
void PRVM_ResetCounters();
void PRVM_ShowStatement(int statement);
// What a traced run does with each statement it is about to execute:
// PRVM_ShowStatement, unless a tool that bounds runs puts its own counter here.
extern void (*prvm_trace_statement)(int statement);
void PRVM_PrintStackTrace();
void PRVM_ShowVMState();
void PRVM_DescribeStackPosition(char* buffer, size_t size);
void PRVM_ReportCrash();
void PRVM_ProfileReport(int limit, double minimum, bool withchildren);
void PRVM_CallProfileReport();
void PRVM_Profile_f();
void PRVM_ChildProfile_f();
void PRVM_CallProfile_f();
void PRVM_PrintFunction_f();

// Builtin support.
inline VmWord* PRVM_G(int ofs) { return prvm_current->globals + ofs; }
inline float PRVM_G_FLOAT(int ofs) { return prvm_current->globals[ofs].f; }
inline int32_t PRVM_G_INT(int ofs) { return prvm_current->globals[ofs].i; }
inline const char* PRVM_G_STRING(int ofs) { return PRVM_GetString(prvm_current->globals[ofs].i); }
inline int PRVM_ParmOffset(int n) { return OFS_PARM0 + 3 * n; }

void VM_ReportWarning(const char* format, ...) NF_PRINTF(1, 2);
// Reports a wrong argument count through Error; true when the count fits.
bool VM_CheckParmCount(int minimum, int maximum, const char* builtinname);
void VM_RejectEmptyString(const char* text);
void VM_JoinStringParms(int first, char* out, size_t size);
void VM_checkextension();
void VM_raiseerror();
void VM_objecterror();
void VM_consoleprint();
extern const char vm_sv_extensions[];
extern const char vm_m_extensions[];

struct VmFrameGroupBlend {
  int32_t frame;
  float lerp;
  double start;
};
struct VmFrameBlend {
  int32_t subframe;
  float lerp;
};
void VM_ReadFrameGroupFields(VmEdict* edict, VmFrameGroupBlend blend[4]);

// Length the buffer-sort comparisons look at (set by the sort builtin).
extern size_t vm_bufsort_length;
int VM_BufSortAscending(const void* a, const void* b);
int VM_BufSortDescending(const void* a, const void* b);

// A program's HTTP request, handed back by the download layer.
struct VmUriTransfer {
  int32_t instance;
  double starttime;
  float id;
  char buffer[16384];
};
// Frees the record (a Mem_Alloc block) in every case.
void VM_UriGetFinished(int status, size_t length, VmUriTransfer* transfer);
