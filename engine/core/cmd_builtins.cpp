// Aliases and their $-variables, and the built-in commands of the command
// buffer that every configuration script relies on.
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include "core/args.h"
#include "core/cmd.h"
#include "core/cmd_local.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filematch.h"
#include "core/hooks.h"
#include "core/mathlib.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"

// Keeps the aliases in a list sorted by name and turns configuration text into actions.
// Cmd_Alias_f stores an alias. Cmd_ExecuteAlias later copies its text, resolves each $-variable
// through Cmd_ExpandAliasVariable and Cmd_AliasVariableValue, and puts the result at the front of
// the command buffer instead of running it. Exec and the startup command line feed that buffer in
// the same way, so their commands run after the handler returns. The handlers read the current
// line through Cmd_ArgCount, Cmd_ArgAt and Cmd_ArgText, and many build text in static buffers, so
// that code must not be re-entered.
CommandAlias* cmd_alias = nullptr;

// Set by Cmd_StuffCommandLine and tested by Cmd_StuffCmds_f, so a startup script that runs again
// does not queue the command line twice.
static bool cmd_stuffcmds_done;

// The characters a variable name may have without braces. The longest run is taken, so "$1-x" asks
// for the name "1-x", and "${1}-x" is needed to get argument 1 followed by "-x".
static const char cmd_namechars[] = "#*0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-";
enum : size_t { ALIAS_NAME_MAX = sizeof(CommandAlias::name) - 1 };

// A whole run of decimal digits as a number; longer runs than any word index
// saturate.
static int Cmd_DigitsValue(const char* text, size_t length) {
  int value = 0;
  for (size_t i = 0; i < length; i++) {
    // Tested before the multiplication, so value is at most 100000000 there and the result stays
    // within an int. A tenth digit after 999999999 returns 1000000000, which is above any argument
    // count.
    if (value > 100000000) return 1000000000;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The argument text from argument `first` on, or null when there are fewer
// arguments than that.
static const char* Cmd_ArgTextFrom(int first) {
  // "$0-" is no argument list: null sends the caller on to look for a console variable of that
  // name.
  if (first < 1) return nullptr;
  const char* p = Cmd_ArgText() ? Cmd_ArgText() : "";
  // The argument text begins with argument 1, so first - 1 words are skipped: one for "$2-", none
  // for "$1-", which therefore gives an empty text and not null when there are no arguments.
  for (int skip = first - 1; skip > 0; skip--)
    if (!cmd_budget.word() || !Parse_TokenConsole(&p)) return nullptr;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
  return p;
}

// Tries the alias forms first ("*", "#", "N-", "N") and then a console variable; with a null alias
// only the variable is tried. The result is not a copy: it points into the argument text, a
// variable's string or the static count buffer, so use it before any of these changes. islist is
// set for "*" and "N-", whose text may hold several words.
const char* Cmd_AliasVariableValue(const char* name, const CommandAlias* alias, bool* islist) {
  static char count[16];
  bool list = false;
  const char* value = nullptr;
  if (name && *name) {
    size_t digits = strspn(name, "0123456789");
    if (alias && !strcmp(name, "*")) {
      list = true;
      value = Cmd_ArgText();
    } else if (alias && !strcmp(name, "#")) {
      snprintf(count, sizeof(count), "%d", Cmd_ArgCount());
      value = count;
    } else if (alias && digits && name[digits] == '-' && !name[digits + 1] &&
               (value = Cmd_ArgTextFrom(Cmd_DigitsValue(name, digits)))) {
      list = true;
    } else if (alias && digits && !name[digits] && Cmd_DigitsValue(name, digits) < Cmd_ArgCount()) {
      // Argument 0 is the command's own name. A number past the last argument does not get here:
      // with a count of 3, "$2" is the last argument and "$3" is looked up as a console variable.
      value = Cmd_ArgAt(Cmd_DigitsValue(name, digits));
    } else {
      const Cvar* variable = Cvar_Lookup(name);
      // A private variable counts as not found, so its value cannot be copied into a command line
      // through an alias.
      if (variable && !(variable->flags & CVAR_PRIVATE)) value = variable->string;
    }
  }
  if (islist) *islist = list;
  return value;
}

// Resolves what stands after the "$" or between the braces; name need not end at length. Null
// means the caller keeps the source text as it was. Otherwise the result may lie in a static
// buffer that the next call overwrites, so it has to be copied at once.
const char* Cmd_ExpandAliasVariable(const char* name, size_t length, const CommandAlias* alias) {
  static char varname[CMD_MAXLINE];
  static char indirect[CMD_MAXLINE];
  static char escaped[CMD_MAXLINE];
  if (!name[0]) return nullptr;
  if (length > CMD_MAXLINE - 1) length = CMD_MAXLINE - 1;
  memcpy(varname, name, length);
  varname[length] = 0;
  // The part after the first space selects how the value is returned: "1 q" becomes the variable
  // "1" and the function "q".
  char* function = strchr(varname, ' ');
  if (function) *function++ = 0;
  const char* aliasname = alias ? alias->name : "";

  bool islist = false;
  const char* value = nullptr;
  // Indirection: the first lookup gives the name for the second. If the variable slot holds "2",
  // "${$slot}" gives argument 2. Only the braced form gets here, since Cmd_ExecuteAlias reads a
  // bare "$$" as a literal dollar.
  if (varname[0] == '$') {
    if (const char* first = Cmd_AliasVariableValue(varname + 1, alias, nullptr)) {
      snprintf(indirect, sizeof(indirect), "%s", first);
      value = Cmd_AliasVariableValue(indirect, alias, &islist);
    }
  } else if (varname[0]) {
    value = Cmd_AliasVariableValue(varname, alias, &islist);
  }
  if (!value) {
    Con_PrintFormat("Warning: Could not expand $%s in alias %s\n", varname, aliasname);
    return nullptr;
  }

  bool quote = function && !strcmp(function, "q");
  if (!function || !*function || quote) {
    // The whole-text forms keep the words' own quoting unless asked.
    if (islist && !quote) return value;
    // A single value has its quotes and backslashes escaped, because the result is parsed again as
    // command text and a stray quote would change where its words end.
    Cmd_EscapeArgument(escaped, sizeof(escaped), value, "\"\\");
    return escaped;
  }
  // "asis" returns the value without escaping; an unknown function is reported and then treated
  // the same way.
  if (strcmp(function, "asis")) Con_PrintFormat("Unknown variable function %s\n", function);
  return value;
}

// Appends as much as fits and silently drops the rest. Needs *used <= limit, because the room left
// is an unsigned difference. It writes no terminator: callers choose a limit that leaves space for
// theirs.
static void Cmd_PutText(char* out, size_t* used, size_t limit, const char* text, size_t length) {
  if (length > limit - *used) length = limit - *used;
  memcpy(out + *used, text, length);
  *used += length;
}

// Must run while the alias's own command line is still the tokenized one, since "$1" and "$*" read
// the current arguments.
void Cmd_ExecuteAlias(const CommandAlias* alias) {
  static char expanded[CMD_MAXLINE];
  // Every "$" may double, and nothing of the expansion may be lost to it.
  static char escaped[2 * CMD_MAXLINE];
  // At most 16381 characters are expanded, so the terminator fits in 16384, and the doubled text
  // needs at most 32763 of the 32768 bytes in escaped.
  const size_t limit = CMD_MAXLINE - 3;
  size_t used = 0;
  const char* in = alias->value;
  while (*in && used < limit) {
    if (*in != '$') {
      expanded[used++] = *in++;
      continue;
    }
    if (in[1] == '$') {
      // Both dollars are consumed and one is stored. The doubling at the end protects it, so
      // "$$name" reaches the command as the text "$name".
      expanded[used++] = '$';
      in += 2;
      continue;
    }
    if (in[1] == '{') {
      const char* close = strchr(in + 2, '}');
      if (!close) {
        // Without a closing brace the rest of the alias is copied as plain text, including any
        // later variables.
        Cmd_PutText(expanded, &used, limit, in, strlen(in));
        break;
      }
      const char* value = Cmd_ExpandAliasVariable(in + 2, static_cast<size_t>(close - (in + 2)), alias);
      if (value)
        Cmd_PutText(expanded, &used, limit, value, strlen(value));
      else
        Cmd_PutText(expanded, &used, limit, in, static_cast<size_t>(close + 1 - in));
      in = close + 1;
      continue;
    }
    // The length may be 0, as for a dollar before a space; the expansion then fails and just the
    // "$" itself is copied.
    size_t length = strspn(in + 1, cmd_namechars);
    const char* value = Cmd_ExpandAliasVariable(in + 1, length, alias);
    if (value)
      Cmd_PutText(expanded, &used, limit, value, strlen(value));
    else
      Cmd_PutText(expanded, &used, limit, in, length + 1);
    in += length + 1;
  }
  expanded[used] = 0;
  // Doubled, so that the buffer's own expansion gives back one "$" and does
  // not expand it a second time.
  Cmd_EscapeArgument(escaped, sizeof(escaped), expanded, "$");
  // Prepended so that the alias's commands run before whatever followed its name in the buffer,
  // and with the rights of whoever defined the alias, not of whoever called it.
  Cbuf_PrependTextFrom(escaped, alias->source);
}

bool Cmd_StuffCmdsDone() { return cmd_stuffcmds_done; }

// Tells a signed number from an option: "+5" and "-1" are arguments, "+map" and "-window" are not.
static bool Cmd_IsDigit(char c) { return c >= '0' && c <= '9'; }

// Turns each "+" word and its arguments into one line: "+map start -window +skill 2" becomes "map
// start" and "skill 2". Sets the once-flag but does not test it; that is left to Cmd_StuffCmds_f.
void Cmd_StuffCommandLine() {
  static char text[CMD_MAXLINE];
  const size_t limit = CMD_MAXLINE - 1;
  size_t used = 0;
  cmd_stuffcmds_done = true;
  int i = 1;
  while (i < args_count) {
    const char* word = args_words[i++];
    if (word[0] != '+' || Cmd_IsDigit(word[1])) continue;
    size_t length = strlen(word + 1);
    // The extra 1 is for the line feed. When a command does not fit, its arguments are passed over
    // too, as the outer loop takes up only "+" words.
    if (used + length + 1 > limit) continue;
    memcpy(text + used, word + 1, length);
    used += length;
    for (; i < args_count; i++) {
      const char* argument = args_words[i];
      if ((argument[0] == '+' || argument[0] == '-') && !Cmd_IsDigit(argument[1])) break;
      // An argument with a space is quoted again, or the buffer would split it into several words.
      bool quoted = strchr(argument, ' ') != nullptr;
      size_t needed = 1 + strlen(argument) + (quoted ? 2 : 0);
      if (used + needed + 1 > limit) break;
      // The check above counted every character, so snprintf cannot cut the text and its return
      // value is exactly what was added.
      used += static_cast<size_t>(snprintf(text + used, limit + 1 - used, quoted ? " \"%s\"" : " %s", argument));
    }
    text[used++] = '\n';
  }
  text[used] = 0;
  // Goes to the front, so the command line's settings apply before the remaining lines of the
  // script that called stuffcmds.
  Cbuf_PrependText(text);
}

void Cmd_StuffCmds_f() {
  if (Cmd_ArgCount() != 1) {
    Con_PrintText("stuffcmds : execute command line parameters\n");
    return;
  }
  if (!cmd_stuffcmds_done) Cmd_StuffCommandLine();
}

// Matches the three names as a whole, without regard to case, and any name ending in ".rc" that
// has something before it.
static bool Cmd_IsStartupScript(const char* name) {
  for (const char* startup : {"default.cfg", "config.cfg", "autoexec.cfg"})
    if (!strcasecmp(name, startup)) return true;
  size_t length = strlen(name);
  return length > 3 && !strcasecmp(name + length - 3, ".rc");
}

// Loads the script and queues its text ahead of the rest of the buffer; nothing in it has run when
// this returns. The name goes along with the text so that nesting and loops can be recognised by
// later exec commands.
void Cmd_Exec_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("exec <filename> : execute a script file\n");
    return;
  }
  const char* name = Cmd_ArgAt(1);
  // A script that runs itself (or a ring of them) ends here: the rest of
  // every script of the loop is skipped, so that what ran it (the command
  // line, the script around) goes on.
  if (Cbuf_ScriptDepth() >= CMD_MAX_SCRIPT_DEPTH) {
    // Nonzero when this script is already part of the running nest: the loop is then unwound from
    // there. Zero means deep nesting without a loop, and just this one exec is dropped.
    const int first = Cbuf_ScriptLoopDepth(name);
    Con_PrintFormat("exec %s: scripts nested deeper than %i; %s\n", name, CMD_MAX_SCRIPT_DEPTH,
                    first ? "the rest of them is skipped" : "not run");
    if (first) Cbuf_SkipScripts(first);
    return;
  }
  // Downloaded packs may carry scripts; the ones run at start-up must come
  // from the game's own data.
  if (Cmd_IsStartupScript(name) && core_asks_fs.from_download(name)) {
    Con_PrintFormat("couldn't exec %s: it comes from a downloaded pack\n", name);
    return;
  }
  char* file = reinterpret_cast<char*>(core_asks_fs.load(name, Mem_TemporaryPool, false, nullptr));
  if (!file) {
    Con_PrintFormat("couldn't exec %s\n", name);
    return;
  }
  Con_PrintFormat("execing %s\n", name);
  size_t namelength = strlen(name);
  // Any path ending in "default.cfg", which is 11 characters long, gets the locking command as its
  // last line, so the defaults are stored only after the script's own settings have run.
  bool lockdefaults = namelength > 10 && !strcmp(name + namelength - 11, "default.cfg");
  // The file's last line ends even without its own line feed.
  static const char tail[] = "\n\ncvar_lockdefaults\n";
  const char* ending = lockdefaults ? tail : "\n";
  size_t filelength = strlen(file);
  size_t endlength = strlen(ending);
  char* text = static_cast<char*>(MEM_ALLOC(Mem_TemporaryPool, filelength + endlength + 1));
  memcpy(text, file, filelength);
  // The extra byte copies the terminator of the ending, which closes the joined text.
  memcpy(text + filelength, ending, endlength + 1);
  MEM_FREE(file);
  Cbuf_PrependScript(text, name);
  MEM_FREE(text);
}

void Cmd_Echo_f() {
  static char text[CMD_MAXLINE];
  size_t used = 0;
  // Two bytes stay free for the line feed and the terminator, so even a cut message ends its line.
  const size_t limit = sizeof(text) - 2;
  for (int i = 1; i < Cmd_ArgCount(); i++) {
    Cmd_PutText(text, &used, limit, Cmd_ArgAt(i), strlen(Cmd_ArgAt(i)));
    Cmd_PutText(text, &used, limit, " ", 1);
  }
  text[used++] = '\n';
  text[used] = 0;
  Con_PrintText(text);
}

// Without arguments it lists the aliases; otherwise it defines or replaces one. The words are
// joined again with single spaces, so spacing between them is not kept. A name alone stores an
// alias holding just a line feed, which does nothing.
void Cmd_Alias_f() {
  if (Cmd_ArgCount() == 1) {
    Con_PrintText("Current alias commands:\n");
    for (CommandAlias* a = cmd_alias; a; a = a->next) Con_PrintFormat("%s : %s", a->name, a->value);
    return;
  }
  const char* name = Cmd_ArgAt(1);
  // The longest name is 31 characters. A longer one is refused, since cutting it could make it
  // replace a different alias.
  if (strlen(name) > ALIAS_NAME_MAX) {
    Con_PrintText("Alias name is too long\n");
    return;
  }

  static char value[CMD_MAXLINE];
  const size_t limit = sizeof(value) - 1;
  size_t used = 0;
  for (int i = 2; i < Cmd_ArgCount(); i++) {
    Cmd_PutText(value, &used, limit, Cmd_ArgAt(i), strlen(Cmd_ArgAt(i)));
    Cmd_PutText(value, &used, limit, " ", 1);
  }
  // In a full buffer the last character gives way to the line feed, because the alias listings and
  // the command buffer rely on every value ending its line.
  if (used < limit)
    value[used++] = '\n';
  else
    value[used - 1] = '\n';
  value[used] = 0;

  // link points at the pointer that leads to the current entry, so inserting at the head needs no
  // special case. The walk stops at the first name not below the new one, which is either the same
  // alias or the place that keeps the list sorted.
  CommandAlias** link = &cmd_alias;
  while (*link && strcmp((*link)->name, name) < 0) link = &(*link)->next;
  CommandAlias* alias = *link;
  if (alias && !strcmp(alias->name, name)) {
    // A redefinition keeps the entry and its place in the list; only the text and the source are
    // replaced.
    MEM_FREE(alias->value);
  } else {
    alias = static_cast<CommandAlias*>(MEM_ALLOC(Mem_ZonePool, sizeof(CommandAlias)));
    snprintf(alias->name, sizeof(alias->name), "%s", name);
    alias->next = *link;
    *link = alias;
  }
  alias->value = Mem_DupString(Mem_ZonePool, value);
  // An alias defined while a server's line runs is marked as the server's, even if it replaces one
  // from the console. Without this, server text could gain console rights by going through an
  // alias.
  alias->source = Cbuf_InsertionSource(CmdSource_Console);
}

void Cmd_Unalias_f() {
  if (Cmd_ArgCount() == 1) {
    Con_PrintText("unalias: Usage: unalias alias1 [alias2 ...]\n");
    return;
  }
  for (int i = 1; i < Cmd_ArgCount(); i++) {
    const char* name = Cmd_ArgAt(i);
    CommandAlias** link = &cmd_alias;
    while (*link && strcmp((*link)->name, name)) link = &(*link)->next;
    if (!*link) {
      // A missing name does not stop the command; the names after it are still removed.
      Con_PrintFormat("unalias: %s alias not found\n", name);
      continue;
    }
    CommandAlias* alias = *link;
    *link = alias->next;
    MEM_FREE(alias->value);
    MEM_FREE(alias);
  }
}

// Serves under more than one name. As "cmd" it forwards just the arguments, so "cmd say hi" sends
// "say hi". Registered as another command it puts that command's own name in front.
void Cmd_Cmd_f() {
  const char* arguments = Cmd_ArgText();
  if (!strcasecmp(Cmd_ArgAt(0), "cmd")) {
    if (Cmd_ArgCount() > 1 && arguments && *arguments) Cmd_SendToServer(arguments);
    return;
  }
  static char text[CMD_MAXLINE];
  snprintf(text, sizeof(text), "%s %s", Cmd_ArgAt(0), arguments ? arguments : "");
  if (*text) Cmd_SendToServer(text);
}

void Cmd_Wait_f() { cbuf_wait = true; }

// cmdlist and cvarlist share the rules of their pattern argument.
static bool Cmd_ListMatches(const char* name, const char* pattern, bool wildcard) {
  // Without a wildcard this is a case-sensitive prefix test, and an empty pattern matches every
  // name.
  return wildcard ? Match_Pattern(name, pattern, false, "", false) != 0 : !strncmp(name, pattern, strlen(pattern));
}

void Cmd_List_f() {
  const char* pattern = Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : "";
  bool wildcard = strpbrk(pattern, "*?") != nullptr;
  int count = 0;
  for (ConsoleCommand* c = cmd_functions; c; c = c->next) {
    if (!Cmd_ListMatches(c->name, pattern, wildcard)) continue;
    Con_PrintFormat("%s : %s\n", c->name, c->description);
    count++;
  }
  const char* plural = count >= 2 ? "s" : "";
  if (!*pattern)
    Con_PrintFormat("%i Command%s\n\n", count, plural);
  else if (wildcard)
    Con_PrintFormat("%i Command%s matching \"%s\"\n\n", count, plural, pattern);
  else
    Con_PrintFormat("%i Command%s beginning with \"%s\"\n\n", count, plural, pattern);
}

void Cmd_Apropos_f() {
  const char* text = Cmd_ArgText();
  if (Cmd_ArgCount() < 2 || !text) {
    Con_PrintText("usage: apropos <string>\n");
    return;
  }
  static char pattern[CMD_MAXLINE];
  // Plain text is wrapped to match anywhere, "gamma" becoming "*gamma*", while text with a
  // wildcard is used as given. All the arguments form one search string, spaces included.
  snprintf(pattern, sizeof(pattern), strpbrk(text, "*?") ? "%s" : "*%s*", text);
  auto matches = [](const char* s) { return Match_Pattern(s, pattern, true, "", false) != 0; };
  int count = 0;
  for (Cvar* v = cvar_vars; v; v = v->next) {
    if (!matches(v->name) && !matches(v->description)) continue;
    // Masks both the current and the default value of a private variable. The search itself tests
    // just the name and description, so it gives no hint of the value either.
    bool hidden = (v->flags & CVAR_PRIVATE) != 0;
    Con_PrintFormat("cvar ^3%s^7 is \"%s\" [\"%s\"] %s\n", v->name, hidden ? "********" : v->string,
                    hidden ? "********" : v->defstring, v->description);
    count++;
  }
  for (ConsoleCommand* c = cmd_functions; c; c = c->next) {
    if (!matches(c->name) && !matches(c->description)) continue;
    Con_PrintFormat("command ^2%s^7: %s\n", c->name, c->description);
    count++;
  }
  for (CommandAlias* a = cmd_alias; a; a = a->next) {
    if (!matches(a->name) && !matches(a->value)) continue;
    // No line feed in the format, as the alias text brings its own.
    Con_PrintFormat("alias ^5%s^7: %s", a->name, a->value);
    count++;
  }
  Con_PrintFormat("%i result%s\n\n", count, count >= 2 ? "s" : "");
}

void Cmd_Cprint_f() {
  if (Cmd_ArgCount() < 2) return;
  static char joined[CMD_MAXLINE];
  static char message[CMD_MAXLINE];
  const size_t limit = sizeof(joined) - 1;
  size_t used = 0;
  for (int i = 1; i < Cmd_ArgCount(); i++) {
    if (i > 1) Cmd_PutText(joined, &used, limit, " ", 1);
    Cmd_PutText(joined, &used, limit, Cmd_ArgAt(i), strlen(Cmd_ArgAt(i)));
  }
  joined[used] = 0;
  size_t out = 0;
  // Each escape turns two characters into one, so message is never longer than joined and needs no
  // bound of its own. A doubled backslash is consumed as a pair, so an "n" after it stays a
  // letter.
  for (const char* p = joined; *p; p++) {
    if (p[0] == '\\' && p[1] == 'n') {
      message[out++] = '\n';
      p++;
    } else if (p[0] == '\\' && p[1] == '\\') {
      message[out++] = '\\';
      p++;
    } else {
      message[out++] = *p;
    }
  }
  message[out] = 0;
  core_asks_hud.centre_print(message);
}

// With no argument it lists the pending commands and the seconds left, with "clear" it drops them,
// and with two it queues one. A command of several words must be quoted to count as one argument.
void Cmd_Defer_f() {
  int count = Cmd_ArgCount();
  if (count == 1) {
    if (!cbuf_deferred) {
      Con_PrintText("No commands are pending.\n");
      return;
    }
    double now = Sys_DoubleTime();
    for (DeferredCommand* d = cbuf_deferred; d; d = d->next)
      Con_PrintFormat("-> In %9.2f: %s\n", d->due - now, d->text);
  } else if (count == 2 && !strcasecmp(Cmd_ArgAt(1), "clear")) {
    while (DeferredCommand* d = cbuf_deferred) {
      // The head is unlinked before it is freed, so the list stays valid at every step.
      cbuf_deferred = d->next;
      MEM_FREE(d->text);
      MEM_FREE(d);
    }
  } else if (count == 3) {
    DeferredCommand* d = static_cast<DeferredCommand*>(MEM_ALLOC(Mem_TemporaryPool, sizeof(DeferredCommand)));
    d->text = Mem_DupString(Mem_TemporaryPool, Cmd_ArgAt(2));
    // Stored as an absolute time: a delay of 1.5 entered at time 100 is due at 101.5. Text that is
    // not a number reads as 0 and is due at once.
    d->due = Sys_DoubleTime() + strtod(Cmd_ArgAt(1), nullptr);
    // The source is taken now, because the server's line will no longer be running when the
    // command comes due.
    d->source = Cbuf_InsertionSource(CmdSource_Console);
    d->next = nullptr;
    // Appended at the end, so the list is in order of entry and not of due time.
    DeferredCommand** link = &cbuf_deferred;
    while (*link) link = &(*link)->next;
    *link = d;
  } else {
    Con_PrintText("usage: defer <seconds> <command>\n       defer clear\n");
  }
}

// The integer a text gives as a variable value: its number truncated.
static int Cmd_IntegerOf(const char* text) {
  // Gives "1.9" as 1, the form in which it can be compared with a variable's integer field.
  return Math_TruncToInt(static_cast<float>(strtod(text, nullptr)));
}

void Cmd_Toggle_f() {
  int count = Cmd_ArgCount();
  if (count == 1) {
    Con_PrintText(
        "Toggle Console Variable - Usage\n  toggle <variable> - toggles between 0 and 1\n  toggle <variable> <value> - "
        "toggles between 0 and <value>\n  toggle <variable> [string 1] [string 2]...[string n] - cycles through all "
        "strings\n");
    return;
  }
  Cvar* variable = Cvar_Lookup(Cmd_ArgAt(1));
  if (!variable) {
    Con_PrintFormat("ERROR : CVar '%s' not found\n", Cmd_ArgAt(1));
    return;
  }
  // Comes before all three forms below, since each of them writes the variable.
  if (Cvar_RefusedFromServer(variable)) return;
  if (count == 2) {
    Cvar_SetQuickFloat(variable, variable->integer ? 0.0f : 1.0f);
  } else if (count == 3) {
    // Any nonzero value goes to 0 first: "toggle v 3" takes a variable from 2 to 0, then to 3,
    // then back to 0.
    if (variable->integer == Cmd_IntegerOf(Cmd_ArgAt(2)) || variable->integer != 0)
      Cvar_SetQuickFloat(variable, 0.0f);
    else
      Cvar_SetQuick(variable, Cmd_ArgAt(2));
  } else {
    // A value that is not in the list starts at the first string, and the last one wraps round:
    // with strings a, b, c the count is 5, so c at index 4 leads back to index 2. The first match
    // decides, so a string listed twice always leads to the one after its first place.
    int next = 2;
    for (int i = 2; i < count; i++)
      if (!strcmp(variable->string, Cmd_ArgAt(i))) {
        next = i + 1 < count ? i + 1 : 2;
        break;
      }
    Cvar_SetQuick(variable, Cmd_ArgAt(next));
  }
}

struct StandardCommand {
  const char* name;
  CommandHandler handler;
  const char* description;
  // Zero unless a row sets it, which only the three reset commands do.
  uint32_t flags = 0;
};

// The resets rewrite the player's whole configuration: never from server text.
static const StandardCommand cmd_standard[] = {
    {"stuffcmds", Cmd_StuffCmds_f, "execute commandline parameters (must be present in morvo.rc script)"},
    {"exec", Cmd_Exec_f, "execute a script file"},
    {"echo", Cmd_Echo_f, "print a message to the console (useful in scripts)"},
    {"alias", Cmd_Alias_f,
     "create a script function (parameters are passed in as $X (being X a number), $* for all parameters, $X- for "
     "all parameters starting from $X). Without arguments show the list of all alias"},
    {"unalias", Cmd_Unalias_f, "remove an alias"},
    {"cmd", Cmd_Cmd_f, "send a console commandline to the server (used by some mods)"},
    {"wait", Cmd_Wait_f, "make script execution wait for next rendered frame"},
    {"set", Cvar_Set_f, "create or change the value of a console variable"},
    {"seta", Cvar_SetA_f, "create or change the value of a console variable that will be saved to config.cfg"},
    {"cmdlist", Cmd_List_f,
     "lists all console commands beginning with the specified prefix or matching the specified wildcard pattern"},
    {"cvarlist", Cvar_List_f,
     "lists all console variables beginning with the specified prefix or matching the specified wildcard pattern"},
    {"apropos", Cmd_Apropos_f,
     "lists all console variables/commands/aliases containing the specified string in the name or description"},
    {"cvar_lockdefaults", Cvar_LockDefaults_f,
     "stores the current values of all cvars into their default values, only used once during startup after "
     "parsing default.cfg"},
    {"cvar_resettodefaults_all", Cvar_ResetToDefaultsAll_f, "sets all cvars to their locked default values", CMD_LOCAL},
    {"cvar_resettodefaults_nosaveonly", Cvar_ResetToDefaultsNoSaveOnly_f,
     "sets all non-saved cvars to their locked default values (variables that will not be saved to config.cfg)",
     CMD_LOCAL},
    {"cvar_resettodefaults_saveonly", Cvar_ResetToDefaultsSaveOnly_f,
     "sets all saved cvars to their locked default values (variables that will be saved to config.cfg)", CMD_LOCAL},
    {"cprint", Cmd_Cprint_f, "print something at the screen center"},
    {"defer", Cmd_Defer_f, "execute a command in the future"},
    {"toggle", Cmd_Toggle_f, "toggles a console variable's values (use for more info)"},
};

// Until this has run, none of the commands in the table can be found by name, exec and alias among
// them.
void Cmd_RegisterStandardCommands() {
  for (const StandardCommand& c : cmd_standard) Cmd_AddCommand(c.name, c.handler, c.description, c.flags);
}
