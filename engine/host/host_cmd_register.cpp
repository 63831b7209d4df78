// Registration of the host's game commands and their cvars, in the order
// the console lists and completes them by, plus the small commands that
// need no file of their own: quit and version.
#include <initializer_list>
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/args.h"
#include "host/host.h"
#include "host/host_cmd_local.h"
#include "host/image.h"

// Defines the cvars the host's commands consult and fills the command table through
// Host_RegisterCommands. That function builds the default userinfo first, then adds the commands,
// some directly and some through group functions that other host files supply, and registers the
// cvars last. A command that a client may send is added with two handlers, the first for local use
// and the second for a client's request; the others added here have a single handler. The two
// sv_status cvars are not static because the status code reaches them through extern declarations.
Cvar sv_cheats = {0, "sv_cheats", "0", "enables cheat commands in any game, and cheat impulses in nfmod"};
Cvar sv_adminnick = {CVAR_SAVE, "sv_adminnick", "", "nick name to use for admin messages instead of host name"};
// Players' addresses stay hidden from remote status requests unless the
// owner turns this off; the local console always sees them.
Cvar sv_status_privacy = {CVAR_SAVE, "sv_status_privacy", "1",
                          "do not show IP addresses in 'status' replies to clients"};
// Affects only the number shown in the frags column. StatusFrags reads it, and still falls back to
// the slot's own frags when the running program has no clientstatus field or the field's text
// comes out empty.
Cvar sv_status_show_mcstatus = {
    CVAR_SAVE, "sv_status_show_mcstatus", "0",
    "show the 'mcstatus' field in status replies, not the 'frags' field. Turn this on if your mod uses this field, "
    "and the 'frags' field on the other hand has no meaningful value."};
// Static, since only the registration loop at the end of this file needs the object; code
// elsewhere has to find it by its name. Without CVAR_SAVE the setting is not marked for saving,
// unlike the player settings below.
static Cvar r_fixtrans_auto = {0, "r_fixtrans_auto", "0",
                               "automatically fixtrans textures (when set to 2, it also saves the fixed versions to "
                               "a fixtrans directory)"};
// CVAR_USERINFO makes this and the next two cvars part of the player's userinfo, so a change here
// is meant for the server as well as for the local configuration.
static Cvar team = {CVAR_SAVE | CVAR_USERINFO, "team", "none", "MW team (4 character limit, example: blue)"};
static Cvar skin = {CVAR_SAVE | CVAR_USERINFO, "skin", "", "MW player skin name (example: base)"};
static Cvar noaim = {CVAR_SAVE | CVAR_USERINFO, "noaim", "1", "MW option to disable vertical autoaim"};

void Host_NoOperation_f() {}

static void Host_Quit_f() {
  // A second quit can arrive while the first is still shutting down, for example from text left in
  // the command buffer. Returning here keeps the exit path from being entered again.
  if (host_quitting) {
    Con_PrintText("shutting down already!\n");
    return;
  }
  Sys_ExitProgram(0);
}

// Uses the same two strings as the version line of the status reply, so both commands report the
// same build.
static void Host_Version_f() { Con_PrintFormat("Version: %s build %s\n", game_name, host_buildstamp); }

void Host_RegisterCommands() {
  Host_BuildDefaultUserInfo();
  // One function serves both sources. It tells them apart by cmd_source, which decides where the
  // reply is printed and whether addresses may be hidden.
  Cmd_AddCommandWithClient("status", Host_Status_f, Host_Status_f, "print server status information");
  Cmd_AddCommand("quit", Host_Quit_f, "quit the game");
  Host_RegisterCheatCommands();
  Host_RegisterMapCommand();
  Cmd_AddCommand("restart", Host_Restart_f, "restart current level");
  Cmd_AddCommand("changelevel", Host_Changelevel_f, "change to another level, bringing along all connected clients");
  Host_RegisterConnectCommands();
  Cmd_AddCommand("version", Host_Version_f, "print engine version");
  Cmd_AddCommandWithClient("say", Host_Say_f, Host_Say_f, "send a chat message to everyone on the server");
  Cmd_AddCommandWithClient("say_team", Host_SayTeam_f, Host_SayTeam_f,
                           "send a chat message to your team on the server");
  Cmd_AddCommandWithClient("tell", Host_Tell_f, Host_Tell_f, "send a chat message to only one person on the server");
  // The null first handler means there is no local version of the command; the work is done by the
  // second handler when the request comes from a client.
  Cmd_AddCommandWithClient("kill", nullptr, Host_Kill_f, "die instantly");
  Cmd_AddCommandWithClient("pause", nullptr, Host_Pause_f, "pause the game (if the server allows pausing)");
  Cmd_AddCommand("kick", Host_Kick_f, "kick a player off the server by number or name");
  Cmd_AddCommandWithClient("ping", Host_Ping_f, Host_Ping_f, "print ping times of all players on the server");
  // The group functions are called in between the single commands, not gathered at one end,
  // because the position of the call decides where the group's commands land in the order.
  Host_RegisterSaveCommands();
  Cmd_AddCommand("startdemos", Host_Startdemos_f,
                 "start playing back the selected demos sequentially (used at end of startup script)");
  Cmd_AddCommand("demos", Host_Demos_f, "restart looping demos defined by the last startdemos command");
  Cmd_AddCommand("stopdemo", Host_Stopdemo_f,
                 "stop playing or recording demo (like stop command) and return to looping demos");
  Host_RegisterViewthingCommands();
  Host_RegisterPlayerSettings();
  // Adds prespawn, spawn and begin, each with a client handler only, since they act on the slot of
  // the client that sent them.
  Host_RegisterSignonCommands();
  Cmd_AddCommand("maxplayers", Host_MaxPlayers_f,
                 "sets limit on how many players (or bots) may be connected to the server at once");
  Cmd_AddCommand("sendcvar", Host_SendCvar_f,
                 "sends the value of a cvar to the server as a sentcvar command, for use by MorvoC");
  Host_RegisterRconCommands();
  Cmd_AddCommand("user", Host_User_f,
                 "prints additional information about a player number or name on the scoreboard");
  Cmd_AddCommand("users", Host_Users_f, "prints additional information about all players on the scoreboard");
  Cmd_AddCommand("fullserverinfo", Host_FullServerInfo_f,
                 "internal use only, sent by server to client to update client's local copy of serverinfo string");
  Cmd_AddCommand("fullinfo", Host_FullInfo_f, "allows client to modify their userinfo");
  Cmd_AddCommand("setinfo", Host_SetInfo_f, "modifies your userinfo");
  Cmd_AddCommand("topcolor", Host_TopColor_f, "MW command to set top color without changing bottom color");
  Cmd_AddCommand("bottomcolor", Host_BottomColor_f, "MW command to set bottom color without changing top color");
  Cmd_AddCommandWithClient("pings", nullptr, Host_Pings_f, 
                           "request the ping and packet loss of every player on the server");
  Cmd_AddCommand("pingplreport", Host_PingPLReport_f,
                 "command sent by server containing client ping and packet loss values for scoreboard, triggered by "
                 "pings command from client (not used by MW servers)");
  Cmd_AddCommand("fixtrans", Image_FixTrans_f,
                 "change alpha-zero pixels in an image file to sensible values, and write out a new TGA (warning: "
                 "SLOW)");
  // The list holds pointers so that the file's own objects are registered; a list of Cvar values
  // would hand over copies. The lookup skips a name that is already registered, so calling this
  // function again does not register a cvar twice.
  for (Cvar* v : {&r_fixtrans_auto, &team, &skin, &noaim, &sv_cheats, &sv_adminnick, &sv_status_privacy,
                  &sv_status_show_mcstatus})
    if (!Cvar_Lookup(v->name)) Cvar_RegisterVariable(v);
}
