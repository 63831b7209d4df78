// The server-message parser: the command loop of the engine's own
// protocols, the handlers that read a few fields and store them, the server
// time step and the player state. Every read goes through the message
// reader, which stops at the message's end; a handler that fails returns
// false and the rest of the message is dropped.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include "client/cl_parse_local.h"
#include "client/client_session.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/msg.h"
#include "core/text.h"
#include "effects/effects.h"
#include "fs/fs.h"
#include "host/host.h"
#include "hud/screen.h"
#include "csprogs/csprogs.h"
#include "model/model.h"
#include "server/server.h"
#include "sound/sound.h"

// Turns one server message at a time into client state. CL_ParseServerMessage rewinds the reader
// and passes the bytes to the separate MW parser or to the loop here, which looks each code up in
// svc_rows and calls its handler. Handlers write mainly to cl and cls; the protocol set by the
// version message decides how later fields are read, and the signon stage decides when the
// connection counts as finished. A handler that runs out of data can return true, because the loop
// tests the bad-read flag before the next command. After a complete message CL_FinishMessage
// updates item and weapon times, expires entities and records the demo.
Cvar cl_shownet = {0, "cl_shownet", "0", "1 = print packet size, 2 = print packet message list"};
// Any non-zero value makes CL_UpdateLerpFraction put the client clock straight on each new server
// time, leaving no interval to interpolate across.
Cvar cl_nolerp = {0, "cl_nolerp", "0", "network update smoothing"};
// Consulted in CL_ParseVersion alone, and there it matters only for a demo that announces
// PROTOCOL_MORVONF; CL_InitParser switches it on for one game mode.
Cvar demo_ulvenna = {0, "demo_ulvenna", "0", "reads all morvo demos as ravurorizuzu protocol"};
Cvar cl_gameplayfix_soundsmovewithentities = {0, "cl_gameplayfix_soundsmovewithentities", "1", "causes sounds made by lifts, players, projectiles, and any other entities, to move with the entity, so for example a rocket noise follows the rocket rather than staying at the starting position"};
Cvar cl_sound_ric_gunshot = {0, "cl_sound_ric_gunshot", "0", "specifies if and when the related cl_sound_ric and cl_sound_tink sounds apply to TE_GUNSHOT/TE_GUNSHOTQUAD, 0 = no sound, 1 = TE_GUNSHOT, 2 = TE_GUNSHOTQUAD, 3 = TE_GUNSHOT and TE_GUNSHOTQUAD"};
// Clamped to 0..1 where it is used. The pull it gives is applied before the bound mode is looked
// at, so each mode starts from the already adjusted clock.
Cvar cl_nettimesyncfactor = {CVAR_SAVE, "cl_nettimesyncfactor", "0", "rate at which client time adapts to match server time, 1 = instantly, 0.125 = slowly, 0 = not at all (only applied in bound modes 0, 1, 2, 3)"};
Cvar cl_nettimesyncboundmode = {CVAR_SAVE, "cl_nettimesyncboundmode", "6", "method of restricting client time to valid values, 0 = no correction, 1 = tight bounding (jerky with packet loss), 2 = loose bounding (corrects it if out of bounds), 3 = leniant bounding (ignores temporary errors due to varying framerate), 4 = slow adjustment method from Nexuiz 2.4.2, 5 = slightly nicer version of Nexuiz 2.4.2 method, 6 = bounding + Nexuiz 2.4.2 combined, 7 = jitter compensated dynamic adjustment rate"};
// The fraction is taken of the gap between the last two server times and sets the upper limit in
// bound modes 2 and 3. With a gap of 0.05 s, the default 0.25 tolerates 0.0125 s past the older
// time.
Cvar cl_nettimesyncboundtolerance = {CVAR_SAVE, "cl_nettimesyncboundtolerance", "0.25", "how much error is tolerated by bounding check, as a fraction of frametime, 0.25 = up to 25% margin of error tolerated, 1 = use only new time, 0 = use only old time (same effect as setting cl_nettimesyncfactor to 1)"};
Cvar cl_iplog_name = {CVAR_SAVE | CVAR_LOCAL, "cl_iplog_name", "nightforge_iplog.txt", "name of iplog file containing player addresses for iplog_list command and automatic ip logging when parsing status command"};
Cvar cl_readpicture_force = {0, "cl_readpicture_force", "0", "when enabled, the low quality pictures read by ReadPicture() are preferred over the high quality pictures on the file system"};

// ---------------------------------------------------------------------------
// Read helpers: -1 (and the bad-read flag) past the message's end.

int CL_ReadUShort() {
  // The reader returns a signed short, so the mask brings it back to 0..65535: bytes FF FF arrive
  // as -1 and leave as 65535. A failed read therefore stays distinct, as -1 lies outside that
  // range.
  const int value = Msg_GetShort();
  return msg_read.badread ? -1 : (value & 0xFFFF);
}

// Handlers read their whole payload first and ask this once before storing, so a truncated message
// does not leave half-read values in the client state.
bool CL_ReadFailed() { return msg_read.badread != 0; }

// ---------------------------------------------------------------------------
// Server time.

static double CL_Clamp(double value, double low, double high) { return value < low ? low : value > high ? high : value; }

// Moves the two-entry server time history on and fits cl.time to it. mtime[0] is the newest time
// and mtime[1] the one before; the client clock is steered towards mtime[1], so that it plays
// inside an interval whose two ends are already known.
void CL_UpdateLerpFraction(double t) {
  // Kept from before the shift, since the test for a repeated time below needs the old newest
  // value.
  const double previous_newest = cl.mtime[0];
  cl.mtime[1] = cl.mtime[0];
  cl.mtime[0] = t;
  const bool local_unfixed = cl.is_local_game && !sv_fixedframeratesingleplayer.integer;
  // In these cases there is nothing to smooth: both history entries and the clock become t. A
  // repeated time belongs here because the interval would have no length, and before signon is
  // done the clock has no earlier course worth keeping.
  if (cl_nolerp.integer || cls.timedemo || local_unfixed || t == previous_newest || cls.signon_stage < SIGNON_DONE) {
    cl.time = cl.mtime[1] = t;
  } else if (cls.playing_demo) {
    // During playback the clock runs on by itself and is pulled up only when it lags more than 0.1
    // s: with t = 20.0, a clock at 19.95 is left alone and one at 19.8 jumps to 20.0.
    if (cl.time < t - 0.1) cl.time = cl.mtime[1] = t;
  } else if (cls.protocol != PROTOCOL_MW) {
    // Limits the interval to 0.1 s after a gap in updates. Going from 11.0 to 12.0 gives mtime[1]
    // = 11.9 and d = 0.1, so the client does not play slowly through a whole second.
    cl.mtime[1] = cl.mtime[1] > t - 0.1 ? cl.mtime[1] : t - 0.1;
    const double d = cl.mtime[0] - cl.mtime[1];
    // Diagnostics only: reports a clock more than one interval outside the window, before any
    // correction hides the error.
    if (developer_extra.integer && vid_activewindow) {
      if (cl.time < cl.mtime[1] - d)
        Con_DevPrintFormat("--- cl.time < cl.mtime[1] (%f < %f ... %f)\n", cl.time, cl.mtime[1], cl.mtime[0]);
      else if (cl.time > cl.mtime[0] + d)
        Con_DevPrintFormat("--- cl.time > cl.mtime[0] (%f > %f ... %f)\n", cl.time, cl.mtime[1], cl.mtime[0]);
    }
    // Moves the clock a fraction of the way to mtime[1]. With factor 0.5, a clock at 10.04 and
    // mtime[1] at 10.00 give c = 10.02; with the default factor 0 the clock is unchanged here.
    const double c = cl.time + (cl.mtime[1] - cl.time) * CL_Clamp(cl_nettimesyncfactor.value, 0, 1);
    cl.time = c;
    const double hi = cl.mtime[1] + cl_nettimesyncboundtolerance.value * d;
    const double s = cl.movevars_timescale;
    // Mode 3 compares this with the same limits as c, so it corrects the clock only when both are
    // out on the same side and lets a single stray value pass.
    const double old = cl.previous_time;
    const double e = std::fabs(c - cl.mtime[1]);
    // Nudges the clock by tiny steps scaled with the game's time scale: back 2 ms while that stays
    // above mtime[1], otherwise forward 1 ms but not past it. With mtime[1] = 10.00 and scale 1, b
    // = 10.03 becomes 10.028, b = 9.99 becomes 9.991 and b = 10.001 becomes 10.00.
    const auto mode6 = [&](double b) {
      cl.time = b - 0.002 * s > cl.mtime[1] ? b - 0.002 * s : std::fmin(b + 0.001 * s, cl.mtime[1]);
    };
    // The switch starts from cl.time = c, so mode 0 and the values without a case, 7 included,
    // keep just the factor's adjustment.
    switch (cl_nettimesyncboundmode.integer) {
      case 1: cl.time = CL_Clamp(c, cl.mtime[1], cl.mtime[0]); break;
      case 2:
        if (c < cl.mtime[1] || c > hi) cl.time = cl.mtime[1];
        break;
      case 3:
        if ((c < cl.mtime[1] && old < cl.mtime[1]) || (c > hi && old > hi)) cl.time = cl.mtime[1];
        break;
      case 4:
      case 5:
        // The larger the error, the harder the correction: over 0.5 s jumps to mtime[1], over 0.1
        // s halves the distance, and less than that moves by milliseconds. With mtime[1] = 10.00,
        // c = 10.30 becomes 10.15.
        if (e > 0.5)
          cl.time = cl.mtime[1];
        else if (e > 0.1)
          cl.time = c + 0.5 * (cl.mtime[1] - c);
        else if (cl_nettimesyncboundmode.integer == 5)
          mode6(c);
        else if (c > cl.mtime[1])
          cl.time = c - 0.002 * s;
        else
          cl.time = c + 0.001 * s;
        break;
      // The clamp runs first, so the value given to mode6 is not below mtime[1]; what is left is
      // the backward step or a stop exactly on mtime[1].
      case 6: mode6(CL_Clamp(c, cl.mtime[1], cl.mtime[0])); break;
      default: break;
    }
  }
  // Opens a new time step for the view angles: the flag of the last step moves to [1], and [0]
  // stays false unless a set-angle message follows before the next time. The order matters, as
  // clearing [0] first would lose the old flag.
  cl.angles_fixed[1] = cl.angles_fixed[0];
  cl.angles_fixed[0] = false;
  // Cleared with each time step and set again by the player state if its bit 0x400 is present.
  cl.onground = false;
  cl.movement_replay = true;
  // Keeps the last angles as the start for interpolation. Skipped in a demo, where
  // CL_ParseSetAngle does not fill this history either.
  if (!cls.playing_demo) memcpy(cl.server_view_angles[1], cl.server_view_angles[0], sizeof(cl.server_view_angles[0]));
  // Called last so that the client program gets the final pair, after mtime[1] may have been moved
  // by the branches above.
  CL_VM_SetServerTimes(cl.mtime[0], cl.mtime[1]);
}

// ---------------------------------------------------------------------------
// Player state.

static bool CL_ProtocolIn(ProtocolVersion p, std::initializer_list<ProtocolVersion> set) {
  for (ProtocolVersion q : set) if (p == q) return true;
  return false;
}

// Reads the player state: a bit mask, then just the fields whose bits are set, in a fixed order.
// An absent field takes its default instead of its last value, except for those stats that NF6 and
// NF7 leave untouched. The order of the reads is the wire format and cannot be changed freely.
static bool CL_ParseClientData() {
  const ProtocolVersion p = cls.protocol;
  // These protocols do not get the defaults, so a view height, item set or zoom stored earlier,
  // for example by a stat message, survives a packet that omits it.
  if (p != PROTOCOL_NF7 && p != PROTOCOL_NF6 && p != PROTOCOL_MW) {
    cl.stats[STAT_VIEWHEIGHT] = 22;
    cl.stats[STAT_ITEMS] = 0;
    cl.stats[STAT_VIEWZOOM] = 255;
  }
  cl.idealpitch = 0;
  // The current values become the previous ones before they are reset and read anew, giving a
  // from-and-to pair for interpolation.
  memcpy(cl.server_punch_angles[1], cl.server_punch_angles[0], sizeof(float) * 3);
  memcpy(cl.server_punch_vectors[1], cl.server_punch_vectors[0], sizeof(float) * 3);
  memcpy(cl.server_velocities[1], cl.server_velocities[0], sizeof(float) * 3);
  cl.server_view_zooms[1] = cl.server_view_zooms[0];
  // Zero is what a missing bit means for punch and velocity: the sender leaves out components that
  // are zero.
  for (int k = 0; k < 3; k++) cl.server_punch_angles[0][k] = cl.server_punch_vectors[0][k] = cl.server_velocities[0][k] = 0;
  cl.server_view_zooms[0] = 1;

  int bits = CL_ReadUShort();
  if (bits < 0) return true;  // the loop reports the bad read
  // The mask grows on demand: the top bit of the first 16 announces a third byte, and the top bit
  // of that one a fourth. The & 0xFF keeps a negative return value from spreading over all the
  // higher bits.
  if (bits & 0x8000) bits |= (Msg_GetByte() & 0xFF) << 16;
  if (bits & 0x800000) bits |= (Msg_GetByte() & 0xFF) << 24;
  const uint32_t b = static_cast<uint32_t>(bits);

  if (b & 0x1) cl.stats[STAT_VIEWHEIGHT] = Msg_GetChar();
  if (b & 0x2) cl.idealpitch = static_cast<float>(Msg_GetChar());
  const bool char_punch = CL_ProtocolIn(p, {PROTOCOL_MORVONF, PROTOCOL_RAVURORIZUZU, PROTOCOL_MORVO,
                                            PROTOCOL_ULVENNAALT, PROTOCOL_ULVENNAALT2, PROTOCOL_ULVENNAALT3});
  const bool short_vector = CL_ProtocolIn(p, {PROTOCOL_NF4, PROTOCOL_NF3, PROTOCOL_NF2, PROTOCOL_NF1});
  const bool float_velocity = CL_ProtocolIn(p, {PROTOCOL_NF7, PROTOCOL_NF6, PROTOCOL_NF5});
  // The fields are interleaved by axis, so the three kinds cannot be read in separate loops. For k
  // = 1 the bits are 0x8 for punch angle, 0x20000 for punch vector and 0x40 for velocity.
  for (int k = 0; k < 3; k++) {
    if (b & (0x4u << k)) cl.server_punch_angles[0][k] = char_punch ? static_cast<float>(Msg_GetChar()) : Msg_GetAngle16();
    if (b & (0x10000u << k)) cl.server_punch_vectors[0][k] = short_vector ? Msg_GetCoord16() : Msg_GetFloat();
    // The one-byte form counts in steps of 16 units: 20 means 320, and the range is -2048 to 2032.
    if (b & (0x20u << k)) cl.server_velocities[0][k] = float_velocity ? Msg_GetFloat() : Msg_GetChar() * 16.0f;
  }
  // NF6 and NF7 send the items only when bit 0x200 is set; for the other protocols the long is
  // there whatever the bit says and has to be read to stay in step.
  if ((b & 0x200) || (p != PROTOCOL_NF7 && p != PROTOCOL_NF6)) cl.stats[STAT_ITEMS] = Msg_GetLong();
  cl.onground = (b & 0x400) != 0;
  cl.inwater = (b & 0x800) != 0;

  // NF5 carries the same stats as the older layouts below but in 16 bits each, so counts above 255
  // fit. The first three depend on bits; the rest are present in each packet.
  if (p == PROTOCOL_NF5) {
    cl.stats[STAT_WEAPONFRAME] = (b & 0x1000) ? Msg_GetShort() : 0;
    cl.stats[STAT_ARMOR] = (b & 0x2000) ? Msg_GetShort() : 0;
    cl.stats[STAT_WEAPON] = (b & 0x4000) ? Msg_GetShort() : 0;
    cl.stats[STAT_HEALTH] = Msg_GetShort();
    cl.stats[STAT_AMMO] = Msg_GetShort();
    cl.stats[STAT_SHELLS] = Msg_GetShort();
    cl.stats[STAT_NAILS] = Msg_GetShort();
    cl.stats[STAT_ROCKETS] = Msg_GetShort();
    cl.stats[STAT_CELLS] = Msg_GetShort();
    cl.stats[STAT_ACTIVEWEAPON] = CL_ReadUShort();
  } else if (p != PROTOCOL_NF7 && p != PROTOCOL_NF6 && p != PROTOCOL_MW) {
    const bool ulvenna = CL_ProtocolIn(p, {PROTOCOL_ULVENNAALT, PROTOCOL_ULVENNAALT2, PROTOCOL_ULVENNAALT3});
    cl.stats[STAT_WEAPONFRAME] = (b & 0x1000) ? Msg_GetByte() : 0;
    cl.stats[STAT_ARMOR] = (b & 0x2000) ? Msg_GetByte() : 0;
    // The weapon model index is the one field here whose width differs between the older
    // protocols: two bytes in the ULVENNAALT family, one in the others.
    cl.stats[STAT_WEAPON] = (b & 0x4000) ? (ulvenna ? CL_ReadUShort() : Msg_GetByte()) : 0;
    cl.stats[STAT_HEALTH] = Msg_GetShort();
    cl.stats[STAT_AMMO] = Msg_GetByte();
    cl.stats[STAT_SHELLS] = Msg_GetByte();
    cl.stats[STAT_NAILS] = Msg_GetByte();
    cl.stats[STAT_ROCKETS] = Msg_GetByte();
    cl.stats[STAT_CELLS] = Msg_GetByte();
    const int weapon = Msg_GetByte();
    const bool shifted = game_mode == GAME_BELVARIN || game_mode == GAME_ORVASH || game_mode == GAME_LUMORA;
    // In these game modes the byte is a bit number and the stat wants the bit itself: 5 becomes
    // 32. Values outside 0..31 are passed through, because a shift by 32 or more is undefined.
    cl.stats[STAT_ACTIVEWEAPON] = shifted && weapon >= 0 && weapon < 32 ? static_cast<int>(1u << weapon) : weapon;
  }
  if (b & 0x80000) {
    cl.stats[STAT_VIEWZOOM] =
        CL_ProtocolIn(p, {PROTOCOL_NF4, PROTOCOL_NF3, PROTOCOL_NF2}) ? Msg_GetByte() : CL_ReadUShort();
  }
  // The stat is in 255ths, so 255 is a zoom of 1.0. The floor of 2 (about 0.008) keeps the zoom
  // above zero, also when the stat is 0 or a failed read gave -1.
  const int zoom = cl.stats[STAT_VIEWZOOM] > 2 ? cl.stats[STAT_VIEWZOOM] : 2;
  cl.server_view_zooms[0] = zoom * (1.0f / 255.0f);
  return true;
}

// ---------------------------------------------------------------------------
// Handlers. Each reads its payload; false abandons the message.

using ServerMessageHandler = bool (*)();

static bool CL_ParseNop() {
  if (cls.signon_stage < SIGNON_DONE) Con_PrintText("<-- server to client keepalive\n");
  return true;
}

// With a demo sequence active (demo_number other than -1) the end of one demo starts the next;
// otherwise the connection is dropped.
static bool CL_ParseDisconnect() {
  Con_PrintText("Server disconnected\n");
  if (cls.demo_number != -1)
    CL_Demo_StartNext();
  else
    CL_DropConnection();
  return true;
}

// Shared by both stat messages. An index outside the table ends the message with an error, while a
// value that could not be read is left unstored and the loop reports it.
static bool CL_StoreStat(int stat, int value) {
  if (stat < 0 || stat >= MAX_CL_STATS) {
    Host_RaiseError("svc_updatestat: %i is invalid", stat);
    return false;
  }
  if (!CL_ReadFailed()) cl.stats[stat] = value;
  return true;
}

static bool CL_ParseUpdateStat() {
  const int stat = Msg_GetByte();
  const int value = Msg_GetLong();
  return CL_StoreStat(stat, value);
}

// The short form of the stat message: the value is one byte, so it covers 0 to 255.
static bool CL_ParseUpdateStatByte() {
  const int stat = Msg_GetByte();
  const int value = Msg_GetByte();
  return CL_StoreStat(stat, value);
}

// Sets the protocol that later handlers use to choose field widths and layouts, so it has to
// arrive before any message that depends on them. An unknown number ends the message, as nothing
// after it could be read reliably.
static bool CL_ParseVersion() {
  const int number = Msg_GetLong();
  if (CL_ReadFailed()) return true;
  ProtocolVersion protocol = Protocol_LookupByNumber(number);
  if (protocol == PROTOCOL_UNKNOWN) {
    Host_RaiseError("CL_ParseServerMessage: Server is unrecognized protocol number (%i)", number);
    return false;
  }
  if (protocol == PROTOCOL_MORVONF && cls.playing_demo && demo_ulvenna.integer) protocol = PROTOCOL_RAVURORIZUZU;
  cls.protocol = protocol;
  return true;
}

// Stores the entity the client looks from. The first non-zero one is also remembered as the real
// player, and one in 1..maxclients becomes the player entity. With 8 clients, view 3 followed by
// view 200 leaves view_entity at 200 and the other two at 3.
static bool CL_ParseSetView() {
  const int entity = CL_ReadUShort();
  if (CL_ReadFailed()) return true;
  if (entity >= MAX_EDICTS) {
    Host_RaiseError("svc_setview >= MAX_EDICTS");
    return false;
  }
  // The entity table must reach this number before it is stored, since view_entity is then used as
  // an index.
  if (!CL_ExpandEntities(entity)) return false;
  cl.view_entity = entity;
  if (entity && !cl.parser_seen_view_entity) {
    cl.real_player_entity = entity;
    cl.parser_seen_view_entity = true;
  }
  if (entity >= 1 && entity <= cl.maxclients) cl.player_entity = entity;
  return true;
}

// Server times past this (or not finite, or negative) are refused: every
// clock of the client derives from them and ends up converted to integers.
constexpr double CL_MAX_SERVER_TIME = 1e9;

static bool CL_ParseTime() {
  const float t = Msg_GetFloat();
  if (CL_ReadFailed()) return true;
  // Written as a negated range test so that a NaN, for which each comparison is false, is refused
  // as well. A refused time leaves the clocks as they were and the message goes on.
  if (!(t >= 0 && t <= CL_MAX_SERVER_TIME)) {
    if (developer.integer) Con_DevPrintFormat("Server sent an invalid time (%g), ignored\n", static_cast<double>(t));
    return true;
  }
  CL_UpdateLerpFraction(t);
  return true;
}

// The ping report: the lines after it are the print scanner's.
static bool CL_PingReportShown() {
  // From here the print scanner treats incoming lines as ping rows.
  cl.parsingtextmode = 1;
  // Nobody asked for the report during playback, so it is marked as one meant for the scoreboard
  // and its heading is hidden.
  if (cls.playing_demo) cl.parsingtextexpectingpingforscores = 1;
  // Starts at the first row that has a name: with rows 0 and 1 empty and row 2 in use, the
  // report's first line is matched from row 2.
  int row = 0;
  while (row < cl.maxclients && cl.scoreboard && !cl.scoreboard[row].name[0]) row++;
  cl.parsingtextplayerindex = row;
  // Without a named player there is nothing to match the lines with, so both parsing states are
  // reset and the heading is shown like any other text.
  if (!cl.scoreboard || row >= cl.maxclients) {
    Con_PrintText("ping reply but empty scoreboard?!?\n");
    cl.parsingtextmode = 0;
    cl.parsingtextexpectingpingforscores = 0;
    return true;
  }
  // Going from 1 to 2 records that the heading of the expected report has been seen. False hides
  // it, whereas a report the user asked for is printed.
  if (cl.parsingtextexpectingpingforscores) {
    cl.parsingtextexpectingpingforscores = 2;
    return false;
  }
  return true;
}

// Decides whether a server text is shown. The ping heading is recognised by an exact match,
// newline included; other texts go to CL_ScanPrint, which can use them up.
bool CL_ServerPrintShown(const char* text) {
  if (!strcmp(text, "Client ping times:\n")) return CL_PingReportShown();
  return CL_ScanPrint(text);
}

static bool CL_ParsePrint() {
  const char* text = Msg_GetString();
  if (CL_ReadFailed()) return true;
  // The client program is offered the text only if the scanner did not keep it for itself.
  if (CL_ServerPrintShown(text)) CL_VM_OfferPrint(text);
  return true;
}

static bool CL_ParseStuffText() {
  const char* text = Msg_GetString();
  if (CL_ReadFailed()) return true;
  // In these two protocols a text may begin with a byte of value 1 followed by more control bytes.
  // The loop drops the whole run of values 1 to 31, so the command starts at the first printable
  // character.
  if ((cls.protocol == PROTOCOL_MORVONF || cls.protocol == PROTOCOL_MORVO) && text[0] == 1) {
    text++;
    while (*text >= 1 && *text <= 31) text++;
  }
  CL_VM_OfferStuffText(text, CmdSource_Server);
  return true;
}

static bool CL_ParseSetAngle() {
  float angles[3];
  // All three angles are read into a local array first, so a truncated message does not turn the
  // view halfway.
  for (float& a : angles) a = Msg_GetAngle(cls.protocol);
  if (CL_ReadFailed()) return true;
  memcpy(cl.view_angles, angles, sizeof(angles));
  if (!cls.playing_demo) {
    cl.angles_fixed[0] = true;
    memcpy(cl.server_view_angles[0], angles, sizeof(angles));
    // If the previous step was not fixed too, its angles are overwritten with the new ones, so the
    // view snaps to the given direction instead of sweeping there from the old one.
    if (!cl.angles_fixed[1]) memcpy(cl.server_view_angles[1], angles, sizeof(angles));
  }
  return true;
}

static bool CL_ParseServerInfoMessage() {
  CL_ParseServerInfo();
  return true;
}

static bool CL_ParseLightStyle() {
  const int style = Msg_GetByte();
  const char* text = Msg_GetString();
  if (CL_ReadFailed()) return true;
  // The payload has already been read, so a style number beyond the table can be skipped with a
  // notice and the next command still starts at the right byte.
  if (!cl.light_styles || style >= cl.light_style_capacity) {
    Con_PrintText("svc_lightstyle >= MAX_LIGHTSTYLES");
    return true;
  }
  LightStyle* row = &cl.light_styles[style];
  Text_Snprintf(row->pattern, sizeof(row->pattern), "%s", text);
  // Measured on the stored copy, not on the text received, so that a pattern cut to the row's size
  // has a matching length.
  row->length = static_cast<int>(strlen(row->pattern));
  return true;
}

// Checks a player number for the name, frags and colors messages. A null result means the error
// has already been raised with the caller's text, and the caller must return false.
ScoreRecord* CL_PlayerRow(int player, const char* error) {
  if (player < 0 || player >= cl.maxclients || !cl.scoreboard) {
    Host_RaiseError("%s", error);
    return nullptr;
  }
  return &cl.scoreboard[player];
}

static bool CL_ParseUpdateName() {
  const int player = Msg_GetByte();
  const char* name = Msg_GetString();
  if (CL_ReadFailed()) return true;
  ScoreRecord* row = CL_PlayerRow(player, "CL_ParseServerMessage: svc_updatename >= cl.maxclients");
  if (!row) return false;
  Text_Snprintf(row->name, sizeof(row->name), "%s", name);
  return true;
}

static bool CL_ParseUpdateFrags() {
  const int player = Msg_GetByte();
  // Read as a signed short, so a negative score is kept.
  const int frags = Msg_GetShort();
  if (CL_ReadFailed()) return true;
  ScoreRecord* row = CL_PlayerRow(player, "CL_ParseServerMessage: svc_updatefrags >= cl.maxclients");
  if (!row) return false;
  row->frags = frags;
  return true;
}

static bool CL_ParseUpdateColors() {
  const int player = Msg_GetByte();
  const int colors = Msg_GetByte();
  if (CL_ReadFailed()) return true;
  ScoreRecord* row = CL_PlayerRow(player, "CL_ParseServerMessage: svc_updatecolors >= cl.maxclients");
  if (!row) return false;
  row->colors = colors;
  return true;
}

static bool CL_ParseStopSound() {
  const int v = Msg_GetShort();
  // Entity and channel share one short, with the channel in the low three bits: 43 is entity 5,
  // channel 3.
  if (!CL_ReadFailed()) S_StopEntityChannel(v >> 3, v & 7);
  return true;
}

static bool CL_ParseParticle() {
  float origin[3], direction[3];
  Msg_GetVector(origin, cls.protocol);
  // Each component is a signed byte in sixteenths, so 24 means 1.5.
  for (float& d : direction) d = Msg_GetChar() * (1.0f / 16.0f);
  int count = Msg_GetByte();
  const int color = Msg_GetByte();
  if (CL_ReadFailed()) return true;
  // A byte cannot hold large counts, so 255 stands for 1024 particles; 254 still means 254.
  if (count == 255) count = 1024;
  CL_EffectFromMessage(origin, direction, count, color);
  return true;
}

static bool CL_ParseDamage() {
  const int armor = Msg_GetByte();
  const int blood = Msg_GetByte();
  float source[3];
  Msg_GetVector(source, cls.protocol);
  if (CL_ReadFailed()) return true;
  // The two calls take blood and armor in opposite order; the wire order is armor first.
  CL_VM_SetDamageGlobals(blood, armor, source);
  V_ParseDamage(armor, blood, source);
  return true;
}

static bool CL_ParseSetPause() {
  const int paused = Msg_GetByte();
  if (CL_ReadFailed()) return true;
  cl.paused = paused != 0;
  if (cl.paused)
    CDAudio_Pause();
  else
    CDAudio_Resume();
  S_SetGameSoundsPaused(cl.paused);
  return true;
}

static bool CL_ParseSignonNum() {
  const int stage = Msg_GetByte();
  if (CL_ReadFailed()) return true;
  // The stage must rise with each message. The exception is the prespawn stage, which may be
  // repeated or returned to, so that the sequence can run again from there.
  if (stage <= cls.signon_stage && stage != SIGNON_PRESPAWN) {
    Host_RaiseError("Received signon %i when at %i", stage, cls.signon_stage);
    return false;
  }
  // Stored before the reply is sent, because CL_SignonReply is given no stage of its own.
  cls.signon_stage = stage;
  CL_SignonReply();
  return true;
}

static bool CL_ParseCenterPrint() {
  const char* text = Msg_GetString();
  if (!CL_ReadFailed()) CL_VM_OfferCenterPrint(text);
  return true;
}

static bool CL_ParseKilledMonster() {
  cl.stats[STAT_MONSTERS]++;
  return true;
}

static bool CL_ParseFoundSecret() {
  cl.stats[STAT_SECRETS]++;
  return true;
}

// Modes are 1 for intermission, 2 for finale and 3 for cutscene. The completion time is taken only
// when leaving normal play, so a finale that follows an intermission keeps the first time.
static void CL_StartIntermission(int mode) {
  if (!cl.intermission) cl.completed_time = cl.time;
  cl.intermission = mode;
  CL_VM_SetIntermission(mode);
}

static bool CL_ParseIntermission() {
  CL_StartIntermission(1);
  return true;
}

static bool CL_ParseFinaleLike(int mode) {
  const char* text = Msg_GetString();
  if (CL_ReadFailed()) return true;
  CL_StartIntermission(mode);
  SCR_SetCenterMessage(text);
  return true;
}

static bool CL_ParseFinale() { return CL_ParseFinaleLike(2); }
static bool CL_ParseCutscene() { return CL_ParseFinaleLike(3); }

static bool CL_ParseCdTrack() {
  const int track = Msg_GetByte();
  const int loop = Msg_GetByte();
  if (CL_ReadFailed()) return true;
  cl.cdtrack = track;
  cl.looptrack = loop;
  // The user's own track replaces the server's only while a demo is played or recorded; cl.cdtrack
  // keeps the number the server sent in either case.
  const bool forced = (cls.playing_demo || cls.demo_recording) && cls.forced_cd_track != -1;
  CDAudio_Play(forced ? cls.forced_cd_track : track, true);
  return true;
}

static bool CL_ParseSellScreen() {
  Cmd_RunLine("help", CmdSource_Server);
  return true;
}

static bool CL_ParseShowLmp() {
  // This game uses the same code with another payload. It is read and thrown away, purely so that
  // the next command begins at the right byte.
  if (game_mode == GAME_DUSKMERE) {
    for (int i = 0; i < 3; i++) Msg_GetCoord(cls.protocol);
    Msg_GetByte();
    Msg_GetString();
    return true;
  }
  char slot[64], picture[128];
  // Each string is copied out before the next one is read, so the slot name does not depend on the
  // reader's storage.
  Text_Snprintf(slot, sizeof(slot), "%s", Msg_GetString());
  Text_Snprintf(picture, sizeof(picture), "%s", Msg_GetString());
  int x, y;
  // This game sends the position in single bytes, limiting it to 0..255; elsewhere it is two
  // signed shorts.
  if (game_mode == GAME_ULVENNA) {
    x = Msg_GetByte();
    y = Msg_GetByte();
  } else {
    x = Msg_GetShort();
    y = Msg_GetShort();
  }
  if (!CL_ReadFailed()) SHOWLMP_Add(slot, picture, x, y);
  return true;
}

static bool CL_ParseHideLmp() {
  // The same game mode as in CL_ParseShowLmp has its own, longer payload here too, and it is
  // likewise read only to stay in step.
  if (game_mode == GAME_DUSKMERE) {
    for (int i = 0; i < 6; i++) Msg_GetCoord(cls.protocol);
    Msg_GetByte();
    Msg_GetLong();
    Msg_GetLong();
    Msg_GetString();
    return true;
  }
  const char* slot = Msg_GetString();
  if (!CL_ReadFailed()) SHOWLMP_Remove(slot);
  return true;
}

static bool CL_ParseSkyBox() {
  const char* name = Msg_GetString();
  if (!CL_ReadFailed()) R_SelectSkyBox(name);
  return true;
}

static bool CL_ParseEffect2Message() { return CL_ParseEffectMessage(true); }
static bool CL_ParseEffect1Message() { return CL_ParseEffectMessage(false); }

// Names from the server: a sub-model "*N", or a path the file layer accepts.
bool CL_ServerNameIsSafe(const char* name) {
  if (name[0] == '*') {
    // At least one digit is required and digits alone are accepted: "*12" passes, while "*" and
    // "*1a" do not.
    if (!name[1]) return false;
    for (const char* p = name + 1; *p; p++)
      if (*p < '0' || *p > '9') return false;
    return true;
  }
  return name[0] && FS_ClassifyPath(name, false) == 0;
}

// Adds a model or sound to the tables while the game runs. One index covers both: below 32768 it
// is a model slot, from there on a sound slot, so 32773 is sound 5. A bad index or name is
// reported and skipped without ending the message, as its payload has been read.
static bool CL_ParsePrecache() {
  const int index = CL_ReadUShort();
  const char* name = Msg_GetString();
  if (CL_ReadFailed()) return true;
  if (index < 32768) {
    // Slot 0 is refused for models as it is for sounds below.
    if (index < 1 || index >= MAX_MODELS) {
      Con_PrintFormat("svc_precache: index %i outside range %i...%i\n", index, 1, MAX_MODELS);
      return true;
    }
    if (!CL_ServerNameIsSafe(name)) {
      Con_PrintFormat("svc_precache: refused model name \"%s\"\n", name);
      return true;
    }
    Text_Snprintf(cl.model_names[index], sizeof(cl.model_names[index]), "%s", name);
    // A sub-model is a part of another model, so "*N" is loaded with the name in slot 1 as its
    // parent; that slot has to be filled first.
    const char* parent = name[0] == '*' ? cl.model_names[1] : nullptr;
    cl.model_table[index] = Mod_LoadModel(name, 0, 0, parent);
    if (!cl.model_table[index] && developer.integer)
      Con_DevPrintFormat("svc_precache: Mod_ForName(\"%s\") failed\n", name);
    return true;
  }
  const int sound = index - 32768;
  if (sound < 1 || sound >= MAX_SOUNDS) {
    Con_PrintFormat("svc_precache: index %i outside range %i...%i\n", sound, 1, MAX_SOUNDS);
    return true;
  }
  if (!CL_ServerNameIsSafe(name)) {
    Con_PrintFormat("svc_precache: refused sound name \"%s\"\n", name);
    return true;
  }
  Text_Snprintf(cl.sound_names[sound], sizeof(cl.sound_names[sound]), "%s", name);
  cl.sound_table[sound] = S_PrecacheSound(name, true, true);
  // Warns only if the sound system is running, since without it a missing sound is expected.
  if (!cl.sound_table[sound] && snd_initialized.integer && developer.integer)
    Con_DevPrintFormat("svc_precache: S_PrecacheSound(\"%s\") failed\n", name);
  return true;
}

// One code has two meanings: NF1 to NF3 use it for a sound packet, the other protocols for a
// precache entry.
static bool CL_ParseSound2OrPrecache() {
  if (cls.protocol == PROTOCOL_NF3 || cls.protocol == PROTOCOL_NF2 || cls.protocol == PROTOCOL_NF1)
    return CL_ParseStartSoundPacket(true);
  return CL_ParsePrecache();
}

// Common to both baseline messages; large selects the wider form. The error argument is a format
// string and must hold exactly one %i for the entity number.
static bool CL_ParseBaselineMessage(bool large, const char* error) {
  const int entity = CL_ReadUShort();
  if (CL_ReadFailed()) return true;
  if (entity >= MAX_EDICTS) {
    Host_RaiseError(error, entity);
    return false;
  }
  // Grows the table before the address of the entry is taken below, so that the pointer refers to
  // the table as it is after growing.
  if (!CL_ExpandEntities(entity)) return false;
  CL_ParseBaseline(&cl.entities[entity], large);
  return true;
}

static bool CL_ParseSpawnBaseline() {
  return CL_ParseBaselineMessage(false, "CL_ParseServerMessage: svc_spawnbaseline: invalid entity number %i");
}
static bool CL_ParseSpawnBaseline2() {
  return CL_ParseBaselineMessage(true, "CL_ParseServerMessage: svc_spawnbaseline2: invalid entity number %i");
}
static bool CL_ParseSpawnStatic() { return CL_ParseStatic(false); }
static bool CL_ParseSpawnStatic2() { return CL_ParseStatic(true); }
static bool CL_ParseSpawnStaticSound() { return CL_ParseStaticSound(false); }
static bool CL_ParseSpawnStaticSound2() { return CL_ParseStaticSound(true); }
static bool CL_ParseSound() { return CL_ParseStartSoundPacket(false); }

// The client program gets the first chance. If it takes the message, the engine's own parser must
// not run, as it would read bytes belonging to the next command.
static bool CL_ParseTempEntityMessage() {
  if (CL_VM_OfferTempEntity()) return true;
  return CL_ParseTempEntity();
}

static bool CL_ParseEntitiesMessage() {
  // The first entity data after the begin stage completes the signon. The command loop does the
  // same for fast updates, so either form of entity data can finish the connection.
  if (cls.signon_stage == SIGNON_BEGIN) {
    cls.signon_stage = SIGNON_DONE;
    CL_SignonReply();
  }
  switch (cls.protocol) {
    case PROTOCOL_NF1:
    case PROTOCOL_NF2:
    case PROTOCOL_NF3: return EntityFrame_Read();
    case PROTOCOL_NF4: return EntityFrame4_CL_ReadFrame();
    default: return EntityFrame5_CL_ReadFrame();
  }
}

static bool CL_ParseCsmcEntities() { return CSMC_ReadEntities(); }

// The single form carries no velocity or count, so they stay at zero and 1. Origin and velocity
// are each passed twice because CL_EmitEffect takes a start and an end, and here both are the same
// point.
static bool CL_ParsePointParticlesMessage(bool single) {
  const int effect = CL_ReadUShort();
  float origin[3], velocity[3] = {0, 0, 0};
  Msg_GetVector(origin, cls.protocol);
  int count = 1;
  if (!single) {
    Msg_GetVector(velocity, cls.protocol);
    count = CL_ReadUShort();
  }
  if (!CL_ReadFailed())
    CL_EmitEffect(effect, static_cast<float>(count), origin, origin, velocity, velocity, nullptr, 0);
  return true;
}

static bool CL_ParsePointParticles() { return CL_ParsePointParticlesMessage(false); }
static bool CL_ParsePointParticles1() { return CL_ParsePointParticlesMessage(true); }

// Every message code of the engine's protocols, in number order: its name
// for cl_shownet and its handler. A code without a handler is skipped.
struct ServerMessageRow {
  int number;
  const char* name;
  ServerMessageHandler handler;
};

// Supplies the number so that the retired code keeps its place in the table.
enum : int { svc_spawnbinary = 21 };  // no longer sent

// A row's position is its code, since the loop indexes the array directly. Unused numbers
// therefore need rows of their own, and a new message has to be entered at its exact place.
static constexpr ServerMessageRow svc_rows[] = {
    {svc_bad, "svc_bad", nullptr},
    {svc_nop, "svc_nop", CL_ParseNop},
    {svc_disconnect, "svc_disconnect", CL_ParseDisconnect},
    {svc_updatestat, "svc_updatestat", CL_ParseUpdateStat},
    {svc_version, "svc_version", CL_ParseVersion},
    {svc_setview, "svc_setview", CL_ParseSetView},
    {svc_sound, "svc_sound", CL_ParseSound},
    {svc_time, "svc_time", CL_ParseTime},
    {svc_print, "svc_print", CL_ParsePrint},
    {svc_stufftext, "svc_stufftext", CL_ParseStuffText},
    {svc_setangle, "svc_setangle", CL_ParseSetAngle},
    {svc_serverinfo, "svc_serverinfo", CL_ParseServerInfoMessage},
    {svc_lightstyle, "svc_lightstyle", CL_ParseLightStyle},
    {svc_updatename, "svc_updatename", CL_ParseUpdateName},
    {svc_updatefrags, "svc_updatefrags", CL_ParseUpdateFrags},
    {svc_clientdata, "svc_clientdata", CL_ParseClientData},
    {svc_stopsound, "svc_stopsound", CL_ParseStopSound},
    {svc_updatecolors, "svc_updatecolors", CL_ParseUpdateColors},
    {svc_particle, "svc_particle", CL_ParseParticle},
    {svc_damage, "svc_damage", CL_ParseDamage},
    {svc_spawnstatic, "svc_spawnstatic", CL_ParseSpawnStatic},
    {svc_spawnbinary, "OBSOLETE svc_spawnbinary", nullptr},
    {svc_spawnbaseline, "svc_spawnbaseline", CL_ParseSpawnBaseline},
    {svc_temp_entity, "svc_temp_entity", CL_ParseTempEntityMessage},
    {svc_setpause, "svc_setpause", CL_ParseSetPause},
    {svc_signonnum, "svc_signonnum", CL_ParseSignonNum},
    {svc_centerprint, "svc_centerprint", CL_ParseCenterPrint},
    {svc_killedmonster, "svc_killedmonster", CL_ParseKilledMonster},
    {svc_foundsecret, "svc_foundsecret", CL_ParseFoundSecret},
    {svc_spawnstaticsound, "svc_spawnstaticsound", CL_ParseSpawnStaticSound},
    {svc_intermission, "svc_intermission", CL_ParseIntermission},
    {svc_finale, "svc_finale", CL_ParseFinale},
    {svc_cdtrack, "svc_cdtrack", CL_ParseCdTrack},
    {svc_sellscreen, "svc_sellscreen", CL_ParseSellScreen},
    {svc_cutscene, "svc_cutscene", CL_ParseCutscene},
    {svc_showlmp, "svc_showlmp", CL_ParseShowLmp},
    {svc_hidelmp, "svc_hidelmp", CL_ParseHideLmp},
    {svc_skybox, "svc_skybox", CL_ParseSkyBox},
    // 38..49: codes no protocol of ours gives out.
    {38, "", nullptr},
    {39, "", nullptr},
    {40, "", nullptr},
    {41, "", nullptr},
    {42, "", nullptr},
    {43, "", nullptr},
    {44, "", nullptr},
    {45, "", nullptr},
    {46, "", nullptr},
    {47, "", nullptr},
    {48, "", nullptr},
    {49, "", nullptr},
    {svc_downloaddata, "svc_downloaddata", CL_ParseDownload},
    {svc_updatestatubyte, "svc_updatestatubyte", CL_ParseUpdateStatByte},
    {svc_effect, "svc_effect", CL_ParseEffect1Message},
    {svc_effect2, "svc_effect2", CL_ParseEffect2Message},
    {svc_sound2, "svc_sound2", CL_ParseSound2OrPrecache},
    {svc_spawnbaseline2, "svc_spawnbaseline2", CL_ParseSpawnBaseline2},
    {svc_spawnstatic2, "svc_spawnstatic2", CL_ParseSpawnStatic2},
    {svc_entities, "svc_entities", CL_ParseEntitiesMessage},
    {svc_csmcentities, "svc_csmcentities", CL_ParseCsmcEntities},
    {svc_spawnstaticsound2, "svc_spawnstaticsound2", CL_ParseSpawnStaticSound2},
    {svc_trailparticles, "svc_trailparticles", CL_ParseTrailParticles},
    {svc_pointparticles, "svc_pointparticles", CL_ParsePointParticles},
    {svc_pointparticles1, "svc_pointparticles1", CL_ParsePointParticles1},
};
static constexpr int svc_row_count = static_cast<int>(std::size(svc_rows));
// Together with the order check below, this makes the build fail if a row is missing, doubled or
// added past the last known code.
static_assert(svc_row_count == svc_pointparticles1 + 1);

// Evaluated at compile time: swapping two rows would send messages to the wrong handlers, and here
// it stops the build instead.
static constexpr bool SvcRowsInOrder() {
  for (int i = 0; i < svc_row_count; i++)
    if (svc_rows[i].number != i) return false;
  return true;
}
static_assert(SvcRowsInOrder(), "a row of svc_rows is out of number order");

// Numbers outside the table give an empty string, not null, so the result can go straight to a %s.
const char* CL_ServerMessageName(int command) {
  if (command < 0 || command >= svc_row_count) return "";
  return svc_rows[command].name;
}

// ---------------------------------------------------------------------------
// The message.

static void CL_ShowNet(int offset, const char* name, int number) {
  if (cl_shownet.integer == 2) Con_PrintFormat("%3i:%s(%i)\n", offset, name, number);
}

// Runs the engine protocols' loop; false when the message was abandoned.
static bool CL_RunCommandLoop() {
  const SizeBuffer* message = &net_message;
  for (;;) {
    // Tested before the end of the message, because a read past the end also leaves the position
    // there; the other order would let a truncated message pass as complete.
    if (msg_read.badread) {
      Host_RaiseError("CL_ParseServerMessage: Bad server message");
      return false;
    }
    if (msg_read.readcount >= message->cursize) {
      CL_ShowNet(msg_read.readcount - 1, "END OF MESSAGE", -1);
      return true;
    }
    const int offset = msg_read.readcount;
    const int command = Msg_GetByte();
    CL_ShowNet(offset, command & 0x80 ? "fast update" : CL_ServerMessageName(command), command);
    // Codes with the high bit set are entity updates of the older protocols, and their low seven
    // bits are already part of the data: 0x85 passes 5 on. They are handled before the table,
    // which holds codes below 0x80.
    if (command & 0x80) {
      if (cls.signon_stage == SIGNON_BEGIN) {
        cls.signon_stage = SIGNON_DONE;
        CL_SignonReply();
      }
      if (!EntityFrameMorvo_ReadEntity(command & 0x7F)) return false;
      continue;
    }
    if (command >= svc_row_count || !svc_rows[command].handler) continue;
    if (!svc_rows[command].handler()) return false;
  }
}

// Runs once per complete message, after all its stats are in, so that changes are judged on the
// final values and not on each single update.
static void CL_FinishMessage() {
  if (cls.signon_stage == SIGNON_DONE) {
    const int items = cl.stats[STAT_ITEMS];
    for (int bit = 0; bit < 32; bit++) {
      const uint32_t mask = 1u << bit;
      // Stamps an item only when its bit is newly set. Going from items 3 to 5 stamps bit 2,
      // leaves the time of bit 0 alone and ignores the loss of bit 1. The unsigned casts make bit
      // 31 behave like the others.
      if ((static_cast<uint32_t>(items) & mask) && !(static_cast<uint32_t>(cl.parser_old_items) & mask))
        cl.item_gettime[bit] = cl.time;
    }
    cl.parser_old_items = items;
    if (cl.stats[STAT_ACTIVEWEAPON] != cl.parser_old_weapon) cl.weapontime = cl.time;
    cl.parser_old_weapon = cl.stats[STAT_ACTIVEWEAPON];
  }
  if (cls.protocol != PROTOCOL_MW) EntityFrameMorvo_ExpireEntities();
  // Movement settings are derived from the stats, so this waits until every stat message of the
  // packet has been stored.
  CL_SetMoveVarsFromStats();
  // Reached only for a complete message, so one that was abandoned is not written to the demo.
  if (cls.demo_recording) CL_Demo_WriteMessage();
}

// Entry point for each received message. The arrival time is noted and the keepalive runs before
// reading starts; the protocol known at that moment picks the parser for the whole message, so a
// change made inside it affects the choice from the next one on.
void CL_ParseServerMessage() {
  cl.last_received_message = static_cast<float>(host_realtime);
  CL_KeepaliveDuringLoad();
  if (cl_shownet.integer == 1)
    Con_PrintFormat("%f %i\n", host_realtime, net_message.cursize);
  else if (cl_shownet.integer == 2)
    Con_PrintText("------------------\n");
  Msg_StartReading();
  const bool complete = cls.protocol == PROTOCOL_MW ? CL_ParseMWMessage() : CL_RunCommandLoop();
  if (complete) CL_FinishMessage();
}

// Registers the variables before anything sets them: demo_ulvenna is switched on for its game mode
// only after it is known to the variable system. The command and download setup follows once they
// exist.
void CL_InitParser() {
  static Cvar* const variables[] = {
      &cl_shownet, &cl_nolerp, &demo_ulvenna, &developer_networkentities, &cl_gameplayfix_soundsmovewithentities,
      &cl_sound_ric_gunshot,
      &cl_nettimesyncfactor, &cl_nettimesyncboundmode, &cl_nettimesyncboundtolerance, &cl_iplog_name,
      &cl_readpicture_force,
  };
  for (Cvar* variable : variables) Cvar_RegisterVariable(variable);
  CL_MW_InitCommands();
  if (game_mode == GAME_ULVENNA) Cvar_SetQuick(&demo_ulvenna, "1");
  CL_IPLog_InitCommands();
  CL_InitDownloads();
}

// Of the parts set up by CL_InitParser, the IP log is the one closed here.
void CL_ShutdownParser() { CL_IPLog_Shutdown(); }
