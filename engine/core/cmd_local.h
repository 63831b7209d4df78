// State shared by the command executor (cmd.cpp) and the built-in buffer
// commands and aliases (cmd_builtins.cpp); not for other subsystems.
#pragma once
#include "core/cmd.h"

struct DeferredCommand {
  DeferredCommand* next;
  char* text;  // in Mem_TemporaryPool
  double due;  // Sys_DoubleTime seconds
  CmdSource source;
};

extern bool cbuf_wait;                  // set by wait: the rest of the buffer runs next frame
extern DeferredCommand* cbuf_deferred;  // in the order of their creation

// How deep scripts may run scripts (exec inside an exec'd file): far more
// than honest configurations nest, few enough that a script that runs
// itself ends at once.
enum : int { CMD_MAX_SCRIPT_DEPTH = 32 };
// How many scripts deep the line being run is (0 outside any script).
int Cbuf_ScriptDepth();
// Inserts the text of the script file `name` in front of the buffer, one
// level deeper than the line that runs it; the caller has checked the depth.
void Cbuf_PrependScript(const char* text, const char* name);
// Where a loop of scripts starts that running the script file `name` from
// the line being run would go on: the outermost depth whose script is open
// again deeper, or is that file; 0 when no script repeats.
int Cbuf_ScriptLoopDepth(const char* name);
// Drops what the scripts open at `depth` and deeper have left at the front
// of the buffer.
void Cbuf_SkipScripts(int depth);

// Expands the alias with the current command's words and inserts the result
// in front of the command buffer.
void Cmd_ExecuteAlias(const CommandAlias* alias);
