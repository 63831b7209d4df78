// The sound, particle and effect builtins: sounds on entities and at
// points, ambient sounds of the map, particle bursts and named effects,
// sprite effects and light styles.
#include <cstring>
#include "core/console.h"
#include "core/msg.h"
#include "net/net.h"
#include "net/protocol.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/sv_spawn.h"
#include "vm/vm.h"

namespace {

VmWord* Parm(int n) { return prvm_current->globals + PRVM_ParmOffset(n); }
const float* ParmVector(int n) { return &Parm(n)->f; }
const char* ParmString(int n) { return PRVM_GetString(Parm(n)->i); }

int Truncate(float f) {
  if (!(f == f)) return 0;
  if (f >= 2147483647.0f) return 2147483647;
  if (f <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(f);
}

// Attenuation 4 would be 256 on the wire; the byte holds at most 255.
int AttenuationByte(float attenuation) {
  int value = Truncate(attenuation * 64);
  return value > 255 ? 255 : value < 0 ? 0 : value;
}

}  // namespace

void VM_SV_sound() {
  VM_CheckParmCount(4, 5, "VM_SV_sound");
  VmEdict* entity = PRVM_EdictNumChecked(Parm(0)->i, "svvm_cmds", __LINE__);
  int channel = Truncate(Parm(1)->f);
  const char* sample = ParmString(2);
  int volume = Truncate(Parm(3)->f * 255);
  float attenuation = 1;
  bool given = prvm_current->argc >= 5;
  if (given)
    attenuation = Parm(4)->f;
  else if (developer.integer)
    Con_DevPrintText("VM_SV_sound: given only 4 parameters, expected 5, assuming attenuation = ATTN_NORMAL\n");
  if (volume < 0 || volume > 255) {
    VM_ReportWarning("SV_StartSound: volume must be in range 0-1\n");
    return;
  }
  if (given && !(attenuation >= 0 && attenuation <= 4)) {
    VM_ReportWarning("SV_StartSound: attenuation must be in range 0-4\n");
    return;
  }
  if (channel < 0 || channel > 7) {
    VM_ReportWarning("SV_StartSound: channel must be in range 0-7\n");
    return;
  }
  SV_StartSound(entity, channel, sample, volume, attenuation);
}

void VM_SV_pointsound() {
  VM_CheckParmCount(4, 4, "VM_SV_pointsound");
  int volume = Truncate(Parm(2)->f * 255);
  float attenuation = Parm(3)->f;
  if (volume < 0 || volume > 255) {
    VM_ReportWarning("SV_StartPointSound: volume must be in range 0-1\n");
    return;
  }
  if (!(attenuation >= 0 && attenuation <= 4)) {
    VM_ReportWarning("SV_StartPointSound: attenuation must be in range 0-4\n");
    return;
  }
  SV_StartPointSound(ParmVector(0), ParmString(1), volume, attenuation);
}

void VM_SV_ambientsound() {
  VM_CheckParmCount(4, 4, "VM_SV_ambientsound");
  int index = SV_SoundIndex(ParmString(1), PRECACHE_WARN);
  if (!index) return;
  SizeBuffer* sb = &sv.signon;
  if (index > 255) {
    Msg_PutByte(sb, svc_spawnstaticsound2);
    Msg_PutVector(sb, ParmVector(0), sv.protocol);
    Msg_PutShort(sb, index);
  } else {
    Msg_PutByte(sb, svc_spawnstaticsound);
    Msg_PutVector(sb, ParmVector(0), sv.protocol);
    if (sv.protocol == PROTOCOL_ULVENNAALT || sv.protocol == PROTOCOL_ULVENNAALT2 || sv.protocol == PROTOCOL_ULVENNAALT3)
      Msg_PutShort(sb, index);
    else
      Msg_PutByte(sb, index);
  }
  Msg_PutByte(sb, Truncate(Parm(2)->f * 255));
  Msg_PutByte(sb, AttenuationByte(Parm(3)->f));
}

void VM_SV_particle() {
  VM_CheckParmCount(4, 4, "VM_SV_particle");
  SV_WriteParticleBurst(ParmVector(0), ParmVector(1), Truncate(Parm(2)->f), Truncate(Parm(3)->f));
}

void VM_SV_particleeffectnum() {
  VM_CheckParmCount(1, 1, "VM_SV_particleeffectnum");
  int index = SV_EffectIndexByName(ParmString(0));
  prvm_current->globals[OFS_RETURN].f = index ? static_cast<float>(index) : -1.0f;
}

void VM_SV_trailparticles() {
  VM_CheckParmCount(4, 4, "VM_SV_trailparticles");
  VmEdict* entity = PRVM_EdictNumChecked(Parm(0)->i, "svvm_cmds", __LINE__);
  int effect = Truncate(Parm(1)->f);
  if (effect < 0) return;
  Msg_PutByte(&sv.datagram, svc_trailparticles);
  Msg_PutShort(&sv.datagram, SV_NumForEdict(entity));
  Msg_PutShort(&sv.datagram, effect);
  Msg_PutVector(&sv.datagram, ParmVector(2), sv.protocol);
  Msg_PutVector(&sv.datagram, ParmVector(3), sv.protocol);
  SV_FlushBroadcastBuffer();
}

void VM_SV_pointparticles() {
  VM_CheckParmCount(4, 8, "VM_SV_pointparticles");
  int effect = Truncate(Parm(0)->f);
  if (effect < 0) return;
  int count = Truncate(Parm(3)->f);
  count = count < 0 ? 0 : count > 65535 ? 65535 : count;
  const float* velocity = ParmVector(2);
  if (count == 1 && velocity[0] == 0 && velocity[1] == 0 && velocity[2] == 0) {
    Msg_PutByte(&sv.datagram, svc_pointparticles1);
    Msg_PutShort(&sv.datagram, effect);
    Msg_PutVector(&sv.datagram, ParmVector(1), sv.protocol);
  } else {
    Msg_PutByte(&sv.datagram, svc_pointparticles);
    Msg_PutShort(&sv.datagram, effect);
    Msg_PutVector(&sv.datagram, ParmVector(1), sv.protocol);
    Msg_PutVector(&sv.datagram, velocity, sv.protocol);
    Msg_PutShort(&sv.datagram, count);
  }
  SV_FlushBroadcastBuffer();
}

void VM_SV_effect() {
  VM_CheckParmCount(5, 5, "VM_SV_effect");
  const char* name = ParmString(1);
  if (!name || !*name) {
    VM_ReportWarning("effect: no model specified\n");
    return;
  }
  int index = SV_ModelIndex(name, PRECACHE_WARN);
  if (!index) {
    VM_ReportWarning("effect: model not precached\n");
    return;
  }
  if (Parm(3)->f < 1) {
    VM_ReportWarning("effect: framecount < 1\n");
    return;
  }
  if (Parm(4)->f < 1) {
    VM_ReportWarning("effect: framerate < 1\n");
    return;
  }
  SV_WriteSpriteEffect(ParmVector(0), index, Truncate(Parm(2)->f), Truncate(Parm(3)->f), Truncate(Parm(4)->f));
}

void VM_SV_lightstyle() {
  VM_CheckParmCount(2, 2, "VM_SV_lightstyle");
  int style = Truncate(Parm(0)->f);
  const char* text = ParmString(1);
  if (!text) text = "";
  if (style < 0 || style >= MAX_LIGHTSTYLES) {
    prvm_current->Error("VM_SV_lightstyle: style %i is outside 0 to 255", style);
    return;
  }
  std::strncpy(sv.lightstyles[style], text, MAX_LIGHTSTYLE_SIZE - 1);
  sv.lightstyles[style][MAX_LIGHTSTYLE_SIZE - 1] = 0;
  if (!sv.active) return;
  for (int i = 0; i < svs.maxclients && svs.clients; i++) {
    ClientSlot* slot = &svs.clients[i];
    if (!slot->active || !slot->netconnection) continue;
    Msg_PutByte(&slot->netconnection->message, svc_lightstyle);
    Msg_PutByte(&slot->netconnection->message, style);
    Msg_PutString(&slot->netconnection->message, text);
  }
}
