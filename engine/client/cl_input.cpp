// The button records and their +/- commands, the pending impulse, the
// weapon chooser `bestweapon` with its table, and the registration of the
// input commands and variables.
#include <cstdlib>
#include <cstring>
#include <utility>
#include "client/client.h"
#include "client/client_session.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/text.h"
#include "hud/screen.h"

// Turns bound keys into held-button records, a pending impulse number and the settings that
// movement code reads. Each + or - command runs a handler made for its table row, which hands that
// row's record to IN_ButtonPress or IN_ButtonRelease. A record holds up to two keys and three
// state bits: 1 is down, 2 went down, 4 came up. IN_ButtonFraction reads the bits and clears the
// last two, so an edge is seen by one reader only. CL_Input_Setup registers everything once and
// fills the weapon table that bestweapon searches.
ButtonState in_forward, in_back, in_left, in_right, in_lookup, in_lookdown, in_moveleft, in_moveright;
ButtonState in_moveup, in_movedown, in_strafe, in_speed, in_klook, in_mlook;
ButtonState in_attack, in_jump, in_use;
// Element n is button n + 3, so button3 is in_buttons[0] and button16 is in_buttons[13].
ButtonState in_buttons[14];
// Written by both impulse and bestweapon; a later write replaces a number still waiting.
int in_impulse;

// Rows are filled from the front and an impulse of 0 marks a free row, so the first free row also
// ends a search.
BestWeaponRow in_bestweapon_table[IN_BESTWEAPON_MAX];

// The key number arrives as the command's first argument. A press without one, typed at the
// console, is stored as key -1, because 0 means an empty slot.
void IN_ButtonPress(ButtonState* b) {
  const char* word = Cmd_ArgAt(1);
  int key = word[0] ? atoi(word) : -1;
  if (key == b->keys[0] || key == b->keys[1]) return;  // auto-repeat of a key already holding it
  if (!b->keys[0]) {
    b->keys[0] = key;
  } else if (!b->keys[1]) {
    b->keys[1] = key;
  } else {
    // Both slots are taken by other keys. The new key is not recorded, so its later release
    // matches nothing and leaves the button held.
    Con_PrintText("Three keys down for a button!\n");
    return;
  }
  // The key is already stored by now, so the button stays down until both keys are released, but
  // no new press edge is raised.
  if (b->state & 1) return;  // a second key on a held button
  // Sets down and went-down together; a release edge from earlier in the frame stays, which is how
  // IN_ButtonFraction recognises a release followed by a new press.
  b->state |= 1 + 2;
}

void IN_ButtonRelease(ButtonState* b) {
  const char* word = Cmd_ArgAt(1);
  if (!word[0]) {  // typed at the console: unsticks the button whatever holds it
    b->keys[0] = b->keys[1] = 0;
    // Drops the down and went-down bits and leaves just the release edge, so the next
    // IN_ButtonFraction returns 0.
    b->state = 4;
    return;
  }
  int key = atoi(word);
  if (b->keys[0] == key)
    b->keys[0] = 0;
  else if (b->keys[1] == key)
    b->keys[1] = 0;
  else
    return;  // no matching press, e.g. the key that opened the menu
  // The other key still holds the button, so there is no release edge yet.
  if (b->keys[0] || b->keys[1]) return;
  if (!(b->state & 1)) return;
  b->state &= ~1;
  // The went-down bit is kept on purpose: a tap shorter than a frame ends with state 6 and still
  // counts as a quarter frame of movement.
  b->state |= 4;
}

// Estimates which part of the frame the button was down, from the edges alone. Pressed and still
// down gives 0.5, a tap that ended gives 0.25, a release with a new press gives 0.75, and held
// throughout gives 1.
float IN_ButtonFraction(ButtonState* b) {
  bool down = b->state & 1, pressed = b->state & 2, released = b->state & 4;
  // Clears both edges but keeps the down bit, so a second call in the same frame returns plain 1
  // or 0. A caller that needs the value twice must store it.
  b->state &= 1;
  if (pressed && released) return down ? 0.75f : 0.25f;
  if (pressed) return down ? 0.5f : 0;
  if (released) return 0;
  return down ? 1.0f : 0;
}

// ---- the weapon chooser ----

void IN_BestWeapon_ResetTable() {
  // Columns are name, impulse, itemcode, activeweaponcode, ammostat and ammomin. Several rows may
  // share an item bit: "9", "p" and "h" all test 128 but send impulses 9, 209 and 226.
  static const BestWeaponRow defaults[] = {
      {"1", 1, 4096, 4096, 6, 0},   {"2", 2, 1, 1, 6, 1},
      {"3", 3, 2, 2, 6, 1},         {"4", 4, 4, 4, 7, 1},
      {"5", 5, 8, 8, 7, 1},         {"6", 6, 16, 16, 8, 1},
      {"7", 7, 32, 32, 8, 1},       {"8", 8, 64, 64, 9, 1},
      {"9", 9, 128, 128, 9, 1},     {"p", 209, 128, 128, 9, 1},
      {"w", 210, 8388608, 8388608, 9, 1}, {"l", 225, 8388608, 8388608, 9, 1},
      {"h", 226, 128, 128, 9, 0},
  };
  // Clearing first leaves the rows behind the defaults with impulse 0, which marks them free and
  // also removes rows added at run time.
  memset(in_bestweapon_table, 0, sizeof(in_bestweapon_table));
  memcpy(in_bestweapon_table, defaults, sizeof(defaults));
}

// Changes the row with this impulse, or takes the first free one. Rows are matched by impulse and
// not by name, so with the defaults loaded, impulse 2 rewrites row "2" even under a new name.
void IN_BestWeapon_SetRow(const char* name, int impulse, int itemcode, int activeweaponcode, int ammostat,
                          int ammomin) {
  for (BestWeaponRow& row : in_bestweapon_table) {
    // Used rows all stand before free ones, so an existing row with this impulse is reached before
    // a free row can be taken.
    if (row.impulse && row.impulse != impulse) continue;
    Text_Snprintf(row.name, sizeof(row.name), "%s", name);
    row.impulse = impulse;
    // -1 means keep the current value; in a newly taken row that is the 0 left by the clearing.
    if (itemcode != -1) row.itemcode = itemcode;
    if (activeweaponcode != -1) row.activeweaponcode = activeweaponcode;
    if (ammostat != -1) row.ammostat = ammostat;
    if (ammomin != -1) row.ammomin = ammomin;
    return;
  }
  Con_PrintText("no slot left for weapon definition; increase IN_BESTWEAPON_MAX\n");
}

// The index can come straight from register_bestweapon arguments, so one outside the array reads
// as 0 instead of touching other memory.
static int IN_Stat(int index) { return index >= 0 && index < MAX_CL_STATS ? cl.stats[index] : 0; }

static void IN_BestWeapon_f() {
  if (Cmd_ArgCount() < 2) {
    Con_PrintText("bestweapon requires 1 or more parameters\n");
    return;
  }
  // The words are in order of preference and the first usable weapon wins. With item bits 32 and
  // 2, stat 8 at 0 and stat 6 at 25, "bestweapon 8 7 3" skips 8 (bit 64 not owned) and 7 (0 is
  // below 1), then sets impulse 3. If no word fits, in_impulse keeps its value.
  for (int i = 1; i < Cmd_ArgCount(); i++) {
    const char* word = Cmd_ArgAt(i);
    for (const BestWeaponRow& row : in_bestweapon_table) {
      if (!row.impulse) break;
      if (strcmp(row.name, word)) continue;
      // The item bits must overlap and the ammo must reach the minimum. Row "1" has a minimum of
      // 0, so an empty ammo count does not rule it out.
      if ((IN_Stat(STAT_ITEMS) & row.itemcode) && IN_Stat(row.ammostat) >= row.ammomin) {
        in_impulse = row.impulse;
        return;
      }
      // Only the first row with a given name is tried; an unusable one moves the search on to the
      // next word.
      break;
    }
  }
}

static void IN_RegisterBestWeapon_f() {
  const char* command = Cmd_ArgAt(0);
  // Seven counts the command word itself, so all six parameters are required; -1 stands for one to
  // leave alone.
  if (Cmd_ArgCount() == 7) {
    IN_BestWeapon_SetRow(Cmd_ArgAt(1), atoi(Cmd_ArgAt(2)), atoi(Cmd_ArgAt(3)), atoi(Cmd_ArgAt(4)),
                         atoi(Cmd_ArgAt(5)), atoi(Cmd_ArgAt(6)));
  } else if (Cmd_ArgCount() == 2 && !strcmp(Cmd_ArgAt(1), "clear")) {
    // Leaves every row free, so bestweapon selects nothing until rows are registered or the
    // defaults are restored.
    memset(in_bestweapon_table, 0, sizeof(in_bestweapon_table));
  } else if (Cmd_ArgCount() == 2 && !strcmp(Cmd_ArgAt(1), "morvo")) {
    IN_BestWeapon_ResetTable();
  } else {
    Con_PrintFormat(
        "Usage: %s weaponshortname impulse itemcode activeweaponcode ammostat ammomin; %s clear; %s morvo\n",
        command, command, command);
  }
}

// Text that is not a number becomes 0 through atoi.
static void IN_Impulse_f() { in_impulse = atoi(Cmd_ArgAt(1)); }

// ---- registration ----

struct ButtonCommand {
  const char* name;  // without its sign
  ButtonState* button;
  const char* press_description;
  const char* release_description;
};

// A row's position is also the template index of its handlers and sets the registration order, so
// inserting a row before klook means adjusting IN_IMPULSE_AFTER.
static const ButtonCommand in_button_commands[] = {
    {"moveup", &in_moveup, "swim upward", "stop swimming upward"},
    {"movedown", &in_movedown, "swim downward", "stop swimming downward"},
    {"left", &in_left, "turn left", "stop turning left"},
    {"right", &in_right, "turn right", "stop turning right"},
    {"forward", &in_forward, "move forward", "stop moving forward"},
    {"back", &in_back, "move backward", "stop moving backward"},
    {"lookup", &in_lookup, "look upward", "stop looking upward"},
    {"lookdown", &in_lookdown, "look downward", "stop looking downward"},
    {"strafe", &in_strafe, "activate strafing mode (move instead of turn)", "deactivate strafing mode"},
    {"moveleft", &in_moveleft, "strafe left", "stop strafing left"},
    {"moveright", &in_moveright, "strafe right", "stop strafing right"},
    {"speed", &in_speed, "activate run mode (faster movement and turning)", "deactivate run mode"},
    {"attack", &in_attack, "begin firing", "stop firing"},
    {"jump", &in_jump, "jump", "end jump (so you can jump again)"},
    // impulse is registered here
    {"klook", &in_klook, "activate keyboard looking mode, do not recenter view", "deactivate keyboard looking mode"},
    {"mlook", &in_mlook, "activate mouse looking mode, do not recenter view", "deactivate mouse looking mode"},
    {"use", &in_use, "use something (may be used by some mods)", "stop using something"},
    {"button3", &in_buttons[0], "activate button3 (behavior depends on mod)", "deactivate button3"},
    {"button4", &in_buttons[1], "activate button4 (behavior depends on mod)", "deactivate button4"},
    {"button5", &in_buttons[2], "activate button5 (behavior depends on mod)", "deactivate button5"},
    {"button6", &in_buttons[3], "activate button6 (behavior depends on mod)", "deactivate button6"},
    {"button7", &in_buttons[4], "activate button7 (behavior depends on mod)", "deactivate button7"},
    {"button8", &in_buttons[5], "activate button8 (behavior depends on mod)", "deactivate button8"},
    {"button9", &in_buttons[6], "activate button9 (behavior depends on mod)", "deactivate button9"},
    {"button10", &in_buttons[7], "activate button10 (behavior depends on mod)", "deactivate button10"},
    {"button11", &in_buttons[8], "activate button11 (behavior depends on mod)", "deactivate button11"},
    {"button12", &in_buttons[9], "activate button12 (behavior depends on mod)", "deactivate button12"},
    {"button13", &in_buttons[10], "activate button13 (behavior depends on mod)", "deactivate button13"},
    {"button14", &in_buttons[11], "activate button14 (behavior depends on mod)", "deactivate button14"},
    {"button15", &in_buttons[12], "activate button15 (behavior depends on mod)", "deactivate button15"},
    {"button16", &in_buttons[13], "activate button16 (behavior depends on mod)", "deactivate button16"},
};
// Row 14 is klook, so impulse is registered between jump and klook.
enum : int { IN_BUTTON_COMMANDS = sizeof(in_button_commands) / sizeof(in_button_commands[0]), IN_IMPULSE_AFTER = 14 };
static_assert(IN_BUTTON_COMMANDS == 31);

// One handler pair per record: commands take no context argument.
template <int I>
static void IN_Press() {
  IN_ButtonPress(in_button_commands[I].button);
}
template <int I>
static void IN_Release() {
  IN_ButtonRelease(in_button_commands[I].button);
  // Recentres the view only once mlook is really up: with two keys on it, releasing one leaves the
  // down bit set and the view alone.
  if (in_button_commands[I].button == &in_mlook && !(in_mlook.state & 1) && Cvar_ValueOf("lookspring") != 0)
    V_CenterViewCommand();
}
// Expands to one press and release pair per index, in table order, so entry i serves row i. The
// array has static storage, so the pointer IN_Handlers returns stays valid.
template <int... I>
static constexpr std::pair<CommandHandler, CommandHandler> in_handlers_of[] = {{IN_Press<I>, IN_Release<I>}...};
template <size_t... I>
static constexpr const std::pair<CommandHandler, CommandHandler>* IN_Handlers(std::index_sequence<I...>) {
  // The sequence carries size_t values while the handlers take int, hence the cast.
  return in_handlers_of<static_cast<int>(I)...>;
}

// IN_VariableAt refers to these records by position, so a new one in the middle shifts the numbers
// used there.
static Cvar in_input_variables[] = {
    {0, "cl_movecliptokeyboard", "0", "if set to 1, any move is clipped to the nine keyboard states; if set to 2, only the direction is clipped, not the amount"},
    {CVAR_SAVE, "cl_movement_minping", "0", "whether to use prediction when ping is lower than this value in milliseconds"},
    {CVAR_SAVE, "cl_movement_track_canjump", "1", "track if the player released the jump key between two jumps to decide if he is able to jump or not; when off, this causes some \"sliding\" slightly above the floor when the jump key is held too long; if the mod allows repeated jumping by holding space all the time, this has to be set to zero too"},
    {0, "cl_movement_maxspeed", "320", "how fast you can move (should match sv_maxspeed)"},
    {0, "cl_movement_maxairspeed", "30", "how fast you can move while in the air (should match sv_maxairspeed)"},
    {0, "cl_movement_stopspeed", "100", "speed below which you will be slowed rapidly to a stop rather than sliding endlessly (should match sv_stopspeed)"},
    {0, "cl_movement_friction", "4", "how fast you slow down (should match sv_friction)"},
    {0, "cl_movement_wallfriction", "1", "how fast you slow down while sliding along a wall (should match sv_wallfriction)"},
    {0, "cl_movement_waterfriction", "-1", "how fast you slow down (should match sv_waterfriction), if less than 0 the cl_movement_friction variable is used instead"},
    {0, "cl_movement_edgefriction", "1", "how much to slow down when you may be about to fall off a ledge (should match edgefriction)"},
    {0, "cl_movement_stepheight", "18", "how tall a step you can step in one instant (should match sv_stepheight)"},
    {0, "cl_movement_accelerate", "10", "how fast you accelerate (should match sv_accelerate)"},
    {0, "cl_movement_airaccelerate", "-1", "how fast you accelerate while in the air (should match sv_airaccelerate), if less than 0 the cl_movement_accelerate variable is used instead"},
    {0, "cl_movement_wateraccelerate", "-1", "how fast you accelerate while in water (should match sv_wateraccelerate), if less than 0 the cl_movement_accelerate variable is used instead"},
    {0, "cl_movement_jumpvelocity", "270", "how fast you move upward when you begin a jump (should match the game program's player jump velocity)"},
    {0, "cl_movement_airaccel_mw", "1", "ratio of MW-style air control as opposed to simple acceleration (should match sv_airaccel_mw)"},
    {0, "cl_movement_airaccel_sideways_friction", "0", "anti-sideways movement stabilization (should match sv_airaccel_sideways_friction)"},
    {0, "in_pitch_min", "-90", "how far you can aim upward"},
    {0, "in_pitch_max", "90", "how far you can aim downward"},
    {CVAR_SAVE, "m_filter", "0", "smoothes mouse movement, less responsive but smoother aiming"},
    {CVAR_SAVE, "m_accelerate", "1", "mouse acceleration factor (try 2)"},
    {CVAR_SAVE, "m_accelerate_minspeed", "5000", "below this speed, no acceleration is done"},
    {CVAR_SAVE, "m_accelerate_maxspeed", "10000", "above this speed, full acceleration is done"},
    {CVAR_SAVE, "m_accelerate_filter", "0.1", "mouse acceleration factor filtering"},
};

// The variables in their registration order: the move message's own records
// stand where they belong.
static Cvar* IN_VariableAt(int i) {
  // A new variable needs an entry here too, and the count 30 changes in both the assertion and the
  // return below.
  static Cvar* const order[] = {
      &in_input_variables[0], &cl_movement, &cl_movement_nettimeout, &in_input_variables[1], &in_input_variables[2],
      &in_input_variables[3], &in_input_variables[4], &in_input_variables[5], &in_input_variables[6],
      &in_input_variables[7], &in_input_variables[8], &in_input_variables[9], &in_input_variables[10],
      &in_input_variables[11], &in_input_variables[12], &in_input_variables[13], &in_input_variables[14],
      &in_input_variables[15], &in_input_variables[16], &in_input_variables[17], &in_input_variables[18],
      &in_input_variables[19], &in_input_variables[20], &in_input_variables[21], &in_input_variables[22],
      &in_input_variables[23], &cl_netfps, &cl_netrepeatinput, &cl_netimmediatebuttons, &cl_nodelta,
  };
  static_assert(sizeof(order) / sizeof(order[0]) == 30);
  // The null after the last entry is what ends the loop in CL_Input_Setup.
  return i < 30 ? order[i] : nullptr;
}

void CL_Input_Setup() {
  // The presence of "+forward" serves as the mark that registration has already happened.
  if (Cmd_IsCommand("+forward")) return;  // once per run
  const auto* handlers = IN_Handlers(std::make_index_sequence<IN_BUTTON_COMMANDS>());
  // Sixteen bytes hold the sign, up to 14 characters and the terminator; the longest name,
  // moveright, needs 9.
  static char names[IN_BUTTON_COMMANDS][2][16];  // the command list keeps the pointers
  for (int i = 0; i < IN_BUTTON_COMMANDS; i++) {
    if (i == IN_IMPULSE_AFTER)
      Cmd_AddCommand("impulse", IN_Impulse_f, "send an impulse number to server (select weapon, use item, etc)");
    const ButtonCommand& c = in_button_commands[i];
    Text_Snprintf(names[i][0], sizeof(names[i][0]), "+%s", c.name);
    Cmd_AddCommand(names[i][0], handlers[i].first, c.press_description);
    Text_Snprintf(names[i][1], sizeof(names[i][1]), "-%s", c.name);
    Cmd_AddCommand(names[i][1], handlers[i].second, c.release_description);
  }
  Cmd_AddCommand("bestweapon", IN_BestWeapon_f,
                 "send an impulse number to server to select the first usable weapon out of several (example: 8 7 6 "
                 "5 4 3 2 1)");
  Cmd_AddCommand("register_bestweapon", IN_RegisterBestWeapon_f,
                 "(for MC usage only) change weapon parameters to be used by bestweapon; stuffcmd this in "
                 "ClientConnect");
  // A name that is already registered is skipped, so its existing variable stays in use.
  for (int i = 0; Cvar* v = IN_VariableAt(i); i++)
    if (!Cvar_Lookup(v->name)) Cvar_RegisterVariable(v);
  IN_BestWeapon_ResetTable();
}
