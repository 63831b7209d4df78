// The key-binding screen: the game's actions with the keys bound to each in
// the first binding map, and the grab that binds the next key pressed.
#include <cstring>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/sys.h"
#include "core/text.h"
#include "menu/menu_local.h"

// Lists the actions of the current game with the keys bound to them and lets the player clear or
// rebind them. M_Keys_ChooseList points m_bindings at one of three constant tables and must run
// before the screen is drawn or gets a key. Enter on a row starts a grab, and the next key to
// arrive becomes a bind command instead of moving the cursor. Drawing looks the bindings up afresh
// each frame, so a change shows without any notice being passed.
MenuBindingList m_bindings;

// The command text must equal the bound text exactly, because bindings are found with strcmp.
// There are no headings here, so the cursor starts on row 0.
static constexpr MenuBinding bindings_default[] = {
    {"+attack", "attack"},       {"impulse 10", "next weapon"}, {"impulse 12", "previous weapon"},
    {"+jump", "jump / swim up"}, {"+forward", "walk forward"},  {"+back", "backpedal"},
    {"+left", "turn left"},      {"+right", "turn right"},      {"+speed", "run"},
    {"+moveleft", "step left"},  {"+moveright", "step right"},  {"+strafe", "sidestep"},
    {"+lookup", "look up"},      {"+lookdown", "look down"},    {"centerview", "center view"},
    {"+mlook", "mouse look"},    {"+klook", "keyboard look"},   {"+moveup", "swim up"},
    {"+movedown", "swim down"},
};

static constexpr MenuBinding bindings_hollowmere2[] = {
    {"impulse 69", "Power 1"},   {"impulse 70", "Power 2"},    {"impulse 71", "Power 3"},
    {"+jump", "jump / swim up"}, {"+forward", "walk forward"}, {"+back", "backpedal"},
    {"+left", "turn left"},      {"+right", "turn right"},     {"+speed", "run"},
    {"+moveleft", "step left"},  {"+moveright", "step right"}, {"+strafe", "sidestep"},
    {"+lookup", "look up"},      {"+lookdown", "look down"},   {"centerview", "center view"},
    {"+mlook", "mouse look"},    {"kill", "kill yourself"},    {"+moveup", "swim up"},
    {"+movedown", "swim down"},
};

// Rows with an empty command are section headings that the cursor skips. Row 0 is one, so the
// cursor starts on row 1.
static constexpr MenuBinding bindings_cindermarch[] = {
    {"", "Movement"},
    {"+forward", "walk forward"},
    {"+back", "backpedal"},
    {"+left", "turn left"},
    {"+right", "turn right"},
    {"+moveleft", "step left"},
    {"+moveright", "step right"},
    {"+jump", "jump / swim up"},
    {"+movedown", "swim down"},
    {"", "Combat"},
    {"impulse 1", "ember blade"},
    {"impulse 2", "flint pistol"},
    {"impulse 3", "scatter gun"},
    {"impulse 4", "coal thrower"},
    {"impulse 5", "ash mortar"},
    {"impulse 6", "cinder lance"},
    {"impulse 35", "spark coil"},
    {"impulse 36", "kiln cannon"},
    {"impulse 7", "slag launcher"},
    {"impulse 8", "furnace rifle"},
    {"impulse 9", "bellows"},
    {"impulse 10", "pyre staff"},
    {"impulse 21", "next weapon"},
    {"impulse 22", "previous weapon"},
    {"+attack", "attack"},
    {"+button3", "altfire"},
    {"", "Inventory"},
    {"impulse 40", "quench flask"},
    {"impulse 41", "tinder bomb"},
    {"impulse 42", "smoke veil"},
    {"impulse 43", "heat shield"},
    {"impulse 23", "next item"},
    {"impulse 24", "previous item"},
    {"impulse 25", "use item"},
    {"", "Misc"},
    {"+button4", "use"},
    {"impulse 50", "add bot (red)"},
    {"impulse 51", "add bot (blue)"},
    {"impulse 52", "kick a bot"},
    {"impulse 26", "next armor type"},
    {"impulse 27", "identify player"},
    {"impulse 55", "voting menu"},
    {"impulse 56", "observer mode"},
    {"", "Taunts"},
    {"impulse 70", "taunt 0"},
    {"impulse 71", "taunt 1"},
    {"impulse 72", "taunt 2"},
    {"impulse 73", "taunt 3"},
    {"impulse 74", "taunt 4"},
    {"impulse 75", "taunt 5"},
    {"impulse 76", "taunt 6"},
    {"impulse 77", "taunt 7"},
    {"impulse 78", "taunt 8"},
    {"impulse 79", "taunt 9"},
};
// The row counts are fixed here, so adding or removing a row means changing the number as well.
static_assert(sizeof(bindings_default) / sizeof(MenuBinding) == 19);
static_assert(sizeof(bindings_hollowmere2) / sizeof(MenuBinding) == 19);
static_assert(sizeof(bindings_cindermarch) / sizeof(MenuBinding) == 54);

// Tests the first character, so a heading needs an empty string; a null command would be
// dereferenced.
static bool M_IsHeading(const MenuBinding& row) { return !row.command[0]; }

// Takes the list; its cursor starts on the first action row.
static void M_Keys_UseList(const MenuBinding* rows, int count) {
  m_bindings.rows = rows;
  m_bindings.count = count;
  m_bindings.first = 0;
  while (m_bindings.first < count && M_IsHeading(rows[m_bindings.first])) m_bindings.first++;
  // M_Keys_Step searches until it meets an action row and would loop forever on a list without
  // one.
  if (m_bindings.first >= count) Sys_FatalError("M_Init: The key binding list only contains sections");
}

// The cursor is a row index that rests on an action row once a list is chosen. Grabbing is true
// from Enter until the next key.
struct MenuKeysState {
  int cursor;
  bool grabbing;
};
static MenuKeysState keys_state;

void M_Keys_ChooseList() {
  if (game_mode == GAME_CINDERMARCH)
    M_Keys_UseList(bindings_cindermarch, sizeof(bindings_cindermarch) / sizeof(MenuBinding));
  else if (game_mode == GAME_HOLLOWMERE2)
    M_Keys_UseList(bindings_hollowmere2, sizeof(bindings_hollowmere2) / sizeof(MenuBinding));
  else
    M_Keys_UseList(bindings_default, sizeof(bindings_default) / sizeof(MenuBinding));
  // The cursor is reset along with the list, since an index such as 53 from the 54-row list would
  // lie outside one of 19 rows.
  keys_state.cursor = m_bindings.first;
}

// Does not use M_OpenScreen, because that would set key_menu while this screen runs under
// key_menu_grabbed.
void M_KeysMenuCommand() {
  key_dest = key_menu_grabbed;
  m_state = m_keys;
  m_shared.entersound = true;
}

// Fills the array from the front in rising key order and leaves -1 in the unused entries. Keys
// beyond the fifth are not reported.
void M_KeysBoundTo(const char* command, int keys[5]) {
  int found = 0;
  for (int i = 0; i < 5; i++) keys[i] = -1;
  for (int key = 0; key < KEY_COUNT && found < 5; key++)
    if (key_bindings[0][key] && !strcmp(key_bindings[0][key], command)) keys[found++] = key;
}

// Counting up to the first -1 works because M_KeysBoundTo leaves no gaps.
static int M_Keys_Bound(const char* command, int keys[5]) {
  M_KeysBoundTo(command, keys);
  int found = 0;
  while (found < 5 && keys[found] != -1) found++;
  return found;
}

// Walks all keys rather than the five M_KeysBoundTo reports, so a sixth binding is cleared too.
static void M_Keys_UnbindCommand(const char* command) {
  for (int key = 0; key < KEY_COUNT; key++)
    if (key_bindings[0][key] && !strcmp(key_bindings[0][key], command)) Key_Bind(key, 0, "");
}

void M_Keys_Draw() {
  // The six extra lines cover the 48 units above the first row: 19 rows give a height of 200, 54
  // rows give 480.
  M_LayoutScreen320((m_bindings.count + 6) * 8);
  M_DrawPicCentred(4, "gfx/ttl_cstm");
  if (keys_state.grabbing)
    M_Print(12, 32, "Press a key or button for this action");
  else
    M_Print(18, 32, "Enter to change, backspace to clear");
  for (int i = 0; i < m_bindings.count; i++) {
    const MenuBinding& row = m_bindings.rows[i];
    float y = static_cast<float>(48 + 8 * i);
    if (M_IsHeading(row)) {
      char heading[8];
      Text_Snprintf(heading, sizeof(heading), "%c", 13);
      M_PrintRed(4, y, heading);
      M_PrintRed(16, y, row.caption);
      continue;
    }
    M_Print(16, y, row.caption);
    int keys[5];
    int count = M_Keys_Bound(row.command, keys);
    char names[256] = "";
    if (!count) Text_Snprintf(names, sizeof(names), "???");
    for (int k = 0; k < count; k++) {
      // Each name is appended at the current end with the space that remains, so a long list is
      // cut instead of overrunning the buffer. From the second key on, " or " goes in front.
      size_t used = strlen(names);
      Text_Snprintf(names + used, sizeof(names) - used, "%s%s", k ? " or " : "", Key_NameOfKey(keys[k]));
    }
    M_Print(150, y, names);
  }
  float y = static_cast<float>(48 + 8 * keys_state.cursor);
  if (keys_state.grabbing)
    M_Print(140, y, "=");
  else
    M_DrawCursor(140, y);
}

static void M_Keys_Step(int step) {
  M_SoundMove();
  int n = m_bindings.count;
  do {
    // Adding n keeps the left side of % from going negative: with 54 rows, stepping up from 0
    // gives (0 - 1 + 54) % 54 = 53. The loop then passes over headings, so up from row 1 skips row
    // 0 and also lands on 53.
    keys_state.cursor = (keys_state.cursor + step + n) % n;
  } while (M_IsHeading(m_bindings.rows[keys_state.cursor]));
}

void M_Keys_Key(int key, int) {
  const MenuBinding& row = m_bindings.rows[keys_state.cursor];
  if (keys_state.grabbing) {
    M_SoundMove();
    // Escape cancels the grab, so it cannot be bound from this screen.
    if (key != MK_ESCAPE) {
      char name[96], command[96], text[256];
      // Both parts go inside quotes on a command line, so they are quoted first; a key whose name
      // is itself a special character could otherwise break the line.
      M_QuoteForCommand(name, sizeof(name), Key_NameOfKey(key));
      M_QuoteForCommand(command, sizeof(command), row.command);
      Text_Snprintf(text, sizeof(text), "bind \"%s\" \"%s\"\n", name, command);
      // A cut line would lose its line end and run into the next command.
      if (strlen(text) <= 79) Cbuf_PrependText(text);
    }
    // The grab ends after one key, whether it was bound, cancelled or dropped as too long.
    keys_state.grabbing = false;
    return;
  }
  int keys[5];
  switch (key) {
    case MK_UP:
    case MK_LEFT:
      M_Keys_Step(-1);
      break;
    case MK_DOWN:
    case MK_RIGHT:
      M_Keys_Step(1);
      break;
    case MK_ENTER:
      M_SoundChoose();
      // The list holds five keys, so a full row is emptied before a new key is taken. With fewer,
      // the new key joins the existing ones.
      if (M_Keys_Bound(row.command, keys) == 5) M_Keys_UnbindCommand(row.command);
      keys_state.grabbing = true;
      break;
    case MK_BACKSPACE:
    case MK_DEL:
      M_SoundChoose();
      M_Keys_UnbindCommand(row.command);
      break;
    case MK_ESCAPE:
      M_OptionsMenuCommand();
      break;
  }
}
