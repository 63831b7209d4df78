// The client-side program "csprogs.dat" in instance 1: its state, loading
// and unloading, the engine's calls into it, its entities, and the builtin
// table that the builtin files fill through their registration functions.
#pragma once
#include <cstdint>

#include "core/cmd.h"
#include "core/matrix.h"
#include "model/model.h"
#include "vm/vm.h"

struct RenderEntity;
struct SizeBuffer;

enum : int {
  CL_NUM_BUILTINS = 631,
  CL_PROGHEADER_CRC = 52195,
  CSMC_LIMIT_EDICTS = 32768,
  CSMC_START_EDICTS = 512,
  CSMC_EDICT_PRIVATE_SIZE = 928,
  CSMC_PRINT_BUFFER_SIZE = 16384,
  CSMC_ENTITY_BASE = 32768,  // render and sound entity numbers from here are program entities
};

// The first 52 field words of every program entity (fixed by the checksum).
enum ClientProgramEntityFields : int {
  CSF_MODELINDEX = 0,
  CSF_ABSMIN = 1,
  CSF_ABSMAX = 4,
  CSF_ENTNUM = 7,  // the server entity this one stands for
  CSF_DRAWMASK = 8,
  CSF_PREDRAW = 9,
  CSF_MOVETYPE = 10,
  CSF_SOLID = 11,
  CSF_ORIGIN = 12,
  CSF_OLDORIGIN = 15,
  CSF_VELOCITY = 18,
  CSF_ANGLES = 21,
  CSF_AVELOCITY = 24,
  CSF_CLASSNAME = 27,
  CSF_MODEL = 28,
  CSF_FRAME = 29,
  CSF_SKIN = 30,
  CSF_EFFECTS = 31,
  CSF_MINS = 32,
  CSF_MAXS = 35,
  CSF_SIZE = 38,
  CSF_TOUCH = 41,
  CSF_USE = 42,
  CSF_THINK = 43,
  CSF_BLOCKED = 44,
  CSF_NEXTTHINK = 45,
  CSF_CHAIN = 46,
  CSF_NETNAME = 47,
  CSF_ENEMY = 48,
  CSF_FLAGS = 49,
  CSF_COLORMAP = 50,
  CSF_OWNER = 51,
  CSF_FIXED_WORDS = 52,
};

// The fixed system-global words the engine reads and writes.
enum ClientProgramSystemGlobals : int {
  CSG_SELF = 28,
  CSG_OTHER = 29,
  CSG_WORLD = 30,
  CSG_TIME = 31,
  CSG_FRAMETIME = 32,
  CSG_PLAYER_LOCALENTNUM = 33,
  CSG_PLAYER_LOCALNUM = 34,
  CSG_MAXCLIENTS = 35,
  CSG_CLIENTCOMMANDFRAME = 36,
  CSG_SERVERCOMMANDFRAME = 37,
  CSG_MAPNAME = 38,
  CSG_V_FORWARD = 39,
  CSG_V_UP = 42,
  CSG_V_RIGHT = 45,
  CSG_PMOVE_ORG = 66,
  CSG_PMOVE_VEL = 69,
  CSG_PMOVE_MINS = 72,
  CSG_PMOVE_MAXS = 75,
  CSG_INPUT_TIMELENGTH = 78,
  CSG_INPUT_ANGLES = 79,
  CSG_INPUT_MOVEVALUES = 82,
  CSG_INPUT_BUTTONS = 85,
  CSG_FIXED_WORDS = 86,
};

// The engine-side record of a program entity (CSMC_EDICT_PRIVATE_SIZE bytes).
struct ClientEdictPrivate {
  WorldEdictPrivate world;  // VM head, area-grid links, rigid-body fields
  int32_t moved;            // movement marker of the move builtins
  VmFrameGroupBlend framegroupblend[4];
  FrameBlend frameblend[MAX_FRAMEBLENDS];
  void* skeleton;
};
static_assert(sizeof(ClientEdictPrivate) <= CSMC_EDICT_PRIVATE_SIZE);
inline ClientEdictPrivate* CL_EdictPrivate(const VmEdict* edict) {
  return reinterpret_cast<ClientEdictPrivate*>(edict->priv);
}

// What the client keeps of the program for one level (cleared at unload).
struct ClientProgramState {
  int loaded;  // 1 while a program runs; every entry point does nothing while 0
  uint16_t entity_map[32768];  // server entity (low 15 bits) -> program entity, 0 none
  char print_buffer[CSMC_PRINT_BUFFER_SIZE];
  int print_length;
  float view_origin[3];
  float view_angles[3];
};
// The view switches are cl.vm_draw_world, cl.vm_draw_status_bar and
// cl.vm_draw_crosshair; the program last embedded into a recording is
// cls.demo_last_program_size / crc.
extern ClientProgramState csmc;

// ---- Lifecycle ----
void CL_VM_Init();
void CL_VM_Unload();
// The instance's error hook: reports, switches the program off and returns
// (the interpreter abandons the run).
void CL_VM_Error(const char* format, ...) NF_PRINTF(1, 2);
// Whether a csmc_progname value may name the program (no path tricks, no
// command separators, quotes or control characters).
bool CL_VM_ProgramNameAcceptable(const char* name);
extern Cvar csmc_demo_allowmismatch;
bool CL_VM_Loaded();
// Message `index` of the in-band transfer of a file into `buffer` (reset
// first); false when there is no such message.
bool SV_SendCsmcProgram(const char* name, const unsigned char* data, int64_t size, int crc, int index,
                        SizeBuffer* buffer, int protocol);

// The server offers the client program named by csmc_progname (from its
// game data) to the clients of the level it just loaded: name, size and
// CRC in sv, the file and its deflated copy in svs. Nothing is offered
// without such a file.
void SV_PrepareCsmcProgram();

// Engine code entering the client program: instance 1 is current for the
// entry's life and the instance current before comes back at its end, as
// with a VmEntry, except that a program switched off meanwhile (by
// CL_VM_Error) is no one's to return to: an outer entry's builtin then
// carries on in the scratch words, and with no such entry open no instance
// is current.
class CsmcEntry {
 public:
  CsmcEntry() : entry_(&prvm_instances[PRVM_CLIENTPROG]) {}
  ~CsmcEntry() { End(); }
  CsmcEntry(const CsmcEntry&) = delete;
  CsmcEntry& operator=(const CsmcEntry&) = delete;
  // Ends the entry before its scope does; the destructor then does nothing.
  void End();

 private:
  VmEntry entry_;
  bool open_ = true;
};
// Makes current the empty instance where a builtin of a program that was
// just switched off by an error finishes (the interpreter then abandons).
void CL_VM_SelectScratchInstance();
// Program entity standing for the local player (0 when none).
int CL_VM_LocalPlayerEntity();

// ---- Engine-to-program calls ----
bool CL_VM_PassInput(bool down, int key, int character);
bool CL_VM_DrawView();
bool CL_VM_OfferCommand(const char* line);
bool CL_VM_OfferTempEntity();  // a taken message has been read by the program
void CL_VM_OfferStuffText(const char* text, CmdSource source);
void CL_VM_OfferPrint(const char* text);
void CL_VM_OfferCenterPrint(const char* text);
bool CL_VM_OfferSound(int entity, int channel, int sound, float volume, float attenuation, const float origin[3]);
void CL_VM_SetIntermission(int mode);
void CL_VM_SetShowScores(int value);
void CL_VM_SetDamageGlobals(int taken, int saved, const float origin[3]);
void CL_VM_SetServerTimes(double newest, double previous);
void CL_VM_ResetTraceGlobals();
bool CL_VM_GetEntitySoundOrigin(int entity, float origin[3]);
bool CL_VM_CameraTransform(int entity, float matrix[16], float plane[4], float originout[3]);
void CL_VM_ShutDown();  // the client's name for CL_VM_Unload

// ---- Entities ----
// The entity stream of svc_csmcentities, read by the program; false (the
// error reported, nothing read) when no program is loaded.
bool CSMC_ReadEntities();
void CSMC_Think(VmEdict* edict);
void CSMC_Predraw(VmEdict* edict);
bool CL_VM_AddEntity(VmEdict* edict, int number);
// The matrix an entity attached through tag_entity / tag_index gets from its
// parent; false (and identity) when it is not attached.
bool CL_VM_AttachmentMatrix(VmEdict* edict, Matrix4* out);
void VM_CL_R_AddEntities();
void VM_CL_R_AddEntity();

// ---- Builtin table ----
// 631 slots; each builtin file fills its own numbers.
struct CsBuiltinTable {
  VmBuiltin slots[CL_NUM_BUILTINS];
};
inline void CSB_Set(CsBuiltinTable* table, int number, VmBuiltin builtin) {
  if (number > 0 && number < CL_NUM_BUILTINS) table->slots[number] = builtin;
}
const VmBuiltin* CL_BuiltinTable();
// A program number truncated to an int; 0 for one no int holds.
inline int CSB_FloatToInt(float v) {
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return 0;
  return static_cast<int>(v);
}

// Registration, one function per builtin file:
// entities and the builtins the three programs share (csb_table.cpp): 301, 302 and the shared rows.
void CSB_RegisterCore(CsBuiltinTable* table);
// scene and view (csb_scene.cpp): 35, 300, 303, 304, 305, 310, 311, 351.
void CSB_RegisterScene(CsBuiltinTable* table);
// polygons (csb_polygons.cpp): 306, 307, 308.
void CSB_RegisterPolygons(CsBuiltinTable* table);
// entities, world queries, movement (csb_world.cpp): 2, 3, 4, 14, 16, 20, 22,
// 32, 34, 40, 41, 64, 69, 75, 90, 92, 240, 333, 334, 400.
void CSB_RegisterWorld(CsBuiltinTable* table);
// message reading, stats, input, sound, misc (csb_misc.cpp): 1, 8, 74,
// 330-332, 342-349, 352, 354, 360-367, 483, 501.
void CSB_RegisterMisc(CsBuiltinTable* table);
// temporary effects (csb_effects.cpp): 48, 335-337, 404-431, 433, 457.
void CSB_RegisterEffects(CsBuiltinTable* table);
// particle spawner and themes (csb_particles.cpp): 522-528.
void CSB_RegisterParticles(CsBuiltinTable* table);
// skeleton objects and frame groups (csb_skeleton.cpp): 263-277.
void CSB_RegisterSkeleton(CsBuiltinTable* table);
// attachments and tags (cs_tags.cpp): 443, 451, 452.
void CSB_RegisterTags(CsBuiltinTable* table);

// Unload hooks of the builtin files (polygon pool, particle spawner...):
// called by CL_VM_Unload and the instance's init and reset; the owners
// replace the stubs in their own files.
void CSB_ResetScene();
void CSB_ResetPolygons();
void CSB_ResetParticles();
