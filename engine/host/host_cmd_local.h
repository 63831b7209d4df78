// Handlers and helpers the host's game-command files share; the
// registration order lives in host_cmd_register.cpp.
#pragma once
#include <cstddef>

struct ClientSlot;
struct VmEdict;

// host_cmd_map.cpp
void Host_Map_f();

// host_cmd_status.cpp
void Host_Status_f();
void Host_Ping_f();

// host_cmd_level.cpp
void Host_Restart_f();
void Host_Changelevel_f();
void Host_MaxPlayers_f();
void Host_Startdemos_f();
void Host_Demos_f();
void Host_Stopdemo_f();
void Host_SendCvar_f();
void Host_FullServerInfo_f();

// host_cmd_chat.cpp
void Host_Say_f();
void Host_SayTeam_f();
void Host_Tell_f();
void Host_Kill_f();
void Host_Pause_f();
void Host_Kick_f();
void Host_Pings_f();
void Host_PingPLReport_f();

// host_cmd_player.cpp: the default user info, then the setting commands with
// their cvars, and the user-info commands.
void Host_BuildDefaultUserInfo();
void Host_RegisterPlayerSettings();
void Host_User_f();
void Host_Users_f();
void Host_FullInfo_f();
void Host_SetInfo_f();
void Host_TopColor_f();
void Host_BottomColor_f();

// host_cmd_cheats.cpp
void Host_RegisterCheatCommands();
void Host_RegisterViewthingCommands();

// The ping and packet loss shown for a slot: the ping in milliseconds
// (0..9999) and the percentage of the last 256 incoming packets, or moves,
// that were lost.
int Host_SlotPingMs(const ClientSlot* slot);
int Host_SlotPacketLoss(const ClientSlot* slot);
int Host_SlotMovementLoss(const ClientSlot* slot);

// Chat text from outside becomes one line of plain text: carriage returns,
// line feeds and the chat-mark bytes 1 and 2 turn into blanks.
void Host_BlankControlBytes(char* text);
