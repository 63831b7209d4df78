// The console: the one print routine and its masks, the line ring, the log
// file with its early-text queue, the UDP log packet and remote-console reply
// packet, terminal colour translation, and console start-up and shutdown.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include "core/sys.h"

struct MemPool;
struct NetAddress;
struct NetSocket;

enum : int {
  CON_MASK_CHAT = 1,
  CON_MASK_INPUT = 2,
  CON_MASK_DEVELOPER = 4,
  CON_MASK_PRINT = 8,
  CON_MASK_HIDENOTIFY = 128,
};

struct ConLine {
  char* start;
  int len;
  int mask;
  double addtime;
  int height;  // wrapped rows at the current width, -1 = not yet measured
};

struct ConLines {
  int active;
  int textsize;
  char* text;
  int maxlines;
  ConLine* lines;
  int lines_first;
  int lines_count;
};

// Line N (0 = oldest) of a ring.
inline ConLine& ConLines_At(ConLines* ring, int n) { return ring->lines[(ring->lines_first + n) % ring->maxlines]; }

void ConLines_Init(ConLines* ring, int textsize, int slots, MemPool* pool);
void ConLines_Free(ConLines* ring);
void ConLines_Clear(ConLines* ring);
void ConLines_AddLine(ConLines* ring, const char* text, int length, int mask);
void ConLines_AddIfActive(ConLines* ring, const char* text, int length, int mask);
void ConLines_DeleteFirst(ConLines* ring);
void ConLines_DeleteLast(ConLines* ring);
void ConLines_FixTimes(ConLines* ring);
int ConLines_FindPrev(const ConLines* ring, int required, int excluded, int start);
int ConLines_FindNext(const ConLines* ring, int required, int excluded, int start);
const char* ConLines_GetLine(const ConLines* ring, int n);

extern ConLines con_lines;     // the console store
extern int con_linewidth;
extern int con_initialized;
extern int con_backscroll;     // scroll-back count of the console display
extern bool con_nostdout;      // "-nostdout": no terminal output

// Registered by Con_Create; read by the console's input and drawing code.
struct Cvar;
// Read here, registered by the host in its start-up order.
extern Cvar developer;
extern Cvar developer_extra;
// Kept here for the floors that read them below the host (the file system,
// the VM), registered by the host as well.
extern Cvar developer_insane;
extern Cvar developer_loadfile;
extern Cvar developer_loading;
extern Cvar developer_entityparsing;
extern Cvar timestamps;
extern Cvar timeformat;
extern Cvar sys_colortranslation;
extern Cvar sys_specialcharactertranslation;
extern Cvar log_file;
extern Cvar log_dest_udp;
extern Cvar con_chat;
extern Cvar con_chatpos;
extern Cvar con_chatsize;
extern Cvar con_chattime;
extern Cvar con_chatwidth;
extern Cvar con_notify;
extern Cvar con_notifyalign;
extern Cvar con_notifysize;
extern Cvar con_notifytime;
extern Cvar con_textsize;
extern Cvar con_chatsound;
extern Cvar con_nickcompletion;
extern Cvar con_nickcompletion_flags;
extern Cvar con_completion_playdemo;
extern Cvar con_completion_timedemo;
extern Cvar con_completion_exec;

void Con_PrintMasked(int mask, const char* text);
void Con_PrintText(const char* text);
void Con_DevPrintText(const char* text);
void Con_PrintFormat(const char* format, ...) NF_PRINTF(1, 2);
void Con_DevPrintFormat(const char* format, ...) NF_PRINTF(1, 2);
void Con_PrintfMasked(int mask, const char* format, ...) NF_PRINTF(2, 3);
// Ends a line printed without its line feed, so that it reaches the log,
// the store and the terminal; nothing when no line is pending. Shutdown
// calls it before the outputs close.
void Con_FinishPendingLine();
void Con_AppendToFile(const char* name, const char* format, ...) NF_PRINTF(2, 3);

void Con_Create();
void Con_Destroy();
void Con_CheckResize();
void Con_HideNotify();
void Con_PutText(const char* text, int mask);

void Con_WriteLog(const char* text);
void Con_FlushLog();
void Con_CloseLog();
void Con_OpenLog();
const char* Con_LogBanner(const char* description);

void Con_LogPacketPutChar(unsigned char c);
void Con_SendLogPacket();
// The address must stay valid until the redirect ends.
void Con_BeginRedirect(NetSocket* socket, const NetAddress* address);
void Con_FlushRedirect();
void Con_EndRedirect();
void Con_ClearRedirect();

// Translates one finished line for the terminal as sys_colortranslation and
// sys_specialcharactertranslation say, and writes it.
void Con_PrintToTerminal(char* line);

// A console font character as the nearest plain ASCII; player names are
// compared in this form.
unsigned char Con_AsciiOf(unsigned char c);

// Console input commands and completion (console_input.cpp).
void Con_ToggleConsole_f();
void Con_MessageMode_f();
void Con_MessageMode2_f();
void Con_CommandMode_f();
void Con_Maps_f();
void Con_ConDump_f();
// Completes the console edit line at its cursor; returns the new cursor.
int Con_TabComplete();
// Completes a player name in the chat line; returns the new cursor.
int Con_CompleteNick(char* line, int cursor, int size);
// Lists the maps "maps/<prefix>*.bsp"; 1 when the prefix could be
// lengthened (the longer prefix goes to buffer when one is given).
int Con_ListMaps(const char* prefix, char* buffer, size_t size);
