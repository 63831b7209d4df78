// The client's session services: connecting and disconnecting, sign-on and
// level loading, the move message and the action buttons it reports.
#pragma once
#include "core/cvar.h"
#include "core/msg.h"

struct MoveCommand;

// Connection lifecycle (cl_connect.cpp).
void CL_BeginConnect(const char* address);
void CL_Disconnect();
extern Cvar cl_talvorcursor;
extern Cvar mvport;
extern Cvar csmc_progname;
extern Cvar csmc_progcrc;
extern Cvar csmc_progsize;

// Sign-on and level loading (cl_signon.cpp).
void CL_InitSignon();
void CL_BeginDownloads(bool aborted);
void CL_ContinueDownloads(bool aborted);
void CL_SetupWorldModel();
void CL_KeepaliveNetworkPump(bool readmessages);
extern Cvar cl_serverextension_download;
extern int cl_mw_server_count;  // the MW server's level count, from its server data
extern Cvar cl_joinbeforedownloadsfinish;

// The move message (cl_move.cpp).
void CL_InitMove();
void CL_NoteFrameReceived(int frame);
void CL_MW_WriteMoveDelta(SizeBuffer* buffer, const MoveCommand* base, const MoveCommand* move);
// One clc_move in the layout of the protocol; nothing for an unknown one.
void CL_WriteMoveCommand(SizeBuffer* buffer, const MoveCommand* move, ProtocolVersion protocol);
extern Cvar cl_netfps;
extern Cvar cl_netrepeatinput;
extern Cvar cl_netimmediatebuttons;
extern Cvar cl_movement;
extern Cvar cl_movement_nettimeout;
extern Cvar cl_nodelta;

// A button record: the keys holding it (-1 the console) and its bits:
// 1 down, 2 pressed since last use, 4 released since last use.
struct ButtonState {
  int keys[2];
  int state;
};

// The action buttons, in the order of their bits in the move message after
// the five fixed ones (attack, jump, button3 .. button8, use; then button9 ..).
extern ButtonState in_attack, in_jump, in_use;
extern ButtonState in_buttons[14];  // button3 .. button16
extern int in_impulse;               // carried by the next move message; 0 none
// Fills the pointer-cursor fields of the move being built.
void CL_UpdateCursor();
