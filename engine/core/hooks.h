// What the engine core asks of the subsystems above it. Each table belongs to
// one subsystem, which fills its entries in its own start-up; until then the
// defaults answer as a program without that subsystem must (nothing
// connected, nothing to draw or play, no files). The core includes no header
// of a later subsystem: everything it needs from them comes through here.
// Every hook table of the engine is named for who asks whom, <asker>_asks_<answerer>.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct Cvar;
struct FileSearch;
struct MemPool;
struct NetAddress;
struct NetSocket;
struct SizeBuffer;
struct VFile;

// Host (start-up, frame loop, shutdown, the engine error routine and the
// messages to the server's clients): Host_FillCoreAsksHost, from Host_Init.
struct CoreAsksHost {
  int (*frame_count)();                      // completed host frames; 0 during start-up
  bool (*dedicated)();                       // a dedicated server; every floor asks it through Sys_IsDedicated
  void (*raise_error)(const char* message);  // the recoverable-error routine, for every floor (Sys_RaiseError)
  double (*pass_time)();                     // clock time of the current host pass, for every floor
  void (*shutdown)(bool quitting);           // orderly shutdown before the process exits
  void (*announce)(const char* text);        // to every player while a server runs
  const char* (*client_name)();              // the player whose string command runs; "" for none
};

// Host: the virtual file system, which checks every path: FS_FillCoreAsksFs,
// from FS_StartUp.
struct CoreAsksFs {
  VFile* (*open_virtual)(const char* path, bool quiet);               // through the search path
  VFile* (*open_real)(const char* path, const char* mode, bool quiet);  // below the write directory
  int (*close)(VFile* file);
  int64_t (*read)(VFile* file, void* buffer, int64_t count);
  int64_t (*write)(VFile* file, const void* data, int64_t count);
  int64_t (*vprint)(VFile* file, const char* format, va_list args);
  int (*seek)(VFile* file, int64_t offset, int whence);
  int64_t (*length)(VFile* file);
  unsigned char* (*load)(const char* path, MemPool* pool, bool quiet, int64_t* sizeout);
  FileSearch* (*search)(const char* pattern, bool caseinsensitive, bool quiet);
  void (*free_search)(FileSearch* search);
  int (*path_kind)(const char* name);  // 0 missing, 1 file, 2 directory
  bool (*from_download)(const char* name);  // the file found lies in a downloaded pack
};

// Network: NetConn_FillCoreAsksNet, from NetConn_Init.
struct CoreAsksNet {
  bool (*open_log_ports)();   // opens ports for the UDP log when none are; true when it did
  void (*close_log_ports)();
  // One UDP log packet to an address given as text; nothing when it does not parse.
  void (*send_log_packet)(const char* address, int defaultport, const char* packet);
  void (*send_reply_packet)(NetSocket* socket, const NetAddress* address, const char* packet);
  SizeBuffer* (*received_message)();  // what the message readers read
  void (*favorites_changed)();        // net_slist_favorites was set
};

// What the chat macros of string commands read.
struct ChatMacroState {
  int health, armor, rockets, cells, items;
  double time;  // client time in seconds
};

// The console's edit line: text[0] is the prompt.
struct ConsoleEditLine {
  char* text;
  size_t size;
  int* cursor;
};

// Client (connection, user info, keys and the scoreboard): CL_FillCoreAsksClient,
// from CL_InitClient.
struct CoreAsksClient {
  bool (*connected)();
  void (*send_string_command)(const char* text);  // on the connection, when there is one
  bool (*sends_color_command)();                  // a connection whose protocol wants "color"
  void (*set_userinfo)(const char* key, const char* value);
  double (*time)();
  bool (*chat_macros)();  // locs_enable: % codes in chat are replaced
  void (*chat_state)(ChatMacroState* state);
  void (*describe_location)(char* buffer, size_t size, bool lastdeath);
  bool (*team_chat_sound)();  // the map has the team chat sound
  void (*toggle_console)();
  void (*start_chat)(int mode, const char* text);  // null text keeps the chat line's text
  ConsoleEditLine (*edit_line)();                   // null text: none
  int (*player_slots)();
  const char* (*player_name)(int slot);  // "" for a free slot
};

// Scripting VM (programs with globals bound to console variables):
// PRVM_InitCommands.
struct CoreAsksVm {
  void (*cvar_changed)(Cvar* variable);
};

// Menus and client-side programs: Menu_InitCommands fills offer_command;
// the menu router fills the other four as one set (built-in menu or menu
// program), and they stay empty until the menu starts.
struct CoreAsksMenu {
  bool (*offer_command)(const char* line);  // true when the client-side program took it
  void (*key)(int key, int character, bool down);  // key events while the menu has the keys
  void (*draw)();                                  // once per screen update
  void (*toggle)(int mode);                        // 1 open, 0 close, -1 toggle
  void (*shutdown)();
};

// Renderer (memstats reports): R_InitModules.
struct CoreAsksRender {
  void (*print_texture_stats)();
  void (*print_buffer_stats)();
};

// 2D drawing and HUD: V_InitModule.
struct CoreAsksHud {
  void (*centre_print)(const char* text);
  float (*console_width)();  // vid_conwidth
};

// Sound: S_InitSoundSystem.
struct CoreAsksSound {
  void (*local_sound)(const char* name);
};

extern CoreAsksHost core_asks_host;
extern CoreAsksFs core_asks_fs;
extern CoreAsksNet core_asks_net;
extern CoreAsksClient core_asks_client;
extern CoreAsksVm core_asks_vm;
extern CoreAsksMenu core_asks_menu;
extern CoreAsksRender core_asks_render;
extern CoreAsksHud core_asks_hud;
extern CoreAsksSound core_asks_sound;

// Puts every table back to its defaults.
void Hooks_Reset();
