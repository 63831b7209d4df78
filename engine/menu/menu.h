// Menu services used by the rest of the engine: the router that hands menu
// events to the active menu through the four menu hooks of core/hooks.h,
// its start-up, the video-mode list, and what the network code reads and
// writes of the built-in menu.
#pragma once
#include <cstdint>

// ---- the router ----

// Registers the router's variables and commands (before video starts).
void Menu_InitCommands();
// Builds the video-mode list and installs a menu (after video and sound start).
void Menu_Init();
// Installs the built-in menu when forced, when "menu.dat" is missing or while
// forcemmenu is set; otherwise the menu program.
void Menu_SetRouting(bool forcebuiltin);
// Draw hook of the frame, called by the screen update.
void MR_Draw();

// One row of the menu's video-mode list; a list ends with an all-zero row.
struct MenuVideoMode {
  const char* description;
  int32_t width, height;
  int32_t conwidth, conheight;
  double pixelheight;  // height of a pixel relative to its width
};
enum : int { MENU_BUILTIN_VIDEO_MODES = 56 };
extern const MenuVideoMode menu_builtin_video_modes[MENU_BUILTIN_VIDEO_MODES + 1];
extern const MenuVideoMode* menu_detected_video_modes;  // the built-in table when none were detected
extern int menu_detected_video_mode_count;
// Chooses the list the video screen shows (detected while the list follows
// full screen, else built-in) and the row closest to the mode.
void M_Video_FindCurrentMode(int width, int height, float pixelheight);
// Converts a detected display mode to a list row (description, console size).
void Menu_ClassifyVideoMode(int width, int height, int num, int denom, MenuVideoMode* out);
struct MenuVideoList {
  const MenuVideoMode* modes;
  int count;
  int current;      // the selected row
  bool fullscreen;  // the list follows full screen (detected modes)
};
extern MenuVideoList menu_video;

// The menu program's entries (the menu program glue).
void MP_Start();
void MP_SendKey(int key, int character, bool down);
void MP_DrawFrame();
void MP_Toggle(int mode);
void MP_Stop();
extern int menu_absolute_pointer;  // the menu program asks for the absolute pointer when 1

// ---- the built-in menu ----

// Current screen of the built-in menu; the values are fixed.
enum MenuScreen : int {
  m_none = 0,
  m_main = 1,
  m_demo = 2,
  m_singleplayer = 3,
  m_episode = 4,
  m_skill = 5,
  m_load = 6,
  m_save = 7,
  m_multiplayer = 8,
  m_setup = 9,
  m_options = 10,
  m_video = 11,
  m_keys = 12,
  m_help = 13,
  m_credits = 14,
  m_quit = 15,
  m_lanconfig = 16,
  m_gameoptions = 17,
  m_slist = 18,
  m_options_effects = 19,
  m_options_graphics = 20,
  m_options_colorcontrol = 21,
  m_reset = 22,
  m_modlist = 23,
};
extern int m_state;

// The built-in set of hooks.
void M_Init();
void M_HandleKey(int key, int character, bool down);
void M_DrawCurrentScreen();
void M_ToggleBuiltin(int mode);
void M_ShutdownBuiltin();

// Sets the status line of the multiplayer screens (31 characters) and
// prints it as developer text.
void M_SetReturnReason(const char* text);
extern char m_return_reason[32];
// True while the built-in menu shows its server-list screen.
bool M_ServerListScreenShown();
// The first five keys of the first binding map bound exactly to the command, -1 for the rest.
void M_KeysBoundTo(const char* command, int keys[5]);
