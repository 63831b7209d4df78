// The host: start-up order, the frame loop, shutdown, the engine error
// routine, the frame abort and messages to the server's clients.
#pragma once
#include <csetjmp>
#include "core/console.h"
#include "core/cvar.h"
#include "core/sys.h"

extern int Host_FrameCount;   // completed host frames; 0 during start-up
extern bool host_quitting;
extern bool host_shuttingdown;
extern bool host_videostarted;
extern char host_versionstring[128];  // game name, platform and build stamp
extern const char host_buildstamp[];
extern double host_realtime;          // clock time of the current loop pass
extern double host_starttime;         // clock time the loop started
extern bool host_noclip_anglehack;    // set while flying in no-clip: the client's mouse look moves up and down

extern Cvar host_framerate;
extern Cvar host_speeds;
extern Cvar host_maxwait;
extern Cvar cl_minfps;
extern Cvar cl_minfps_fade;
extern Cvar cl_minfps_qualitymax;
extern Cvar cl_minfps_qualitymin;
extern Cvar cl_minfps_qualitypower;
extern Cvar cl_minfps_qualityscale;
extern Cvar cl_maxfps;
extern Cvar cl_maxfps_alwayssleep;
extern Cvar cl_maxidlefps;
extern Cvar sv_writepicture_quality;

// Start-up and shutdown (host.cpp).
void Host_FillCoreAsksHost();  // the host's entries of core/hooks.h
void Host_FillFsAsksHost();    // fs/fs_hooks.h
void Host_FillHookTables();    // every table answered from start-up on, first thing in Host_Init
void Host_Init();
void Host_InitServerSlots();
void Host_EnsureVideoStarted();
void Host_Shutdown();
void Host_WriteConfig();
void Host_WriteConfigTo(const char* name);
void Host_SaveConfig_f();
void Host_LoadConfig_f();
// The engine's error routine for a failed operation: prints
// "Host_Error: <message>" and returns. Nothing is unwound for the caller:
// it abandons its operation and returns at once (false, null or nothing, as
// its own contract says), and so does each caller up to the one that
// started the operation, leaving state as sound as before it. A program
// instance's Error hook is this routine; the interpreter then abandons the
// run, and server code that called into the program checks
// SV_ProgramIsCurrent (server/sv_phys.h) before going on. Only
// Sys_FatalError ends the program.
void Host_RaiseError(const char* format, ...) NF_PRINTF(1, 2);
// Ends the open program entries (vm/vm.h: the jump skips their ends) and
// jumps to the live abort point.
[[noreturn]] void Host_AbortFrame();

// The point Host_AbortFrame jumps back to. Whoever sets it (a loop pass,
// the end of start-up, shutdown) marks it live while its frame is active.
extern std::jmp_buf host_abortpoint;
extern bool host_abortpoint_live;

// The frame loop (host_frame.cpp). Host_Main is Host_Init, Host_StartLoop
// and Host_RunPass forever.
[[noreturn]] void Host_Main();
void Host_StartLoop();
void Host_RunPass();
void Host_RunConsoleInput();
const char* Host_TimingReport();

// The game's console commands (quit, map, status, ...) and their cvars.
void Host_RegisterCommands();
// An empty handler, for commands that exist but do nothing in this run.
void Host_NoOperation_f();
// The client's copy of a MW server's info text and its team-play value.
void Host_SetServerInfo(const char* text);
// connect and reconnect (host_cmd_connect.cpp).
void Host_RegisterConnectCommands();
// rcon_password, rcon_address, rcon_secure and their commands (host_rcon.cpp).
void Host_RegisterRconCommands();
// prespawn, spawn and begin (host_cmd_signon.cpp).
void Host_RegisterSignonCommands();
// map (host_cmd_map.cpp); whether cheats work on the level it started.
void Host_RegisterMapCommand();
extern bool host_cheatsallowed;

// Messages to the server's clients and server shutdown (host_client.cpp);
// they work on the current slot, host_client_slot.
void Host_PrintToClient(const char* text);
void Host_PrintfToClient(const char* format, ...) NF_PRINTF(1, 2);
void Host_BroadcastPrint(const char* text);
void Host_BroadcastPrintf(const char* format, ...) NF_PRINTF(1, 2);
void Host_StuffTextToClient(const char* format, ...) NF_PRINTF(1, 2);
void Host_DropClient(bool crash);
void Host_ShutdownServer();

// Saved games (savegame.cpp): writes the current VM instance to a file below
// the write directory (a crash dump unless the instance is the server);
// registers `save` and `load`.
void Host_SaveGameTo(const char* name);
void Host_RegisterSaveCommands();
