// Stand-ins for the subsystems above the engine core, reached through the
// core's hook tables: a test sets the state the core asks for and reads back
// what the core handed over. Fake_Install starts every test from a fresh
// state with every table pointing here.
#pragma once
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "core/hooks.h"
#include "core/info.h"
#include "core/msg.h"

// Keeps the pretend state of the outer subsystems in one plain record and routes the core's hook
// calls to it. Some fields are answers a test sets beforehand; others are logs that the calls
// append to. Two logs depend on an answer: announcements need server_active and string commands
// need has_connection. The hooks read the record at the time of the call, so a test can change a
// field midway, but whatever it sets before Fake_Install is lost.
struct FakeSubsystems {
  // host
  int frames = 0;
  bool dedicated = false;
  std::vector<std::string> errors;
  // server
  bool server_active = false;
  std::string client_name;
  std::vector<std::string> announced;
  // client
  bool connected = false;
  bool has_connection = false;
  bool color_commands = false;
  std::vector<std::string> sent;  // string commands on the connection
  char userinfo[1280] = {};
  double time = 0;
  bool chat_macros = true;
  ChatMacroState stats = {};
  bool team_chat_sound = false;
  int console_toggles = 0;
  int chat_mode = -2;  // -2: no chat started
  std::string chat_text;
  // The text starts with the prompt character, so the cursor starts at 1, just behind it.
  char editline[16384] = "]";
  int editcursor = 1;
  std::vector<std::string> players;
  // menu
  bool program_takes_lines = false;
  std::vector<std::string> offered;
  // hud
  float console_width = 0;
  std::vector<std::string> centre_prints;
  // sound
  std::vector<std::string> sounds;
  // net
  SizeBuffer* received = nullptr;
};

// Inline gives the whole program one object. With static, each source file would have its own
// copy, and a test could set one that the hooks don't read.
inline FakeSubsystems fake;

inline void Fake_Install() {
  fake = FakeSubsystems{};
  // Reset first, so that hooks not set below fall back to their defaults.
  Hooks_Reset();
  core_asks_host.frame_count = [] { return fake.frames; };
  core_asks_host.dedicated = [] { return fake.dedicated; };
  // Returns to the caller, so core code carries on after an error here.
  core_asks_host.raise_error = [](const char* message) { fake.errors.push_back(message); };
  core_asks_host.announce = [](const char* text) {
    if (fake.server_active) fake.announced.push_back(text);
  };
  core_asks_host.client_name = [] { return fake.client_name.c_str(); };
  core_asks_client.connected = [] { return fake.connected; };
  core_asks_client.send_string_command = [](const char* text) {
    if (fake.has_connection) fake.sent.push_back(text);
  };
  core_asks_client.sends_color_command = [] { return fake.has_connection && fake.color_commands; };
  core_asks_client.set_userinfo = [](const char* key, const char* value) {
    InfoString_SetValue(fake.userinfo, sizeof(fake.userinfo), key, value);
  };
  core_asks_client.time = [] { return fake.time; };
  core_asks_client.chat_macros = [] { return fake.chat_macros; };
  core_asks_client.chat_state = [](ChatMacroState* state) { *state = fake.stats; };
  core_asks_client.team_chat_sound = [] { return fake.team_chat_sound; };
  core_asks_client.toggle_console = [] { fake.console_toggles++; };
  core_asks_client.start_chat = [](int mode, const char* text) {
    fake.chat_mode = mode;
    if (text) fake.chat_text = text;
  };
  // Hands out pointers into the record, so edits made by the core show up in fake.editline and
  // fake.editcursor.
  core_asks_client.edit_line = [] { return ConsoleEditLine{fake.editline, sizeof(fake.editline), &fake.editcursor}; };
  core_asks_client.player_slots = [] { return static_cast<int>(fake.players.size()); };
  // No range check: the slot must be from 0 to below player_slots.
  core_asks_client.player_name = [](int slot) { return fake.players[static_cast<size_t>(slot)].c_str(); };
  core_asks_menu.offer_command = [](const char* line) {
    fake.offered.push_back(line);
    return fake.program_takes_lines;
  };
  core_asks_hud.centre_print = [](const char* text) { fake.centre_prints.push_back(text); };
  core_asks_hud.console_width = [] { return fake.console_width; };
  core_asks_sound.local_sound = [](const char* name) { fake.sounds.push_back(name); };
  // With nothing set, the core gets an empty buffer instead of a null pointer.
  core_asks_net.received_message = [] {
    static SizeBuffer none;
    return fake.received ? fake.received : &none;
  };
}
