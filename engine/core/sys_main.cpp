// The program's entry: prepares the process and hands over to the host loop,
// which never returns.
#include <signal.h>
#include "core/args.h"
#include "core/sys.h"
#include "host/host.h"

int main(int argc, char** argv) {
  signal(SIGFPE, SIG_IGN);
  Sys_InstallQuitSignals();
  Args_Set(argc, const_cast<const char**>(argv));
  Sys_OpenProgramFile();
  Sys_SetStdinBlocking(false);
  Sys_InitPlatform();
  Host_Main();
}
