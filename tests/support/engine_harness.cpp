/*
 * Brings the engine core up once for a test process and gives tests a replaceable command line,
 * console output as text, scratch directories, a file size limit and small probes for memory and
 * ports. A console capture holds no text of its own: it keeps a line number and reads the shared
 * ring con_lines on request, so clearing one capture empties the ring for the others too. Scratch
 * directories and size limits change state of the whole process in their constructors and put it
 * back in their destructors, so nested ones must end in reverse order.
 */
#include "support/engine_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mem.h"
#include "core/sys.h"
#if !defined(NF_TEST_CORE_ONLY) && !defined(NF_TEST_GROUND)
#include "host/host.h"
#include "net/upper/net_upper.h"
#include "vm/upper/vm_upper.h"
#endif

// Lines stored in the console ring since start, counted across drops of old
// lines: the store keeps its oldest line's absolute number here.
static long long TotalStored() { return con_lines.lines_count; }

void NfTest_StartCore() {
  static bool started = false;
  if (started) return;
  started = true;
  static const char* argv[] = {"nightforge-test"};
  Args_Set(1, argv);
  Mem_InitSystem();
  Cmd_InitPool();
  Mem_InitCommands();
  Con_Create();
  Cmd_RegisterStandardCommands();
  Sys_RegisterCvars();
  Args_RegisterCmdline();
  // The host registers these in the engine; the core's own tests have no host.
  for (Cvar* v : {&developer, &developer_extra, &timestamps, &timeformat}) Cvar_RegisterVariable(v);
#ifndef NF_TEST_CORE_ONLY
  for (Cvar* v : {&developer_insane, &developer_loadfile, &developer_loading, &developer_entityparsing})
    Cvar_RegisterVariable(v);
#endif
#if !defined(NF_TEST_CORE_ONLY) && !defined(NF_TEST_GROUND)
  // What the floors above answer from start-up on, as in the host's.
  Host_FillHookTables();
#endif
}

void NfTest_SetArgs(const std::vector<std::string>& words) {
  static std::vector<std::string> kept;
  static std::vector<const char*> pointers;
  kept.assign(1, "nightforge-test");
  kept.insert(kept.end(), words.begin(), words.end());
  pointers.clear();
  // Pointers are taken only once kept is complete, since growing it could move the strings. For
  // the words "-a" and "b" the count passed is 3, while pointers holds a fourth, null entry as
  // terminator.
  for (const std::string& w : kept) pointers.push_back(w.c_str());
  pointers.push_back(nullptr);
  Args_Set(static_cast<int>(kept.size()), pointers.data());
}

ConsoleCapture::ConsoleCapture() { Clear(); }

void ConsoleCapture::Clear() {
  ConLines_Clear(&con_lines);
  // Read after the clearing, so the mark matches the count whatever the clearing did to it.
  mark_ = TotalStored();
}

std::string ConsoleCapture::Text(bool strip) const {
  std::string out;
  for (long long i = mark_; i < con_lines.lines_count; i++) {
    const ConLine& line = ConLines_At(&con_lines, static_cast<int>(i));
    std::string s(line.start, static_cast<size_t>(line.len));
    // Only a prefix at the very start goes: "^7ok" becomes "ok", while a "^7" further along the
    // line stays.
    if (strip && s.compare(0, 2, "^7") == 0) s.erase(0, 2);
    out += s;
    out += '\n';
  }
  return out;
}

ScratchDir::ScratchDir(const std::string& name) {
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd))) oldcwd_ = cwd;
  // The process number keeps test programs running side by side apart: name "a" in process 42
  // gives scratch/a-42. The path is put in single quotes for the shell, so name must not contain
  // one.
  path_ = std::string(NF_BINARY_DIR) + "/scratch/" + name + "-" + std::to_string(getpid());
  std::string cmd = "rm -rf '" + path_ + "' && mkdir -p '" + path_ + "'";
  if (system(cmd.c_str()) != 0) abort();
  if (chdir(path_.c_str()) != 0) abort();
}

FileSizeLimit::FileSizeLimit(long long bytes) {
  // Ignored before the limit drops, because the signal's default action would end the process at
  // the first oversized write.
  handler_ = signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  soft_ = static_cast<long long>(limit.rlim_cur);
  // Only the soft limit moves. The hard limit stays, so the destructor can raise the soft one
  // again without privileges.
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(soft_);
  // The limit goes back before the handler does, so no write meets the low limit with the signal
  // active again.
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, handler_);
}

ScratchDir::~ScratchDir() {
  // Leaves the directory before deleting it, so the process is not left standing in a removed one.
  if (!oldcwd_.empty() && chdir(oldcwd_.c_str()) != 0) abort();
  std::string cmd = "rm -rf '" + path_ + "'";
  if (system(cmd.c_str()) != 0) {
  }
}

void ScratchDir::WriteFile(const std::string& relative, const std::string& contents) const {
  std::string full = path_ + "/" + relative;
  // The slash added above means rfind finds one; for "kv1/a.txt" the directory made is path_/kv1.
  std::string dir = full.substr(0, full.rfind('/'));
  std::string cmd = "mkdir -p '" + dir + "'";
  if (system(cmd.c_str()) != 0) abort();
  std::ofstream(full, std::ios::binary) << contents;
}

// A file that is missing reads as an empty string, the same as an empty file.
std::string ScratchDir::ReadFile(const std::string& relative) const {
  std::ifstream in(path_ + "/" + relative, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The search resumes behind each match, so "aa" occurs twice in "aaaa". The word must not be
// empty, or the search would never advance.
size_t NfTest_Count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) n++;
  return n;
}

int64_t NfTest_PeakResidentSinceReset(bool reset) {
  if (reset) {
    FILE* f = fopen("/proc/self/clear_refs", "w");
    if (!f) return -1;
    // The peak falls to the present resident size, not to zero, so a test measuring growth needs a
    // reading before the work as well.
    fputs("5", f);
    fclose(f);
    return 0;
  }
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long long kb = -1;
  while (fgets(line, sizeof(line), f))
    if (sscanf(line, "VmHWM: %lld kB", &kb) == 1) break;
  fclose(f);
  return kb < 0 ? -1 : kb * 1024;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it took. The socket
// is closed before returning so that the caller's program can bind the port.
int FreeUdpPort() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (s >= 0) close(s);
  return port;
}
