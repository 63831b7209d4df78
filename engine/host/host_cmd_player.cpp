// The player's own settings (name, colours, rate, player model and skin)
// and the user info. Typed here a setting goes into its saved cvar, which
// the cvar layer turns into a user-info key for the server; run on the
// server for a client it changes that player's slot and entity. Also the
// commands that edit or list user info, and the default user-info text.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/msg.h"
#include "core/utf8.h"
#include "host/host.h"
#include "host/host_cmd_local.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"

// Handles each player setting with one function that serves two situations, told apart by
// FromClient. Typed locally, it stores the value in a saved cvar and returns. Run for a client, it
// takes the slot from host_client_slot, changes the slot or its entity, and for names and colours
// may queue an update for all players in sv.reliable_datagram. The slot's old_ fields hold the
// last value handled, so that only a real change is announced. The remaining commands work on the
// user-info text and the scoreboard.
constexpr long RATE_MIN = 1000, RATE_MAX = 1000000;
constexpr double NAME_CHANGE_INTERVAL = 5;

static Cvar cl_name = {CVAR_SAVE | CVAR_OLDUSERINFO, "_cl_name", "player",
                       "internal storage cvar for current player name (changed by name command)"};
static Cvar cl_color = {CVAR_SAVE | CVAR_OLDUSERINFO, "_cl_color", "0",
                        "internal storage cvar for current player colors (changed by color command)"};
static Cvar cl_rate = {CVAR_SAVE | CVAR_OLDUSERINFO, "_cl_rate", "20000",
                       "internal storage cvar for current rate (changed by rate command)"};
static Cvar cl_pmodel = {CVAR_SAVE | CVAR_OLDUSERINFO, "_cl_pmodel", "0",
                         "internal storage cvar for current player model number in ulvenna (changed by pmodel "
                         "command)"};
static Cvar cl_playermodel = {CVAR_SAVE | CVAR_OLDUSERINFO, "_cl_playermodel", "",
                              "internal storage cvar for current player model in Lumora (changed by playermodel "
                              "command)"};
static Cvar cl_playerskin = {CVAR_SAVE | CVAR_OLDUSERINFO, "_cl_playerskin", "",
                             "internal storage cvar for current player skin in Lumora (changed by playerskin "
                             "command)"};

static bool FromClient() { return cmd_source == CmdSource_Client; }

// The slot whose command runs, with the server program current.
static ClientSlot* CommandSlot() { return prvm_current && sv.active ? host_client_slot : nullptr; }

// Pointer subtraction gives the index, so the slot must lie in the svs.clients array. The result
// is sent as the player number in update messages.
static int SlotNumber(const ClientSlot* slot) { return static_cast<int>(slot - svs.clients); }

// The setting's value: the one argument, or the whole argument text.
static const char* SettingArgument() { return Cmd_ArgCount() == 2 ? Cmd_ArgAt(1) : Cmd_ArgText(); }

// Works in place: the write position never gets ahead of the read position, and the text can only
// become shorter. A line end inside a name or model would otherwise break up printed lines.
static void RemoveLineEnds(char* text) {
  char* out = text;
  for (const char* in = text; *in; in++)
    if (*in != '\r' && *in != '\n') *out++ = *in;
  *out = 0;
}

// The position of the last colour code that is still in effect at the end,
// or -1 when the name ends in the default colour.
static int LastColourCode(const char* name) {
  int last = -1;
  for (int j = 0; name[j]; j++) {
    if (name[j] != '^') continue;
    char c = name[j + 1];
    if (isdigit(static_cast<unsigned char>(c))) {
      last = c == '7' ? -1 : j;
      j++;
    } else if (c == 'x' && isxdigit(static_cast<unsigned char>(name[j + 2])) &&
               isxdigit(static_cast<unsigned char>(name[j + 3])) &&
               isxdigit(static_cast<unsigned char>(name[j + 4]))) {
      last = j;
      j += 4;
    } else if (c == '^') {
      // A doubled caret is skipped as a pair, so in "^^1" the second caret does not start a colour
      // code.
      j++;
    }
  }
  return last;
}

static void Host_Name_f() {
  if (Cmd_ArgCount() < 2) {
    Con_PrintFormat("name: %s\n", cl_name.string);
    return;
  }
  const char* given = SettingArgument();
  char name[64];
  snprintf(name, sizeof(name), "%s", given);
  if (!FromClient()) {
    Cvar_Set("_cl_name", name);
    // Tests the original argument, because the copy has already been cut: 70 characters are stored
    // as the first 63, and only then is the notice printed.
    if (strlen(given) >= sizeof(name)) {
      Con_PrintFormat("Your name is longer than %i chars! It has been truncated.\n", 63);
      Con_PrintFormat("name: %s\n", cl_name.string);
    }
    return;
  }
  ClientSlot* slot = CommandSlot();
  if (!slot) return;
  // A change accepted at 100 seconds sets nametime to 105, so further ones are refused until the
  // clock reaches 105.
  if (slot->nametime > host_realtime) {
    Host_PrintToClient("You can't change name more than once every 5 seconds!\n");
    return;
  }
  // Set before the names are compared, so sending the same name again starts the wait as well.
  slot->nametime = host_realtime + NAME_CHANGE_INTERVAL;

  RemoveLineEnds(name);
  // A leading chat mark would make the name look like a chat line.
  if (name[0] == 1 || name[0] == 2) {
    // Moves 61 bytes up by two, filling positions 2 to 62; position 63 then gets the terminator,
    // and "^7" takes the two places gained. A long name loses its last characters.
    memmove(name + 2, name, 61);
    name[63] = 0;
    name[0] = '^';
    name[1] = '7';
  }
  bool valid = true;
  Utf8_LengthWithoutColors(name, 0, &valid);
  if (!valid) {
    size_t length = strlen(name);
    // The added caret completes one left alone at the end, so "Bob^" becomes "Bob^^". At 62
    // characters the caret and the terminator just fill the 64 bytes; at 63 there is no room, so
    // the last character is dropped instead.
    if (length <= 62) {
      name[length] = '^';
      name[length + 1] = 0;
    } else if (length > 0) {
      name[length - 1] = 0;
    }
  }
  // Closes an open colour so that it does not run into text printed after the name. The limit of
  // 61 characters leaves room for two more and the terminator in 64 bytes.
  if (LastColourCode(name) >= 0 && strlen(name) < 62) strcat(name, "^7");
  snprintf(slot->name, sizeof(slot->name), "%s", name);

  if (slot->edict) SV_EI(slot->edict, SvFields::player_name) = PRVM_SetEngineString(slot->name);
  if (strcmp(slot->name, slot->old_name)) {
    // Has to print before old_name is overwritten, as it shows both names. A player who has not
    // spawned yet is renamed without this message, but the update below is still queued.
    if (slot->spawned) Host_BroadcastPrintf("%s ^7changed name to %s\n", slot->old_name, slot->name);
    snprintf(slot->old_name, sizeof(slot->old_name), "%s", slot->name);
    Msg_PutByte(&sv.reliable_datagram, svc_updatename);
    Msg_PutByte(&sv.reliable_datagram, SlotNumber(slot));
    Msg_PutString(&sv.reliable_datagram, slot->name);
    // The send pass sees no change any more: the demo learns of it here.
    SV_WriteDemoViewpointComment(slot);
  }
}

// Packs both colours into one byte, top in the high four bits: 4 and 13 give 4 * 16 + 13 = 77. A
// negative argument keeps that half of the cl_color value, so with 77 stored locally "topcolor 2"
// gives 2 * 16 + 13 = 45.
static void Host_SetColors(int top, int bottom) {
  int current = cl_color.integer;
  if (top < 0) top = (current >> 4) & 15;
  if (bottom < 0) bottom = current & 15;
  top &= 15;
  bottom &= 15;
  int colors = top * 16 + bottom;
  if (!FromClient()) {
    Cvar_SetFloat("_cl_color", static_cast<float>(colors));
    return;
  }
  if (cls.protocol == PROTOCOL_MW) return;
  ClientSlot* slot = CommandSlot();
  if (!slot) return;
  VmEdict* player = slot->edict;
  int32_t changeteam = prvm_current->funcoffsets.SV_ChangeTeam;
  // If the program defines SV_ChangeTeam, the decision is left to it: the engine passes the packed
  // colours as the first parameter and returns without touching the slot's colours or the team
  // field.
  if (player && changeteam) {
    if (developer.integer) Con_DevPrintText("Calling SV_ChangeTeam\n");
    // The time and self globals must be set before the run, because the program reads them as the
    // current time and the acting entity.
    SV_GF(SvGlobals::time) = static_cast<float>(sv.time);
    prvm_current->globals[PRVM_ParmOffset(0)].f = static_cast<float>(colors);
    SV_GI(SvGlobals::self) = SV_NumForEdict(player);
    SV_RunProgram(changeteam, "MC function SV_ChangeTeam is missing");
    return;
  }
  if (player) {
    int field = prvm_current->fieldoffsets.clientcolors;
    if (field >= 0) player->fields[field].f = static_cast<float>(colors);
    // Teams are counted from 1, so bottom colour 13 becomes team 14 and colour 0 becomes team 1.
    SV_EF(player, SvFields::team) = static_cast<float>(bottom + 1);
  }
  slot->colors = colors;
  if (slot->colors != slot->old_colors) {
    slot->old_colors = slot->colors;
    Msg_PutByte(&sv.reliable_datagram, svc_updatecolors);
    Msg_PutByte(&sv.reliable_datagram, SlotNumber(slot));
    Msg_PutByte(&sv.reliable_datagram, slot->colors);
  }
}

static void Host_Color_f() {
  if (Cmd_ArgCount() == 1) {
    Con_PrintFormat("\"color\" is \"%i %i\"\n", (cl_color.integer >> 4) & 15, cl_color.integer & 15);
    Con_PrintText("color <0-15> [0-15]\n");
    return;
  }
  int top = atoi(Cmd_ArgAt(1));
  // A single number sets both halves: "color 4" means top 4 and bottom 4.
  int bottom = Cmd_ArgCount() == 2 ? top : atoi(Cmd_ArgAt(2));
  Host_SetColors(top, bottom);
}

void Host_TopColor_f() {
  if (Cmd_ArgCount() == 1) {
    Con_PrintFormat("\"topcolor\" is \"%i\"\n", (cl_color.integer >> 4) & 15);
    Con_PrintText("topcolor <0-15>\n");
    return;
  }
  Host_SetColors(atoi(Cmd_ArgAt(1)), -1);
}

void Host_BottomColor_f() {
  if (Cmd_ArgCount() == 1) {
    Con_PrintFormat("\"bottomcolor\" is \"%i\"\n", cl_color.integer & 15);
    Con_PrintText("bottomcolor <0-15>\n");
    return;
  }
  Host_SetColors(-1, atoi(Cmd_ArgAt(1)));
}

static void Host_Rate_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintFormat("\"rate\" is \"%i\"\n", cl_rate.integer);
    Con_PrintText("rate <bytespersecond>\n");
    return;
  }
  long rate = strtol(Cmd_ArgAt(1), nullptr, 10);
  if (!FromClient()) {
    // The local value has only a lower limit: 500, or text that is not a number, is saved as 1000.
    // The upper limit is applied where the server handles the client's command.
    Cvar_SetFloat("_cl_rate", static_cast<float>(rate < RATE_MIN ? RATE_MIN : rate));
    return;
  }
  ClientSlot* slot = host_client_slot;
  if (!slot) return;
  // The rate limiter trusts this number: a client gets no rate outside the
  // range it can sensibly serve.
  slot->rate = static_cast<int32_t>(rate < RATE_MIN ? RATE_MIN : rate > RATE_MAX ? RATE_MAX : rate);
}

// playermodel and playerskin: the same steps on different storage.
struct ModelSetting {
  const char* command;
  Cvar* variable;
  // These two functions return the slot's own buffers, and Host_ModelSetting writes straight into
  // them.
  char* (*current)(ClientSlot* slot);
  char* (*old)(ClientSlot* slot);
  // A pointer to a member, so the offset is looked up in the program that is current when the
  // command runs, not fixed when the table is built.
  int32_t VmFieldOffsets::*field;
};

static void Host_ModelSetting(const ModelSetting& setting) {
  if (Cmd_ArgCount() < 2) {
    Con_PrintFormat("\"%s\" is \"%s\"\n", setting.command, setting.variable->string);
    return;
  }
  char value[128];
  snprintf(value, sizeof(value), "%s", SettingArgument());
  RemoveLineEnds(value);
  if (!FromClient()) {
    Cvar_Set(setting.variable->name, value);
    return;
  }
  ClientSlot* slot = CommandSlot();
  if (!slot) return;
  char* current = setting.current(slot);
  // The size of playermodel bounds the copy for both settings, so playerskin needs at least as
  // much room; the same holds for the two old_ buffers below.
  snprintf(current, sizeof(slot->playermodel), "%s", value);
  int field = prvm_current->fieldoffsets.*setting.field;
  // A program without the field has a negative offset; then only the slot is updated.
  if (field >= 0 && slot->edict) slot->edict->fields[field].i = PRVM_SetEngineString(current);
  char* old = setting.old(slot);
  if (strcmp(current, old)) snprintf(old, sizeof(slot->old_playermodel), "%s", current);
}

static void Host_Playermodel_f() {
  static const ModelSetting setting = {
      "playermodel", &cl_playermodel, [](ClientSlot* s) { return s->playermodel; },
      [](ClientSlot* s) { return s->old_playermodel; }, &VmFieldOffsets::playermodel};
  Host_ModelSetting(setting);
}

static void Host_Playerskin_f() {
  static const ModelSetting setting = {
      "playerskin", &cl_playerskin, [](ClientSlot* s) { return s->playerskin; },
      [](ClientSlot* s) { return s->old_playerskin; }, &VmFieldOffsets::playerskin};
  Host_ModelSetting(setting);
}

static void Host_PModel_f() {
  if (Cmd_ArgCount() == 1) {
    Con_PrintFormat("\"pmodel\" is \"%s\"\n", cl_pmodel.string);
    return;
  }
  int value = atoi(Cmd_ArgAt(1));
  if (!FromClient()) {
    // An unchanged number ends here, without writing the cvar or reaching Cmd_Cmd_f.
    if (cl_pmodel.integer == value) return;
    Cvar_SetFloat("_cl_pmodel", static_cast<float>(value));
    if (cls.state == ca_connected) Cmd_Cmd_f();
    return;
  }
  ClientSlot* slot = CommandSlot();
  // CommandSlot can return null precisely because there is no current program, so prvm_current is
  // tested again before its offsets are read.
  int field = prvm_current ? prvm_current->fieldoffsets.pmodel : -1;
  if (slot && slot->edict && field >= 0) slot->edict->fields[field].f = static_cast<float>(value);
}

void Host_SetInfo_f() {
  if (Cmd_ArgCount() == 1) {
    InfoString_Print(cls.user_info);
    return;
  }
  if (Cmd_ArgCount() != 3) {
    Con_PrintText("usage: setinfo [ <key> <value> ]\n");
    return;
  }
  CL_SetUserInfo(Cmd_ArgAt(1), Cmd_ArgAt(2), true, false, false, false);
}

// Splits backslash-separated text into pairs: "\name\bob\team\red" sets name to bob, then team to
// red. Each pair takes effect as soon as it is read, so a key without a value at the end prints
// the message but leaves the earlier pairs set.
void Host_FullInfo_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("fullinfo <complete info string>\n");
    return;
  }
  const char* p = Cmd_ArgAt(1);
  if (*p == '\\') p++;
  while (*p) {
    char key[512], value[512];
    size_t n = 0;
    // An overlong key is cut to 511 characters, but the scan still runs on to the next backslash,
    // so the following value stays matched to its key.
    for (; *p && *p != '\\'; p++)
      if (n < sizeof(key) - 1) key[n++] = *p;
    key[n] = 0;
    if (!*p) {
      Con_PrintText("MISSING VALUE\n");
      return;
    }
    p++;
    n = 0;
    for (; *p && *p != '\\'; p++)
      if (n < sizeof(value) - 1) value[n++] = *p;
    value[n] = 0;
    if (*p) p++;
    CL_SetUserInfo(key, value, false, false, false, false);
  }
}

void Host_Users_f() {
  Con_PrintText("userid frags name\n");
  Con_PrintText("------ ----- ----\n");
  int count = 0;
  // The scoreboard may be null, in which case the list is empty and the total is 0. Entries
  // without a name are treated as unused and are not counted.
  for (int i = 0; cl.scoreboard && i < cl.maxclients; i++) {
    const ScoreRecord* score = &cl.scoreboard[i];
    if (!score->name[0]) continue;
    Con_PrintFormat("%6i %4i %s\n", score->userid, score->frags, score->name);
    count++;
  }
  Con_PrintFormat("%i total users\n", count);
}

void Host_User_f() {
  if (Cmd_ArgCount() != 2) {
    Con_PrintText("Usage: user <username / userid>\n");
    return;
  }
  int id = atoi(Cmd_ArgAt(1));
  for (int i = 0; cl.scoreboard && i < cl.maxclients; i++) {
    const ScoreRecord* score = &cl.scoreboard[i];
    if (!score->name[0]) continue;
    // Accepts either the number or the name, ignoring case, and stops at the first entry that
    // fits.
    if (score->userid == id || !strcasecmp(score->name, Cmd_ArgAt(1))) {
      InfoString_Print(score->userinfo);
      return;
    }
  }
  Con_PrintText("User not in server.\n");
}

void Host_BuildDefaultUserInfo() {
  static const char* const pairs[][2] = {{"name", "player"}, {"team", "none"}, {"topcolor", "0"},
                                         {"bottomcolor", "0"}, {"rate", "10000"}, {"msg", "1"},
                                         {"noaim", "1"},       {"*ver", "nf"}};
  // Emptied first, so keys from earlier settings do not survive next to the defaults.
  cls.user_info[0] = 0;
  for (const auto& pair : pairs) InfoString_SetValue(cls.user_info, sizeof(cls.user_info), pair[0], pair[1]);
}

// Registers the same handler for both sources, which is why each one must ask FromClient before it
// acts. A cvar already registered under this name is kept, and the one passed in is then not
// registered.
static void RegisterSetting(Cvar* variable, const char* command, CommandHandler handler, const char* description) {
  if (!Cvar_Lookup(variable->name)) Cvar_RegisterVariable(variable);
  Cmd_AddCommandWithClient(command, handler, handler, description);
}

void Host_RegisterPlayerSettings() {
  RegisterSetting(&cl_name, "name", Host_Name_f, "change your player name");
  RegisterSetting(&cl_color, "color", Host_Color_f, "change your player shirt and pants colors");
  RegisterSetting(&cl_rate, "rate", Host_Rate_f, "change your network connection speed");
  if (game_mode == GAME_ULVENNA)
    RegisterSetting(&cl_pmodel, "pmodel", Host_PModel_f, "change your player model choice (Ulvenna specific)");
  RegisterSetting(&cl_playermodel, "playermodel", Host_Playermodel_f, "change your player model");
  RegisterSetting(&cl_playerskin, "playerskin", Host_Playerskin_f, "change your player skin number");
}
