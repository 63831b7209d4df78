// The options record and its text file ostrel.cfg: defaults, the
// line-by-line reader, the writer, and the prefs root that stands for
// "SYS:Prefs" on this machine.
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "ostrel/ostrel_local.h"

// Fills options with built-in defaults, then lays the numbers from ostrel.cfg over them, so a key
// the file lacks keeps its default. When the file cannot be opened, load_cfg_egl makes the
// directory, writes the defaults out and passes the LIBGL_ values on to archive files and the
// environment. Reading and writing share cfg_entries, which ties each key to its field, and the
// paths come from prefs_root. The root must therefore be chosen before the first load; until then
// paths start at the working directory.
OstrelSettings options;

namespace {
using Field = int32_t OstrelSettings::*;
using Default = CfgDefault;
using Entry = CfgEntry;

// Every field but the keyless word 35, which the reader leaves alone.
constexpr Default cfg_defaults[] = {
    {&OstrelSettings::bpp, 1},
    {&OstrelSettings::lister, 0},
    {&OstrelSettings::fullscreen, 0},
    {&OstrelSettings::joystick, 0},
    {&OstrelSettings::vsync, 0},
    {&OstrelSettings::inputrate, 1},
    {&OstrelSettings::buffer, 0},
    {&OstrelSettings::fps, 0},
    {&OstrelSettings::nostereo, 0},
    {&OstrelSettings::player1joy, 0},
    {&OstrelSettings::player2joy, 0},
    {&OstrelSettings::pngminifying, 5},
    {&OstrelSettings::pngmagnification, 1},
    {&OstrelSettings::jpegminifying, 5},
    {&OstrelSettings::jpegmagnification, 1},
    {&OstrelSettings::bmpminifying, 5},
    {&OstrelSettings::bmpmagnification, 1},
    {&OstrelSettings::tgaminifying, 5},
    {&OstrelSettings::tgamagnification, 1},
    {&OstrelSettings::pngbuffer, 1},
    {&OstrelSettings::jpegbuffer, 1},
    {&OstrelSettings::bmpbuffer, 1},
    {&OstrelSettings::tgabuffer, 1},
    {&OstrelSettings::pngdebug, 0},
    {&OstrelSettings::jpegdebug, 0},
    {&OstrelSettings::bmpdebug, 0},
    {&OstrelSettings::tgadebug, 0},
    {&OstrelSettings::egldebug, 0},
    {&OstrelSettings::gludebug, 0},
    {&OstrelSettings::keysdebug, 0},
    {&OstrelSettings::benchmark, 0},
    {&OstrelSettings::envyht, 0},
    {&OstrelSettings::audiodebug, 0},
    {&OstrelSettings::ahirequest, 0},
    {&OstrelSettings::LIBGL_ALPHAHACK, 0},
    {&OstrelSettings::LIBGL_ES, 1},
    {&OstrelSettings::LIBGL_FB, 0},
    {&OstrelSettings::LIBGL_BLITFULLSCREEN, 1},
    {&OstrelSettings::LIBGL_FORCENPOT, 1},
    {&OstrelSettings::LIBGL_FPS, 0},
    {&OstrelSettings::LIBGL_GL, 0},
    {&OstrelSettings::LIBGL_LOGSHADERERROR, 0},
    {&OstrelSettings::LIBGL_MIPMAP, 1},
    {&OstrelSettings::LIBGL_NODOWNSAMPLING, 1},
    {&OstrelSettings::LIBGL_NOLUMALPHA, 1},
    {&OstrelSettings::LIBGL_NOVAOCACHE, 1},
    {&OstrelSettings::LIBGL_RECYCLEFBO, 0},
    {&OstrelSettings::LIBGL_SILENTSTUB, 1},
    {&OstrelSettings::LIBGL_STACKTRACE, 1},
    {&OstrelSettings::LIBGL_TEXCOPY, 0},
    {&OstrelSettings::LIBGL_FBOFORCETEX, 1},
    {&OstrelSettings::LIBGL_VABGRA, 1},
    {&OstrelSettings::LIBGL_VSYNC, 0},
    {&OstrelSettings::LIBGL_BLENDCOLOR, 1},
    {&OstrelSettings::LIBGL_BLENDHACK, 0},
    {&OstrelSettings::LIBGL_NOBANNER, 1},
    {&OstrelSettings::LIBGL_NOHIGHP, 0},
    {&OstrelSettings::LIBGL_NOPSA, 1},
    {&OstrelSettings::LIBGL_USEVBO, 0},
    {&OstrelSettings::LIBGL_NOARBPROGRAM, 0},
    {&OstrelSettings::LIBGL_BLITFB0, 0},
    {&OstrelSettings::j1buttonx, 2},
    {&OstrelSettings::j1buttona, 0},
    {&OstrelSettings::j1buttonb, 1},
    {&OstrelSettings::j1buttony, 3},
    {&OstrelSettings::j1buttonl, 5},
    {&OstrelSettings::j1buttonr, 6},
    {&OstrelSettings::j1buttonstart, 4},
    {&OstrelSettings::j2buttonx, 2},
    {&OstrelSettings::j2buttona, 0},
    {&OstrelSettings::j2buttonb, 1},
    {&OstrelSettings::j2buttony, 3},
    {&OstrelSettings::j2buttonl, 5},
    {&OstrelSettings::j2buttonr, 6},
    {&OstrelSettings::j2buttonstart, 4},
};
// The count catches a dropped row at build time, but not a field listed twice in place of another.
// A new keyed field needs a row above, one in cfg_entries, and both counts raised.
static_assert(sizeof(cfg_defaults) / sizeof(cfg_defaults[0]) == 75, "every field with a key has a default");

// For entries whose comment, key and field share one name; stringizing keeps the key spelled
// exactly like the field.
#define NF_SAME(name) \
  { #name, #name, &OstrelSettings::name }
// Row order is the order of lines in the written file. The fields inputrate and buffer have two
// keys each and nostereo is listed twice, which is why 78 rows cover 75 fields. Lines are applied
// in turn, so with "inputrate 2" and further down "sound 1" the field ends as 1; a hand edit has
// to change both.
constexpr Entry cfg_entries[] = {
    {"Select Bpp", "bpp", &OstrelSettings::bpp},
    {"enable Fullscreen", "fullscreen", &OstrelSettings::fullscreen},
    {"enable joystick support", "joystick", &OstrelSettings::joystick},
    {"activated listmode screen requester", "lister", &OstrelSettings::lister},
    {"disable interleave", "vsync", &OstrelSettings::vsync},
    {"Sound inputrate", "inputrate", &OstrelSettings::inputrate},
    {"Sound buffer", "buffer", &OstrelSettings::buffer},
    {"show fps", "fps", &OstrelSettings::fps},
    {"player1 joypad", "player1joy", &OstrelSettings::player1joy},
    {"player2 joypad", "player2joy", &OstrelSettings::player2joy},
    {"no stereo", "nostereo", &OstrelSettings::nostereo},
    {"PNG image minifying", "pngminifying", &OstrelSettings::pngminifying},
    {"PNG image magnification", "pngmagnification", &OstrelSettings::pngmagnification},
    {"JPEG image minifying", "jpegminifying", &OstrelSettings::jpegminifying},
    {"JPEG image magnification", "jpegmagnification", &OstrelSettings::jpegmagnification},
    {"BMP image minifying", "bmpminifying", &OstrelSettings::bmpminifying},
    {"BMP image magnification", "bmpmagnification", &OstrelSettings::bmpmagnification},
    {"TGA image minifying", "tgaminifying", &OstrelSettings::tgaminifying},
    {"TGA image magnification", "tgamagnification", &OstrelSettings::tgamagnification},
    {"Enable PNG image buffer", "pngbuffer", &OstrelSettings::pngbuffer},
    {"Enable JPEG image buffer", "jpegbuffer", &OstrelSettings::jpegbuffer},
    {"Enable BMP image buffer", "bmpbuffer", &OstrelSettings::bmpbuffer},
    {"Enable TGA image buffer", "tgabuffer", &OstrelSettings::tgabuffer},
    {"Enable PNG image debug", "pngdebug", &OstrelSettings::pngdebug},
    {"Enable JPEG image debug", "jpegdebug", &OstrelSettings::jpegdebug},
    {"Enable BMP image debug", "bmpdebug", &OstrelSettings::bmpdebug},
    {"Enable TGA image debug", "tgadebug", &OstrelSettings::tgadebug},
    {"Enable EGL library debug", "egldebug", &OstrelSettings::egldebug},
    {"Enable GLU library debug", "gludebug", &OstrelSettings::gludebug},
    {"Enable KEYS events debug", "keysdebug", &OstrelSettings::keysdebug},
    {"Enable BenchMark mode on EGL GLUes", "benchmark", &OstrelSettings::benchmark},
    {"AHI inputrate option", "sound", &OstrelSettings::inputrate},
    {"AHI soundbuffer option", "soundbuffer", &OstrelSettings::buffer},
    {"AHI patch ENVY24HT option", "envyht", &OstrelSettings::envyht},
    {"AHI nostereo option", "nostereo", &OstrelSettings::nostereo},
    {"AUDIO AHI debug option", "audiodebug", &OstrelSettings::audiodebug},
    {"AHI request option", "ahirequest", &OstrelSettings::ahirequest},
    NF_SAME(j1buttonx),
    NF_SAME(j1buttona),
    NF_SAME(j1buttonb),
    NF_SAME(j1buttony),
    NF_SAME(j1buttonl),
    NF_SAME(j1buttonr),
    NF_SAME(j1buttonstart),
    NF_SAME(j2buttonx),
    NF_SAME(j2buttona),
    NF_SAME(j2buttonb),
    NF_SAME(j2buttony),
    NF_SAME(j2buttonl),
    NF_SAME(j2buttonr),
    NF_SAME(j2buttonstart),
    NF_SAME(LIBGL_ALPHAHACK),
    NF_SAME(LIBGL_BLITFB0),
    NF_SAME(LIBGL_ES),
    NF_SAME(LIBGL_FB),
    NF_SAME(LIBGL_BLITFULLSCREEN),
    NF_SAME(LIBGL_FORCENPOT),
    NF_SAME(LIBGL_FPS),
    NF_SAME(LIBGL_GL),
    NF_SAME(LIBGL_LOGSHADERERROR),
    NF_SAME(LIBGL_MIPMAP),
    NF_SAME(LIBGL_NODOWNSAMPLING),
    NF_SAME(LIBGL_NOLUMALPHA),
    NF_SAME(LIBGL_NOVAOCACHE),
    NF_SAME(LIBGL_RECYCLEFBO),
    NF_SAME(LIBGL_SILENTSTUB),
    NF_SAME(LIBGL_STACKTRACE),
    NF_SAME(LIBGL_TEXCOPY),
    NF_SAME(LIBGL_FBOFORCETEX),
    NF_SAME(LIBGL_VABGRA),
    NF_SAME(LIBGL_VSYNC),
    NF_SAME(LIBGL_BLENDCOLOR),
    NF_SAME(LIBGL_BLENDHACK),
    NF_SAME(LIBGL_NOBANNER),
    NF_SAME(LIBGL_NOHIGHP),
    NF_SAME(LIBGL_NOPSA),
    NF_SAME(LIBGL_USEVBO),
    NF_SAME(LIBGL_NOARBPROGRAM),
};
#undef NF_SAME
static_assert(sizeof(cfg_entries) / sizeof(cfg_entries[0]) == 78, "the file holds 78 entries");

// The 27 LIBGL_* options in the file's order, as indexes into libgl_options:
// LIBGL_ALPHAHACK, LIBGL_BLITFB0, LIBGL_ES, LIBGL_FB, then the field order
// from LIBGL_BLITFULLSCREEN on.
constexpr int libgl_file_order[LIBGL_OPTION_COUNT] = {0,  26, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                      13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};

// A plain array: the layer runs before the program's static constructors
// and after its static destructors.
char prefs_root[4096];

void Ostrel_DefaultPrint(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

// Reads are 255 bytes at a time: a longer line goes on as a line of its own.
constexpr int CFG_LINE_SIZE = 255;
// Includes the closing zero, so a key has at most 127 characters.
constexpr size_t CFG_KEY_SIZE = 128;

// The first word of a line and the number after it; false for a line
// without a word or with one too long to be a key. A missing number leaves
// *number unset.
bool Cfg_SplitLine(const char* line, char* key, bool* hasnumber, int32_t* number) {
  while (*line == ' ' || *line == '\t') line++;
  // Measured to the first blank or line end, so "vsync 1" gives length 5 and leaves " 1" for the
  // number. An empty line gives 0.
  size_t length = strcspn(line, " \t\r\n");
  if (length == 0 || length >= CFG_KEY_SIZE) return false;
  memcpy(key, line, length);
  key[length] = 0;
  const char* rest = line + length;
  char* end = nullptr;
  // strtol reports overflow through errno and never clears it, so an old error must be wiped
  // first.
  errno = 0;
  // When no digits are found, end stays at rest. Text after the digits is ignored, so "12abc"
  // counts as 12, while a word or a value beyond 32 bits leaves hasnumber false.
  long value = strtol(rest, &end, 10);
  *hasnumber = end != rest && errno == 0 && value >= INT32_MIN && value <= INT32_MAX;
  if (*hasnumber) *number = static_cast<int32_t>(value);
  return true;
}

}  // namespace

std::span<const CfgDefault> Cfg_Defaults() { return cfg_defaults; }
std::span<const CfgEntry> Cfg_Entries() { return cfg_entries; }

namespace {
// An unknown key falls through without effect, so a file with foreign lines still loads. Stopping
// at the first match is enough, since both nostereo rows name the same field.
void Cfg_StoreKey(const char* key, int32_t number) {
  // Every key of the file, each matched whole and case-sensitive; "sound"
  // and "soundbuffer" are the file's second names of inputrate and buffer.
  for (const Entry& entry : cfg_entries)
    if (!strcmp(entry.key, key)) {
      options.*entry.field = number;
      return;
    }
}
}  // namespace

// Initialized with a function address, so printing works before static constructors run. It is
// called without a test and must not be null.
void (*ostrel_print_hook)(const char* text) = Ostrel_DefaultPrint;

void Ostrel_Print(const char* format, ...) {
  // Longer text is cut to 1023 characters.
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  ostrel_print_hook(text);
}

// Trailing slashes go because later paths are built by appending "/...", so "data//" is stored as
// "data"; a lone "/" is kept.
void Ostrel_SetPrefsRoot(const std::string& root) {
  std::string trimmed = root;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // A root too long for the array is cut, never overrun.
  snprintf(prefs_root, sizeof(prefs_root), "%s", trimmed.c_str());
}

// The first source that gives a root wins: -ostrelprefs, a non-empty OSTREL_PREFS, -userdir with
// /Prefs added, then the program's own directory. An option in last place has no value and is
// ignored. The first -ostrelprefs ends the search at once, while of several -userdir the last
// counts.
void Ostrel_SetPrefsRootFromArgs(int argc, const char* const* argv) {
  const char* userdir = nullptr;
  for (int i = 1; i + 1 < argc; i++) {
    if (!strcmp(argv[i], "-ostrelprefs")) return Ostrel_SetPrefsRoot(argv[i + 1]);
    if (!strcmp(argv[i], "-userdir")) userdir = argv[i + 1];
  }
  if (const char* setting = getenv("OSTREL_PREFS"); setting && *setting) return Ostrel_SetPrefsRoot(setting);
  if (userdir) {
    std::string dir = userdir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return Ostrel_SetPrefsRoot(dir + "/Prefs");
  }
  // Beside the program, as the engine's own user directory.
  char path[4096];
  // readlink adds no closing zero, so the length it returns bounds the copy; on failure the root
  // starts from the current directory.
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string dir = ".";
  if (length > 0) {
    dir.assign(path, static_cast<size_t>(length));
    size_t slash = dir.rfind('/');
    // "/opt/game/engine" gives "/opt/game" and so "/opt/game/.nightforge/Prefs"; a program right
    // under "/" gives an empty dir and "/.nightforge/Prefs".
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  }
  Ostrel_SetPrefsRoot(dir + "/.nightforge/Prefs");
}

const char* Ostrel_PrefsRoot() { return prefs_root; }

// Built anew on each call, so it follows a change of root. An empty root becomes ".", giving
// "./Env-Archive/Ostrel" rather than a path from the top of the file system.
std::string Ostrel_SettingsDir() { return std::string(prefs_root[0] ? prefs_root : ".") + "/Env-Archive/Ostrel"; }

void Ostrel_MakeSettingsDir() {
  std::string dir = Ostrel_SettingsDir();
  struct stat info;
  if (stat(dir.c_str(), &info) == 0) return;
  // Makes each level in turn, parents first: for "p/Env-Archive/Ostrel" that is "p",
  // "p/Env-Archive", then the whole. Starting at 1 skips the empty prefix of an absolute path. The
  // mkdir results are ignored because a level that already exists simply fails; a real failure
  // shows when the file does not open.
  for (size_t at = 1; at <= dir.size(); at++)
    if (at == dir.size() || dir[at] == '/') mkdir(dir.substr(0, at).c_str(), 0755);
}

std::string Cfg_Path() { return Ostrel_SettingsDir() + "/ostrel.cfg"; }

// The result tells only whether the file opened; an empty file still gives true. The key lies in a
// local buffer that the next line overwrites, so store must copy it to keep it.
bool Cfg_ReadFile(void (*store)(const char* key, int32_t number)) {
  FILE* file = fopen(Cfg_Path().c_str(), "r");
  if (!file) return false;
  char line[CFG_LINE_SIZE];
  char key[CFG_KEY_SIZE];
  while (fgets(line, sizeof(line), file)) {
    bool hasnumber = false;
    int32_t number = 0;
    // A line without a number sets nothing.
    if (!Cfg_SplitLine(line, key, &hasnumber, &number) || !strcmp(key, "#") || !hasnumber) continue;
    store(key, number);
  }
  fclose(file);
  return true;
}

void load_cfg_egl() {
  if (egl_debug) Ostrel_Print("-------- enter on load_cfg_egl --------\n");
  // Defaults go in before the file is read, so a reload also resets fields whose lines were
  // removed.
  for (const Default& d : cfg_defaults) options.*d.field = d.value;
  // With a file in place nothing is written here, and the LIBGL_ archive files and environment are
  // left as they are.
  if (Cfg_ReadFile(Cfg_StoreKey)) return;
  Ostrel_MakeSettingsDir();
  write_cfg_egl();
  for (int index : libgl_file_order) {
    const LibglOption& option = libgl_options[index];
    int archive, environment;
    if (!Libgl_Values(option, options.*option.field, &archive, &environment)) continue;
    Libgl_WriteArchive(option.key, archive);
    // Here the environment takes the archive value, LIBGL_FB's too.
    Ostrel_SetEnv(option.key, archive);
  }
}

void write_cfg_egl() {
  if (egl_debug) Ostrel_Print("-------- enter on write_cfg_egl --------\n");
  // Mode "w" empties the old file at once, so lines with unknown keys and hand-written comments do
  // not survive a rewrite.
  FILE* file = fopen(Cfg_Path().c_str(), "w");
  if (!file) return;
  fputs("# Ostrel library: the options of its GUI, one \"key value\" line each\n\n", file);
  // The blank after # matters: it makes # the whole first word of the comment line, which
  // Cfg_ReadFile skips.
  for (const Entry& entry : cfg_entries) fprintf(file, "# %s\n%s %d\n", entry.comment, entry.key, options.*entry.field);
  fputs("\n", file);
  fclose(file);
}
