// What a connected client sends: the message loop over its commands,
// movement commands into a per-message queue, string commands to the host or
// the program, frame and download acknowledgements; then the queued moves become player
// movement, and the current move is copied into the player entity.
#include <cmath>
#include <cstdio>
#include <cstring>
#include "core/cmd.h"
#include "core/console.h"
#include "core/msg.h"
#include "host/host.h"
#include "net/upper/entityframe.h"
#include "net/upper/entityframe5.h"
#include "net/net.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"

enum : int {
  SV_MAX_QUEUED_MOVES = 128,
  SV_MAX_STRINGCMD = 16384,  // with its NUL
};

ClientMove sv_movequeue[SV_MAX_QUEUED_MOVES];
int sv_numqueuedmoves;

static void ReportBadRead(const char* file, int line) {
  Con_PrintFormat("SV_ReadClientMessage: badread at %s:%i\n", file, line);
}
// Reports the first failed read of a movement command with its place.
#define CHECK_BADREAD()                     \
  do {                                      \
    if (msg_read.badread && !reported) {    \
      ReportBadRead(__FILE__, __LINE__);    \
      reported = true;                      \
    }                                       \
  } while (0)

static float ReadMoveAngle(ProtocolVersion protocol) {
  if (SV_ProtocolIsClassic(protocol)) return Msg_GetAngle8();
  if (protocol == PROTOCOL_NF2 || protocol == PROTOCOL_NF3) return Msg_GetAngle32();
  return Msg_GetAngle16();
}

static void CountMoveSequence(ClientSlot* slot, int sequence) {
  if (sequence == 0) {
    slot->movement_highestsequence_seen = 0;
    memset(slot->movement_count, 0, sizeof(slot->movement_count));
    return;
  }
  if (sequence > slot->movement_highestsequence_seen) {
    int highest = slot->movement_highestsequence_seen;
    if (highest) {
      if (static_cast<int64_t>(sequence) - highest > 256)
        memset(slot->movement_count, 0xFF, sizeof(slot->movement_count));
      else
        for (int s = highest + 1; s < sequence; s++) slot->movement_count[s & 255] = 0xFF;
    }
    slot->movement_count[sequence & 255] = 1;
    slot->movement_highestsequence_seen = sequence;
    return;
  }
  uint8_t& count = slot->movement_count[sequence & 255];
  if (count != 0xFF && count < 0xFE) count++;
}

void SV_ParseMoveCommand() {
  ClientSlot* slot = host_client_slot;
  ProtocolVersion protocol = sv.protocol;
  bool newest = protocol == PROTOCOL_NF6 || protocol == PROTOCOL_NF7;
  ClientMove move = {};
  bool reported = false;
  if (protocol == PROTOCOL_NF7) move.sequence = Msg_GetLong();
  CHECK_BADREAD();
  move.clienttime = Msg_GetFloat();
  CHECK_BADREAD();
  for (float& angle : move.viewangles) angle = ReadMoveAngle(protocol);
  CHECK_BADREAD();
  move.forwardmove = Msg_GetCoord16();
  move.sidemove = Msg_GetCoord16();
  move.upmove = Msg_GetCoord16();
  CHECK_BADREAD();
  move.buttons = newest ? Msg_GetLong() : Msg_GetByte();
  move.impulse = Msg_GetByte();
  CHECK_BADREAD();
  if (newest) {
    move.cursor_screen[0] = Msg_GetShort() * (1.0f / 32767.0f);
    move.cursor_screen[1] = Msg_GetShort() * (1.0f / 32767.0f);
    for (float& v : move.cursor_start) v = Msg_GetFloat();
    for (float& v : move.cursor_end) v = Msg_GetFloat();
    move.cursor_entitynumber = static_cast<uint16_t>(Msg_GetShort());
    CHECK_BADREAD();
  }
  if (msg_read.badread) return;  // the message loop drops the client

  double limit = static_cast<float>(sv.time) + sv.frametime;
  move.time = move.clienttime < limit ? move.clienttime : limit;
  move.receivetime = sv.time;

  if (move.cursor_entitynumber) {
    if (!prvm_current || move.cursor_entitynumber >= prvm_current->max_edicts) {
      if (developer.integer) Con_DevPrintText("SV_ReadClientMessage: client send bad cursor_entitynumber\n");
      move.cursor_entitynumber = 0;
    } else if (SV_IsFree(prvm_current->edicts + move.cursor_entitynumber)) {
      move.cursor_entitynumber = 0;
    }
  }

  if (!slot->cmd.applied) {
    if (!move.impulse) move.impulse = slot->cmd.impulse;
    move.buttons |= slot->cmd.buttons;
  }
  if (sv_numqueuedmoves < SV_MAX_QUEUED_MOVES) sv_movequeue[sv_numqueuedmoves++] = move;
  CountMoveSequence(slot, move.sequence);
}

// Line breaks may only end a command; every other control character is
// refused wherever it stands, so no part of such a command runs.
static bool CleanStringCommand(char* text, int length) {
  int end = length;
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) end--;
  for (int i = 0; i < end; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127) return false;
  }
  text[end] = 0;
  return true;
}

// Reads a NUL-terminated string that must end inside the message; a longer
// one than the buffer is consumed and reported as oversized (false, with
// *length at the buffer size).
static bool ReadCommandString(char* buffer, int size, int* length) {
  int n = 0;
  bool oversized = false;
  for (;;) {
    int c = Msg_GetByte();
    if (c < 0) {
      *length = n;
      return false;
    }
    if (c == 0) break;
    if (n < size - 1)
      buffer[n++] = static_cast<char>(c);
    else
      oversized = true;
  }
  buffer[n] = 0;
  *length = oversized ? size : n;
  return !oversized;
}

static void RunStringCommand() {
  ClientSlot* slot = host_client_slot;
  if (slot->sendsignon == 2) slot->sendsignon = 0;
  static char text[SV_MAX_STRINGCMD];
  int length = 0;
  bool fits = ReadCommandString(text, sizeof(text), &length);
  if (msg_read.badread) return;  // unterminated: the message loop drops the client
  if (!fits || !CleanStringCommand(text, length)) {
    Con_PrintFormat("Received invalid stringcmd from %s\n", slot->name);
    int shown = length < static_cast<int>(sizeof(text)) ? length : static_cast<int>(sizeof(text)) - 1;
    if (developer.integer) Bytes_HexDump(reinterpret_cast<unsigned char*>(text), shown);
    return;
  }
  if (!strncasecmp(text, "spawn", 5) || !strncasecmp(text, "begin", 5) || !strncasecmp(text, "prespawn", 8)) {
    Cmd_RunLine(text, CmdSource_Client);
    return;
  }
  int32_t function = prvm_current ? prvm_current->funcoffsets.SV_ParseClientCommand : 0;
  if (function) {
    int32_t restore = prvm_tempstrings.cursize;
    prvm_current->globals[PRVM_ParmOffset(0)].i = PRVM_SetTempString(text);
    SV_GI(SvGlobals::self) = static_cast<int32_t>(slot - svs.clients) + 1;
    SV_RunProgram(function, "MC function SV_ParseClientCommand is missing");
    PRVM_RestoreTempStrings(restore);
    return;
  }
  Cmd_RunLine(text, CmdSource_Client);
}

// The client-program stream raises again what each lost frame carried.
// Frames older than its history all resolve alike, so after the first of
// them only the span its history can hold is walked.
static void LoseStreamFrames(ClientSlot* slot, int first, int last) {
  if (first > last) return;
  EntityFrameCSMC_LostFrame(slot, first);
  int from = last - CSMC_MAX_FRAMES;
  if (from <= first) from = first + 1;
  for (int n = from; n <= last; n++) EntityFrameCSMC_LostFrame(slot, n);
}

// Frames between the last acknowledged one and this one were lost. Only a
// frame that was actually sent can be acknowledged, and the database's loss
// walk covers its 64 logged frames in one pass whatever the gap.
static void AcknowledgeFrame(int number) {
  ClientSlot* slot = host_client_slot;
  if (!slot->spawned || number <= slot->latestframenum || number > slot->lastsentframenum) return;
  if (EntityFrame5Database* d = slot->entitydatabase5) {
    EntityFrame5Stats stats = {slot->stats, slot->stats_changed};
    if (number - 1 > slot->latestframenum) EntityFrame5_LostFrame(d, number - 1, stats);
    LoseStreamFrames(slot, slot->latestframenum + 1, number - 1);
    EntityFrame5_AckFrame(d, number);
  }
  if (slot->entitydatabase) EntityFrame_AckFrame(slot->entitydatabase, number);
  // NF4 applies the newest acknowledgement when it next writes a frame.
  slot->latestframenum = number;
}

void SV_RunPendingMoves();

void SV_ReadClientMessage() {
  ClientSlot* slot = host_client_slot;
  if (!slot) return;
  // Level 2 keeps what the client sent too, as client data.
  if (sv_autodemo_perclient.integer >= 2) SV_AppendClientDemo(slot, net_message.data, net_message.cursize, true);
  sv_numqueuedmoves = 0;
  for (;;) {
    if (!slot->active) {
      Host_DropClient(false);
      return;
    }
    if (msg_read.badread) {
      Con_PrintText("SV_ReadClientMessage: badread\n");
      Host_DropClient(false);
      return;
    }
    if (msg_read.readcount >= net_message.cursize) {
      SV_RunPendingMoves();
      return;
    }
    int code = Msg_GetByte();
    switch (code) {
      case clc_nop:
        break;
      case clc_disconnect:
        Host_DropClient(false);
        return;
      case clc_move:
        SV_ParseMoveCommand();
        break;
      case clc_stringcmd:
        RunStringCommand();
        if (!host_client_slot || !slot->active) return;  // the command dropped or kicked the client
        break;
      case clc_ackframe: {
        int number = Msg_GetLong();
        if (msg_read.badread) {
          ReportBadRead(__FILE__, __LINE__);
          break;
        }
        AcknowledgeFrame(number);
        break;
      }
      case clc_ackdownload: {
        int32_t start = Msg_GetLong();
        int32_t size = Msg_GetShort();
        if (msg_read.badread) {
          ReportBadRead(__FILE__, __LINE__);
          break;
        }
        SV_AcknowledgeDownload(start, size);
        break;
      }
      default:
        Con_PrintFormat("SV_ReadClientMessage: unknown command char %i\n", code);
        Host_DropClient(false);
        return;
    }
  }
}
