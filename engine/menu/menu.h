// Menu services used by the host: the menu's commands, its start and its
// shutdown hook.
#pragma once

void Menu_InitCommands();
void Menu_Init();
extern void (*Menu_ShutdownHook)();  // may be unset
