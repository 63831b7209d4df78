// Placeholder host until host start-up and the frame loop land: the core
// starts, the command line's commands run, typed lines run, quit exits.
#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/mem.h"
#include "core/text.h"
#include "host/host.h"

// Runs the engine as a bare console program. Host_Init brings the core up and queues the command
// line's commands, then Host_Main loops over typed lines, the command buffer and a short sleep.
// Host_Shutdown takes the parts down again, and the quit command uses the shared flag
// host_quitting to refuse a second request. The client-facing routines have empty bodies.
int Host_FrameCount = 0;
bool host_quitting = false;
bool host_shuttingdown = false;

Cvar developer = {CVAR_SAVE, "developer", "0", "prints debugging messages and information (recommended for all developers and level designers)"};
Cvar developer_extra = {0, "developer_extra", "0", "prints additional debugging messages, often very verbose!"};
Cvar developer_insane = {0, "developer_insane", "0", "prints huge streams of information about internal workings, entire contents of files being read/written, etc.  Not recommended!"};
Cvar developer_loadfile = {0, "developer_loadfile", "0", "prints name and size of every file loaded via the FS_LoadFile function (which is almost everything)"};
Cvar developer_loading = {0, "developer_loading", "0", "prints information about files as they are loaded or unloaded successfully"};
Cvar developer_entityparsing = {0, "developer_entityparsing", "0", "prints detailed network entities information each time a packet is received"};
Cvar timestamps = {CVAR_SAVE, "timestamps", "0", "prints timestamps on console messages"};
Cvar timeformat = {CVAR_SAVE, "timeformat", "[%Y-%m-%d %H:%M:%S] ", "time format to use on timestamped console messages"};

// Prints the formatted message and returns, so code after a call still runs.
void Host_RaiseError(const char* format, ...) {
  char message[16384];
  va_list args;
  va_start(args, format);
  Text_VSnprintf(message, sizeof(message), format, args);
  va_end(args);
  Con_PrintFormat("Host_Error: %s\n", message);
}

void Host_AbortFrame() { Sys_FatalError("Host_AbortFrame without a host loop"); }
void Host_EnsureVideoStarted() {}
void Host_PrintToClient(const char*) {}
void Host_BroadcastPrint(const char*) {}
void Host_BroadcastPrintf(const char*, ...) {}

void Host_Shutdown() {
  if (host_shuttingdown) {
    Con_PrintText("recursive shutdown\n");
    return;
  }
  // Set before the teardown, so that a call arriving while the parts below are being freed stops
  // at the test above instead of freeing them twice.
  host_shuttingdown = true;
  Cmd_FreePool();
  Sys_PlatformShutdown();
  Con_CloseLog();
  Con_Destroy();
  Mem_ShutdownSystem();
}

static void Host_Quit_f() {
  if (host_quitting) {
    Con_PrintText("shutting down already!\n");
    return;
  }
  Sys_ExitProgram(0);
}

void Host_Init() {
  // Memory opens this sequence and closes Host_Shutdown, so the command and console parts live
  // entirely within its lifetime.
  Mem_InitSystem();
  Cmd_InitPool();
  Mem_InitCommands();
  Con_Create();
  Cmd_RegisterStandardCommands();
  Sys_RegisterCvars();
  Args_RegisterCmdline();
  Sys_InitTerminal();
  Game_SelectMode();
  for (Cvar* v : {&developer, &developer_extra, &developer_insane, &developer_loadfile, &developer_loading,
                  &developer_entityparsing, &timestamps, &timeformat})
    Cvar_RegisterVariable(v);
  Cmd_AddCommand("quit", Host_Quit_f, "quit the game");
  cls.state = ca_dedicated;
  // Queued after the registrations above, so that commands from the command line find the
  // variables and quit already known.
  Cbuf_AddText("stuffcmds\n");
  Cbuf_RunBuffer();
}

void Host_Main() {
  Host_Init();
  for (;;) {
    while (const char* line = Sys_ReadConsoleInput()) {
      Cbuf_AddText(line);
      // The newline ends the command, so two lines read in one pass stay separate in the buffer.
      Cbuf_AddText("\n");
    }
    Cbuf_RunBuffer();
    Host_FrameCount++;
    // 10000 microseconds are 10 ms, which holds the loop to about 100 passes a second.
    Sys_SleepMicroseconds(10000);
  }
}
