// The defaults of the tables through which the engine core reaches the
// subsystems above it: what a program without that subsystem does.
#include "core/hooks.h"

#include "core/console.h"
#include "core/msg.h"

static SizeBuffer hooks_nomessage;  // an empty buffer: every read is a bad read

static constexpr HostHooks host_defaults = {
    [] { return 0; },
    [] { return false; },
    [](const char* message) { Con_PrintFormat("%s\n", message); },
    [](bool) {},
    [](const char*) {},
    [] { return ""; },
};

static constexpr FileHooks file_defaults = {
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

static constexpr NetHooks net_defaults = {
    [] { return false; },
    [] {},
    [](const char*, int, const char*) {},
    [](NetSocket*, const NetAddress*, const char*) {},
    [] { return &hooks_nomessage; },
    [] {},
};

static constexpr ClientHooks client_defaults = {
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

static constexpr VmHooks vm_defaults = {[](Cvar*) {}};
static constexpr MenuHooks menu_defaults = {[](const char*) { return false; }, nullptr, nullptr, nullptr, nullptr};
static constexpr RenderHooks render_defaults = {[] {}, [] {}};
static constexpr HudHooks hud_defaults = {[](const char*) {}, [] { return 0.0f; }};
static constexpr SoundHooks sound_defaults = {[](const char*) {}};

HostHooks host_hooks = host_defaults;
FileHooks file_hooks = file_defaults;
NetHooks net_hooks = net_defaults;
ClientHooks client_hooks = client_defaults;
VmHooks vm_hooks = vm_defaults;
MenuHooks menu_hooks = menu_defaults;
RenderHooks render_hooks = render_defaults;
HudHooks hud_hooks = hud_defaults;
SoundHooks sound_hooks = sound_defaults;

void Hooks_Reset() {
  host_hooks = host_defaults;
  file_hooks = file_defaults;
  net_hooks = net_defaults;
  client_hooks = client_defaults;
  vm_hooks = vm_defaults;
  menu_hooks = menu_defaults;
  render_hooks = render_defaults;
  hud_hooks = hud_defaults;
  sound_hooks = sound_defaults;
}
