// VM console commands and variables: inspecting and changing edicts and
// globals of a loaded program by instance name, the GameCommand hand-over
// (sv_cmd, cl_cmd, menu_cmd), the edict field listing and the global labels
// of statement listings.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filematch.h"
#include "core/hooks.h"
#include "core/text.h"
#include "vm/vm_builtins.h"
#include "vm/prvm_local.h"

// Holds the interpreter's settings and the console commands that inspect or change a loaded
// program. The commands that take a program name build a PrvmCommandEntry, which checks the
// argument count and finds the program; once it reports Entered, the handler works on
// prvm_current. The GameCommand trio uses fixed instance names and calls into the program itself.
// Long listings gather in static buffers that are printed and emptied when about half full, and
// the label functions return static text that lasts until their next call. PRVM_InitCommands makes
// the commands and settings known to the console and ties variable changes to bound globals.
bool prvm_runawaycheck = true;

Cvar prvm_language = {0, "prvm_language", "",
                      "when set, loads progs.dat.LANGUAGENAME.po for string translations; when set to dump, "
                      "progs.dat.dump.po is written from the strings in the progs"};
Cvar prvm_tracemc = {0, "prvm_tracemc", "0",
                     "prints every MorvoC statement as it is executed (only for really thorough debugging!)"};
// The counts form a column of each listed statement, and prvm_printfunction sets them back to zero
// as it prints.
Cvar prvm_statementprofiling = {0, "prvm_statementprofiling", "0",
                                "counts how many times each MorvoC statement has been executed, these counts are "
                                "displayed in prvm_printfunction output (if enabled)"};
Cvar prvm_backtraceforwarnings = {0, "prvm_backtraceforwarnings", "0", "print a backtrace for warnings too"};
Cvar prvm_leaktest = {0, "prvm_leaktest", "0", "try to detect memory leaks in strings or entities"};
Cvar prvm_leaktest_ignore_classnames = {
    0, "prvm_leaktest_ignore_classnames", "",
    "classnames of entities to NOT leak check because they are found by find(world, classname, ...) but are "
    "actually spawned by MC code (NOT map entities)"};
// 32 MiB: a few hundred thousand strings, far more than a game's menus and
// messages need, a small share of the target's few hundred MB for each of
// the three programs, and twice what a saved game may restore (16 MiB).
Cvar prvm_stringmemory = {CVAR_SAVE | CVAR_LOCAL, "prvm_stringmemory", "33554432",
                          "most bytes a program's zone strings (strzone), string buffers and temporary strings (past "
                          "their first 64 KiB) may hold, bookkeeping included; a program that asks for more ends with "
                          "an error"};
// The file is named after the program that crashed, so a crash in the menu program writes
// crash-menu.dmp.
Cvar prvm_errordump = {0, "prvm_errordump", "0", "write a savegame on crash to crash-server.dmp"};
Cvar prvm_reuseedicts_startuptime = {
    0, "prvm_reuseedicts_startuptime", "2",
    "allows immediate re-use of freed entity slots during start of new level (value in seconds)"};
Cvar prvm_reuseedicts_neverinsameframe = {0, "prvm_reuseedicts_neverinsameframe", "1",
                                          "never allows re-use of freed entity slots during same frame"};
// Read by the drawing builtins (vm/upper). A frame of a game's menu or HUD
// makes a few hundred calls and covers a few screens; the bounds keep a
// hostile server's client program from holding every frame for seconds.
Cvar prvm_draw2dcalls = {CVAR_SAVE | CVAR_LOCAL, "prvm_draw2dcalls", "20000",
                         "most 2D drawing calls (pictures, fills, lines, characters, strings, 2D polygons) a client "
                         "or menu program makes in one frame, 20000 at the most; the rest of that frame's drawing is "
                         "skipped"};
Cvar prvm_draw2dscreens = {CVAR_SAVE | CVAR_LOCAL, "prvm_draw2dscreens", "32",
                           "most times the screen's area a client or menu program's 2D drawing covers in one frame, "
                           "32 at the most; the rest of that frame's drawing is skipped"};
// The defaults are strings and cannot be compared here, so this checks the ceilings instead:
// changing either constant stops the build until the default, the help text and this line are
// brought along.
static_assert(PRVM_DRAW2D_CALLS_MOST == 20000 && PRVM_DRAW2D_SCREENS_MOST == 32, "the defaults above are the ceilings");
// Read by uri_get (vm/upper).
Cvar csmc_uri_allowedhosts = {CVAR_SAVE, "csmc_uri_allowedhosts", "",
                              "hosts, separated by spaces, that the client-side program may fetch from with uri_get "
                              "besides the connected server's host"};

// A line is added only while the buffer holds at most 8191 characters. An edict line takes at most
// 520: a name and a value of up to 256 plus three dots each, a space and a newline. That gives
// 8711, well within 16384, so listing lines are not cut by the buffer.
enum : int { PRVM_LISTING_SIZE = 16384, PRVM_LISTING_FLUSH = 8191, PRVM_NAME_CUT = 256, PRVM_LABEL_SIZE = 128 };

// Texts of up to 256 characters go in whole; one of 257 or more keeps its first 256 and gets three
// dots. This bound on names and values is what the flush threshold relies on.
static void PRVM_AppendCut(char* buffer, size_t size, const char* text) {
  size_t used = strlen(buffer);
  size_t length = strlen(text);
  if (length > PRVM_NAME_CUT) {
    Text_Snprintf(buffer + used, size - used, "%.*s...", static_cast<int>(PRVM_NAME_CUT), text);
  } else {
    Text_Snprintf(buffer + used, size - used, "%s", text);
  }
}

// The column counts from linestart, not from the start of the buffer, because the buffer holds
// many lines. Text already past the column is left as it is, and one byte is kept for the
// terminator.
static void PRVM_PadTo(char* buffer, size_t size, size_t linestart, size_t column) {
  size_t used = strlen(buffer);
  while (used - linestart < column && used + 1 < size) buffer[used++] = ' ';
  buffer[used] = 0;
}

// True if the last character but one is an underscore, as in origin_x, whose word is already
// listed as part of the vector origin. Any last character will do, so a field named path_a is left
// out of the listings as well.
static bool PRVM_IsComponent(const char* name) {
  size_t len = strlen(name);
  return len >= 2 && name[len - 2] == '_';
}

// Lists just the fields that hold something, from definition 1 on. A null wildcard lets every name
// through. The text is built in a static buffer, so calls must not overlap.
void PRVM_ED_ShowFields(VmEdict* edict, const char* wildcard) {
  VmInstance* prog = prvm_current;
  static char buffer[PRVM_LISTING_SIZE];
  Text_Snprintf(buffer, sizeof(buffer), "\n%s EDICT %i:\n", PRVM_Name(), PRVM_NUM_FOR_EDICT(edict));
  for (int i = 1; i < prog->progs.numfielddefs; i++) {
    const ProgsDef* d = &prog->fielddefs[i];
    const char* name = PRVM_GetString(d->name);
    if (PRVM_IsComponent(name)) continue;
    if (wildcard && !Match_PathPattern(name, wildcard, true)) continue;
    // Has to come before the value is read, since the offset below is taken from the program's own
    // definition.
    if (!PRVM_FieldDefFits(d)) continue;
    const VmWord* v = edict->fields + d->ofs;
    // Words are compared as integers, so a field is skipped only if all its bits are clear. A
    // float of -0.0 has its sign bit set and is printed.
    bool zero = true;
    for (int j = 0; j < PRVM_TypeSize(d->type); j++)
      if (v[j].i) zero = false;
    if (zero) continue;
    size_t linestart = strlen(buffer);
    PRVM_AppendCut(buffer, sizeof(buffer), name);
    // Two steps give aligned values and at least one space: a name of 5 characters is padded to 14
    // and then 15, while one of 20 skips the first step and ends at 21.
    PRVM_PadTo(buffer, sizeof(buffer), linestart, 14);
    PRVM_PadTo(buffer, sizeof(buffer), linestart, strlen(buffer) - linestart + 1);
    PRVM_AppendCut(buffer, sizeof(buffer), PRVM_ED_DisplayText(d->type, v));
    size_t used = strlen(buffer);
    if (used + 1 < sizeof(buffer)) {
      buffer[used] = '\n';
      buffer[used + 1] = 0;
    }
    if (strlen(buffer) > PRVM_LISTING_FLUSH) {
      Con_PrintText(buffer);
      buffer[0] = 0;
    }
  }
  // Prints what is left since the last flush; the buffer is empty if the last field caused one.
  if (buffer[0]) Con_PrintText(buffer);
}

// A free slot gets a single line, because its fields no longer describe a live entity.
void PRVM_ED_PrintEdict(VmEdict* edict, const char* wildcard) {
  if (edict->priv->free) {
    Con_PrintFormat("%s: FREE\n", PRVM_Name());
    return;
  }
  PRVM_ED_ShowFields(edict, wildcard);
}

// Gives the name and present value of the global at an offset, or GLOBAL and the number if no
// definition is found, as for GLOBAL97. The static buffer is overwritten by the next call, so
// callers copy the text first, and long values are limited to its 128 bytes.
const char* PRVM_GlobalLabelValue(int ofs) {
  static char label[PRVM_LABEL_SIZE];
  ProgsDef* def = PRVM_ED_GlobalAtOffset(ofs);
  if (def)
    Text_Snprintf(label, sizeof(label), "%s (=%s)", PRVM_GetString(def->name),
                  PRVM_ED_DisplayText(def->type, prvm_current->globals + ofs));
  else
    Text_Snprintf(label, sizeof(label), "GLOBAL%i", ofs);
  return label;
}

// Leaves out the value, which suits operands that a statement writes to or that name a field. Its
// buffer is separate from that of PRVM_GlobalLabelValue, so one result of each can be held at the
// same time.
const char* PRVM_GlobalLabel(int ofs) {
  static char label[PRVM_LABEL_SIZE];
  ProgsDef* def = PRVM_ED_GlobalAtOffset(ofs);
  if (def)
    Text_Snprintf(label, sizeof(label), "%s", PRVM_GetString(def->name));
  else
    Text_Snprintf(label, sizeof(label), "GLOBAL%i", ofs);
  return label;
}

// The counts include the command's own name, so 3 and 4 mean two or three arguments. On a wrong
// count or an unknown program entry_ stays empty, and the handler must return without touching
// prvm_current. The wrongname flag adds a message for the unknown program.
PrvmCommandEntry::PrvmCommandEntry(int fewest, int most, const char* usage, bool wrongname) {
  if (Cmd_ArgCount() < fewest || Cmd_ArgCount() > most) {
    Con_PrintText(usage);
    return;
  }
  VmInstance* prog = PRVM_FindProgByName(Cmd_ArgAt(1));
  if (!prog) {
    if (wrongname) Con_PrintFormat("Wrong program name %s !\n", Cmd_ArgAt(1));
    return;
  }
  entry_.emplace(prog);
}

static void PRVM_Edict_f() {
  PrvmCommandEntry entry(3, 4, "prvm_edict <program name> <edict number> <optional field name wildcard>\n");
  if (!entry.Entered()) return;
  int n = atoi(Cmd_ArgAt(2));
  // Slots from num_edicts on are not in use, so with 40 edicts the highest number accepted is 39.
  if (n >= prvm_current->num_edicts) {
    Con_PrintText("Bad edict number\n");
  } else {
    PRVM_ED_PrintEdict(PRVM_EDICT_NUM(n), Cmd_ArgCount() == 4 ? Cmd_ArgAt(3) : nullptr);
  }
}

static void PRVM_Edicts_f() {
  PrvmCommandEntry entry(2, 3, "prvm_edicts <program name> <optional field name wildcard>\n");
  if (!entry.Entered()) return;
  VmInstance* prog = prvm_current;
  Con_PrintFormat("%s: %i entities\n", PRVM_Name(), prog->num_edicts);
  // Walks free slots too; they show up as FREE lines, which keeps the output in step with the
  // edict numbers.
  for (int i = 0; i < prog->num_edicts; i++)
    PRVM_ED_PrintEdict(PRVM_EDICT_NUM(i), Cmd_ArgCount() == 3 ? Cmd_ArgAt(2) : nullptr);
}

static void PRVM_EdictCount_f() {
  PrvmCommandEntry entry(2, 2, "prvm_count <program name>\n");
  if (!entry.Entered()) return;
  VmInstance* prog = prvm_current;
  // A program that brings its own CountEdicts replaces the plain count below entirely.
  if (prog->CountEdicts) {
    prog->CountEdicts();
  } else {
    int active = 0;
    for (int i = 0; i < prog->num_edicts; i++)
      if (!prog->edicts[i].priv->free) active++;
    Con_PrintFormat("num_edicts:%3i\n", prog->num_edicts);
    Con_PrintFormat("active    :%3i\n", active);
  }
}

// Works in two passes: the first counts, for each field, the edicts in which it is not zero, and
// the second prints the fields with those counts and adds up the words in use.
static void PRVM_Fields_f() {
  PrvmCommandEntry entry(2, 2, "prvm_fields <program name>\n");
  if (!entry.Entered()) return;
  VmInstance* prog = prvm_current;
  int count = prog->progs.numfielddefs;
  // Nothing clears the array before counts[i]++, so the pool has to hand out zeroed memory. The
  // extra element keeps the size above zero for a program without field definitions.
  int* counts = static_cast<int*>(MEM_ALLOC(Mem_TemporaryPool, (count + 1) * sizeof(int)));
  for (int e = 0; e < prog->max_edicts; e++) {
    VmEdict* ed = &prog->edicts[e];
    if (ed->priv->free) continue;
    for (int i = 1; i < count; i++) {
      const ProgsDef* d = &prog->fielddefs[i];
      if (PRVM_IsComponent(PRVM_GetString(d->name)) || !PRVM_FieldDefFits(d)) continue;
      for (int j = 0; j < PRVM_TypeSize(d->type); j++) {
        if (ed->fields[d->ofs + j].i) {
          counts[i]++;
          // One word that is not zero is enough: a vector with three of them still counts as one
          // edict, so the count cannot exceed the number of edicts.
          break;
        }
      }
    }
  }
  static char buffer[PRVM_LISTING_SIZE];
  buffer[0] = 0;
  int used = 0, usedwords = 0;
  // Unlike the counting pass this starts at definition 0 and also lists fields that do not fit;
  // both keep a count of 0.
  for (int i = 0; i < count; i++) {
    const ProgsDef* d = &prog->fielddefs[i];
    const char* name = PRVM_GetString(d->name);
    if (PRVM_IsComponent(name)) continue;
    size_t linestart = strlen(buffer);
    static const char* const labels[] = {"void     ", "string   ", "float    ", "vector   ",
                                         "entity   ", "field    ", "function ", "pointer  "};
    // The flag shares the type number with the save marker and has to be masked off before the
    // number can index the labels. The eight labels cover types 0 to 7, and anything higher is
    // printed as a bad type.
    int type = d->type & ~DEF_SAVEGLOBAL;
    if (type < 8)
      Text_Snprintf(buffer + linestart, sizeof(buffer) - linestart, "%s", labels[type]);
    else
      Text_Snprintf(buffer + linestart, sizeof(buffer) - linestart, "bad type %i ", type);
    PRVM_AppendCut(buffer, sizeof(buffer), name);
    PRVM_PadTo(buffer, sizeof(buffer), linestart, 25);
    size_t end = strlen(buffer);
    Text_Snprintf(buffer + end, sizeof(buffer) - end, "%5d\n", counts[i]);
    if (counts[i]) {
      used++;
      // A field used by a single edict adds its full size, since every edict has room for every
      // field. A vector adds 3 words, which is 12 bytes.
      usedwords += PRVM_TypeSize(d->type);
    }
    if (strlen(buffer) > PRVM_LISTING_FLUSH) {
      Con_PrintText(buffer);
      buffer[0] = 0;
    }
  }
  if (buffer[0]) Con_PrintText(buffer);
  MEM_FREE(counts);
  // A word is 4 bytes. With 120 field words, 50 of them in use, and 600 edicts, this gives 480
  // bytes per edict (200 in use) and 288000 bytes in total (120000 needed).
  Con_PrintFormat("%s: %i entity fields (%i in use), totalling %i bytes per edict (%i in use), %i edicts allocated, "
                  "%i bytes total spent on edict fields (%i needed)\n",
                  PRVM_Name(), prog->entityfields, used, prog->entityfields * 4, usedwords * 4, prog->max_edicts,
                  prog->entityfields * 4 * prog->max_edicts, usedwords * 4 * prog->max_edicts);
}

static void PRVM_Globals_f() {
  PrvmCommandEntry entry(2, 3, "prvm_globals <program name> <optional name wildcard>\n");
  if (!entry.Entered()) return;
  VmInstance* prog = prvm_current;
  const char* wildcard = Cmd_ArgCount() == 3 ? Cmd_ArgAt(2) : nullptr;
  int culled = 0;
  Con_PrintFormat("%s :", PRVM_Name());
  for (int i = 0; i < prog->progs.numglobaldefs; i++) {
    const char* name = PRVM_GetString(prog->globaldefs[i].name);
    if (wildcard && !Match_PathPattern(name, wildcard, true)) {
      culled++;
      continue;
    }
    Con_PrintFormat("%s\n", name);
  }
  // The total comes from numglobals, the words of global storage, and not from the number of names
  // listed. A wildcard therefore changes the culled count but not the size.
  Con_PrintFormat("%i global variables, %i culled, totalling %i bytes\n", prog->progs.numglobals, culled,
                  prog->progs.numglobals * 4);
}

static void PRVM_Global_f() {
  PrvmCommandEntry entry(3, 3, "prvm_global <program name> <global name>\n");
  if (!entry.Entered()) return;
  ProgsDef* def = PRVM_ED_GlobalByName(Cmd_ArgAt(2));
  if (!def)
    Con_PrintFormat("No global '%s' in %s!\n", Cmd_ArgAt(2), Cmd_ArgAt(1));
  else
    Con_PrintFormat("%s: %s\n", Cmd_ArgAt(2), PRVM_ED_DisplayText(def->type, prvm_current->globals + def->ofs));
}

static void PRVM_GlobalSet_f() {
  PrvmCommandEntry entry(4, 4, "prvm_globalset <program name> <global name> <value>\n");
  if (!entry.Entered()) return;
  ProgsDef* def = PRVM_ED_GlobalByName(Cmd_ArgAt(2));
  if (!def)
    Con_PrintFormat("No global '%s' in %s!\n", Cmd_ArgAt(2), Cmd_ArgAt(1));
  else
    PRVM_ED_ParseEpair(nullptr, def, Cmd_ArgAt(3), true);
}

static void PRVM_EdictSet_f() {
  PrvmCommandEntry entry(5, 5, "prvm_edictset <program name> <edict number> <field> <value>\n", true);
  if (!entry.Entered()) return;
  VmEdict* ed = PRVM_EDICT_NUM(atoi(Cmd_ArgAt(2)));
  ProgsDef* key = PRVM_ED_FieldByName(Cmd_ArgAt(3));
  if (!key)
    Con_PrintFormat("Key %s not found !\n", Cmd_ArgAt(3));
  else
    PRVM_ED_ParseEpair(ed, key, Cmd_ArgAt(4), true);
}

// Prints the text, or stores it in the named variable unless it is read-only.
static void PRVM_DeliverValue(const char* text, int cvararg, const char* command) {
  // The variable's name is optional and sits at index cvararg. For prvm_edictget that is 4, so
  // with four arguments, counting the command, the value goes to the console.
  if (Cmd_ArgCount() <= cvararg) {
    Con_PrintFormat("%s\n", text);
    return;
  }
  const char* name = Cmd_ArgAt(cvararg);
  Cvar* variable = Cvar_Lookup(name);
  // Tested before anything is written, so a refused variable keeps its value. A name that does not
  // exist yet passes and goes on to Cvar_Get.
  if (variable && (variable->flags & CVAR_READONLY)) {
    Con_PrintFormat("%s: %s is read-only\n", command, name);
    return;
  }
  Cvar_Get(name, text, 0, nullptr);
}

static void PRVM_EdictGet_f() {
  PrvmCommandEntry entry(4, 5, "prvm_edictget <program name> <edict number> <field> [<cvar>]\n", true);
  if (!entry.Entered()) return;
  VmEdict* ed = PRVM_EDICT_NUM(atoi(Cmd_ArgAt(2)));
  ProgsDef* key = PRVM_ED_FieldByName(Cmd_ArgAt(3));
  if (!key)
    Con_PrintFormat("Key %s not found !\n", Cmd_ArgAt(3));
  else
    PRVM_DeliverValue(PRVM_ED_SaveText(key->type, ed->fields + key->ofs), 4, "prvm_edictget");
}

static void PRVM_GlobalGet_f() {
  PrvmCommandEntry entry(3, 4, "prvm_globalget <program name> <global> [<cvar>]\n", true);
  if (!entry.Entered()) return;
  ProgsDef* def = PRVM_ED_GlobalByName(Cmd_ArgAt(2));
  if (!def)
    Con_PrintFormat("No global '%s' in %s!\n", Cmd_ArgAt(2), Cmd_ArgAt(1));
  else
    PRVM_DeliverValue(PRVM_ED_SaveText(def->type, prvm_current->globals + def->ofs), 3, "prvm_globalget");
}

// Hands the rest of the command line to the program's GameCommand function as its first parameter.
// A program that is not loaded, or has no such function, gets a message and nothing is run.
static void PRVM_GameCommand(const char* instancename) {
  VmInstance* prog = PRVM_FindProgByName(instancename);
  if (!prog) {
    Con_PrintFormat("%s program not loaded.\n", instancename);
    return;
  }
  VmEntry entry(prog);
  if (!prog->funcoffsets.GameCommand) {
    Con_PrintFormat("%s program do not support GameCommand!\n", PRVM_Name());
  } else {
    // Taken before the argument becomes a temporary string, so the restore after the run drops
    // that string together with those the function made. Taken any later, each command would leave
    // its argument behind.
    int32_t saved = prvm_tempstrings.cursize;
    // A command typed alone passes an empty string, so the function always receives a string
    // parameter.
    const char* text = Cmd_ArgCount() > 1 ? Cmd_ArgText() : "";
    prog->globals[OFS_PARM0].i = PRVM_SetTempString(text ? text : "");
    PRVM_Run(prog->funcoffsets.GameCommand, "MC function GameCommand is missing");
    PRVM_RestoreTempStrings(saved);
  }
}

static void PRVM_ClientGameCommand_f() { PRVM_GameCommand("client"); }
static void PRVM_MenuGameCommand_f() { PRVM_GameCommand("menu"); }
static void PRVM_ServerGameCommand_f() { PRVM_GameCommand("server"); }

// Has to run before the commands can be typed or the settings changed from the console. A new
// command or variable in this file needs its entry here as well.
void PRVM_InitCommands() {
  // Programs' globals bound to console variables follow every change.
  core_asks_vm.cvar_changed = [](Cvar* variable) {
    for (int i = 0; i < PRVM_PROG_MAX; i++) {
      // An id of 0 marks a slot with no program. Comparing ids also rules out bindings left from
      // an earlier program in the same slot: one made under id 7 is ignored once the slot holds id
      // 9, whose globals may be laid out differently.
      int id = PRVM_LoadedProgramId(i);
      if (id && variable->globaldefindex_progid[i] == id) PRVM_UpdateBoundCvar(i, variable);
    }
  };
  Cmd_AddCommand("prvm_edict", PRVM_Edict_f,
                 "print all data about an entity number in the selected VM (server, client, menu)");
  Cmd_AddCommand("prvm_edicts", PRVM_Edicts_f,
                 "prints all data about all entities in the selected VM (server, client, menu)");
  Cmd_AddCommand("prvm_edictcount", PRVM_EdictCount_f,
                 "prints number of active entities in the selected VM (server, client, menu)");
  Cmd_AddCommand("prvm_profile", PRVM_Profile_f,
                 "prints execution statistics about the most used MorvoC functions in the selected VM (server, "
                 "client, menu)");
  Cmd_AddCommand("prvm_childprofile", PRVM_ChildProfile_f,
                 "prints execution statistics about the most used MorvoC functions in the selected VM (server, "
                 "client, menu), sorted by time taken in function with child calls");
  Cmd_AddCommand("prvm_callprofile", PRVM_CallProfile_f,
                 "prints execution statistics about the most time consuming MorvoC calls from the engine in the "
                 "selected VM (server, client, menu)");
  Cmd_AddCommand("prvm_fields", PRVM_Fields_f,
                 "prints usage statistics on properties (how many entities have non-zero values) in the selected VM "
                 "(server, client, menu)");
  Cmd_AddCommand("prvm_globals", PRVM_Globals_f,
                 "prints all global variables in the selected VM (server, client, menu)");
  Cmd_AddCommand("prvm_global", PRVM_Global_f,
                 "prints value of a specified global variable in the selected VM (server, client, menu)");
  Cmd_AddCommand("prvm_globalset", PRVM_GlobalSet_f,
                 "sets value of a specified global variable in the selected VM (server, client, menu)");
  Cmd_AddCommand("prvm_edictset", PRVM_EdictSet_f,
                 "changes value of a specified property of a specified entity in the selected VM (server, client, "
                 "menu)");
  Cmd_AddCommand("prvm_edictget", PRVM_EdictGet_f,
                 "retrieves the value of a specified property of a specified entity in the selected VM (server, "
                 "client menu) into a cvar or to the console");
  Cmd_AddCommand("prvm_globalget", PRVM_GlobalGet_f,
                 "retrieves the value of a specified global variable in the selected VM (server, client menu) into "
                 "a cvar or to the console");
  Cmd_AddCommand("prvm_printfunction", PRVM_PrintFunction_f,
                 "prints a disassembly (MorvoC instructions) of the specified function in the selected VM (server, "
                 "client, menu)");
  Cmd_AddCommand("cl_cmd", PRVM_ClientGameCommand_f,
                 "calls the client MC function GameCommand with the supplied string as argument");
  Cmd_AddCommand("menu_cmd", PRVM_MenuGameCommand_f,
                 "calls the menu MC function GameCommand with the supplied string as argument");
  Cmd_AddCommand("sv_cmd", PRVM_ServerGameCommand_f,
                 "calls the server MC function GameCommand with the supplied string as argument");
  // Each setting defined above needs a place in this list; one left out would still compile but
  // would not be registered.
  for (Cvar* v : {&prvm_language, &prvm_tracemc, &prvm_statementprofiling, &prvm_backtraceforwarnings, &prvm_leaktest,
                  &prvm_leaktest_ignore_classnames, &prvm_errordump, &prvm_reuseedicts_startuptime,
                  &prvm_reuseedicts_neverinsameframe, &prvm_stringmemory, &prvm_draw2dcalls, &prvm_draw2dscreens,
                  &csmc_uri_allowedhosts})
    Cvar_RegisterVariable(v);
  // The check for runaway programs stays on unless -norunaway is on the command line, which is
  // looked at once, here.
  prvm_runawaycheck = !Args_FindParm("-norunaway");
}
