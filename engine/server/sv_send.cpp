// The per-frame messages to every client: what is broadcast goes into each
// client's queues, then each client gets one datagram sized to its rate and
// protocol.
#include <cstring>
#include "core/args.h"
#include "core/console.h"
#include "core/text.h"
#include "host/host.h"
#include "net/net.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_cull.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "server/sv_spawn.h"

// Turns the program's player fields and the queued broadcasts into network messages.
// SV_SendClientMessages first has UpdateSlotInfo compare the slots with what was last announced
// and append changes to sv.reliable_datagram, then copies that buffer to the connections and
// empties it. After that SV_SendUnreliableFrame builds one datagram per connected client in the
// shared sv_sendbuf, which holds a single message at a time. TakeQueuedMessages adds part of the
// client's own unreliable queue before entities get the room that is left.
static unsigned char sv_sendbuf[SV_DATAGRAM_SIZE];

// Copies a program string into the slot's buffer and points the field at that buffer, so both
// agree afterwards. The copy is skipped when the field already refers to the buffer, since
// formatting a buffer into itself is undefined. With a negative offset nothing happens; a null
// string becomes an empty one.
static void CopyStringField(VmEdict* e, int32_t offset, char* into, size_t size) {
  if (offset < 0) return;
  const char* text = PRVM_GetString(e->fields[offset].i);
  if (text != into) Text_Snprintf(into, size, "%s", text ? text : "");
  e->fields[offset].i = PRVM_SetEngineString(into);
}

static void UpdateSlotInfo(int index) {
  ClientSlot* slot = &svs.clients[index];
  // Entity 0 is the world, so slot 0 owns entity 1.
  VmEdict* e = prvm_current->edicts + index + 1;
  slot->edict = e;
  const VmFieldOffsets& o = prvm_current->fieldoffsets;
  CopyStringField(e, SvFields::player_name, slot->name, sizeof(slot->name));
  // old_name holds what was last announced. The chat line is only for a player already spawned,
  // while the name update goes out either way.
  if (strcmp(slot->name, slot->old_name)) {
    if (slot->spawned) Host_BroadcastPrintf("%s ^7changed name to %s\n", slot->old_name, slot->name);
    Text_Snprintf(slot->old_name, sizeof(slot->old_name), "%s", slot->name);
    Msg_PutByte(&sv.reliable_datagram, svc_updatename);
    Msg_PutByte(&sv.reliable_datagram, index);
    Msg_PutString(&sv.reliable_datagram, slot->name);
    SV_WriteDemoViewpointComment(slot);
  }
  if (o.clientcolors >= 0) {
    slot->colors = SV_TruncToInt(e->fields[o.clientcolors].f);
    if (slot->colors != slot->old_colors) {
      slot->old_colors = slot->colors;
      Msg_PutByte(&sv.reliable_datagram, svc_updatecolors);
      Msg_PutByte(&sv.reliable_datagram, index);
      Msg_PutByte(&sv.reliable_datagram, slot->colors);
    }
  }
  CopyStringField(e, o.playermodel, slot->playermodel, sizeof(slot->playermodel));
  CopyStringField(e, o.playerskin, slot->playerskin, sizeof(slot->playerskin));
  if (o.clientcamera >= 0 && e->fields[o.clientcamera].f > 0) {
    int camera = SV_TruncToInt(e->fields[o.clientcamera].f);
    // A camera on a freed or out-of-range entity falls back to the player's own entity, and the
    // program's field is corrected to match.
    if (camera >= prvm_current->num_edicts || SV_IsFree(prvm_current->edicts + camera)) {
      camera = index + 1;
      e->fields[o.clientcamera].f = static_cast<float>(camera);
    }
    if (camera != slot->viewentity) {
      slot->viewentity = camera;
      // Goes on this client's own reliable message, since its view concerns no other client.
      if (slot->netconnection) {
        Msg_PutByte(&slot->netconnection->message, svc_setview);
        Msg_PutShort(&slot->netconnection->message, camera);
      }
    }
  }
  slot->frags = SV_TruncToInt(SV_EF(e, SvFields::frags));
  // In this game mode a connected client that has not spawned is listed with -666 in place of its
  // frags; the comparison below sends that once.
  if (game_mode == GAME_LUMORA && slot->netconnection && !slot->spawned) slot->frags = -666;
  if (slot->frags != slot->old_frags) {
    slot->old_frags = slot->frags;
    Msg_PutByte(&sv.reliable_datagram, svc_updatefrags);
    Msg_PutByte(&sv.reliable_datagram, index);
    Msg_PutShort(&sv.reliable_datagram, slot->frags);
  }
}

// Takes whole queued messages from the front of the slot's unreliable queue.
static void TakeQueuedMessages(ClientSlot* slot, SizeBuffer* out, int firstsize, int secondsize) {
  // Each split point is the end offset of a queued message, so split[taken - 1] is also the byte
  // count of the messages taken.
  int count = slot->num_unreliable_splitpoints;
  if (count <= 0) return;
  int32_t* split = slot->tables->unreliable_splitpoints;
  int taken = 0;
  int bytes = 0;
  // Several queued messages may fill the datagram up to half of firstsize. With ends at 100, 250
  // and 900, firstsize 1400 and 50 bytes already written, the first two go (300 <= 700) and the
  // third waits (950 > 700).
  if (count > 1 && out->cursize + split[0] <= firstsize / 2) {
    while (taken < count && out->cursize + split[taken] <= firstsize / 2) taken++;
    bytes = split[taken - 1];
    SZ_Append(out, slot->unreliablemsg.data, bytes);
  } else {
    // A lone message, or a first one beyond that half, is measured against secondsize instead. It
    // leaves the queue even if it does not fit, so an oversized message cannot hold up those
    // behind it.
    taken = 1;
    bytes = split[0];
    if (out->cursize + bytes <= secondsize) SZ_Append(out, slot->unreliablemsg.data, bytes);
  }
  memmove(slot->unreliablemsg.data, slot->unreliablemsg.data + bytes, slot->unreliablemsg.cursize - bytes);
  slot->unreliablemsg.cursize -= bytes;
  // The remaining ends move down by the bytes removed: 900 becomes 650 once 250 are gone.
  for (int i = taken; i < count; i++) split[i - taken] = split[i] - bytes;
  slot->num_unreliable_splitpoints = count - taken;
}

void SV_SendUnreliableFrame(ClientSlot* slot) {
  NetConnection* connection = slot->netconnection;
  if (!NetConn_CanSend(connection)) return;
  if (sv_maxrate.value < 1000) Cvar_SetFloat("sv_maxrate", 1000);
  int rate = slot->rate;
  if (rate < 1000) rate = 1000;
  if (rate > sv_maxrate.integer) rate = sv_maxrate.integer;
  int firstsize, secondsize;
  ProtocolVersion p = sv.protocol;
  if (p == PROTOCOL_NF5 || p == PROTOCOL_NF6 || p == PROTOCOL_NF7) {
    secondsize = 1400;
    if (sv.csmc_name[0]) {
      firstsize = 1400;
    } else {
      // What the rate allows for one tick: 20000 with a tick of 0.05 gives 1000, kept within 128
      // to 1400.
      firstsize = SV_TruncToInt(rate * sys_ticrate.value);
      if (firstsize < 128) firstsize = 128;
      if (firstsize > 1400) firstsize = 1400;
    }
  } else if (SV_ProtocolIsClassic(p)) {
    firstsize = secondsize = 1024;
  } else {
    firstsize = secondsize = NET_MAXUNRELIABLE;
  }
  // A local player has no line to saturate, so both limits are lifted unless the cvar asks for
  // them.
  if (connection->peeraddress.addresstype == NETADDRESSTYPE_LOOP && !sv_ratelimitlocalplayer.integer) {
    rate = 1000000000;
    firstsize = secondsize = NET_MAXUNRELIABLE;
  }
  if (slot->download_file) firstsize /= 2;

  // Overflow empties the buffer and writing goes on: such a datagram
  // would carry the tail of a frame without its head, so it is dropped.
  SizeBuffer message = {1, 0, sv_sendbuf, sizeof(sv_sendbuf), 0};
  if (slot->spawned) {
    Msg_PutByte(&message, svc_time);
    Msg_PutFloat(&message, static_cast<float>(sv.time));
    VmEdict* player = prvm_current->edicts + (slot - svs.clients) + 1;
    int32_t stats[MAX_CLIENTSTATS];
    // Fills stats, which the next two calls read, so it has to come first.
    SV_WritePlayerStateMessage(slot, player, &message, stats);
    SV_WriteClientStats(slot, player, &message, stats);
    SV_MarkChangedStats(slot, stats);
    TakeQueuedMessages(slot, &message, firstsize, secondsize);
    // Entities are left out of this datagram when 24 bytes or fewer remain under firstsize.
    if (firstsize > message.cursize + 24) {
      // The message lives only for this send: forgotten once the pass ends.
      sv_cull_message = &message;
      SV_CullEntitiesForClient(slot, prvm_current->edicts + (slot - svs.clients) + 1, &message, firstsize);
      sv_cull_message = nullptr;
    }
  } else if (host_realtime > slot->keepalive_time) {
    Msg_PutByte(&message, svc_nop);
    slot->keepalive_time = host_realtime + 5;
  }
  SV_WriteDownloadData(slot, &message, firstsize, secondsize);
  if (message.overflowed) {
    if (developer.integer)
      Con_DevPrintFormat("SV_SendUnreliableFrame: dropped an overflowed datagram for %s\n", slot->name);
    SZ_Reset(&message);
  }
  if (slot->demo_file) {
    // A reliable message is recorded as it leaves, once: while one is in
    // flight the pending one waits.
    if (slot->sendsignon != 2 && !connection->sendmessagelength)
      SV_AppendClientDemo(slot, connection->message.data, connection->message.cursize, false);
    SV_AppendClientDemo(slot, message.data, message.cursize, false);
  }
  NetConn_SendUnreliableMessage(connection, &message, sv.protocol, rate, slot->sendsignon == 2);
  if (slot->sendsignon == 1 && !connection->message.cursize) slot->sendsignon = 2;
}

void SV_SendClientMessages() {
  if (sv.protocol == PROTOCOL_MW) Sys_FatalError("SV_SendClientMessages: no morvoworld support\n");
  if (!SV_ProgramIsCurrent() || !sv.active) return;
  SV_FlushBroadcastBuffer();
  ClientSlot* saved = host_client_slot;
  // Slot i uses entity i + 1, so the loop also ends at the entity limit.
  for (int i = 0; i < svs.maxclients && i + 1 < prvm_current->max_edicts; i++) {
    host_client_slot = &svs.clients[i];
    UpdateSlotInfo(i);
  }
  if (sv.reliable_datagram.cursize) {
    for (int i = 0; i < svs.maxclients; i++) {
      ClientSlot* slot = &svs.clients[i];
      if (slot->netconnection && (slot->spawned || slot->clientconnectcalled))
        SZ_Append(&slot->netconnection->message, sv.reliable_datagram.data, sv.reliable_datagram.cursize);
    }
    SZ_Reset(&sv.reliable_datagram);
  }
  bool prepared = false;
  for (int i = 0; i < svs.maxclients && SV_ProgramIsCurrent(); i++) {
    ClientSlot* slot = &svs.clients[i];
    if (!slot->active || !slot->netconnection) continue;
    host_client_slot = slot;
    // A reliable message that overflowed has lost data the client depends on, so the client is
    // dropped and not served.
    if (slot->netconnection->message.overflowed) {
      Host_DropClient(true);
      continue;
    }
    // Done at most once per frame, and only when there is a client to serve.
    if (!prepared) {
      SV_PrepareFrameStates();
      prepared = true;
    }
    SV_SendUnreliableFrame(slot);
  }
  host_client_slot = saved;
  if (!SV_ProgramIsCurrent()) return;
  for (int i = 1; i < prvm_current->num_edicts; i++) {
    VmEdict* e = prvm_current->edicts + i;
    int effects = SV_EInt(e, EF_effects);
    // Cleared only after the client loop; doing it earlier would hide the effect from clients
    // served later.
    if (effects & 2) SV_EF(e, EF_effects) = static_cast<float>(effects & ~2);
  }
}
