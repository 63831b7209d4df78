// Placeholder client-side program glue and menu until the subsystem lands:
// no program and no menu.
#include "menu/csprogs.h"
#include "menu/menu.h"
#include "core/hooks.h"

bool CL_VM_OfferCommand(const char*) { return false; }
void CL_VM_ResetTraceGlobals() {}

void Menu_InitCommands() { menu_hooks.offer_command = CL_VM_OfferCommand; }
void Menu_Init() {}
void (*Menu_ShutdownHook)() = nullptr;
