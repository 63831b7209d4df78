// The sending side of the remote console: rcon and srcon (plain,
// time-signed or challenge-signed), ztrcon in the legacy control form, and
// packet, which sends any connectionless text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include "client/client.h"
#include "core/bytes.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/info.h"
#include "host/host.h"
#include "net/net.h"
#include "net/upper/net_upper.h"

// Turns typed commands into remote-console packets. Host_Rcon_f takes its target from the current
// connection or else from rcon_address, and rcon_secure decides whether the command is queued for
// a challenge, signed with the time or sent plain. The challenge path only parks the command in
// the ring cls.rcon_commands and asks the server for a challenge. Host_ZTRcon_f and Host_Packet_f
// build their own packets, and Host_RegisterRconCommands makes all of this reachable from the
// console.
Cvar rcon_password = {CVAR_PRIVATE, "rcon_password", "", "password to authenticate rcon commands; NOTE: changing rcon_secure clears rcon_password, so set rcon_secure always before rcon_password; may be set to a string of the form user1:pass1 user2:pass2 user3:pass3 to allow multiple user accounts - the client then has to specify ONE of these combinations"};
Cvar rcon_address = {CVAR_LOCAL, "rcon_address", "", "server address to send rcon commands to (when not connected to a server)"};
// Challenge-signed by default: the password never crosses the wire and a
// captured request cannot be replayed; 0 and 1 are explicit choices.
Cvar rcon_secure = {CVAR_OLDUSERINFO, "rcon_secure", "2", "force secure rcon authentication (1 = time based, 2 = challenge based); NOTE: changing rcon_secure clears rcon_password, so set rcon_secure always before rcon_password"};
Cvar rcon_secure_challengetimeout = {0, "rcon_secure_challengetimeout", "5", "challenge-based secure rcon: time out requests if no challenge came within this time interval"};

// The client's password: the variable's text up to its first blank.
static int PasswordLength() { return static_cast<int>(strcspn(rcon_password.string, " ")); }

static void QueueChallengeCommand(NetSocket* socket, const NetAddress* to, const char* command) {
  RconPending* entry = &cls.rcon_commands[cls.rcon_ringpos];
  // A non-empty command marks a slot in use. Here the ring has come round to a command still
  // waiting, so that one is given up, and rcon_trying drops by one to balance the increment made
  // when it was queued.
  if (entry->command[0]) {
    char address[128];
    KTNET_AddressToString(&entry->address, address, sizeof(address), 1);
    Con_PrintFormat("rcon to %s (for command %s) failed: too many buffered commands (possibly increase MAX_RCONS)\n",
                    address, entry->command);
    entry->command[0] = 0;
    cls.rcon_trying--;
  }
  bool waiting = false;
  // Scanned before the new command is stored, otherwise the new entry would match its own address
  // and no challenge would be requested. If an earlier command already waits on this address, its
  // request serves both.
  for (const RconPending& r : cls.rcon_commands)
    if (r.command[0] && !KTNET_AddressCompare(&r.address, to)) waiting = true;
  cls.rcon_trying++;
  // The length 16 is four 0xFF bytes plus the 12 letters of getchallenge, without the terminator.
  if (!waiting) NetConn_Write(socket, "\377\377\377\377getchallenge", 16, to);
  snprintf(entry->command, sizeof(entry->command), "%s", command);
  entry->address = *to;
  // With the default of 5, a command queued at host_realtime 100 gets the deadline 105.
  entry->timeout = host_realtime + rcon_secure_challengetimeout.value;
  cls.rcon_ringpos = (cls.rcon_ringpos + 1) % MAX_RCONS;
}

static void SendTimeSigned(NetSocket* socket, const NetAddress* to, const char* command) {
  unsigned char packet[1500];
  // The signed text is written straight into its final place, behind 24 bytes of header, 16 of
  // digest and one space: 41 in all.
  char* signedtext = reinterpret_cast<char*>(packet + 41);
  int n = snprintf(signedtext, 1459, "%ld.%06d %s", static_cast<long>(time(nullptr)), rand() % 1000000, command);
  if (n < 0) return;
  // snprintf returns the length the full text would have had. The space here is 1500 - 41 = 1459
  // bytes with the terminator, so a longer text is cut to 1458 and n has to follow, or the digest
  // and the write would read past the packet.
  if (n > 1458) n = 1458;
  unsigned char digest[16];
  if (!RCon_Digest(digest, signedtext, n, rcon_password.string, PasswordLength())) return;
  memcpy(packet, "\377\377\377\377srcon HMAC-MD4 TIME ", 24);
  memcpy(packet + 24, digest, 16);
  packet[40] = ' ';
  NetConn_Write(socket, packet, 41 + n, to);
}

static void Host_Rcon_f() {
  if (!rcon_password.string[0]) {
    Con_PrintText("You must set rcon_password before issuing an rcon command.\n");
    return;
  }
  NetAddress to;
  if (cls.connection) {
    to = cls.connection->peeraddress;
  } else {
    if (!rcon_address.string[0]) {
      Con_PrintText("You must either be connected, or set the rcon_address cvar to issue rcon commands\n");
      return;
    }
    if (!KTNET_AddressFromString(&to, rcon_address.string, net_port.integer)) return;
  }
  NetSocket* socket = NetConn_ClientSocketFor(&to);
  const char* command = Cmd_ArgText();
  if (!socket || !command || !command[0]) return;
  // The first letter of the typed name tells srcon from rcon, so srcon takes the challenge path
  // even when rcon_secure is 0 or 1.
  if (Cmd_ArgAt(0)[0] == 's' || rcon_secure.integer >= 2) {
    QueueChallengeCommand(socket, &to, command);
  } else if (rcon_secure.integer == 1) {
    SendTimeSigned(socket, &to, command);
  } else {
    Con_PrintText("Warning: rcon_secure is 0, so the rcon password is sent in plain text\n");
    char packet[16384 + 128];
    int n = snprintf(packet, sizeof(packet), "\377\377\377\377rcon %.*s %s", PasswordLength(), rcon_password.string,
                     command);
    if (n <= 0) return;
    // As in SendTimeSigned, n may exceed what was stored and is brought back to the text that
    // fitted.
    if (n >= static_cast<int>(sizeof(packet))) n = sizeof(packet) - 1;
    NetConn_Write(socket, packet, n, &to);
  }
}

static void Host_ZTRcon_f() {
  // This form carries the password unsigned, so it is refused while rcon_secure asks for a signed
  // one.
  if (!rcon_password.string[0] || rcon_secure.integer > 0) {
    Con_PrintText("You must set rcon_password before issuing an ztrcon command, and rcon_secure must be 0.\n");
    return;
  }
  char target[64];
  if (cls.connection) {
    InfoString_GetValue(cls.user_info, "*ip", target, sizeof(target));
  } else {
    if (!rcon_address.string[0]) {
      Con_PrintText("You must either be connected, or set the rcon_address cvar to issue rcon commands\n");
      return;
    }
    snprintf(target, sizeof(target), "%s", rcon_address.string);
  }
  NetAddress to;
  if (!KTNET_AddressFromString(&to, target, net_port.integer)) return;
  NetSocket* socket = NetConn_ClientSocketFor(&to);
  if (!socket) return;
  Con_PrintText("Warning: ztrcon sends the rcon password in plain text\n");
  static unsigned char bytes[NET_MAXMESSAGE];
  SizeBuffer sb = {1, 0, bytes, sizeof(bytes), 0};
  // Holds the place of the four header bytes, whose length field is known only when the rest has
  // been written.
  Msg_PutLong(&sb, 0);
  Msg_PutByte(&sb, CCREQ_RCON);
  SZ_Append(&sb, rcon_password.string, PasswordLength());
  Msg_PutString(&sb, Cmd_ArgText());
  if (sb.overflowed) return;
  // Overwrites the placeholder with the control flag and the total length, header included, in
  // big-endian order whatever the machine's own order is.
  Bytes_StoreBigLong(sb.data, NETFLAG_CTL | (static_cast<uint32_t>(sb.cursize) & NETFLAG_LENGTH_MASK));
  NetConn_Write(socket, sb.data, sb.cursize, &to);
  // The buffer is static, so the password would otherwise stay in it after the send.
  memset(bytes, 0, static_cast<size_t>(sb.cursize));
}

static void Host_Packet_f() {
  if (Cmd_ArgCount() != 3) {
    Con_PrintText("packet <destination> <contents>\n");
    return;
  }
  NetAddress to;
  if (!KTNET_AddressFromString(&to, Cmd_ArgAt(1), net_port.integer)) {
    Con_PrintText("Bad address\n");
    return;
  }
  char packet[2048];
  int n = 4;
  memcpy(packet, "\377\377\377\377", 4);
  // Each pass adds exactly one byte, so the bound keeps n within the 2048-byte packet, and longer
  // text is cut.
  for (const char* in = Cmd_ArgAt(2); *in && n < 2047; in++) {
    if (in[0] == '\\' && in[1]) {
      char decoded = 0;
      switch (in[1]) {
        case 'n': decoded = '\n'; break;
        // A zero byte may stand inside the packet, because n and not a terminator gives the
        // length.
        case '0': decoded = '\0'; break;
        case 't': decoded = '\t'; break;
        case 'r': decoded = '\r'; break;
        case '"': decoded = '"'; break;
        // An unknown escape keeps its backslash. The continue belongs to the for loop, so the next
        // character is copied on its own pass: \q goes out as those same two characters.
        default: packet[n++] = *in; continue;
      }
      packet[n++] = decoded;
      in++;
      continue;
    }
    packet[n++] = *in;
  }
  NetSocket* socket = NetConn_ClientSocketFor(&to);
  // Falls back to a server socket, so the command also works where no client socket suits the
  // address.
  if (!socket) socket = NetConn_ServerSocketFor(&to);
  if (socket) NetConn_Write(socket, packet, n, &to);
}

void Host_RegisterRconCommands() {
  for (Cvar* v : {&rcon_password, &rcon_address, &rcon_secure, &rcon_secure_challengetimeout})
    Cvar_RegisterVariable(v);
  const char* sends = "sends a command to the server console (if your rcon_password matches the server's rcon_password), or to the address specified by rcon_address when not connected (again rcon_password must match the server's); ";
  // Static, so the pointers given to Cmd_AddCommand stay valid after this function returns.
  static char rcondescription[512], srcondescription[512];
  snprintf(rcondescription, sizeof(rcondescription), "%snote: if rcon_secure is set, client and server clocks must be synced e.g. via NTP", sends);
  snprintf(srcondescription, sizeof(srcondescription), "%sthis always works as if rcon_secure is set; note: client and server clocks must be synced e.g. via NTP", sends);
  Cmd_AddCommand("rcon", Host_Rcon_f, rcondescription, CMD_LOCAL);
  Cmd_AddCommand("srcon", Host_Rcon_f, srcondescription, CMD_LOCAL);
  Cmd_AddCommand("ztrcon", Host_ZTRcon_f, "sends a command to the server console of a server of the legacy control protocol (if your rcon_password matches the server's rcon_password), or to the address specified by rcon_address when not connected", CMD_LOCAL);
  Cmd_AddCommand("packet", Host_Packet_f, "send a packet to the specified address:port containing a text string", CMD_LOCAL);
}
