// The built-in menu's entry screens: main menu, demo list, single player,
// episode and skill selection, load and save slots, help, credits and the
// quit confirmation. Actions are console text run at the next buffer pass.
#include <cstdlib>
#include <cstring>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/text.h"
#include "fs/fs.h"
#include "hud/draw.h"
#include "menu/menu_local.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "render/render.h"
#include "server/server.h"

// ---- main menu ----

static int m_main_cursor;
// Serves as the probe for the game's data in M_MainMenuCommand; M_Main_Draw names its pictures
// itself.
static const char* m_main_picture = "gfx/mainmenu";

// The same three conditions M_SaveMenuCommand demands, so the save entry appears just when saving
// would open.
static bool M_LocalGameRunning() { return sv.active && !cl.intermission && NetConn_LocalSinglePlayer(); }

// Settles the item count and missing_data before the screen opens. M_Main_Draw and M_Main_Key both
// depend on them, and the counts must match the lengths of the action tables in M_Main_Key.
void M_MainMenuCommand() {
  if (game_mode == GAME_ULVENNA)
    m_shared.main_items = m_shared.row3_kind == 1 ? 4 : m_shared.row3_kind == 3 ? 6 : 5;
  else if (game_mode == GAME_CINDERMARCH)
    m_shared.main_items = M_LocalGameRunning() ? 8 : 7;
  else
    m_shared.main_items = 5;
  m_main_picture = game_mode == GAME_CINDERMARCH ? "gfx/menu/mainmenu1" : "gfx/mainmenu";
  // A non-zero forcemmenu skips the probe and leaves missing_data as it was.
  if (!Cvar_IntegerValueOf("forcemmenu")) {
    CachePic* pic = Draw_CachePicDefault(m_main_picture);
    // No texture and the r_texture_notexture placeholder both count as a missing picture. The menu
    // then shrinks to its two fallback entries, console and quit.
    if (!pic->texture || pic->texture == r_texture_notexture) {
      m_shared.main_items = 2;
      m_shared.missing_data = true;
    } else {
      // Cleared again here, so the normal menu returns once the picture can be loaded.
      m_shared.missing_data = false;
    }
  }
  // The cursor survives between visits while the count may shrink: 7 is valid with eight items but
  // not with seven.
  if (m_main_cursor >= m_shared.main_items) m_main_cursor = 0;
  M_OpenScreen(m_main);
}

void M_Main_Draw() {
  if (m_shared.missing_data) {
    M_LayoutScreen640(480);
    M_PrintRed(44, 144, "You have reached this menu due to missing or unlocatable content/data");
    M_Print(228, 160, "You may consider adding");
    M_Print(232, 168, "-basedir /path/to/game");
    M_Print(216, 176, "to your launch commandline");
    M_Print(272, 240, "Open Console");
    M_Print(272, 248, "Quit");
    M_DrawCursor(264, static_cast<float>(240 + 8 * m_main_cursor));
    return;
  }
  if (game_mode == GAME_CINDERMARCH) {
    M_LayoutScreen640(480);
    // 320 is the middle of the 640-wide layout, so taking off half the picture's width centres it.
    M_DrawPic(static_cast<float>(320 - M_PicWidth("gfx/menu/cmx-cindermarch") / 2), 40, "gfx/menu/cmx-cindermarch");
    char name[64];
    // With seven items, item 2 shows picture 3 and item 3 shows picture 5; with eight, item 3
    // shows picture 4.
    for (int item = 0, y = 120; item < m_shared.main_items; item++, y += 40) {
      // With seven items the save entry (picture 4) is left out.
      int number = (m_shared.main_items == 7 && item >= 3) ? item + 2 : item + 1;
      Text_Snprintf(name, sizeof(name), "gfx/menu/mainmenu%i", number);
      M_DrawPic(0, static_cast<float>(y), name);
      // The selected picture is drawn over the plain one at the same place.
      if (item == m_main_cursor) {
        Text_Snprintf(name, sizeof(name), "gfx/menu/mainmenu%iselected", number);
        M_DrawPic(0, static_cast<float>(y), name);
      }
    }
    return;
  }
  M_LayoutScreen320(200);
  M_DrawPic(16, 4, "gfx/mplaque");
  M_DrawPicCentred(4, "gfx/ttl_main");
  // Kind 3, movie and game together, keeps this picture; kinds 2 and 1 replace it below.
  const char* items = "gfx/mainmenu";
  if (game_mode == GAME_ULVENNA && m_shared.row3_kind == 2) items = "gfx/gamemenu";
  if (game_mode == GAME_ULVENNA && m_shared.row3_kind == 1) items = "gfx/demomenu";
  M_DrawPic(72, 32, items);
  M_DrawMarker(54, static_cast<float>(32 + 20 * m_main_cursor));
}

// Hands the keys to the game and leaves m_state to the next draw. The disconnect is queued ahead
// of the demo, so a running local server ends first.
static void M_ClosingCredits() {
  key_dest = key_game;
  if (sv.active) Cbuf_AddText("disconnect\n");
  Cbuf_AddText("playdemo endcred\n");
}

static void M_OpenHelp();

// Actions are kept apart from cursor positions, because the same position means different things
// in different games.
enum MainAction : int {
  MA_SINGLE,
  MA_MULTI,
  MA_OPTIONS,
  MA_HELP,
  MA_QUIT,
  MA_EPISODE,
  MA_SAVE,
  MA_LOAD,
  MA_CREDITS,
  MA_DEMOS,
  MA_CLOSING,
  MA_CONSOLE,
};

static void M_MainAction(int action) {
  switch (action) {
    case MA_SINGLE:
      M_SinglePlayerMenuCommand();
      break;
    case MA_MULTI:
      M_MultiplayerMenuCommand();
      break;
    case MA_OPTIONS:
      M_OptionsMenuCommand();
      break;
    case MA_HELP:
      M_OpenHelp();
      break;
    case MA_QUIT:
      M_QuitMenuCommand();
      break;
    case MA_EPISODE:
      // Goes past the single player screen, so the commands that prepare a new game are not queued
      // until M_Skill_Key.
      M_OpenScreen(m_episode);
      break;
    case MA_SAVE:
      M_SaveMenuCommand();
      break;
    case MA_LOAD:
      M_LoadMenuCommand();
      break;
    case MA_CREDITS:
      M_CreditsMenuCommand();
      break;
    case MA_DEMOS:
      M_OpenScreen(m_demo);
      break;
    case MA_CLOSING:
      M_ClosingCredits();
      break;
    case MA_CONSOLE:
      if (cls.state == ca_connected) M_CloseMenu();
      Con_ToggleConsole_f();
      break;
  }
}

// Only Enter gets past the switch; the remaining code turns the cursor position into an action.
void M_Main_Key(int key, int) {
  switch (key) {
    case MK_ESCAPE:
      M_CloseMenu();
      return;
    case MK_DOWN:
      M_MoveCursor(&m_main_cursor, 1, m_shared.main_items);
      return;
    case MK_UP:
      M_MoveCursor(&m_main_cursor, -1, m_shared.main_items);
      return;
    case MK_ENTER:
      break;
    default:
      return;
  }
  m_shared.entersound = true;
  // Each table lists actions in the order its menu shows them. A changed menu needs its table, its
  // length in the pick call and its count in M_MainMenuCommand changed together.
  static constexpr int missing[] = {MA_CONSOLE, MA_QUIT};
  static constexpr int normal[] = {MA_SINGLE, MA_MULTI, MA_OPTIONS, MA_HELP, MA_QUIT};
  static constexpr int row5_8[] = {MA_EPISODE, MA_MULTI, MA_OPTIONS, MA_SAVE, MA_LOAD, MA_HELP, MA_CREDITS, MA_QUIT};
  // The eight-item table without MA_SAVE, used while no local single player game is running.
  static constexpr int row5_7[] = {MA_EPISODE, MA_MULTI, MA_OPTIONS, MA_LOAD, MA_HELP, MA_CREDITS, MA_QUIT};
  static constexpr int row3_2[] = {MA_SINGLE, MA_MULTI, MA_OPTIONS, MA_CLOSING, MA_QUIT};
  static constexpr int row3_3[] = {MA_SINGLE, MA_DEMOS, MA_MULTI, MA_OPTIONS, MA_CLOSING, MA_QUIT};
  static constexpr int row3_1[] = {MA_DEMOS, MA_CLOSING, MA_OPTIONS, MA_QUIT};
  const int* actions = normal;
  int count = 5;
  auto pick = [&](const int* table, int n) {
    actions = table;
    count = n;
  };
  // Missing data is tested before the game mode, as in M_Main_Draw, so the actions belong to the
  // fallback entries on screen.
  if (m_shared.missing_data)
    pick(missing, 2);
  else if (game_mode == GAME_CINDERMARCH)
    m_shared.main_items == 8 ? pick(row5_8, 8) : pick(row5_7, 7);
  else if (game_mode == GAME_ULVENNA)
    m_shared.row3_kind == 1 ? pick(row3_1, 4) : m_shared.row3_kind == 3 ? pick(row3_3, 6) : pick(row3_2, 5);
  // Keeps a cursor outside the chosen table from reading past its end.
  if (m_main_cursor >= 0 && m_main_cursor < count) M_MainAction(actions[m_main_cursor]);
}

// ---- demo list (row 3) ----

enum : int { DEMO_ROWS = 34 };
// Both pointers refer to the static buffers inside M_FillDemoList.
struct MenuDemo {
  const char* name;
  const char* caption;
};
// A null name in the first entry means the list has not been filled yet.
static MenuDemo m_demos[DEMO_ROWS];
static int m_demo_cursor;

static void M_FillDemoList() {
  // Static because m_demos keeps pointers into these buffers after the function returns.
  static char names[DEMO_ROWS][16], captions[DEMO_ROWS][32];
  for (int i = 0; i < DEMO_ROWS; i++) {
    // Two digits with a leading zero: the first entry is ulv01, the last ulv34.
    Text_Snprintf(names[i], sizeof(names[i]), "ulv%02i", i + 1);
    Text_Snprintf(captions[i], sizeof(captions[i]), "Ulvenna chapter %i", i + 1);
    m_demos[i] = {names[i], captions[i]};
  }
}

void M_Demo_Draw() {
  if (!m_demos[0].name) M_FillDemoList();
  M_LayoutScreen320(200);
  for (int i = 0; i < DEMO_ROWS; i++) M_Print(16, static_cast<float>(16 + 8 * i), m_demos[i].caption);
  M_DrawCursor(8, static_cast<float>(16 + 8 * m_demo_cursor));
}

void M_Demo_Key(int key, int) {
  // A key can arrive before the first draw, so the list is checked here as well; Enter would
  // otherwise format a null name.
  if (!m_demos[0].name) M_FillDemoList();
  switch (key) {
    case MK_UP:
    case MK_LEFT:
      M_MoveCursor(&m_demo_cursor, -1, DEMO_ROWS);
      break;
    case MK_DOWN:
    case MK_RIGHT:
      M_MoveCursor(&m_demo_cursor, 1, DEMO_ROWS);
      break;
    case MK_ENTER: {
      M_SoundChoose();
      M_CloseMenu();
      char text[64];
      Text_Snprintf(text, sizeof(text), "playdemo %s\n", m_demos[m_demo_cursor].name);
      Cbuf_AddText(text);
      break;
    }
    case MK_ESCAPE:
      M_MainMenuCommand();
      break;
  }
}

// ---- single player, episode and skill ----

static int m_singleplayer_cursor, m_episode_cursor, m_skill_cursor = 1;

// Asked by both the draw and the key routine, so the notice and its reduced set of keys go
// together.
static bool M_SinglePlayerRefused() { return game_mode == GAME_HOLLOWMERE2 || game_mode == GAME_IRONSTRIDE; }

void M_SinglePlayerMenuCommand() { M_OpenScreen(m_singleplayer); }

void M_SinglePlayer_Draw() {
  M_LayoutScreen320(200);
  if (M_SinglePlayerRefused()) {
    M_DrawFramedBox(60, 64, 23, 4);
    M_Print(95, 80, game_mode == GAME_HOLLOWMERE2 ? "Hollow Mere 2 is for" : "Ironstride is for");
    M_Print(83, 88, "multiplayer play only");
    return;
  }
  M_DrawPic(16, 4, "gfx/mplaque");
  M_DrawPicCentred(4, "gfx/ttl_sgl");
  M_DrawPic(72, 32, "gfx/sp_menu");
  M_DrawMarker(54, static_cast<float>(32 + 20 * m_singleplayer_cursor));
}

// Queues everything but the map, which the caller adds afterwards. The disconnect goes first so
// that the settings are made after the old game has ended, and the zeros clear multiplayer rules
// left from earlier play.
static void M_StartSinglePlayerGame() {
  key_dest = key_game;
  if (sv.active) Cbuf_AddText("disconnect\n");
  Cbuf_AddText("maxplayers 1\n");
  Cbuf_AddText("deathmatch 0\n");
  Cbuf_AddText("coop 0\n");
}

void M_SinglePlayer_Key(int key, int) {
  if (M_SinglePlayerRefused()) {
    if (key == MK_ESCAPE || key == MK_ENTER) M_MainMenuCommand();
    return;
  }
  switch (key) {
    case MK_ESCAPE:
      M_MainMenuCommand();
      break;
    case MK_DOWN:
      M_MoveCursor(&m_singleplayer_cursor, 1, 3);
      break;
    case MK_UP:
      M_MoveCursor(&m_singleplayer_cursor, -1, 3);
      break;
    case MK_ENTER:
      m_shared.entersound = true;
      if (m_singleplayer_cursor == 0) {
        M_StartSinglePlayerGame();
        if (game_mode == GAME_CINDERMARCH) {
          // M_StartSinglePlayerGame has just given the keys to the game; they are taken back
          // because the player still has to choose an episode and a skill.
          key_dest = key_menu;
          m_state = m_episode;
        } else {
          Cbuf_AddText("startmap_sp\n");
        }
      } else if (m_singleplayer_cursor == 1) {
        M_LoadMenuCommand();
      } else {
        // Without a local single player game this does nothing, and the single player screen stays
        // open.
        M_SaveMenuCommand();
      }
      break;
  }
}

// Draws the rows of the episode and skill screens. Files are numbered from 1, so cursor 0 marks
// "episode1" by drawing "episode1selected" over it.
static void M_DrawPictureList(const char* title, const char* stem, int count, int cursor, int y0) {
  M_LayoutScreen640(480);
  M_DrawPic(static_cast<float>(320 - M_PicWidth(title) / 2), 40, title);
  char name[64];
  for (int i = 0; i < count; i++) {
    float y = static_cast<float>(y0 + 40 * i);
    Text_Snprintf(name, sizeof(name), "%s%i", stem, i + 1);
    M_DrawPic(0, y, name);
    if (i == cursor) {
      Text_Snprintf(name, sizeof(name), "%s%iselected", stem, i + 1);
      M_DrawPic(0, y, name);
    }
  }
}

// Returns true when the key was used, so the caller can stop there.
static bool M_MoveWrapped(int key, int* cursor, int count) {
  if (key == MK_DOWN) {
    M_MoveCursor(cursor, 1, count);
    return true;
  }
  if (key == MK_UP) {
    M_MoveCursor(cursor, -1, count);
    return true;
  }
  return false;
}

void M_Episode_Draw() { M_DrawPictureList("gfx/menu/cmx-episodes", "gfx/menu/episode", 6, m_episode_cursor, 160); }

// The choice stays in m_episode_cursor, where M_Skill_Key reads it to pick the map. The 6 has to
// match the draw call and the map table there.
void M_Episode_Key(int key, int) {
  if (M_MoveWrapped(key, &m_episode_cursor, 6)) return;
  if (key == MK_ESCAPE) {
    M_MainMenuCommand();
  } else if (key == MK_ENTER) {
    Cbuf_AddText("deathmatch 0\n");
    M_OpenScreen(m_skill);
  }
}

void M_Skill_Draw() { M_DrawPictureList("gfx/menu/cmx-difficulty", "gfx/menu/difficulty", 5, m_skill_cursor, 180); }

void M_Skill_Key(int key, int) {
  if (M_MoveWrapped(key, &m_skill_cursor, 5)) return;
  if (key == MK_ESCAPE) {
    // Escape goes back one step, with the episode cursor still on the earlier choice.
    M_OpenScreen(m_episode);
    return;
  }
  if (key != MK_ENTER) return;
  char text[32];
  // The command counts from 1: cursor 0 gives "skill 1", cursor 4 gives "skill 5".
  Text_Snprintf(text, sizeof(text), "skill %i\n", m_skill_cursor + 1);
  Cbuf_AddText(text);
  // Queue order matters: skill first, then the disconnect and game rules, and the map last so that
  // it starts with all of them set.
  M_StartSinglePlayerGame();
  // The map is not simply the cursor plus one: cursor 4 starts e6m1 and cursor 5 starts cp01.
  static constexpr const char* maps[] = {"map e1m1\n", "map e2m1\n", "map e3m1\n",
                                         "map e4m1\n", "map e6m1\n", "map cp01\n"};
  Cbuf_AddText(maps[m_episode_cursor >= 0 && m_episode_cursor < 6 ? m_episode_cursor : 0]);
}

// ---- load and save ----

enum : int { SAVE_SLOTS = 12, SAVE_CAPTION = 40, SAVE_READ_LIMIT = 294 };
// The load and save screens share this state, so the cursor stays on the same slot when moving
// between them.
struct MenuSaveSlots {
  char captions[SAVE_SLOTS][SAVE_CAPTION];
  bool loadable[SAVE_SLOTS];
  int cursor;
};
static MenuSaveSlots m_saves;

// Runs each time a slot screen is opened, so saves made since the last visit show up.
void M_ReadSaveSlots() {
  for (int i = 0; i < SAVE_SLOTS; i++) {
    Text_Snprintf(m_saves.captions[i], SAVE_CAPTION, "%s", "--- UNUSED SLOT ---");
    m_saves.loadable[i] = false;
    char name[32];
    Text_Snprintf(name, sizeof(name), "s%i.sav", i);
    VFile* file = FS_OpenRealFile(name, "rb", true);
    // With no file, the slot keeps the unused caption and stays unloadable.
    if (!file) continue;
    // Only the start of the file is read, as the caption is its second token. The extra byte
    // leaves room for the terminator.
    char text[SAVE_READ_LIMIT + 1];
    int64_t got = FS_Read(file, text, SAVE_READ_LIMIT);
    FS_CloseFile(file);
    // A failed or empty read gives an empty string, so the parser still gets terminated text.
    text[got > 0 ? got : 0] = 0;
    const char* p = text;
    Parse_TokenSimple(&p, false, false);  // the save-file version
    // Emptied when there is no second token, so leftover text in the shared buffer does not become
    // the caption.
    if (!Parse_TokenSimple(&p, false, false)) Parse_TokenBuffer[0] = 0;
    Text_Snprintf(m_saves.captions[i], SAVE_CAPTION, "%s", Parse_TokenBuffer);
    // The caption is a single token and so holds underscores where it should show spaces;
    // "the_gate" is shown as "the gate".
    for (int c = 0; c < SAVE_CAPTION - 1 && m_saves.captions[i][c]; c++)
      if (m_saves.captions[i][c] == '_') m_saves.captions[i][c] = ' ';
    // Depends on the file having opened, not on a caption having been found.
    m_saves.loadable[i] = true;
  }
}

void M_LoadMenuCommand() {
  M_OpenScreen(m_load);
  M_ReadSaveSlots();
}

void M_SaveMenuCommand() {
  // Returns without a message and leaves the current screen as it was.
  if (!sv.active || cl.intermission || !NetConn_LocalSinglePlayer()) return;
  M_OpenScreen(m_save);
  M_ReadSaveSlots();
}

// The captions come from the last M_ReadSaveSlots, so drawing does not touch the files.
static void M_DrawSlots(const char* title) {
  M_LayoutScreen320(200);
  M_DrawPicCentred(4, title);
  for (int i = 0; i < SAVE_SLOTS; i++) M_Print(16, static_cast<float>(32 + 8 * i), m_saves.captions[i]);
  M_DrawCursor(8, static_cast<float>(32 + 8 * m_saves.cursor));
}

void M_Load_Draw() { M_DrawSlots("gfx/p_load"); }
void M_Save_Draw() { M_DrawSlots("gfx/p_save"); }

// Keys both slot screens share; true when the key was taken.
static bool M_SlotKey(int key) {
  switch (key) {
    case MK_UP:
    case MK_LEFT:
      M_MoveCursor(&m_saves.cursor, -1, SAVE_SLOTS);
      return true;
    case MK_DOWN:
    case MK_RIGHT:
      M_MoveCursor(&m_saves.cursor, 1, SAVE_SLOTS);
      return true;
    case MK_ESCAPE:
      // Escape returns to the screen that offers the slots: Cindermarch has load and save on its
      // main menu, the other games on the single player screen.
      if (game_mode == GAME_CINDERMARCH)
        M_MainMenuCommand();
      else
        M_SinglePlayerMenuCommand();
      return true;
  }
  return false;
}

void M_Load_Key(int key, int) {
  // M_SlotKey has to come first, as it also performs the cursor moves; past this line the key is
  // Enter.
  if (M_SlotKey(key) || key != MK_ENTER) return;
  M_SoundChoose();
  // An unused slot gives the sound but leaves the menu open.
  if (!m_saves.loadable[m_saves.cursor]) return;
  M_CloseMenu();
  char text[32];
  Text_Snprintf(text, sizeof(text), "load s%i\n", m_saves.cursor);
  Cbuf_AddText(text);
}

// Needs no loadable test, since an unused slot is a valid place to save.
void M_Save_Key(int key, int) {
  if (M_SlotKey(key) || key != MK_ENTER) return;
  M_CloseMenu();
  char text[32];
  Text_Snprintf(text, sizeof(text), "save s%i\n", m_saves.cursor);
  Cbuf_AddText(text);
}

// ---- help and credits ----

enum : int { HELP_PAGES = 6 };
static int m_help_page;

// The page is reset so that help opens on its first page, whichever was read last.
static void M_OpenHelp() {
  M_OpenScreen(m_help);
  m_help_page = 0;
}

void M_HelpMenuCommand() { M_OpenHelp(); }

void M_Help_Draw() {
  M_LayoutScreen320(200);
  char name[32];
  // Pages count from 0, so the pictures run from gfx/help0 to gfx/help5.
  Text_Snprintf(name, sizeof(name), "gfx/help%i", m_help_page);
  M_DrawPic(0, 0, name);
}

void M_Help_Key(int key, int) {
  switch (key) {
    case MK_ESCAPE:
      M_MainMenuCommand();
      break;
    case MK_UP:
    case MK_RIGHT:
      m_shared.entersound = true;
      // Wraps from page 5 to page 0; the opposite keys wrap from 0 to 5.
      if (++m_help_page >= HELP_PAGES) m_help_page = 0;
      break;
    case MK_DOWN:
    case MK_LEFT:
      m_shared.entersound = true;
      if (--m_help_page < 0) m_help_page = HELP_PAGES - 1;
      break;
  }
}

void M_Credits_Draw() {
  M_LayoutScreen640(480);
  M_DrawPic(0, 0, "gfx/creditsmiddle");
  M_Print(264, 236, "Coming soon...");
  // Drawn after the middle picture and the text, so it covers them where they overlap.
  M_DrawPic(0, 0, "gfx/creditstop");
  M_DrawPic(0, 433, "gfx/creditsbottom");
}

void M_Credits_Key(int, int) { M_MainMenuCommand(); }

// ---- quit ----

enum : int { QUIT_LINES = 8 };
using QuitMessage = const char* [QUIT_LINES];

// A message has up to eight lines. Entries not given are null and end the message, while an empty
// string is a blank line inside it.
static constexpr QuitMessage quit_base[] = {
    {"The level is not over yet.", "Leave it anyway?", "", "Press Y or N"},
    {"Your torch is still lit.", "Quit the game?", "", "Press Y or N"},
    {"The monsters were just", "getting to know you.", "Really quit?", "", "Press Y or N"},
    {"Quitting now means", "walking back later.", "", "Press Y or N"},
    {"A wise traveller rests.", "Is it time to rest?", "", "Press Y or N"},
    {"The gates will close", "behind you.", "Quit?", "", "Press Y or N"},
    {"Stop here and", "come back tomorrow?", "", "Press Y or N"},
};
static constexpr QuitMessage quit_hollowmere2[] = {
    {"Leaving the mere", "so soon?", "", "Press Y or N"},
    {"The fog will miss you.", "", "Press Y or N"},
    {"Quit now and the", "reeds keep your score.", "", "Press Y or N"},
    {"Back to dry land?", "", "Press Y or N"},
    {"The mere remembers", "those who leave.", "", "Press Y or N"},
    {"Giving up the hunt?", "", "Press Y or N"},
    {"Your boat will wait", "at the shore.", "", "Press Y or N"},
    {"Did the water", "get too deep?", "", "Press Y or N"},
    {"Go on then, the frogs", "won't tell anyone.", "", "Press Y or N"},
    {"One more round", "before you go?", "", "Press Y or N"},
    {"Shore leave", "granted?", "", "Press Y or N"},
};
static constexpr QuitMessage quit_ironstride[] = {
    {"Powering down", "the walker?", "", "Press Y or N"},          {"Retreat from", "the front?", "", "Press Y or N"},
    {"Your armour will", "rust without you.", "", "Press Y or N"}, {"Abandon the march?", "", "Press Y or N"},
    {"The squad needs you.", "Really leave?", "", "Press Y or N"}, {"Cease fire", "and quit?", "", "Press Y or N"},
};
static constexpr QuitMessage quit_tallowmark[] = {
    {"Snuff the candle", "and leave?", "", "Press Y or N"},
    {"The wax is still warm.", "Quit anyway?", "", "Press Y or N"},
    {"Leave the mark", "unfinished?", "", "Press Y or N"},
};
static constexpr QuitMessage quit_common[] = {
    {"Are you sure", "you want to quit?", "", "Press Y or N"},
    {"Done for today?", "", "Press Y or N"},
    {"Leaving already?", "", "Press Y or N"},
};
static constexpr QuitMessage quit_missing = {"Are you sure you want to quit?", "Press Y to quit, N to stay"};

// The lines point into the constant tables, so nothing has to be freed. The other two fields
// remember where N or Escape should lead.
struct MenuQuitState {
  const char* const* lines;  // QUIT_LINES entries, nulls past the last
  bool was_in_menu;
  int previous_screen;
};
static MenuQuitState quit_state;

// N comes from the table itself, so messages can be added without changing a count. With seven
// messages, a random 10 picks index 10 % 7 = 3.
template <size_t N>
static void M_PickQuitMessage(const QuitMessage (&set)[N]) {
  quit_state.lines = set[static_cast<size_t>(rand()) % N];
}

void M_QuitMenuCommand() {
  // A repeated quit command is ignored while the question is up; otherwise previous_screen would
  // become the quit screen and N would lead back to it.
  if (m_state == m_quit && (key_dest == key_menu || key_dest == key_menu_grabbed)) return;
  // Both values must be saved before M_OpenScreen overwrites key_dest and m_state.
  quit_state.was_in_menu = key_dest == key_menu || key_dest == key_menu_grabbed;
  quit_state.previous_screen = m_state;
  M_OpenScreen(m_quit);
  // Missing data comes before any game's own messages. The base set goes by the numeric order of
  // the modes, so a new mode numbered below GAME_ULVENNA would get it too.
  if (m_shared.missing_data)
    quit_state.lines = quit_missing;
  else if (game_mode <= GAME_ULVENNA || game_mode == GAME_BCOL2)
    M_PickQuitMessage(quit_base);
  else if (game_mode == GAME_HOLLOWMERE2)
    M_PickQuitMessage(quit_hollowmere2);
  else if (game_mode == GAME_IRONSTRIDE)
    M_PickQuitMessage(quit_ironstride);
  else if (game_mode == GAME_TALLOWMARK)
    M_PickQuitMessage(quit_tallowmark);
  else
    M_PickQuitMessage(quit_common);
}

void M_Quit_Draw() {
  int lines = 0, widest = 0;
  // The count is tested as well as the null, because a message using all eight lines has no null
  // after it.
  for (; lines < QUIT_LINES && quit_state.lines[lines]; lines++) {
    int length = static_cast<int>(strlen(quit_state.lines[lines]));
    if (length > widest) widest = length;
  }
  // Two characters and two lines more than the text leave a margin of one on every side for the
  // frame.
  M_LayoutScreen((widest + 2) * 8, (lines + 2) * 8);
  if (!m_shared.missing_data) M_DrawFramedBox(0, 0, widest, lines);
  // Characters are 8 wide, so half the free width is the free characters times 4. With a widest
  // line of 20, a line of 12 starts at (22 - 12) * 4 = 40.
  for (int i = 0; i < lines; i++)
    M_Print(static_cast<float>((widest + 2 - static_cast<int>(strlen(quit_state.lines[i]))) * 4),
            static_cast<float>(8 + 8 * i), quit_state.lines[i]);
}

void M_Quit_Key(int key, int character) {
  // The key number and the typed character are both tested, so either one is enough to answer.
  if (key == 'Y' || key == 'y' || character == 'Y' || character == 'y') {
    Cmd_RunLine("quit", CmdSource_Console);
    return;
  }
  if (key == 'N' || key == 'n' || key == MK_ESCAPE || character == 'N' || character == 'n') {
    if (quit_state.was_in_menu) {
      // Restores the screen without its opener, so cursors and lists are as the player left them.
      m_state = quit_state.previous_screen;
      m_shared.entersound = true;
    } else {
      // The question was opened from outside the menu, so refusing it returns the keys to the
      // game.
      M_CloseMenu();
    }
  }
}
