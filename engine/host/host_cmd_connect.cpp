// The console commands that join a server: connect, and reconnect, which
// joins the last server again or repeats the sign-on.
#include "client/client.h"
#include "client/client_session.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/info.h"
#include "core/msg.h"
#include "host/host.h"
#include "sound/sound.h"

extern Cvar rcon_password;
extern Cvar rcon_secure;

static void Host_Connect_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("connect <serveraddress> : connect to a multiplayer game\n");
    return;
  }
  // Without signed remote console the password would cross the wire in the
  // clear to whatever server this is: a server that stuffs "connect" must
  // not learn it.
  if (rcon_secure.integer <= 0) Cvar_SetQuick(&rcon_password, "");
  CL_BeginConnect(Cmd_ArgAt(1));
}

static void Host_Reconnect_f() {
  if (!cls.connection) {
    char address[128];
    InfoString_GetValue(cls.user_info, "*ip", address, sizeof(address));
    if (address[0])
      CL_BeginConnect(address);
    else
      Con_PrintText("Reconnect to what server?  (you have not connected to a server yet)\n");
    return;
  }
  if (cls.protocol == PROTOCOL_MW) {
    if (cls.mw_download_name[0]) return;
    S_StopAllChannels();
    if (cls.state == ca_connected && cls.signon_stage < SIGNON_DONE) {
      Con_PrintText("reconnecting...\n");
      Msg_PutByte(&cls.connection->message, clc_stringcmd);
      Msg_PutString(&cls.connection->message, "new");
    }
    return;
  }
  if (Cmd_ArgCount() != 1) {
    Con_PrintText("reconnect : wait for signon messages again\n");
    return;
  }
  if (cls.signon_stage == SIGNON_NONE) {
    Con_PrintText("reconnect: no signon, ignoring reconnect\n");
    return;
  }
  cls.signon_stage = SIGNON_NONE;
}

void Host_RegisterConnectCommands() {
  Cmd_AddCommand("connect", Host_Connect_f, "connect to a server by IP address or hostname");
  Cmd_AddCommand("reconnect", Host_Reconnect_f,
                 "reconnect to the last server you were on, or resets a mw connection (do not use if currently "
                 "playing on a netmw or mw server)");
}
