// The episodes and levels the game-options screen offers per game mode; the
// names are game content, built once from a compact description per game.
#include "menu/menu_gamelists.h"
#include "core/args.h"
#include "core/text.h"

namespace {

struct GameListShape {
  int mode;
  const char* title;
  const char* prefix;  // map names are prefix, episode and "m" level
  int episode_levels[MENU_MAX_EPISODES];
  int episodes;
};

// In the order of the rows they serve: 0, 1, 2, 3, 5, 6, 8, 14, 18 and 15.
constexpr GameListShape shapes[MENU_GAME_LISTS] = {
    {GAME_MORVO, "Nightforge", "e", {2, 8, 8, 8, 8, 2, 2}, 7},
    {GAME_BELVARIN, "Belvarin", "bv", {3, 3, 3, 3, 3, 3}, 6},
    {GAME_ORVASH, "Orvash", "ov", {5, 4, 4, 4}, 4},
    {GAME_ULVENNA, "Ulvenna", "ulv", {5, 5, 5, 4}, 4},
    {GAME_CINDERMARCH, "Cindermarch", "cm", {9, 9, 9, 9, 9, 9, 8, 8, 8, 8, 8}, 11},
    {GAME_HOLLOWMERE2, "Hollow Mere 2", "hm", {8}, 1},
    {GAME_IRONSTRIDE, "Ironstride", "is", {7}, 1},
    {GAME_TALLOWMARK, "TallowMark", "tm", {5, 4, 4}, 3},
    {GAME_BCOL2, "Broken Column 2", "bc", {3}, 1},
    {GAME_TALVOR, "TalvorHold", "th", {1, 1}, 2},
};

struct GameListStore {
  bool built;
  MenuGameList lists[MENU_GAME_LISTS];
  MenuLevel levels[MENU_GAME_LISTS][MENU_MAX_LEVELS];
  MenuEpisode episodes[MENU_GAME_LISTS][MENU_MAX_EPISODES];
  char mapnames[MENU_GAME_LISTS][MENU_MAX_LEVELS][16];
  char leveltexts[MENU_GAME_LISTS][MENU_MAX_LEVELS][40];
  char episodetexts[MENU_GAME_LISTS][MENU_MAX_EPISODES][40];
};
GameListStore store;

void BuildLists() {
  for (int l = 0; l < MENU_GAME_LISTS; l++) {
    const GameListShape& shape = shapes[l];
    MenuGameList& list = store.lists[l];
    list.title = shape.title;
    list.levels = store.levels[l];
    list.episodes = store.episodes[l];
    list.episode_count = shape.episodes;
    int level = 0;
    for (int e = 0; e < shape.episodes; e++) {
      Text_Snprintf(store.episodetexts[l][e], 40, "%s episode %i", shape.title, e + 1);
      store.episodes[l][e] = {store.episodetexts[l][e], level, shape.episode_levels[e]};
      for (int n = 0; n < shape.episode_levels[e]; n++, level++) {
        Text_Snprintf(store.mapnames[l][level], 16, "%s%im%i", shape.prefix, e + 1, n + 1);
        Text_Snprintf(store.leveltexts[l][level], 40, "Episode %i, level %i", e + 1, n + 1);
        store.levels[l][level] = {store.mapnames[l][level], store.leveltexts[l][level]};
      }
    }
    list.level_count = level;
  }
  // The sample game's own maps open the base game's first episode.
  store.levels[0][0] = {"start", "The Start"};
  store.levels[0][1] = {"arches", "The Arches"};
  store.built = true;
}

}  // namespace

const MenuGameList* M_GameListForMode(int mode) {
  if (!store.built) BuildLists();
  for (int l = 0; l < MENU_GAME_LISTS; l++)
    if (shapes[l].mode == mode) return &store.lists[l];
  return &store.lists[0];
}
