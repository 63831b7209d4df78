// The LIBGL_* option application: each of the 27 options is written to its
// archive file, published in the environment and stored into the
// translation layer's settings; at exit the archive files are rewritten and
// the variables removed.
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "ostrel/gl4es.h"
#include "ostrel/ostrel_local.h"
#include "ostrel/ostrel_platform.h"

// Carries the configured option fields to the places that use them. Libgl_Values turns a field
// into two numbers, one for the archive file and one for the environment, and the same environment
// number goes into gl4es_settings. initialyzeENV_gl4es applies everything, shutdownENV_gl4es
// writes the files again and unsets the variables, and Ostrel_WriteEnvPreset writes one chosen
// value to one file. All of them walk libgl_options, whose order is therefore shared state.
int16_t egl_debug;
int32_t env_pass;

#define NF_OPTION(name, kind) \
  { #name, &OstrelSettings::name, kind }
// The position of an entry is its index in gl4es_settings.value and also decides the preset
// numbers, so reordering changes both.
const LibglOption libgl_options[LIBGL_OPTION_COUNT] = {
    NF_OPTION(LIBGL_ALPHAHACK, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_ES, LIBGL_KIND_ES),
    NF_OPTION(LIBGL_FB, LIBGL_KIND_FB),
    NF_OPTION(LIBGL_BLITFULLSCREEN, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_FORCENPOT, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_FPS, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_GL, LIBGL_KIND_GL),
    NF_OPTION(LIBGL_LOGSHADERERROR, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_MIPMAP, LIBGL_KIND_MIPMAP),
    NF_OPTION(LIBGL_NODOWNSAMPLING, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_NOLUMALPHA, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_NOVAOCACHE, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_RECYCLEFBO, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_SILENTSTUB, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_STACKTRACE, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_TEXCOPY, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_FBOFORCETEX, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_VABGRA, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_VSYNC, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_BLENDCOLOR, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_BLENDHACK, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_NOBANNER, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_NOHIGHP, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_NOPSA, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_USEVBO, LIBGL_KIND_USEVBO),
    NF_OPTION(LIBGL_NOARBPROGRAM, LIBGL_KIND_SWITCH),
    NF_OPTION(LIBGL_BLITFB0, LIBGL_KIND_SWITCH),
};
#undef NF_OPTION

// The archive and environment numbers differ only for LIBGL_KIND_FB: field 1 gives environment 2
// and archive 3, any other field gives 1 and 2. On false the outputs are not set, and callers must
// skip the option.
bool Libgl_Values(const LibglOption& option, int32_t field, int* archive, int* environment) {
  bool on = field == 1;
  switch (option.kind) {
    case LIBGL_KIND_ES:
      *archive = *environment = on ? 2 : 1;
      return true;
    case LIBGL_KIND_FB:
      *environment = on ? 2 : 1;
      *archive = *environment + 1;
      return true;
    case LIBGL_KIND_GL:
      *archive = *environment = on ? 21 : 20;
      return true;
    case LIBGL_KIND_MIPMAP:
      *archive = *environment = on ? 3 : 1;
      return true;
    case LIBGL_KIND_USEVBO:
      // Fields 0, 1 and 2 map to 1, 2 and 3; anything else is rejected rather than treated as off.
      if (field < 0 || field > 2) return false;
      *archive = *environment = field + 1;
      return true;
    case LIBGL_KIND_SWITCH:
      *archive = *environment = on ? 1 : 0;
      return true;
  }
  return false;
}

void Libgl_WriteArchive(const char* key, int value) {
  std::string path = Ostrel_SettingsDir() + "/" + key;
  char text[16];
  int length = snprintf(text, sizeof(text), "%d\n", value);
  // A file that already holds the value is left as it is.
  if (FILE* old = fopen(path.c_str(), "r")) {
    char held[16] = "";
    size_t n = fread(held, 1, sizeof(held) - 1, old);
    fclose(old);
    // The length is compared as well as the bytes, so a file with extra text after the value is
    // rewritten. For 21 the text is "21\n", three bytes.
    if (n == static_cast<size_t>(length) && !memcmp(held, text, n)) return;
  }
  FILE* file = fopen(path.c_str(), "w");
  if (!file) return;
  fwrite(text, 1, static_cast<size_t>(length), file);
  fclose(file);
}

void (*ostrel_env_command_hook)(const char* command);

// The command text is formatted into the size the platform's command buffer
// has; the change itself is made in this process.
static constexpr size_t ENV_COMMAND_SIZE = 2048;

void Ostrel_SetEnv(const char* key, int value) {
  char command[ENV_COMMAND_SIZE];
  snprintf(command, sizeof(command), "setenv %s %d", key, value);
  char text[16];
  snprintf(text, sizeof(text), "%d", value);
  setenv(key, text, 1);
  // The hook, if set, gets the command text after the variable has changed; the buffer is local,
  // so it must copy what it wants to keep.
  if (ostrel_env_command_hook) ostrel_env_command_hook(command);
}

void Ostrel_UnsetEnv(const char* key) {
  char command[ENV_COMMAND_SIZE];
  snprintf(command, sizeof(command), "unsetenv %s", key);
  unsetenv(key);
  if (ostrel_env_command_hook) ostrel_env_command_hook(command);
}

static void Libgl_StoreSetting(int index, const LibglOption& option, int environment) {
  // This kind sets flags instead of a slot in the value table: environment 1 sets fb_output alone,
  // 2 sets fb_objects as well.
  if (option.kind == LIBGL_KIND_FB) {
    // 1: framebuffer output; 2: framebuffer output through objects.
    gl4es_settings.fb_output = 1;
    if (environment == 2) gl4es_settings.fb_objects = 1;
    return;
  }
  gl4es_settings.value[index] = environment;
}

void initialyzeENV_gl4es() {
  load_cfg_egl();
  if (options.egldebug == 1) egl_debug = 1;
  // The work is split over two calls. With env_pass at 0 the first call sets it to 1, prints the
  // options when debugging and returns; the second applies them and sets it back to 0, so a third
  // call is a first pass again.
  if (env_pass != 1) {
    env_pass = 1;
    if (egl_debug) {
      Ostrel_Print("-------- enter on initialyzeENV_gl4es --------\n");
      Ostrel_Print("options.egldebug == %d\n", options.egldebug);
      for (const LibglOption& option : libgl_options)
        Ostrel_Print("options.%s == %d\n", option.key, options.*option.field);
    }
    return;
  }
  gl4es_settings.startup_messages = 0;
  for (int i = 0; i < LIBGL_OPTION_COUNT; i++) {
    const LibglOption& option = libgl_options[i];
    int archive, environment;
    // A rejected field leaves the option's file, variable and setting untouched.
    if (!Libgl_Values(option, options.*option.field, &archive, &environment)) continue;
    Libgl_WriteArchive(option.key, archive);
    Ostrel_SetEnv(option.key, environment);
    Libgl_StoreSetting(i, option, environment);
  }
  env_pass = 0;
  if (egl_debug) Ostrel_Print("-------- initialyzeENV_gl4es is initialyzed now!! --------\n");
}

void shutdownENV_gl4es() {
  gl4es_settings.startup_messages = 0;
  if (egl_debug) Ostrel_Print("-------- enter on shutdownENV_gl4es --------\n");
  load_cfg_egl();
  for (const LibglOption& option : libgl_options) {
    int archive, environment;
    if (!Libgl_Values(option, options.*option.field, &archive, &environment)) continue;
    Libgl_WriteArchive(option.key, archive);
    Ostrel_UnsetEnv(option.key);
  }
}

// The one-value archive writers: two per option (on value, then off value),
// three for LIBGL_USEVBO (1, 2, 3), in option order.
int Ostrel_EnvPresetCount() { return 2 * (LIBGL_OPTION_COUNT - 1) + 3; }

// Each option takes up a run of consecutive indexes, and the loop subtracts the runs it passes.
// Index 5 skips two for LIBGL_ALPHAHACK and two for LIBGL_ES, leaving 1, the off value of
// LIBGL_FB, so 2 is written. LIBGL_USEVBO holds 48 to 50 and the last index is 54; a higher one
// writes nothing. The index must not be negative.
void Ostrel_WriteEnvPreset(int index) {
  for (const LibglOption& option : libgl_options) {
    int values[3], count = 0, environment;
    if (option.kind == LIBGL_KIND_USEVBO) {
      for (int field = 0; field < 3; field++) Libgl_Values(option, field, &values[count++], &environment);
    } else {
      Libgl_Values(option, 1, &values[count++], &environment);
      Libgl_Values(option, 0, &values[count++], &environment);
    }
    if (index < count) return Libgl_WriteArchive(option.key, values[index]);
    index -= count;
  }
}
