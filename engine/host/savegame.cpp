// Saved games: the `save` and `load` commands and the writer that the VM's
// crash dumps share. A saved game is text: version, title, spawn
// parameters, skill, map, time, light styles, the program's globals and
// entities, then a comment block with the light styles, the precache lists
// and the program's saved string buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "client/client_session.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "model/model.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "server/sv_spawn.h"
#include "vm/vm.h"
#include "vm/vm_strings.h"

namespace {

enum : int {
  SAVEGAME_VERSION = 5,
  SAVE_NAME_SIZE = 128,
  SAVE_TITLE_SIZE = 40,
  SAVE_ESCAPED_SIZE = 16384,
  SAVE_FIXED_STYLES = 64,
  // Word positions of the server layout read for the title and the check
  // for a dead player.
  SAVE_GLOBAL_MONSTER_TOTAL = 40,
  SAVE_GLOBAL_KILLED_MONSTERS = 42,
  SAVE_FIELD_DEADFLAG = 61,
  // What a saved string buffer may name: string numbers as the buffer
  // builtins allow, and one table array of buffers, so that a damaged or
  // hostile file cannot make the loader allocate without bound.
  SAVE_MAX_BUFSTR_INDEX = 999999,
  SAVE_MAX_BUFFERS = 64,
  // What all restored buffers together may take: slot arrays (two buffers
  // of the largest size) and string bytes, each string counted with its
  // block's cost. A file past either is refused before the map is spawned.
  SAVE_MAX_RESTORED_SLOTS = 1 << 21,
  SAVE_MAX_RESTORED_BYTES = 16 << 20,
  SAVE_STRING_BLOCK_COST = 64,
};

// A float truncated toward zero; values outside int range read as 0.
int SaveTruncToInt(double f) {
  if (!(f > -2147483648.0 && f < 2147483648.0)) return 0;
  return static_cast<int>(f);
}

// A number of a saved line; out-of-range values clamp, so that they are
// reported as unsupported rather than wrapping into range.
int LoadInt(const char* text) {
  long long value = strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int>(value);
}

float SaveGlobalFloat(const VmInstance* prog, int ofs) {
  return ofs < prog->progs.numglobals ? prog->globals[ofs].f : 0.0f;
}

// The world entity's message, or "" when the program's layout has none.
const char* SaveWorldMessage(const VmInstance* prog) {
  if (!prog->edicts || prog->max_edicts < 1 || SvFields::message >= prog->entityfields) return "";
  return PRVM_GetString(prog->edicts[0].fields[SvFields::message].i);
}

int SaveLightStyleCount() {
  int n = SAVE_FIXED_STYLES;
  for (int i = SAVE_FIXED_STYLES; i < MAX_LIGHTSTYLES; i++)
    if (sv.lightstyles[i][0]) n = i + 1;
  return n;
}

// Line feed, carriage return, double quote and backslash become two-byte
// escapes, which the loader turns back.
void SaveEscape(const char* s, char* out) {
  size_t n = 0;
  for (; *s && n < SAVE_ESCAPED_SIZE - 2; s++) {
    char c = *s;
    if (c == '\n' || c == '\r' || c == '"' || c == '\\') {
      out[n++] = '\\';
      out[n++] = c == '\n' ? 'n' : c == '\r' ? 'r' : c;
    } else {
      out[n++] = c;
    }
  }
  out[n] = 0;
}

void SaveWriteExtendedBlock(VFile* file, bool isserver) {
  VmInstance* prog = prvm_current;
  FS_PutString(file, "/*\n// Nightforge extended savegame\n");
  if (isserver)
    for (int i = 0; i < MAX_LIGHTSTYLES; i++)
      if (sv.lightstyles[i][0]) FS_PrintFormat(file, "sv.lightstyles %i %s\n", i, sv.lightstyles[i]);
  for (int i = 1; i < MAX_MODELS; i++)
    if (sv.model_precache[i][0]) FS_PrintFormat(file, "sv.model_precache %i %s\n", i, sv.model_precache[i]);
  for (int i = 1; i < MAX_SOUNDS; i++)
    if (sv.sound_precache[i][0]) FS_PrintFormat(file, "sv.sound_precache %i %s\n", i, sv.sound_precache[i]);
  static char escaped[SAVE_ESCAPED_SIZE];
  uint32_t span = Mem_ExpandableArray_UsedSpan(&prog->stringbuffersarray);
  for (uint32_t b = 0; b < span; b++) {
    auto* buffer = static_cast<VmStringBuffer*>(Mem_ExpandableArray_LookupIndex(&prog->stringbuffersarray, b));
    if (!buffer || !(buffer->flags & 2) || buffer->count < 1) continue;
    for (int i = 0; i < buffer->count; i++) {
      if (!buffer->slots[i]) continue;
      SaveEscape(buffer->slots[i], escaped);
      FS_PrintFormat(file, "sv.bufstr %u %i \"", b, i);
      FS_PutString(file, escaped);
      FS_PutString(file, "\"\n");
    }
  }
  FS_PutString(file, "*/\n");
}

}  // namespace

void Host_SaveGameTo(const char* name) {
  VmInstance* prog = prvm_current;
  Con_PrintFormat("Saving game to %s...\n", name);
  VFile* file = prog ? FS_OpenReplacement(name, false, false) : nullptr;
  if (!file) {
    Con_PrintText("ERROR: couldn't open.\n");
    return;
  }
  bool isserver = prog->name && !strcmp(prog->name, "server");
  int stylecount = SaveLightStyleCount();
  char title[SAVE_TITLE_SIZE] = {};
  if (isserver)
    Text_Snprintf(title, sizeof(title), "%-21.21s kills:%3i/%3i", SaveWorldMessage(prog),
                  SaveTruncToInt(SaveGlobalFloat(prog, SAVE_GLOBAL_KILLED_MONSTERS)),
                  SaveTruncToInt(SaveGlobalFloat(prog, SAVE_GLOBAL_MONSTER_TOTAL)));
  else
    Text_Snprintf(title, sizeof(title), "(crash dump of %s progs)", prog->name ? prog->name : "");
  // One word whatever the message holds: blanks, control bytes, bytes above
  // 127 and the zero fill all become "_".
  for (int i = 0; i < SAVE_TITLE_SIZE - 1; i++)
    if (static_cast<signed char>(title[i]) <= 32) title[i] = '_';
  title[SAVE_TITLE_SIZE - 1] = 0;
  FS_PrintFormat(file, "%i\n%s\n", SAVEGAME_VERSION, title);
  if (isserver) {
    bool haveslot = svs.clients && svs.maxclients >= 1;
    for (int i = 0; i < MAX_SPAWN_PARMS; i++)
      FS_PrintFormat(file, "%f\n", haveslot ? static_cast<double>(svs.clients[0].spawn_parms[i]) : 0.0);
    FS_PrintFormat(file, "%d\n%s\n%f\n", sv_current_skill, sv.name, sv.time);
    for (int i = 0; i < stylecount; i++) FS_PrintFormat(file, "%s\n", sv.lightstyles[i][0] ? sv.lightstyles[i] : "m");
  } else {
    for (int i = 0; i < MAX_SPAWN_PARMS; i++) FS_PutString(file, "(dummy)\n");
    FS_PrintFormat(file, "%d\n%s\n%f\n", 0, "(dummy)", host_realtime);
    for (int i = 0; i < stylecount; i++) FS_PutString(file, "m\n");
  }
  PRVM_ED_WriteGlobals(file);
  for (int i = 0; i < prog->num_edicts; i++) {
    FS_PrintFormat(file, "// edict %d\n", i);
    PRVM_ED_Write(file, &prog->edicts[i]);
  }
  SaveWriteExtendedBlock(file, isserver);
  if (FS_CloseFile(file) == 0) Con_PrintText("done.\n");
}

static void Host_Savegame_f() {
  if (!sv.active) {
    Con_PrintText("Can't save - no server running.\n");
    return;
  }
  if (cl.is_local_game) {
    if (cl.intermission) {
      Con_PrintText("Can't save in intermission.\n");
      return;
    }
    const ClientSlot* first = svs.clients;
    if (first && first->active && first->edict && SAVE_FIELD_DEADFLAG < prvm_instances[PRVM_SERVERPROG].entityfields &&
        first->edict->fields[SAVE_FIELD_DEADFLAG].f != 0) {
      Con_PrintText("Can't savegame with a dead player\n");
      return;
    }
  } else {
    Con_PrintText(
        "Warning: saving a multiplayer game may have strange results when restored (to properly resume, all players "
        "must join in the same player slots and then the game can be reloaded).\n");
  }
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("save <savename> : save a game\n");
    return;
  }
  if (strstr(Cmd_ArgAt(1), "..")) {
    Con_PrintText("Relative pathnames are not allowed.\n");
    return;
  }
  char name[SAVE_NAME_SIZE];
  Text_Snprintf(name, sizeof(name), "%s", Cmd_ArgAt(1));
  FS_AddMissingExtension(name, ".sav", sizeof(name));
  SvProgramEntry entry;
  Host_SaveGameTo(name);
}

namespace {

void LoadTrace(const char* line) {
  if (developer_entityparsing.integer) Con_PrintText(line);
}

// Skips the rest of the current line, its line end included.
void LoadSkipLine(const char** text) {
  while (*text && Parse_TokenSimple(text, true, false) && strcmp(Parse_TokenBuffer, "\n")) {
  }
}

// The quoted text of a "sv.bufstr" line, decoding the escapes the writer
// makes (\n, \r, \" and \\; any other backslash stays as it is). An
// unquoted word is taken as the tokenizer reads it. The text ends at its
// closing quote or, when that is missing, at the end of the line.
bool LoadBufferText(const char** text, char* out, size_t size) {
  const char* p = *text;
  if (!p) return false;
  while (*p == ' ' || *p == '\t') p++;
  if (*p != '"') {
    if (!Parse_TokenSimple(text, false, false)) return false;
    Text_Snprintf(out, size, "%s", Parse_TokenBuffer);
    return true;
  }
  p++;
  size_t n = 0;
  while (*p && *p != '"' && *p != '\n' && *p != '\r') {
    char c = *p++;
    if (c == '\\' && (*p == 'n' || *p == 'r' || *p == '"' || *p == '\\')) {
      char e = *p++;
      c = e == 'n' ? '\n' : e == 'r' ? '\r' : e;
    }
    if (n + 1 < size) out[n++] = c;
  }
  if (*p == '"') p++;
  out[n] = 0;
  *text = p;
  return true;
}

// The buffer a saved line names, made with exactly that handle when free.
VmStringBuffer* LoadBufferFor(int handle) {
  VmInstance* prog = prvm_current;
  if (handle < 0 || handle >= SAVE_MAX_BUFFERS) return nullptr;
  MemExpandableArray* table = &prog->stringbuffersarray;
  auto* buffer = static_cast<VmStringBuffer*>(Mem_ExpandableArray_LookupIndex(table, static_cast<uint32_t>(handle)));
  if (!buffer)
    buffer = static_cast<VmStringBuffer*>(Mem_ExpandableArray_TakeRecordIndex(table, static_cast<uint32_t>(handle)));
  return buffer;
}

void LoadBufferString(int handle, int index, const char* value) {
  VmStringBuffer* b = index >= 0 && index <= SAVE_MAX_BUFSTR_INDEX ? LoadBufferFor(handle) : nullptr;
  if (!b) {
    Con_PrintFormat("cant write string %i into buffer %i\n", index, handle);
    return;
  }
  VM_StringBuffer_MakeRoom(b, index);
  if (b->count < index + 1) b->count = index + 1;
  if (b->slots[index]) PRVM_MemFree(b->slots[index]);
  size_t length = strlen(value) + 1;
  b->slots[index] = static_cast<char*>(PRVM_ALLOC(length));
  memcpy(b->slots[index], value, length);
}

// Whether the "sv.bufstr" lines of a whole saved text fit the restore budget:
// the slot arrays they make grow by the buffers' rule (at least 128 slots,
// doubled past the highest string number), and every string is a block of
// its own. False after the message.
bool LoadBuffersWithinBudget(const char* text) {
  static char value[PARSE_TOKEN_SIZE];
  int highest[SAVE_MAX_BUFFERS];
  for (int& h : highest) h = -1;
  int64_t bytes = 0;
  for (const char* line = text; line && *line;) {
    const char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    const char* next = strchr(p, '\n');
    line = next ? next + 1 : nullptr;
    if (strncmp(p, "sv.bufstr", 9) || (p[9] != ' ' && p[9] != '\t')) continue;
    p += 9;
    if (!Parse_TokenSimple(&p, false, false)) continue;
    int handle = LoadInt(Parse_TokenBuffer);
    if (!Parse_TokenSimple(&p, false, false)) continue;
    int index = LoadInt(Parse_TokenBuffer);
    if (handle < 0 || handle >= SAVE_MAX_BUFFERS || index < 0 || index > SAVE_MAX_BUFSTR_INDEX) continue;
    if (!LoadBufferText(&p, value, sizeof(value))) continue;
    if (index > highest[handle]) highest[handle] = index;
    bytes += static_cast<int64_t>(strlen(value)) + 1 + SAVE_STRING_BLOCK_COST;
  }
  int64_t slots = 0;
  for (int h : highest) {
    if (h < 0) continue;
    int64_t capacity = VM_STRINGBUFFER_MIN_CAPACITY;
    while (capacity <= h) capacity *= 2;
    slots += capacity;
  }
  if (slots <= SAVE_MAX_RESTORED_SLOTS && bytes <= SAVE_MAX_RESTORED_BYTES) return true;
  Con_PrintFormat("Savegame's string buffers need %lld slots and %lld bytes, more than the %i and %i allowed; not "
                  "loaded\n", static_cast<long long>(slots), static_cast<long long>(bytes), SAVE_MAX_RESTORED_SLOTS,
                  SAVE_MAX_RESTORED_BYTES);
  return false;
}

// Reads number and name of one extended line; false at the end of text.
bool LoadNumberAndName(const char** text, int* number, char* name, size_t size) {
  if (!Parse_TokenSimple(text, false, false)) return false;
  *number = LoadInt(Parse_TokenBuffer);
  if (!Parse_TokenSimple(text, false, false)) return false;
  Text_Snprintf(name, size, "%s", Parse_TokenBuffer);
  return true;
}

void LoadExtendedBlock(const char* text) {
  Con_PrintText("Loading extended Nightforge savegame\n");
  memset(sv.lightstyles, 0, sizeof(sv.lightstyles));
  memset(sv.model_precache, 0, sizeof(sv.model_precache));
  memset(sv.sound_precache, 0, sizeof(sv.sound_precache));
  static char name[PARSE_TOKEN_SIZE];
  static char value[PARSE_TOKEN_SIZE];
  while (text && Parse_TokenSimple(&text, false, false)) {
    int number = 0;
    if (!strcmp(Parse_TokenBuffer, "sv.lightstyles")) {
      if (!LoadNumberAndName(&text, &number, name, sizeof(name))) break;
      if (number >= 0 && number < MAX_LIGHTSTYLES)
        Text_Snprintf(sv.lightstyles[number], sizeof(sv.lightstyles[number]), "%s", name);
      else
        Con_PrintFormat("unsupported lightstyle %i \"%s\"\n", number, name);
    } else if (!strcmp(Parse_TokenBuffer, "sv.model_precache")) {
      if (!LoadNumberAndName(&text, &number, name, sizeof(name))) break;
      if (number >= 0 && number < MAX_MODELS) {
        Text_Snprintf(sv.model_precache[number], sizeof(sv.model_precache[number]), "%s", name);
        const char* model = sv.model_precache[number];
        sv.models[number] = Mod_LoadModel(model, 1, 0, model[0] == '*' ? sv.worldname : nullptr);
      } else {
        Con_PrintFormat("unsupported model %i \"%s\"\n", number, name);
      }
    } else if (!strcmp(Parse_TokenBuffer, "sv.sound_precache")) {
      if (!LoadNumberAndName(&text, &number, name, sizeof(name))) break;
      if (number >= 0 && number < MAX_SOUNDS)
        Text_Snprintf(sv.sound_precache[number], sizeof(sv.sound_precache[number]), "%s", name);
      else
        Con_PrintFormat("unsupported sound %i \"%s\"\n", number, name);
    } else if (!strcmp(Parse_TokenBuffer, "sv.bufstr")) {
      if (!Parse_TokenSimple(&text, false, false)) break;
      int handle = LoadInt(Parse_TokenBuffer);
      if (!Parse_TokenSimple(&text, false, false)) break;
      int index = LoadInt(Parse_TokenBuffer);
      if (!LoadBufferText(&text, value, sizeof(value))) break;
      LoadBufferString(handle, index, value);
    }
    LoadSkipLine(&text);
  }
}

// The extended block starts here: "/*" alone on its line.
bool LoadAtExtendedBlock(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
  return p[0] == '/' && p[1] == '*' && (p[2] == '\n' || p[2] == '\r');
}

// The end of the block at text, past its closing brace; quoted values are
// scanned with their escapes so that an escaped quote does not end them.
const char* LoadBlockEnd(const char* text) {
  const char* scan = text;
  while (Parse_TokenSimple(&scan, false, true) && strcmp(Parse_TokenBuffer, "}")) {
  }
  return scan;
}

// How many entity blocks follow the globals block at text. Storage for that
// many edicts is made before any of them is read, so that references
// between the saved entities resolve and no number in them grows it.
int LoadCountEdicts(const char* text) {
  int blocks = 0;
  while (text && !LoadAtExtendedBlock(text)) {
    const char* probe = text;
    if (!Parse_TokenSimple(&probe, false, false)) break;
    blocks++;
    text = LoadBlockEnd(text);
  }
  return blocks > 0 ? blocks - 1 : 0;
}

// Everything after the file was read; failures are reported here.
void LoadGameText(const char* start) {
  const char* text = start;
  LoadTrace("Host_Loadgame_f: loading version\n");
  Parse_TokenSimple(&text, false, false);
  int version = LoadInt(Parse_TokenBuffer);
  if (version != SAVEGAME_VERSION) {
    Con_PrintFormat("Savegame is version %i, not %i\n", version, SAVEGAME_VERSION);
    return;
  }
  LoadTrace("Host_Loadgame_f: loading description\n");
  Parse_TokenSimple(&text, false, false);
  float spawnparms[MAX_SPAWN_PARMS];
  for (float& parm : spawnparms) {
    Parse_TokenSimple(&text, false, false);
    parm = static_cast<float>(atof(Parse_TokenBuffer));
  }
  Parse_TokenSimple(&text, false, false);
  int currentskill = SaveTruncToInt(static_cast<float>(atof(Parse_TokenBuffer)) + 0.5);
  Cvar_SetFloat("skill", static_cast<float>(currentskill));
  LoadTrace("Host_Loadgame_f: loading mapname\n");
  char mapname[SAVE_NAME_SIZE];
  Parse_TokenSimple(&text, false, false);
  Text_Snprintf(mapname, sizeof(mapname), "%s", Parse_TokenBuffer);
  LoadTrace("Host_Loadgame_f: loading time\n");
  Parse_TokenSimple(&text, false, false);
  float time = static_cast<float>(atof(Parse_TokenBuffer));

  if (!LoadBuffersWithinBudget(text)) return;
  LoadTrace("Host_Loadgame_f: spawning server\n");
  host_cheatsallowed = Cvar_IntegerValueOf("sv_cheats") != 0;
  // A map that cannot be found or served leaves a running game as it was:
  // the saved entities must not land in it, even when it is the same map.
  char worldpath[64];
  bool spawnable = SV_CanSpawnMap(mapname, worldpath, sizeof(worldpath));
  if (spawnable) SpawnServer(mapname);
  if (!spawnable || !sv.active || strcmp(sv.name, mapname)) {
    Con_PrintText("Couldn't load map\n");
    return;
  }
  sv_current_skill = currentskill;
  sv.paused = true;
  sv.loadgame = true;
  SvProgramEntry entry;
  VmInstance* prog = prvm_current;

  LoadTrace("Host_Loadgame_f: loading light styles\n");
  for (int i = 0; i < MAX_LIGHTSTYLES; i++) {
    const char* before = text;
    if (!Parse_TokenSimple(&text, false, false)) break;
    if (Parse_TokenBuffer[0] == '{') {
      text = before;
      break;
    }
    Text_Snprintf(sv.lightstyles[i], sizeof(sv.lightstyles[i]), "%s", Parse_TokenBuffer);
  }
  LoadTrace("Host_Loadgame_f: skipping until globals\n");
  for (;;) {
    const char* before = text;
    if (!Parse_TokenSimple(&text, false, false)) break;
    if (Parse_TokenBuffer[0] == '{') {
      text = before;
      break;
    }
  }

  World_UnlinkEverything(&sv.world);
  const int edicts = LoadCountEdicts(text);
  while (edicts > prog->max_edicts && prog->max_edicts < prog->limit_edicts) PRVM_MoreEdicts();
  int entnum = -1;
  const char* end = text;
  // The extended block ends the entities even where one of its strings
  // holds "*/", which would end the comment early for the tokenizer.
  while (text && !LoadAtExtendedBlock(text)) {
    const char* block = text;
    const char* scan = LoadBlockEnd(text);
    if (!Parse_TokenSimple(&block, false, false)) break;
    if (strcmp(Parse_TokenBuffer, "{")) {
      entry.End();
      Host_RaiseError("First token isn't a brace");
      return;
    }
    if (entnum == -1) {
      LoadTrace("Host_Loadgame_f: loading globals\n");
      PRVM_ED_ParseGlobals(block);
    } else {
      if (developer_entityparsing.integer) Con_PrintFormat("Host_Loadgame_f: loading edict %d\n", entnum);
      if (entnum >= MAX_EDICTS || entnum >= prog->max_edicts) {
        entry.End();
        Host_RaiseError("Host_PerformLoadGame: too many edicts in save file (reached MAX_EDICTS %i)", MAX_EDICTS);
        return;
      }
      VmEdict* ent = PRVM_EDICT_NUM(entnum);
      if (prog->entityfields > 0) memset(ent->fields, 0, static_cast<size_t>(prog->entityfields) * sizeof(VmWord));
      ent->priv->free = 0;
      PRVM_ED_ParseEdict(block, ent);
      if (!ent->priv->free) SV_PlaceEdictInWorld(ent);
    }
    entnum++;
    text = scan;
    end = scan;
  }
  prog->num_edicts = entnum;
  sv.time = time;
  if (svs.clients && svs.maxclients >= 1)
    memcpy(svs.clients[0].spawn_parms, spawnparms, sizeof(spawnparms));

  LoadTrace("Host_Loadgame_f: skipping until extended data\n");
  const char* p = end;
  while (p && (*p == '\n' || *p == '\r')) p++;
  if (p && p[0] == '/' && p[1] == '*' && (p[2] == '\n' || p[2] == '\r')) {
    LoadTrace("Host_Loadgame_f: loading extended data\n");
    LoadExtendedBlock(p + 2);
  }
  entry.End();
  LoadTrace("Host_Loadgame_f: finished\n");
  if (sv.active && cls.state == ca_disconnected) CL_BeginConnect("local:1");
}

}  // namespace

static void Host_Loadgame_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("load <savename> : load a game\n");
    return;
  }
  char name[SAVE_NAME_SIZE];
  Text_Snprintf(name, sizeof(name), "%s", Cmd_ArgAt(1));
  FS_AddMissingExtension(name, ".sav", sizeof(name));
  Con_PrintFormat("Loading game from %s...\n", name);
  if (cls.playing_demo) CL_DropConnection();
  key_dest = key_game;
  cls.demo_number = -1;
  char* text = reinterpret_cast<char*>(FS_LoadFile(name, Mem_TemporaryPool, false, nullptr));
  if (!text) {
    Con_PrintText("ERROR: couldn't open.\n");
    return;
  }
  LoadGameText(text);
  MEM_FREE(text);
}

void Host_RegisterSaveCommands() {
  Cmd_AddCommand("save", Host_Savegame_f, "save the game to a file");
  Cmd_AddCommand("load", Host_Loadgame_f, "load a saved game file");
}
