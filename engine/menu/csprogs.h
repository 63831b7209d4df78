// Client-side program services used by the command executor and the host.
#pragma once
#include "core/cmd.h"

bool CL_VM_OfferCommand(const char* line);
void CL_VM_ResetTraceGlobals();
// Text a server or demo stuffed: the client-side program may take it;
// otherwise it is queued with the source given (the server's rights).
void CL_VM_OfferStuffText(const char* text, CmdSource source);
// What the client offers the client-side program first; each returns true
// when the program took it.
void CL_VM_ShutDown();
// Offers a key event to the client program's input hook; true when it took it.
bool CL_VM_PassInput(bool down, int key, int character);
void CL_VM_OfferPrint(const char* text);
void CL_VM_OfferCenterPrint(const char* text);
bool CL_VM_OfferTempEntity();  // a taken message has been read by the program
void CL_VM_SetIntermission(int mode);
// Tells the program whether the scoreboard is shown.
void CL_VM_SetShowScores(bool shown);
void CL_VM_SetServerTimes(double newest, double previous);
bool CL_VM_OfferSound(int entity, int channel, int sound, float volume, float attenuation, const float origin[3]);
// Where a client-program entity's sound is (entity numbers from 32768 on);
// false when the program has no such entity.
bool CL_VM_GetEntitySoundOrigin(int entity, float origin[3]);
// The client-program entity stream: an update of server entity `number`
// (1 to 32767) whose data the program reads from the current message; false
// when no program is loaded to read it (the data cannot be skipped). A
// removal of an entity the program may know.
bool CL_VM_ReadEntityUpdate(int number);
void CL_VM_RemoveEntity(int number);
