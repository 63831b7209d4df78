// What the client answers to the engine core (core/hooks.h): its connection
// and user info, the chat macro values, and the console's keys, edit line,
// chat line and scoreboard names.
#include <cstring>
#include "client/client.h"
#include "client/client_session.h"
#include "core/hooks.h"
#include "core/msg.h"
#include "core/text.h"

// Fills the core_asks_client table, through which the engine core reads client state and asks for
// client actions. The entries read cls, cl and the key globals at the moment of the call, so an
// answer follows the current connection and level. String commands join the connection's outgoing
// message; the connection is tested first, so that no download name is noted while there is
// nothing to send on.
static void CL_SendStringCommand(const char* text) {
  if (!cls.connection || !CL_NoteDownloadRequest(text)) return;
  Msg_PutByte(&cls.connection->message, clc_stringcmd);
  Msg_PutString(&cls.connection->message, text);
}

// The sign of mode decides what Enter does in Key_MessageLineInput: below 0 runs the line as a
// command, 0 says it, above 0 says it to the team. Null text keeps the line as it stands.
static void CL_StartChat(int mode, const char* text) {
  key_dest = key_message;
  chat_line.mode = mode;
  if (!text) return;
  Text_Snprintf(chat_line.text, sizeof(chat_line.text), "%s", text);
  chat_line.cursor = static_cast<int>(strlen(chat_line.text));
}

void CL_FillCoreAsksClient() {
  core_asks_client.connected = [] { return cls.state == ca_connected; };
  core_asks_client.send_string_command = CL_SendStringCommand;
  core_asks_client.sends_color_command = [] { return cls.protocol != PROTOCOL_MW && cls.connection; };
  core_asks_client.set_userinfo = [](const char* key, const char* value) {
    CL_SetUserInfo(key, value, true, false, false, false);
  };
  core_asks_client.time = [] { return cl.time; };
  core_asks_client.chat_macros = [] { return locs_enable.integer != 0; };
  core_asks_client.chat_state = [](ChatMacroState* state) {
    *state = {cl.stats[STAT_HEALTH], cl.stats[STAT_ARMOR], cl.stats[STAT_ROCKETS], cl.stats[STAT_CELLS],
              cl.stats[STAT_ITEMS], cl.time};
  };
  core_asks_client.describe_location = [](char* buffer, size_t size, bool lastdeath) {
    CL_Locs_Describe(buffer, size, lastdeath ? cl.lastdeathorigin : cl.movement_origin);
  };
  core_asks_client.team_chat_sound = [] { return cl.foundteamchatsound; };
  // Flips just the user's bit; a console held open by CONSOLE_OPEN_FORCED stays open.
  core_asks_client.toggle_console = [] { key_consoleactive ^= CONSOLE_OPEN_USER; };
  core_asks_client.start_chat = CL_StartChat;
  core_asks_client.edit_line = [] {
    return ConsoleEditLine{key_editline.text, sizeof(key_editline.text), &key_editline.cursor};
  };
  // Without a scoreboard the count is 0; player_name indexes the scoreboard, so its slot must lie
  // below this count.
  core_asks_client.player_slots = [] { return cl.scoreboard ? cl.maxclients : 0; };
  core_asks_client.player_name = [](int slot) -> const char* { return cl.scoreboard[slot].name; };
}
