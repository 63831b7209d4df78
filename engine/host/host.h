// The host: start-up order, the frame loop, shutdown, the engine error
// routine, the frame abort and messages to the server's clients.
#pragma once
#include "core/cvar.h"
#include "core/sys.h"

extern int Host_FrameCount;   // completed host frames; 0 during start-up
extern bool host_quitting;
extern bool host_shuttingdown;

extern Cvar developer;
extern Cvar developer_extra;
extern Cvar developer_insane;
extern Cvar developer_loadfile;
extern Cvar developer_loading;
extern Cvar developer_entityparsing;
extern Cvar timestamps;
extern Cvar timeformat;

[[noreturn]] void Host_Main();
void Host_Init();
void Host_Shutdown();
void Host_RaiseError(const char* format, ...) NF_PRINTF(1, 2);
[[noreturn]] void Host_AbortFrame();
void Host_EnsureVideoStarted();

void Host_PrintToClient(const char* text);
void Host_BroadcastPrint(const char* text);
void Host_BroadcastPrintf(const char* format, ...) NF_PRINTF(1, 2);
