// Placeholder for the client-side program's side of server messages: with
// no program loaded, every offer is declined, printed text is shown and
// stuffed text is queued.
#include "core/console.h"
#include "hud/screen.h"
#include "menu/csprogs.h"

bool CL_VM_OfferCommand(const char*) { return false; }
void CL_VM_ResetTraceGlobals() {}
void CL_VM_OfferStuffText(const char* text, CmdSource source) { Cbuf_AddTextFrom(text, source); }
void CL_VM_ShutDown() {}
bool CL_VM_PassInput(bool, int, int) { return false; }
void CL_VM_OfferPrint(const char* text) { Con_PrintText(text); }
void CL_VM_OfferCenterPrint(const char* text) { SCR_SetCenterMessage(text); }
bool CL_VM_OfferTempEntity() { return false; }
void CL_VM_SetIntermission(int) {}
void CL_VM_SetShowScores(bool) {}
void CL_VM_SetServerTimes(double, double) {}
bool CL_VM_OfferSound(int, int, int, float, float, const float*) { return false; }
bool CL_VM_GetEntitySoundOrigin(int, float*) { return false; }
bool CL_VM_ReadEntityUpdate(int) { return false; }
void CL_VM_RemoveEntity(int) {}
