// Builtins that turn numbers, vectors, entities and the clock into text and
// back, and the debugging aids a program can call: entity and stack dumps,
// the tracing switches and forced stops.
#include <cstdlib>
#include <ctime>
#include "core/cmd.h"
#include "core/text.h"
#include "vm/vm_builtins_local.h"

static char vm_convert_text[VM_BUILTIN_TEXT_SIZE];

void VM_ftos() {
  if (!VM_CheckArgs(1, 1, "VM_ftos")) return;
  float v = VM_FloatArg(0);
  char text[128];
  // Whole numbers that fit a 32-bit integer print without decimals; the
  // range test keeps 2^31 and beyond from printing as the clamped integer.
  if (v >= -2147483648.0f && v < 2147483648.0f && v == static_cast<float>(static_cast<int32_t>(v)))
    Text_Snprintf(text, sizeof(text), "%i", static_cast<int>(static_cast<int32_t>(v)));
  else
    Text_Snprintf(text, sizeof(text), "%f", static_cast<double>(v));
  VM_ReturnTempString(text);
}

void VM_vtos() {
  if (!VM_CheckArgs(1, 1, "VM_vtos")) return;
  float v[3];
  VM_VectorArg(0, v);
  char text[512];
  Text_Snprintf(text, sizeof(text), "'%5.1f %5.1f %5.1f'", static_cast<double>(v[0]), static_cast<double>(v[1]),
                static_cast<double>(v[2]));
  VM_ReturnTempString(text);
}

void VM_etos() {
  if (!VM_CheckArgs(1, 1, "VM_etos")) return;
  VmEdict* edict = VM_EDICT_ARG(0);
  if (!edict) return;
  char text[128];
  Text_Snprintf(text, sizeof(text), "entity %i", PRVM_NUM_FOR_EDICT(edict));
  VM_ReturnTempString(text);
}

void VM_stof() {
  if (!VM_CheckArgs(1, 8, "VM_stof")) return;
  VM_JoinStringParms(0, vm_convert_text, sizeof(vm_convert_text));
  VM_ReturnFloat(static_cast<float>(strtod(vm_convert_text, nullptr)));
}

void VM_itof() {
  if (!VM_CheckArgs(1, 1, "VM_itof")) return;
  VM_ReturnFloat(static_cast<float>(VM_HandleArg(0)));
}

void VM_ftoe() {
  if (!VM_CheckArgs(1, 1, "VM_ftoe")) return;
  VmInstance* prog = prvm_current;
  int32_t n = VM_IntArg(0);
  int32_t result = 0;
  // Numbers up to the protocol's entity limit go through the number check.
  if (n >= 0 && n < 32768) {
    VmEdict* edict = PRVM_EDICT_NUM(n);
    if (prvm_current != prog) return;
    if (!edict->priv->free) result = PRVM_NUM_FOR_EDICT(edict);
  }
  VM_ReturnInt(result);
}

void VM_etof() {
  if (!VM_CheckArgs(1, 1, "VM_etof")) return;
  VmEdict* edict = VM_EDICT_ARG(0);
  if (!edict) return;
  VM_ReturnFloat(static_cast<float>(PRVM_NUM_FOR_EDICT(edict)));
}

void VM_strftime() {
  if (!VM_CheckArgs(2, 8, "VM_strftime")) return;
  bool local = VM_FloatArg(0) != 0.0f;
  VM_JoinStringParms(1, vm_convert_text, sizeof(vm_convert_text));
  time_t now = time(nullptr);
  struct tm parts;
  if (!(local ? localtime_r(&now, &parts) : gmtime_r(&now, &parts))) {
    VM_ReturnInt(0);
    return;
  }
  static char text[VM_BUILTIN_TEXT_SIZE];
  // A result that does not fit leaves 0 characters: the empty text.
  size_t length = strftime(text, sizeof(text), vm_convert_text, &parts);
  text[length] = 0;
  VM_ReturnTempString(text);
}

void VM_coredump() {
  if (!VM_CheckArgs(0, 0, "VM_coredump")) return;
  Cbuf_AddText("prvm_edicts ");
  Cbuf_AddText(PRVM_Name());
  Cbuf_AddText("\n");
}

void VM_eprint() {
  if (!VM_CheckArgs(1, 1, "VM_eprint")) return;
  VmEdict* edict = VM_EDICT_ARG(0);
  if (!edict) return;
  PRVM_ED_PrintEdict(edict, nullptr);
}

void VM_stackdump() {
  if (!VM_CheckArgs(0, 0, "VM_stackdump")) return;
  PRVM_PrintStackTrace();
}

void VM_crash() {
  if (!VM_CheckArgs(0, 0, "VM_crash")) return;
  prvm_current->Error("Crash called by %s", PRVM_Name());
}

void VM_traceon() {
  if (!VM_CheckArgs(0, 0, "VM_traceon")) return;
  prvm_current->trace = 1;
}

void VM_traceoff() {
  if (!VM_CheckArgs(0, 0, "VM_traceoff")) return;
  prvm_current->trace = 0;
}

void VM_breakstatement() { prvm_current->Error("%s: break statement", PRVM_Name()); }
