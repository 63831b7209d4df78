// The command loop of the older MW protocol: its own message numbers, the
// handlers that store values, and the player and packet-entity readers.
// Every payload is consumed as laid out, so the loop never loses its
// place; the list and download handshake only reads its payload yet.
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
#include "menu/csprogs.h"
#include "net/net.h"
#include "sound/sound.h"

static bool mw_player_update_seen;

static bool CL_MW_Stat(int stat, int value, const char* error) {
  if (stat < 0 || stat >= MAX_CL_STATS) {
    Host_RaiseError(error, stat);
    return false;
  }
  if (!CL_ReadFailed()) cl.stats[stat] = value;
  return true;
}

static ScoreRecord* CL_MW_Row(int player, const char* error) {
  if (player < 0 || player >= cl.maxclients || !cl.scoreboard) {
    Host_RaiseError("%s", error);
    return nullptr;
  }
  return &cl.scoreboard[player];
}

static void CL_MW_UpdatePlayerInfo(ScoreRecord* row) {
  char value[128];
  InfoString_GetValue(row->userinfo, "name", value, sizeof(value));
  Text_Snprintf(row->name, sizeof(row->name), "%s", value);
  InfoString_GetValue(row->userinfo, "topcolor", value, sizeof(value));
  int colors = atoi(value) * 16;
  InfoString_GetValue(row->userinfo, "bottomcolor", value, sizeof(value));
  row->colors = colors + atoi(value);
  InfoString_GetValue(row->userinfo, "*spectator", value, sizeof(value));
  row->spectator = value[0] != 0;
}

// Effect bits and carried flags from the MW effect byte.
static void CL_MW_ApplyEffects(EntityState* s, int e) {
  s->effects = static_cast<uint32_t>(e & 0x03) | static_cast<uint32_t>(e & 0xC0);
  if (!(e & 0xC0)) s->effects |= (e & 0x04) ? 0x04u : static_cast<uint32_t>(e & 0x08);
  s->carriedflags = 0;
  if (s->number <= cl.maxclients)
    s->carriedflags = static_cast<uint8_t>(((e & 0x10) ? 1 : 0) | ((e & 0x20) ? 2 : 0));
  else
    s->effects |= static_cast<uint32_t>(e & 0x30);
}

static bool CL_MW_ClaimEntity(int number) {
  if (number < 0 || number >= MAX_EDICTS) return false;
  if (!CL_ExpandEntities(number)) return false;
  if (number >= cl.entity_count) cl.entity_count = number + 1;
  return true;
}

static bool CL_MW_ReadPlayerInfo() {
  const int slot = Msg_GetByte();
  if (slot < 0) return true;
  const int number = slot + 1;
  const int flags = CL_ReadUShort();
  float origin[3];
  for (float& o : origin) o = Msg_GetCoord13();
  const int frame = Msg_GetByte();
  int msec = 0, model = -1, skin = 0, effects = 0, weaponframe = 0;
  float pitch = 0, yaw = 0, velocity[3] = {0, 0, 0};
  if (flags & 0x001) msec = Msg_GetByte();
  if (flags & 0x002) {
    const int bits = Msg_GetByte();
    if (bits & 0x01) pitch = Msg_GetAngle16();
    if (bits & 0x80) yaw = Msg_GetAngle16();
    if (bits & 0x02) Msg_GetAngle16();
    for (int b : {0x04, 0x08, 0x10})
      if (bits & b) Msg_GetShort();
    if (bits & 0x20) Msg_GetByte();
    if (bits & 0x40) Msg_GetByte();
    Msg_GetByte();
  }
  for (int k = 0; k < 3; k++)
    if (flags & (0x004 << k)) velocity[k] = static_cast<float>(Msg_GetShort());
  if (flags & 0x020) model = Msg_GetByte();
  if (flags & 0x040) skin = Msg_GetByte();
  if (flags & 0x080) effects = Msg_GetByte();
  if (flags & 0x100) weaponframe = Msg_GetByte();
  if (CL_ReadFailed()) return true;
  if (!CL_MW_ClaimEntity(number)) return true;
  ClientEntity* e = &cl.entities[number];
  e->previous = e->current;
  EntityState s = defaultstate;
  s.colormap = static_cast<uint8_t>(number);
  s.active = 1;
  s.number = static_cast<uint16_t>(number);
  memcpy(s.origin, origin, sizeof(origin));
  s.frame = static_cast<uint16_t>(frame);
  s.modelindex = static_cast<uint16_t>(model >= 0 ? model : cl.mw_model_indices[1]);
  s.skin = static_cast<uint8_t>(skin);
  CL_MW_ApplyEffects(&s, effects);
  s.angles[0] = pitch * -0.0333f;
  s.angles[1] = yaw;
  if (number == cl.player_entity) {
    s.angles[0] = cl.view_angles[0] * -0.0333f;
    s.angles[1] = cl.view_angles[1];
    memcpy(cl.server_velocities[1], cl.server_velocities[0], sizeof(float) * 3);
    memcpy(cl.server_velocities[0], velocity, sizeof(velocity));
    cl.stats[STAT_WEAPONFRAME] = weaponframe;
    cl.stats[STAT_VIEWHEIGHT] = (flags & 0x400) ? 8 : (flags & 0x200) ? -16 : 22;
  }
  e->current = s;
  e->current.time = cl.mtime[0] - msec / 1000.0;
  if (number < cl.collision_entity_capacity) cl.entity_active[number] = 1;
  CL_ShiftEntityLerpStates(e);
  return true;
}

// A packet of entities, applied against each entity's baseline: the
// delta store of earlier packets is not kept.
static bool CL_MW_ReadPacketEntities(bool delta) {
  if (delta) Msg_GetByte();
  bool seen[512] = {};
  for (;;) {
    const int word = CL_ReadUShort();
    if (word <= 0) break;
    const int number = word & 0x1FF;
    int bits = word & ~0x1FF;
    if (bits & 0x8000) bits |= Msg_GetByte() & 0xFF;
    if (bits & 0x4000) continue;  // removal
    EntityState s = number < cl.entity_capacity ? cl.entities[number].baseline : defaultstate;
    s.number = static_cast<uint16_t>(number);
    s.active = 1;
    if (bits & 0x04) s.modelindex = static_cast<uint16_t>(Msg_GetByte());
    if (bits & 0x2000) s.frame = static_cast<uint16_t>(Msg_GetByte());
    if (bits & 0x08) s.colormap = static_cast<uint8_t>(Msg_GetByte());
    if (bits & 0x10) s.skin = static_cast<uint8_t>(Msg_GetByte());
    if (bits & 0x20) CL_MW_ApplyEffects(&s, Msg_GetByte());
    if (bits & 0x200) s.origin[0] = Msg_GetCoord13();
    if (bits & 0x01) s.angles[0] = Msg_GetAngle8();
    if (bits & 0x400) s.origin[1] = Msg_GetCoord13();
    if (bits & 0x1000) s.angles[1] = Msg_GetAngle8();
    if (bits & 0x800) s.origin[2] = Msg_GetCoord13();
    if (bits & 0x02) s.angles[2] = Msg_GetAngle8();
    if (CL_ReadFailed() || number <= cl.maxclients || !CL_MW_ClaimEntity(number)) continue;
    seen[number] = true;
    ClientEntity* e = &cl.entities[number];
    e->previous = e->current;
    e->current = s;
    e->current.time = cl.mtime[0];
    cl.entity_active[number] = 1;
    CL_ShiftEntityLerpStates(e);
  }
  for (int i = cl.maxclients + 1; i < cl.entity_count && i < 512; i++)
    if (!seen[i] && cl.entity_active[i]) {
      cl.entity_active[i] = 0;
      cl.entities[i].current.active = 0;
    }
  if (cls.signon_stage == 3) {
    cls.signon_stage = 4;
    CL_SignonReply();
  }
  return true;
}

static bool CL_MW_ReadNails() {
  const int count = Msg_GetByte();
  for (int i = 0; i < count; i++) {
    int b[6];
    for (int& v : b) v = Msg_GetByte();
    if (CL_ReadFailed()) return true;
    if (cl.mw_nail_count >= MW_MAX_NAILS) continue;
    float* n = cl.mw_nails[cl.mw_nail_count++];
    n[0] = static_cast<float>(((b[0] + (b[1] & 15) * 256) * 2) - 4096);
    n[1] = static_cast<float>((((b[1] >> 4) + b[2] * 16) * 2) - 4096);
    n[2] = static_cast<float>(((b[3] + (b[4] & 15) * 256) * 2) - 4096);
    n[3] = static_cast<float>(-360 * (b[4] >> 4) / 16);
    n[4] = static_cast<float>((360 * b[5]) >> 8);
    n[5] = 0;
  }
  return true;
}

static bool CL_MW_ReadList(int rows, char (*names)[128], const char* toomany) {
  int row = Msg_GetByte();
  for (;;) {
    const char* name = Msg_GetString();
    if (CL_ReadFailed() || !name[0]) break;
    const size_t length = strlen(name);
    if (length >= 128) {
      Host_RaiseError("Server sent a precache name of %i characters (max %i)", static_cast<int>(length), 127);
      return false;
    }
    if (++row >= rows) {
      Host_RaiseError("%s", toomany);
      return false;
    }
    if (CL_ServerNameIsSafe(name)) Text_Snprintf(names[row], sizeof(names[row]), "%s", name);
  }
  Msg_GetByte();  // the next part
  return true;
}

// One MW command; false abandons the message, *stop ends it without the end steps.
static bool CL_MW_Command(int command, bool* stop) {
  switch (command) {
    case 2:
      Con_PrintText("Server disconnected\n");
      if (cls.demo_number != -1)
        CL_Demo_StartNext();
      else
        CL_DropConnection();
      *stop = true;
      return true;
    case 3: {
      const int stat = Msg_GetByte();
      return CL_MW_Stat(stat, Msg_GetByte(), "svc_updatestat: %i is invalid");
    }
    case 6: return CL_ParseStartSoundPacket(false);
    case 8: {
      const int level = Msg_GetByte();
      const char* text = Msg_GetString();
      if (CL_ReadFailed()) return true;
      if (CL_ScanPrint(text)) {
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
    case 9: {
      const char* text = Msg_GetString();
      if (!CL_ReadFailed()) CL_VM_OfferStuffText(text, CmdSource_Server);
      return true;
    }
    case 10: {
      float angles[3];
      for (float& a : angles) a = Msg_GetAngle(PROTOCOL_MW);
      if (CL_ReadFailed()) return true;
      memcpy(cl.view_angles, angles, sizeof(angles));
      if (!cls.playing_demo) {
        cl.angles_fixed[0] = true;
        memcpy(cl.server_view_angles[0], angles, sizeof(angles));
        if (!cl.angles_fixed[1]) memcpy(cl.server_view_angles[1], angles, sizeof(angles));
      }
      return true;
    }
    case 11: CL_ParseServerInfo(); return true;
    case 12: {
      const int style = Msg_GetByte();
      const char* text = Msg_GetString();
      if (CL_ReadFailed()) return true;
      if (!cl.light_styles || style >= cl.light_style_capacity) {
        Con_PrintText("svc_lightstyle >= MAX_LIGHTSTYLES");
        return true;
      }
      Text_Snprintf(cl.light_styles[style].pattern, sizeof(cl.light_styles[style].pattern), "%s", text);
      cl.light_styles[style].length = static_cast<int>(strlen(cl.light_styles[style].pattern));
      return true;
    }
    case 14: {
      const int player = Msg_GetByte();
      const int frags = Msg_GetShort();
      if (CL_ReadFailed()) return true;
      ScoreRecord* row = CL_MW_Row(player, "CL_ParseServerMessage: svc_updatefrags >= cl.maxclients");
      if (row) row->frags = frags;
      return row != nullptr;
    }
    case 16: {
      const int v = Msg_GetShort();
      if (!CL_ReadFailed()) S_StopSound(v >> 3, v & 7);
      return true;
    }
    case 19: {
      const int armor = Msg_GetByte(), blood = Msg_GetByte();
      float source[3];
      Msg_GetVector(source, PROTOCOL_MW);
      if (!CL_ReadFailed()) V_ParseDamage(armor, blood, source);
      return true;
    }
    case 20: return CL_ParseStatic(false);
    case 22: {
      const int entity = CL_ReadUShort();
      if (CL_ReadFailed()) return true;
      if (entity >= MAX_EDICTS) {
        Host_RaiseError("CL_ParseServerMessage: svc_spawnbaseline: invalid entity number %i", entity);
        return false;
      }
      if (!CL_ExpandEntities(entity)) return false;
      CL_ParseBaseline(&cl.entities[entity], false);
      return true;
    }
    case 23: return CL_VM_OfferTempEntity() || CL_ParseTempEntity();
    case 24: {
      const int paused = Msg_GetByte();
      if (!CL_ReadFailed()) cl.paused = paused != 0;
      return true;
    }
    case 26: {
      const char* text = Msg_GetString();
      if (!CL_ReadFailed()) CL_VM_OfferCenterPrint(text);
      return true;
    }
    case 27: cl.stats[STAT_MONSTERS]++; return true;
    case 28: cl.stats[STAT_SECRETS]++; return true;
    case 29: return CL_ParseStaticSound(false);
    case 30: {
      float origin[3];
      Msg_GetVector(origin, PROTOCOL_MW);
      for (int k = 0; k < 3; k++) Msg_GetAngle(PROTOCOL_MW);
      if (CL_ReadFailed()) return true;
      if (!cl.intermission) cl.completed_time = cl.time;
      cl.intermission = 1;
      return true;
    }
    case 31: {
      const char* text = Msg_GetString();
      if (CL_ReadFailed()) return true;
      if (!cl.intermission) cl.completed_time = cl.time;
      cl.intermission = 2;
      SCR_SetCenterMessage(text);
      return true;
    }
    case 32: {
      const int track = Msg_GetByte();
      if (CL_ReadFailed()) return true;
      cl.cdtrack = cl.looptrack = track;
      CDAudio_Play(track, true);
      return true;
    }
    case 33: Cmd_RunLine("help", CmdSource_Server); return true;
    case 34: cl.mw_weaponkick = -2; return true;
    case 35: cl.mw_weaponkick = -4; return true;
    case 36: {
      const int player = Msg_GetByte();
      const int ping = Msg_GetShort();
      if (CL_ReadFailed()) return true;
      ScoreRecord* row = CL_MW_Row(player, "CL_ParseServerMessage: svc_updateping >= cl.maxclients");
      if (row) row->ping = ping;
      return row != nullptr;
    }
    case 37: {
      const int player = Msg_GetByte();
      const float seconds = Msg_GetFloat();
      if (CL_ReadFailed()) return true;
      ScoreRecord* row = CL_MW_Row(player, "CL_ParseServerMessage: svc_updateentertime >= cl.maxclients");
      if (row) row->entertime = static_cast<float>(cl.time - seconds);
      return row != nullptr;
    }
    case 38: {
      const int stat = Msg_GetByte();
      return CL_MW_Stat(stat, Msg_GetLong(), "svc_updatestatlong: %i is invalid");
    }
    case 39: {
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
    case 40: {
      const int player = Msg_GetByte();
      const int userid = Msg_GetLong();
      const char* info = Msg_GetString();
      if (CL_ReadFailed()) return true;
      if (player >= cl.maxclients || !cl.scoreboard) {
        Con_PrintText("svc_updateuserinfo >= cl.maxclients\n");
        return true;
      }
      ScoreRecord* row = &cl.scoreboard[player];
      row->userid = userid;
      Text_Snprintf(row->userinfo, sizeof(row->userinfo), "%s", info);
      CL_MW_UpdatePlayerInfo(row);
      return true;
    }
    case 41: {
      const int size = Msg_GetShort();
      Msg_GetByte();  // percent
      if (size > 0) {
        if (msg_read.readcount + size > net_message.cursize) {
          Host_RaiseError("corrupt download message\n");
          return false;
        }
        msg_read.readcount += size;
      }
      return true;
    }
    case 42:
      if (!mw_player_update_seen)
        for (int i = 1; i <= cl.maxclients && i < cl.collision_entity_capacity; i++) cl.entity_active[i] = 0;
      mw_player_update_seen = true;
      return CL_MW_ReadPlayerInfo();
    case 43: return CL_MW_ReadNails();
    case 44: Msg_GetByte(); return true;
    case 45: return CL_MW_ReadList(MAX_MODELS, cl.model_names, "Server sent too many model precaches");
    case 46: return CL_MW_ReadList(MAX_SOUNDS, cl.sound_names, "Server sent too many sound precaches");
    case 47: return CL_MW_ReadPacketEntities(false);
    case 48: return CL_MW_ReadPacketEntities(true);
    case 49: Msg_GetFloat(); return true;
    case 50: {
      const float gravity = Msg_GetFloat();
      if (!CL_ReadFailed()) cl.movevars_gravity = gravity == 0 ? 1 : gravity;
      return true;
    }
    case 51: {
      const int player = Msg_GetByte();
      char key[2048];
      Text_Snprintf(key, sizeof(key), "%s", Msg_GetString());
      const char* value = Msg_GetString();
      if (CL_ReadFailed()) return true;
      if (player < 0 || player >= cl.maxclients || !cl.scoreboard) {
        Con_PrintText("svc_setinfo >= cl.maxclients\n");
        return true;
      }
      InfoString_SetValue(cl.scoreboard[player].userinfo, sizeof(cl.scoreboard[player].userinfo), key, value);
      CL_MW_UpdatePlayerInfo(&cl.scoreboard[player]);
      return true;
    }
    case 52: {
      char key[2048];
      Text_Snprintf(key, sizeof(key), "%s", Msg_GetString());
      const char* value = Msg_GetString();
      if (CL_ReadFailed()) return true;
      Con_DevPrintFormat("SERVERINFO: %s=%s\n", key, value);
      InfoString_SetValue(cl.mw_serverinfo, sizeof(cl.mw_serverinfo), key, value);
      char teamplay[32];
      InfoString_GetValue(cl.mw_serverinfo, "teamplay", teamplay, sizeof(teamplay));
      cl.mw_teamplay = atoi(teamplay);
      return true;
    }
    case 53: {
      const int player = Msg_GetByte();
      const int loss = Msg_GetByte();
      if (CL_ReadFailed()) return true;
      ScoreRecord* row = CL_MW_Row(player, "CL_ParseServerMessage: svc_updatepl >= cl.maxclients");
      if (row) row->packetloss = loss;
      return row != nullptr;
    }
    default: return true;  // no handler: skipped
  }
}

bool CL_ParseMWMessage() {
  CL_UpdateLerpFraction(host_realtime);
  cl.mw_nail_count = 0;
  const float step = static_cast<float>(cl.time - cl.previous_time);
  cl.mw_weaponkick = std::fmin(cl.mw_weaponkick + 10 * (step < 0 ? 0 : step > 0.1f ? 0.1f : step), 0.0f);
  if (cls.connection) cls.server_move_sequence = cls.connection->mw.incoming_sequence;
  mw_player_update_seen = false;
  for (;;) {
    if (msg_read.badread) {
      Host_RaiseError("CL_ParseServerMessage: Bad MW server message");
      return false;
    }
    if (msg_read.readcount >= net_message.cursize) break;
    const int offset = msg_read.readcount;
    const int command = Msg_GetByte();
    if (cl_shownet.integer == 2) Con_PrintFormat("%3i:%s(%i)\n", offset, "", command);
    bool stop = false;
    if (!CL_MW_Command(command, &stop)) return false;
    if (stop) return false;
  }
  if (cl_shownet.integer == 2) Con_PrintFormat("%3i:%s(%i)\n", msg_read.readcount - 1, "END OF MESSAGE", -1);
  if (mw_player_update_seen)
    for (int i = 1; i <= cl.maxclients && i < cl.entity_capacity; i++)
      if (!cl.entity_active[i]) cl.entities[i].current.active = 0;
  return true;
}
