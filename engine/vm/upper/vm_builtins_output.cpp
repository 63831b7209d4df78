// Builtins that print to players, show the centred message, play and
// precache sounds and request a level change.
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/msg.h"
#include "core/text.h"
#include "host/host.h"
#include "hud/screen.h"
#include "net/net.h"
#include "server/server.h"
#include "sound/sound.h"
#include "vm/upper/vm_upper.h"
#include "vm/vm_builtins_local.h"

// Joins a program's string arguments or formats a command in one shared buffer, then hands the
// text to the server's players, one client's message, the screen or the command buffer. Each use
// overwrites the buffer, so its text holds only until the next builtin that fills it. The sound
// builtins leave it alone and pass the name argument straight to the sound code.
static char vm_output_text[VM_BUILTIN_TEXT_SIZE];

void VM_bprint() {
  if (!sv.active) {
    VM_ReportWarning("VM_bprint: game is not server(%s) !\n", PRVM_Name());
    return;
  }
  VM_JoinStringParms(0, vm_output_text, sizeof(vm_output_text));
  Host_BroadcastPrint(vm_output_text);
}

void VM_sprint() {
  if (!VM_CheckArgs(1, 8, "VM_sprint")) return;
  int client = VM_IntArg(0);
  // The range and the null table are tested before the slot is indexed.
  if (!sv.active || client < 0 || client >= svs.maxclients || !svs.clients || !svs.clients[client].active) {
    VM_ReportWarning("VM_sprint: %s: invalid client or server is not active !\n", PRVM_Name());
    return;
  }
  NetConnection* connection = svs.clients[client].netconnection;
  // An active slot can lack a connection; it is skipped without a warning.
  if (!connection) return;
  VM_JoinStringParms(1, vm_output_text, sizeof(vm_output_text));
  Msg_PutByte(&connection->message, svc_print);
  Msg_PutString(&connection->message, vm_output_text);
}

void VM_centerprint() {
  if (!VM_CheckArgs(1, 8, "VM_centerprint")) return;
  VM_JoinStringParms(0, vm_output_text, sizeof(vm_output_text));
  SCR_SetCenterMessage(vm_output_text);
}

void VM_localsound() {
  if (!VM_CheckArgs(1, 1, "VM_localsound")) return;
  const char* name = VM_StringArg(0);
  if (S_LocalSound(name)) {
    VM_ReturnFloat(1.0f);
    return;
  }
  VM_ReportWarning("VM_localsound: Failed to play %s for %s !\n", name, PRVM_Name());
  VM_ReturnFloat(-4.0f);
}

void VM_precache_sound() {
  if (!VM_CheckArgs(1, 1, "VM_precache_sound")) return;
  const char* name = VM_StringArg(0);
  // The script gets its own string handle back, whether or not the sound loads.
  VM_ReturnInt(VM_HandleArg(0));
  if (snd_initialized.integer && !S_SfxIsPlayable(S_PrecacheSound(name, true, true)))
    VM_ReportWarning("VM_precache_sound: Failed to load %s for %s\n", name, PRVM_Name());
}

void VM_changelevel() {
  if (!VM_CheckArgs(1, 1, "VM_changelevel")) return;
  if (!sv.active) {
    VM_ReportWarning("VM_changelevel: game is not server (%s)\n", PRVM_Name());
    return;
  }
  // One change per level: the flag is cleared when the next map spawns.
  if (sv.changelevel_issued) return;
  // Set before the command is queued, so a second call in the same level adds nothing.
  sv.changelevel_issued = true;
  Text_Snprintf(vm_output_text, sizeof(vm_output_text), "changelevel %s\n", VM_StringArg(0));
  Cbuf_AddText(vm_output_text);
}
