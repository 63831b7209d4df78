// Entity text: the save and display forms of every definition type, writing
// and parsing entity and globals blocks, and spawning a map's entities
// through the program's spawn functions and hooks.
#include <cstdlib>
#include <cstring>
#include "core/console.h"
#include "core/cvar.h"
#include "core/text.h"
#include "fs/fs.h"
#include "vm/prvm_local.h"

// Turns program values into text and back, for saved games, console display and map loading.
// Writing runs from PRVM_ED_Write or PRVM_ED_WriteGlobals through PRVM_ED_SaveText, which escapes
// strings; reading ends in PRVM_ED_ParseEpair, which decodes the escapes and stores by definition
// type. PRVM_ED_LoadFromFile drives the map side: allocate a slot, parse its block, filter it,
// then run the program's hooks and spawn function on it. The parsers share Parse_TokenBuffer, so a
// key is copied out before its value is read. Text results live in static buffers that the next
// call overwrites.
enum : int { PRVM_TEXT_SIZE = 16384, PRVM_KEY_SIZE = 256 };

static bool PRVM_IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns null for a number outside the function table, so that callers can print a placeholder
// instead of reading past it.
static const char* PRVM_FunctionName(int32_t number) {
  VmInstance* prog = prvm_current;
  if (number < 0 || number >= prog->progs.numfunctions) return nullptr;
  return PRVM_GetString(prog->functions[number].name);
}

// A field reference is stored as an offset into the fields, so the name has to be found through
// the definition at that offset.
static const char* PRVM_FieldName(int32_t ofs) {
  ProgsDef* def = PRVM_ED_FieldAtOffset(ofs);
  return def ? PRVM_GetString(def->name) : nullptr;
}

// A field reference as ".name"; the save and display forms agree.
static void PRVM_FieldText(char* text, size_t size, int32_t ofs) {
  const char* name = PRVM_FieldName(ofs);
  if (name)
    Text_Snprintf(text, size, ".%s", name);
  else
    Text_Snprintf(text, size, ".(unknown field %i)", ofs);
}

// Produces the form that PRVM_ED_ParseEpair reads back. The result is one static buffer, so use or
// copy it before the next call.
const char* PRVM_ED_SaveText(int type, const VmWord* value) {
  static char text[PRVM_TEXT_SIZE];
  VmInstance* prog = prvm_current;
  type &= ~DEF_SAVEGLOBAL;
  switch (type) {
    case ev_void:
      Text_Snprintf(text, sizeof(text), "void");
      break;
    case ev_string: {
      const char* s = PRVM_GetString(value->i);
      size_t n = 0;
      // Stops once longer than 16381 characters: an escape may still follow.
      for (; *s && n <= PRVM_TEXT_SIZE - 3; s++) {
        char c = *s;
        if (c == '\n' || c == '\r' || c == '\\' || c == '"') {
          text[n++] = '\\';
          text[n++] = c == '\n' ? 'n' : c == '\r' ? 'r' : c;
        } else {
          text[n++] = c;
        }
      }
      text[n] = 0;
      break;
    }
    case ev_float:
      // Nine significant digits are enough for a 32-bit float to come back unchanged after
      // parsing.
      Text_Snprintf(text, sizeof(text), "%.9g", value->f);
      break;
    case ev_vector:
      Text_Snprintf(text, sizeof(text), "%.9g %.9g %.9g", value[0].f, value[1].f, value[2].f);
      break;
    case ev_entity: {
      // The lookup serves as a range check: a bad number goes to the instance's Error operation,
      // and if that returns, the world's number is written.
      VmEdict* e = PRVM_EDICT_NUM(value->i);
      Text_Snprintf(text, sizeof(text), "%i", PRVM_NUM_FOR_EDICT(e));
      break;
    }
    case ev_field:
      PRVM_FieldText(text, sizeof(text), value->i);
      break;
    case ev_function: {
      const char* name = PRVM_FunctionName(value->i);
      if (name)
        Text_Snprintf(text, sizeof(text), "%s", name);
      else
        Text_Snprintf(text, sizeof(text), "(unknown function %i)", value->i);
      break;
    }
    default:
      Text_Snprintf(text, sizeof(text), "bad type %i", type);
      break;
  }
  (void)prog;
  return text;
}

// Meant for reading by people: strings are not escaped, and floats are padded to four decimals, so
// the result is not suitable for saving. Its buffer is separate from that of PRVM_ED_SaveText, so
// one result of each can be held together.
const char* PRVM_ED_DisplayText(int type, const VmWord* value) {
  static char text[PRVM_TEXT_SIZE];
  VmInstance* prog = prvm_current;
  type &= ~DEF_SAVEGLOBAL;
  switch (type) {
    case ev_void:
      Text_Snprintf(text, sizeof(text), "void");
      break;
    case ev_string:
      Text_Snprintf(text, sizeof(text), "%s", PRVM_GetString(value->i));
      break;
    case ev_float:
      Text_Snprintf(text, sizeof(text), "%10.4f", value->f);
      break;
    case ev_vector:
      Text_Snprintf(text, sizeof(text), "'%10.4f %10.4f %10.4f'", value[0].f, value[1].f, value[2].f);
      break;
    case ev_entity:
      // A bad entity number is labelled rather than sent to Error, so printing a damaged entity
      // does not stop the instance.
      if (value->i < 0 || value->i >= prog->max_edicts)
        Text_Snprintf(text, sizeof(text), "entity %i (invalid!)", value->i);
      else
        Text_Snprintf(text, sizeof(text), "entity %i", value->i);
      break;
    case ev_field:
      PRVM_FieldText(text, sizeof(text), value->i);
      break;
    case ev_function: {
      const char* name = PRVM_FunctionName(value->i);
      if (name)
        Text_Snprintf(text, sizeof(text), "%s()", name);
      else
        Text_Snprintf(text, sizeof(text), "(unknown function %i)()", value->i);
      break;
    }
    case ev_pointer:
      Text_Snprintf(text, sizeof(text), "pointer");
      break;
    default:
      Text_Snprintf(text, sizeof(text), "bad type %i", type);
      break;
  }
  return text;
}

// Compares bits, not numbers: a float of -0.0 has its sign bit set and therefore counts as
// non-zero.
static bool PRVM_WordsAllZero(const VmWord* v, int count) {
  for (int i = 0; i < count; i++)
    if (v[i].i) return false;
  return true;
}

// Matches names such as "origin_x", whose second-last character is an underscore. Writing skips
// them because the whole vector is written under its own name.
static bool PRVM_IsComponentName(const char* name) {
  size_t len = strlen(name);
  return len >= 2 && name[len - 2] == '_';
}

// The value goes out as given, so quotes in it must have been escaped by PRVM_ED_SaveText. Writing
// in pieces avoids a length limit for the combined line.
static void PRVM_WritePair(VFile* file, const char* key, const char* value) {
  FS_PutString(file, "\"");
  FS_PutString(file, key);
  FS_PutString(file, "\" \"");
  FS_PutString(file, value);
  FS_PutString(file, "\"\n");
}

// A free edict is still written, as an empty block, so the position of a block in the file keeps
// matching the entity number. Parsing such a block marks its slot free again.
void PRVM_ED_Write(VFile* file, VmEdict* edict) {
  VmInstance* prog = prvm_current;
  static char operation[PRVM_TEXT_SIZE];
  FS_PutString(file, "{\n");
  if (!edict->priv->free) {
    int number = PRVM_NUM_FOR_EDICT(edict);
    // Definition 0 is skipped here, whereas the globals writer starts at 0.
    for (int i = 1; i < prog->progs.numfielddefs; i++) {
      const ProgsDef* d = &prog->fielddefs[i];
      const char* name = PRVM_GetString(d->name);
      if (developer_entityparsing.integer)
        Con_PrintFormat("PRVM_ED_Write: at entity %d field %s\n", number, name);
      if (PRVM_IsComponentName(name) || !PRVM_FieldDefFits(d)) continue;
      const VmWord* v = edict->fields + d->ofs;
      // Zero values are left out, so whoever reads the block back must start from cleared fields.
      if (PRVM_WordsAllZero(v, PRVM_TypeSize(d->type))) continue;
      Text_Snprintf(operation, sizeof(operation), "PRVM_ED_Write, ent=%d, name=%s", number, name);
      // The description is set only while a value is being converted, the step that can raise an
      // error, and is cleared right after.
      prog->statestring = operation;
      PRVM_WritePair(file, name, PRVM_ED_SaveText(d->type, v));
      prog->statestring = nullptr;
    }
  }
  FS_PutString(file, "}\n");
}

// Unlike entity fields, globals are written even when zero, because the running program may
// already have given them another value by the time they are read back.
void PRVM_ED_WriteGlobals(VFile* file) {
  VmInstance* prog = prvm_current;
  static char operation[PRVM_TEXT_SIZE];
  FS_PutString(file, "{\n");
  for (int i = 0; i < prog->progs.numglobaldefs; i++) {
    const ProgsDef* d = &prog->globaldefs[i];
    int type = d->type & ~DEF_SAVEGLOBAL;
    // Only definitions carrying the save flag and holding a string, float or entity are written; a
    // flagged vector is left out.
    if (!(d->type & DEF_SAVEGLOBAL) || (type != ev_string && type != ev_float && type != ev_entity)) continue;
    if (!PRVM_GlobalDefFits(d)) continue;
    const char* name = PRVM_GetString(d->name);
    Text_Snprintf(operation, sizeof(operation), "PRVM_ED_WriteGlobals, name=%s", name);
    prog->statestring = operation;
    if (developer_entityparsing.integer) Con_PrintFormat("PRVM_ED_WriteGlobals: at global %s\n", name);
    PRVM_WritePair(file, name, PRVM_ED_SaveText(type, prog->globals + d->ofs));
    prog->statestring = nullptr;
  }
  FS_PutString(file, "}\n");
}

// Stores one value given as text. A null edict means that the key is a global, which picks both
// the bounds check and the base address. False means nothing usable could be stored, and both
// block parsers treat that as fatal.
bool PRVM_ED_ParseEpair(VmEdict* edict, const ProgsDef* key, const char* value, bool parsebackslash) {
  VmInstance* prog = prvm_current;
  if (edict ? !PRVM_FieldDefFits(key) : !PRVM_GlobalDefFits(key)) return false;
  VmWord* v = (edict ? edict->fields : prog->globals) + key->ofs;
  int type = key->type & ~DEF_SAVEGLOBAL;
  const char* s = value;
  switch (type) {
    case ev_string: {
      size_t length = strlen(s) + 1;
      char* text;
      // The undecoded length is always enough, since decoding turns two characters into one and
      // never lengthens the text.
      v->i = PRVM_NewZoneString(length, &text);
      size_t n = 0;
      for (size_t i = 0; s[i]; i++) {
        // A backslash at the very end has nothing to escape and is kept as it is. An unknown
        // escape drops the backslash: \q becomes q.
        if (parsebackslash && s[i] == '\\' && s[i + 1]) {
          i++;
          text[n++] = s[i] == 'n' ? '\n' : s[i] == 'r' ? '\r' : s[i];
        } else {
          text[n++] = s[i];
        }
      }
      text[n] = 0;
      break;
    }
    case ev_float:
      while (PRVM_IsBlank(*s)) s++;
      v->f = static_cast<float>(strtod(s, nullptr));
      break;
    case ev_vector:
      for (int i = 0; i < 3; i++) {
        while (PRVM_IsBlank(*s)) s++;
        // Components missing from the text keep their previous value: "1 2" sets the first two and
        // leaves the third alone.
        if (!*s) break;
        char* end;
        double d = strtod(s, &end);
        if (end == s) break;
        v[i].f = static_cast<float>(d);
        s = end;
      }
      break;
    case ev_entity: {
      while (PRVM_IsBlank(*s)) s++;
      long n = strtol(s, nullptr, 10);
      // Where long has 64 bits, a plain cast would wrap 4294967297 to 1, a valid entity. Clamping
      // keeps it out of range, so it is rejected below.
      int32_t number = n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n);
      // This only prints a message; whether the number is accepted is decided by the test against
      // max_edicts further down.
      if (static_cast<uint32_t>(number) >= static_cast<uint32_t>(prog->limit_edicts))
        Con_PrintFormat("PRVM_ED_ParseEpair: ev_entity reference too large (edict %u >= MAX_EDICTS %u) on %s\n",
                        static_cast<unsigned>(number), static_cast<unsigned>(prog->limit_edicts), PRVM_Name());
      // A number past the edicts that exist reads as the world: growing the
      // storage to fit it would let one reference take every edict's memory.
      if (number >= 0 && number < prog->max_edicts) {
        v->i = number;
      } else {
        v->i = 0;  // before the report, which may end the instance
        // Called just for its error report; the returned edict is not used.
        PRVM_EDICT_NUM(number);
      }
      break;
    }
    case ev_field: {
      if (*s != '.') {
        if (developer.integer) Con_DevPrintFormat("PRVM_ED_ParseEpair: Bogus field name %s in %s\n", s, PRVM_Name());
        return false;
      }
      ProgsDef* def = PRVM_ED_FieldByName(s + 1);
      if (!def) {
        if (developer.integer) Con_DevPrintFormat("PRVM_ED_ParseEpair: Can't find field %s in %s\n", s, PRVM_Name());
        return false;
      }
      // The stored value is the field's word offset, not the index of its definition, matching
      // what PRVM_FieldName expects.
      v->i = def->ofs;
      break;
    }
    case ev_function: {
      VmFunction* f = PRVM_ED_FunctionByName(s);
      if (!f) {
        Con_PrintFormat("PRVM_ED_ParseEpair: Can't find function %s in %s\n", s, PRVM_Name());
        return false;
      }
      // Functions are stored as their index in the function table.
      v->i = static_cast<int32_t>(f - prog->functions);
      break;
    }
    default:
      Con_PrintFormat("PRVM_ED_ParseEpair: Unknown key->type %i for key \"%s\" on %s\n", type,
                      PRVM_GetString(key->name), PRVM_Name());
      return false;
  }
  return true;
}

// Expects data just after the opening brace. An unknown name is skipped together with its value,
// so text from a program with other globals still loads; a value that cannot be stored ends the
// parse.
void PRVM_ED_ParseGlobals(const char* data) {
  VmInstance* prog = prvm_current;
  static char keyname[PARSE_TOKEN_SIZE];
  for (;;) {
    if (!Parse_TokenSimple(&data, false, false)) {
      prog->Error("PRVM_ED_ParseGlobals: EOF without closing brace");
      return;
    }
    if (!strcmp(Parse_TokenBuffer, "}")) return;
    if (developer_entityparsing.integer) Con_PrintFormat("Key: \"%s\"", Parse_TokenBuffer);
    // The next token read overwrites Parse_TokenBuffer, so the name has to be saved first.
    Text_Snprintf(keyname, sizeof(keyname), "%s", Parse_TokenBuffer);
    if (!Parse_TokenSimple(&data, false, true)) {
      prog->Error("PRVM_ED_ParseGlobals: EOF without closing brace");
      return;
    }
    if (developer_entityparsing.integer) Con_PrintFormat(" \"%s\"\n", Parse_TokenBuffer);
    if (!strcmp(Parse_TokenBuffer, "}")) {
      prog->Error("PRVM_ED_ParseGlobals: closing brace without data");
      return;
    }
    ProgsDef* key = PRVM_ED_GlobalByName(keyname);
    if (!key) {
      if (developer.integer) Con_DevPrintFormat("'%s' is not a global on %s\n", keyname, PRVM_Name());
      continue;
    }
    if (!PRVM_ED_ParseEpair(nullptr, key, Parse_TokenBuffer, true)) {
      prog->Error("PRVM_ED_ParseGlobals: parse error");
      return;
    }
  }
}

// Reads an entity value token. A quoted value may hold an escaped double
// quote (written by PRVM_ED_Write as backslash and quote): the backslash
// keeps the quote from closing the token, and both characters stay for the
// escape decoding of PRVM_ED_ParseEpair. Anything else is read as the
// simple tokenizer reads it.
static int PRVM_ReadEntityValue(const char** data) {
  const char* p = *data;
  if (!p) return 0;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
  if (*p != '"') return Parse_TokenSimple(data, false, false);
  p++;
  size_t n = 0;
  while (*p && *p != '"') {
    if (*p == '\\' && p[1]) {
      // The pair is stored whole or not at all, keeping room for the terminator. Input that does
      // not fit is dropped, but scanning goes on to the closing quote so the next token starts in
      // the right place.
      if (n + 2 < PARSE_TOKEN_SIZE) {
        Parse_TokenBuffer[n++] = p[0];
        Parse_TokenBuffer[n++] = p[1];
      }
      p += 2;
      continue;
    }
    if (n + 1 < PARSE_TOKEN_SIZE) Parse_TokenBuffer[n++] = *p;
    p++;
  }
  // Reaching the end of the text without a closing quote still yields a value; the caller notices
  // the end on its next token.
  if (*p == '"') p++;
  Parse_TokenBuffer[n] = 0;
  *data = p;
  return 1;
}

// Returns the text after the closing brace, or null when the parse failed
// (the error went to the instance's Error operation).
const char* PRVM_ED_ParseEdict(const char* data, VmEdict* edict) {
  VmInstance* prog = prvm_current;
  char keyname[PRVM_KEY_SIZE];
  static char value[PARSE_TOKEN_SIZE];
  bool init = false;
  for (;;) {
    if (!Parse_TokenSimple(&data, false, false)) {
      prog->Error("PRVM_ED_ParseEdict: EOF without closing brace");
      return nullptr;
    }
    if (developer_entityparsing.integer) Con_PrintFormat("Key: \"%s\"", Parse_TokenBuffer);
    if (!strcmp(Parse_TokenBuffer, "}")) break;
    // Two old map keys are translated: "angle" becomes the vector field "angles", and "light"
    // becomes "light_lev".
    bool anglehack = !strcmp(Parse_TokenBuffer, "angle");
    if (anglehack)
      Text_Snprintf(keyname, sizeof(keyname), "angles");
    else if (!strcmp(Parse_TokenBuffer, "light"))
      Text_Snprintf(keyname, sizeof(keyname), "light_lev");
    else
      Text_Snprintf(keyname, sizeof(keyname), "%s", Parse_TokenBuffer);
    size_t n = strlen(keyname);
    while (n && keyname[n - 1] == ' ') keyname[--n] = 0;

    if (!PRVM_ReadEntityValue(&data)) {
      prog->Error("PRVM_ED_ParseEdict: EOF without closing brace");
      return nullptr;
    }
    if (developer_entityparsing.integer) Con_PrintFormat(" \"%s\"\n", Parse_TokenBuffer);
    if (!strcmp(Parse_TokenBuffer, "}")) {
      prog->Error("PRVM_ED_ParseEdict: closing brace without data");
      return nullptr;
    }
    // Set for any pair, including ones ignored below, so a block holding only unknown keys still
    // counts as an entity.
    init = true;
    // Keys starting with an underscore are passed over silently, after their value has been
    // consumed.
    if (!keyname[0] || keyname[0] == '_') continue;
    ProgsDef* key = PRVM_ED_FieldByName(keyname);
    if (!key) {
      if (developer.integer) Con_DevPrintFormat("%s: '%s' is not a field\n", PRVM_Name(), keyname);
      continue;
    }
    // The single number becomes the middle component: "90" is rewritten as "0 90 0". The precision
    // limit takes at most 31 characters of it.
    if (anglehack)
      Text_Snprintf(value, sizeof(value), "0 %.31s 0", Parse_TokenBuffer);
    else
      Text_Snprintf(value, sizeof(value), "%s", Parse_TokenBuffer);
    // The value of "wad" keeps its backslashes as they are; those of other keys are decoded.
    if (!PRVM_ED_ParseEpair(edict, key, value, strcmp(keyname, "wad") != 0)) {
      prog->Error("PRVM_ED_ParseEdict: parse error");
      return nullptr;
    }
  }
  // A block without a single pair, such as "{ }", leaves the slot marked free.
  if (!init) edict->priv->free = 1;
  return data;
}

// Runs a hook with self = the edict; false when the run deselected the
// instance (a client program's crash), after which nothing may be touched.
static bool PRVM_RunWithSelf(VmInstance* prog, int function, VmEdict* edict, const char* message) {
  // The caller must have checked that the self offset is valid; the loader does this through
  // haveself.
  prog->globals[prog->globaloffsets.self].i = PRVM_NUM_FOR_EDICT(edict);
  PRVM_Run(function, message);
  return prvm_current == prog;
}

// Spawns every block in the text, one after another. A program without a usable self global gets
// its entities filled with data but runs no code for them, and one without a classname field gets
// no spawn functions. A parse error ends the loop early, keeping what was spawned so far.
void PRVM_ED_LoadFromFile(const char* data) {
  VmInstance* prog = prvm_current;
  static char spawnname[PRVM_TEXT_SIZE];
  int parsed = 0, inhibited = 0, spawned = 0, removed = 0;
  // The hooks need self; without it they cannot run.
  bool haveself = PRVM_GlobalOk(prog->globaloffsets.self);
  bool haveclass = PRVM_FieldOk(prog->fieldoffsets.classname);
  int prespawn = haveself ? prog->funcoffsets.SV_OnEntityPreSpawnFunction : 0;
  int postspawn = haveself ? prog->funcoffsets.SV_OnEntityPostSpawnFunction : 0;
  int nospawn = haveself ? prog->funcoffsets.SV_OnEntityNoSpawnFunction : 0;
  // Lifts the reuse delay in PRVM_ED_Reusable, so slots freed during this load can be taken again
  // immediately. It is reset on every way out.
  prvm_reuse_alwaysallow_time = PRVM_RealTime();
  for (;;) {
    if (!Parse_TokenSimple(&data, false, false)) break;
    if (strcmp(Parse_TokenBuffer, "{")) {
      prog->Error("PRVM_ED_LoadFromFile: %s: found %s when expecting {", PRVM_Name(), Parse_TokenBuffer);
      break;
    }
    VmEdict* ent;
    // The first block fills the world edict when the flag is set. That slot is not cleared
    // beforehand, and the flag is dropped so later blocks get slots of their own.
    if (prog->loadintoworld) {
      prog->loadintoworld = 0;
      ent = prog->edicts;
    } else {
      ent = PRVM_ED_Alloc();
      if (!ent) break;
      if (prog->entityfields > 0) memset(ent->fields, 0, static_cast<size_t>(prog->entityfields) * sizeof(VmWord));
    }
    parsed++;
    data = PRVM_ED_ParseEdict(data, ent);
    if (!data) break;
    // The filter needs the parsed fields, so it can run only after the whole block is read.
    // Releasing has no effect if the entity is the world.
    if (prog->FilterMapEntity && !prog->FilterMapEntity(ent)) {
      PRVM_ED_Release(ent);
      inhibited++;
      continue;
    }
    if (prespawn) {
      if (!PRVM_RunWithSelf(prog, prespawn, ent, "MC function SV_OnEntityPreSpawnFunction is missing")) goto lost;
      // Program code may remove the entity it was given, so the free mark is checked after each
      // hook or spawn function.
      if (ent->priv->free) {
        inhibited++;
        continue;
      }
    }
    if (!haveself) {
      spawned++;
      continue;
    }
    if (!haveclass) {
      spawned++;
      if (postspawn) {
        if (!PRVM_RunWithSelf(prog, postspawn, ent, "MC function SV_OnEntityPostSpawnFunction is missing")) goto lost;
        if (ent->priv->free) removed++;
      }
      continue;
    }
    const char* classname = PRVM_GetString(ent->fields[prog->fieldoffsets.classname].i);
    // An entity without a class cannot be matched to a spawn function; it is printed and released,
    // and appears in neither the spawned nor the inhibited count.
    if (!classname[0]) {
      Con_PrintText("No classname for:\n");
      PRVM_ED_PrintEdict(ent, nullptr);
      PRVM_ED_Release(ent);
      continue;
    }
    Text_Snprintf(spawnname, sizeof(spawnname), "spawnfunc_%s", classname);
    VmFunction* func = PRVM_ED_FunctionByName(spawnname);
    // The prefixed name comes first: for class "light" that is "spawnfunc_light". The bare name is
    // tried only if the program does not define the require_spawnfunc_prefix global, which
    // prevents a class from naming some unrelated function.
    if (!func && prog->globaloffsets.require_spawnfunc_prefix < 0) func = PRVM_ED_FunctionByName(classname);
    if (func) {
      if (!PRVM_RunWithSelf(prog, static_cast<int>(func - prog->functions), ent, "MC spawn function is missing"))
        goto lost;
    } else if (nospawn) {
      if (!PRVM_RunWithSelf(prog, nospawn, ent, "MC function SV_OnEntityNoSpawnFunction is missing")) goto lost;
    } else {
      if (developer.integer) {
        Con_PrintText("No spawn function for:\n");
        PRVM_ED_PrintEdict(ent, nullptr);
      }
      PRVM_ED_Release(ent);
      continue;
    }
    // An entity that removed itself while spawning counts as both spawned and removed, and the
    // post-spawn hook is not run on a freed slot.
    if (ent->priv->free) {
      spawned++;
      removed++;
    } else if (postspawn) {
      if (!PRVM_RunWithSelf(prog, postspawn, ent, "MC function SV_OnEntityPostSpawnFunction is missing")) goto lost;
      spawned++;
      if (ent->priv->free) removed++;
    } else {
      spawned++;
    }
  }
  if (developer.integer)
    Con_DevPrintFormat("%s: %i new entities parsed, %i new inhibited, %i (%i new) spawned (whereas %i removed self, "
                       "%i stayed)\n",
                       PRVM_Name(), parsed, inhibited, prog->num_edicts, spawned, removed, spawned - removed);
// Reached by jumping when the instance was deselected during a run, so the summary that reads prog
// is bypassed. Only the file-independent reuse time may be touched from here on.
lost:
  prvm_reuse_alwaysallow_time = 0;
}
