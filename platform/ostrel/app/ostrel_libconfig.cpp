// The library's own copy of the settings reader and writer: the layer's file
// with an earlier key set (LIBGL_COPY and LIBGL_FBOMAKECURRENT, kept in a
// record of their own; no LIBGL_BLITFB0, LIBGL_BLITFULLSCREEN or
// LIBGL_NOARBPROGRAM), LIBGL_FB on by default, and no archive files or
// environment.
#include <cstdio>
#include <cstring>
#include <string_view>
#include "ostrel/app/ostrel_app.h"
#include "ostrel/ostrel_local.h"

namespace ostrel {

OstrelLibSettings lib_options;

namespace {
using Field = int32_t OstrelSettings::*;

// A LIBGL_* entry of this copy: a field of options or of lib_options.
struct LibEntry {
  const char* key;
  Field field;
  int32_t OstrelLibSettings::*own;
};
#define NF_OPT(name) \
  { #name, &OstrelSettings::name, nullptr }
#define NF_OWN(name) \
  { #name, nullptr, &OstrelLibSettings::name }
constexpr LibEntry lib_libgl_entries[] = {
    NF_OPT(LIBGL_ALPHAHACK),
    NF_OWN(LIBGL_COPY),
    NF_OPT(LIBGL_ES),
    NF_OPT(LIBGL_FB),
    NF_OWN(LIBGL_FBOMAKECURRENT),
    NF_OPT(LIBGL_FORCENPOT),
    NF_OPT(LIBGL_FPS),
    NF_OPT(LIBGL_GL),
    NF_OPT(LIBGL_LOGSHADERERROR),
    NF_OPT(LIBGL_MIPMAP),
    NF_OPT(LIBGL_NODOWNSAMPLING),
    NF_OPT(LIBGL_NOLUMALPHA),
    NF_OPT(LIBGL_NOVAOCACHE),
    NF_OPT(LIBGL_RECYCLEFBO),
    NF_OPT(LIBGL_SILENTSTUB),
    NF_OPT(LIBGL_STACKTRACE),
    NF_OPT(LIBGL_TEXCOPY),
    NF_OPT(LIBGL_FBOFORCETEX),
    NF_OPT(LIBGL_VABGRA),
    NF_OPT(LIBGL_VSYNC),
    NF_OPT(LIBGL_BLENDCOLOR),
    NF_OPT(LIBGL_BLENDHACK),
    NF_OPT(LIBGL_NOBANNER),
    NF_OPT(LIBGL_NOHIGHP),
    NF_OPT(LIBGL_NOPSA),
    NF_OPT(LIBGL_USEVBO),
};
#undef NF_OPT
#undef NF_OWN
static_assert(sizeof(lib_libgl_entries) / sizeof(lib_libgl_entries[0]) == 26, "the copy's LIBGL block has 26 entries");

// Fields of the layer's record that this copy's key set does not know.
bool UnknownHere(Field field) {
  return field == &OstrelSettings::LIBGL_BLITFB0 || field == &OstrelSettings::LIBGL_BLITFULLSCREEN ||
         field == &OstrelSettings::LIBGL_NOARBPROGRAM;
}

bool IsLibgl(const char* key) { return std::string_view(key).starts_with("LIBGL_"); }

int32_t& ValueOf(const LibEntry& entry) { return entry.field ? options.*entry.field : lib_options.*entry.own; }

void StoreKey(const char* key, int32_t number) {
  if (IsLibgl(key)) {
    for (const LibEntry& entry : lib_libgl_entries)
      if (!strcmp(entry.key, key)) ValueOf(entry) = number;
    return;
  }
  for (const CfgEntry& entry : Cfg_Entries())
    if (!strcmp(entry.key, key)) {
      options.*entry.field = number;
      return;
    }
}
}  // namespace

void libLoadConfig() {
  for (const CfgDefault& d : Cfg_Defaults())
    if (!UnknownHere(d.field)) options.*d.field = d.value;
  options.LIBGL_FB = 1;
  lib_options = {1, 1};
  if (Cfg_ReadFile(StoreKey)) return;
  Ostrel_MakeSettingsDir();
  libWriteConfig();
}

void libWriteConfig() {
  FILE* file = fopen(Cfg_Path().c_str(), "w");
  if (!file) return;
  fputs("# Ostrel library: the options of its GUI, one \"key value\" line each\n\n", file);
  for (const CfgEntry& entry : Cfg_Entries())
    if (!IsLibgl(entry.key)) fprintf(file, "# %s\n%s %d\n", entry.comment, entry.key, options.*entry.field);
  for (const LibEntry& entry : lib_libgl_entries) fprintf(file, "# %s\n%s %d\n", entry.key, entry.key, ValueOf(entry));
  fputs("\n", file);
  fclose(file);
}

}  // namespace ostrel
