// Console variables: the name-ordered list and the CRC-16 hash of all
// variables, registration and creation, the setter with its announcement,
// user-info and script-binding side effects, the variable commands and the
// saved lines of config.cfg.
#include "core/cvar.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include "core/bytes.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/filematch.h"
#include "core/hooks.h"
#include "core/mathlib.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"

// Keeps each linked variable in two structures at once: a list sorted by name for walks, and hash
// chains for Cvar_Lookup. Records enter through Cvar_RegisterVariable, which links the caller's
// own record, or through Cvar_Get, which allocates one marked CVAR_ALLOCATED; registering that
// name later replaces the allocated record. Later value changes run through Cvar_ApplyString,
// which stores the text, refreshes both numbers, and then announces the change and tells client
// and scripts. Read-only and server checks sit in the console commands, not in the setters, so
// engine code can still set such variables.
Cvar* cvar_vars = nullptr;

enum : int { CVAR_HASHSIZE = 65536 };
// One chain head for each possible CRC-16 value, so the hash indexes the table directly.
static Cvar* cvar_hashtable[CVAR_HASHSIZE];

// Shared by every variable without a description; never freed.
static const char cvar_nodescription[] = "";
static const char cvar_hidden[] = "********";

static unsigned Cvar_Hash(const char* name) {
  return Crc16_Block(reinterpret_cast<const unsigned char*>(name), strlen(name));
}

// The float truncated toward zero; out-of-range and NaN values are clamped
// because the plain conversion is undefined for them.
static int32_t Cvar_IntegerOf(float value) { return Math_TruncToInt(value); }

// The text is the master and both numbers derive from it: "2.7" gives 2.7 and 2, and text that
// starts with no number gives 0. Run it after every change of string, or the numbers go stale.
static void Cvar_UpdateNumbers(Cvar* variable) {
  variable->value = static_cast<float>(strtod(variable->string, nullptr));
  variable->integer = Cvar_IntegerOf(variable->value);
}

// Private values never appear in listings or developer messages.
static const char* Cvar_Shown(const Cvar* variable, const char* text) {
  return (variable->flags & CVAR_PRIVATE) ? cvar_hidden : text;
}

// Compares the address, not the content: only the shared empty description is spared.
static void Cvar_FreeText(const char* text) {
  if (text && text != cvar_nodescription) MEM_FREE(const_cast<char*>(text));
}

// Walks the links rather than the records, so an empty list or a new first name needs no special
// case. strcmp order puts capitals before lower case, and listings and completions come out in
// that order.
static void Cvar_LinkInOrder(Cvar* variable) {
  Cvar** link = &cvar_vars;
  while (*link && strcmp((*link)->name, variable->name) < 0) link = &(*link)->next;
  variable->next = *link;
  *link = variable;
}

// Adds at the head without looking for a duplicate; callers must have ruled one out with
// Cvar_Lookup.
static void Cvar_LinkOnChain(Cvar* variable) {
  Cvar** head = &cvar_hashtable[Cvar_Hash(variable->name)];
  variable->nextonhashchain = *head;
  *head = variable;
}

// The match is exact and case-sensitive, unlike completion. A null name finds nothing.
Cvar* Cvar_Lookup(const char* name) {
  if (!name) return nullptr;
  for (Cvar* v = cvar_hashtable[Cvar_Hash(name)]; v; v = v->nextonhashchain)
    if (!strcmp(v->name, name)) return v;
  return nullptr;
}

// The command that starts at p names a private variable: the length of
// that name (with its quotes, if quoted), else 0.
static size_t PrivateCommandName(const char* p) {
  bool quoted = *p == '"';
  // Counts the name without its quotes. An empty name, one of 128 characters or more, or one with
  // no closing quote counts as no match.
  size_t length = quoted ? strcspn(p + 1, "\"\r\n") : strcspn(p, " \t\r\n;");
  char word[128];
  if (!length || length >= sizeof(word) || (quoted && p[1 + length] != '"')) return 0;
  memcpy(word, p + quoted, length);
  word[length] = 0;
  const Cvar* variable = Cvar_Lookup(word);
  // If rcon_password is private, the bare name returns 13 and the quoted one 15.
  return variable && (variable->flags & CVAR_PRIVATE) ? length + 2 * quoted : 0;
}

int Cvar_PrivateLinePrefix(const char* line) {
  // Every command of the line counts: "echo; rcon_password x" sets it too.
  // A ";" in a comment splits here though not when run, which only masks
  // more.
  const char* p = line;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    // For "echo; rcon_password x" with that variable private, p stands at offset 6 and the name is
    // 13 long, so the result is 19.
    if (size_t length = PrivateCommandName(p)) return static_cast<int>(p - line + length);
    bool quotes = false;
    // Moves to the end of this command. A ";" inside quotes doesn't end it, but a line break does
    // even there. An escaped quote or backslash is stepped over as a pair so that it can't flip
    // the quote state.
    for (; *p && *p != '\n' && *p != '\r' && (quotes || *p != ';'); p++) {
      if (*p == '"')
        quotes = !quotes;
      else if (quotes && *p == '\\' && (p[1] == '"' || p[1] == '\\'))
        p++;
    }
    if (!*p) return -1;
    p++;
  }
}

// An unknown name reads as 0, which can't be told apart from a variable set to 0.
float Cvar_ValueOf(const char* name) {
  Cvar* v = Cvar_Lookup(name);
  return v ? static_cast<float>(strtod(v->string, nullptr)) : 0.0f;
}

int32_t Cvar_IntegerValueOf(const char* name) { return Cvar_IntegerOf(Cvar_ValueOf(name)); }

// Returns the variable's own text, not a copy: a later change can overwrite or free it. An unknown
// name gives the shared empty string.
const char* Cvar_StringOf(const char* name) {
  Cvar* v = Cvar_Lookup(name);
  return v ? v->string : cvar_nodescription;
}

const char* Cvar_DefaultOf(const char* name) {
  Cvar* v = Cvar_Lookup(name);
  return v ? v->defstring : cvar_nodescription;
}

const char* Cvar_DescriptionOf(const char* name) {
  Cvar* v = Cvar_Lookup(name);
  return v ? v->description : cvar_nodescription;
}

// Puts the registered record where the allocated one stood, in the list and
// in its hash chain.
static void Cvar_ReplaceLinks(Cvar* old, Cvar* replacement) {
  // Both records have the same name, so taking over the old place keeps the list sorted.
  for (Cvar** link = &cvar_vars; *link; link = &(*link)->next)
    if (*link == old) {
      replacement->next = old->next;
      *link = replacement;
      break;
    }
  for (Cvar** link = &cvar_hashtable[Cvar_Hash(old->name)]; *link; link = &(*link)->nextonhashchain)
    if (*link == old) {
      replacement->nextonhashchain = old->nextonhashchain;
      *link = replacement;
      break;
    }
}

// The record is linked itself, not copied, so it must outlive its use in the list. If the name is
// already registered or is a command, the record stays unlinked and its numbers are not computed.
void Cvar_RegisterVariable(Cvar* variable) {
  if (!variable || !variable->name) return;
  if (developer_extra.integer)
    Con_DevPrintFormat("Cvar_RegisterVariable({\"%s\", \"%s\", %i});\n", variable->name,
                       Cvar_Shown(variable, variable->string ? variable->string : ""),
                       static_cast<int>(variable->flags));

  if (Cvar* existing = Cvar_Lookup(variable->name)) {
    // Only a record made by Cvar_Get gives way. Registering the same record twice also ends here.
    if (!(existing->flags & CVAR_ALLOCATED)) {
      if (developer.integer) Con_DevPrintFormat("Can't register variable %s, already defined\n", variable->name);
      return;
    }
    if (developer_extra.integer)
      Con_DevPrintFormat("...  replacing existing allocated cvar {\"%s\", \"%s\", %i}\n", existing->name,
                         Cvar_Shown(existing, existing->string), static_cast<int>(existing->flags));
    // The script's value and default survive the registration.
    variable->flags |= existing->flags & ~CVAR_ALLOCATED;
    // Ownership of both texts moves to the new record, so they are not freed with the old one
    // below. The initial text in the declaration is dropped.
    variable->string = existing->string;
    variable->defstring = existing->defstring;
    if (!variable->description) variable->description = cvar_nodescription;
    // Bindings a program made to the allocated variable stay in force.
    for (int i = 0; i < 3; i++) {
      variable->globaldefindex_progid[i] = existing->globaldefindex_progid[i];
      variable->globaldefindex[i] = existing->globaldefindex[i];
      variable->globaldefindex_stringno[i] = existing->globaldefindex_stringno[i];
    }
    Cvar_UpdateNumbers(variable);
    // Must come before the frees: it finds the hash chain through the old record's name.
    // Afterwards, pointers to the allocated record are dead.
    Cvar_ReplaceLinks(existing, variable);
    Cvar_FreeText(existing->description);
    MEM_FREE(const_cast<char*>(existing->name));
    MEM_FREE(existing);
    return;
  }

  if (Cmd_IsCommand(variable->name)) {
    Con_PrintFormat("Cvar_RegisterVariable: %s is a command\n", variable->name);
    return;
  }

  const char* initial = variable->string ? variable->string : "";
  // Declared texts may be literals, but Cvar_ApplyString writes into string or frees it, so both
  // become zone copies. They are two copies because an in-place write to a shared one would change
  // the default too.
  variable->string = Mem_DupString(Mem_ZonePool, initial);
  variable->defstring = Mem_DupString(Mem_ZonePool, initial);
  if (!variable->description) variable->description = cvar_nodescription;
  Cvar_UpdateNumbers(variable);
  Cvar_LinkInOrder(variable);
  Cvar_LinkOnChain(variable);
}

// Creates the variable or, if it exists, sets it to the given value as well; its default stays.
// Returns null for an empty name or one that belongs to a command.
Cvar* Cvar_Get(const char* name, const char* value, uint32_t flags, const char* description) {
  if (!name || !*name) {
    Con_PrintText("Cvar_Get: invalid variable name\n");
    return nullptr;
  }
  if (!value) value = "";
  Cvar* variable = Cvar_Lookup(name);
  if (developer_extra.integer) {
    bool hidden = (flags & CVAR_PRIVATE) || (variable && (variable->flags & CVAR_PRIVATE));
    Con_DevPrintFormat("Cvar_Get(\"%s\", \"%s\", %i);\n", name, hidden ? cvar_hidden : value,
                       static_cast<int>(flags));
  }

  if (variable) {
    // Flags are only added, so a plain set on a variable saved by seta leaves it saved.
    variable->flags |= flags;
    Cvar_ApplyString(variable, value);
    // A registered record keeps its declared description, which may be a literal that must not be
    // freed.
    if (description && (variable->flags & CVAR_ALLOCATED)) {
      Cvar_FreeText(variable->description);
      variable->description = *description ? Mem_DupString(Mem_ZonePool, description) : cvar_nodescription;
    }
    return variable;
  }

  if (Cmd_IsCommand(name)) {
    Con_PrintFormat("Cvar_Get: %s is a command\n", name);
    return nullptr;
  }

  variable = static_cast<Cvar*>(MEM_ALLOC(Mem_ZonePool, sizeof(Cvar)));
  variable->flags = flags | CVAR_ALLOCATED;
  variable->name = Mem_DupString(Mem_ZonePool, name);
  variable->string = Mem_DupString(Mem_ZonePool, value);
  variable->defstring = Mem_DupString(Mem_ZonePool, value);
  variable->description = (description && *description) ? Mem_DupString(Mem_ZonePool, description)
                                                         : cvar_nodescription;
  Cvar_UpdateNumbers(variable);
  Cvar_LinkInOrder(variable);
  Cvar_LinkOnChain(variable);
  return variable;
}

void Cvar_Set(const char* name, const char* value) {
  Cvar* variable = Cvar_Lookup(name);
  if (!variable) {
    Con_PrintFormat("Cvar_Set: variable %s not found\n", name ? name : "");
    return;
  }
  Cvar_SetQuick(variable, value);
}

// Does not check CVAR_READONLY; callers acting for the console must do so first.
void Cvar_SetQuick(Cvar* variable, const char* value) {
  if (!variable) {
    Con_PrintText("Cvar_SetQuick: var == NULL\n");
    return;
  }
  if (!value) value = "";
  if (developer_extra.integer)
    Con_DevPrintFormat("Cvar_SetQuick({\"%s\", \"%s\", %i, \"%s\"}, \"%s\");\n", variable->name,
                       Cvar_Shown(variable, variable->string), static_cast<int>(variable->flags),
                       Cvar_Shown(variable, variable->defstring), Cvar_Shown(variable, value));
  Cvar_ApplyString(variable, value);
}

// Whole numbers are written without decimals: 2.0 becomes "2" and 0.5 becomes "0.500000". The
// range is tested before the cast because converting an out-of-range float to an integer is
// undefined; NaN fails the first test and takes the second form.
static void Cvar_FormatNumber(char* buffer, size_t size, float value) {
  if (value == value && value > -2147483648.0f && value < 2147483648.0f &&
      value == static_cast<float>(static_cast<int32_t>(value)))
    snprintf(buffer, size, "%i", static_cast<int>(value));
  else
    snprintf(buffer, size, "%f", static_cast<double>(value));
}

void Cvar_SetQuickFloat(Cvar* variable, float value) {
  char text[128];
  Cvar_FormatNumber(text, sizeof(text), value);
  Cvar_SetQuick(variable, text);
}

void Cvar_SetFloat(const char* name, float value) {
  char text[128];
  Cvar_FormatNumber(text, sizeof(text), value);
  Cvar_Set(name, text);
}

// The variables whose changes the older protocols learn by other keys.
static void Cvar_ApplyOldUserInfo(Cvar* variable) {
  const char* name = variable->name;
  char number[32];
  if (!strcmp(name, "_cl_color")) {
    // Two colours share one number, four bits each: 77 is 0x4D, so top is 4 and bottom 13.
    int top = (variable->integer >> 4) & 15;
    int bottom = variable->integer & 15;
    snprintf(number, sizeof(number), "%i", top);
    core_asks_client.set_userinfo("topcolor", number);
    snprintf(number, sizeof(number), "%i", bottom);
    core_asks_client.set_userinfo("bottomcolor", number);
    if (core_asks_client.sends_color_command()) {
      char command[64];
      snprintf(command, sizeof(command), "color %i %i", top, bottom);
      core_asks_client.send_string_command(command);
    }
  } else if (!strcmp(name, "_cl_rate")) {
    snprintf(number, sizeof(number), "%i", variable->integer);
    core_asks_client.set_userinfo("rate", number);
  } else if (!strcmp(name, "_cl_playerskin")) {
    core_asks_client.set_userinfo("playerskin", variable->string);
  } else if (!strcmp(name, "_cl_playermodel")) {
    core_asks_client.set_userinfo("playermodel", variable->string);
  } else if (!strcmp(name, "_cl_name")) {
    core_asks_client.set_userinfo("name", variable->string);
  } else if (!strcmp(name, "rcon_secure")) {
    // Insecure remote console must not keep sending the password.
    if (variable->integer <= 0) {
      // Enters Cvar_ApplyString again for another variable while the change to rcon_secure is
      // still in progress; an already empty password ends that call at once.
      if (Cvar* password = Cvar_Lookup("rcon_password")) Cvar_SetQuick(password, "");
    }
  } else if (!strcmp(name, "net_slist_favorites")) {
    core_asks_net.favorites_changed();
  }
}

void Cvar_ApplyString(Cvar* variable, const char* value) {
  if (!variable) return;
  if (!value) value = "";
  // Setting the same text again does nothing at all: no announcement, user info or script update.
  if (!strcmp(variable->string, value)) return;

  size_t length = strlen(value);
  // Text of equal length is overwritten in place, so pointers to it stay valid and show the new
  // value.
  if (strlen(variable->string) == length) {
    memmove(const_cast<char*>(variable->string), value, length + 1);
  } else {
    // Copied before the old text is freed, because value may point into that very text.
    char* copy = Mem_DupString(Mem_ZonePool, value);
    MEM_FREE(const_cast<char*>(variable->string));
    variable->string = copy;
  }
  // Must precede the side effects below, which read integer as well as string.
  Cvar_UpdateNumbers(variable);

  if (variable->flags & CVAR_NOTIFY) {
    char text[CMD_MAXLINE];
    Text_Snprintf(text, sizeof(text), "\"%s\" changed to \"%s\"\n", variable->name,
                  Cvar_Shown(variable, variable->string));
    core_asks_host.announce(text);
  }

  // With both flags set, CVAR_USERINFO wins and the older keys are not sent.
  if (!Sys_IsDedicated()) {
    if (variable->flags & CVAR_USERINFO)
      core_asks_client.set_userinfo(variable->name, variable->string);
    else if (variable->flags & CVAR_OLDUSERINFO)
      Cvar_ApplyOldUserInfo(variable);
  }

  core_asks_vm.cvar_changed(variable);
}

bool Cvar_RefusedFromServer(const Cvar* variable) {
  return variable && Cmd_RefusedFromServer(variable->name, (variable->flags & (CVAR_LOCAL | CVAR_PRIVATE)) != 0);
}

// False means that the first word is no variable, so the caller may try something else. A
// read-only or refused variable still counts as handled. Words after the first value are ignored.
bool Cvar_Command() {
  Cvar* variable = Cvar_Lookup(Cmd_ArgAt(0));
  if (!variable) return false;
  if (Cmd_ArgCount() == 1) {
    Con_PrintFormat("\"%s\" is \"%s\" [\"%s\"]\n", variable->name, Cvar_Shown(variable, variable->string),
                    Cvar_Shown(variable, variable->defstring));
    return true;
  }
  if (variable->flags & CVAR_READONLY) {
    Con_PrintFormat("%s is read-only\n", variable->name);
    return true;
  }
  if (Cvar_RefusedFromServer(variable)) return true;
  if (developer_extra.integer) Con_DevPrintText("Cvar_Command: ");
  Cvar_SetQuick(variable, Cmd_ArgAt(1));
  if (developer_extra.integer) Con_DevPrintText("\n");
  return true;
}

// An empty or null name starts the walk, and passing back each returned name continues it; an
// unknown name ends it. Flags of 0 accept every variable, otherwise one shared bit is enough.
Cvar* Cvar_NextWithFlags(const char* name, uint32_t flags) {
  Cvar* v;
  if (!name || !*name) {
    v = cvar_vars;
  } else {
    Cvar* current = Cvar_Lookup(name);
    if (!current) return nullptr;
    v = current->next;
  }
  for (; v; v = v->next)
    if (!flags || (v->flags & flags)) return v;
  return nullptr;
}

static bool Cvar_HasPrefix(const Cvar* v, const char* prefix, size_t length) {
  return !strncasecmp(v->name, prefix, length);
}

// An empty prefix completes to nothing here, while Cvar_CountCompletions and Cvar_CompletionList
// take it to match every variable.
const char* Cvar_FirstCompletion(const char* prefix) {
  size_t length = strlen(prefix);
  if (!length) return nullptr;
  for (Cvar* v = cvar_vars; v; v = v->next)
    if (Cvar_HasPrefix(v, prefix, length)) return v->name;
  return nullptr;
}

int Cvar_CountCompletions(const char* prefix) {
  size_t length = strlen(prefix);
  int count = 0;
  for (Cvar* v = cvar_vars; v; v = v->next)
    if (Cvar_HasPrefix(v, prefix, length)) count++;
  return count;
}

// The array comes from the temporary pool and ends with a null entry, hence count + 1. Its entries
// point at the variables' own names, not at copies.
const char** Cvar_CompletionList(const char* prefix) {
  size_t length = strlen(prefix);
  int count = Cvar_CountCompletions(prefix);
  const char** list = static_cast<const char**>(MEM_ALLOC(Mem_TemporaryPool, (count + 1) * sizeof(const char*)));
  int n = 0;
  for (Cvar* v = cvar_vars; v && n < count; v = v->next)
    if (Cvar_HasPrefix(v, prefix, length)) list[n++] = v->name;
  list[n] = nullptr;
  return list;
}

void Cvar_PrintCompletions(const char* prefix) {
  size_t length = strlen(prefix);
  for (Cvar* v = cvar_vars; v; v = v->next)
    if (Cvar_HasPrefix(v, prefix, length))
      Con_PrintFormat("^3%s^7 is \"%s\" [\"%s\"] %s\n", v->name, Cvar_Shown(v, v->string),
                      Cvar_Shown(v, v->defstring), v->description);
}

// Lets the next Cvar_LockDefaults_f take the current values as defaults again.
void Cvar_ClearDefaultLocks() {
  for (Cvar* v = cvar_vars; v; v = v->next) v->flags &= ~CVAR_DEFAULTLOCKED;
}

static void Cvar_PrintToFile(VFile* file, const char* format, ...) NF_PRINTF(2, 3);
static void Cvar_PrintToFile(VFile* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  core_asks_fs.vprint(file, format, args);
  va_end(args);
}

void Cvar_WriteSaved(VFile* file) {
  static char name[CMD_MAXLINE];
  static char value[CMD_MAXLINE];
  for (Cvar* v = cvar_vars; v; v = v->next) {
    if (!(v->flags & CVAR_SAVE)) continue;
    bool allocated = (v->flags & CVAR_ALLOCATED) != 0;
    // A registered variable at its default can be left out, since its declaration restores it. An
    // allocated one is written even then, because only its seta line creates it again.
    if (!allocated && !strcmp(v->string, v->defstring)) continue;
    Cmd_EscapeArgument(name, sizeof(name), v->name, "\"\\$");
    Cmd_EscapeArgument(value, sizeof(value), v->string, "\"\\$");
    Cvar_PrintToFile(file, "%s\"%s\" \"%s\"\n", allocated ? "seta " : "", name, value);
  }
}

// set and seta: the same but for their messages and the saved flag.
static void Cvar_SetCommand(const char* label, uint32_t flags) {
  if (Cmd_ArgCount() < 3) {
    Con_PrintFormat("%s: wrong number of parameters, usage: %s <variablename> <value> [<description>]\n", label,
                    flags & CVAR_SAVE ? "seta" : "set");
    return;
  }
  const char* name = Cmd_ArgAt(1);
  Cvar* existing = Cvar_Lookup(name);
  // Tested here because Cvar_Get would overwrite a read-only variable.
  if (existing && (existing->flags & CVAR_READONLY)) {
    Con_PrintFormat("%s: %s is read-only\n", label, name);
    return;
  }
  // A name that doesn't exist yet passes, as a null variable is not refused.
  if (Cvar_RefusedFromServer(existing)) return;
  if (developer_extra.integer) Con_DevPrintFormat("%s: ", label);
  Cvar_Get(name, Cmd_ArgAt(2), flags, Cmd_ArgCount() > 3 ? Cmd_ArgAt(3) : nullptr);
}

void Cvar_Set_f() { Cvar_SetCommand("Set", 0); }
void Cvar_SetA_f() { Cvar_SetCommand("SetA", CVAR_SAVE); }

void Cvar_List_f() {
  const char* pattern = Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : "";
  bool wildcard = strpbrk(pattern, "*?") != nullptr;
  size_t length = strlen(pattern);
  int count = 0;
  for (Cvar* v = cvar_vars; v; v = v->next) {
    // A pattern with * or ? must match the whole name; other text need only begin it, so an empty
    // pattern lists everything. Both tests respect case.
    if (wildcard ? !Match_Pattern(v->name, pattern, false, "", false) : strncmp(v->name, pattern, length) != 0)
      continue;
    Con_PrintFormat("%s is \"%s\" [\"%s\"] %s\n", v->name, Cvar_Shown(v, v->string), Cvar_Shown(v, v->defstring),
                    v->description);
    count++;
  }
  const char* plural = count >= 2 ? "s" : "";
  if (!length)
    Con_PrintFormat("%i cvar(s)\n", count);
  else if (wildcard)
    Con_PrintFormat("%i cvar%s matching \"%s\"\n", count, plural, pattern);
  else
    Con_PrintFormat("%i cvar%s beginning with \"%s\"\n", count, plural, pattern);
}

// Makes the current value the default, once per variable until Cvar_ClearDefaultLocks: a second
// run skips those already locked, even if their values have changed since.
void Cvar_LockDefaults_f() {
  for (Cvar* v = cvar_vars; v; v = v->next) {
    if (v->flags & CVAR_DEFAULTLOCKED) continue;
    v->flags |= CVAR_DEFAULTLOCKED;
    char* copy = Mem_DupString(Mem_ZonePool, v->string);
    MEM_FREE(const_cast<char*>(v->defstring));
    v->defstring = copy;
  }
}

// A variable must have all the required bits and none of the excluded ones. Resets go through
// Cvar_SetQuick, so each real change has its usual side effects.
static void Cvar_ResetWhere(uint32_t required, uint32_t excluded) {
  for (Cvar* v = cvar_vars; v; v = v->next)
    if ((v->flags & required) == required && !(v->flags & excluded)) Cvar_SetQuick(v, v->defstring);
}

void Cvar_ResetToDefaultsAll_f() { Cvar_ResetWhere(0, CVAR_NORESETTODEFAULTS); }
void Cvar_ResetToDefaultsNoSaveOnly_f() { Cvar_ResetWhere(0, CVAR_NORESETTODEFAULTS | CVAR_SAVE); }
void Cvar_ResetToDefaultsSaveOnly_f() { Cvar_ResetWhere(CVAR_SAVE, CVAR_NORESETTODEFAULTS); }
