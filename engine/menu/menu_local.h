// What the built-in menu's files share: the layout and drawing helpers, the
// option rows, the interface sounds, the screens' draw and key routines and
// their openers. Positions are relative to the menu origin the layout sets.
#pragma once
#include <cstdint>
#include "menu/menu.h"

// Key numbers the screens use.
enum : int {
  MK_ENTER = 13,
  MK_ESCAPE = 27,
  MK_SPACE = 32,
  MK_BACKSPACE = 127,
  MK_UP = 128,
  MK_DOWN = 129,
  MK_LEFT = 130,
  MK_RIGHT = 131,
  MK_DEL = 148,
};

// One screen of the built-in menu.
struct MenuScreenRow {
  void (*draw)();
  void (*key)(int key, int character);
};

// Shared state of the built-in menu.
struct MenuShared {
  bool entersound;    // play the enter sound at the end of the next draw
  float x, y;         // menu origin in the virtual screen
  float width;        // laid-out width
  float height;       // laid-out height
  int main_items;     // items of the main menu
  bool missing_data;  // the main picture could not be loaded
  int row3_kind;      // 1 movie, 2 game or nothing found, 3 movie and game
  // Options rows being drawn.
  int row_y;
  int row_index;
  int row_cursor;
};
extern MenuShared m_shared;

// Key-binding list in use: {command, caption}; an empty command is a heading.
struct MenuBinding {
  const char* command;
  const char* caption;
};
struct MenuBindingList {
  const MenuBinding* rows;
  int count;
  int first;  // first row that is no heading
};
extern MenuBindingList m_bindings;
void M_Keys_ChooseList();  // fatal when the list holds only headings

// Interface sounds.
void M_SoundMove();    // the cursor moved
void M_SoundChoose();  // a choice was made
void M_SoundChange();  // a value changed
// Plays the move sound and steps the cursor one row up (step -1) or down
// (step 1) through count rows, wrapping at either end; with no rows it stays.
void M_MoveCursor(int* cursor, int step, int count);

// Layout: sets the origin and laid-out size and darkens the whole screen.
void M_LayoutScreen(int width, int height);
void M_LayoutScreen320(int height);
void M_LayoutScreen640(int height);
int M_ConWidth();
int M_ConHeight();

// Drawing helpers.
void M_DrawPic(float x, float y, const char* name);
void M_DrawPicCentred(float y, const char* name);  // centred in the laid-out width
int M_PicWidth(const char* name);
void M_Print(float x, float y, const char* text);
void M_PrintRed(float x, float y, const char* text);
void M_PrintText(float x, float y, const char* text, bool enabled);
void M_PrintColour(float x, float y, const char* text, float red, float green, float blue, float alpha);
void M_DrawCharacter(float x, float y, int character);
void M_DrawCursor(float x, float y);      // blinking characters 12 and 13
void M_DrawTextCursor(float x, float y);  // blinking characters 10 and 11
void M_DrawFramedBox(float x, float y, int width, int lines);
void M_DrawSlider(float x, float y, float value, float minimum, float maximum);
// The value a slider prints: "%i" within 0.01 of its integer part, else "%.3f".
void M_FormatSliderValue(char* out, size_t size, float value);
void M_DrawMarker(float x, float y);  // the spinning "gfx/menudot%i"
void M_Fill(float x, float y, float width, float height, float red, float green, float blue, float alpha);
double M_RealTime();

// Option rows of the options, effects, graphics and colour control screens.
void M_OptionsBegin(int cursor, int rows);
void M_OptionsRowText(const char* caption);
void M_OptionsRowSliderEnabled(bool enabled, const char* caption, float value, float minimum, float maximum);
void M_OptionsRowSlider(const char* caption, float value, float minimum, float maximum);
void M_OptionsRowCheckboxEnabled(bool enabled, const char* caption, bool value);
void M_OptionsRowCheckbox(const char* caption, bool value);

// A value for a console variable: a limits a..b clamp (below a -> a, at or
// above b -> b) and the toggle.
float M_Clamp(float value, float minimum, float maximum);
void M_SetVariable(const char* name, float value);
float M_Value(const char* name);
int M_Integer(const char* name);
void M_Toggle(const char* name);

// Command text built from outside values: the value quoted for a command line.
void M_QuoteForCommand(char* out, size_t size, const char* text);

// Closes the menu: screen 0, keys to the game.
void M_CloseMenu();
// Sets key_dest to the menu, the screen and the enter sound.
void M_OpenScreen(int screen);

// Screens (one routine pair each) and their openers.
void M_Main_Draw();
void M_Main_Key(int key, int character);
void M_Demo_Draw();
void M_Demo_Key(int key, int character);
void M_SinglePlayer_Draw();
void M_SinglePlayer_Key(int key, int character);
void M_Episode_Draw();
void M_Episode_Key(int key, int character);
void M_Skill_Draw();
void M_Skill_Key(int key, int character);
void M_Load_Draw();
void M_Load_Key(int key, int character);
void M_Save_Draw();
void M_Save_Key(int key, int character);
void M_Help_Draw();
void M_Help_Key(int key, int character);
void M_Credits_Draw();
void M_Credits_Key(int key, int character);
void M_Quit_Draw();
void M_Quit_Key(int key, int character);
void M_MultiPlayer_Draw();
void M_MultiPlayer_Key(int key, int character);
void M_Setup_Draw();
void M_Setup_Key(int key, int character);
void M_LanConfig_Draw();
void M_LanConfig_Key(int key, int character);
void M_GameOptions_Draw();
void M_GameOptions_Key(int key, int character);
void M_ServerList_Draw();
void M_ServerList_Key(int key, int character);
void M_Options_Draw();
void M_Options_Key(int key, int character);
void M_EffectsOptions_Draw();
void M_EffectsOptions_Key(int key, int character);
void M_GraphicsOptions_Draw();
void M_GraphicsOptions_Key(int key, int character);
void M_ColorControl_Draw();
void M_ColorControl_Key(int key, int character);
void M_Video_Draw();
void M_Video_Key(int key, int character);
void M_Reset_Draw();
void M_Reset_Key(int key, int character);
void M_Keys_Draw();
void M_Keys_Key(int key, int character);
void M_ModList_Draw();
void M_ModList_Key(int key, int character);

void M_MainMenuCommand();
void M_SinglePlayerMenuCommand();
void M_EpisodeMenuCommand();
void M_SkillMenuCommand();
void M_LoadMenuCommand();
void M_SaveMenuCommand();
void M_HelpMenuCommand();
void M_CreditsMenuCommand();
void M_QuitMenuCommand();
void M_ReadSaveSlots();
void M_MultiplayerMenuCommand();
void M_SetupMenuCommand();
void M_LanConfig_Open();
void M_GameOptions_Open();
void M_ServerList_Open();
void M_OptionsMenuCommand();
void M_EffectsOptionsMenuCommand();
void M_GraphicsOptionsMenuCommand();
void M_ColorControlMenuCommand();
void M_VideoMenuCommand();
void M_ResetMenuCommand();
void M_KeysMenuCommand();
void M_ModListMenuCommand();
void M_ModList_Build();
void M_ModList_Activate();

// Multiplayer state the other screens read.
extern int m_multiplayer_cursor;  // 0 join, 1 new game, 2 setup
extern int m_lanconfig_cursor;    // -1 until first set
extern int m_lanconfig_port;
extern char m_lanconfig_porttext[6];

// A table-driven list of option rows: a caption row runs its action, a slider
// steps its variable within limits, an on/off row toggles it; a row's own
// change routine replaces the generic one.
enum MenuRowKind : int { ROW_TEXT, ROW_SLIDER, ROW_CHECK };
enum : int {
  ROW_INTEGER = 1,  // the slider steps the variable's integer value
  ROW_SCALE = 2,    // the slider halves or doubles
};
struct MenuOptionRow {
  const char* caption;
  MenuRowKind kind;
  const char* variable;
  float shown_min, shown_max;  // the slider's drawn range
  float step;                  // per key press
  float limit_min, limit_max;  // below min -> min, at or above max -> max
  int flags;
  bool (*enabled)();         // null: always enabled
  bool (*shown)();           // on/off value; null: the variable's integer value is non-zero
  void (*change)(int step);  // null: the generic change
  void (*enter)();           // null: Enter changes by +1
};
void M_OptionRows_Draw(const MenuOptionRow* rows, int count, int cursor);
// Up/down, left/right and Enter on a row list; false for any other key.
bool M_OptionRows_Key(const MenuOptionRow* rows, int count, int* cursor, int key);
void M_OptionRows_Change(const MenuOptionRow& row, int step);
