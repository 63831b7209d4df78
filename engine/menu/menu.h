// Menu services used by the host: the menu's commands, its start and its
// shutdown hook.
#pragma once

void Menu_InitCommands();
void Menu_Init();
extern void (*Menu_ShutdownHook)();  // may be unset
// Sets and prints the status text of the multiplayer screens.
void M_SetReturnReason(const char* text);
// The menu router: a key event for the menu, and opening (mode 1) the menu.
void MR_KeyEvent(int key, int character, bool down);
void MR_ToggleMenu(int mode);
extern char m_return_reason[128];
// True while the built-in menu shows its server-list screen.
bool M_ServerListScreenShown();
// The first five keys of the first binding map bound exactly to the command, -1 for the rest.
void M_KeysBoundTo(const char* command, int keys[5]);
