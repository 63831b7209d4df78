// Loads the client program into instance 1 when a level's world is set up,
// checks it against what the server announced, unloads it, handles its
// errors and writes the in-band transfer of the program file.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/client.h"
#include "client/client_session.h"
#include "core/bytes.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/msg.h"
#include "core/text.h"
#include "csprogs/csprogs.h"
#include "fs/fs.h"
#include "host/host.h"
#include "render/render.h"
#include "server/server.h"
#include "vm/upper/vm_skeleton.h"
#include "vm/vm_strings.h"

// The engine's side of the client program: the loaded flag that guards the calls into it, the
// table from server to program entities and the print buffer. It is zeroed on load and unload,
// while an error only clears the flag.
ClientProgramState csmc;
Cvar csmc_demo_allowmismatch = {0, "csmc_demo_allowmismatch", "0",
                                "run a demo's client program even when it is not the one the demo was recorded with"};

namespace {

// Handed to the loader as the functions a program must have. The count of 4 passed in CL_VM_Init
// has to follow the length of this list.
constexpr const char* csmc_required_functions[] = {"CSMC_Init", "CSMC_InputEvent", "CSMC_UpdateView",
                                                   "CSMC_ConsoleCommand"};
bool csmc_cvars_registered;
// Set while a crash report is being made, so an error raised by the report itself does not start
// another.
bool csmc_in_crash_report;

// Where a builtin that reported an error carries on: the crash report has
// ended the program's run, so the builtin's remaining reads and writes land
// in these empty words, and the interpreter, finding another instance
// current, abandons the run.
VmWord csmc_scratch_globals[256];
VmInstance csmc_scratch;

// Ignores errors raised while the empty instance is current, since the first error has already
// been reported.
void ScratchError(const char*, ...) {}

}  // namespace

// Wiped on each use, so nothing written after an earlier error shows through. The instance has no
// functions and its globals end at 256 words.
void CL_VM_SelectScratchInstance() {
  memset(csmc_scratch_globals, 0, sizeof(csmc_scratch_globals));
  memset(static_cast<void*>(&csmc_scratch), 0, sizeof(csmc_scratch));
  csmc_scratch.name = "client";
  csmc_scratch.globals = csmc_scratch_globals;
  csmc_scratch.progs.numglobals = static_cast<int32_t>(sizeof(csmc_scratch_globals) / sizeof(VmWord));
  csmc_scratch.Error = ScratchError;
  PRVM_SwitchCurrent(&csmc_scratch);
}

namespace {

VmWord* Global(int word) { return prvm_current->globals + word; }

// Entities are taken out of the world before their array grows, and CLVM_EndGrowEdicts links the
// live ones back in.
void CLVM_BeginGrowEdicts() { World_UnlinkEverything(&cl_world); }

void CLVM_EndGrowEdicts() {
  // Starts at 1, so the world entity is not relinked.
  for (int i = 1; i < prvm_current->max_edicts; i++) {
    VmEdict* e = &prvm_current->edicts[i];
    if (!e->priv->free) CL_RelinkEdictBox(e);
  }
}

void CLVM_InitEdict(VmEdict* e) {
  int number = PRVM_NUM_FOR_EDICT(e);
  CL_ExpandRenderEntities(number);
  CL_EdictPrivate(e)->moved = 0;
  // The capacity is tested even after the expansion, since that may not have reached this number.
  if (number < cl.vm_render_entity_capacity) {
    RenderEntity* r = &cl.vm_render_entities[number];
    *r = RenderEntity{};
    // Shader time starts at the moment the entity is created.
    r->shader_time = cl.time;
  }
}

void CLVM_FreeEdict(VmEdict* e) {
  int number = PRVM_NUM_FOR_EDICT(e);
  if (number < cl.vm_render_entity_capacity) {
    RenderEntity* r = &cl.vm_render_entities[number];
    // The decals have to be freed before the slot is overwritten, or the last reference to them
    // would be lost.
    R_FreeDecalSystem(&r->decal_system);
    *r = RenderEntity{};
  }
  World_DetachEdict(e);
  // Clears the fixed words alone. Fields the program added beyond them are not touched here.
  memset(e->fields, 0, sizeof(VmWord) * CSF_FIXED_WORDS);
  VM_DropEdictSkeleton(&CL_EdictPrivate(e)->skeleton);
  World_DropEdictPhysics(&cl_world, e);
  World_ReleaseEdictPhysicsData(&cl_world, e);
}

void CLVM_CountEdicts() {
  int active = 0, models = 0, solid = 0;
  // Counts from 0, so the world is included in the totals.
  for (int i = 0; i < prvm_current->num_edicts; i++) {
    VmEdict* e = &prvm_current->edicts[i];
    if (e->priv->free) continue;
    active++;
    if (e->fields[CSF_MODEL].i) models++;
    if (e->fields[CSF_SOLID].f) solid++;
  }
  Con_PrintFormat("num_edicts:%3i\n", prvm_current->num_edicts);
  Con_PrintFormat("active    :%3i\n", active);
  Con_PrintFormat("view      :%3i\n", models);
  Con_PrintFormat("touch     :%3i\n", solid);
}

int CLVM_FilterMapEntity(VmEdict*) { return 1; }

void CLVM_InitVM() {
  VM_InitBuiltinState();
  CSB_ResetPolygons();
}

void CLVM_ResetVM() {
  World_EndPhysics(&cl_world);
  VM_ReleaseBuiltinState();
  CSB_ResetPolygons();
  CSB_ResetParticles();
  CSB_ResetScene();
}

void RegisterCvars() {
  if (csmc_cvars_registered) return;
  csmc_cvars_registered = true;
  Cvar_RegisterVariable(&csmc_demo_allowmismatch);
}

// Writes the program into the demo being recorded, so that playback can find it. A program with
// the size and checksum of the last one written is not stored twice.
void EmbedIntoDemo(const char* name, const unsigned char* data, int64_t size, int crc) {
  if (!cls.demo_recording || (cls.demo_last_program_size == size && cls.demo_last_program_crc == crc)) return;
  unsigned char* body = nullptr;
  int64_t bodysize = 0;
  // Part of the demo is cut out here and put back after the loop, which places the program's
  // messages ahead of it.
  if (!CL_Demo_CutForVM(&body, &bodysize)) return;
  static unsigned char space[65536];
  SizeBuffer buffer = {0, 0, space, static_cast<int>(sizeof(space)), 0};
  // Each index yields one message, and a false return ends the transfer. The buffer can be reused
  // because each message is written out before the next is built.
  for (int index = 0; SV_SendCsmcProgram(name, data, size, crc, index, &buffer, cls.protocol); index++)
    CL_Demo_WriteMessageFrom(&buffer);
  CL_Demo_RestoreForVM(&body, &bodysize);
  cls.demo_last_program_size = size;
  cls.demo_last_program_crc = crc;
}

}  // namespace

// The name serves as a file path and also goes into a quoted command, so besides the path check it
// may hold no quote, semicolon or control character. Its length is limited to 127.
bool CL_VM_ProgramNameAcceptable(const char* name) {
  if (!name || !name[0] || strlen(name) >= 128 || FS_ClassifyPath(name, false) != 0) return false;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; c++)
    if (*c == ';' || *c == '"' || *c < 32 || *c == 127) return false;
  return true;
}

// The program's error handler: reports the crash, moves to the empty instance, marks the program
// as switched off and then raises the host error. The instance itself stays allocated until
// CL_VM_Unload.
void CL_VM_Error(const char* format, ...) {
  char message[4096];
  va_list args;
  va_start(args, format);
  Text_VSnprintf(message, sizeof(message), format, args);
  va_end(args);
  // An error raised on the empty instance or during a report has no new program state to show, so
  // it skips straight to the shutdown steps.
  if (prvm_current != &csmc_scratch && !csmc_in_crash_report) {
    csmc_in_crash_report = true;
    PRVM_ReportCrash();
    csmc_in_crash_report = false;
    CL_VM_SelectScratchInstance();
  }
  csmc.loaded = 0;
  // A checksum of -1 stands for no announced program, so CL_VM_Init loads nothing until the server
  // announces one again.
  Cvar_SetQuick(&csmc_progcrc, "-1");
  Cvar_SetQuick(&csmc_progsize, "-1");
  Host_RaiseError("CL_VM_Error: %s", message);
}

bool CL_VM_Loaded() { return csmc.loaded != 0; }

// Loads the program the server announced, in this order: find the file, compare it, load it,
// prepare its globals, run CSMC_Init. An early return leaves no program running.
void CL_VM_Init() {
  RegisterCvars();
  // The announcement is read and then reset, so it serves for one load. A later level without a
  // new one gets no program.
  const int crc = csmc_progcrc.integer;
  const int size = csmc_progsize.integer;
  Cvar_SetQuick(&csmc_progcrc, "-1");
  Cvar_SetQuick(&csmc_progsize, "-1");
  // No announcement is not an error. The game goes on without a client program.
  if (crc < 0) return;
  const char* progname = csmc_progname.string;
  if (!CL_VM_ProgramNameAcceptable(progname)) {
    Con_PrintFormat("CL_VM_Init: refused client program name \"%s\"\n", progname);
    CL_DropConnection();
    return;
  }

  char filename[256];
  // The cached copy is tried first. With name prog.dat, size 1200 and checksum 34567 the path is
  // dlcache/prog.dat.1200.34567.
  Text_Snprintf(filename, sizeof(filename), "dlcache/%s.%i.%i", progname, size, crc);
  int64_t filesize = 0;
  unsigned char* data = CL_LoadCachedClientProgram(progname, size, crc, cls.playing_demo, &filesize);
  if (!data) {
    // The messages below name the file that was really used, so filename follows the fallback.
    Text_Snprintf(filename, sizeof(filename), "%s", progname);
    data = FS_LoadFile(filename, Mem_TemporaryPool, true, &filesize);
  }
  if (!data) {
    Con_PrintFormat(cls.playing_demo ? "CL_VM_Init: demo requires CSMC, but \"%s\" wasn't found\n"
                                     : "CL_VM_Init: server requires CSMC, but \"%s\" wasn't found\n",
                    progname);
    CL_DropConnection();
    return;
  }

  const int filecrc = Crc16_Block(data, static_cast<size_t>(filesize));
  // Size is compared along with the checksum, because 16 bits alone can match by chance.
  if (filecrc != crc || filesize != size) {
    // A mismatch ends a live connection. In a demo it is a warning, and the program then runs only
    // if the setting allows it.
    if (!cls.playing_demo) {
      MEM_FREE(data);
      Con_PrintFormat("^1Your %s is not the same version as the server (CRC is %i/%i but should be %i/%i)\n",
                      progname, filecrc, static_cast<int>(filesize), crc, size);
      CL_DropConnection();
      return;
    }
    Con_PrintFormat("^1Warning: Your %s is not the same version as the demo was recorded with (CRC/size are %i/%i "
                    "but should be %i/%i)\n",
                    progname, filecrc, static_cast<int>(filesize), crc, size);
    // A demo could name any program; only a deliberate setting runs another.
    if (!csmc_demo_allowmismatch.integer) {
      MEM_FREE(data);
      Con_PrintText("CL_VM_Init: not running it (set csmc_demo_allowmismatch 1 to allow)\n");
      return;
    }
  }

  // Remembers which instance was current, since PRVM_InitProg makes the client slot current for
  // the rest of the load.
  VmEntry entry(&prvm_instances[PRVM_CLIENTPROG]);
  PRVM_InitProg(PRVM_CLIENTPROG);
  VmInstance* prog = prvm_current;
  prog->name = "client";
  prog->progs_mempool = MEM_ALLOCPOOL(progname, 0, nullptr);
  prog->headercrc = CL_PROGHEADER_CRC;
  prog->headercrc2 = 0;
  prog->extensionstring = vm_sv_extensions;
  // The program starts with the world entity alone. The array begins at CSMC_START_EDICTS and may
  // grow up to CSMC_LIMIT_EDICTS.
  prog->num_edicts = 1;
  prog->max_edicts = CSMC_START_EDICTS;
  prog->limit_edicts = CSMC_LIMIT_EDICTS;
  prog->reserved_edicts = 0;
  prog->edictprivate_size = CSMC_EDICT_PRIVATE_SIZE;
  prog->builtins = CL_BuiltinTable();
  prog->numbuiltins = CL_NUM_BUILTINS;
  prog->BeginGrowEdicts = CLVM_BeginGrowEdicts;
  prog->EndGrowEdicts = CLVM_EndGrowEdicts;
  prog->InitEdict = CLVM_InitEdict;
  prog->FreeEdict = CLVM_FreeEdict;
  prog->CountEdicts = CLVM_CountEdicts;
  prog->FilterMapEntity = CLVM_FilterMapEntity;
  prog->InitVM = CLVM_InitVM;
  prog->ResetVM = CLVM_ResetVM;
  prog->Error = CL_VM_Error;
  prog->ExecuteProgram = CLVM_ExecuteProgram;

  // The bytes whose checksum was compared are the ones that run.
  PRVM_LoadProgsFromMemory(filename, data, filesize, 4, csmc_required_functions, 0, nullptr, 0, nullptr);
  // The engine writes the fixed words without looking them up: a program
  // too small to hold them is broken whatever its checksum says.
  if (prog->loaded && (prog->progs.numglobals < CSG_FIXED_WORDS || prog->entityfields < CSF_FIXED_WORDS)) {
    Con_PrintFormat("CL_VM_Init: %s has %i globals and %i entity fields, fewer than the fixed %i and %i\n", filename,
                    prog->progs.numglobals, prog->entityfields, static_cast<int>(CSG_FIXED_WORDS),
                    static_cast<int>(CSF_FIXED_WORDS));
    // Unloading here lets the next test handle the program like any failed load. The instance is
    // made current again, so the error is reported against it.
    PRVM_UnloadProg();
    PRVM_SwitchCurrent(prog);
  }
  if (!prog->loaded) {
    CL_VM_Error("CSMC %s ^2failed to load\n", filename);
    // With a local server active the connection is kept.
    if (!sv.active) CL_DropConnection();
    MEM_FREE(data);
    return;
  }
  if (developer.integer)
    Con_DevPrintFormat("CSMC %s ^5loaded (crc=%i, size=%i)\n", filename, filecrc, static_cast<int>(filesize));

  // Done after a successful load, so a program that cannot run is not recorded, and before the
  // file data is freed.
  EmbedIntoDemo(progname, data, filesize, filecrc);
  MEM_FREE(data);

  // The flag is granted only when the program has all four names.
  if (prog->fieldoffsets.nextthink >= 0 && prog->fieldoffsets.frame >= 0 && prog->fieldoffsets.think >= 0 &&
      prog->globaloffsets.self >= 0)
    prog->flags |= PRVM_FLAG_STATE_ALLOWED;

  // Clears the entity table and print buffer of an earlier program. This has to come before loaded
  // is set, or it would wipe the flag.
  memset(&csmc, 0, sizeof(csmc));
  Global(CSG_TIME)->f = static_cast<float>(cl.time);
  Global(CSG_SELF)->i = 0;
  Global(CSG_MAPNAME)->i = PRVM_SetEngineString(cl.world_model ? cl.world_model->name : "");
  Global(CSG_PLAYER_LOCALENTNUM)->f = static_cast<float>(cl.player_entity);
  VmEdict* world = PRVM_EDICT_NUM(0);
  if (prog->fieldoffsets.message >= 0)
    world->fields[prog->fieldoffsets.message].i = PRVM_SetEngineString(cl.level_name);
  for (int k = 0; k < 3; k++) {
    world->fields[CSF_MINS + k].f = cl_world.mins[k];
    world->fields[CSF_MAXS + k].f = cl_world.maxs[k];
  }

  // An error inside CSMC_Init switches the program off (CL_VM_Error).
  csmc.loaded = 1;
  // The loaded flag is already set, so calls that come back into the engine during CSMC_Init find
  // the program active.
  prog->ExecuteProgram(static_cast<uint32_t>(prog->funcoffsets.CSMC_Init), "MC function CSMC_Init is missing");
  entry.End();
  // An error in CSMC_Init has cleared the flag, and the globals below could no longer be written.
  if (!csmc.loaded) return;
  cl.vm_draw_status_bar = false;
  cl.vm_draw_crosshair = false;

  // The load entry is closed, so a new one makes the program current again for these globals.
  CsmcEntry program;
  // Game type 0 sets coop to 1 and type 1 sets deathmatch to 1. With any other value both are 0.
  if (prvm_current->globaloffsets.coop >= 0) Global(prvm_current->globaloffsets.coop)->f = cl.gametype == 0 ? 1 : 0;
  if (prvm_current->globaloffsets.deathmatch >= 0)
    Global(prvm_current->globaloffsets.deathmatch)->f = cl.gametype == 1 ? 1 : 0;
}

// Unloads the slot inside an entry; an unloaded program is no one's to
// return to, so when its instance was current before none is after.
static void CL_VM_UnloadSlot() {
  VmInstance* client = &prvm_instances[PRVM_CLIENTPROG];
  {
    VmEntry entry(client);
    PRVM_UnloadProg();
  }
  PRVM_ForgetCurrent(client);
}

// Runs CSMC_Shutdown, frees the instance and then clears the engine's state. The flag stays set
// during the shutdown call, so the program can still use the engine.
void CL_VM_Unload() {
  Cmd_ClearClientProgramFlags();
  if (!csmc.loaded) {
    // A program switched off by an error still holds its instance.
    if (PRVM_ProgLoaded(PRVM_CLIENTPROG)) CL_VM_UnloadSlot();
    return;
  }
  {
    VmEntry entry(&prvm_instances[PRVM_CLIENTPROG]);
    Global(CSG_TIME)->f = static_cast<float>(cl.time);
    Global(CSG_SELF)->i = 0;
    // The function is optional. An error inside it does not stop the unload that follows.
    if (prvm_current->funcoffsets.CSMC_Shutdown)
      prvm_current->ExecuteProgram(static_cast<uint32_t>(prvm_current->funcoffsets.CSMC_Shutdown),
                                   "MC function CSMC_Shutdown is missing");
  }
  CL_VM_UnloadSlot();
  if (developer.integer) Con_DevPrintText("CSMC ^1unloaded\n");
  memset(&csmc, 0, sizeof(csmc));
}

void CL_VM_ShutDown() { CL_VM_Unload(); }

// Reads the program the server will offer and keeps it plain and compressed. The old data is
// released first, so an early return leaves an empty name and a size of 0.
void SV_PrepareCsmcProgram() {
  if (svs.csmc_data) MEM_FREE(svs.csmc_data);
  if (svs.csmc_deflated_data) MEM_FREE(svs.csmc_deflated_data);
  svs.csmc_data = svs.csmc_deflated_data = nullptr;
  svs.csmc_deflated_size = 0;
  sv.csmc_name[0] = 0;
  sv.csmc_size = 0;
  sv.csmc_crc = 0;
  const char* name = csmc_progname.string;
  if (!CL_VM_ProgramNameAcceptable(name)) return;
  int64_t size = 0;
  unsigned char* data = FS_LoadFile(name, ServerModulePool, true, &size);
  if (!data) return;
  // The size is held in 32 bits and sent as 32-bit offsets, so larger files are not offered, and
  // neither are empty ones.
  if (size <= 0 || size > 0x7fffffff) {
    MEM_FREE(data);
    return;
  }
  svs.csmc_data = data;
  sv.csmc_size = static_cast<int32_t>(size);
  // Uses the same checksum function that the client applies to its file before running it.
  sv.csmc_crc = Crc16_Block(data, static_cast<size_t>(size));
  Text_Snprintf(sv.csmc_name, sizeof(sv.csmc_name), "%s", name);
  int64_t deflated = 0;
  svs.csmc_deflated_data = FS_Deflate(data, size, &deflated, 9, ServerModulePool);
  // Compression may fail. The pointer is then null and the size 0, while the plain data remains.
  svs.csmc_deflated_size = svs.csmc_deflated_data ? static_cast<int>(deflated) : 0;
  if (developer.integer)
    Con_DevPrintFormat("server offers client program %s (size %i, crc %i)\n", sv.csmc_name, sv.csmc_size,
                       sv.csmc_crc);
}

// Builds one message of the transfer per call and keeps no state, so the caller counts index up
// from 0. The first message announces the file, the following ones carry its data and the last
// closes the transfer. False means there is nothing to send.
bool SV_SendCsmcProgram(const char* name, const unsigned char* data, int64_t size, int crc, int index,
                        SizeBuffer* buffer, int protocol) {
  if (protocol == PROTOCOL_MW || index < 0 || size < 0) return false;
  const int64_t maxsize = buffer->maxsize;
  SZ_Reset(buffer);
  char text[400];
  if (index == 0) {
    Msg_PutByte(buffer, svc_stufftext);
    // Quoted: the name reaches the playing client's command line.
    Text_Snprintf(text, sizeof(text), "\ncl_downloadbegin %" PRId64 " \"%s\"\n", size, name);
    Msg_PutString(buffer, text);
    return true;
  }
  // Each data message starts with 7 bytes: one for the type, four for the offset and two for the
  // length. EmbedIntoDemo's 65536-byte buffer thus leaves 65529, which still fits the 16-bit
  // length.
  const int64_t block = maxsize - 7;
  if (block <= 0) return false;
  // Rounds up. With 1000-byte blocks, 2500 bytes take 3499 / 1000 = 3 messages, the last holding
  // 500 bytes. An empty file takes none, and index 1 is then the closing message.
  const int64_t blocks = (size - 1 + block) / block;
  if (index <= blocks) {
    const int64_t offset = (index - 1) * block;
    const int64_t length = size - offset < block ? size - offset : block;
    Msg_PutByte(buffer, svc_downloaddata);
    Msg_PutLong(buffer, static_cast<int>(offset));
    Msg_PutShort(buffer, static_cast<int>(length));
    SZ_Append(buffer, data + offset, static_cast<int>(length));
    return true;
  }
  // Size and checksum are sent again at the end, so the receiver has the values to compare with
  // what arrived.
  if (index == blocks + 1) {
    Msg_PutByte(buffer, svc_stufftext);
    Text_Snprintf(text, sizeof(text), "\ncl_downloadfinished %" PRId64 " %d\n", size, crc);
    Msg_PutString(buffer, text);
    return true;
  }
  return false;
}
