// The client side of the client-program entity stream (svc_csmcentities):
// entity numbers, each a removal (0x8000 added) or followed by data only
// the client-side program can read, up to the terminating 0.
#include "client/cl_parse_local.h"
#include "core/console.h"
#include "core/msg.h"
#include "host/host.h"
#include "menu/csprogs.h"
#include "net/net.h"

bool CSMC_ReadEntities() {
  for (;;) {
    const int word = CL_ReadUShort();
    if (word <= 0) return true;  // the end, or cut short (the message loop reports that)
    const int number = word & 0x7FFF;
    if (number == 0) {
      Host_RaiseError("CSMC_ReadEntities: invalid entity number 0");
      return false;
    }
    if (word & 0x8000) {
      CL_VM_RemoveEntity(number);
      continue;
    }
    if (!CL_VM_ReadEntityUpdate(number)) {
      // Only the program knows how long the entity's data is.
      if (developer.integer)
        Con_DevPrintText("svc_csmcentities without a client-side program: rest of the message dropped\n");
      msg_read.readcount = net_message.cursize;
      return true;
    }
    if (CL_ReadFailed()) return true;
  }
}
