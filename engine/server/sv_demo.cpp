// Per-client demos: a file per connected client, below the write
// directory, of everything that client is sent, in the client's own demo
// format (a first line with the forced track, then records of a length,
// the view angles and the message), closed with a disconnect record.
#include <cctype>
#include <cstring>
#include "core/bytes.h"
#include "core/console.h"
#include "core/sys.h"
#include "core/text.h"
#include "fs/fs.h"
#include "net/net.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_progs.h"

// Every record passes through SV_AppendClientDemo, and the slot's demo_file is the only recording
// state: null means no demo is open, and the writers then do nothing. Beginning a demo opens the
// file and writes the track line, so it has to come before any record. Ending one appends a last
// record and then clears the handle. The automatic restart ends the old demo first and begins
// another under a name built from the time, map, entity number and address.
constexpr uint32_t DEMO_CLIENTDATA_BIT = 0x80000000u;

// The slot must point into svs.clients, as its index comes from pointer subtraction: the first
// slot gives 1.
static int EntityNumberOf(const ClientSlot* slot) { return static_cast<int>(slot - svs.clients) + 1; }

static const char* AddressOf(const ClientSlot* slot, char* text, size_t size) {
  if (slot->netconnection)
    KTNET_AddressToString(&slot->netconnection->peeraddress, text, size, 1);
  else
    Text_Snprintf(text, size, "%s", slot->netaddress);
  return text;
}

void SV_BeginClientDemo(ClientSlot* slot, const char* filename, int forcetrack) {
  if (slot->demo_file) return;
  char name[128];
  Text_Snprintf(name, sizeof(name), "%s", filename);
  FS_AddMissingExtension(name, ".dem", sizeof(name));
  char address[128];
  Con_PrintFormat("Recording demo for # %d (%s) to %s\n", EntityNumberOf(slot),
                  AddressOf(slot, address, sizeof(address)), name);
  slot->demo_file = FS_OpenRealFile(name, "wb", false);
  // On failure the handle stays null, so later appends for this slot return at once.
  if (!slot->demo_file) {
    Con_PrintText("ERROR: couldn't open.\n");
    return;
  }
  FS_PrintFormat(slot->demo_file, "%i\n", forcetrack);
}

void SV_AppendClientDemo(ClientSlot* slot, const unsigned char* data, int length, bool clientdata) {
  // Dropping lengths below 1 also keeps a negative length from setting the top bit, which marks
  // client data.
  if (!slot->demo_file || length <= 0) return;
  unsigned char head[16];
  uint32_t word = static_cast<uint32_t>(length) | (clientdata ? DEMO_CLIENTDATA_BIT : 0);
  Bytes_StoreLittleLong(head, word);
  // Read from the server's own instance: records are also written while
  // another instance is current, or none.
  float angles[3] = {0, 0, 0};
  const VmInstance* prog = &prvm_instances[PRVM_SERVERPROG];
  int number = EntityNumberOf(slot);
  // If the server program, the edict or the angle fields can't be read, the record is still
  // written, with zero angles.
  if (PRVM_ProgLoaded(PRVM_SERVERPROG) && prog->edicts && number < prog->num_edicts &&
      SvFields::view_angles + 2 < prog->entityfields)
    for (int i = 0; i < 3; i++) angles[i] = prog->edicts[number].fields[SvFields::view_angles + i].f;
  for (int i = 0; i < 3; i++) {
    uint32_t bits;
    memcpy(&bits, &angles[i], sizeof(bits));
    Bytes_StoreLittleLong(head + 4 + 4 * i, bits);
  }
  FS_WriteBytes(slot->demo_file, head, sizeof(head));
  FS_WriteBytes(slot->demo_file, data, length);
}

void SV_EndClientDemo(ClientSlot* slot) {
  if (!slot->demo_file) return;
  static const unsigned char disconnect[1] = {svc_disconnect};
  // This must come before the close, because appending needs the open handle.
  SV_AppendClientDemo(slot, disconnect, 1, false);
  FS_CloseFile(slot->demo_file);
  slot->demo_file = nullptr;
  char address[128];
  Con_PrintFormat("Stopped recording demo for # %d (%s)\n", EntityNumberOf(slot),
                  AddressOf(slot, address, sizeof(address)));
}

void SV_WriteDemoViewpointComment(ClientSlot* slot) {
  if (!slot->demo_file) return;
  unsigned char text[256];
  int length = Text_Snprintf(reinterpret_cast<char*>(text) + 1, sizeof(text) - 1,
                             "\n// this demo contains the point of view of: %s\n", slot->name);
  if (length < 0) return;
  // Capped at 254, so that the code byte, the text and its zero fill at most the 256 bytes of the
  // buffer.
  if (length > static_cast<int>(sizeof(text)) - 2) length = static_cast<int>(sizeof(text)) - 2;
  text[0] = svc_stufftext;
  SV_AppendClientDemo(slot, text, length + 2, false);  // code, text and its terminating zero
}

void SV_RestartAutoDemo(ClientSlot* slot) {
  SV_EndClientDemo(slot);
  // Tested after the old demo is closed, so turning the setting off still ends a running demo at
  // the next restart.
  if (!sv_autodemo_perclient.integer || !slot->netconnection) return;
  char map[128];
  const char* world = sv.worldmodel ? sv.worldmodel->name : sv.worldname;
  FS_CopyWithoutExtension(FS_BaseNameOf(world), map, sizeof(map));
  char address[128];
  AddressOf(slot, address, sizeof(address));
  // Dots, colons and slashes all become dashes, so the address can't add a directory to the file
  // name. The cast is needed because isalnum is undefined for negative char values.
  for (char* p = address; *p; p++)
    if (!isalnum(static_cast<unsigned char>(*p))) *p = '-';
  char name[1024];
  Text_Snprintf(name, sizeof(name), "%s_%s_%d_%s.dem", Sys_FormatLocalTime(sv_autodemo_perclient_nameformat.string),
                map, EntityNumberOf(slot), address);
  SV_BeginClientDemo(slot, name, -1);
}
