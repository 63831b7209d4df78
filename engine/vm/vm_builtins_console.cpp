// Builtins that print to the console and queue console commands, and the
// file precache, which only hands its name back.
#include "core/cmd.h"
#include "core/console.h"
#include "vm/vm_builtins_local.h"

static char vm_console_text[VM_BUILTIN_TEXT_SIZE];

void VM_dprint() {
  if (!VM_CheckArgs(1, 8, "VM_dprint")) return;
  VM_JoinStringParms(0, vm_console_text, sizeof(vm_console_text));
  Con_DevPrintText(vm_console_text);
}

void VM_localcmd() {
  if (!VM_CheckArgs(1, 8, "VM_localcmd")) return;
  VM_JoinStringParms(0, vm_console_text, sizeof(vm_console_text));
  Cbuf_AddText(vm_console_text);
}

void VM_precache_file() {
  if (!VM_CheckArgs(1, 1, "VM_precache_file")) return;
  VM_ReturnInt(VM_HandleArg(0));
}
