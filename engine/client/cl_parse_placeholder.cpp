// Readers whose effects come with later work: in-band download data and
// the client-program entity stream.
// Each consumes what its payload is known to hold, so the parser keeps its
// place.
#include "client/cl_parse_local.h"
#include "core/console.h"
#include "core/msg.h"
#include "net/net.h"

bool CL_ParseDownload() {
  Msg_GetLong();  // start
  const int size = CL_ReadUShort();
  unsigned char data[65536];
  if (size > 0) Msg_GetBytes(size, data);
  return true;
}

// The stream's entities are sized by the client-side program alone: with
// none loaded the rest of the message cannot be read.
bool CSMC_ReadEntities() {
  Con_DevPrintText("svc_csmcentities without a client-side program: rest of the message dropped\n");
  msg_read.readcount = net_message.cursize;
  return true;
}

void CL_SetMoveVarsFromStats() {}
