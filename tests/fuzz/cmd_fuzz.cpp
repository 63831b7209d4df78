// A script through the command buffer, as a config file, a mod's
// "stuffcmd" or the console meets it: the text is queued and run for a few
// frames (so "wait" and "defer" come due), and its first lines also run as
// string commands from a client. Commands that read or write files (the
// game directory's among them) or send to the network do nothing here, and
// the variables that open the log file or the UDP log are read-only; so do
// the memory dumps, which parse nothing and only make inputs slow. Each
// input's variables, aliases and buffers are put back afterwards.
//
// A script that loops ("alias a a; a") runs a million alias expansions
// before the executor cuts it off: seconds in this instrumented build, and
// minutes for an alias that grows the buffer each time. The executor's
// budget (cmd_budget) ends each input after a fixed number of words or alias
// runs, as if the buffer had then been cleared.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/cmd.h"
#include "core/cvar.h"
#include "core/console.h"
#include "fuzz_support.h"

static void DoNothing() {}

enum : int { WORD_BUDGET = 4096, ALIAS_BUDGET = 64 };
static int words_left = WORD_BUDGET;
static int aliases_left = ALIAS_BUDGET;

static bool Fuzz_AliasMayRun(const CommandAlias*) {
  if (aliases_left <= 0) {
    Cbuf_Clear();
    return false;
  }
  aliases_left--;
  return true;
}

static bool Fuzz_WordMayBeRead() {
  if (words_left <= 0) {
    Cbuf_Clear();
    return false;
  }
  words_left--;
  return true;
}

static CommandHandler original_set;
static CommandHandler original_seta;

// New variables are never freed (the reset only empties them): creating one
// per input would make every later input slower, so only one-character names
// may be created.
static bool MayCreate() { return Cmd_ArgCount() < 2 || Cvar_Lookup(Cmd_ArgAt(1)) || strlen(Cmd_ArgAt(1)) <= 1; }
static void Set() {
  if (MayCreate()) original_set();
}
static void SetA() {
  if (MayCreate()) original_seta();
}

static void Prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  Fuzz_StartCore();
  cmd_budget = {Fuzz_WordMayBeRead, Fuzz_AliasMayRun};
  static const char* const disabled[] = {"exec",    "condump",  "maps",    "cmd",
                                         "memlist", "memstats", "gamedir", "fs_rescan"};
  for (ConsoleCommand* c = cmd_functions; c; c = c->next) {
    for (const char* name : disabled)
      if (!strcmp(c->name, name)) c->consolefunction = c->clientfunction = DoNothing;
    if (!strcmp(c->name, "set")) original_set = c->consolefunction, c->consolefunction = Set;
    if (!strcmp(c->name, "seta")) original_seta = c->consolefunction, c->consolefunction = SetA;
  }
  for (const char* name : {"log_file", "log_dest_udp"})
    if (Cvar* v = Cvar_Lookup(name)) v->flags |= CVAR_READONLY;
  Fuzz_MarkStart();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  words_left = WORD_BUDGET;
  aliases_left = ALIAS_BUDGET;
  std::string script(reinterpret_cast<const char*>(data), size);
  script.resize(strlen(script.c_str()));
  Cbuf_AddText(script.c_str());
  for (int frame = 0; frame < 4 && !Cbuf_IsEmpty(); frame++) Cbuf_RunBuffer();
  Cbuf_Clear();

  // The same text as a server's, joined to the player's, with the aliases it
  // left keeping their sources.
  words_left = WORD_BUDGET;
  aliases_left = ALIAS_BUDGET;
  size_t half = script.size() / 2;
  Cbuf_AddTextFrom(script.substr(0, half).c_str(), CmdSource_Server);
  Cbuf_AddText(script.substr(half).c_str());
  for (int frame = 0; frame < 4 && !Cbuf_IsEmpty(); frame++) Cbuf_RunBuffer();
  Cbuf_Clear();

  // A client's string commands arrive one line at a time.
  size_t start = 0;
  for (int n = 0; n < 4 && start < script.size(); n++) {
    size_t end = script.find('\n', start);
    std::string line = script.substr(start, end == std::string::npos ? std::string::npos : end - start);
    Cmd_RunLine(line.c_str(), CmdSource_Client);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  words_left = WORD_BUDGET;
  aliases_left = ALIAS_BUDGET;
  Fuzz_RestoreStart();
  return 0;
}
