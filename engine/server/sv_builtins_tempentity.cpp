// The temporary-entity builtins: one short-lived effect message each into
// the broadcast datagram, flushed so it leaves with the current frame.
#include "core/msg.h"
#include "net/protocol.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_phys.h"
#include "server/sv_spawn.h"
#include "vm/vm.h"
#include "vm/vm_builtins_local.h"

namespace {

// Type codes after the temporary-entity message byte.
enum : int {
  // These are the numbers sent on the wire as a single byte, so each is spelled out, and changing
  // one changes what clients decode.
  TE_SPIKE = 0, TE_SUPERSPIKE = 1, TE_GUNSHOT = 2, TE_EXPLOSION = 3, TE_TAREXPLOSION = 4,
  TE_LIGHTNING1 = 5, TE_LIGHTNING2 = 6, TE_WIZSPIKE = 7, TE_KNIGHTSPIKE = 8, TE_LIGHTNING3 = 9,
  TE_LAVASPLASH = 10, TE_TELEPORT = 11, TE_EXPLOSION2 = 12, TE_BEAM = 13,
  TE_BLOOD = 50, TE_SPARK = 51, TE_BLOODSHOWER = 52, TE_EXPLOSIONRGB = 53, TE_PARTICLECUBE = 54,
  TE_PARTICLERAIN = 55, TE_PARTICLESNOW = 56, TE_GUNSHOTQUAD = 57, TE_SPIKEQUAD = 58,
  TE_SUPERSPIKEQUAD = 59, TE_EXPLOSIONQUAD = 70, TE_SMALLFLASH = 72, TE_CUSTOMFLASH = 73,
  TE_FLAMEJET = 74, TE_PLASMABURN = 75,
};

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
// Truncates first, then limits: 300.7 becomes 255 and -5 becomes 0.
int ClampedByte(float f) { return Clamp(SV_TruncToInt(f), 0, 255); }
int ClampedChar(float f) { return Clamp(SV_TruncToInt(f), -128, 127); }
// Keeps the low eight bits instead of limiting, so 300 goes out as 44 and -1 as 255.
int LowByte(float f) { return SV_TruncToInt(f) & 255; }
// Clamped on the float itself: below 0 is 0, 255 or more is 255.
int FloatClampedByte(float f) { return f < 0 ? 0 : f >= 255 ? 255 : static_cast<int>(f); }

// Writes the two header bytes straight into the broadcast datagram. There is no way to take them
// back, so callers decide whether to send at all before calling this, then append the body in the
// exact order the client reads it.
SizeBuffer* Begin(int type) {
  Msg_PutByte(&sv.datagram, svc_temp_entity);
  Msg_PutByte(&sv.datagram, type);
  return &sv.datagram;
}
// The protocol in use decides how coordinates are encoded, so vectors must go through here and not
// be written as raw floats.
void PutVector(const float* v) { Msg_PutVector(&sv.datagram, v, sv.protocol); }
void PutEntity(int parm) {
  VmEdict* e = SV_EDICT_ARG(parm);
  Msg_PutShort(&sv.datagram, SV_NumForEdict(e));
}

// Shared body for effects whose message is just a position. The name is only used to report a
// wrong argument count.
void OriginOnly(int type, const char* name) {
  VM_CheckParmCount(1, 1, name);
  Begin(type);
  PutVector(VM_VectorArgWords(0));
  SV_FlushBroadcastBuffer();
}

// The message carries the number of the entity the beam belongs to, then the two points given as
// arguments 1 and 2.
void Beam(int type, const char* name) {
  VM_CheckParmCount(3, 3, name);
  Begin(type);
  PutEntity(0);
  PutVector(VM_VectorArgWords(1));
  PutVector(VM_VectorArgWords(2));
  SV_FlushBroadcastBuffer();
}

void Sparks(int type, const char* name) {
  VM_CheckParmCount(3, 3, name);
  // A count below 1 sends nothing. The test comes before Begin so that no header is left without a
  // body.
  if (VM_FloatArg(2) < 1) return;
  Begin(type);
  PutVector(VM_VectorArgWords(0));
  // Velocity is sent as signed bytes, so each component is cut to whole units and limited: 200
  // goes out as 127.
  for (int c = 0; c < 3; c++) Msg_PutChar(&sv.datagram, ClampedChar(VM_VectorArgWords(1)[c]));
  Msg_PutByte(&sv.datagram, ClampedByte(VM_FloatArg(2)));
  SV_FlushBroadcastBuffer();
}

// Limits a count to what an unsigned short holds, so 70000 becomes 65535. Both callers have
// already dropped counts below 1.
int CountShort(float f) { return Clamp(SV_TruncToInt(f), 1, 65535); }

// mins, maxs, velocity, count, colour of the particle volumes.
void Volume(int type, const char* name, int argc) {
  VM_CheckParmCount(argc, argc, name);
  // On a low count nothing is written, and the caller is not told, so each caller repeats this
  // test. The message is also left unflushed here, because the cube still has fields to append.
  if (VM_FloatArg(3) < 1) return;
  Begin(type);
  PutVector(VM_VectorArgWords(0));
  PutVector(VM_VectorArgWords(1));
  PutVector(VM_VectorArgWords(2));
  Msg_PutShort(&sv.datagram, CountShort(VM_FloatArg(3)));
  Msg_PutByte(&sv.datagram, LowByte(VM_FloatArg(4)));
}

}  // namespace

// From here on, most builtins only pair a type code with one of the message layouts above.
void VM_SV_te_spike() { OriginOnly(TE_SPIKE, "VM_SV_te_spike"); }
void VM_SV_te_superspike() { OriginOnly(TE_SUPERSPIKE, "VM_SV_te_superspike"); }
void VM_SV_te_gunshot() { OriginOnly(TE_GUNSHOT, "VM_SV_te_gunshot"); }
void VM_SV_te_explosion() { OriginOnly(TE_EXPLOSION, "VM_SV_te_explosion"); }
void VM_SV_te_tarexplosion() { OriginOnly(TE_TAREXPLOSION, "VM_SV_te_tarexplosion"); }
void VM_SV_te_lightning1() { Beam(TE_LIGHTNING1, "VM_SV_te_lightning1"); }
void VM_SV_te_lightning2() { Beam(TE_LIGHTNING2, "VM_SV_te_lightning2"); }
void VM_SV_te_wizspike() { OriginOnly(TE_WIZSPIKE, "VM_SV_te_wizspike"); }
void VM_SV_te_knightspike() { OriginOnly(TE_KNIGHTSPIKE, "VM_SV_te_knightspike"); }
void VM_SV_te_lightning3() { Beam(TE_LIGHTNING3, "VM_SV_te_lightning3"); }
void VM_SV_te_lavasplash() { OriginOnly(TE_LAVASPLASH, "VM_SV_te_lavasplash"); }
void VM_SV_te_teleport() { OriginOnly(TE_TELEPORT, "VM_SV_te_teleport"); }
void VM_SV_te_beam() { Beam(TE_BEAM, "VM_SV_te_beam"); }
void VM_SV_te_gunshotquad() { OriginOnly(TE_GUNSHOTQUAD, "VM_SV_te_gunshotquad"); }
void VM_SV_te_spikequad() { OriginOnly(TE_SPIKEQUAD, "VM_SV_te_spikequad"); }
void VM_SV_te_superspikequad() { OriginOnly(TE_SUPERSPIKEQUAD, "VM_SV_te_superspikequad"); }
void VM_SV_te_explosionquad() { OriginOnly(TE_EXPLOSIONQUAD, "VM_SV_te_explosionquad"); }
void VM_SV_te_smallflash() { OriginOnly(TE_SMALLFLASH, "VM_SV_te_smallflash"); }
void VM_SV_te_plasmaburn() { OriginOnly(TE_PLASMABURN, "VM_SV_te_plasmaburn"); }
// Blood and spark share one layout: position, velocity as three signed bytes, and a count.
void VM_SV_te_blood() { Sparks(TE_BLOOD, "VM_SV_te_blood"); }
void VM_SV_te_spark() { Sparks(TE_SPARK, "VM_SV_te_spark"); }

void VM_SV_te_explosion2() {
  VM_CheckParmCount(3, 3, "VM_SV_te_explosion2");
  Begin(TE_EXPLOSION2);
  PutVector(VM_VectorArgWords(0));
  // Arguments 1 and 2 are sent as single bytes and wrap at 256.
  Msg_PutByte(&sv.datagram, LowByte(VM_FloatArg(1)));
  Msg_PutByte(&sv.datagram, LowByte(VM_FloatArg(2)));
  SV_FlushBroadcastBuffer();
}

void VM_SV_te_bloodshower() {
  VM_CheckParmCount(4, 4, "VM_SV_te_bloodshower");
  if (VM_FloatArg(3) < 1) return;
  Begin(TE_BLOODSHOWER);
  PutVector(VM_VectorArgWords(0));
  PutVector(VM_VectorArgWords(1));
  // Argument 2 is a single number but is encoded like a coordinate, so its size on the wire also
  // depends on the protocol.
  Msg_PutCoord(&sv.datagram, VM_FloatArg(2), sv.protocol);
  Msg_PutShort(&sv.datagram, CountShort(VM_FloatArg(3)));
  SV_FlushBroadcastBuffer();
}

void VM_SV_te_explosionrgb() {
  VM_CheckParmCount(2, 2, "VM_SV_te_explosionrgb");
  Begin(TE_EXPLOSIONRGB);
  PutVector(VM_VectorArgWords(0));
  // Colour components run from 0 to 1 and are scaled to a byte: 0.5 becomes 127, and values above
  // 1 stay at 255.
  for (int c = 0; c < 3; c++) Msg_PutByte(&sv.datagram, ClampedByte(VM_VectorArgWords(1)[c] * 255));
  SV_FlushBroadcastBuffer();
}

void VM_SV_te_particlecube() {
  Volume(TE_PARTICLECUBE, "VM_SV_te_particlecube", 7);
  // Volume wrote nothing in this case, and the bytes below would land in the datagram without a
  // header.
  if (VM_FloatArg(3) < 1) return;
  Msg_PutByte(&sv.datagram, LowByte(VM_FloatArg(5)));
  Msg_PutCoord(&sv.datagram, VM_FloatArg(6), sv.protocol);
  SV_FlushBroadcastBuffer();
}

void VM_SV_te_particlerain() {
  Volume(TE_PARTICLERAIN, "VM_SV_te_particlerain", 5);
  // Rain and snow add nothing to the common part; they flush only if Volume wrote a message.
  if (VM_FloatArg(3) >= 1) SV_FlushBroadcastBuffer();
}

void VM_SV_te_particlesnow() {
  Volume(TE_PARTICLESNOW, "VM_SV_te_particlesnow", 5);
  if (VM_FloatArg(3) >= 1) SV_FlushBroadcastBuffer();
}

void VM_SV_te_customflash() {
  VM_CheckParmCount(4, 4, "VM_SV_te_customflash");
  float radius = VM_FloatArg(1), lifetime = VM_FloatArg(2);
  // These are the smallest values the two bytes below can express; anything less is not sent.
  if (radius < 8 || lifetime < 1.0f / 256) return;
  Begin(TE_CUSTOMFLASH);
  PutVector(VM_VectorArgWords(0));
  // The radius is sent in steps of 8 less one: 8 gives 0, 200 gives 24, and 2048 or more gives
  // 255.
  Msg_PutByte(&sv.datagram, FloatClampedByte(radius / 8 - 1));
  // The lifetime is sent in steps of 1/256 second less one: half a second gives 127, and one
  // second or more gives 255.
  Msg_PutByte(&sv.datagram, FloatClampedByte(lifetime * 256 - 1));
  for (int c = 0; c < 3; c++) Msg_PutByte(&sv.datagram, ClampedByte(VM_VectorArgWords(3)[c] * 255));
  SV_FlushBroadcastBuffer();
}

void VM_SV_te_flamejet() {
  VM_CheckParmCount(3, 3, "VM_SV_te_flamejet");
  Begin(TE_FLAMEJET);
  PutVector(VM_VectorArgWords(0));
  PutVector(VM_VectorArgWords(1));
  // The last argument is sent as its low byte and has no minimum, so a value of 0 still sends the
  // effect.
  Msg_PutByte(&sv.datagram, LowByte(VM_FloatArg(2)));
  SV_FlushBroadcastBuffer();
}
