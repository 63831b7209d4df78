// The command executor: the command buffer, cut into lines that are
// expanded, split into the current words and dispatched to a command, an
// alias or a console variable, or sent on to the server.
#include "core/cmd.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>
#include "core/cmd_local.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"

CmdSource cmd_source = CmdSource_Console;
CmdBudget cmd_budget = {[] { return true; }, [](const CommandAlias*) { return true; }};
ConsoleCommand* cmd_functions = nullptr;
bool cbuf_wait = false;
DeferredCommand* cbuf_deferred = nullptr;

static MemPool* cmd_pool;

// The buffer's text occupies [cbuf_start, cbuf_start + cbuf_size) anywhere in
// the array, so that lines leave from the front and insertions arrive there
// without moving the whole text each time.
static char cbuf_text[CBUF_MAXSIZE];
// The source of each byte of cbuf_text, so that a server's text keeps its
// rights however it is queued or joined with other text.
static unsigned char cbuf_source[CBUF_MAXSIZE];
// How many scripts deep each byte of cbuf_text was run (0 outside any
// script), so that a script that runs itself ends at a bound however its
// text is queued.
static unsigned char cbuf_depth[CBUF_MAXSIZE];
static int cbuf_line_scriptdepth;  // that of the line being run
// The file each depth's script came from: the text at the front of the
// buffer is the innermost open script's, so the latest name at each depth
// is that of the script open there.
static char cbuf_script_names[CMD_MAX_SCRIPT_DEPTH + 1][128];
static int cbuf_start;
static int cbuf_size;

// The command being executed.
struct CmdArgs {
  int count;
  const char* words[CMD_MAX_ARGS];
  const char* text;  // the line after the command name, or null
};
static CmdArgs cmd_args;
static char cmd_wordspace[CMD_TOKENIZELENGTH];
static int cmd_wordspace_used;
static int cmd_line_depth;

// A loop whose buffer never grows (an alias that runs itself) would never
// leave one buffer run. Every growing expansion adds at least one byte, so a
// growing loop reaches the buffer's overflow long before this many
// expansions; only loops that never grow are cut off by it. A server's text
// gets far fewer, so that what it stuffs cannot hold the client's frame.
enum : int { CMD_MAX_ALIAS_RUNS = 1 << 20, CMD_MAX_SERVER_ALIAS_RUNS = 1 << 12 };
static int cmd_alias_runs;
static int cmd_server_alias_runs;
// Set by the first overflow of a buffer run: the run stops there, so that a
// self-copying alias cannot print one overflow line per copy.
static bool cbuf_running;
static bool cbuf_overflowed;

static const char cmd_namechars[] = "#*0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-";

void Cmd_InitPool() {
  cmd_pool = MEM_ALLOCPOOL("commands", 0, nullptr);
  cbuf_start = cbuf_size = 0;
  cbuf_wait = false;
}

void Cmd_FreePool() {
  if (cmd_pool) MEM_FREEPOOL(&cmd_pool);
  cmd_pool = nullptr;
  cmd_functions = nullptr;
}

// Moves the text so that `front` bytes fit before it and `back` bytes after
// it; callers have checked that the total fits.
static void Cbuf_MakeRoom(int front, int back) {
  if (cbuf_start >= front && CBUF_MAXSIZE - cbuf_start - cbuf_size >= back) return;
  int spare = CBUF_MAXSIZE - cbuf_size - front - back;
  int newstart = front + spare / 2;
  memmove(cbuf_text + newstart, cbuf_text + cbuf_start, static_cast<size_t>(cbuf_size));
  memmove(cbuf_source + newstart, cbuf_source + cbuf_start, static_cast<size_t>(cbuf_size));
  memmove(cbuf_depth + newstart, cbuf_depth + cbuf_start, static_cast<size_t>(cbuf_size));
  cbuf_start = newstart;
}

static bool Cbuf_Fits(size_t length) {
  if (length + static_cast<size_t>(cbuf_size) >= static_cast<size_t>(CBUF_MAXSIZE)) {
    if (!cbuf_overflowed) Con_PrintText("Cbuf_AddText: overflow\n");
    if (cbuf_running) cbuf_overflowed = true;
    return false;
  }
  return true;
}

CmdSource Cbuf_InsertionSource(CmdSource asked) {
  if (asked == CmdSource_Server || (cmd_line_depth > 0 && cmd_source == CmdSource_Server)) return CmdSource_Server;
  return CmdSource_Console;
}

// Text queued by a line belongs to the script that line came from.
int Cbuf_ScriptDepth() { return cmd_line_depth > 0 ? cbuf_line_scriptdepth : 0; }

void Cbuf_AddText(const char* text) { Cbuf_AddTextFrom(text, CmdSource_Console); }

void Cbuf_AddTextFrom(const char* text, CmdSource source) {
  size_t length = strlen(text);
  if (!Cbuf_Fits(length)) return;
  Cbuf_MakeRoom(0, static_cast<int>(length));
  memcpy(cbuf_text + cbuf_start + cbuf_size, text, length);
  memset(cbuf_source + cbuf_start + cbuf_size, Cbuf_InsertionSource(source), length);
  memset(cbuf_depth + cbuf_start + cbuf_size, Cbuf_ScriptDepth(), length);
  cbuf_size += static_cast<int>(length);
}

// The whole insertion is refused when the old and new text together do not
// fit, so what was queued is never lost to it.
static void Cbuf_Prepend(const char* text, CmdSource source, int depth) {
  size_t length = strlen(text);
  if (!Cbuf_Fits(length)) return;
  Cbuf_MakeRoom(static_cast<int>(length), 0);
  cbuf_start -= static_cast<int>(length);
  memcpy(cbuf_text + cbuf_start, text, length);
  memset(cbuf_source + cbuf_start, Cbuf_InsertionSource(source), length);
  memset(cbuf_depth + cbuf_start, depth, length);
  cbuf_size += static_cast<int>(length);
}

void Cbuf_PrependText(const char* text) { Cbuf_Prepend(text, CmdSource_Console, Cbuf_ScriptDepth()); }

void Cbuf_PrependTextFrom(const char* text, CmdSource source) { Cbuf_Prepend(text, source, Cbuf_ScriptDepth()); }

void Cbuf_PrependScript(const char* text, const char* name) {
  const int depth = Cbuf_ScriptDepth() + 1;
  assert(depth <= CMD_MAX_SCRIPT_DEPTH);
  Text_Snprintf(cbuf_script_names[depth], sizeof(cbuf_script_names[depth]), "%s", name);
  Cbuf_Prepend(text, CmdSource_Console, depth);
}

int Cbuf_ScriptLoopDepth(const char* name) {
  char key[sizeof(cbuf_script_names[0])];
  Text_Snprintf(key, sizeof(key), "%s", name);
  const int current = Cbuf_ScriptDepth();
  for (int depth = 1; depth <= current; depth++) {
    if (!strcmp(cbuf_script_names[depth], key)) return depth;
    for (int inner = depth + 1; inner <= current; inner++)
      if (!strcmp(cbuf_script_names[depth], cbuf_script_names[inner])) return depth;
  }
  return 0;
}

static void Cbuf_Consume(int length) {
  cbuf_start += length;
  cbuf_size -= length;
  if (!cbuf_size) cbuf_start = 0;
}

void Cbuf_SkipScripts(int depth) {
  int length = 0;
  while (length < cbuf_size && cbuf_depth[cbuf_start + length] >= depth) length++;
  Cbuf_Consume(length);
}

bool Cbuf_IsEmpty() { return cbuf_size == 0; }

void Cbuf_Clear() {
  cbuf_start = cbuf_size = 0;
  cbuf_wait = false;
}

// Removes every byte a server queued, keeping this machine's own text in order.
static void Cbuf_DropServerText() {
  int kept = 0;
  for (int i = 0; i < cbuf_size; i++) {
    if (cbuf_source[cbuf_start + i] == CmdSource_Server) continue;
    cbuf_text[cbuf_start + kept] = cbuf_text[cbuf_start + i];
    cbuf_source[cbuf_start + kept] = cbuf_source[cbuf_start + i];
    cbuf_depth[cbuf_start + kept] = cbuf_depth[cbuf_start + i];
    kept++;
  }
  cbuf_size = kept;
  if (!cbuf_size) cbuf_start = 0;
}

static bool Cbuf_IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Length of the first line: up to a line end, or a ";" or "//" comment
// outside quotes.
static int Cbuf_LineLength(const char* text, int size) {
  bool quotes = false;
  bool comment = false;
  for (int i = 0; i < size; i++) {
    char c = text[i];
    if (c == '\r' || c == '\n') return i;
    if (comment) continue;
    if (c == '"') {
      quotes = !quotes;
    } else if (quotes) {
      if (c == '\\' && i + 1 < size && (text[i + 1] == '"' || text[i + 1] == '\\')) i++;
    } else if (c == ';') {
      return i;
    } else if (c == '/' && i + 1 < size && text[i + 1] == '/' && (i == 0 || Cbuf_IsBlank(text[i - 1]))) {
      comment = true;
    }
  }
  return size;
}

// Lines that define aliases and bindings keep their $-variables for the
// time the alias or binding is used.
static bool Cmd_KeepsVariables(const char* line) {
  while (*line == ' ' || *line == '\t') line++;
  for (const char* word : {"alias", "bind", "in_bind"}) {
    size_t n = strlen(word);
    if (!strncmp(line, word, n) && (line[n] == ' ' || line[n] == '\t')) return true;
  }
  return false;
}

const char* Cmd_ExpandVariable(const char* name, size_t length, bool dollaratend) {
  static char varname[CMD_MAXLINE];
  static char escaped[CMD_MAXLINE];
  if (length > CMD_MAXLINE - 1) length = CMD_MAXLINE - 1;
  memcpy(varname, name, length);
  varname[length] = 0;
  char* function = strchr(varname, ' ');
  if (function) *function++ = 0;

  if (!varname[0]) {
    if (!dollaratend) Con_PrintFormat("Warning: Could not expand $%s\n", varname);
    return nullptr;
  }
  const Cvar* variable;
  if (varname[0] == '$') {
    const Cvar* indirect = varname[1] ? Cvar_Lookup(varname + 1) : nullptr;
    if (!indirect || (indirect->flags & CVAR_PRIVATE) || !indirect->string[0]) {
      Con_PrintFormat("Warning: Could not expand $%s\n", varname);
      return nullptr;
    }
    variable = Cvar_Lookup(indirect->string);
  } else {
    variable = Cvar_Lookup(varname);
  }
  if (!variable || (variable->flags & CVAR_PRIVATE)) {
    Con_PrintFormat("Warning: Could not expand $%s\n", varname);
    return nullptr;
  }

  if (!function || !*function || !strcmp(function, "q")) {
    Cmd_EscapeArgument(escaped, sizeof(escaped), variable->string, "\"\\");
    return escaped;
  }
  if (strcmp(function, "asis")) Con_PrintFormat("Unknown variable function %s\n", function);
  return variable->string;
}

// Appends at most what still fits below `limit`.
static void Cmd_PutText(char* out, size_t* used, size_t limit, const char* text, size_t length) {
  if (length > limit - *used) length = limit - *used;
  memcpy(out + *used, text, length);
  *used += length;
}

// $-expansion of a buffer line; a line that outgrows the output is cut.
static void Cmd_ExpandLine(const char* in, char* out, size_t outsize) {
  size_t used = 0;
  const size_t limit = outsize - 1;
  while (*in && used < limit) {
    if (*in != '$') {
      out[used++] = *in++;
      continue;
    }
    if (in[1] == '$') {
      out[used++] = '$';
      in += 2;
      continue;
    }
    if (in[1] == '{') {
      const char* close = strchr(in + 2, '}');
      if (!close) {
        Cmd_PutText(out, &used, limit, in, strlen(in));
        break;
      }
      const char* value = Cmd_ExpandVariable(in + 2, static_cast<size_t>(close - (in + 2)), false);
      if (value)
        Cmd_PutText(out, &used, limit, value, strlen(value));
      else
        Cmd_PutText(out, &used, limit, in, static_cast<size_t>(close + 1 - in));
      in = close + 1;
      continue;
    }
    size_t length = strspn(in + 1, cmd_namechars);
    const char* value = Cmd_ExpandVariable(in + 1, length, in[1] == 0);
    if (value)
      Cmd_PutText(out, &used, limit, value, strlen(value));
    else
      Cmd_PutText(out, &used, limit, in, length + 1);
    in += length + 1;
  }
  out[used] = 0;
}

void Cbuf_RunBuffer() {
  static char line[CMD_MAXLINE];
  static char expanded[CMD_MAXLINE];
  cmd_wordspace_used = 0;
  cmd_alias_runs = cmd_server_alias_runs = 0;
  Cbuf_RunDeferred();
  cbuf_running = true;
  cbuf_overflowed = false;
  while (cbuf_size > 0) {
    const char* text = cbuf_text + cbuf_start;
    int length = Cbuf_LineLength(text, cbuf_size);
    if (length < CMD_MAXLINE) {
      memcpy(line, text, static_cast<size_t>(length));
      line[length] = 0;
    } else {
      Con_PrintText("Warning: console input buffer had an overlong line. Ignored.\n");
      line[0] = 0;
    }
    // A line with any of a server's bytes in it runs with the server's rights.
    CmdSource source = memchr(cbuf_source + cbuf_start, CmdSource_Server, static_cast<size_t>(length))
                           ? CmdSource_Server
                           : CmdSource_Console;
    cbuf_line_scriptdepth = cbuf_depth[cbuf_start];
    Cbuf_Consume(length < cbuf_size ? length + 1 : length);

    if (Cmd_KeepsVariables(line)) {
      Cmd_RunLine(line, source);
    } else {
      Cmd_ExpandLine(line, expanded, sizeof(expanded));
      Cmd_RunLine(expanded, source);
    }
    cbuf_line_scriptdepth = 0;
    if (cbuf_overflowed) {
      Cbuf_Clear();
      break;
    }
    if (cbuf_wait) {
      cbuf_wait = false;
      break;
    }
  }
  cbuf_running = false;
  cbuf_overflowed = false;
}

void Cbuf_RunDeferred() {
  double now = Sys_DoubleTime();
  DeferredCommand** link = &cbuf_deferred;
  while (DeferredCommand* deferred = *link) {
    if (deferred->due > now) {
      link = &deferred->next;
      continue;
    }
    Cbuf_AddTextFrom(deferred->text, deferred->source);
    Cbuf_AddTextFrom(";\n", deferred->source);
    *link = deferred->next;
    MEM_FREE(deferred->text);
    MEM_FREE(deferred);
  }
}

static void Cmd_Tokenize(const char* line) {
  cmd_args.count = 0;
  cmd_args.text = nullptr;
  const char* p = line;
  for (;;) {
    while (*p == ' ' || *p == '\t') p++;
    if (!*p || *p == '\r' || *p == '\n') return;
    if (cmd_args.count == 1) cmd_args.text = p;
    if (!cmd_budget.word() || !Parse_TokenConsole(&p)) return;
    if (cmd_args.count < CMD_MAX_ARGS) {
      size_t length = strlen(Parse_TokenBuffer);
      if (cmd_wordspace_used + length + 1 > static_cast<size_t>(CMD_TOKENIZELENGTH)) {
        Con_PrintFormat("Cmd_TokenizeString: ran out of %i character buffer space for command arguements\n",
                        CMD_TOKENIZELENGTH);
        return;
      }
      char* word = cmd_wordspace + cmd_wordspace_used;
      memcpy(word, Parse_TokenBuffer, length + 1);
      cmd_wordspace_used += static_cast<int>(length + 1);
      cmd_args.words[cmd_args.count++] = word;
    }
    if (!p) return;
  }
}

static ConsoleCommand* Cmd_FindCommandNoCase(const char* name) {
  for (ConsoleCommand* c = cmd_functions; c; c = c->next)
    if (!strcasecmp(c->name, name)) return c;
  return nullptr;
}

static void Cmd_Dispatch(const char* line) {
  Cmd_Tokenize(line);
  if (!cmd_args.count) return;
  const char* name = cmd_args.words[0];
  bool found = false;

  if (ConsoleCommand* command = Cmd_FindCommandNoCase(name)) {
    // Only this machine's own lines reach the client-side program; a remote
    // player's string command must not.
    if (command->csqcfunc && cmd_source != CmdSource_Client && core_asks_menu.offer_command(line)) return;
    if (cmd_source == CmdSource_Client) {
      if (command->clientfunction) {
        command->clientfunction();
        return;
      }
    } else {
      if (Cmd_RefusedFromServer(command->name, (command->flags & CMD_LOCAL) != 0)) {
        // one line said so; nothing runs
      } else if (command->consolefunction)
        command->consolefunction();
      else if (!command->clientfunction)
        Con_PrintFormat("Command \"%s\" can not be executed\n", name);
      else if (core_asks_client.connected())
        Cmd_Cmd_f();
      else
        Con_PrintFormat("Can not send command \"%s\", not connected.\n", name);
      found = true;
    }
  }

  if (cmd_source == CmdSource_Client) {
    Con_PrintFormat("player \"%s\" tried to %s\n", core_asks_host.client_name(), line);
    return;
  }

  for (CommandAlias* alias = cmd_alias; alias; alias = alias->next) {
    if (strcasecmp(alias->name, name)) continue;
    if (cmd_source == CmdSource_Server || alias->source == CmdSource_Server) {
      if (++cmd_server_alias_runs > CMD_MAX_SERVER_ALIAS_RUNS) {
        if (cmd_server_alias_runs == CMD_MAX_SERVER_ALIAS_RUNS + 1)
          Con_PrintFormat("Alias loop in server text: more than %i alias expansions in one frame, the server's "
                          "commands are dropped\n", CMD_MAX_SERVER_ALIAS_RUNS);
        Cbuf_DropServerText();
        return;
      }
    }
    if (++cmd_alias_runs <= CMD_MAX_ALIAS_RUNS) {
      if (cmd_budget.alias(alias)) Cmd_ExecuteAlias(alias);
    } else {
      if (cmd_alias_runs == CMD_MAX_ALIAS_RUNS + 1)
        Con_PrintFormat("Alias loop: more than %i alias expansions in one frame, the rest of the command buffer is "
                        "dropped\n", CMD_MAX_ALIAS_RUNS);
      Cbuf_Clear();
    }
    return;
  }
  if (found) return;

  if (!Cvar_Command() && core_asks_host.frame_count() > 0) Con_PrintFormat("Unknown command \"%s\"\n", name);
}

void Cmd_RunLine(const char* line, CmdSource source) {
  // A line run from inside a handler leaves the handler's own words intact.
  bool nested = cmd_line_depth > 0;
  CmdArgs outer = cmd_args;
  CmdSource outersource = cmd_source;
  int outerused = cmd_wordspace_used;

  cmd_line_depth++;
  cmd_source = source;
  Cmd_Dispatch(line);
  cmd_line_depth--;

  cmd_wordspace_used = outerused;
  if (nested) {
    cmd_args = outer;
    cmd_source = outersource;
  }
}

bool Cmd_RefusedFromServer(const char* name, bool local) {
  if (!local || cmd_line_depth == 0 || cmd_source != CmdSource_Server) return false;
  Con_PrintFormat("Refused server command \"%s\"\n", name);
  return true;
}

void Cmd_AddCommand(const char* name, CommandHandler function, const char* description, uint32_t flags) {
  Cmd_AddCommandWithClient(name, function, nullptr, description, flags);
}

void Cmd_AddCommandWithClient(const char* name, CommandHandler consolefunction, CommandHandler clientfunction,
                              const char* description, uint32_t flags) {
  if (Cvar_Lookup(name)) {
    Con_PrintFormat("Cmd_AddCommand: %s already defined as a var\n", name);
    return;
  }
  for (ConsoleCommand* c = cmd_functions; c; c = c->next) {
    if (strcmp(c->name, name)) continue;
    if (consolefunction || clientfunction)
      Con_PrintFormat("Cmd_AddCommand: %s already defined\n", name);
    else
      c->csqcfunc = 1;  // the client-side program takes it over
    return;
  }
  ConsoleCommand* command = static_cast<ConsoleCommand*>(MEM_ALLOC(cmd_pool, sizeof(ConsoleCommand)));
  command->name = name;
  command->description = description ? description : "";
  command->consolefunction = consolefunction;
  command->clientfunction = clientfunction;
  command->csqcfunc = (!consolefunction && !clientfunction) ? 1 : 0;
  command->flags = flags;
  ConsoleCommand** link = &cmd_functions;
  while (*link && strcmp((*link)->name, name) < 0) link = &(*link)->next;
  command->next = *link;
  *link = command;
}

int Cmd_ArgCount() { return cmd_args.count; }

const char* Cmd_ArgAt(int n) { return (n >= 0 && n < cmd_args.count) ? cmd_args.words[n] : ""; }

const char* Cmd_ArgText() { return cmd_args.text; }

int Cmd_CheckParm(const char* word) {
  if (!word) {
    Con_PrintText("Cmd_CheckParm: NULL");
    return 0;
  }
  for (int i = 1; i < cmd_args.count; i++)
    if (!strcasecmp(word, cmd_args.words[i])) return i;
  return 0;
}

int Cmd_IsCommand(const char* name) {
  if (!name) return 0;
  for (ConsoleCommand* c = cmd_functions; c; c = c->next)
    if (!strcmp(c->name, name)) return 1;
  return 0;
}

const char* Cmd_FirstCompletion(const char* prefix) {
  size_t length = strlen(prefix);
  if (!length) return nullptr;
  for (ConsoleCommand* c = cmd_functions; c; c = c->next)
    if (!strncasecmp(prefix, c->name, length)) return c->name;
  return nullptr;
}

int Cmd_CountCompletions(const char* prefix) {
  size_t length = strlen(prefix);
  if (!length) return 0;
  int count = 0;
  for (ConsoleCommand* c = cmd_functions; c; c = c->next)
    if (!strncasecmp(prefix, c->name, length)) count++;
  return count;
}

const char** Cmd_CompletionList(const char* prefix) {
  size_t length = strlen(prefix);
  int count = Cmd_CountCompletions(prefix);
  const char** list = static_cast<const char**>(MEM_ALLOC(Mem_TemporaryPool, (count + 1) * sizeof(const char*)));
  int n = 0;
  for (ConsoleCommand* c = cmd_functions; c && n < count; c = c->next)
    if (!strncasecmp(prefix, c->name, length)) list[n++] = c->name;
  list[n] = nullptr;
  return list;
}

void Cmd_PrintCompletions(const char* prefix) {
  size_t length = strlen(prefix);
  for (ConsoleCommand* c = cmd_functions; c; c = c->next)
    if (!strncasecmp(prefix, c->name, length)) Con_PrintFormat("^2%s^7: %s\n", c->name, c->description);
}

const char* Cmd_FirstAliasCompletion(const char* prefix) {
  size_t length = strlen(prefix);
  if (!length) return nullptr;
  for (CommandAlias* a = cmd_alias; a; a = a->next)
    if (!strncasecmp(prefix, a->name, length)) return a->name;
  return nullptr;
}

int Cmd_CountAliasCompletions(const char* prefix) {
  size_t length = strlen(prefix);
  if (!length) return 0;
  int count = 0;
  for (CommandAlias* a = cmd_alias; a; a = a->next)
    if (!strncasecmp(prefix, a->name, length)) count++;
  return count;
}

const char** Cmd_AliasCompletionList(const char* prefix) {
  size_t length = strlen(prefix);
  int count = Cmd_CountAliasCompletions(prefix);
  const char** list = static_cast<const char**>(MEM_ALLOC(Mem_TemporaryPool, (count + 1) * sizeof(const char*)));
  int n = 0;
  for (CommandAlias* a = cmd_alias; a && n < count; a = a->next)
    if (!strncasecmp(prefix, a->name, length)) list[n++] = a->name;
  list[n] = nullptr;
  return list;
}

void Cmd_PrintAliasCompletions(const char* prefix) {
  size_t length = strlen(prefix);
  for (CommandAlias* a = cmd_alias; a; a = a->next)
    if (!strncasecmp(prefix, a->name, length)) Con_PrintFormat("^5%s^7: %s", a->name, a->value);
}

void Cmd_ClearClientProgramFlags() {
  for (ConsoleCommand* c = cmd_functions; c; c = c->next) c->csqcfunc = 0;
}

int Cmd_EscapeArgument(char* output, size_t outputsize, const char* text, const char* escapeset) {
  if (!outputsize) return 0;
  size_t used = 0;
  for (; *text; text++) {
    char c = *text;
    bool doubled = (c == '"' || c == '\\' || c == '$') && strchr(escapeset, c);
    if (used + (doubled ? 3 : 2) > outputsize) {
      output[used] = 0;
      return 0;
    }
    if (doubled) output[used++] = c == '$' ? '$' : '\\';
    output[used++] = c;
  }
  output[used] = 0;
  return 1;
}

// Appends the text of a chat macro letter; false for letters without one.
static bool Cmd_AppendChatMacro(std::string& out, char letter) {
  char text[128];
  ChatMacroState state;
  core_asks_client.chat_state(&state);
  int items = state.items;
  switch (letter) {
    case 'h': snprintf(text, sizeof(text), "%i", state.health); break;
    case 'a': snprintf(text, sizeof(text), "%i", state.armor); break;
    case 'x': snprintf(text, sizeof(text), "%i", state.rockets); break;
    case 'c': snprintf(text, sizeof(text), "%i", state.cells); break;
    case 'l': core_asks_client.describe_location(text, sizeof(text), false); break;
    case 'd': core_asks_client.describe_location(text, sizeof(text), true); break;
    case 't': {
      double minutes = floor(state.time / 60);
      snprintf(text, sizeof(text), "%.0f:%.0f", minutes, state.time - minutes * 60);
      break;
    }
    case 'r':
      snprintf(text, sizeof(text), "%s",
               (items & 0x20) ? (state.rockets == 0 ? "I need rockets" : "I have RL") : "I need RL");
      break;
    case 'w':
      snprintf(text, sizeof(text), "%s:%s:%s:%s:%s:%s", (items & 0x2) ? "SSG" : "", (items & 0x4) ? "NG" : "",
               (items & 0x8) ? "SNG" : "", (items & 0x10) ? "GL" : "", (items & 0x20) ? "RL" : "",
               (items & 0x40) ? "LG" : "");
      break;
    case 'p': {
      std::string held;
      for (auto [bit, name] : {std::pair{0x400000, "quad"}, std::pair{0x100000, "pent"}, std::pair{0x80000, "eyes"}})
        if (items & bit) {
          if (!held.empty()) held += ' ';
          held += name;
        }
      snprintf(text, sizeof(text), "%s", held.c_str());
      break;
    }
    default:
      return false;
  }
  out += text;
  return true;
}

void Cmd_SendToServer(const char* text) {
  if (!core_asks_client.connected()) {
    Con_PrintFormat("Can't \"%s\", not connected\n", text);
    return;
  }
  bool chat = !strncmp(text, "say ", 4) || !strncmp(text, "say_team ", 9);
  if (!chat || !core_asks_client.chat_macros()) {
    core_asks_client.send_string_command(text);
    return;
  }
  std::string out;
  for (const char* p = text; *p; p++) {
    if (*p == '%' && p[1]) {
      // Anything but a macro letter goes out as both characters.
      if (!Cmd_AppendChatMacro(out, p[1])) {
        out += '%';
        out += p[1];
      }
      p++;
      continue;
    }
    out += *p;
  }
  core_asks_client.send_string_command(out.c_str());
}
