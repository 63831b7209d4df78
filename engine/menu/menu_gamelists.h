// The game lists of the game-options screen: per game mode its episodes and
// the levels each starts from.
#pragma once

enum : int { MENU_GAME_LISTS = 10, MENU_MAX_EPISODES = 11, MENU_MAX_LEVELS = 94 };

struct MenuLevel {
  const char* name;  // map name
  const char* description;
};
struct MenuEpisode {
  const char* description;
  int first_level;
  int levels;
};
struct MenuGameList {
  const char* title;
  const MenuLevel* levels;
  int level_count;
  const MenuEpisode* episodes;
  int episode_count;
};

// The list of a game mode; modes without one of their own use the base game's.
const MenuGameList* M_GameListForMode(int mode);
