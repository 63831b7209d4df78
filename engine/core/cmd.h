// The command buffer, command registration, tokenizing of command lines,
// $-expansion, dispatch, deferred commands, aliases and the built-in
// command-buffer commands.
#pragma once
#include <cstddef>
#include <cstdint>

using CommandHandler = void (*)();

enum CmdSource : int {
  CmdSource_Client = 0,   // a string command a client sent to the server
  CmdSource_Console = 1,  // this machine's console, scripts and buffer
  CmdSource_Server = 2,   // text a server or a demo stuffed: runs with the server's rights only
};

// Rules kept with a command's registration.
enum : uint32_t {
  CMD_LOCAL = 1,  // refused from server text: writes files, sends packets, binds keys
};

struct ConsoleCommand {
  ConsoleCommand* next;
  const char* name;
  const char* description;
  CommandHandler consolefunction;
  CommandHandler clientfunction;
  int csqcfunc;  // also defined by the client-side program
  uint32_t flags;  // CMD_ rules
};

struct CommandAlias {
  CommandAlias* next;
  char name[32];
  char* value;  // always ends with a line feed
  CmdSource source;  // who defined it: a server's alias runs with the server's rights
};

enum : int {
  CBUF_MAXSIZE = 655360,
  CMD_MAX_ARGS = 80,
  CMD_TOKENIZELENGTH = 16464,
  CMD_MAXLINE = 16384,
};

extern CmdSource cmd_source;

// Bounds for runs that must end quickly (fuzzing): asked before the executor
// reads each word of a line or of an alias's arguments, and before each alias
// runs; false ends the words there, or skips the alias. Both allow by default.
struct CmdBudget {
  bool (*word)();
  bool (*alias)(const CommandAlias* alias);
};
extern CmdBudget cmd_budget;
extern ConsoleCommand* cmd_functions;
extern CommandAlias* cmd_alias;

void Cmd_InitPool();
void Cmd_RegisterStandardCommands();
void Cmd_FreePool();

// Text keeps its source in the buffer; text queued while a server's line runs
// (exec, aliases, toggles) stays the server's whatever source is asked.
void Cbuf_AddText(const char* text);
void Cbuf_PrependText(const char* text);
void Cbuf_AddTextFrom(const char* text, CmdSource source);
void Cbuf_PrependTextFrom(const char* text, CmdSource source);
// The source text queued now gets: the server's while one of its lines runs.
CmdSource Cbuf_InsertionSource(CmdSource asked);
// True (with one console line naming it) when the running line came from
// server text and `name` is kept from it.
bool Cmd_RefusedFromServer(const char* name, bool local);
void Cbuf_RunBuffer();
void Cbuf_RunDeferred();
bool Cbuf_IsEmpty();
void Cbuf_Clear();

void Cmd_RunLine(const char* line, CmdSource source);
void Cmd_AddCommand(const char* name, CommandHandler function, const char* description, uint32_t flags = 0);
void Cmd_AddCommandWithClient(const char* name, CommandHandler consolefunction, CommandHandler clientfunction,
                              const char* description, uint32_t flags = 0);

int Cmd_ArgCount();
const char* Cmd_ArgAt(int n);
const char* Cmd_ArgText();
int Cmd_CheckParm(const char* word);
int Cmd_IsCommand(const char* name);

const char* Cmd_FirstCompletion(const char* prefix);
int Cmd_CountCompletions(const char* prefix);
const char** Cmd_CompletionList(const char* prefix);
void Cmd_PrintCompletions(const char* prefix);
const char* Cmd_FirstAliasCompletion(const char* prefix);
int Cmd_CountAliasCompletions(const char* prefix);
const char** Cmd_AliasCompletionList(const char* prefix);
void Cmd_PrintAliasCompletions(const char* prefix);

void Cmd_ClearClientProgramFlags();
int Cmd_EscapeArgument(char* output, size_t outputsize, const char* text, const char* escapeset);
void Cmd_SendToServer(const char* text);

void Cmd_StuffCommandLine();
bool Cmd_StuffCmdsDone();  // the once-flag of stuffcmds
const char* Cmd_AliasVariableValue(const char* name, const CommandAlias* alias, bool* islist);
const char* Cmd_ExpandAliasVariable(const char* name, size_t length, const CommandAlias* alias);
const char* Cmd_ExpandVariable(const char* name, size_t length, bool dollaratend);

void Cmd_StuffCmds_f();
void Cmd_Exec_f();
void Cmd_Echo_f();
void Cmd_Alias_f();
void Cmd_Unalias_f();
void Cmd_Cmd_f();
void Cmd_Wait_f();
void Cmd_List_f();
void Cmd_Apropos_f();
void Cmd_Cprint_f();
void Cmd_Defer_f();
void Cmd_Toggle_f();
