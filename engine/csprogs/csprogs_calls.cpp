// The engine's calls into the client program: input, commands, server text,
// temporary entities, sounds, the view, and the globals the engine pushes.
#include "core/console.h"
#include "csprogs/csprogs.h"
#include "hud/screen.h"

bool CL_VM_OfferCommand(const char*) { return false; }
void CL_VM_ResetTraceGlobals() {}
void CL_VM_OfferStuffText(const char* text, CmdSource source) { Cbuf_AddTextFrom(text, source); }
bool CL_VM_PassInput(bool, int, int) { return false; }
bool CL_VM_DrawView() { return false; }
void CL_VM_OfferPrint(const char* text) { Con_PrintText(text); }
void CL_VM_OfferCenterPrint(const char* text) { SCR_SetCenterMessage(text); }
bool CL_VM_OfferTempEntity() { return false; }
void CL_VM_SetIntermission(int) {}
void CL_VM_SetShowScores(int) {}
void CL_VM_SetDamageGlobals(int, int, const float*) {}
void CL_VM_SetServerTimes(double, double) {}
bool CL_VM_OfferSound(int, int, int, float, float, const float*) { return false; }
bool CL_VM_GetEntitySoundOrigin(int, float*) { return false; }
bool CL_VM_CameraTransform(int, float*, float*, float*) { return false; }
