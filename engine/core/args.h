// Command-line option lookup, the cmdline variable and game-mode selection.
#pragma once

extern int args_count;            // word 0 is the program's path
extern const char** args_words;   // may be replaced by a longer list (options file)

void Args_Set(int count, const char** words);
int Args_FindParm(const char* word);
void Args_RegisterCmdline();

struct GameModeEntry {
  const char* key;
  const char* option;
  const char* gamename;
  const char* basedir;
  const char* moddir;  // may be null
  const char* screenshotprefix;
  const char* userdirname;
};

enum : int { GAME_MODE_COUNT = 25 };
enum GameMode : int {
  GAME_MORVO = 0,
  GAME_BELVARIN,
  GAME_ORVASH,
  GAME_ULVENNA,
  GAME_LUMORA,
  GAME_CINDERMARCH,
  GAME_HOLLOWMERE2,
  GAME_GREVIG,
  GAME_IRONSTRIDE,
  GAME_KORVANI,
  GAME_DORNAVAL,
  GAME_EMCH,
  GAME_DUSKMERE,
  GAME_PELLVANE,
  GAME_TALLOWMARK,
  GAME_TALVOR,
  GAME_GMORVO,
  GAME_REDQUARRY,
  GAME_BCOL2,
  GAME_VELICOR,
  GAME_SILENTMERIDIAN,
  GAME_ATRIA2P,
  GAME_ORACLEUM,
  GAME_WYRDFALL,
  GAME_COPPERGALE,
};

extern const GameModeEntry game_modes[GAME_MODE_COUNT];
extern GameMode game_mode;
extern const char* game_name;
extern const char* game_basedir;
extern const char* game_moddir;  // null when none
extern const char* game_screenshotprefix;
extern const char* game_userdirname;

void Game_SelectMode();
