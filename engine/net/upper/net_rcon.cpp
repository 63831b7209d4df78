// The remote console: the server's checks of the plain, time-signed and
// challenge-signed requests and the running of their commands, and the
// client's answer to a challenge for a pending signed request.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include "client/client.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/filematch.h"
#include "core/md4.h"
#include "core/text.h"
#include "net/net.h"
#include "net/upper/net_upper.h"
#include "server/server.h"

// Runs console commands sent over the network and signs such requests on the client.
// RCon_HandleRequest splits a request into proof and commands, RCon_Authenticate offers the
// configured passwords to the checker for that form, and RCon_Execute runs the commands or logs
// the refusal. On the client, RCon_AnswerChallenge signs one pending command per challenge and
// RCon_ExpirePending drops those that waited too long. Commands are zero-separated strings between
// two pointers, and the loops over them use strlen, so the text needs a zero at its end.
enum : int { RCON_ENTRY_SIZE = 16384, SEEN_TIMESIGNED = 256 };

// Accepted time-signed requests, remembered while their time is still
// within the accepted window so a captured request cannot be replayed.
struct SeenRequest {
  long long time;
  unsigned char digest[16];
  bool used;
};
static SeenRequest seen_timesigned[SEEN_TIMESIGNED];

// Refuses the weaker forms when the setting is missing.
static int RconSecure() {
  Cvar* v = Cvar_Lookup("rcon_secure");
  // 0 admits all three forms, 1 refuses plain passwords, and anything higher also refuses
  // time-signed requests, leaving the challenge form.
  return v ? v->integer : 2;
}

bool RCon_Digest(unsigned char out[16], const char* data, int datalength, const char* key, int keylength) {
  return HMAC_Digest(MD4_Digest, 16, 64, out, reinterpret_cast<const unsigned char*>(data), datalength,
                     reinterpret_cast<const unsigned char*>(key), keylength) == 1;
}

static bool DigestsEqual(const unsigned char* a, const char* b) {
  unsigned char difference = 0;
  // Goes through all 16 bytes without stopping at a difference, so the time taken does not tell
  // how many leading bytes matched.
  for (int i = 0; i < 16; i++) difference |= a[i] ^ static_cast<unsigned char>(b[i]);
  return difference == 0;
}

// The unused parameters give it the RconChecker signature that RCon_Authenticate expects.
int RCon_CheckPlainPassword(const NetAddress*, const char* entry, const char* password, const char*, int) {
  return !strcmp(entry, password);
}

// Also records the request when it is new, so it must be called once per request and after the
// digest has matched; otherwise unsigned requests would fill the table.
static bool SeenBefore(long long t, const unsigned char* digest, long long now, int maxdiff) {
  SeenRequest* free_entry = nullptr;
  for (SeenRequest& s : seen_timesigned) {
    if (s.used && llabs(s.time - now) > maxdiff) s.used = false;
    if (s.used && s.time == t && !memcmp(s.digest, digest, 16)) return true;
    if (!s.used && !free_entry) free_entry = &s;
  }
  // With every entry still live the request cannot be remembered: refuse
  // rather than accept one that could be replayed.
  if (!free_entry) return true;
  free_entry->used = true;
  free_entry->time = t;
  memcpy(free_entry->digest, digest, 16);
  return false;
}

int RCon_CheckTimeAuth(const NetAddress*, const char* entry, const char* digest, const char* timetext, int length) {
  long long t = strtoll(timetext, nullptr, 0);
  long long now = static_cast<long long>(time(nullptr));
  int maxdiff = rcon_secure_maxdiff.integer;
  // With a limit of 5 and a clock at 1000, a request stamped 994 is refused and one stamped 995
  // goes on to the digest.
  if (llabs(t - now) > maxdiff) return 0;
  unsigned char mine[16];
  if (!RCon_Digest(mine, timetext, length, entry, static_cast<int>(strlen(entry)))) return 0;
  if (!DigestsEqual(mine, digest)) return 0;
  // SeenBefore uses the same limit as the time test above, so a slot is freed when its request
  // would be refused for its age anyway.
  return !SeenBefore(t, mine, now, maxdiff);
}

int RCon_CheckChallengeAuth(const NetAddress* sender, const char* entry, const char* digest,
                            const char* challengetext, int length) {
  // The comparison below reads 11 bytes of the challenge.
  if (length <= 10) return 0;
  ServerChallenge* found = nullptr;
  for (ServerChallenge& c : net_challenges)
    if (c.time > 0 && !KTNET_AddressCompare(&c.address, sender) && !memcmp(c.string, challengetext, 11)) {
      found = &c;
      break;
    }
  if (!found) return 0;
  unsigned char mine[16];
  if (!RCon_Digest(mine, challengetext, length, entry, static_cast<int>(strlen(entry)))) return 0;
  if (!DigestsEqual(mine, digest)) return 0;
  // Uses the challenge up, so the same request fails a second time. This waits for a matching
  // digest because the checker runs once per password entry, and an earlier entry that fails must
  // leave the challenge for the next.
  found->time = 0;
  return 1;
}

// A list token can take three forms. One with * or ? is a pattern, and does not apply to commands
// containing a quote; one with a space must equal the whole command; a plain word allows that
// command with any arguments, so "status" admits "status 1" but not "statuses".
static bool CommandAllowed(const char* command) {
  const char* list = rcon_restricted_commands.string;
  while (Parse_TokenConsole(&list)) {
    const char* token = Parse_TokenBuffer;
    if (strpbrk(token, "*?")) {
      if (!strchr(command, '"') && Match_Pattern(command, token, true, " ", true)) return true;
    } else if (strchr(token, ' ')) {
      if (!strcmp(command, token)) return true;
    } else {
      size_t n = strlen(token);
      if (!strncmp(command, token, n) && (command[n] == 0 || command[n] == ' ')) return true;
    }
  }
  return false;
}

static bool RestrictedCommandsPass(const char* start, const char* end) {
  // A semicolon or a control character such as a newline could put a second command behind an
  // allowed one, so the whole request is refused. Zero bytes pass, as they separate the commands.
  for (const char* p = start; p < end; p++)
    if ((*p >= 1 && *p <= 31) || *p == ';') return false;
  for (const char* c = start; c < end; c += strlen(c) + 1)
    if (*c && !CommandAllowed(c)) return false;
  return true;
}

// Offers every entry of a space-separated password list to the checker;
// the accepted entry, and whether it came from a list.
static bool FindEntry(const char* list, const NetAddress* sender, const char* password, RconChecker checker,
                      const char* data, int datalength, char* entry, bool* fromlist) {
  bool haslist = strchr(list, ' ') != nullptr;
  const char* p = list;
  while (*p) {
    const char* space = strchr(p, ' ');
    size_t n = space ? static_cast<size_t>(space - p) : strlen(p);
    if (n) {
      if (n > RCON_ENTRY_SIZE - 1) n = RCON_ENTRY_SIZE - 1;
      memcpy(entry, p, n);
      entry[n] = 0;
      if (checker(sender, entry, password, data, datalength)) {
        *fromlist = haslist;
        return true;
      }
    }
    // Empty entries from repeated spaces are skipped above, so an empty password is not offered to
    // the checker.
    if (!space) break;
    p = space + 1;
  }
  return false;
}

// Tries the full passwords first, then the restricted ones, whose commands must all be allowed.
// Returns null on refusal, or a description of the access held in a static buffer that the next
// successful call overwrites.
const char* RCon_Authenticate(const NetAddress* sender, const char* password, const char* commandsstart,
                              const char* commandsend, RconChecker checker, const char* data, int datalength) {
  static char entry[RCON_ENTRY_SIZE];
  static char description[RCON_ENTRY_SIZE + 64];
  bool fromlist = false;
  const char* prefix = "";
  if (!FindEntry(Cvar_StringOf("rcon_password"), sender, password, checker, data, datalength, entry, &fromlist)) {
    if (!FindEntry(rcon_restricted_password.string, sender, password, checker, data, datalength, entry, &fromlist))
      return nullptr;
    // The proof has been accepted by now, so a request refused here has still spent its challenge
    // or time signature.
    if (!RestrictedCommandsPass(commandsstart, commandsend)) return nullptr;
    prefix = "restricted ";
  }
  const char* colon = strchr(entry, ':');
  // In a list, "bob:pw" is reported as username bob. A single password with a colon is not split,
  // so that no part of it reaches the log.
  if (colon && fromlist)
    snprintf(description, sizeof(description), "%srcon (username %.*s)", prefix, static_cast<int>(colon - entry),
             entry);
  else
    snprintf(description, sizeof(description), "%srcon", prefix);
  return description;
}

void RCon_Execute(NetSocket* socket, const NetAddress* sender, const char* sendertext, const char* access,
                  const char* commandsstart, const char* commandsend) {
  const char* who = host_client_slot ? host_client_slot->name : sendertext;
  if (!access) {
    Con_PrintFormat("server denied rcon access to %s\n", who);
    return;
  }
  Con_PrintFormat("server received %s command from %s: ", access, who);
  // The echo reaches the log: a password set remotely is shown masked, as
  // a typed one is.
  for (const char* c = commandsstart; c < commandsend; c += strlen(c) + 1) {
    if (!*c) continue;
    const int prefix = Cvar_PrivateLinePrefix(c);
    if (prefix >= 0)
      Con_PrintFormat(" %.*s \"********\";", prefix, c);
    else
      Con_PrintFormat(" %s;", c);
  }
  Con_PrintText("\n");
  // A player on the loopback address gets no redirect; for others the output goes back to the
  // sender's address.
  bool localplayer = sender->addresstype == NETADDRESSTYPE_LOOP && host_client_slot;
  if (!localplayer) Con_BeginRedirect(socket, sender);
  for (const char* c = commandsstart; c < commandsend; c += strlen(c) + 1) {
    if (!*c) continue;
    // The command may change the current client slot, and the next command must start with the
    // same one.
    ClientSlot* saved = host_client_slot;
    Cmd_RunLine(c, CmdSource_Console);
    host_client_slot = saved;
  }
  if (!localplayer) Con_EndRedirect();
}

void RCon_HandleRequest(NetSocket* socket, const NetAddress* sender, const char* text, int length) {
  char sendertext[128];
  if (!KTNET_AddressToString(sender, sendertext, sizeof(sendertext), 1)) snprintf(sendertext, sizeof(sendertext), "?");
  const char* end = text + length;
  const char* access;
  const char* commands;
  if (!strncmp(text, "srcon HMAC-MD4 TIME ", 20)) {
    if (RconSecure() > 1 || length < 37) return;
    // The digest is 16 raw bytes and a space follows it, so the signed text starts at 20 + 16 + 1
    // = 37.
    const char* digest = text + 20;
    const char* timetext = text + 37;
    const char* space = static_cast<const char*>(memchr(timetext, ' ', static_cast<size_t>(end - timetext)));
    if (!space) return;
    commands = space + 1;
    // The signed text runs from the time to the end of the packet, so it covers the commands as
    // well.
    access = RCon_Authenticate(sender, digest, commands, end, RCon_CheckTimeAuth, timetext,
                               static_cast<int>(end - timetext));
  } else if (!strncmp(text, "srcon HMAC-MD4 CHALLENGE ", 25)) {
    if (length < 42) return;
    const char* digest = text + 25;
    // As above with a longer prefix: 25 + 16 + 1 = 42.
    const char* challenge = text + 42;
    const char* space = static_cast<const char*>(memchr(challenge, ' ', static_cast<size_t>(end - challenge)));
    if (!space) return;
    commands = space + 1;
    access = RCon_Authenticate(sender, digest, commands, end, RCon_CheckChallengeAuth, challenge,
                               static_cast<int>(end - challenge));
  } else {
    if (RconSecure() > 0) return;
    char password[64];
    const char* p = text + 5;
    size_t n = strcspn(p, " \t\n\r");
    // A longer password is cut to 63 characters, but the commands are still found from the uncut
    // length n.
    size_t kept = n > 63 ? 63 : n;
    memcpy(password, p, kept);
    password[kept] = 0;
    if (!password[0]) return;
    commands = p + n < end ? p + n + 1 : end;
    if (commands > end) commands = end;
    access = RCon_Authenticate(sender, password, commands, end, RCon_CheckPlainPassword, nullptr, 0);
  }
  RCon_Execute(socket, sender, sendertext, access, commands, end);
}

// Client side.

static void SendChallengeRequest(NetSocket* socket, const NetAddress* to) {
  static const char request[] = "\377\377\377\377getchallenge";
  // Four 0xFF bytes and the 12 letters, without the terminating zero.
  NetConn_Write(socket, request, 16, to);
}

// Signs the first pending command for this sender, searching from the ring position, and sends it.
// Returns false if nothing was pending for that address.
bool RCon_AnswerChallenge(NetSocket* socket, const NetAddress* sender, const char* challenge) {
  RconPending* found = nullptr;
  for (int i = 0; i < MAX_RCONS; i++) {
    RconPending* r = &cls.rcon_commands[(cls.rcon_ringpos + i) % MAX_RCONS];
    if (r->command[0] && !KTNET_AddressCompare(&r->address, sender)) {
      found = r;
      break;
    }
  }
  if (!found) return false;
  char message[1501];
  int n = snprintf(message, sizeof(message), "%s %s", challenge, found->command);
  if (n < 0) n = 0;
  // With the 46 bytes in front the packet stays below 1500 bytes. The cut comes before signing, so
  // the digest matches what is sent.
  if (n > 1453) n = 1453;
  const char* password = Cvar_StringOf("rcon_password");
  // The client signs with the first entry of its password list.
  int keylength = static_cast<int>(strcspn(password, " "));
  unsigned char digest[16];
  if (RCon_Digest(digest, message, n, password, keylength)) {
    unsigned char packet[1600];
    memcpy(packet, "\377\377\377\377srcon HMAC-MD4 CHALLENGE ", 29);
    memcpy(packet + 29, digest, 16);
    packet[45] = ' ';
    memcpy(packet + 46, message, static_cast<size_t>(n));
    NetConn_Write(socket, packet, n + 46, sender);
  }
  // An empty command marks a free slot, and rcon_trying has to fall with it. This happens even if
  // no digest could be made.
  found->command[0] = 0;
  cls.rcon_trying--;
  bool more = false;
  for (RconPending& r : cls.rcon_commands)
    if (r.command[0] && !KTNET_AddressCompare(&r.address, sender)) {
      more = true;
      // A challenge serves one command, so the others need a new one, and their wait starts again.
      r.timeout = NetConn_Now() + Cvar_ValueOf("rcon_secure_challengetimeout");
    }
  if (more) SendChallengeRequest(socket, sender);
  return true;
}

// Drops at most one expired command per call, so several that expire together are reported over
// several calls.
void RCon_ExpirePending() {
  double now = NetConn_Now();
  for (int i = 1; i <= MAX_RCONS; i++) {
    RconPending* r = &cls.rcon_commands[(cls.rcon_ringpos + i) % MAX_RCONS];
    if (!r->command[0] || r->timeout >= now) continue;
    char address[128];
    KTNET_AddressToString(&r->address, address, sizeof(address), 1);
    Con_PrintFormat("rcon to %s (for command %s) failed: challenge request timed out\n", address, r->command);
    r->command[0] = 0;
    cls.rcon_trying--;
    break;
  }
}
