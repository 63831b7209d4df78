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

// In-band downloads (cl_download.cpp).
void CL_InitDownloads();
// Remembers the name of a "download" string command being sent: the only
// one the server may then announce. False, with a console line, when the
// name is none of the files the server listed (its models, its sounds, the
// client program it requires): the command is then not sent.
bool CL_NoteDownloadRequest(const char* text);
// Whether the client may ask for the file name; false with that line.
bool CL_DownloadMayBeRequested(const char* name);
// Ends the download: stored when the bytes received match size and crc.
void CL_StopDownload(int size, int crc);
void CL_StopTransfers();  // the download and the upload buffer, at disconnect

// The cache of client programs (cl_progcache.cpp). The digests of the copies
// the client checked lie below this folder of the write directory.
inline constexpr char CL_PROGRAM_DIGEST_DIR[] = "csmcdigests";
// Stores a client program the client checked, with its digest; a demo's copy
// runs only in demos.
bool CL_CacheClientProgram(const char* name, const unsigned char* data, int64_t size, bool fromdemo);
// The cached copy of the program (in the temporary pool) when its digest is
// one the client recorded; null, with a console line for an untrusted copy,
// otherwise.
unsigned char* CL_LoadCachedClientProgram(const char* name, int size, int crc, bool indemo, int64_t* sizeout);
bool CL_HasCachedClientProgram(const char* name, int size, int crc, bool indemo);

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
// The movement buttons the input step reads.
extern ButtonState in_forward, in_back, in_left, in_right, in_lookup, in_lookdown, in_moveleft, in_moveright;
extern ButtonState in_moveup, in_movedown, in_strafe, in_speed, in_klook, in_mlook;

// Button commands (cl_input.cpp): the key number is argument 1 of the
// command being run, none for a command typed at the console.
void IN_ButtonPress(ButtonState* button);
void IN_ButtonRelease(ButtonState* button);
// The part of the last frame the button was held; clears its press and
// release bits.
float IN_ButtonFraction(ButtonState* button);
// Registers the button, impulse and weapon commands and the input variables.
void CL_Input_Setup();

enum : int { IN_BESTWEAPON_MAX = 32 };
struct BestWeaponRow {
  char name[32];
  int impulse;  // 0 ends the used rows
  int activeweaponcode;
  int itemcode;  // bit of stat 15 (items) the weapon needs
  int ammostat;
  int ammomin;
};
extern BestWeaponRow in_bestweapon_table[IN_BESTWEAPON_MAX];
void IN_BestWeapon_ResetTable();
void IN_BestWeapon_SetRow(const char* name, int impulse, int itemcode, int activeweaponcode, int ammostat,
                          int ammomin);

// Movement input (cl_input_move.cpp). The device reading writes the mouse
// deltas; the video layer sets the skip count when the grab or mode changes.
extern float mouse_delta_x, mouse_delta_y;
extern float mouse_old_x, mouse_old_y;
extern float mouse_average_speed;
extern float in_windowmouse_x, in_windowmouse_y;  // pointer position in window pixels, from the top left
extern int mouse_skip_frames;
void CL_KeyboardTurn();
// Fills the pointer-cursor fields of the move being built.
void CL_UpdateCursor();
