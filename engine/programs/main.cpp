// The entry of both engine programs: prepares the process and hands over to
// the host loop, which never returns. It lives outside the core, which
// includes nothing of the subsystems above it.
#include <signal.h>
#include "core/args.h"
#include "core/sys.h"
#include "host/host.h"

int main(int argc, char** argv) {
  signal(SIGFPE, SIG_IGN);
  Sys_InstallQuitSignals();
  // A file-size limit makes a write fail (and the file layer keep the old
  // file) instead of killing the program.
  signal(SIGXFSZ, SIG_IGN);
  Args_Set(argc, const_cast<const char**>(argv));
  Sys_OpenProgramFile();
  Sys_SetStdinBlocking(false);
  Sys_InitPlatform();
  Host_Main();
}
