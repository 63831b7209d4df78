// Placeholder game console commands until they land: quit, and the
// remote-console and connection commands of host_rcon.cpp and
// host_cmd_connect.cpp.
#include "core/cmd.h"
#include "core/console.h"
#include "host/host.h"

static void Host_Quit_f() {
  if (host_quitting) {
    Con_PrintText("shutting down already!\n");
    return;
  }
  Sys_ExitProgram(0);
}

void Host_RegisterCommands() {
  Host_RegisterRconCommands();
  Host_RegisterSignonCommands();
  Host_RegisterMapCommand();
  Cmd_AddCommand("quit", Host_Quit_f, "quit the game");
  Host_RegisterConnectCommands();
}
