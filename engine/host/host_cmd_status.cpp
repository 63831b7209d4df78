// The server's player listings: `status` (summary and player list in three
// layouts) and `ping`, for the local console or for a client that asked.
// A client sees players' addresses only when the owner turned
// sv_status_privacy off.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/text.h"
#include "host/host.h"
#include "host/host_cmd_local.h"
#include "net/net.h"
#include "server/server.h"
#include "server/sv_phys.h"

// Prints server and player figures through a function pointer chosen from cmd_source, so the same
// listing code can write to the local console or to the asking client. When a local user is
// connected as a client, both commands are handed to Cmd_Cmd_f instead of being answered here. The
// small Host_Slot functions turn a slot's raw records into bounded whole numbers, and StatusFrags
// picks the score to show. Only active slots are listed, but their numbers come from the slot
// index, so gaps in the numbering are normal.
extern Cvar sv_status_privacy;
extern Cvar sv_status_show_mcstatus;

using StatusPrinter = void (*)(const char* format, ...);

// Rounds seconds to the nearest millisecond, so 0.0426 becomes 43. The negated test also catches
// NaN, which fails every comparison, and the cap of 9999 keeps the value within the four-column
// field.
int Host_SlotPingMs(const ClientSlot* slot) {
  double ms = floor(slot->ping * 1000.0 + 0.5);
  if (!(ms >= 0)) return 0;
  return ms > 9999 ? 9999 : static_cast<int>(ms);
}

// Scales the count from 256 log entries to a percentage, rounding up so that a single loss still
// shows: 1 lost gives 355 / 256 = 1, none gives 0, and all 256 give 100. A slot without a
// connection has no log and reports 0.
int Host_SlotPacketLoss(const ClientSlot* slot) {
  if (!slot->netconnection) return 0;
  int lost = 0;
  for (const NetPacketLogEntry& entry : slot->netconnection->incoming_packetcounters)
    if (entry.unreliablebytes == -1) lost++;
  return (lost * 100 + 255) / 256;
}

// Uses the same rounded-up scale as the packet loss: 3 missing moves give 555 / 256 = 2.
int Host_SlotMovementLoss(const ClientSlot* slot) {
  if (!slot->netconnection) return 0;
  int lost = 0;
  for (uint8_t count : slot->movement_count)
    if (count & 0x80) lost++;  // a negative count marks a move that never came
  return (lost * 100 + 255) / 256;
}

// The program's status text for slot number i replaces the frags when it
// begins with a number.
static int StatusFrags(int number, const ClientSlot* slot) {
  int frags = slot->frags;
  int field = prvm_current ? prvm_current->fieldoffsets.clientstatus : -1;
  // The number is the slot index plus one, which is also the player's edict number. It is checked
  // against num_edicts before the edict is read.
  if (!sv_status_show_mcstatus.integer || field < 0 || number >= prvm_current->num_edicts) return frags;
  const char* text = PRVM_GetString(prvm_current->edicts[number].fields[field].i);
  char kept[256];
  size_t n = 0;
  // Drops quotes, backslashes and white space and keeps at most 255 characters, so a text of " 1
  // 5" is read as 15. If nothing is left, the frags are used.
  for (; text && *text && n < sizeof(kept) - 1; text++)
    if (!strchr("\\\"\t\n\r ", *text)) kept[n++] = *text;
  kept[n] = 0;
  return n ? atoi(kept) : frags;
}

void Host_Status_f() {
  bool fromclient = cmd_source == CmdSource_Client;
  StatusPrinter print;
  // From a client the server's instance is current already.
  std::optional<SvProgramEntry> entry;
  if (!fromclient) {
    if (cls.state == ca_connected) {
      Cmd_Cmd_f();
      return;
    }
    if (!sv.active) return;
    // Held in an optional outside this block so that the server's program stays current until the
    // function returns; StatusFrags reads prvm_current for every player listed.
    entry.emplace();
    print = Con_PrintFormat;
  } else {
    if (!sv.active) return;
    print = Host_PrintfToClient;
  }

  enum { LAYOUT_DEFAULT, LAYOUT_EXTENDED, LAYOUT_REDUCED } layout = LAYOUT_DEFAULT;
  if (Cmd_ArgCount() == 2) {
    if (!strcmp(Cmd_ArgAt(1), "1")) layout = LAYOUT_EXTENDED;
    else if (!strcmp(Cmd_ArgAt(1), "2")) layout = LAYOUT_REDUCED;
  }

  int players = 0;
  for (int i = 0; i < svs.maxclients; i++)
    if (svs.clients[i].active) players++;
  print("host:     %s\n", hostname.string);
  print("version:  %s build %s\n", game_name, host_buildstamp);
  print("protocol: %i (%s)\n", Protocol_WireNumberOf(sv.protocol), Protocol_NameOf(sv.protocol));
  print("map:      %s\n", sv.name);
  print("timing:   %s\n", Host_TimingReport());
  print("players:  %i active (%i max)\n\n", players, svs.maxclients);
  if (layout == LAYOUT_EXTENDED) print("^2IP                   %%pl ping  time   frags  no   name\n");
  else if (layout == LAYOUT_REDUCED) print("^5IP                    no   name\n");

  // The local console passes false here whatever the cvar says.
  bool hide = fromclient && sv_status_privacy.integer;
  for (int i = 0, k = 0; i < svs.maxclients; i++) {
    const ClientSlot* slot = &svs.clients[i];
    if (!slot->active) continue;
    k++;
    unsigned number = static_cast<unsigned>(i + 1);
    int hours = 0, minutes = 0, seconds = 0, loss = 0, ping = 0;
    if (layout != LAYOUT_REDUCED) {
      double connected = host_realtime - slot->connecttime;
      // The range test keeps the cast to int within bounds and turns a negative time into 0. A
      // total of 3725 seconds is split into 1:02:05.
      int total = connected > 0 && connected < 2e9 ? static_cast<int>(connected) : 0;
      hours = total / 3600;
      minutes = total / 60 % 60;
      seconds = total % 60;
      loss = Host_SlotPacketLoss(slot);
      ping = Host_SlotPingMs(slot);
    }
    // Room for 21 characters and the terminator, the width of the address column and the longest
    // dotted IPv4 address with a five-digit port. Longer text is cut.
    char address[22];
    const char* shown = slot->netconnection ? (hide ? "hidden" : slot->netconnection->address) : "botclient";
    Text_Snprintf(address, sizeof(address), "%s", shown);
    int frags = StatusFrags(static_cast<int>(number), slot);
    // k counts printed players, not slots, so the row colours alternate even when inactive slots
    // lie between them.
    const char* colour = k & 1 ? "^3" : "^7";
    switch (layout) {
      case LAYOUT_DEFAULT:
        print("#%-3u ", number);
        print("%-16.16s ", slot->name);
        print("%4i  ", frags);
        print("%2i:%02i:%02i\n   ", hours, minutes, seconds);
        print("%s\n", address);
        break;
      case LAYOUT_EXTENDED:
        print("%s%-21s %2i %4i %2i:%02i:%02i %4i  #%-3u ^7%s\n", colour, address, loss, ping, hours, minutes, seconds,
              frags, number, slot->name);
        break;
      case LAYOUT_REDUCED:
        print("%s%-21s #%-3u ^7%s\n", colour, address, number, slot->name);
        break;
    }
  }
}

void Host_Ping_f() {
  StatusPrinter print = Host_PrintfToClient;
  if (cmd_source != CmdSource_Client) {
    if (cls.state == ca_connected) {
      Cmd_Cmd_f();
      return;
    }
    print = Con_PrintFormat;
  }
  // Comes after the forwarding above, because a console connected to another server has no active
  // server of its own.
  if (!sv.active) return;
  print("Client ping times:\n");
  for (int i = 0; i < svs.maxclients; i++) {
    const ClientSlot* slot = &svs.clients[i];
    if (slot->active) print("%4i %s\n", Host_SlotPingMs(slot), slot->name);
  }
}
