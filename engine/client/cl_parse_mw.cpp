// The command loop of the older MW protocol: its own message numbers and
// the handlers that only store values. Every payload is consumed as laid
// out, so the loop never loses its place; the handshake lives in
// cl_mw_handshake.cpp, the entity readers in cl_mw_entities.cpp.
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include "client/cl_parse_local.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/info.h"
#include "core/msg.h"
#include "core/text.h"
#include "host/host.h"
#include "hud/screen.h"
#include "csprogs/csprogs.h"
#include "net/net.h"
#include "sound/sound.h"

// Tells whether the current message has carried a player update. CL_ParseMWMessage clears it
// before the first command, the first mw_svc_playerinfo sets it, and the end steps read it to
// decide whether absent players should vanish.
static bool mw_player_update_seen;

// The MW protocol's server message codes, each with its name for
// cl_shownet; the gaps are codes it never sends.
#define CL_MW_MESSAGE_ROWS(X)       \
  X(mw_svc_bad, 0)                  \
  X(mw_svc_nop, 1)                  \
  X(mw_svc_disconnect, 2)           \
  X(mw_svc_updatestat, 3)           \
  X(mw_svc_setview, 5)              \
  X(mw_svc_sound, 6)                \
  X(mw_svc_print, 8)                \
  X(mw_svc_stufftext, 9)            \
  X(mw_svc_setangle, 10)            \
  X(mw_svc_serverdata, 11)          \
  X(mw_svc_lightstyle, 12)          \
  X(mw_svc_updatefrags, 14)         \
  X(mw_svc_stopsound, 16)           \
  X(mw_svc_damage, 19)              \
  X(mw_svc_spawnstatic, 20)         \
  X(mw_svc_spawnbaseline, 22)       \
  X(mw_svc_temp_entity, 23)         \
  X(mw_svc_setpause, 24)            \
  X(mw_svc_centerprint, 26)         \
  X(mw_svc_killedmonster, 27)       \
  X(mw_svc_foundsecret, 28)         \
  X(mw_svc_spawnstaticsound, 29)    \
  X(mw_svc_intermission, 30)        \
  X(mw_svc_finale, 31)              \
  X(mw_svc_cdtrack, 32)             \
  X(mw_svc_sellscreen, 33)          \
  X(mw_svc_smallkick, 34)           \
  X(mw_svc_bigkick, 35)             \
  X(mw_svc_updateping, 36)          \
  X(mw_svc_updateentertime, 37)     \
  X(mw_svc_updatestatlong, 38)      \
  X(mw_svc_muzzleflash, 39)         \
  X(mw_svc_updateuserinfo, 40)      \
  X(mw_svc_download, 41)            \
  X(mw_svc_playerinfo, 42)          \
  X(mw_svc_nails, 43)               \
  X(mw_svc_chokecount, 44)          \
  X(mw_svc_modellist, 45)           \
  X(mw_svc_soundlist, 46)           \
  X(mw_svc_packetentities, 47)      \
  X(mw_svc_deltapacketentities, 48) \
  X(mw_svc_maxspeed, 49)            \
  X(mw_svc_entgravity, 50)          \
  X(mw_svc_setinfo, 51)             \
  X(mw_svc_serverinfo, 52)          \
  X(mw_svc_updatepl, 53)

// The codes and the names below expand from the same rows, so a message added to the list gets
// both and they cannot drift apart.
enum MwServerMessageCode : int {
#define CL_MW_MESSAGE_CODE(name, code) name = code,
  CL_MW_MESSAGE_ROWS(CL_MW_MESSAGE_CODE)
#undef CL_MW_MESSAGE_CODE
};

// Built at compile time and indexed by code. Gaps stay null, and a code of 128 or more in the rows
// would fail to compile.
static constexpr auto mw_svc_names = [] {
  std::array<const char*, 128> names{};
#define CL_MW_MESSAGE_NAME(name, code) names[code] = #name;
  CL_MW_MESSAGE_ROWS(CL_MW_MESSAGE_NAME)
#undef CL_MW_MESSAGE_NAME
  return names;
}();

// Unknown codes give an empty string, not null, because the result goes straight to a %s.
static const char* CL_MW_MessageName(int command) {
  return command >= 0 && command < 128 && mw_svc_names[command] ? mw_svc_names[command] : "";
}

// Shared by the byte and long forms of the stat update. The error text needs exactly one %i, for
// the stat number. A bad number abandons the message; a value cut off by the message's end is left
// unstored and the loop reports it.
static bool CL_MW_Stat(int stat, int value, const char* error) {
  if (stat < 0 || stat >= MAX_CL_STATS) {
    Host_RaiseError(error, stat);
    return false;
  }
  if (!CL_ReadFailed()) cl.stats[stat] = value;
  return true;
}

// Unpacks the nail list, six bytes for each nail: three 12-bit coordinates, a 4-bit angle and an
// 8-bit angle. The nails are added to those of earlier commands in the same message, as the count
// is reset once per message.
static bool CL_MW_ReadNails() {
  const int count = Msg_GetByte();
  // A failed count read gives -1, which runs no turns.
  for (int i = 0; i < count; i++) {
    int b[6];
    for (int& v : b) v = Msg_GetByte();
    if (CL_ReadFailed()) return true;
    // Nails past the limit are still read, so the next command is found where it should be.
    if (cl.mw_nail_count >= MW_MAX_NAILS) continue;
    float* n = cl.mw_nails[cl.mw_nail_count++];
    // Each 12-bit value is doubled and shifted, covering -4096 to 4094 in steps of 2. Bytes 0x10,
    // 0x38, 0x80 give x from 0x810 (2064 * 2 - 4096 = 32) and y from 0x803 (2051 * 2 - 4096 = 6);
    // the middle byte lends its low half to x and its high half to y.
    n[0] = static_cast<float>(((b[0] + (b[1] & 15) * 256) * 2) - 4096);
    n[1] = static_cast<float>((((b[1] >> 4) + b[2] * 16) * 2) - 4096);
    n[2] = static_cast<float>(((b[3] + (b[4] & 15) * 256) * 2) - 4096);
    // Four bits count sixteenths of a turn, negated: 4 gives -90. The next byte counts 256ths, so
    // 64 gives 90. Both are worked out in whole numbers, so 1 gives -22 here, not -22.5.
    n[3] = static_cast<float>(-360 * (b[4] >> 4) / 16);
    n[4] = static_cast<float>((360 * b[5]) >> 8);
    n[5] = 0;
  }
  return true;
}

// One MW command; false abandons the message, *stop ends it without the end steps.
static bool CL_MW_Command(int command, bool* stop) {
  // The handlers share one pattern: read the payload, return true without storing anything if it
  // was cut, then act. Returning true there is no success; the loop finds the bad-read flag on its
  // next turn.
  switch (command) {
    case mw_svc_disconnect:
      Con_PrintText("Server disconnected\n");
      // In demo playback a disconnect moves on to the next demo. Both branches leave the session
      // this message belonged to, so *stop keeps the loop from reading on.
      if (cls.demo_number != -1)
        CL_Demo_StartNext();
      else
        CL_DropConnection();
      *stop = true;
      return true;
    case mw_svc_updatestat: {
      // The stat number is read in its own statement because C++ does not fix the order in which
      // call arguments are evaluated.
      const int stat = Msg_GetByte();
      return CL_MW_Stat(stat, Msg_GetByte(), "svc_updatestat: %i is invalid");
    }
    case mw_svc_sound: return CL_ParseStartSoundPacket(false);
    case mw_svc_print: {
      const int level = Msg_GetByte();
      const char* text = Msg_GetString();
      if (CL_ReadFailed()) return true;
      if (CL_ServerPrintShown(text)) {
        // Level 3 is chat, which is handed on with a byte of value 1 in front of the text.
        if (level == 3) {
          char chat[16384];
          Text_Snprintf(chat, sizeof(chat), "\001%s", text);
          CL_VM_OfferPrint(chat);
        } else {
          CL_VM_OfferPrint(text);
        }
      }
      return true;
    }
    case mw_svc_stufftext: {
      const char* text = Msg_GetString();
      if (!CL_ReadFailed()) CL_VM_OfferStuffText(text, CmdSource_Server);
      return true;
    }
    case mw_svc_setangle: {
      float angles[3];
      for (float& a : angles) a = Msg_GetAngle(PROTOCOL_MW);
      if (CL_ReadFailed()) return true;
      memcpy(cl.view_angles, angles, sizeof(angles));
      if (!cls.playing_demo) {
        // Marks the angles as fixed in this update; CL_ShiftEntityLerpStates snaps entities while
        // slot 0 is set and slot 1 is not. Slot 1 gets the same angles when it has none of its
        // own, so blending between the two does not swing in from stale values.
        cl.angles_fixed[0] = true;
        memcpy(cl.server_view_angles[0], angles, sizeof(angles));
        if (!cl.angles_fixed[1]) memcpy(cl.server_view_angles[1], angles, sizeof(angles));
      }
      return true;
    }
    case mw_svc_serverdata: CL_ParseServerInfo(); return true;
    case mw_svc_lightstyle: {
      const int style = Msg_GetByte();
      const char* text = Msg_GetString();
      if (CL_ReadFailed()) return true;
      // A style out of range is reported and skipped; its string has already been read, so the
      // message can go on.
      if (!cl.light_styles || style >= cl.light_style_capacity) {
        Con_PrintText("svc_lightstyle >= MAX_LIGHTSTYLES");
        return true;
      }
      Text_Snprintf(cl.light_styles[style].pattern, sizeof(cl.light_styles[style].pattern), "%s", text);
      // Measured on the stored pattern, which may be shorter than the text received.
      cl.light_styles[style].length = static_cast<int>(strlen(cl.light_styles[style].pattern));
      return true;
    }
    case mw_svc_updatefrags: {
      const int player = Msg_GetByte();
      const int frags = Msg_GetShort();
      if (CL_ReadFailed()) return true;
      // CL_PlayerRow reports the error itself, so a null row just has to become false to abandon
      // the message.
      ScoreRecord* row = CL_PlayerRow(player, "CL_ParseServerMessage: svc_updatefrags >= cl.maxclients");
      if (row) row->frags = frags;
      return row != nullptr;
    }
    case mw_svc_stopsound: {
      const int v = Msg_GetShort();
      // The same packing as in a sound start: 41 is entity 5, channel 1.
      if (!CL_ReadFailed()) S_StopEntityChannel(v >> 3, v & 7);
      return true;
    }
    case mw_svc_damage: {
      // Declarators are evaluated from left to right, so armor is read first. Moved into the call
      // below, the two reads could swap.
      const int armor = Msg_GetByte(), blood = Msg_GetByte();
      float source[3];
      Msg_GetVector(source, PROTOCOL_MW);
      if (!CL_ReadFailed()) V_ParseDamage(armor, blood, source);
      return true;
    }
    case mw_svc_spawnstatic: return CL_ParseStatic(false);
    case mw_svc_spawnbaseline: {
      const int entity = CL_ReadUShort();
      if (CL_ReadFailed()) return true;
      if (entity >= MAX_EDICTS) {
        Host_RaiseError("CL_ParseServerMessage: svc_spawnbaseline: invalid entity number %i", entity);
        return false;
      }
      // A baseline with nowhere to go ends the message, whereas a sound in the same position is
      // just dropped.
      if (!CL_ExpandEntities(entity)) return false;
      CL_ParseBaseline(&cl.entities[entity], false);
      return true;
    }
    // The client program gets the first chance; CL_ParseTempEntity reads the payload when the
    // program leaves it.
    case mw_svc_temp_entity: return CL_VM_OfferTempEntity() || CL_ParseTempEntity();
    case mw_svc_setpause: {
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
    case mw_svc_centerprint: {
      const char* text = Msg_GetString();
      if (!CL_ReadFailed()) CL_VM_OfferCenterPrint(text);
      return true;
    }
    // No payload: each arrival of this command, like the next, counts for one.
    case mw_svc_killedmonster: cl.stats[STAT_MONSTERS]++; return true;
    case mw_svc_foundsecret: cl.stats[STAT_SECRETS]++; return true;
    case mw_svc_spawnstaticsound: return CL_ParseStaticSound(false);
    case mw_svc_intermission: {
      float origin[3], angles[3];
      Msg_GetVector(origin, PROTOCOL_MW);
      for (float& a : angles) a = Msg_GetAngle(PROTOCOL_MW);
      if (CL_ReadFailed()) return true;
      // The time is stamped on entering the intermission, not on later ones, so a finale that
      // follows keeps the original completion time.
      if (!cl.intermission) cl.completed_time = cl.time;
      cl.intermission = 1;
      memcpy(cl.mw_intermission_origin, origin, sizeof(origin));
      memcpy(cl.mw_intermission_angles, angles, sizeof(angles));
      return true;
    }
    case mw_svc_finale: {
      const char* text = Msg_GetString();
      if (CL_ReadFailed()) return true;
      if (!cl.intermission) cl.completed_time = cl.time;
      cl.intermission = 2;
      SCR_SetCenterMessage(text);
      return true;
    }
    case mw_svc_cdtrack: {
      const int track = Msg_GetByte();
      if (CL_ReadFailed()) return true;
      cl.cdtrack = cl.looptrack = track;
      // A forced track replaces the server's one during demo playback or recording; -1 means none
      // is forced. The stored track numbers keep what the server sent.
      const bool forced = (cls.playing_demo || cls.demo_recording) && cls.forced_cd_track != -1;
      CDAudio_Play(forced ? cls.forced_cd_track : track, true);
      return true;
    }
    case mw_svc_sellscreen: Cmd_RunLine("help", CmdSource_Server); return true;
    // The kick wears off in CL_ParseMWMessage at 10 a second, so -2 lasts about 0.2 seconds and
    // the -4 below about 0.4.
    case mw_svc_smallkick: cl.mw_weaponkick = -2; return true;
    case mw_svc_bigkick: cl.mw_weaponkick = -4; return true;
    case mw_svc_updateping: {
      const int player = Msg_GetByte();
      const int ping = Msg_GetShort();
      if (CL_ReadFailed()) return true;
      ScoreRecord* row = CL_PlayerRow(player, "CL_ParseServerMessage: svc_updateping >= cl.maxclients");
      if (row) row->ping = ping;
      return row != nullptr;
    }
    case mw_svc_updateentertime: {
      const int player = Msg_GetByte();
      const float seconds = Msg_GetFloat();
      if (CL_ReadFailed()) return true;
      ScoreRecord* row = CL_PlayerRow(player, "CL_ParseServerMessage: svc_updateentertime >= cl.maxclients");
      // The server sends how long the player has been in the game; stored is the moment of entry.
      // At time 100 with 30 seconds played, that is 70.
      if (row) row->entertime = static_cast<float>(cl.time - seconds);
      return row != nullptr;
    }
    case mw_svc_updatestatlong: {
      const int stat = Msg_GetByte();
      return CL_MW_Stat(stat, Msg_GetLong(), "svc_updatestatlong: %i is invalid");
    }
    case mw_svc_muzzleflash: {
      const int entity = CL_ReadUShort();
      if (CL_ReadFailed()) return true;
      if (entity >= MAX_EDICTS) {
        Host_RaiseError("CL_ParseServerMessage: svc_muzzleflash: invalid entity number %i", entity);
        return false;
      }
      if (!CL_ExpandEntities(entity)) return false;
      cl.entities[entity].muzzle_flash = 1;
      return true;
    }
    case mw_svc_updateuserinfo: {
      const int player = Msg_GetByte();
      const int userid = Msg_GetLong();
      const char* info = Msg_GetString();
      if (CL_ReadFailed()) return true;
      // Here a missing row is only printed and the message goes on, unlike the frag, ping and loss
      // updates, which abandon it.
      if (player >= cl.maxclients || !cl.scoreboard) {
        Con_PrintText("svc_updateuserinfo >= cl.maxclients\n");
        return true;
      }
      ScoreRecord* row = &cl.scoreboard[player];
      row->userid = userid;
      // The text is stored first because CL_MW_UpdatePlayerInfo is given just the player number
      // and has to work from the row.
      Text_Snprintf(row->userinfo, sizeof(row->userinfo), "%s", info);
      CL_MW_UpdatePlayerInfo(player);
      return true;
    }
    case mw_svc_download: return CL_MW_ParseDownload();
    case mw_svc_playerinfo:
      // The first player update of a message clears the active marks of all player slots, 1 to
      // maxclients. Doing so again for later updates would wipe the marks of players already read,
      // and the end steps would then remove them.
      if (!mw_player_update_seen)
        for (int i = 1; i <= cl.maxclients && i < cl.collision_entity_capacity; i++) cl.entity_active[i] = 0;
      mw_player_update_seen = true;
      return EntityStateMW_ReadPlayerUpdate();
    case mw_svc_nails: return CL_MW_ReadNails();
    // The count is read to stay in step and then discarded.
    case mw_svc_chokecount: Msg_GetByte(); return true;
    case mw_svc_modellist: return CL_MW_ParseList(true);
    case mw_svc_soundlist: return CL_MW_ParseList(false);
    case mw_svc_packetentities:
    case mw_svc_deltapacketentities:
      if (!EntityFrameMW_CL_ReadFrame(command == mw_svc_deltapacketentities)) return false;
      // The first complete entity frame in the begin stage finishes the sign-on. A cut frame does
      // not count, so the stage waits for the next one.
      if (!CL_ReadFailed() && cls.signon_stage == SIGNON_BEGIN) {
        cls.signon_stage = SIGNON_DONE;
        CL_SignonReply();
      }
      return true;
    case mw_svc_maxspeed: {
      const float speed = Msg_GetFloat();
      if (!CL_ReadFailed() && CL_MoveVarAcceptable(speed)) cl.movevars.maxspeed = speed;
      return true;
    }
    case mw_svc_entgravity: {
      const float gravity = Msg_GetFloat();
      // A gravity of 0 is stored as 1, the neutral factor.
      if (!CL_ReadFailed() && CL_MoveVarAcceptable(gravity)) cl.movevars.entgravity = gravity == 0 ? 1 : gravity;
      return true;
    }
    case mw_svc_setinfo: {
      const int player = Msg_GetByte();
      char key[2048], value[2048];
      // Key and value are copied in separate statements, which fixes the order of the two reads.
      Text_Snprintf(key, sizeof(key), "%s", Msg_GetString());
      Text_Snprintf(value, sizeof(value), "%s", Msg_GetString());
      if (CL_ReadFailed()) return true;
      if (player < 0 || player >= cl.maxclients || !cl.scoreboard) {
        Con_PrintText("svc_setinfo >= cl.maxclients\n");
        return true;
      }
      InfoString_SetValue(cl.scoreboard[player].userinfo, sizeof(cl.scoreboard[player].userinfo), key, value);
      CL_MW_UpdatePlayerInfo(player);
      return true;
    }
    case mw_svc_serverinfo: {
      char key[2048], value[2048];
      Text_Snprintf(key, sizeof(key), "%s", Msg_GetString());
      Text_Snprintf(value, sizeof(value), "%s", Msg_GetString());
      if (CL_ReadFailed()) return true;
      if (developer.integer) Con_DevPrintFormat("SERVERINFO: %s=%s\n", key, value);
      InfoString_SetValue(cl.mw_serverinfo, sizeof(cl.mw_serverinfo), key, value);
      char teamplay[32];
      // The teamplay number is derived again after every change, whatever key was sent, so it
      // follows the stored info string. Text that is not a number gives 0.
      InfoString_GetValue(cl.mw_serverinfo, "teamplay", teamplay, sizeof(teamplay));
      cl.mw_teamplay = atoi(teamplay);
      return true;
    }
    case mw_svc_updatepl: {
      const int player = Msg_GetByte();
      const int loss = Msg_GetByte();
      if (CL_ReadFailed()) return true;
      ScoreRecord* row = CL_PlayerRow(player, "CL_ParseServerMessage: svc_updatepl >= cl.maxclients");
      if (row) row->packetloss = loss;
      return row != nullptr;
    }
    default: return true;  // no handler: skipped
  }
}

// Runs one whole MW message: resets what lasts for a single message, dispatches commands until the
// end of the data, then retires players the message left out. It returns false when a command
// abandoned the message, a read ran past the end, or the server disconnected; the end steps are
// skipped in those cases.
bool CL_ParseMWMessage() {
  CL_UpdateLerpFraction(host_realtime);
  // Nails last for one message, so those of the message before are dropped even when this one
  // brings none.
  cl.mw_nail_count = 0;
  const float step = static_cast<float>(cl.time - cl.previous_time);
  // Moves the weapon kick back towards 0 and stops there. With a step of 0.05 a kick of -4 becomes
  // -3.5. The step is held between 0 and 0.1, so one message takes back at most 1.
  cl.mw_weaponkick = std::fmin(cl.mw_weaponkick + 10 * (step < 0 ? 0 : step > 0.1f ? 0.1f : step), 0.0f);
  if (cls.connection) cls.server_move_sequence = cls.connection->mw.incoming_sequence;
  mw_player_update_seen = false;
  for (;;) {
    // Tested before the end of the data: handlers return true on a cut payload, and with the two
    // checks swapped a cut last command would pass for a normal end.
    if (msg_read.badread) {
      Host_RaiseError("CL_ParseServerMessage: Bad MW server message");
      return false;
    }
    if (msg_read.readcount >= net_message.cursize) break;
    const int offset = msg_read.readcount;
    const int command = Msg_GetByte();
    if (cl_shownet.integer == 2) Con_PrintFormat("%3i:%s(%i)\n", offset, CL_MW_MessageName(command), command);
    bool stop = false;
    if (!CL_MW_Command(command, &stop)) return false;
    // The command went well but the session is over, so the player cleanup below must not run.
    if (stop) return false;
  }
  if (cl_shownet.integer == 2) Con_PrintFormat("%3i:%s(%i)\n", msg_read.readcount - 1, "END OF MESSAGE", -1);
  // Players whose slot was not marked again are no longer sent, so their current state is switched
  // off. Without any player update in the message the marks say nothing new, and everyone is left
  // as they were.
  if (mw_player_update_seen)
    for (int i = 1; i <= cl.maxclients && i < cl.entity_capacity; i++)
      if (!cl.entity_active[i]) cl.entities[i].current.active = 0;
  return true;
}
