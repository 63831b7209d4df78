// Interpreter speed: four loops (float arithmetic, entity field reads and
// writes, program function calls, builtin calls) run in the server VM,
// reported as statements per second. The same loops then run in Lua 5.4
// (vm_bench.lua beside this file, through Debian's lua5.4), and in LuaJIT's
// interpreter (luajit -joff) when it is installed, and the ratios of loop
// iterations per second are printed: above 1 the VM is faster.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include "core/args.h"
#include "core/cvar.h"
#include "host/host.h"
#include "nfasm.h"
#include "server/sv_progs.h"
#include "vm/vm.h"

namespace {

// Loop iterations per run of the program (well below the runaway limit).
constexpr int kLoops = 100000;

// Each function loops n times, and n must equal kLoops, which RunLoop uses to work out the rates.
// The statements per pass are also repeated by hand in the BM_ functions below, so a change to a
// loop body needs the same change there. The opening stores and the final done are left out of
// those counts. StartVm fills in ent, and addone's number 5 is its index in the builtin table.
const char* const kProgram = R"(
field float health
global entity ent
global float acc
global float i
global float n = 100000
global float c
global float t
global float half = 0.5
global pointer p
builtin addone 5 (float x)
function arith()
  store_f 0, i
  store_f 0, acc
top:
  mul_f acc, half, t
  add_f t, i, acc
  add_f i, 1, i
  lt i, n, c
  if c, top
  done
end
function fields()
  store_f 0, i
top:
  field_f ent, health, t
  add_f t, 1, t
  address ent, health, p
  storep_f t, p
  add_f i, 1, i
  lt i, n, c
  if c, top
  done
end
function inc(float x)
  add_f x, 1, x
  return x
end
function calls()
  store_f 0, i
  store_f 0, acc
top:
  store_f acc, PARM0
  call1 inc
  store_f RETURN, acc
  add_f i, 1, i
  lt i, n, c
  if c, top
  done
end
function builtins()
  store_f 0, i
  store_f 0, acc
top:
  store_f acc, PARM0
  call1 addone
  store_f RETURN, acc
  add_f i, 1, i
  lt i, n, c
  if c, top
  done
end
)";

std::string bench_basedir;

// Runs at exit. bench_basedir is constructed before atexit registers this, so it is destroyed only
// afterwards and is still valid here.
void RemoveBaseDir() {
  std::string command = "rm -rf '" + bench_basedir + "'";
  if (system(command.c_str()) != 0) {
  }
}

// Arguments and results travel through fixed global slots: this does the same sum as the program's
// inc, but natively.
void AddOne() { prvm_current->globals[OFS_RETURN].f = prvm_current->globals[OFS_PARM0].f + 1.0f; }

// Also installed as the VM's error hook. It does not return, so callers need no failure path after
// it; abort skips the exit handlers, so the scratch directory stays.
void BenchError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  abort();
}

void StartVm() {
  static bool started = false;
  if (started) return;
  started = true;
  char dir[] = "/tmp/nf-vm-bench-XXXXXX";
  if (!mkdtemp(dir)) abort();
  bench_basedir = dir;
  mkdir((bench_basedir + "/kv1").c_str(), 0777);
  atexit(RemoveBaseDir);
  // The array keeps a pointer into bench_basedir, so that string must not change from here on.
  static const char* argv[] = {"vm_bench", "-dedicated", "-nostdout", "-nohome", "-basedir", bench_basedir.c_str()};
  Args_Set(6, argv);
  Host_Init();

  std::vector<unsigned char> bytes, lno;
  std::string error;
  NfAsmOptions options;
  options.crc = 5927;
  if (!NfAsm_Assemble(kProgram, "bench.nfa", options, &bytes, nullptr, &error)) BenchError("%s", error.c_str());
  // The temporary stream closes at the end of this statement, so the file is complete before
  // PRVM_LoadProgs reads it.
  std::ofstream(bench_basedir + "/kv1/bench.dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  static VmBuiltin builtins[8] = {};
  builtins[5] = AddOne;
  PRVM_InitProg(PRVM_SERVERPROG);
  VmInstance* prog = prvm_current;
  SV_SetupServerInstance();  // the server's own settings
  // These settings follow SV_SetupServerInstance so that the benchmark's values are the ones that
  // stand.
  prog->limit_edicts = 2048;
  prog->reserved_edicts = 1;
  prog->builtins = builtins;
  prog->numbuiltins = 8;
  prog->Error = BenchError;
  prog->ExecuteProgram = SVVM_ExecuteProgram;
  PRVM_LoadProgs("bench.dat", 0, nullptr, 0, nullptr, 0, nullptr);
  if (!prog->loaded) BenchError("bench.dat did not load");
  // Needs the loaded program, since the global is looked up by name. It gives fields() an
  // allocated entity to read and write.
  prog->globals[PRVM_ED_GlobalOffset("ent")].i = PRVM_NUM_FOR_EDICT(PRVM_ED_Alloc());
}

// The function is looked up once, outside the timing. Each iteration runs a whole loop function,
// so 10 iterations of arith count as 1,000,000 loops and 5,000,000 statements.
void RunLoop(benchmark::State& state, const char* function, int statements) {
  StartVm();
  PRVM_SelectProgByNumber(PRVM_SERVERPROG);
  uint32_t number = static_cast<uint32_t>(PRVM_ED_FunctionNumber(function));
  for (auto _ : state) prvm_current->ExecuteProgram(number, function);
  double loops = static_cast<double>(state.iterations()) * kLoops;
  state.SetItemsProcessed(static_cast<int64_t>(loops * statements));
  // RateReporter finds this counter by its name, and kIsRate turns it into loops per second.
  state.counters["loops"] = benchmark::Counter(loops, benchmark::Counter::kIsRate);
}

void BM_FloatArithmetic(benchmark::State& state) { RunLoop(state, "arith", 5); }
void BM_FieldReadWrite(benchmark::State& state) { RunLoop(state, "fields", 7); }
// Six statements in the loop and two in inc.
void BM_FunctionCalls(benchmark::State& state) { RunLoop(state, "calls", 8); }
void BM_BuiltinCalls(benchmark::State& state) { RunLoop(state, "builtins", 6); }
// Repetitions: the comparison takes each side's best run, which is the
// least disturbed by other work on the machine.
BENCHMARK(BM_FloatArithmetic)->Repetitions(5);
BENCHMARK(BM_FieldReadWrite)->Repetitions(5);
BENCHMARK(BM_FunctionCalls)->Repetitions(5);
BENCHMARK(BM_BuiltinCalls)->Repetitions(5);

// Keeps the best loop rate of each benchmark's repetitions.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  // Keyed by the bare function name, such as BM_FloatArithmetic, which main looks up in its rows.
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Repetitions also yield aggregate runs such as the mean and standard deviation, which must
      // not compete for the best rate.
      if (run.run_type != Run::RT_Iteration) continue;
      auto it = run.counters.find("loops");
      if (it == run.counters.end()) continue;
      // A new entry starts at 0, so the first positive rate replaces it.
      double& best = rates[run.run_name.function_name];
      if (it->second.value > best) best = it->second.value;
    }
  }
};

// Runs vm_bench.lua under one interpreter and reads its loop rates.
bool ScriptRates(const char* interpreter, std::map<std::string, double>* rates) {
  // The interpreter is left unquoted so that it can carry options, as "luajit -joff" does; the
  // script path is quoted.
  std::string command = std::string(interpreter) + " '" + NF_BENCH_DIR + "/vm_bench.lua'";
  FILE* lua = popen(command.c_str(), "r");
  if (!lua) return false;
  char name[64];
  double rate;
  while (fscanf(lua, "%63s %lf", name, &rate) == 2) (*rates)[name] = rate;
  // popen starts a shell, so a missing interpreter shows up only here, as a nonzero exit status.
  // Output without a single name and rate pair fails too.
  if (pclose(lua) != 0 || rates->empty()) {
    fprintf(stderr, "vm_bench: %s failed\n", command.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::map<std::string, double> luarates, jitrates;
  if (!ScriptRates("lua5.4", &luarates)) return 1;
  // LuaJIT is optional, but once found, its failure ends the program with 1, as a failure of Lua
  // does.
  bool jit = system("command -v luajit >/dev/null 2>&1") == 0;
  if (jit && !ScriptRates("luajit -joff", &jitrates)) return 1;
  const char* const rows[][2] = {{"BM_FloatArithmetic", "arith"},
                                 {"BM_FieldReadWrite", "fields"},
                                 {"BM_FunctionCalls", "calls"},
                                 {"BM_BuiltinCalls", "builtins"}};
  printf("\n%-20s %16s %16s %8s", "loop", "VM loops/s", "Lua 5.4 loops/s", "VM/Lua");
  if (jit) printf(" %16s %9s", "LuaJIT loops/s", "VM/LuaJIT");
  printf("\n");
  for (const auto& row : rows) {
    // A benchmark filter on the command line can leave a loop unmeasured; its row is dropped.
    // Testing with count avoids creating zero entries.
    if (!reporter.rates.count(row[0]) || !luarates.count(row[1])) continue;
    double vm = reporter.rates[row[0]], l = luarates[row[1]];
    printf("%-20s %16.0f %16.0f %8.2f", row[1], vm, l, vm / l);
    if (jit && jitrates.count(row[1])) printf(" %16.0f %9.2f", jitrates[row[1]], vm / jitrates[row[1]]);
    printf("\n");
  }
  return 0;
}
