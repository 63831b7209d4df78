// The server program calls the host makes outside the frame's physics: the
// tic of a paused game and a leaving player's ClientDisconnect, and the
// blanking of that player's entity.
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "vm/vm.h"

void SV_RunPausedTic(double pausedtime) {
  VmInstance* prog = prvm_current;
  // Only a program that has it: calling the missing function would stop
  // every paused game of a program without one.
  if (!prog || !prog->loaded || !prog->funcoffsets.SV_PausedTic) return;
  prog->globals[OFS_PARM0].f = static_cast<float>(pausedtime);
  SV_RunProgram(prog->funcoffsets.SV_PausedTic, "MC function SV_PausedTic is missing");
}

void SV_RunClientDisconnect(ClientSlot* slot) {
  VmInstance* prog = prvm_current;
  if (!prog || !prog->loaded) return;
  const int number = static_cast<int>(slot - svs.clients) + 1;
  if (number >= prog->num_edicts) return;
  const int32_t saved = SV_GI(SvGlobals::self);
  SV_GI(SvGlobals::self) = number;
  SV_RunProgram(SV_GI(SvGlobals::ClientDisconnect), "MC function ClientDisconnect is missing");
  if (SV_ProgramIsCurrent()) SV_GI(SvGlobals::self) = saved;
}

void SV_BlankClientEdict(ClientSlot* slot) {
  VmInstance* prog = prvm_current;
  if (!prog || !prog->loaded) return;
  const int number = static_cast<int>(slot - svs.clients) + 1;
  if (number >= prog->num_edicts) return;
  PRVM_ED_Blank(prog->edicts + number);
}
