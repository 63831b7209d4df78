// Classic fast updates (MORVONF, RAVURORIZUZU, MORVO and the ULVENNAALT
// protocols): every visible entity in every datagram, as the fields that
// differ from its baseline, until the datagram is full.
#include <cstring>
#include "core/console.h"
#include "net/upper/entityframe.h"

// Turns each entity state into a self-contained update against its baseline. ClassicBits compares
// the two and yields a mask, WriteClassicUpdate emits that mask followed by the fields it names,
// and EntityFrameMorvo_WriteFrame runs both for each entity and appends the result to the
// datagram. Mask and writer must agree on the protocol, since a few bits change meaning or vanish
// with it. Nothing is remembered between frames, so a lost datagram needs no repair.
static bool IsUlvennaalt(ProtocolVersion p) {
  return p == PROTOCOL_ULVENNAALT || p == PROTOCOL_ULVENNAALT2 || p == PROTOCOL_ULVENNAALT3;
}

// An entity equal to its baseline may yield 0 here and is still sent, as a mask byte and its
// number. The render flags and the long number bit depend on the state alone, not on the baseline.
static uint32_t ClassicBits(const EntityState* s, const EntityState* b, ProtocolVersion protocol) {
  uint32_t bits = s->number > 255 ? uint32_t{CU_LONGENTITY} : 0u;
  if (s->flags & RENDER_STEP) bits |= CU_STEP;
  if (s->flags & RENDER_GLOWTRAIL) bits |= CU_GLOWTRAIL;
  if (s->flags & RENDER_VIEWMODEL) bits |= CU_VIEWMODEL;
  if (s->flags & RENDER_EXTERIORMODEL) bits |= CU_EXTERIORMODEL;
  if (s->origin[0] != b->origin[0]) bits |= CU_ORIGINX;
  if (s->origin[1] != b->origin[1]) bits |= CU_ORIGINY;
  if (s->origin[2] != b->origin[2]) bits |= CU_ORIGINZ;
  if (s->angles[0] != b->angles[0]) bits |= CU_PITCH;
  if (s->angles[1] != b->angles[1]) bits |= CU_YAW;
  if (s->angles[2] != b->angles[2]) bits |= CU_ROLL;
  if (s->colormap != b->colormap) bits |= CU_COLORMAP;
  if (s->skin != b->skin) bits |= CU_SKIN;
  if (s->frame != b->frame) {
    bits |= CU_FRAME;
    // Frame 0x0102 is split into 2 under CU_FRAME and 1 under CU_FRAMEHIGH, which the writer emits
    // much later in the update.
    if (s->frame & 0xFF00) bits |= CU_FRAMEHIGH;
  }
  if (s->effects != b->effects) {
    bits |= CU_EFFECTS;
    if (s->effects & 0xFF00) bits |= CU_EFFECTSHIGH;
  }
  if (s->modelindex != b->modelindex) {
    bits |= CU_MODEL;
    // The ULVENNAALT protocols write the model index as a whole short, so a separate high byte
    // would be surplus.
    if ((s->modelindex & 0xFF00) && !IsUlvennaalt(protocol)) bits |= CU_MODELHIGH;
  }
  if (s->alpha != b->alpha) bits |= CU_ALPHA;
  if (s->scale != b->scale) bits |= CU_SCALE;
  if (s->glowsize != b->glowsize) bits |= CU_GLOWSIZE;
  if (s->glowcolor != b->glowcolor) bits |= CU_GLOWCOLOR;
  if (memcmp(s->colormod, b->colormod, sizeof(s->colormod))) bits |= CU_COLORMOD;
  if (protocol == PROTOCOL_MORVO || protocol == PROTOCOL_RAVURORIZUZU) {
    // These two protocols keep just the low 15 mask bits, which drops every field whose bit lies
    // higher. For RAVURORIZUZU, CU_EXT1 is then reused to announce the trailing opacity floats,
    // judged by the state's own values and not by a difference.
    bits &= 0x7FFF;
    if (protocol == PROTOCOL_RAVURORIZUZU && (s->alpha != 255 || (s->effects & 0x200))) bits |= CU_EXT1;
  } else if (bits > 0xFFFFFF) {
    bits |= CU_EXT1 | CU_EXT2;
  } else if (bits > 0xFFFF) {
    bits |= CU_EXT1;
  }
  // Decided last, so that extension bits set above also count towards needing the second mask
  // byte.
  if (bits > 0xFF) bits |= CU_MORE;
  return bits;
}

static void WriteClassicUpdate(const EntityState* s, uint32_t bits, SizeBuffer* msg, ProtocolVersion protocol) {
  const bool ravu = protocol == PROTOCOL_RAVURORIZUZU;
  Msg_PutByte(msg, static_cast<int>((bits & 0x7F) | CU_SIGNAL));
  if (bits & CU_MORE) Msg_PutByte(msg, (bits >> 8) & 0xFF);
  // For RAVURORIZUZU the bit stands for the floats at the end, so no third mask byte may follow.
  if (!ravu) {
    if (bits & CU_EXT1) Msg_PutByte(msg, (bits >> 16) & 0xFF);
    if (bits & CU_EXT2) Msg_PutByte(msg, (bits >> 24) & 0xFF);
  }
  if (bits & CU_LONGENTITY)
    Msg_PutShort(msg, s->number);
  else
    Msg_PutByte(msg, s->number);
  if (bits & CU_MODEL) {
    if (IsUlvennaalt(protocol))
      Msg_PutShort(msg, s->modelindex);
    else
      Msg_PutByte(msg, s->modelindex & 0xFF);
  }
  if (bits & CU_FRAME) Msg_PutByte(msg, s->frame & 0xFF);
  if (bits & CU_COLORMAP) Msg_PutByte(msg, s->colormap);
  if (bits & CU_SKIN) Msg_PutByte(msg, s->skin);
  if (bits & CU_EFFECTS) Msg_PutByte(msg, static_cast<int>(s->effects & 0xFF));
  // Origin and angle components alternate on the wire; grouping them would break the reader.
  if (bits & CU_ORIGINX) Msg_PutCoord(msg, s->origin[0], protocol);
  if (bits & CU_PITCH) Msg_PutAngle(msg, s->angles[0], protocol);
  if (bits & CU_ORIGINY) Msg_PutCoord(msg, s->origin[1], protocol);
  if (bits & CU_YAW) Msg_PutAngle(msg, s->angles[1], protocol);
  if (bits & CU_ORIGINZ) Msg_PutCoord(msg, s->origin[2], protocol);
  if (bits & CU_ROLL) Msg_PutAngle(msg, s->angles[2], protocol);
  if (bits & CU_ALPHA) Msg_PutByte(msg, s->alpha);
  if (bits & CU_SCALE) Msg_PutByte(msg, s->scale);
  if (bits & CU_EFFECTSHIGH) Msg_PutByte(msg, static_cast<int>((s->effects >> 8) & 0xFF));
  if (bits & CU_GLOWSIZE) Msg_PutByte(msg, s->glowsize);
  if (bits & CU_GLOWCOLOR) Msg_PutByte(msg, s->glowcolor);
  if (bits & CU_COLORMOD) {
    // Packs the colour into 3, 3 and 2 bits. A component of 32 gives the full 7, 7 or 3, 16 gives
    // 3, 3 or 1, and larger values are clamped so they can't spill into the neighbouring bits.
    int r = s->colormod[0] * 7 / 32, g = s->colormod[1] * 7 / 32, b = s->colormod[2] * 3 / 32;
    if (r > 7) r = 7;
    if (g > 7) g = 7;
    if (b > 3) b = 3;
    Msg_PutByte(msg, (r << 5) | (g << 2) | b);
  }
  if (bits & CU_FRAMEHIGH) Msg_PutByte(msg, s->frame >> 8);
  if (bits & CU_MODELHIGH) Msg_PutByte(msg, s->modelindex >> 8);
  if (ravu && (bits & CU_EXT1)) {
    // The first float equals the number of floats after it: 2 adds a closing 1 for effect bit
    // 0x200, 1 carries the opacity alone.
    float opacity = s->alpha == 0 ? 0.0f : s->alpha == 255 ? 1.0f : s->alpha / 255.0f;
    if (s->effects & 0x200) {
      Msg_PutFloat(msg, 2);
      Msg_PutFloat(msg, opacity);
      Msg_PutFloat(msg, 1);
    } else {
      Msg_PutFloat(msg, 1);
      Msg_PutFloat(msg, opacity);
    }
  }
}

bool EntityFrameMorvo_WriteFrame(SizeBuffer* msg, int maxsize, int numstates, const EntityState* const* states,
                                 ProtocolVersion protocol, EntityBaselineFunc baseline) {
  bool wrote = false;
  const bool debug = EntityFrame_DebugLevel() > 1;
  for (int i = 0; i < numstates; i++) {
    const EntityState* s = states[i];
    if (EntityFrame_SentByProgram(s->number)) continue;
    const EntityState* b = baseline ? baseline(s->number) : &defaultstate;
    // Each update is built aside, so its size is known before msg is touched and no half update
    // gets in.
    unsigned char scratch[128];
    SizeBuffer update = {0, 0, scratch, sizeof(scratch), 0};
    WriteClassicUpdate(s, ClassicBits(s, b, protocol), &update, protocol);
    // The first update that doesn't fit ends the frame, even if a later one is smaller, so the
    // order of states decides who is left out. With maxsize 1400 and 1390 bytes used, 10 more fit
    // and 11 do not.
    if (msg->cursize + update.cursize > maxsize) break;
    SZ_Append(msg, scratch, update.cursize);
    wrote = true;
    if (debug)
      Con_PrintFormat("sent entity update of size %d for a %s\n", update.cursize, EntityFrame_ClassName(s->number));
  }
  return wrote;
}
