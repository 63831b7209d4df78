// The state of a client's own player at the start of each of its datagrams:
// damage feedback, a forced view correction, the clientdata block, and the
// 256 stats the newer protocols send on their own.
#include <cstring>
#include <initializer_list>
#include "core/args.h"
#include "core/text.h"
#include "host/host.h"
#include "server/server.h"
#include "server/sv_cull.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "server/sv_spawn.h"


// Writes the player's own state for a client's datagram and fills the stats array that the rest of
// the frame works from. SV_WritePlayerStateMessage gathers values from the entity, the program's
// globals and the cvars, sets mask bits for the optional values worth sending, then writes the
// mask and after it the values in a fixed order. The reader learns from the mask which optional
// values follow, so the tests made while writing must agree with the bits set earlier.
// SV_MarkChangedStats then compares the same array with the slot's copy.
void SV_ComputeIdealPitch(VmEdict* player);

// Copies the bit pattern, so that a float travels unrounded in an integer stat: 1.0f becomes
// 0x3F800000.
static int32_t FloatBits(float f) {
  int32_t v;
  memcpy(&v, &f, sizeof(v));
  return v;
}

// Picks the protocols that send velocity as a single byte. The range test relies on NF4 to NF1
// being neighbours in the enum.
static bool ProtocolUsesByteVelocity(ProtocolVersion p) {
  return (p >= PROTOCOL_NF4 && p <= PROTOCOL_NF1) || SV_ProtocolIsClassic(p);
}

// Returns the position of the lowest set bit, so 8 gives 3; zero has none and gives 32.
static int LowestBitNumber(int value) {
  for (int i = 0; i < 32; i++)
    if (value & (1 << i)) return i;
  return 32;
}

void SV_WritePlayerStateMessage(ClientSlot* slot, VmEdict* e, SizeBuffer* msg, int32_t stats[MAX_CLIENTSTATS]) {
  const VmFieldOffsets& o = prvm_current->fieldoffsets;
  ProtocolVersion p = sv.protocol;
  float& dmgtake = SV_EF(e, SvFields::dmg_take);
  float& dmgsave = SV_EF(e, SvFields::dmg_save);
  // Damage is reported once, as the amounts are zeroed after writing. The position sent is the
  // middle of the source's box: origin 100 with mins -16 and maxs 32 gives 108.
  if (dmgtake || dmgsave) {
    VmEdict* source = SV_EDICT_FIELD(e, SvFields::dmg_source);
    Msg_PutByte(msg, svc_damage);
    Msg_PutByte(msg, SV_TruncToInt(dmgsave));
    Msg_PutByte(msg, SV_TruncToInt(dmgtake));
    for (int i = 0; i < 3; i++)
      Msg_PutCoord(msg, SV_EF(source, EF_origin + i) + 0.5f * (SV_EF(source, EF_mins + i) + SV_EF(source, EF_maxs + i)),
                   p);
    dmgtake = dmgsave = 0;
  }
  SV_ComputeIdealPitch(e);
  // The entity's request is moved into the slot and cleared. The slot's own flag triggers the
  // message, so a request already held there is sent as well.
  if (SV_EF(e, EF_force_view_angles)) {
    for (int i = 0; i < 3; i++) slot->fixangle_angles[i] = SV_EF(e, EF_angles + i);
    slot->force_view_angles = 1;
    SV_EF(e, EF_force_view_angles) = 0;
  }
  if (slot->force_view_angles) {
    Msg_PutByte(msg, svc_setangle);
    for (float a : slot->fixangle_angles) Msg_PutAngle(msg, a, p);
    slot->force_view_angles = 0;
  }

  // The program's episode flags go into the top bits of items: a value of 3 sets bits 28 and 29.
  int items = SV_EInt(e, SvFields::items) | (SV_TruncToInt(SV_GF(SvGlobals::episode_flags)) << 28);
  if ((game_mode == GAME_BELVARIN || game_mode == GAME_ORVASH) && o.items2 >= 0)
    items |= SV_TruncToInt(e->fields[o.items2].f) << 23;
  float punch[3] = {0, 0, 0};
  if (o.punchvector >= 0)
    for (int i = 0; i < 3; i++) punch[i] = e->fields[o.punchvector + i].f;
  const char* weaponmodel = PRVM_GetString(e->fields[SvFields::view_weapon_model].i);
  if (!weaponmodel) weaponmodel = "";
  // The model index is looked up only when the name changes; otherwise the slot's stored index is
  // used.
  if (strcmp(weaponmodel, slot->view_weapon_model)) {
    Text_Snprintf(slot->view_weapon_model, sizeof(slot->view_weapon_model), "%s", weaponmodel);
    slot->weaponmodelindex = SV_ModelIndex(slot->view_weapon_model, PRECACHE_WARN);
  }
  // 255 stands for no zoom and is left out of the mask below. The field is a fraction, so 0.5
  // gives 127, and 0 counts as unset.
  int viewzoom = 255;
  if (o.viewzoom >= 0 && e->fields[o.viewzoom].f) viewzoom = SV_TruncToInt(e->fields[o.viewzoom].f * 255);
  int viewheight = SV_TruncToInt(SV_EF(e, EF_eye_offset + 2));
  int idealpitch = SV_TruncToInt(SV_EF(e, SvFields::idealpitch));
  const float* kick = SV_EV(e, EF_view_kick);
  const float* velocity = SV_EV(e, EF_velocity);
  int weaponframe = SV_EInt(e, SvFields::view_weapon_frame);
  int armor = SV_EInt(e, SvFields::armor_amount);

  int bits = 0;
  if (SV_Flags(e) & FL_ONGROUND) bits |= 0x400;
  if (SV_EF(e, EF_liquid_depth) >= 2) bits |= 0x800;
  if (idealpitch) bits |= 2;
  for (int i = 0; i < 3; i++) {
    if (kick[i]) bits |= 4 << i;
    if (velocity[i]) bits |= 0x20 << i;
    if (!SV_ProtocolIsClassic(p) && punch[i]) bits |= 0x10000 << i;
  }
  bool older = p >= PROTOCOL_NF5;  // NF5 to NF1 and the classic protocols
  // NF6 and NF7 skip this block: their view height, items, weapon and armor stay out of the mask
  // and are only put in the stats.
  if (older) {
    if (viewheight != 22) bits |= 1;
    bits |= 0x200 | 0x4000;
    if (weaponframe) bits |= 0x1000;
    if (armor) bits |= 0x2000;
    if (p >= PROTOCOL_NF5 && p <= PROTOCOL_NF2 && viewzoom != 255) bits |= 0x80000;
  }

  // The caller's array arrives uninitialised and the numbering below has gaps, so without this the
  // unused stats would hold garbage and look changed.
  memset(stats, 0, sizeof(int32_t) * MAX_CLIENTSTATS);
  stats[0] = SV_EInt(e, SvFields::health);
  stats[2] = slot->weaponmodelindex;
  stats[3] = SV_EInt(e, SvFields::ammo_current);
  stats[4] = armor;
  stats[5] = weaponframe;
  for (int i = 0; i < 4; i++) stats[6 + i] = SV_EInt(e, SvFields::ammo_shells + i);
  stats[10] = SV_EInt(e, SvFields::weapon);
  stats[11] = SV_TruncToInt(SV_GF(SvGlobals::secret_total));
  stats[12] = SV_TruncToInt(SV_GF(SvGlobals::monster_total));
  stats[15] = items;
  stats[16] = viewheight;
  stats[21] = viewzoom;
  // The top bit is set whatever the cvars say, so this stat is never zero; with the first and
  // third setting on it is 0x80000005.
  stats[225] = static_cast<int32_t>(0x80000000u | (sv_gameplayfix_m2airaccelerate.integer ? 1 : 0) |
                                    (sv_gameplayfix_nogravityonground.integer ? 2 : 0) |
                                    (sv_gameplayfix_gravityunaffectedbyticrate.integer ? 4 : 0));
  const Cvar* floats[] = {&sv_skirlobunny_airforwardaccel, &sv_skirlobunny_accel, &sv_skirlobunny_topspeed,
                          &sv_skirlobunny_turnaccel,       &sv_skirlobunny_backtosideratio, &sv_airstopaccelerate,
                          &sv_airstrafeaccelerate,         &sv_maxairstrafespeed,           &sv_aircontrol,
                          &fraglimit,                      &timelimit};
  // The place in the list decides the stat number, 226 for the first entry and 236 for the last,
  // so reordering it would change what clients read.
  for (int i = 0; i < 11; i++) stats[226 + i] = FloatBits(floats[i]->value);
  stats[238] = FloatBits(sv_friction.value);
  // A negative water setting means it follows the general one; the air and water acceleration
  // below work the same way.
  stats[239] = FloatBits(sv_waterfriction.value < 0 ? sv_friction.value : sv_waterfriction.value);
  stats[240] = FloatBits(sys_ticrate.value);
  stats[241] = FloatBits(slowmo.value);
  stats[242] = FloatBits(sv_gravity.value);
  stats[243] = FloatBits(sv_stopspeed.value);
  stats[244] = stats[245] = FloatBits(sv_maxspeed.value);
  stats[246] = FloatBits(sv_accelerate.value);
  stats[247] = FloatBits(sv_airaccelerate.value < 0 ? sv_accelerate.value : sv_airaccelerate.value);
  stats[248] = FloatBits(sv_wateraccelerate.value < 0 ? sv_accelerate.value : sv_wateraccelerate.value);
  float gravity = o.gravity >= 0 ? e->fields[o.gravity].f : 0;
  // A missing or zero gravity field is sent as the normal factor 1.
  stats[249] = FloatBits(gravity ? gravity : 1.0f);
  stats[250] = FloatBits(sv_jumpvelocity.value);
  stats[251] = FloatBits(edgefriction.value);
  stats[252] = FloatBits(sv_maxairspeed.value);
  stats[253] = FloatBits(sv_stepheight.value);
  stats[254] = FloatBits(sv_airaccel_mw.value);
  stats[255] = FloatBits(sv_airaccel_sideways_friction.value);

  Msg_PutByte(msg, svc_clientdata);
  // Bits above the low 16 do not fit the short, so 0x8000 announces one more byte. With bits
  // 0x80400 the short is 0x8400 and the byte 0x08.
  Msg_PutShort(msg, (bits & 0xFFFF) | (bits > 0xFFFF ? 0x8000 : 0));
  if (bits > 0xFFFF) Msg_PutByte(msg, bits >> 16);
  if (bits & 1) Msg_PutChar(msg, viewheight);
  if (bits & 2) Msg_PutChar(msg, idealpitch);
  // The values are grouped by axis: kick, punch and velocity of one axis come before those of the
  // next.
  for (int i = 0; i < 3; i++) {
    if (bits & (4 << i)) {
      if (SV_ProtocolIsClassic(p))
        Msg_PutChar(msg, SV_TruncToInt(kick[i]));
      else
        Msg_PutAngle16(msg, kick[i]);
    }
    if (bits & (0x10000 << i)) {
      if (p >= PROTOCOL_NF4 && p <= PROTOCOL_NF1)
        Msg_PutCoord16(msg, punch[i]);
      else
        Msg_PutFloat(msg, punch[i]);
    }
    if (bits & (0x20 << i)) {
      // The byte form counts in steps of 16, so a speed of 320 goes out as 20.
      if (ProtocolUsesByteVelocity(p))
        Msg_PutChar(msg, SV_TruncToInt(velocity[i] * (1.0f / 16.0f)));
      else
        Msg_PutFloat(msg, velocity[i]);
    }
  }
  if (bits & 0x200) Msg_PutLong(msg, items);
  if (p == PROTOCOL_NF6 || p == PROTOCOL_NF7) return;
  bool ulvenna = p == PROTOCOL_ULVENNAALT || p == PROTOCOL_ULVENNAALT2 || p == PROTOCOL_ULVENNAALT3;
  // NF5 uses shorts for the remaining values and sends the weapon number unchanged, so it has its
  // own branch.
  if (p == PROTOCOL_NF5) {
    if (bits & 0x1000) Msg_PutShort(msg, weaponframe);
    if (bits & 0x2000) Msg_PutShort(msg, armor);
    if (bits & 0x4000) Msg_PutShort(msg, slot->weaponmodelindex);
    for (int s : {0, 3, 6, 7, 8, 9, 10}) Msg_PutShort(msg, stats[s]);
    if (bits & 0x80000) Msg_PutShort(msg, viewzoom < 0 ? 0 : viewzoom > 65535 ? 65535 : viewzoom);
    return;
  }
  if (bits & 0x1000) Msg_PutByte(msg, weaponframe);
  if (bits & 0x2000) Msg_PutByte(msg, armor);
  if (bits & 0x4000) {
    if (ulvenna)
      Msg_PutShort(msg, slot->weaponmodelindex);
    else
      Msg_PutByte(msg, slot->weaponmodelindex);
  }
  Msg_PutShort(msg, stats[0]);
  Msg_PutByte(msg, stats[3]);
  for (int s = 6; s <= 9; s++) Msg_PutByte(msg, stats[s]);
  // These games hold the weapon as a bit, which may not fit a byte, so its number is sent: 8 goes
  // out as 3.
  int weapon = stats[10];
  if (game_mode == GAME_BELVARIN || game_mode == GAME_ORVASH || game_mode == GAME_LUMORA)
    weapon = LowestBitNumber(weapon);
  Msg_PutByte(msg, weapon);
  // Clamped because the program may set any zoom; a value of 300 would otherwise wrap to 44 in a
  // byte.
  if (bits & 0x80000) Msg_PutByte(msg, viewzoom < 0 ? 0 : viewzoom > 255 ? 255 : viewzoom);
}

// Marks the stats that differ from what the client was last given.
void SV_MarkChangedStats(ClientSlot* slot, const int32_t stats[MAX_CLIENTSTATS]) {
  for (int i = 0; i < MAX_CLIENTSTATS; i++) {
    if (slot->stats[i] == stats[i]) continue;
    slot->stats[i] = stats[i];
    // One bit per stat: stat 10 sets bit 2 of byte 1. Bits are only ever set here, so changes add
    // up until they are cleared elsewhere.
    slot->stats_changed[i >> 3] |= static_cast<uint8_t>(1 << (i & 7));
  }
}
