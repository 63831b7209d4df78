// A random client program loaded the way a client loads the one a server
// announced (CL_VM_Init with its CRC and size), then each of its entry
// points run once: start, input, console command, print and server text,
// and a short entity stream. Every run has a budget of statements (see
// fuzz_vm.h). Programs that call builtins outside a set that touches no
// window, sound, file or command buffer are passed over, so a finding is the
// loader's, the interpreter's or the entry points'. Every entry point must
// leave no instance current and the stacks empty. The client is started as
// the program starts it, and every input leaves it as it found it.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/client.h"
#include "client/client_session.h"
#include "core/bytes.h"
#include "core/cvar.h"
#include "core/msg.h"
#include "csprogs/csprogs.h"
#include "fuzz_support.h"
#include "fuzz_vm.h"
#include "host/host.h"
#include "model/model.h"
#include "net/net.h"
#include "net/upper/net_upper.h"

namespace {

// Math, strings, conversions, entity search and lifetime, tokenizing,
// string buffers, extension checks, errors and the two entity-drawing
// builtins.
constexpr int allowed_builtins[] = {
    9,   10,  11,  12,  13,  15,  18,  25,  26,  27,  36,  37,  38,  43,  47,  51,  60,  61,  62,  65,  81,  94,
    95,  96,  97,  98,  99,  114, 115, 116, 117, 118, 119, 218, 221, 222, 223, 224, 225, 226, 227, 228, 229, 230,
    301, 302, 339, 353, 402, 403, 432, 441, 442, 449, 450, 459, 460, 461, 462, 463, 464, 465, 466, 467, 468, 469,
    471, 472, 473, 474, 475, 476, 477, 479, 480, 481, 484, 485, 494, 496, 497, 498, 499, 510, 511, 512, 514, 515,
    516, 532, 627};

bool Allowed(int number) {
  for (int n : allowed_builtins)
    if (n == number) return true;
  return false;
}

// Every builtin function record of the file names an allowed number.
bool CallsOnlyAllowedBuiltins(const uint8_t* data, size_t size) {
  if (size < 60) return false;
  const int64_t ofs = Bytes_LittleLong(data + 32), count = Bytes_LittleLong(data + 36);
  if (ofs < 0 || count < 0 || count > 100000 || ofs + count * 36 > static_cast<int64_t>(size)) return true;  // refused by the loader
  for (int64_t i = 0; i < count; i++) {
    const int32_t first = Bytes_LittleLong(data + ofs + 36 * i);
    if (first < 0 && (first == INT32_MIN || !Allowed(-first))) return false;
  }
  return true;
}

void StartClient() {
  static bool started;
  if (started) return;
  started = true;
  Fuzz_StartClient();
  Fuzz_MarkStart();
}

void Check() {
  if (prvm_current) abort();
  const VmInstance* prog = &prvm_instances[PRVM_CLIENTPROG];
  if (prog->loaded && (prog->depth != 0 || prog->localstack_used != 0)) abort();
}

void Run(void (*step)()) {
  FuzzVm_BeginRun();
  step();
  prvm_current = &prvm_instances[PRVM_CLIENTPROG];
  FuzzVm_EndRun();
  prvm_current = nullptr;
  Check();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzVm_Start();
  StartClient();
  if (!CallsOnlyAllowedBuiltins(data, size)) return 0;
  CL_ResetLevelState();
  Fuzz_FillMemoryFile(data, size);
  Cvar_SetQuick(&csmc_progname, "progs.dat");
  Cvar_SetQuickFloat(&csmc_progsize, static_cast<float>(size));
  Cvar_SetQuickFloat(&csmc_progcrc, static_cast<float>(Crc16_Block(data, size)));
  Run([] { CL_VM_Init(); });
  Run([] { CL_VM_PassInput(true, 'a', 'a'); });
  Run([] { CL_VM_PassInput(false, 'a', 'a'); });
  Run([] { CL_VM_OfferCommand("fuzzcommand 1 2"); });
  Run([] { CL_VM_OfferPrint("partial "); });
  Run([] { CL_VM_OfferPrint("line\n"); });
  Run([] { CL_VM_OfferCenterPrint("centre"); });
  Run([] { CL_VM_OfferStuffText("echo stuffed\n", CmdSource_Server); });
  if (CL_VM_Loaded()) {
    static unsigned char stream[] = {1, 0, 2, 0, 1, 0, 1, 0x80, 0, 0};
    const SizeBuffer saved = net_message;
    net_message.data = stream;
    net_message.cursize = net_message.maxsize = sizeof(stream);
    msg_read = MsgReadState{0, 0};
    Run([] { CSMC_ReadEntities(); });
    net_message = saved;
  }
  Run([] { CL_VM_Unload(); });
  if (PRVM_ProgLoaded(PRVM_CLIENTPROG)) abort();
  Fuzz_RestoreStart();
  return 0;
}
