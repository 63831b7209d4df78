// The client builtins: text, prints and commands for one named client,
// colours, spawn parameters, bot clients, client classification, pausing
// and the server info string.
#include <cstring>
#include "core/cmd.h"
#include "core/console.h"
#include "core/info.h"
#include "core/msg.h"
#include "core/sys.h"
#include "host/host.h"
#include "net/net.h"
#include "net/protocol.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "server/sv_spawn.h"
#include "vm/vm.h"
#include "vm/vm_builtins_local.h"

namespace {

// The entity number of the first parameter (entity-number test applied).
int ParmEntityNumber(int n) { return SV_NumForEdict(SV_EDICT_ARG(n)); }

// An active client slot by its player entity number, or none.
ClientSlot* ActiveSlot(int number) {
  // Entity 0 is the world, so players start at 1 and the slot is number - 1: with maxclients 8,
  // entity 8 is slot 7, while 0 and 9 give null. A bad entity argument has become the world by now
  // and is refused here too.
  if (number < 1 || number > svs.maxclients || !svs.clients) return nullptr;
  ClientSlot* slot = &svs.clients[number - 1];
  return slot->active ? slot : nullptr;
}

// A slot by its player entity number whether active or not, or none.
ClientSlot* AnySlot(int number) {
  // Lets a caller tell an empty slot from an entity that is no player, which ActiveSlot reports
  // alike.
  if (number < 1 || number > svs.maxclients || !svs.clients) return nullptr;
  return &svs.clients[number - 1];
}

void CountBuiltinWork(int64_t amount) {
  // Charged to the program function now running; with none there is nothing to charge.
  if (prvm_current->xfunction) prvm_current->xfunction->builtinsprofile += amount;
}

// Makes a slot the current client for the host routines, and puts the
// previous one back.
struct CurrentClient {
  ClientSlot* saved;
  // The host routines called here take no slot and act on host_client_slot; the destructor
  // restores it on early returns too.
  explicit CurrentClient(ClientSlot* slot) : saved(host_client_slot) { host_client_slot = slot; }
  ~CurrentClient() { host_client_slot = saved; }
};

// Shared by the three text builtins, so a text lasts only until the next join.
char joined[16384];

void SendText(ClientSlot* slot, int code, const char* text) {
  // Bots have no connection and are passed over silently.
  if (!slot->netconnection) return;
  Msg_PutByte(&slot->netconnection->message, code);
  Msg_PutString(&slot->netconnection->message, text);
}

}  // namespace

void VM_SV_stuffcmd() {
  VM_CheckParmCount(2, 8, "VM_SV_stuffcmd");
  ClientSlot* slot = ActiveSlot(ParmEntityNumber(0));
  if (!slot) {
    VM_ReportWarning("Can't stuffcmd to a non-client\n");
    return;
  }
  VM_JoinStringParms(1, joined, sizeof(joined));
  CurrentClient current(slot);
  // Passed through "%s" so that a percent sign in the program's text isn't read as a format.
  Host_StuffTextToClient("%s", joined);
}

void VM_SV_sprint() {
  VM_CheckParmCount(2, 8, "VM_SV_sprint");
  int number = ParmEntityNumber(0);
  VM_JoinStringParms(1, joined, sizeof(joined));
  // Text for the world goes to the server console, and so does text for a bad entity number.
  if (number == 0) {
    Con_PrintText(joined);
    return;
  }
  ClientSlot* slot = ActiveSlot(number);
  if (!slot) {
    VM_ReportWarning("tried to sprint to a non-client\n");
    return;
  }
  SendText(slot, svc_print, joined);
}

void VM_SV_centerprint() {
  VM_CheckParmCount(2, 8, "VM_SV_centerprint");
  ClientSlot* slot = ActiveSlot(ParmEntityNumber(0));
  if (!slot) {
    VM_ReportWarning("tried to centerprint to a non-client\n");
    return;
  }
  if (!slot->netconnection) return;
  VM_JoinStringParms(1, joined, sizeof(joined));
  SendText(slot, svc_centerprint, joined);
}

void VM_SV_setspawnparms() {
  VM_CheckParmCount(1, 1, "VM_SV_setspawnparms");
  ClientSlot* slot = ActiveSlot(ParmEntityNumber(0));
  if (!slot) {
    Con_PrintText("tried to setspawnparms on a non-client\n");
    return;
  }
  // Copies from the slot into consecutive program globals, stopping at the smaller of
  // MAX_SPAWN_PARMS and 16.
  for (int i = 0; i < MAX_SPAWN_PARMS && i < 16; i++)
    prvm_current->globals[SvGlobals::spawn_parm1 + i].f = slot->spawn_parms[i];
}

void VM_SV_serverkey() {
  VM_CheckParmCount(1, 1, "VM_SV_serverkey");
  // Static to keep 16 KB off the stack; each call overwrites it.
  static char value[16384];
  InfoString_GetValue(svs.serverinfo, PRVM_GetString(VM_HandleArg(0)), value, sizeof(value));
  prvm_current->globals[OFS_RETURN].i = PRVM_SetTempString(value);
}

void VM_SV_setcolor() {
  VM_CheckParmCount(2, 2, "VM_SV_setcolor");
  int number = ParmEntityNumber(0);
  ClientSlot* slot = ActiveSlot(number);
  if (!slot) {
    Con_PrintText("tried to setcolor a non-client\n");
    return;
  }
  int c = VM_IntArg(1);
  if (VmEdict* e = slot->edict) {
    int field = prvm_current->fieldoffsets.clientcolors;
    // A negative offset means the program has no such field.
    if (field >= 0) e->fields[field].f = static_cast<float>(c);
    // The low four bits plus 1, so 1 to 16: colours 77 (4 * 16 + 13) give team 14.
    e->fields[SvFields::team].f = static_cast<float>((c & 15) + 1);
  }
  slot->colors = c;
  // Clients are told only of a change. The message carries the slot index, so entity 3 is sent as
  // 2.
  if (slot->old_colors != c) {
    slot->old_colors = c;
    Msg_PutByte(&sv.reliable_datagram, svc_updatecolors);
    Msg_PutByte(&sv.reliable_datagram, number - 1);
    Msg_PutByte(&sv.reliable_datagram, c);
  }
}

void VM_SV_clientcommand() {
  VM_CheckParmCount(2, 2, "VM_SV_clientcommand");
  ClientSlot* slot = ActiveSlot(ParmEntityNumber(0));
  if (!slot) {
    Con_PrintText("PF_clientcommand: entity is not a client\n");
    return;
  }
  CurrentClient current(slot);
  Cmd_RunLine(PRVM_GetString(VM_HandleArg(1)), CmdSource_Client);
}

void VM_SV_dropclient() {
  VM_CheckParmCount(1, 1, "VM_SV_dropclient");
  ClientSlot* slot = AnySlot(ParmEntityNumber(0));
  if (!slot) {
    VM_ReportWarning("dropclient: not a client\n");
    return;
  }
  if (!slot->active) {
    VM_ReportWarning("dropclient: that client slot is not connected\n");
    return;
  }
  CurrentClient current(slot);
  Host_DropClient(false);
}

void VM_SV_spawnclient() {
  VM_CheckParmCount(0, 0, "VM_SV_spawnclient");
  CountBuiltinWork(2);
  // Stays 0, the world, when no slot is free.
  prvm_current->globals[OFS_RETURN].i = 0;
  for (int i = 0; i < svs.maxclients && svs.clients; i++) {
    if (svs.clients[i].active) continue;
    CountBuiltinWork(100);
    // The null connection makes this a bot, which VM_SV_clienttype then reports as 2.
    SV_AcceptClient(i, nullptr);
    svs.clients[i].clientconnectcalled = true;
    prvm_current->globals[OFS_RETURN].i = i + 1;
    return;
  }
}

void VM_SV_clienttype() {
  VM_CheckParmCount(1, 1, "VM_SV_clienttype");
  ClientSlot* slot = AnySlot(ParmEntityNumber(0));
  float type = 3;
  // 0 is an empty slot, 1 a connected player, 2 a bot; 3 stays for an entity that is no player.
  if (slot) type = !slot->active ? 0 : !slot->netconnection ? 2 : 1;
  prvm_current->globals[OFS_RETURN].f = type;
}

void VM_SV_pausegame() {
  sv.pausedby = nullptr;  // the program's pause is no player's
  if (VM_FloatArg(0) != 0) {
    sv.paused = true;
    // Pausing again while paused restarts this time.
    sv.pausedstart = Sys_DoubleTime();
  } else if (sv.paused) {
    sv.paused = false;
    sv.pausedstart = 0;
  }
  // Sent on each call, even when the state did not change.
  Msg_PutByte(&sv.reliable_datagram, svc_setpause);
  Msg_PutByte(&sv.reliable_datagram, sv.paused ? 1 : 0);
}
