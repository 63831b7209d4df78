// The command line: option lookup, the cmdline variable, and the choice of
// game mode from the program's name or a switch, with its overrides.
#include "core/args.h"

#include <cstring>
#include "core/cvar.h"

// Keeps the launch words and derives two things from them: the text of the cmdline variable and
// the current game mode. Args_Set must run first, because option lookup, Args_RegisterCmdline and
// Game_SelectMode all read the shared args_count and args_words. Game_SelectMode picks one row of
// game_modes, copies its fields into the game_* globals, then lets the -customgame options replace
// single fields. With no words set, lookups find nothing and row 0 stays selected.
enum : int { CMDLINE_MAX_ARGS = 50, CMDLINE_SIZE = 16384, PROGRAM_NAME_SIZE = 1024 };

int args_count = 0;
const char** args_words = nullptr;

static Cvar cmdline = {0, "cmdline", "0", "contains commandline the engine was launched with"};

// The row index is the GameMode value, so rows must stay in the enum's order. Keys must be lower
// case, since they are searched for in a lowered name.
const GameModeEntry game_modes[GAME_MODE_COUNT] = {
    {"", "-morvo", "Nightforge-Morvo", "kv1", nullptr, "nf", "nightforge"},
    {"belvarin", "-belvarin", "Nightforge-Belvarin", "kv1", "belvarin", "nf", "nightforge"},
    {"orvash", "-orvash", "Nightforge-Orvash", "kv1", "orvash", "nf", "nightforge"},
    {"ulvenna", "-ulvenna", "Nightforge-Ulvenna", "kv1", "ulvenna", "nf", "nightforge"},
    {"lumora", "-lumora", "Lumora", "data", nullptr, "lumora", "lumora"},
    {"cindermarch", "-cindermarch", "Cindermarch", "basecinder", nullptr, "cindermarch", "cindermarch"},
    {"hmere2", "-hollowmere2", "Hollow.Mere2", "rts", nullptr, "hmere2", "hmere2"},
    {"grevig", "-grevig", "TheGreyVigil", "basegrevig", nullptr, "grevig", "grevig"},
    {"ironstride", "-ironstride", "Ironstride", "base", nullptr, "ironstride", "ironstride"},
    {"korvani", "-korvani", "Korvani", "basekorv", nullptr, "korvani", "korvani"},
    {"dornaval", "-dornaval", "Dornaval", "data", nullptr, "dornaval", "dornaval"},
    {"emch", "-emch", "Ember Child", "kv1", "emberchild", "emch", "nightforge"},
    {"duskmere", "-duskmere", "Nightforge-Duskmere", "kv1", "duskmere", "nf", "nightforge"},
    {"pellvane", "-pellvane", "Pellvane", "kv1", "pellbase", "pellv", "nightforge"},
    {"tallowmark", "-tallowmark", "TallowMark", "kv1", nullptr, "tallowmark", "nightforge"},
    {"talvor", "-talvor", "TalvorHold", "kv1", "talvor", "talvor", "nightforge"},
    {"gmorvo", "-gmorvo", "Grand Morvo", "basegmorvo", "extragmorvo", "basegmorvo", "gmorvo"},
    {"redquarry", "-redquarry", "Red Quarry", "redqdata", nullptr, "redq", "redquarry"},
    {"bcol2", "-bcol2", "Broken Column 2", "data", nullptr, "bcol2_", "bcol2"},
    {"velicor", "-velicor", "Velicor", "velidata", nullptr, "velicor", "velicor"},
    {"silentmeridian", "-silentmeridian", "Silent Meridian", "smerdata", nullptr, "smerid", "silentmeridian"},
    {"atria2p", "-atria2p", "ATRIA2 Prototype", "kv1", "atria2", "atria2_p", "atria2prototype"},
    {"oracleum", "-oracleum", "Oracleum", "data", nullptr, "oracleum", "oracleum"},
    {"wyrdfall", "-wyrdfall", "Pale Wyrdfall", "varek", nullptr, "wyrdfall", "wyrdfall"},
    {"coppergale", "-coppergale", "Copper-Gale", "gamedata", nullptr, "cgale", "coppergale"},
};

// These start as row 0, so they are usable before Game_SelectMode runs.
GameMode game_mode = GAME_MORVO;
const char* game_name = game_modes[0].gamename;
const char* game_basedir = game_modes[0].basedir;
const char* game_moddir = game_modes[0].moddir;
const char* game_screenshotprefix = game_modes[0].screenshotprefix;
const char* game_userdirname = game_modes[0].userdirname;

// Only the pointer is kept, so the array and its words must outlive every later lookup.
void Args_Set(int count, const char** words) {
  args_count = count;
  args_words = words;
}

int Args_FindParm(const char* word) {
  // Starting at 1 skips the program's path and leaves 0 free to mean "not found". The match is
  // exact and case-sensitive.
  for (int i = 1; i < args_count; i++)
    if (args_words[i] && !strcmp(args_words[i], word)) return i;
  return 0;
}

void Args_RegisterCmdline() {
  Cvar_RegisterVariable(&cmdline);
  char text[CMDLINE_SIZE];
  size_t used = 0;
  auto put = [&](char c) {
    // The last byte is reserved for the terminator; characters beyond that are dropped.
    if (used < CMDLINE_SIZE - 1) text[used++] = c;
  };
  for (int i = 0; i < args_count && i < CMDLINE_MAX_ARGS; i++) {
    const char* word = args_words[i] ? args_words[i] : "";
    // Quotes keep a word with spaces together: the words game, -customgamename and My Game become
    // game -customgamename "My Game", with a space after each word.
    bool quoted = strchr(word, ' ') != nullptr;
    if (quoted) put('"');
    for (const char* c = word; *c; c++) put(*c);
    if (quoted) put('"');
    put(' ');
  }
  text[used] = '\0';
  Cvar_Set("cmdline", text);
}

// The argument after the first occurrence of option, or null when the
// option is missing or is the last argument.
static const char* OptionArgument(const char* option) {
  int i = Args_FindParm(option);
  return (i && i + 1 < args_count) ? args_words[i + 1] : nullptr;
}

void Game_SelectMode() {
  // The program's name without its extension, in lower case.
  char name[PROGRAM_NAME_SIZE] = "";
  if (args_count > 0 && args_words[0]) {
    size_t length = strnlen(args_words[0], sizeof(name) - 1);
    memcpy(name, args_words[0], length);
    name[length] = '\0';
  }
  char* dot = strrchr(name, '.');
  char* lastseparator = nullptr;
  for (char* c = name; *c; c++)
    if (*c == '/' || *c == '\\' || *c == ':') lastseparator = c;
  // A dot before the last separator belongs to a directory: /opt/v1.2/lumora stays whole, while
  // /opt/lumora.exe loses .exe.
  if (dot && (!lastseparator || dot > lastseparator)) *dot = '\0';
  for (char* c = name; *c; c++)
    if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c + ('a' - 'A'));

  int mode = GAME_MORVO;
  // Row 0 is already the default. Directories are still in name, so a key matches anywhere in the
  // path, and the first matching row wins.
  for (int row = 1; row < GAME_MODE_COUNT; row++)
    if (strstr(name, game_modes[row].key)) {
      mode = row;
      break;
    }
  // A switch overrides the name, and row 0 is included so that -morvo can undo a name match. Table
  // order decides, not command-line order: -lumora -orvash selects row 2, orvash.
  for (int row = 0; row < GAME_MODE_COUNT; row++)
    if (Args_FindParm(game_modes[row].option)) {
      mode = row;
      break;
    }

  const GameModeEntry& entry = game_modes[mode];
  game_mode = static_cast<GameMode>(mode);
  game_name = entry.gamename;
  game_basedir = entry.basedir;
  game_moddir = entry.moddir;
  game_screenshotprefix = entry.screenshotprefix;
  game_userdirname = entry.userdirname;

  // Overrides come after the row's values, whatever the mode, and point straight at the argument
  // words.
  if (const char* s = OptionArgument("-customgamename")) game_name = s;
  if (const char* s = OptionArgument("-customgamedirname1")) game_basedir = s;
  // An empty argument clears the row's moddir to null, the value that means none.
  if (const char* s = OptionArgument("-customgamedirname2")) game_moddir = *s ? s : nullptr;
  if (const char* s = OptionArgument("-customgamescreenshotname")) game_screenshotprefix = s;
  if (const char* s = OptionArgument("-customgameuserdirname")) game_userdirname = s;
}
