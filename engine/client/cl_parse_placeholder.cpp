// Readers whose effects come with later work: in-band download data.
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
