// The Write builtins: the server program composes messages of its own,
// value by value, into the buffer its destination number selects.
#include "core/msg.h"
#include "host/image.h"
#include "net/net.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "server/sv_spawn.h"
#include "vm/vm.h"
#include "vm/vm_builtins_local.h"

SizeBuffer* sv_cull_message;

namespace {

enum : int { DEST_BROADCAST = 0, DEST_ONE = 1, DEST_ALL = 2, DEST_INIT = 3, DEST_ENTITIES = 5 };

// A target that is not a connected client falls back to the reliable
// broadcast buffer, never into some other slot's message.
SizeBuffer* TargetClientMessage() {
  VmEdict* target = PRVM_EdictNumChecked(prvm_current->globals[SvGlobals::message_target].i, "svvm_cmds", __LINE__);
  int number = SV_NumForEdict(target);
  if (number >= 1 && number <= svs.maxclients) {
    ClientSlot* slot = &svs.clients[number - 1];
    if (slot->active && slot->netconnection) return &slot->netconnection->message;
  }
  VM_ReportWarning("WriteDest: tried to write to non-client\n");
  return &sv.reliable_datagram;
}

// Null: nothing to write into (the write is skipped).
SizeBuffer* WriteDest() {
  int dest = VM_IntArg(0);
  switch (dest) {
    case DEST_BROADCAST: return &sv.datagram;
    case DEST_ONE: return TargetClientMessage();
    case DEST_ALL: return &sv.reliable_datagram;
    case DEST_INIT: return &sv.signon;
    case DEST_ENTITIES: return sv_cull_message;  // null outside an entity pass
    default:
      VM_ReportWarning("WriteDest: bad destination\n");
      return &sv.reliable_datagram;
  }
}

}  // namespace

void VM_SV_WriteByte() {
  VM_CheckParmCount(2, 2, "VM_SV_WriteByte");
  if (SizeBuffer* sb = WriteDest()) Msg_PutByte(sb, VM_IntArg(1));
}

void VM_SV_WriteChar() {
  VM_CheckParmCount(2, 2, "VM_SV_WriteChar");
  if (SizeBuffer* sb = WriteDest()) Msg_PutChar(sb, VM_IntArg(1));
}

void VM_SV_WriteShort() {
  VM_CheckParmCount(2, 2, "VM_SV_WriteShort");
  if (SizeBuffer* sb = WriteDest()) Msg_PutShort(sb, VM_IntArg(1));
}

void VM_SV_WriteLong() {
  VM_CheckParmCount(2, 2, "VM_SV_WriteLong");
  if (SizeBuffer* sb = WriteDest()) Msg_PutLong(sb, VM_IntArg(1));
}

void VM_SV_WriteCoord() {
  VM_CheckParmCount(2, 2, "VM_SV_WriteCoord");
  if (SizeBuffer* sb = WriteDest()) Msg_PutCoord(sb, VM_FloatArg(1), sv.protocol);
}

void VM_SV_WriteAngle() {
  VM_CheckParmCount(2, 2, "VM_SV_WriteAngle");
  if (SizeBuffer* sb = WriteDest()) Msg_PutAngle(sb, VM_FloatArg(1), sv.protocol);
}

void VM_SV_WriteString() {
  VM_CheckParmCount(2, 2, "VM_SV_WriteString");
  if (SizeBuffer* sb = WriteDest()) Msg_PutString(sb, PRVM_GetString(VM_HandleArg(1)));
}

void VM_SV_WriteUnterminatedString() {
  VM_CheckParmCount(2, 2, "VM_SV_WriteUnterminatedString");
  if (SizeBuffer* sb = WriteDest()) Msg_PutRawString(sb, PRVM_GetString(VM_HandleArg(1)));
}

void VM_SV_WriteEntity() {
  VM_CheckParmCount(2, 2, "VM_SV_WriteEntity");
  VmEdict* e = SV_EDICT_ARG(1);
  if (SizeBuffer* sb = WriteDest()) Msg_PutShort(sb, SV_NumForEdict(e));
}

// The name, then the picture as JPEG within the byte budget (size 0 when
// none can be made); each part selects its destination again.
void VM_SV_WritePicture() {
  VM_CheckParmCount(3, 3, "VM_SV_WritePicture");
  const char* name = PRVM_GetString(VM_HandleArg(1));
  unsigned budget = static_cast<unsigned>(VM_IntArg(2));
  if (budget > 65535) budget = 65535;
  if (SizeBuffer* sb = WriteDest()) Msg_PutString(sb, name);
  unsigned char* block = nullptr;
  size_t size = 0;
  if (!Image_CompressJPEGCached(name, static_cast<int>(budget), &block, &size) || !block) size = 0;
  if (size > 65535) size = 0;
  if (SizeBuffer* sb = WriteDest()) Msg_PutShort(sb, static_cast<int>(size));
  if (size)
    if (SizeBuffer* sb = WriteDest()) SZ_Append(sb, block, static_cast<int>(size));
}
