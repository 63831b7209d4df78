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

// Expands the alias with the current command's words and inserts the result
// in front of the command buffer.
void Cmd_ExecuteAlias(const CommandAlias* alias);
