// Client messages to a connected slot of a running server with the sample
// game's program: the first input byte picks the map's protocol (bits 0-1),
// whether the slot starts spawned (bit 2) and whether a physics frame and
// the per-frame send follow every message (bit 3); the rest is a list of
// messages, each a 16-bit length and its bytes. A dropped client is
// accepted again, so later messages still meet a slot. Every input ends
// with the slots closed, the program unloaded and the server cleared.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "core/cvar.h"
#include "fuzz_support.h"
#include "fuzz_vm.h"
#include "host/host.h"
#include "model/model.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "nfasm.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "server/sv_spawn.h"

static std::vector<unsigned char> program;
static ClientSlot slots[2];

static void Prepare() {
  if (!program.empty()) return;
  FuzzVm_Start();
  Host_RegisterSignonCommands();
  std::ifstream in(NF_SAMPLE_PROGRAM_SOURCE);
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  NfAsmOptions options;
  options.crc = SV_PROGHEADER_CRC;
  std::string error;
  if (source.empty() || !NfAsm_Assemble(source, "progs.nfa", options, &program, nullptr, &error)) {
    fprintf(stderr, "sample program: %s\n", error.c_str());
    abort();
  }
  Fuzz_FillMemoryFile(program.data(), program.size());
  sv_builtins = SV_BuiltinTable();
  sv_numbuiltins = SV_NUM_BUILTINS;
  Cvar_Set("sv_clmovement_inputtimeout", "0.2");
  Fuzz_MarkStart();
}

static void Accept() {
  NetAddress address;
  KTNET_AddressFromPort(&address, NETADDRESSTYPE_LOOP, 7);
  SV_AcceptClient(0, NetConn_Open(nullptr, &address));
}

static const ProtocolVersion protocols[4] = {PROTOCOL_NF7, PROTOCOL_NF6, PROTOCOL_NF5, PROTOCOL_MORVO};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Prepare();
  FuzzInput in{data, size};
  uint8_t mode = in.Byte();

  sv.protocol = protocols[mode & 3];
  snprintf(sv.name, sizeof(sv.name), "fuzz");
  snprintf(sv.worldname, sizeof(sv.worldname), "maps/fuzz.bsp");
  svs.clients = slots;
  svs.maxclients = 2;
  if (!SV_LoadServerProgram("progs.dat")) abort();
  const float mins[3] = {-4096, -4096, -4096}, maxs[3] = {4096, 4096, 4096};
  World_ConfigureAreaGrid(&sv.world, sv.worldname, mins, maxs);
  if (prvm_current->num_edicts < 3) prvm_current->num_edicts = 3;
  sv.time = 1;
  sv.frametime = 0.05;
  sv.active = true;
  sv.state = 1;
  Accept();
  if (mode & 4) {
    slots[0].spawned = true;
    slots[0].signon_stage = SIGNON_DONE;
  }

  static unsigned char message[65536];
  for (int n = 0; n < 64 && in.size; n++) {
    size_t length = in.Short();
    if (length > in.size) length = in.size;
    memcpy(message, in.data, length);
    in.data += length;
    in.size -= length;
    net_message.data = message;
    net_message.maxsize = sizeof(message);
    net_message.cursize = static_cast<int>(length);
    Msg_StartReading();
    prvm_current = SV_ServerVM();
    host_client_slot = &slots[0];
    SV_ReadClientMessage();
    if (!prvm_current) break;  // a program error ended the map
    if (mode & 8) {
      SV_Physics();
      if (!prvm_current) break;
      SV_SendClientMessages();
    }
    if (!slots[0].active) Accept();
  }

  Fuzz_RestoreStart();
  return 0;
}
