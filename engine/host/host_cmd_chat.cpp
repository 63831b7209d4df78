// Players talking and the server's administration: public and team chat,
// private messages, suicide, pausing, kicking a player, and the ping and
// packet-loss report of the scoreboard (asked on the server, stored on the
// client). Chat text comes from outside: it is flattened to one line so no
// one can start a forged line under another name.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/msg.h"
#include "core/sys.h"
#include "core/text.h"
#include "host/host.h"
#include "host/host_cmd_local.h"
#include "net/net.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"

// Carries out chat, suicide, pause, kick and the ping report. Chat typed on a host that is not
// dedicated goes through Cmd_Cmd_f and is handled when it arrives with CmdSource_Client, while a
// dedicated console speaks as the administrator. A line gets a leading \001 and the speaker's
// name, loses its control bytes, passes ChatAllowed if a player sent it, and reaches each receiver
// through ChatToSlot, which borrows host_client_slot and puts it back. Host_Pings_f writes its
// values in slot order, and Host_PingPLReport_f relies on that order when it stores them.
extern Cvar sv_adminnick;

// Bytes are replaced and not removed, so the length stays the same. Byte 1 also marks a chat line,
// which is why callers with a finished line pass text + 1 to keep their own marker.
void Host_BlankControlBytes(char* text) {
  for (; *text; text++)
    if (*text == '\r' || *text == '\n' || *text == 1 || *text == 2) *text = ' ';
}

static const char* AdminName() { return sv_adminnick.string[0] ? sv_adminnick.string : hostname.string; }

static void StripTrailingLineEnds(char* text) {
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = 0;
}

// A player may say a few lines at once, then one a second: a flood is cut,
// with one line to its sender. The flood is over once the allowance is
// whole again.
static constexpr int kChatBurstLines = 8;
static constexpr double kChatLineSeconds = 1.0;

// chat_cleartime is the moment at which the lines said so far are paid off, at one second each.
// From rest at time 100, eight lines move it to 108; a ninth would need 109, which is past 100 +
// 8, and is refused. At 101 one more line fits. Once the clock catches up, the full allowance
// returns and the warning may be given again.
static bool ChatAllowed(ClientSlot* sender) {
  double now = host_realtime;
  if (sender->chat_cleartime <= now) {
    sender->chat_cleartime = now;
    sender->chat_warned = false;
  }
  if (sender->chat_cleartime + kChatLineSeconds > now + kChatBurstLines * kChatLineSeconds) {
    if (!sender->chat_warned) {
      // Host_PrintToClient writes to host_client_slot, so the sender is swapped in for the warning
      // and the earlier slot restored.
      ClientSlot* saved = host_client_slot;
      host_client_slot = sender;
      Host_PrintToClient("You are talking too fast: lines are dropped until you slow down.\n");
      host_client_slot = saved;
      sender->chat_warned = true;
    }
    return false;
  }
  sender->chat_cleartime += kChatLineSeconds;
  return true;
}

// Someone else's chat never fills a player's reliable buffer past half, so
// the game's own messages keep their room and an overflow never drops the
// player for it: a line that does not fit is refused for that player.
static void ChatToSlot(ClientSlot* slot, const char* text) {
  if (!slot->netconnection) return;
  const SizeBuffer* message = &slot->netconnection->message;
  // The 2 covers the svc_print byte and the string's closing zero. With a maxsize of 8000 and 3900
  // bytes waiting, a line of 98 bytes still fits and one of 99 is refused.
  if (static_cast<size_t>(message->cursize) + strlen(text) + 2 > static_cast<size_t>(message->maxsize) / 2) return;
  ClientSlot* saved = host_client_slot;
  host_client_slot = slot;
  Host_PrintToClient(text);
  host_client_slot = saved;
}

static void Host_SayCommon(bool teamonly) {
  bool fromserver = false;
  if (cmd_source != CmdSource_Client) {
    if (!Sys_IsDedicated()) {
      Cmd_Cmd_f();
      return;
    }
    fromserver = true;
    teamonly = false;
  }
  if (Cmd_ArgCount() < 2) return;
  // Without team play there are no teams to narrow the audience to, so team chat becomes public
  // chat.
  if (!teamplay.integer) teamonly = false;
  ClientSlot* sender = host_client_slot;
  if (!fromserver && !sender) return;

  const char* said = Cmd_ArgText();
  bool quoted = false;
  if (*said == '"') {
    quoted = true;
    said++;
  }
  char body[1024];
  snprintf(body, sizeof(body), "%s", said);
  StripTrailingLineEnds(body);
  size_t n = strlen(body);
  // Works because line ends were stripped first, which leaves the closing quote as the last byte.
  if (quoted && n > 0 && body[n - 1] == '"') body[n - 1] = 0;
  Host_BlankControlBytes(body);

  char text[1024];
  if (fromserver)
    Text_Snprintf(text, sizeof(text), "\001<%s> %s", AdminName(), body);
  else
    Text_Snprintf(text, sizeof(text), teamonly ? "\001(%s): %s" : "\001%s: %s", sender->name, body);
  // Covers the speaker's name as well as the body.
  Host_BlankControlBytes(text + 1);
  n = strlen(text);
  // A text that fills the buffer gives up its last character for the line feed: at n = 1023 it
  // goes to index 1022, just before the terminator.
  if (n + 1 < sizeof(text)) {
    text[n] = '\n';
    text[n + 1] = 0;
  } else {
    text[sizeof(text) - 2] = '\n';
  }

  if (!fromserver && !ChatAllowed(sender)) return;
  // A sender without an edict counts as team 0; receivers without one are left out of team chat.
  float team = !fromserver && sender->edict ? SV_EF(sender->edict, SvFields::team) : 0;
  for (int i = 0; i < svs.maxclients; i++) {
    ClientSlot* slot = &svs.clients[i];
    if (!slot->active) continue;
    if (teamonly && (!slot->edict || SV_EF(slot->edict, SvFields::team) != team)) continue;
    ChatToSlot(slot, text);
  }
  if (Sys_IsDedicated()) Con_PrintText(text + 1);
}

void Host_Say_f() { Host_SayCommon(false); }
void Host_SayTeam_f() { Host_SayCommon(true); }

// Parses the target of a private message: "#<number>", a quoted name or a
// word. Sets *bynumber and *slotnumber (from 0), or the name; returns the
// rest.
static const char* ParseTellTarget(const char* p, bool* bynumber, int* slotnumber, char* name, size_t namesize,
                                   bool* toolong) {
  *bynumber = false;
  *slotnumber = -1;
  name[0] = 0;
  *toolong = false;
  while (*p == ' ' || *p == '\t') p++;
  const char* start;
  size_t length;
  if (*p == '#') {
    p++;
    while (*p == ' ' || *p == '\t') p++;
    // Growth stops once the number reaches 100000, so a long run of digits cannot overflow, though
    // all digits are still skipped. "#3" gives slot number 2; "#0" or a bare "#" gives -1, which
    // the caller refuses.
    long number = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
      if (number < 100000) number = number * 10 + (*p - '0');
      p++;
    }
    *bynumber = true;
    *slotnumber = static_cast<int>(number) - 1;
    while (*p == ' ' || *p == '\t') p++;
    return p;
  }
  if (*p == '"') {
    start = ++p;
    while (*p && *p != '"') p++;
    length = static_cast<size_t>(p - start);
    if (*p == '"') p++;
  } else {
    start = p;
    while (*p && *p != ' ' && *p != '\t') p++;
    length = static_cast<size_t>(p - start);
  }
  // A name that does not fit with its terminator is reported and not cut, since a shortened name
  // could match a different player.
  if (length >= 128 || length >= namesize) {
    *toolong = true;
  } else {
    memcpy(name, start, length);
    name[length] = 0;
  }
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

void Host_Tell_f() {
  bool fromserver = false;
  if (cmd_source != CmdSource_Client) {
    if (!Sys_IsDedicated()) {
      Cmd_Cmd_f();
      return;
    }
    fromserver = true;
  }
  if (Cmd_ArgCount() < 2) return;
  ClientSlot* sender = host_client_slot;
  if (!fromserver && !sender) return;
  // Answers whoever gave the command: the dedicated console, or the player in the current slot.
  auto refuse = [fromserver](const char* text) {
    if (fromserver)
      Con_PrintText(text);
    else
      Host_PrintToClient(text);
  };

  static char text[16384];
  if (fromserver)
    snprintf(text, sizeof(text), "\001<%s tells you> ", AdminName());
  else
    snprintf(text, sizeof(text), "\001%s tells you: ", sender->name);

  int slotnumber;
  char name[128];
  bool bynumber, toolong;
  const char* rest = ParseTellTarget(Cmd_ArgText(), &bynumber, &slotnumber, name, sizeof(name), &toolong);
  if (toolong) {
    refuse("Host_Tell: too long player name/ID\n");
    return;
  }
  ClientSlot* target = nullptr;
  if (bynumber) {
    if (slotnumber >= 0 && slotnumber < svs.maxclients && svs.clients[slotnumber].active)
      target = &svs.clients[slotnumber];
  } else {
    // When players share a name, the lowest active slot gets the message; the "#" form can reach
    // the others.
    for (int i = 0; i < svs.maxclients && !target; i++)
      if (svs.clients[i].active && !strcasecmp(svs.clients[i].name, name)) target = &svs.clients[i];
  }
  if (!target) {
    refuse("Host_Tell: invalid player name/ID\n");
    return;
  }

  static char message[16384];
  snprintf(message, sizeof(message), "%s", rest);
  StripTrailingLineEnds(message);
  char* body = message;
  if (*body == '"') {
    body++;
    size_t n = strlen(body);
    if (n > 0 && body[n - 1] == '"')
      body[n - 1] = 0;
    else
      refuse("Host_Tell: missing end quote\n");
  }
  // This second pass removes line ends that stood just inside the closing quote. If nothing is
  // left, no message is sent.
  StripTrailingLineEnds(body);
  if (!*body) return;
  Host_BlankControlBytes(body);
  Host_BlankControlBytes(text + 1);

  size_t used = strlen(text);
  // Room is kept for the line feed and the zero. With 20 bytes used, at most 16362 body bytes
  // follow, so the line feed lands at index 16382 and the zero at 16383, the last byte.
  size_t room = 16382 > used ? 16382 - used : 0;
  size_t add = strlen(body);
  if (add > room) add = room;
  memcpy(text + used, body, add);
  text[used + add] = '\n';
  text[used + add + 1] = 0;

  // The allowance is charged only here, so a wrong target or an empty text costs the sender
  // nothing.
  if (!fromserver && !ChatAllowed(sender)) return;
  ChatToSlot(target, text);
}

void Host_Kill_f() {
  ClientSlot* slot = host_client_slot;
  if (!slot || !slot->edict || !prvm_current) return;
  if (SV_EF(slot->edict, SvFields::health) <= 0) {
    Host_PrintToClient("Can't suicide -- already dead!\n");
    return;
  }
  // ClientKill takes no arguments here; the program finds the time and the acting player in its
  // globals, so both are set just before the call.
  SV_GF(SvGlobals::time) = static_cast<float>(sv.time);
  SV_GI(SvGlobals::self) = SV_NumForEdict(slot->edict);
  SV_RunProgram(PRVM_ED_FunctionNumber("ClientKill"), "MC function ClientKill is missing");
}

void Host_Pause_f() {
  ClientSlot* slot = host_client_slot;
  if (!slot) return;
  if (!pausable.integer) {
    Host_PrintToClient("Pause not allowed.\n");
    return;
  }
  sv.paused = !sv.paused;
  sv.pausedstart = sv.paused ? Sys_DoubleTime() : 0;
  // Host_DropClient compares this with the leaving slot to end a pause, so it names a player only
  // while the game is paused. Any player may lift a pause that another one set.
  sv.pausedby = sv.paused ? slot : nullptr;
  Host_BroadcastPrintf("%s %spaused the game\n", slot->name, sv.paused ? "" : "un");
  Msg_PutByte(&sv.reliable_datagram, svc_setpause);
  Msg_PutByte(&sv.reliable_datagram, sv.paused ? 1 : 0);
}

// Past one word of a command line: a quoted one runs to its closing quote.
static const char* SkipToken(const char* p) {
  while (*p == ' ' || *p == '\t') p++;
  if (*p == '"') {
    p++;
    while (*p && *p != '"') p++;
    if (*p) p++;
    return p;
  }
  while (*p && *p != ' ' && *p != '\t') p++;
  return p;
}

void Host_Kick_f() {
  if (!sv.active) return;
  SvProgramEntry entry;
  ClientSlot* saved = host_client_slot;
  int words = Cmd_ArgCount();
  // The "#" must be a word of its own: "kick # 3 noisy" picks slot index 2, while a word such as
  // "#3" is looked up as a name.
  bool bynumber = words > 2 && !strcmp(Cmd_ArgAt(1), "#");
  ClientSlot* target = nullptr;
  if (bynumber) {
    double index = atof(Cmd_ArgAt(2)) - 1;
    // The range is tested on the double, so a huge number is refused before the cast to int. Text
    // that is no number reads as 0, gives -1 and is refused too.
    if (index >= 0 && index < svs.maxclients && svs.clients[static_cast<int>(index)].active)
      target = &svs.clients[static_cast<int>(index)];
  } else {
    for (int i = 0; i < svs.maxclients && !target; i++)
      if (svs.clients[i].active && !strcasecmp(svs.clients[i].name, Cmd_ArgAt(1))) target = &svs.clients[i];
  }
  // The kicker's own player (slot 0 of a listen server) is not kicked. The
  // current slot is no guide: it is whichever player the last frame handled.
  ClientSlot* own = Sys_IsDedicated() ? nullptr : &svs.clients[0];
  if (target && target != own) {
    const char* kicker = Sys_IsDedicated() ? "Console" : Cvar_StringOf("_cl_name");
    const char* reason = nullptr;
    if (words > 2) {
      // The reason is cut from the raw argument text, which keeps its spacing. For "# 3 too noisy"
      // SkipToken passes the "#", then the blank and the one byte of "3" are skipped, and "too
      // noisy" remains.
      const char* p = SkipToken(Cmd_ArgText());
      if (bynumber) {
        if (*p) p++;
        while (*p == ' ' || *p == '\t') p++;
        size_t skip = strlen(Cmd_ArgAt(2));
        // strnlen stops at the end of the text, so p cannot run past the terminator.
        p += strnlen(p, skip);
      }
      while (*p == ' ' || *p == '\t') p++;
      reason = p;
    }
    host_client_slot = target;
    if (reason)
      Host_PrintfToClient("Kicked by %s: %s\n", kicker, reason);
    else
      Host_PrintfToClient("Kicked by %s\n", kicker);
    Host_DropClient(false);
  }
  host_client_slot = saved;
}

void Host_Pings_f() {
  ClientSlot* asker = host_client_slot;
  if (!asker || !asker->netconnection) return;
  SizeBuffer* message = &asker->netconnection->message;
  bool mw = sv.protocol == PROTOCOL_MW;
  if (!mw) {
    // Here the report is one command line built in pieces, such as "pingplreport 50 0 70 2,1". The
    // raw strings add no closing zero; the last Msg_PutString adds it together with the line feed.
    Msg_PutByte(message, svc_stufftext);
    Msg_PutRawString(message, "pingplreport");
  }
  // Inactive slots are written too. The command form carries no slot numbers, so leaving one out
  // would shift the values of those after it.
  for (int i = 0; i < svs.maxclients; i++) {
    const ClientSlot* slot = &svs.clients[i];
    int loss = Host_SlotPacketLoss(slot);
    int moveloss = Host_SlotMovementLoss(slot);
    int ping = Host_SlotPingMs(slot);
    if (mw) {
      Msg_PutByte(message, svc_updateping);
      Msg_PutByte(message, i);
      Msg_PutShort(message, ping);
      Msg_PutByte(message, svc_updatepl);
      Msg_PutByte(message, i);
      Msg_PutByte(message, loss);
      continue;
    }
    char entry[48];
    if (moveloss)
      snprintf(entry, sizeof(entry), " %d %d,%d", ping, loss, moveloss);
    else
      snprintf(entry, sizeof(entry), " %d %d", ping, loss);
    Msg_PutRawString(message, entry);
  }
  if (!mw) Msg_PutString(message, "\n");
}

void Host_PingPLReport_f() {
  if (!cl.scoreboard) return;
  int count = Cmd_ArgCount() < cl.maxclients ? Cmd_ArgCount() : cl.maxclients;
  for (int i = 0; i < count; i++) {
    ScoreRecord* score = &cl.scoreboard[i];
    // Slot i uses words 1 + 2i and 2 + 2i, so slot 1 reads words 3 and 4.
    score->ping = atoi(Cmd_ArgAt(1 + 2 * i));
    char* end = nullptr;
    // strtol leaves end at the first byte after the number: "2,1" gives packetloss 2 and
    // movementloss 1, while a plain "2" gives movementloss 0.
    score->packetloss = static_cast<int>(strtol(Cmd_ArgAt(2 + 2 * i), &end, 0));
    score->movementloss = end && *end == ',' ? atoi(end + 1) : 0;
  }
}
