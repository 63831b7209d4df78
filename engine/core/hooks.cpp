// The defaults of the tables through which the engine core reaches the
// subsystems above it: what a program without that subsystem does.
#include "core/hooks.h"

#include "core/console.h"
#include "core/msg.h"

static SizeBuffer hooks_nomessage;  // an empty buffer: every read is a bad read

static constexpr CoreAsksHost host_defaults = {
    [] { return 0; },
    [] { return false; },
    [](const char* message) { Con_PrintFormat("%s\n", message); },
    [](bool) {},
    [](const char*) {},
    [] { return ""; },
};

static constexpr CoreAsksFs file_defaults = {
    [](const char*, bool) -> VFile* { return nullptr; },
    [](const char*, const char*, bool) -> VFile* { return nullptr; },
    [](VFile*) { return -1; },
    [](VFile*, void*, int64_t) -> int64_t { return -1; },
    [](VFile*, const void*, int64_t) -> int64_t { return -1; },
    [](VFile*, const char*, va_list) -> int64_t { return -1; },
    [](VFile*, int64_t, int) { return -1; },
    [](VFile*) -> int64_t { return -1; },
    [](const char*, MemPool*, bool, int64_t*) -> unsigned char* { return nullptr; },
    [](const char*, bool, bool) -> FileSearch* { return nullptr; },
    [](FileSearch*) {},
    [](const char*) { return 0; },
    [](const char*) { return false; },
};

static constexpr CoreAsksNet net_defaults = {
    [] { return false; },
    [] {},
    [](const char*, int, const char*) {},
    [](NetSocket*, const NetAddress*, const char*) {},
    [] { return &hooks_nomessage; },
    [] {},
};

static constexpr CoreAsksClient client_defaults = {
    [] { return false; },
    [](const char*) {},
    [] { return false; },
    [](const char*, const char*) {},
    [] { return 0.0; },
    [] { return false; },
    [](ChatMacroState* state) { *state = {}; },
    [](char* buffer, size_t size, bool) {
      if (size) buffer[0] = 0;
    },
    [] { return false; },
    [] {},
    [](int, const char*) {},
    [] { return ConsoleEditLine{}; },
    [] { return 0; },
    [](int) { return ""; },
};

static constexpr CoreAsksVm vm_defaults = {[](Cvar*) {}};
static constexpr CoreAsksMenu menu_defaults = {[](const char*) { return false; }, nullptr, nullptr, nullptr, nullptr};
static constexpr CoreAsksRender render_defaults = {[] {}, [] {}};
static constexpr CoreAsksHud hud_defaults = {[](const char*) {}, [] { return 0.0f; }};
static constexpr CoreAsksSound sound_defaults = {[](const char*) {}};

CoreAsksHost core_asks_host = host_defaults;
CoreAsksFs core_asks_fs = file_defaults;
CoreAsksNet core_asks_net = net_defaults;
CoreAsksClient core_asks_client = client_defaults;
CoreAsksVm core_asks_vm = vm_defaults;
CoreAsksMenu core_asks_menu = menu_defaults;
CoreAsksRender core_asks_render = render_defaults;
CoreAsksHud core_asks_hud = hud_defaults;
CoreAsksSound core_asks_sound = sound_defaults;

void Hooks_Reset() {
  core_asks_host = host_defaults;
  core_asks_fs = file_defaults;
  core_asks_net = net_defaults;
  core_asks_client = client_defaults;
  core_asks_vm = vm_defaults;
  core_asks_menu = menu_defaults;
  core_asks_render = render_defaults;
  core_asks_hud = hud_defaults;
  core_asks_sound = sound_defaults;
}
