// What the client answers to the engine core (core/hooks.h): its connection
// and user info, the chat macro values, and the console's keys, edit line,
// chat line and scoreboard names.
#include <cstring>
#include "client/client.h"
#include "client/client_session.h"
#include "core/hooks.h"
#include "core/msg.h"
#include "core/text.h"

static void CL_SendStringCommand(const char* text) {
  if (!cls.connection || !CL_NoteDownloadRequest(text)) return;
  Msg_PutByte(&cls.connection->message, clc_stringcmd);
  Msg_PutString(&cls.connection->message, text);
}

static void CL_StartChat(int mode, const char* text) {
  key_dest = key_message;
  chat_line.mode = mode;
  if (!text) return;
  Text_Snprintf(chat_line.text, sizeof(chat_line.text), "%s", text);
  chat_line.cursor = static_cast<int>(strlen(chat_line.text));
}

void CL_RegisterHooks() {
  client_hooks.connected = [] { return cls.state == ca_connected; };
  client_hooks.send_string_command = CL_SendStringCommand;
  client_hooks.sends_color_command = [] { return cls.protocol != PROTOCOL_MW && cls.connection; };
  client_hooks.set_userinfo = [](const char* key, const char* value) {
    CL_SetUserInfo(key, value, true, false, false, false);
  };
  client_hooks.time = [] { return cl.time; };
  client_hooks.chat_macros = [] { return locs_enable.integer != 0; };
  client_hooks.chat_state = [](ChatMacroState* state) {
    *state = {cl.stats[STAT_HEALTH], cl.stats[STAT_ARMOR], cl.stats[STAT_ROCKETS], cl.stats[STAT_CELLS],
              cl.stats[STAT_ITEMS], cl.time};
  };
  client_hooks.describe_location = [](char* buffer, size_t size, bool lastdeath) {
    CL_Locs_Describe(buffer, size, lastdeath ? cl.lastdeathorigin : cl.movement_origin);
  };
  client_hooks.team_chat_sound = [] { return cl.foundteamchatsound; };
  client_hooks.toggle_console = [] { key_consoleactive ^= CONSOLE_OPEN_USER; };
  client_hooks.start_chat = CL_StartChat;
  client_hooks.edit_line = [] {
    return ConsoleEditLine{key_editline.text, sizeof(key_editline.text), &key_editline.cursor};
  };
  client_hooks.player_slots = [] { return cl.scoreboard ? cl.maxclients : 0; };
  client_hooks.player_name = [](int slot) -> const char* { return cl.scoreboard[slot].name; };
}
