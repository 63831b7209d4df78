// The builtins of server state, the client's connection, commands run for a
// client slot, HTTP requests and the network's extended responses. The
// menu's numbers are here too, for its table to take.
#include <strings.h>
#include <cstring>
#include <string>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/sys.h"
#include "core/text.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server.h"
#include "vm/prvm_local.h"
#include "vm/vm_builtins.h"
#include "vm/upper/vm_upper.h"
#include "vm/vm_strings.h"

static void VM_ReturnFloat(float f) { prvm_current->globals[OFS_RETURN].f = f; }

void VM_serverstate() {
  VM_CheckParmCount(0, 0, "VM_serverstate");
  VM_ReturnFloat(sv.active && (svs.maxclients >= 2 || Sys_IsDedicated()) ? 1.0f : 0.0f);
}

void VM_clientcount() {
  VM_CheckParmCount(0, 0, "VM_clientcount");
  VM_ReturnFloat(static_cast<float>(svs.maxclients));
}

void VM_clientstate() {
  VM_CheckParmCount(0, 0, "VM_clientstate");
  switch (cls.state) {
    case ca_uninitialized:
    case ca_dedicated:
      VM_ReturnFloat(0);
      break;
    case ca_disconnected:
      VM_ReturnFloat(1);
      break;
    case ca_connected:
      VM_ReturnFloat(2);
      break;
  }
}

void VM_clcommand() {
  VM_CheckParmCount(2, 2, "VM_clcommand");
  int n = PRVM_TruncToInt(PRVM_G_FLOAT(OFS_PARM0));
  if (!sv.active || n < 0 || n >= svs.maxclients || !svs.clients || !svs.clients[n].active) {
    VM_ReportWarning("VM_clientcommand: %s: invalid client/server is not active !\n", PRVM_Name());
    return;
  }
  // Copied first: running the command may reuse the temporary strings.
  std::string line = PRVM_G_STRING(OFS_PARM1);
  ClientSlot* previous = host_client_slot;
  host_client_slot = &svs.clients[n];
  {
    // A client's commands are server code: they work on the server's
    // program (a kill runs its ClientKill), not on the caller's.
    SvProgramEntry entry;
    Cmd_RunLine(line.c_str(), CmdSource_Client);
  }
  host_client_slot = previous;
}

static void VM_PopExtResponse(const char* text) {
  VM_CheckParmCount(0, 0, "VM_argv");
  prvm_current->globals[OFS_RETURN].i = text ? PRVM_SetTempString(text) : 0;
}

void VM_SV_popextresponse() { VM_PopExtResponse(NetConn_TakeServerExtResponse()); }
void VM_popextresponse() { VM_PopExtResponse(NetConn_TakeClientExtResponse()); }

void VM_netaddress_resolve() {
  VM_CheckParmCount(1, 2, "VM_netaddress_resolve");
  VmInstance* prog = prvm_current;
  int port = prog->argc >= 2 ? PRVM_TruncToInt(PRVM_G_FLOAT(OFS_PARM1)) : 0;
  NetAddress address;
  char text[128] = "";
  if (KTNET_AddressFromString(&address, PRVM_G_STRING(OFS_PARM0), port) &&
      !KTNET_AddressToString(&address, text, sizeof(text), prog->argc >= 2))
    text[0] = 0;
  prog->globals[OFS_RETURN].i = PRVM_SetTempString(text);
}

// ---- uri_get ----

// The host part of a URI: after "://" and any "user@", up to the port, path,
// query or fragment; a bracketed address keeps its brackets.
static bool VM_UriHost(const char* uri, char* host, size_t size) {
  const char* start = strstr(uri, "://");
  if (!start) return false;
  start += 3;
  const char* end = start + strcspn(start, "/?#");
  for (const char* p = start; p < end; p++)
    if (*p == '@') start = p + 1;
  const char* stop = start;
  if (*start == '[') {
    while (stop < end && *stop != ']') stop++;
    if (stop < end) stop++;
  } else {
    while (stop < end && *stop != ':') stop++;
  }
  size_t n = static_cast<size_t>(stop - start);
  if (!n || n >= size) return false;
  memcpy(host, start, n);
  host[n] = 0;
  return true;
}

static bool VM_HostListed(const char* host, const char* list) {
  const char* p = list;
  size_t length = strlen(host);
  while (*p) {
    while (*p == ' ') p++;
    size_t n = strcspn(p, " ");
    if (n == length && !strncasecmp(p, host, n)) return true;
    p += n;
  }
  return false;
}

// What a server may make its client-side program fetch: the host it is
// served from, or a host the player listed.
static bool VM_ClientMayFetch(const char* uri) {
  char host[256];
  if (!VM_UriHost(uri, host, sizeof(host))) return false;
  if (VM_HostListed(host, csmc_uri_allowedhosts.string)) return true;
  if (cls.state != ca_connected || !cls.connection) return false;
  const NetAddress* server = &cls.connection->peeraddress;
  NetAddress target;
  if (host[0] == '[' || !KTNET_AddressFromString(&target, host, 0)) return false;
  if (target.addresstype != NETADDRESSTYPE_INET4) return false;
  // A game over the loopback is served from this machine.
  if (server->addresstype == NETADDRESSTYPE_LOOP) return target.ip[0] == 127;
  return server->addresstype == NETADDRESSTYPE_INET4 && !memcmp(server->ip, target.ip, 4);
}

static void VM_UriGetDone(int status, size_t length, void* context) {
  VM_UriGetFinished(status, length, static_cast<VmUriTransfer*>(context));
}

void VM_uri_get() {
  VmInstance* prog = prvm_current;
  if (!prog->funcoffsets.URI_Get_Callback)
    prog->Error("uri_get called by %s without URI_Get_Callback defined", PRVM_Name());
  VM_CheckParmCount(2, 2, "VM_uri_get");
  const char* uri = PRVM_G_STRING(OFS_PARM0);
  int instance = PRVM_CurrentProgNumber();
  prog->globals[OFS_RETURN].f = 0;
  if (instance == PRVM_CLIENTPROG && !VM_ClientMayFetch(uri)) {
    Con_PrintFormat("uri_get: %s is neither on the connected server's host nor in csmc_uri_allowedhosts; refused\n",
                    uri);
    return;
  }
  auto* transfer = static_cast<VmUriTransfer*>(MEM_ALLOC(Mem_ZonePool, sizeof(VmUriTransfer)));
  transfer->instance = instance;
  transfer->starttime = prog->starttime;
  transfer->id = PRVM_G_FLOAT(OFS_PARM1);
  // Redirects could lead a client-side request off the hosts checked above.
  bool follow = instance != PRVM_CLIENTPROG;
  if (!Curl_BeginToMemory(uri, reinterpret_cast<unsigned char*>(transfer->buffer), sizeof(transfer->buffer),
                          VM_UriGetDone, transfer, follow)) {
    MEM_FREE(transfer);
    return;
  }
  prog->globals[OFS_RETURN].f = 1;
}
