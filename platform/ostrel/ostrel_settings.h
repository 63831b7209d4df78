// The Ostrel settings: the options record, its file ostrel.cfg, the LIBGL_*
// choices handed to the GL translation layer, and where the prefs live.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The library's user choices, read by position by the translation layer:
// 76 signed 32-bit words in this order.
struct OstrelSettings {
  int32_t bpp, lister, fullscreen, joystick, vsync, inputrate, buffer, fps, nostereo, player1joy, player2joy;
  int32_t pngminifying, pngmagnification, jpegminifying, jpegmagnification, bmpminifying, bmpmagnification,
      tgaminifying, tgamagnification;
  int32_t pngbuffer, jpegbuffer, bmpbuffer, tgabuffer;
  int32_t pngdebug, jpegdebug, bmpdebug, tgadebug;
  int32_t egldebug, gludebug, keysdebug, benchmark, envyht, audiodebug, ahirequest;
  int32_t pixelconversion;  // no key: the translation layer's wide-row switch, stays 0
  int32_t LIBGL_ALPHAHACK, LIBGL_ES, LIBGL_FB, LIBGL_BLITFULLSCREEN, LIBGL_FORCENPOT, LIBGL_FPS, LIBGL_GL,
      LIBGL_LOGSHADERERROR, LIBGL_MIPMAP, LIBGL_NODOWNSAMPLING, LIBGL_NOLUMALPHA, LIBGL_NOVAOCACHE, LIBGL_RECYCLEFBO,
      LIBGL_SILENTSTUB, LIBGL_STACKTRACE, LIBGL_TEXCOPY, LIBGL_FBOFORCETEX, LIBGL_VABGRA, LIBGL_VSYNC, LIBGL_BLENDCOLOR,
      LIBGL_BLENDHACK, LIBGL_NOBANNER, LIBGL_NOHIGHP, LIBGL_NOPSA, LIBGL_USEVBO, LIBGL_NOARBPROGRAM, LIBGL_BLITFB0;
  int32_t j1buttonx, j1buttona, j1buttonb, j1buttony, j1buttonl, j1buttonr, j1buttonstart;
  int32_t j2buttonx, j2buttona, j2buttonb, j2buttony, j2buttonl, j2buttonr, j2buttonstart;
};
static_assert(sizeof(OstrelSettings) == 76 * 4, "the translation layer reads the record by position");
static_assert(offsetof(OstrelSettings, pixelconversion) == 34 * 4, "field 35 sits before LIBGL_ALPHAHACK");

extern OstrelSettings options;
extern int16_t egl_debug;  // trace lines of the layer print while 1
extern int32_t env_pass;   // 1 between the two start-up calls of initialyzeENV_gl4es

// Settings file (defaults, then the file; a missing file is written with
// the defaults together with the archive files and the environment).
void load_cfg_egl();
void write_cfg_egl();

// LIBGL_* application: the translation layer's start calls the first twice,
// its shutdown the second.
void initialyzeENV_gl4es();
void shutdownENV_gl4es();

// Archive writers of single option values; nothing in the program calls them.
void Ostrel_WriteEnvPreset(int index);  // 0..54, the presets in option order, on value first
int Ostrel_EnvPresetCount();

// "SYS:Prefs" maps to the prefs root: the start option -ostrelprefs, else
// the environment variable OSTREL_PREFS, else "Prefs" below the user
// directory (-userdir, else .nightforge beside the program).
void Ostrel_SetPrefsRootFromArgs(int argc, const char* const* argv);
void Ostrel_SetPrefsRoot(const std::string& root);
const char* Ostrel_PrefsRoot();
// The settings directory "SYS:Prefs/Env-Archive/Ostrel" on this machine.
std::string Ostrel_SettingsDir();

// Trace output of the layer (standard output unless a test takes it).
void Ostrel_Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
extern void (*ostrel_print_hook)(const char* text);

// Environment changes, applied in-process (never through a shell); each is
// also formatted as its command text ("setenv LIBGL_ES 2", "unsetenv
// LIBGL_ES") and passed to the hook, which tests set to record them.
void Ostrel_SetEnv(const char* key, int value);
void Ostrel_UnsetEnv(const char* key);
extern void (*ostrel_env_command_hook)(const char* command);
