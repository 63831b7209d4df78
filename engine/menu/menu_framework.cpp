// The built-in menu's frame: the current screen and its table of draw and key
// routines, M_Init with the commands that open screens, and the four router
// hooks. The menu is shown while key_dest is a menu destination and the
// screen is not 0.
#include <cstring>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/text.h"
#include "fs/fs.h"
#include "host/host.h"
#include "hud/draw.h"
#include "menu/menu_local.h"
#include "sound/sound.h"

// Shows one menu screen at a time: m_state picks a row of draw and key routines, and key_dest says
// whether the menu owns the keyboard. The console commands registered at start and the key
// routines of the screens set these two. Each frame's draw then checks key_dest, runs the screen's
// draw routine and plays a pending enter sound. Code that only takes key_dest away may leave
// m_state stale, because the next draw resets it.
int m_state;

// Indexed directly by m_state, so the rows must stand in the order of the screen constants. Row 0
// belongs to m_none and holds nulls.
static const MenuScreenRow m_screen_rows[] = {
    {nullptr, nullptr},
    {M_Main_Draw, M_Main_Key},
    {M_Demo_Draw, M_Demo_Key},
    {M_SinglePlayer_Draw, M_SinglePlayer_Key},
    {M_Episode_Draw, M_Episode_Key},
    {M_Skill_Draw, M_Skill_Key},
    {M_Load_Draw, M_Load_Key},
    {M_Save_Draw, M_Save_Key},
    {M_MultiPlayer_Draw, M_MultiPlayer_Key},
    {M_Setup_Draw, M_Setup_Key},
    {M_Options_Draw, M_Options_Key},
    {M_Video_Draw, M_Video_Key},
    {M_Keys_Draw, M_Keys_Key},
    {M_Help_Draw, M_Help_Key},
    {M_Credits_Draw, M_Credits_Key},
    {M_Quit_Draw, M_Quit_Key},
    {M_LanConfig_Draw, M_LanConfig_Key},
    {M_GameOptions_Draw, M_GameOptions_Key},
    {M_ServerList_Draw, M_ServerList_Key},
    {M_EffectsOptions_Draw, M_EffectsOptions_Key},
    {M_GraphicsOptions_Draw, M_GraphicsOptions_Key},
    {M_ColorControl_Draw, M_ColorControl_Key},
    {M_Reset_Draw, M_Reset_Key},
    {M_ModList_Draw, M_ModList_Key},
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(sizeof(m_screen_rows) / sizeof(m_screen_rows[0]) == m_modlist + 1, "one row per screen value");

// Null for m_none and for values outside the table, so callers need just the one pointer test.
static const MenuScreenRow* M_CurrentScreen() {
  if (m_state <= m_none || m_state > m_modlist) return nullptr;
  return &m_screen_rows[m_state];
}

// Clears m_state together with key_dest because M_HandleKey looks at m_state alone; otherwise keys
// would still reach the old screen until the next draw.
void M_CloseMenu() {
  key_dest = key_game;
  m_state = m_none;
}

void M_OpenScreen(int screen) {
  key_dest = key_menu;
  m_state = screen;
  m_shared.entersound = true;
}

bool M_ServerListScreenShown() { return m_state == m_slist; }

// Sets the state directly and, unlike M_OpenScreen, requests no enter sound.
void M_EpisodeMenuCommand() {
  key_dest = key_menu;
  m_state = m_episode;
}
void M_SkillMenuCommand() {
  key_dest = key_menu;
  m_state = m_skill;
}
void M_CreditsMenuCommand() { M_OpenScreen(m_credits); }

// Row 3 tells its movie from its game by what files it finds.
static void M_ProbeRow3Content() {
  bool map = FS_HasFile("maps/ulv1m4.bsp"), demo = FS_HasFile("hearing.dem");
  if (map && demo) {
    Con_PrintText("Ulvenna movie and game detected.\n");
    m_shared.row3_kind = 3;
  } else if (map) {
    Con_PrintText("Ulvenna game detected.\n");
    m_shared.row3_kind = 2;
  } else if (demo) {
    Con_PrintText("Ulvenna movie detected.\n");
    m_shared.row3_kind = 1;
  } else {
    Con_PrintText("Ulvenna not found.\n");
    // Nothing found counts as the game alone, so the main menu still gets its five game entries.
    m_shared.row3_kind = 2;
  }
}

// Needs game_mode to be settled already, since both the key list and the row 3 probe depend on it.
void M_Init() {
  struct Opener {
    const char* name;
    CommandHandler handler;
    const char* description;
  };
  static constexpr Opener openers[] = {
      {"menu_main", M_MainMenuCommand, "open the main menu"},
      {"menu_singleplayer", M_SinglePlayerMenuCommand, "open the singleplayer menu"},
      {"menu_load", M_LoadMenuCommand, "open the loadgame menu"},
      {"menu_save", M_SaveMenuCommand, "open the savegame menu"},
      {"menu_multiplayer", M_MultiplayerMenuCommand, "open the multiplayer menu"},
      {"menu_setup", M_SetupMenuCommand, "open the player setup menu"},
      {"menu_options", M_OptionsMenuCommand, "open the options menu"},
      {"menu_options_effects", M_EffectsOptionsMenuCommand, "open the effects options menu"},
      {"menu_options_graphics", M_GraphicsOptionsMenuCommand, "open the graphics options menu"},
      {"menu_options_colorcontrol", M_ColorControlMenuCommand, "open the color control menu"},
      {"menu_keys", M_KeysMenuCommand, "open the key binding menu"},
      {"menu_video", M_VideoMenuCommand, "open the video options menu"},
      {"menu_reset", M_ResetMenuCommand, "open the reset to defaults menu"},
      {"menu_mods", M_ModListMenuCommand, "open the mods browser menu"},
      {"help", M_HelpMenuCommand, "open the help menu"},
      {"menu_quit", M_QuitMenuCommand, "open the quit menu"},
      {"menu_cindermarch_episode", M_EpisodeMenuCommand, "open the cindermarch episode select menu"},
      {"menu_cindermarch_skill", M_SkillMenuCommand, "open the cindermarch skill select menu"},
      {"menu_credits", M_CreditsMenuCommand, "open the credits menu"},
  };
  for (const Opener& o : openers) Cmd_AddCommand(o.name, o.handler, o.description);
  // The key screen reads its list without a null check, so a list must be chosen before that
  // screen can be opened.
  M_Keys_ChooseList();
  if (game_mode == GAME_ULVENNA) M_ProbeRow3Content();
}

// Acts on presses and drops releases; with no current screen the key is ignored.
void M_HandleKey(int key, int character, bool down) {
  if (!down) return;
  if (const MenuScreenRow* row = M_CurrentScreen()) row->key(key, character);
}

void M_DrawCurrentScreen() {
  // Covers code that hands the keys to the game without touching m_state, such as
  // M_StartSinglePlayerGame. Without the reset, M_HandleKey would go on feeding the old screen.
  if (key_dest != key_menu && key_dest != key_menu_grabbed) {
    m_state = m_none;
    return;
  }
  const MenuScreenRow* row = M_CurrentScreen();
  if (!row) return;
  row->draw();
  // Lays an animated border over the finished screen: 64 pictures a second from a set of 96, so a
  // cycle takes 1.5 seconds. At time 2.0 the number is 128 % 96 + 1 = 33.
  if (game_mode == GAME_CINDERMARCH && !m_shared.missing_data && m_state != m_credits) {
    char name[48];
    Text_Snprintf(name, sizeof(name), "gfx/menu/border%i", static_cast<int>(M_RealTime() * 64) % 96 + 1);
    Draw_Pic(0, 0, Draw_CachePicDefault(name), static_cast<float>(M_ConWidth()), static_cast<float>(M_ConHeight()), 1,
             1, 1, 1, 0);
  }
  // A one-shot request: however many times it was set since the last frame, the sound plays once.
  if (m_shared.entersound) {
    M_SoundChoose();
    m_shared.entersound = false;
  }
  S_ExtraPaint();
}

// Mode 0 can only close, mode 1 can only open, and other values toggle. Closing happens from the
// main screen alone; from a deeper screen a toggle goes to the main menu first.
void M_ToggleBuiltin(int mode) {
  m_shared.entersound = true;
  if ((key_dest == key_menu || key_dest == key_menu_grabbed) && m_state == m_main) {
    if (mode != 1) M_CloseMenu();
    return;
  }
  if (mode != 0) M_MainMenuCommand();
}

// m_state is left as it is; a later draw would reset it.
void M_ShutdownBuiltin() { key_dest = key_game; }
