// The console's log: the log file, with a queue that holds early text until
// the start-up scripts have chosen the file, the UDP log packets and the
// remote-console reply packets.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "core/console.h"
#include "core/console_local.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "core/mem.h"
#include "core/text.h"

// Console text leaves here by two routes. Con_WriteLog takes whole strings, which go to the queue
// while one exists and to the log file afterwards; Con_LogPacketPutChar takes single characters
// and gathers them into a reply packet during a redirect, or else into a UDP log packet.
// Con_StartLogQueue begins the queueing and Con_FlushLog ends it, passing the stored text to the
// file and the UDP destinations. Both routes have a guard that drops text arriving while they are
// already busy.
enum : int {
  CON_LOGQUEUE_START = 16384,
  CON_PACKET_SIZE = 1400,
  CON_PACKET_HEADER = 5,
  CON_PACKET_SEND_AT = 1398,  // sent once it holds more than this
  CON_LOG_DEFAULT_PORT = 26000,
};

// The log: its open file, the name it was opened under, and the queue that
// holds early text until the start-up scripts have chosen the file.
static VFile* con_logfile = nullptr;
// Empty while no file is open. Con_WriteLog compares it with log_file to notice that the setting
// has changed.
static char con_logname[1024];
// A non-null pointer is what puts Con_WriteLog into queueing mode.
static unsigned char* con_logqueue = nullptr;
static size_t con_logqueue_size = 0;
static size_t con_logqueue_used = 0;
// Set while Con_WriteLog runs, so text logged from inside the file calls is dropped instead of
// recursing.
static bool con_logwriting = false;
static char con_banner[128];

// The UDP log packet and the remote-console reply packet, both NUL-terminated
// in memory when sent.
static char con_udppacket[CON_PACKET_SIZE];
static int con_udppacket_len = 0;
static char con_replypacket[CON_PACKET_SIZE];
static int con_replypacket_len = 0;
static bool con_redirecting = false;
static NetSocket* con_redirect_socket = nullptr;
static const NetAddress* con_redirect_address = nullptr;
// A counter and not a flag, because the send functions raise it again inside Con_LogPacketPutChar
// and are also called directly. Characters are ignored while it is above zero, so printing during
// a send cannot alter the packet.
static int con_packet_reentry = 0;

static const unsigned char con_packet_header[CON_PACKET_HEADER] = {0xFF, 0xFF, 0xFF, 0xFF, 'n'};

static void Con_PutFileText(VFile* file, const char* text) {
  core_asks_fs.write(file, text, static_cast<int64_t>(strlen(text)));
}

// The result is a shared buffer that the next call overwrites.
const char* Con_LogBanner(const char* description) {
  char when[64];
  snprintf(when, sizeof(when), "%s", Sys_FormatLocalTime("%a %b %d %H:%M:%S %Y"));
  snprintf(con_banner, sizeof(con_banner), "====== %s (%s) ======\n", description, when);
  return con_banner;
}

void Con_OpenLog() {
  if (!log_file.string || !log_file.string[0]) return;
  con_logfile = core_asks_fs.open_real(log_file.string, "a", false);
  if (!con_logfile) return;
  // The name is recorded only after a successful open, so after a failure it still differs from
  // log_file and the next write tries again.
  snprintf(con_logname, sizeof(con_logname), "%s", log_file.string);
  Con_PutFileText(con_logfile, Con_LogBanner("Log started"));
}

void Con_CloseLog() {
  if (!con_logfile) return;
  Con_PutFileText(con_logfile, Con_LogBanner("Log stopped"));
  Con_PutFileText(con_logfile, "\n");
  core_asks_fs.close(con_logfile);
  con_logfile = nullptr;
  con_logname[0] = 0;
}

static void Con_QueueLogText(const char* text) {
  size_t length = strlen(text);
  if (con_logqueue_size - con_logqueue_used < length) {
    // Rounds up to a multiple of the present size, always leaving spare room. With size 16384,
    // 16000 bytes used and 1000 more to add, 17000 / 16384 + 1 gives 2, hence 32768.
    size_t size = ((con_logqueue_used + length) / con_logqueue_size + 1) * con_logqueue_size;
    unsigned char* grown = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, size));
    // On failure the new text is lost but the old queue stays intact.
    if (!grown) return;
    memcpy(grown, con_logqueue, con_logqueue_used);
    MEM_FREE(con_logqueue);
    con_logqueue = grown;
    con_logqueue_size = size;
  }
  memcpy(con_logqueue + con_logqueue_used, text, length);
  con_logqueue_used += length;
}

void Con_WriteLog(const char* text) {
  if (con_logwriting) return;
  con_logwriting = true;
  if (con_logqueue) {
    Con_QueueLogText(text);
  } else {
    const char* wanted = log_file.string ? log_file.string : "";
    bool proceed = true;
    // A changed log_file takes effect at the next write: the old file gets its closing banner and
    // the new one is opened. An empty name just stops the log.
    if (strcmp(con_logname, wanted) != 0) {
      Con_CloseLog();
      con_logname[0] = 0;
      if (!wanted[0]) proceed = false;
      else Con_OpenLog();
    }
    if (proceed && con_logfile) Con_PutFileText(con_logfile, text);
  }
  con_logwriting = false;
}

static void Con_StartUdpPacket() {
  memcpy(con_udppacket, con_packet_header, CON_PACKET_HEADER);
  con_udppacket_len = CON_PACKET_HEADER;
}

void Con_FlushLog() {
  if (!con_logfile && log_file.string && log_file.string[0]) Con_OpenLog();
  if (!con_logqueue) return;
  unsigned char* queue = con_logqueue;
  size_t used = con_logqueue_used;
  // Detached before any output, so text logged during the writes below goes to the file and not
  // into the buffer being drained.
  con_logqueue = nullptr;
  if (used) {
    if (con_logfile) core_asks_fs.write(con_logfile, queue, static_cast<int64_t>(used));
    if (log_dest_udp.string && log_dest_udp.string[0]) {
      size_t done = 0;
      while (done < used) {
        if (con_udppacket_len == 0) Con_StartUdpPacket();
        // One byte is kept for the NUL. After the 5-byte header 1394 remain, so with no packet
        // pending 3000 queued bytes go out as 1394, 1394 and 212.
        size_t room = static_cast<size_t>(CON_PACKET_SIZE - 1 - con_udppacket_len);
        size_t chunk = used - done < room ? used - done : room;
        memcpy(con_udppacket + con_udppacket_len, queue + done, chunk);
        con_udppacket_len += static_cast<int>(chunk);
        done += chunk;
        // Sending resets the length to 0, which makes the next pass start a fresh packet.
        Con_SendLogPacket();
      }
    }
  }
  MEM_FREE(queue);
  con_logqueue_used = con_logqueue_size = 0;
}

// The file is opened and closed within each call, and existing contents are kept. If it cannot be
// opened the text is dropped.
void Con_AppendToFile(const char* name, const char* format, ...) {
  VFile* file = core_asks_fs.open_real(name, "a", true);
  if (!file) return;
  va_list args;
  va_start(args, format);
  core_asks_fs.vprint(file, format, args);
  va_end(args);
  core_asks_fs.close(file);
}

// ---- UDP log and remote-console reply ----

static void Con_SendReplyPacket() {
  con_packet_reentry++;
  con_replypacket[con_replypacket_len] = 0;
  core_asks_net.send_reply_packet(con_redirect_socket, con_redirect_address, con_replypacket);
  // The packet is set up again at once, so the next character of the same redirect follows a
  // header.
  memcpy(con_replypacket, con_packet_header, CON_PACKET_HEADER);
  con_replypacket_len = CON_PACKET_HEADER;
  con_packet_reentry--;
}

void Con_LogPacketPutChar(unsigned char c) {
  if (con_packet_reentry) return;
  con_packet_reentry = 1;
  // During a redirect characters go to the reply alone and not to the UDP log.
  if (con_redirecting) {
    con_replypacket[con_replypacket_len++] = static_cast<char>(c);
    // Sending happens at length 1399, which leaves index 1399, the last in the array, for the NUL.
    if (con_replypacket_len > CON_PACKET_SEND_AT) Con_SendReplyPacket();
  } else if (log_dest_udp.string && log_dest_udp.string[0]) {
    if (con_udppacket_len == 0) Con_StartUdpPacket();
    con_udppacket[con_udppacket_len++] = static_cast<char>(c);
    if (con_udppacket_len > CON_PACKET_SEND_AT) Con_SendLogPacket();
  } else {
    // With no destination set, a partly filled packet is discarded so that its text cannot turn up
    // later.
    con_udppacket_len = 0;
  }
  con_packet_reentry = 0;
}

void Con_SendLogPacket() {
  // A packet holding nothing beyond its header is not sent.
  if (con_udppacket_len > CON_PACKET_HEADER) {
    con_packet_reentry++;
    con_udppacket[con_udppacket_len] = 0;
    bool opened = core_asks_net.open_log_ports();
    // The caller may be printing the shared token buffer itself; reading the
    // destination list must not change the text being printed.
    static char saved_token[PARSE_TOKEN_SIZE];
    memcpy(saved_token, Parse_TokenBuffer, sizeof(saved_token));
    const char* list = log_dest_udp.string ? log_dest_udp.string : "";
    while (Parse_TokenConsole(&list)) {
      core_asks_net.send_log_packet(Parse_TokenBuffer, CON_LOG_DEFAULT_PORT, con_udppacket);
    }
    memcpy(Parse_TokenBuffer, saved_token, sizeof(saved_token));
    // Ports are closed only if this call opened them, leaving those already in use alone.
    if (opened) core_asks_net.close_log_ports();
    con_packet_reentry--;
  }
  con_udppacket_len = 0;
}

// Unsent text of an earlier redirect is discarded. Only the pointers are kept, so the socket and
// address must stay valid until the redirect is cleared.
void Con_BeginRedirect(NetSocket* socket, const NetAddress* address) {
  memcpy(con_replypacket, con_packet_header, CON_PACKET_HEADER);
  con_replypacket_len = CON_PACKET_HEADER;
  con_redirect_socket = socket;
  con_redirect_address = address;
  con_redirecting = true;
}

void Con_FlushRedirect() {
  // Sends even when no text has been gathered, so the other side then gets a header-only reply.
  if (con_redirecting) Con_SendReplyPacket();
}

void Con_EndRedirect() {
  Con_FlushRedirect();
  Con_ClearRedirect();
}

// Ends the redirect without sending; Con_EndRedirect flushes first.
void Con_ClearRedirect() {
  con_redirecting = false;
  con_redirect_socket = nullptr;
  con_redirect_address = nullptr;
}

void Con_StartLogQueue() {
  con_logqueue = static_cast<unsigned char*>(MEM_ALLOC(Mem_TemporaryPool, CON_LOGQUEUE_START));
  // If the allocation fails, the null pointer makes Con_WriteLog go straight to the file, and the
  // size of 0 is never used as a divisor.
  con_logqueue_size = con_logqueue ? CON_LOGQUEUE_START : 0;
  con_logqueue_used = 0;
}
