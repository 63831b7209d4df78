// Placeholder game console commands until they land: quit, and the
// remote-console and connection commands of host_rcon.cpp and
// host_cmd_connect.cpp.
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "host/host.h"

bool host_noclip_anglehack;  // set by the noclip command once it lands

static void Host_Quit_f() {
  if (host_quitting) {
    Con_PrintText("shutting down already!\n");
    return;
  }
  Sys_ExitProgram(0);
}

// The player settings the sign-on sends; the commands that change them come
// with the player-settings commands.
static Cvar host_player_settings[] = {
    {CVAR_SAVE | CVAR_OLDUSERINFO, "_cl_name", "player", "internal storage cvar for current player name (changed by name command)"},
    {CVAR_SAVE | CVAR_OLDUSERINFO, "_cl_color", "0", "internal storage cvar for current player colors (changed by color command)"},
    {CVAR_SAVE | CVAR_OLDUSERINFO, "_cl_rate", "20000", "internal storage cvar for current rate (changed by rate command)"},
    {CVAR_SAVE | CVAR_OLDUSERINFO, "_cl_playermodel", "", "internal storage cvar for current player model in Lumora (changed by playermodel command)"},
    {CVAR_SAVE | CVAR_OLDUSERINFO, "_cl_playerskin", "", "internal storage cvar for current player skin in Lumora (changed by playerskin command)"},
};

void Host_RegisterCommands() {
  for (Cvar& v : host_player_settings)
    if (!Cvar_Lookup(v.name)) Cvar_RegisterVariable(&v);
  Host_RegisterRconCommands();
  Host_RegisterSignonCommands();
  Host_RegisterMapCommand();
  Host_RegisterSaveCommands();
  Cmd_AddCommand("quit", Host_Quit_f, "quit the game");
  Host_RegisterConnectCommands();
}
