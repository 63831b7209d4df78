// Menu services used by the host: the menu's commands, its start and its
// shutdown hook.
#pragma once

void Menu_InitCommands();
void Menu_Init();
extern void (*Menu_ShutdownHook)();  // may be unset
// Sets and prints the status text of the multiplayer screens.
void M_SetReturnReason(const char* text);
extern char m_return_reason[128];
