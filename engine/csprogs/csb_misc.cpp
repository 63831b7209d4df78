// The client program's message-reading, stats, input, sound and other
// builtins, and its console-command builtin (run with the server's rights).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/client.h"
#include "client/client_session.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/info.h"
#include "core/mathlib.h"
#include "core/mem.h"
#include "core/msg.h"
#include "csprogs/csb_scene.h"
#include "csprogs/csprogs.h"
#include "hud/draw.h"
#include "hud/screen.h"
#include "host/image.h"
#include "render/render.h"
#include "render/vid.h"
#include "sound/snd_local.h"
#include "sound/sound.h"
#include "vm/vm_builtins_local.h"

// Lets the client program read server messages, stats, the scoreboard and input, and start sounds
// and console commands. Arguments come from the program's parameter slots, and results go to its
// return slot as a float, a vector or a temporary string. The message readers all advance one
// shared read position, so a program must read values in the order and with the types the server
// wrote. Other builtins look into the client state or write straight into the program's globals.
// The table near the end ties each function to its number, and CSB_RegisterMisc installs it.
extern Cvar cl_readpicture_force;
extern Cvar vid_conheight;

namespace {

// Points at the first word of the return slot. Vector results use the two words after it as well.
float* Return() { return &PRVM_G(OFS_RETURN)->f; }
// Points straight into the parameter slot, so the three floats are read in place without a copy.
const float* ParmVector(int n) { return &PRVM_G(PRVM_ParmOffset(n))->f; }

// Strings travel as integer handles, so the slot is written through its integer member; a float
// store would change the bits.
void ReturnTempString(const char* text) { PRVM_G(OFS_RETURN)->i = PRVM_SetTempString(text); }

// ---- Message reading ----

void VM_CL_ReadByte() {
  if (!CSB_CheckArgs(0, 0, "VM_CL_ReadByte")) return;
  *Return() = static_cast<float>(Msg_GetByte());
}
void VM_CL_ReadChar() {
  if (!CSB_CheckArgs(0, 0, "VM_CL_ReadChar")) return;
  *Return() = static_cast<float>(Msg_GetChar());
}
void VM_CL_ReadShort() {
  if (!CSB_CheckArgs(0, 0, "VM_CL_ReadShort")) return;
  *Return() = static_cast<float>(Msg_GetShort());
}
// A float holds whole numbers exactly only up to 16777216, so larger values lose their low bits:
// 16777217 arrives as 16777216.
void VM_CL_ReadLong() {
  if (!CSB_CheckArgs(0, 0, "VM_CL_ReadLong")) return;
  *Return() = static_cast<float>(Msg_GetLong());
}
// The protocol in use decides how a coordinate is encoded, and therefore how many bytes are taken.
void VM_CL_ReadCoord() {
  if (!CSB_CheckArgs(0, 0, "VM_CL_ReadCoord")) return;
  *Return() = Msg_GetCoord(cls.protocol);
}
void VM_CL_ReadAngle() {
  if (!CSB_CheckArgs(0, 0, "VM_CL_ReadAngle")) return;
  *Return() = Msg_GetAngle(cls.protocol);
}
void VM_CL_ReadFloat() {
  if (!CSB_CheckArgs(0, 0, "VM_CL_ReadFloat")) return;
  *Return() = Msg_GetFloat();
}
void VM_CL_ReadString() {
  if (!CSB_CheckArgs(0, 0, "VM_CL_ReadString")) return;
  // Text beyond 16383 characters is cut to fit with its terminator.
  char text[16384];
  snprintf(text, sizeof(text), "%s", Msg_GetString());
  ReturnTempString(text);
}

// Skips `size` bytes; a size past the end consumes the rest and marks the read bad.
bool ConsumeBytes(int size) {
  // With 100 bytes in the message and 90 read, 10 are left: skipping 20 moves the position to 100
  // and fails, skipping 10 succeeds.
  const int left = net_message.cursize - msg_read.readcount;
  if (size > left) {
    msg_read.readcount = net_message.cursize;
    msg_read.badread = 1;
    return false;
  }
  msg_read.readcount += size;
  return true;
}

// Expects a name, a short with the size, and then that many bytes of JPEG data. Whatever becomes
// of the image, the program gets the name back.
void VM_CL_ReadPicture() {
  if (!CSB_CheckArgs(0, 0, "VM_CL_ReadPicture")) return;
  char name[128];
  snprintf(name, sizeof(name), "%s", Msg_GetString());
  const int size = Msg_GetShort();
  PRVM_G(OFS_RETURN)->i = PRVM_SetTempString(name);
  // With no size there are no picture bytes to skip, so the read position is already right.
  if (size <= 0) return;
  CachePic* pic = Draw_CachePic(name, 0);
  // A picture that resolves only to the missing-texture placeholder does not count as present, and
  // the copy in the message is used instead.
  const bool real = pic && pic->texture && pic->texture != r_texture_notexture;
  if (real && !cl_readpicture_force.integer) {
    // The unwanted bytes still have to be passed over, or the next read would start in the middle
    // of the image.
    ConsumeBytes(size);
    return;
  }
  // Taken before ConsumeBytes, which moves the position past the data.
  const unsigned char* data = net_message.data + msg_read.readcount;
  // The picture's bytes must all be inside the message: nothing is decoded otherwise.
  if (!ConsumeBytes(size)) return;
  unsigned char* pixels = JPEG_LoadImage(data, static_cast<size_t>(size));
  if (!pixels) return;
  // The decoder's size globals are read at once, before another image load can change them. The
  // pixels still belong to this function and are freed after the upload.
  Draw_NewPic(name, Image_Width, Image_Height, 1, pixels);
  MEM_FREE(pixels);
}

// ---- Stats ----

void VM_CL_getstatf() {
  if (!CSB_CheckArgs(1, 1, "VM_CL_getstatf")) return;
  const int i = CSB_FloatToInt(VM_FloatArg(0));
  if (i < 0 || i >= MAX_CL_STATS) {
    VM_ReportWarning("VM_CL_getstatf: index>=MAX_CL_STATS or index<0\n");
    return;
  }
  // Stats are stored as integers, and a float stat keeps its bit pattern in one. Copying the bytes
  // recovers it: 0x3F800000 becomes 1.0, where a cast would give 1065353216.
  float value;
  std::memcpy(&value, &cl.stats[i], sizeof(value));
  *Return() = value;
}

// With one argument it returns the whole stat. Further arguments select a bit field: the first
// bit, then how many bits, one by default. A stat of 0x1234 with first bit 4 and 8 bits gives
// 0x23, which is 35.
void VM_CL_getstati() {
  if (!CSB_CheckArgs(1, 3, "VM_CL_getstati")) return;
  const int i = CSB_FloatToInt(VM_FloatArg(0));
  if (i < 0 || i >= MAX_CL_STATS) {
    VM_ReportWarning("VM_CL_getstati: index>=MAX_CL_STATS or index<0\n");
    return;
  }
  // The shift is done on an unsigned copy, so zeros move in from the top even for a negative stat.
  const uint32_t stat = static_cast<uint32_t>(cl.stats[i]);
  int32_t result = cl.stats[i];
  const int argc = prvm_current->argc;
  if (argc > 1) {
    const int first = CSB_FloatToInt(VM_FloatArg(1));
    const int count = argc > 2 ? CSB_FloatToInt(VM_FloatArg(2)) : 1;
    // A count of 32 means the whole signed value whatever the first bit is, so it is tested before
    // the range check. Larger counts use a full mask, since shifting a 32-bit value by 32 is
    // undefined.
    if (count == 32)
      result = cl.stats[i];
    else if (first < 0 || first > 31 || count < 0)
      result = 0;
    else
      result = static_cast<int32_t>((stat >> first) & (count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1)));
  }
  *Return() = static_cast<float>(result);
}

void VM_CL_getstats() {
  if (!CSB_CheckArgs(1, 1, "VM_CL_getstats")) return;
  const int i = CSB_FloatToInt(VM_FloatArg(0));
  // Text is spread over four neighbouring stats, so the last usable start is four below the limit.
  if (i < 0 || i > MAX_CL_STATS - 4) {
    VM_ReportWarning("VM_CL_getstats: index>MAX_CL_STATS-4 or index<0\n");
    PRVM_G(OFS_RETURN)->i = 0;
    return;
  }
  // Sixteen bytes from four stats plus a terminator, because text that fills all four has none of
  // its own.
  char text[17];
  std::memcpy(text, &cl.stats[i], 16);
  text[16] = 0;
  ReturnTempString(text);
}

// ---- Players, keys and server information ----

// Player slots with a name, most frags first (slot order among equals).
int RankPlayers(int* order) {
  int count = 0;
  for (int i = 0; i < cl.maxclients; i++)
    if (cl.scoreboard && cl.scoreboard[i].name[0]) order[count++] = i;
  // The sort must be a stable one: that is what keeps players with equal frags in slot order.
  std::stable_sort(order, order + count,
                   [](int a, int b) { return cl.scoreboard[a].frags > cl.scoreboard[b].frags; });
  return count;
}

void VM_CL_getplayerkey() {
  if (!CSB_CheckArgs(2, 2, "VM_CL_getplayerkey")) return;
  // Set first so that each early return below, and an unknown key, leaves the null string as the
  // answer.
  PRVM_G(OFS_RETURN)->i = 0;
  int player = CSB_FloatToInt(VM_FloatArg(0));
  const char* key = VM_StringArg(1);
  if (!cl.scoreboard || cl.maxclients <= 0) return;
  static int order[256];
  const int ranked = RankPlayers(order);
  // Negative numbers ask by rank instead of slot: -1 is the leader and -3 the third. A rank beyond
  // the named players finds nobody.
  if (player < 0) {
    const int rank = -player - 1;
    if (rank >= ranked) return;
    player = order[rank];
  }
  if (player >= cl.maxclients) return;
  const ScoreRecord& s = cl.scoreboard[player];
  // Both colours share one number, shirt in the high four bits and trousers in the low four, and
  // each is returned in the high position. Colours of 0x4D give a topcolor of 64 and a bottomcolor
  // of 208. The viewentity is the slot plus one, so slot 0 is entity 1.
  char text[128];
  text[0] = 0;
  if (!strcasecmp(key, "name"))
    snprintf(text, sizeof(text), "%s", s.name);
  else if (!strcasecmp(key, "frags"))
    snprintf(text, sizeof(text), "%i", s.frags);
  else if (!strcasecmp(key, "ping"))
    snprintf(text, sizeof(text), "%i", s.ping);
  else if (!strcasecmp(key, "pl"))
    snprintf(text, sizeof(text), "%i", s.packetloss);
  else if (!strcasecmp(key, "movementloss"))
    snprintf(text, sizeof(text), "%i", s.movementloss);
  else if (!strcasecmp(key, "entertime"))
    snprintf(text, sizeof(text), "%f", s.entertime);
  else if (!strcasecmp(key, "colors"))
    snprintf(text, sizeof(text), "%i", s.colors);
  else if (!strcasecmp(key, "topcolor"))
    snprintf(text, sizeof(text), "%i", s.colors & 0xF0);
  else if (!strcasecmp(key, "bottomcolor"))
    snprintf(text, sizeof(text), "%i", (s.colors << 4) & 0xF0);
  else if (!strcasecmp(key, "viewentity"))
    snprintf(text, sizeof(text), "%i", player + 1);
  if (!text[0]) return;
  ReturnTempString(text);
}

void VM_CL_getkeybind() {
  if (!CSB_CheckArgs(1, 1, "VM_CL_getkeybind")) return;
  const char* binding = Key_BindingFor(CSB_FloatToInt(VM_FloatArg(0)));
  // A key without a binding gives an empty string instead of the null string.
  ReturnTempString(binding ? binding : "");
}

void VM_CL_serverkey() {
  if (!CSB_CheckArgs(1, 1, "VM_CL_serverkey")) return;
  static char value[16384];
  InfoString_GetValue(cl.mw_serverinfo, VM_StringArg(0), value, sizeof(value));
  ReturnTempString(value);
}

void VM_CL_isdemo() {
  if (!CSB_CheckArgs(0, 0, "VM_CL_isdemo")) return;
  *Return() = cls.playing_demo ? 1 : 0;
}

// ---- Input ----

void VM_CL_setcursormode() {
  if (!CSB_CheckArgs(1, 1, "VM_CL_setcursormode")) return;
  cl.vm_wants_mouse_move = VM_FloatArg(0) != 0;
  // Set on every call, even when the requested mode is already active.
  mouse_skip_frames = 2;
}

void VM_CL_getmousepos() {
  if (!CSB_CheckArgs(0, 0, "VM_CL_getmousepos")) return;
  float* out = Return();
  out[0] = out[1] = out[2] = 0;
  // While the console is open or keys go elsewhere than the game, the program sees zeros instead
  // of the real mouse.
  if (key_consoleactive || key_dest != key_game) return;
  // In cursor mode this is the position in the window; otherwise it is the mouse's motion.
  const float x = cl.vm_wants_mouse_move ? in_windowmouse_x : cl.mousemotion[0];
  const float y = cl.vm_wants_mouse_move ? in_windowmouse_y : cl.mousemotion[1];
  // Scales window pixels to the 2D drawing size: x 960 in a 1920 wide window with a console width
  // of 640 becomes 320. A window size of zero gives 0 instead of dividing by it.
  out[0] = vid_mode.width ? x * vid_conwidth.value / vid_mode.width : 0;
  out[1] = vid_mode.height ? y * vid_conheight.value / vid_mode.height : 0;
}

void VM_CL_setsensitivityscale() {
  if (!CSB_CheckArgs(1, 1, "VM_CL_setsensitivityscale")) return;
  cl.sensitivity_scale = VM_FloatArg(0);
}

// Finds the stored move with the requested sequence number and unpacks it into the program's input
// and player-box globals. When the move is no longer held, it returns 0 and leaves those globals
// as they were.
void VM_CL_getinputstate() {
  if (!CSB_CheckArgs(1, 1, "VM_CL_getinputstate")) return;
  *Return() = 0;
  const int sequence = CSB_FloatToInt(VM_FloatArg(0));
  VmWord* g = prvm_current->globals;
  for (const MoveCommand& m : cl.recent_moves) {
    if (m.sequence != sequence) continue;
    for (int k = 0; k < 3; k++) {
      g[CSG_INPUT_ANGLES + k].f = m.angles[k];
      // The box follows the crouch state of that move, not the present one, so replayed movement
      // uses the size the player had then.
      g[CSG_PMOVE_MINS + k].f = m.crouch ? cl.player_crouch_mins[k] : cl.player_stand_mins[k];
      g[CSG_PMOVE_MAXS + k].f = m.crouch ? cl.player_crouch_maxs[k] : cl.player_stand_maxs[k];
    }
    g[CSG_INPUT_BUTTONS].f = static_cast<float>(m.buttons);
    g[CSG_INPUT_MOVEVALUES].f = m.move_forward;
    g[CSG_INPUT_MOVEVALUES + 1].f = m.move_side;
    g[CSG_INPUT_MOVEVALUES + 2].f = m.move_up;
    g[CSG_INPUT_TIMELENGTH].f = static_cast<float>(m.frametime);
    *Return() = 1;
    return;
  }
}

// Calling number 347 has no effect and leaves the return slot alone.
void VM_CL_emptybuiltin347() {}

// The engine's own commands that the program may not take over: the
// local-only ones and those that leave, connect, quit or write files.
bool EngineKeepsCommand(const char* name) {
  static constexpr const char* kept[] = {
      "quit", "connect", "disconnect", "reconnect", "rcon", "bind", "unbind", "unbindall", "exec",
      "writeconfig", "saveconfig", "save", "record", "stop", "screenshot", "condump", "cd", "kill_server"};
  for (const char* k : kept)
    if (!strcmp(name, k)) return true;
  // A name outside the list is kept only if its command is marked local and has a function behind
  // it. Commands that programs register have no console function, so they can be registered again.
  for (const ConsoleCommand* c = cmd_functions; c; c = c->next)
    if (!strcmp(c->name, name)) return (c->flags & CMD_LOCAL) && (c->consolefunction || c->clientfunction);
  return false;
}

void VM_CL_registercmd() {
  if (!CSB_CheckArgs(1, 1, "VM_CL_registercmd")) return;
  const char* name = VM_StringArg(0);
  if (!name[0]) return;
  if (Cmd_IsCommand(name)) {
    if (EngineKeepsCommand(name)) {
      VM_ReportWarning("VM_CL_registercmd: \"%s\" stays the engine's command\n", name);
      return;
    }
    Cmd_AddCommand(name, nullptr, "console command created by MorvoC");
    return;
  }
  // Strings from the program can be temporary, so a new command gets its own copy of the name,
  // terminator included, in the zone pool.
  const size_t length = strlen(name) + 1;
  char* copy = static_cast<char*>(MEM_ALLOC(Mem_ZonePool, length));
  std::memcpy(copy, name, length);
  Cmd_AddCommand(copy, nullptr, "console command created by MorvoC");
}

// Text queued by the client program runs with the rights of server text:
// the program came from the server.
void VM_CL_localcmd() {
  if (!CSB_CheckArgs(1, 8, "VM_localcmd")) return;
  static char text[16384];
  // Joins all the arguments, up to eight, into a single text. It is added to the command buffer
  // rather than run inside this call.
  VM_JoinStringParms(0, text, sizeof(text));
  Cbuf_AddTextFrom(text, CmdSource_Server);
}

void VM_CL_makevectors() {
  if (!CSB_CheckArgs(1, 1, "VM_CL_makevectors")) return;
  VmWord* g = prvm_current->globals;
  // The results go into the program's forward, right and up globals, not the return slot, so each
  // call replaces the previous vectors.
  Math_AngleVectors(ParmVector(0), &g[CSG_V_FORWARD].f, &g[CSG_V_RIGHT].f, &g[CSG_V_UP].f);
}

// ---- Sounds ----

bool SoundRangesOk(const char* builtin, float volume, float attenuation) {
  if (volume < 0 || volume > 1) {
    VM_ReportWarning("%s: volume must be in range 0-1\n", builtin);
    return false;
  }
  if (attenuation < 0 || attenuation > 4) {
    VM_ReportWarning("%s: attenuation must be in range 0-4\n", builtin);
    return false;
  }
  return true;
}

void VM_CL_sound() {
  if (!CSB_CheckArgs(5, 5, "VM_CL_sound")) return;
  // An entity argument is an integer, so it is read as raw bits and not through the float reader.
  const int entity = PRVM_G_INT(OFS_PARM0);
  const int channel = CSB_FloatToInt(VM_FloatArg(1));
  const char* sample = VM_StringArg(2);
  const float volume = VM_FloatArg(3);
  const float attenuation = VM_FloatArg(4);
  if (!SoundRangesOk("VM_CL_sound", volume, attenuation)) return;
  if (channel < 0 || channel > 7) {
    VM_ReportWarning("VM_CL_sound: channel must be in range 0-7\n");
    return;
  }
  float origin[3] = {0, 0, 0};
  // The program's entity numbers are shifted by the same base for the origin lookup and for the
  // sound, so both refer to the same entity.
  CL_VM_GetEntitySoundOrigin(entity + CSMC_ENTITY_BASE, origin);
  S_StartEntitySound(entity + CSMC_ENTITY_BASE, channel, S_FindName(sample), origin, volume, attenuation);
}

void VM_CL_pointsound() {
  if (!CSB_CheckArgs(4, 4, "VM_CL_pointsound")) return;
  const float volume = VM_FloatArg(2);
  const float attenuation = VM_FloatArg(3);
  if (!SoundRangesOk("VM_CL_pointsound", volume, attenuation)) return;
  // A sound at a point is filed under the program's entity 0, on channel 0.
  S_StartEntitySound(CSMC_ENTITY_BASE, 0, S_FindName(VM_StringArg(1)), ParmVector(0), volume, attenuation);
}

void VM_CL_ambientsound() {
  if (!CSB_CheckArgs(4, 4, "VM_CL_ambientsound")) return;
  // Static sounds use a scale 64 times the program's: a volume of 0.5 is passed as 32.
  S_StaticSound(S_FindName(VM_StringArg(0)), ParmVector(1), VM_FloatArg(2) * 64, VM_FloatArg(3) * 64);
}

struct CsSlot {
  int number;
  VmBuiltin builtin;
};
// Each number appears once, so the order of the rows does not matter. The message readers are not
// numbered in the order they are defined: 366 is the string and 367 the float.
constexpr CsSlot csb_misc_slots[] = {
    {1, VM_CL_makevectors},      {8, VM_CL_sound},           {46, VM_CL_localcmd},
    {74, VM_CL_ambientsound},    {330, VM_CL_getstatf},      {331, VM_CL_getstati},
    {332, VM_CL_getstats},       {342, VM_CL_getkeybind},    {343, VM_CL_setcursormode},
    {344, VM_CL_getmousepos},    {345, VM_CL_getinputstate}, {346, VM_CL_setsensitivityscale},
    {347, VM_CL_emptybuiltin347}, {348, VM_CL_getplayerkey}, {349, VM_CL_isdemo},
    {352, VM_CL_registercmd},    {354, VM_CL_serverkey},     {360, VM_CL_ReadByte},
    {361, VM_CL_ReadChar},       {362, VM_CL_ReadShort},     {363, VM_CL_ReadLong},
    {364, VM_CL_ReadCoord},      {365, VM_CL_ReadAngle},     {366, VM_CL_ReadString},
    {367, VM_CL_ReadFloat},      {483, VM_CL_pointsound},    {501, VM_CL_ReadPicture},
};

}  // namespace

// Runs after the shared rows: its console-command builtin replaces the shared one.
void CSB_RegisterMisc(CsBuiltinTable* table) {
  for (const CsSlot& slot : csb_misc_slots) CSB_Set(table, slot.number, slot.builtin);
}
