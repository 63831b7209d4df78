// Placeholder client-side program glue and menu until the subsystem lands:
// no program and no menu.
#include "menu/csprogs.h"
#include "menu/menu.h"
#include <cstdio>
#include "core/console.h"
#include "core/hooks.h"

bool CL_VM_OfferCommand(const char*) { return false; }
void CL_VM_ResetTraceGlobals() {}
void CL_VM_OfferStuffText(const char* text, CmdSource source) { Cbuf_AddTextFrom(text, source); }

void Menu_InitCommands() { menu_hooks.offer_command = CL_VM_OfferCommand; }
void Menu_Init() {}
void (*Menu_ShutdownHook)() = nullptr;
void MR_KeyEvent(int, int, bool) {}
void MR_ToggleMenu(int) {}

bool M_ServerListScreenShown() { return false; }

char m_return_reason[128];
void M_SetReturnReason(const char* text) {
  snprintf(m_return_reason, sizeof(m_return_reason), "%s", text);
  if (text[0]) Con_PrintFormat("%s\n", m_return_reason);
}
