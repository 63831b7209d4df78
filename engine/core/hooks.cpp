// The defaults of the tables through which the engine core reaches the
// subsystems above it: what a program without that subsystem does.
#include "core/hooks.h"

#include "core/console.h"
#include "core/msg.h"
#include "core/sys.h"

// Gives the core's hook tables working answers before the subsystems behind them start. The
// constexpr tables hold lambdas without captures, which convert to plain function pointers, and
// the writable globals further down begin as copies of them. Subsystems overwrite entries in the
// globals, and Hooks_Reset copies the defaults back. Four menu entries are null by default, so
// they need a test before a call.
static SizeBuffer hooks_nomessage;  // an empty buffer: every read is a bad read

// The default raise_error prints and then returns, so a caller must not count on control leaving
// it. The message goes in as an argument to "%s\n", which keeps percent signs in it from being
// read as formats.
static constexpr CoreAsksHost host_defaults = {
    .frame_count = [] { return 0; },
    .dedicated = [] { return false; },
    .raise_error = [](const char* message) { Con_PrintFormat("%s\n", message); },
    .pass_time = Sys_DoubleTime,
    .shutdown = [](bool) {},
    .announce = [](const char*) {},
    .client_name = [] { return ""; },
};

// Each entry answers with its failure value: null for a handle or data, -1 for a count or status.
// load leaves *sizeout unwritten, so test the returned pointer before reading the size.
static constexpr CoreAsksFs fs_defaults = {
    .open_virtual = [](const char*, bool) -> VFile* { return nullptr; },
    .open_real = [](const char*, const char*, bool) -> VFile* { return nullptr; },
    .close = [](VFile*) { return -1; },
    .read = [](VFile*, void*, int64_t) -> int64_t { return -1; },
    .write = [](VFile*, const void*, int64_t) -> int64_t { return -1; },
    .vprint = [](VFile*, const char*, va_list) -> int64_t { return -1; },
    .seek = [](VFile*, int64_t, int) { return -1; },
    .length = [](VFile*) -> int64_t { return -1; },
    .load = [](const char*, MemPool*, bool, int64_t*) -> unsigned char* { return nullptr; },
    .search = [](const char*, bool, bool) -> FileSearch* { return nullptr; },
    .free_search = [](FileSearch*) {},
    .path_kind = [](const char*) { return 0; },
    .from_download = [](const char*) { return false; },
};

// received_message hands out the address of the shared empty buffer, not null, so the message
// readers can dereference it without a test.
static constexpr CoreAsksNet net_defaults = {
    .open_log_ports = [] { return false; },
    .close_log_ports = [] {},
    .send_log_packet = [](const char*, int, const char*) {},
    .send_reply_packet = [](NetSocket*, const NetAddress*, const char*) {},
    .received_message = [] { return &hooks_nomessage; },
    .favorites_changed = [] {},
};

static constexpr CoreAsksClient client_defaults = {
    .connected = [] { return false; },
    .send_string_command = [](const char*) {},
    .sends_color_command = [] { return false; },
    .set_userinfo = [](const char*, const char*) {},
    .time = [] { return 0.0; },
    .chat_macros = [] { return false; },
    .chat_state = [](ChatMacroState* state) { *state = {}; },
    .describe_location =
        [](char* buffer, size_t size, bool) {
          // With size 0 there is no byte to write; otherwise the terminator leaves the caller an
          // empty string instead of old contents.
          if (size) buffer[0] = 0;
        },
    .team_chat_sound = [] { return false; },
    .toggle_console = [] {},
    .start_chat = [](int, const char*) {},
    .edit_line = [] { return ConsoleEditLine{}; },
    .player_slots = [] { return 0; },
    .player_name = [](int) { return ""; },
};

static constexpr CoreAsksVm vm_defaults = {.cvar_changed = [](Cvar*) {}};
// The menu's other four stay empty until a menu starts.
static constexpr CoreAsksMenu menu_defaults = {
    .offer_command = [](const char*) { return false; },
    .key = nullptr,
    .draw = nullptr,
    .toggle = nullptr,
    .shutdown = nullptr,
};
static constexpr CoreAsksRender render_defaults = {.print_texture_stats = [] {}, .print_buffer_stats = [] {}};
static constexpr CoreAsksHud hud_defaults = {.centre_print = [](const char*) {}, .console_width = [] { return 0.0f; }};
static constexpr CoreAsksSound sound_defaults = {.local_sound = [](const char*) {}};

// These copies are constant-initialised, so the tables are already filled when dynamic
// initialisers in any source file run.
CoreAsksHost core_asks_host = host_defaults;
CoreAsksFs core_asks_fs = fs_defaults;
CoreAsksNet core_asks_net = net_defaults;
CoreAsksClient core_asks_client = client_defaults;
CoreAsksVm core_asks_vm = vm_defaults;
CoreAsksMenu core_asks_menu = menu_defaults;
CoreAsksRender core_asks_render = render_defaults;
CoreAsksHud core_asks_hud = hud_defaults;
CoreAsksSound core_asks_sound = sound_defaults;

// Whole tables are assigned, so the four menu entries go back to null as well. No shutdown entry
// is called here, and a subsystem must fill its entries again to be reached afterwards.
void Hooks_Reset() {
  core_asks_host = host_defaults;
  core_asks_fs = fs_defaults;
  core_asks_net = net_defaults;
  core_asks_client = client_defaults;
  core_asks_vm = vm_defaults;
  core_asks_menu = menu_defaults;
  core_asks_render = render_defaults;
  core_asks_hud = hud_defaults;
  core_asks_sound = sound_defaults;
}
