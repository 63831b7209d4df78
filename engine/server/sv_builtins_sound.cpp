// The sound, particle and effect builtins: sounds on entities and at
// points, ambient sounds of the map, particle bursts and named effects,
// sprite effects and light styles.
#include <cstring>
#include "core/console.h"
#include "core/msg.h"
#include "net/net.h"
#include "net/protocol.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_phys.h"
#include "server/sv_spawn.h"
#include "vm/vm.h"
#include "vm/vm_builtins_local.h"

namespace {

// Attenuation 4 would be 256 on the wire; the byte holds at most 255.
int AttenuationByte(float attenuation) {
  // The wire value is in steps of 1/64: attenuation 1 is sent as 64 and 0.5 as 32. Negative values
  // become 0.
  int value = SV_TruncToInt(attenuation * 64);
  return value > 255 ? 255 : value < 0 ? 0 : value;
}

}  // namespace

void VM_SV_sound() {
  VM_CheckParmCount(4, 5, "VM_SV_sound");
  VmEdict* entity = SV_EDICT_ARG(0);
  int channel = VM_IntArg(1);
  const char* sample = VM_StringArg(2);
  // The program's 0 to 1 becomes 0 to 255 before the range check, so 0.5 gives 127 and 2 gives
  // 510, which is refused below.
  int volume = SV_TruncToInt(VM_FloatArg(3) * 255);
  // Stands when the program passes only four arguments.
  float attenuation = 1;
  bool given = prvm_current->argc >= 5;
  if (given)
    attenuation = VM_FloatArg(4);
  else if (developer.integer)
    Con_DevPrintText("VM_SV_sound: given only 4 parameters, expected 5, assuming attenuation = ATTN_NORMAL\n");
  if (volume < 0 || volume > 255) {
    VM_ReportWarning("SV_StartSound: volume must be in range 0-1\n");
    return;
  }
  // Written as a negated range so that NaN is refused too. The default needs no check.
  if (given && !(attenuation >= 0 && attenuation <= 4)) {
    VM_ReportWarning("SV_StartSound: attenuation must be in range 0-4\n");
    return;
  }
  if (channel < 0 || channel > 7) {
    VM_ReportWarning("SV_StartSound: channel must be in range 0-7\n");
    return;
  }
  // Attenuation goes on as a float, unlike in ambientsound, which packs it into a byte itself.
  SV_StartSound(entity, channel, sample, volume, attenuation);
}

void VM_SV_pointsound() {
  VM_CheckParmCount(4, 4, "VM_SV_pointsound");
  int volume = SV_TruncToInt(VM_FloatArg(2) * 255);
  float attenuation = VM_FloatArg(3);
  if (volume < 0 || volume > 255) {
    VM_ReportWarning("SV_StartPointSound: volume must be in range 0-1\n");
    return;
  }
  // The attenuation is a required argument here, so it is checked on every call.
  if (!(attenuation >= 0 && attenuation <= 4)) {
    VM_ReportWarning("SV_StartPointSound: attenuation must be in range 0-4\n");
    return;
  }
  SV_StartPointSound(VM_VectorArgWords(0), VM_StringArg(1), volume, attenuation);
}

void VM_SV_ambientsound() {
  VM_CheckParmCount(4, 4, "VM_SV_ambientsound");
  int index = SV_SoundIndex(VM_StringArg(1), PRECACHE_WARN);
  // Leaving before the first byte is written matters: a message broken off halfway would garble
  // everything that follows it in the signon buffer.
  if (!index) return;
  SizeBuffer* sb = &sv.signon;
  // An index above 255 needs the message with a short: sound 300 takes this branch under every
  // protocol.
  if (index > 255) {
    Msg_PutByte(sb, svc_spawnstaticsound2);
    Msg_PutVector(sb, VM_VectorArgWords(0), sv.protocol);
    Msg_PutShort(sb, index);
  } else {
    Msg_PutByte(sb, svc_spawnstaticsound);
    Msg_PutVector(sb, VM_VectorArgWords(0), sv.protocol);
    // Under these protocols the ordinary message holds a short as well, so the index width depends
    // on the protocol and not only on the value.
    if (sv.protocol == PROTOCOL_ULVENNAALT || sv.protocol == PROTOCOL_ULVENNAALT2 || sv.protocol == PROTOCOL_ULVENNAALT3)
      Msg_PutShort(sb, index);
    else
      Msg_PutByte(sb, index);
  }
  Msg_PutByte(sb, SV_TruncToInt(VM_FloatArg(2) * 255));
  Msg_PutByte(sb, AttenuationByte(VM_FloatArg(3)));
}

void VM_SV_particle() {
  VM_CheckParmCount(4, 4, "VM_SV_particle");
  SV_WriteParticleBurst(VM_VectorArgWords(0), VM_VectorArgWords(1), VM_IntArg(2), VM_IntArg(3));
}

void VM_SV_particleeffectnum() {
  VM_CheckParmCount(1, 1, "VM_SV_particleeffectnum");
  int index = SV_EffectIndexByName(VM_StringArg(0));
  // Index 0 means that no such effect is known. The program gets -1 for it, a number that
  // trailparticles and pointparticles ignore without a warning.
  prvm_current->globals[OFS_RETURN].f = index ? static_cast<float>(index) : -1.0f;
}

void VM_SV_trailparticles() {
  VM_CheckParmCount(4, 4, "VM_SV_trailparticles");
  VmEdict* entity = SV_EDICT_ARG(0);
  int effect = VM_IntArg(1);
  // Drops the -1 that particleeffectnum returns for an unknown name.
  if (effect < 0) return;
  Msg_PutByte(&sv.datagram, svc_trailparticles);
  Msg_PutShort(&sv.datagram, SV_NumForEdict(entity));
  Msg_PutShort(&sv.datagram, effect);
  Msg_PutVector(&sv.datagram, VM_VectorArgWords(2), sv.protocol);
  Msg_PutVector(&sv.datagram, VM_VectorArgWords(3), sv.protocol);
  // Called once the message is complete, so that it is not split.
  SV_FlushBroadcastBuffer();
}

void VM_SV_pointparticles() {
  VM_CheckParmCount(4, 8, "VM_SV_pointparticles");
  int effect = VM_IntArg(0);
  if (effect < 0) return;
  int count = VM_IntArg(3);
  // The count travels as a 16-bit value, so 70000 is sent as 65535 and a negative count as 0.
  count = count < 0 ? 0 : count > 65535 ? 65535 : count;
  const float* velocity = VM_VectorArgWords(2);
  // A single particle at rest is common enough to have a shorter message, which leaves out
  // velocity and count. A count of 0 still takes the long form.
  if (count == 1 && velocity[0] == 0 && velocity[1] == 0 && velocity[2] == 0) {
    Msg_PutByte(&sv.datagram, svc_pointparticles1);
    Msg_PutShort(&sv.datagram, effect);
    Msg_PutVector(&sv.datagram, VM_VectorArgWords(1), sv.protocol);
  } else {
    Msg_PutByte(&sv.datagram, svc_pointparticles);
    Msg_PutShort(&sv.datagram, effect);
    Msg_PutVector(&sv.datagram, VM_VectorArgWords(1), sv.protocol);
    Msg_PutVector(&sv.datagram, velocity, sv.protocol);
    Msg_PutShort(&sv.datagram, count);
  }
  SV_FlushBroadcastBuffer();
}

void VM_SV_effect() {
  VM_CheckParmCount(5, 5, "VM_SV_effect");
  const char* name = VM_StringArg(1);
  if (!name || !*name) {
    VM_ReportWarning("effect: no model specified\n");
    return;
  }
  int index = SV_ModelIndex(name, PRECACHE_WARN);
  // Index 0 is the failure value of the lookup, so it cannot be sent as a model.
  if (!index) {
    VM_ReportWarning("effect: model not precached\n");
    return;
  }
  // Tested as a float, before truncation: 0.5 is refused, while 1.5 passes and is sent as 1.
  if (VM_FloatArg(3) < 1) {
    VM_ReportWarning("effect: framecount < 1\n");
    return;
  }
  if (VM_FloatArg(4) < 1) {
    VM_ReportWarning("effect: framerate < 1\n");
    return;
  }
  SV_WriteSpriteEffect(VM_VectorArgWords(0), index, VM_IntArg(2), VM_IntArg(3), VM_IntArg(4));
}

void VM_SV_lightstyle() {
  VM_CheckParmCount(2, 2, "VM_SV_lightstyle");
  int style = VM_IntArg(0);
  const char* text = VM_StringArg(1);
  if (!text) text = "";
  // The style indexes the table below and is sent as a single byte, so it has to be checked before
  // either use.
  if (style < 0 || style >= MAX_LIGHTSTYLES) {
    prvm_current->Error("VM_SV_lightstyle: style %i is outside 0 to 255", style);
    return;
  }
  // strncpy writes no terminator when the text fills the given length, so the next line sets the
  // last byte itself.
  std::strncpy(sv.lightstyles[style], text, MAX_LIGHTSTYLE_SIZE - 1);
  sv.lightstyles[style][MAX_LIGHTSTYLE_SIZE - 1] = 0;
  // Until the server is active the style is only stored in the table and nothing is sent.
  if (!sv.active) return;
  // The loop also tests the client array, which may be null.
  for (int i = 0; i < svs.maxclients && svs.clients; i++) {
    ClientSlot* slot = &svs.clients[i];
    // The message buffer belongs to the connection, so a slot without one has nowhere to write.
    if (!slot->active || !slot->netconnection) continue;
    Msg_PutByte(&slot->netconnection->message, svc_lightstyle);
    Msg_PutByte(&slot->netconnection->message, style);
    Msg_PutString(&slot->netconnection->message, text);
  }
}
