// The client-program entity stream: which SendEntity entities each client
// hears about, the updates the server program writes for them, removals
// when they leave the client's view, and the 64-frame history that raises
// the send flags of a lost datagram again.
#include <cstring>
#include <initializer_list>
#include "core/console.h"
#include "core/msg.h"
#include "net/net.h"
#include "net/protocol.h"
#include "server/server.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "server/sv_spawn.h"
#include "vm/vm.h"

namespace {

// Sends program-written entity updates and removals to one client and repeats what a lost datagram
// carried. EntityFrameCSMC_WriteFrame first settles each entity's scope, then writes those with
// raised send flags and logs them in a ring of frames; EntityFrameCSMC_LostFrame turns that log
// back into raised flags for a later write. Scope 0 means the client doesn't have the entity, 2
// that it sees it this frame, and 1 that a removal is due unless the next scope pass finds it
// visible again. Both work on the client's tables and do nothing without a history or a current
// program.
constexpr uint32_t kAllFlags = 0xFFFFFF;
constexpr int kReserved = 24;  // room kept for the entity frame after the section

// Scratch buffer the server program writes one entity's update into: an
// update that fails or does not fit is dropped whole, and the program can
// never spill into (or empty) the datagram.
unsigned char csmc_scratch_data[SV_DATAGRAM_SIZE];

// Must hold before SendEntityOf is called, since that function indexes the fields with the offset
// unchecked.
bool StreamFieldsPresent() {
  const VmFieldOffsets& f = prvm_current->fieldoffsets;
  return f.SendEntity >= 0 && f.Version >= 0;
}

// Returns the program's function number, or 0 for the world, a number out of range or an entity
// that isn't streamed.
int32_t SendEntityOf(int number) {
  if (number <= 0 || number >= prvm_current->max_edicts) return 0;
  return prvm_current->edicts[number].fields[prvm_current->fieldoffsets.SendEntity].i;
}

const char* ClassNameOf(int number) {
  const char* name = PRVM_GetString(prvm_current->edicts[number].fields[SvFields::classname].i);
  return name && *name ? name : "(no classname)";
}

// Does no bounds check: the write loop stops at CSMC_MAX_FRAME_ENTITIES. Flags of -1 record a
// removal.
void LogEntry(CsmcFrame* entry, int number, int32_t flags) {
  entry->entities[entry->count] = static_cast<uint16_t>(number);
  entry->flags[entry->count] = flags;
  entry->count++;
}

// Runs SendEntity for the entity; the update lands in `into`, which holds
// exactly the program's bytes on success.
bool RunSendEntity(int number, uint32_t flags, int32_t function, SizeBuffer* into) {
  *into = {1, 0, csmc_scratch_data, static_cast<int>(sizeof(csmc_scratch_data)), 0};
  SizeBuffer* saved = sv_cull_message;
  sv_cull_message = into;
  VmWord* g = prvm_current->globals;
  g[PRVM_ParmOffset(0)].i = static_cast<int32_t>(host_client_slot - svs.clients) + 1;
  // A float holds whole numbers up to 24 bits exactly, so even the full set, 16777215, reaches the
  // program unchanged.
  g[PRVM_ParmOffset(1)].f = static_cast<float>(flags);
  SV_GI(SvGlobals::self) = number;
  SV_RunProgram(function, "Null SendEntity\n");
  sv_cull_message = saved;
  return prvm_current && prvm_current->globals[OFS_RETURN].f != 0 && !into->overflowed;
}

// Marks in scope what the client sees this frame and schedules removals of
// what it knew but no longer sees.
void UpdateScope(ClientEntityTables* t, int count, const uint16_t* numbers) {
  // Raising all flags does two jobs: the write loop skips entities without flags, so the removal
  // would never go out otherwise, and an entity that returns gets a full update.
  const auto unseen = [t](int n) {
    if (!t->csmc_scope[n]) return;
    t->csmc_scope[n] = 1;
    t->csmc_sendflags[n] = kAllFlags;
  };
  // An entity whose SendEntity was cleared counts as out of view, so the client is told to remove
  // it.
  const auto seen = [t, &unseen](int n) {
    if (SendEntityOf(n))
      t->csmc_scope[n] = 2;
    else
      unseen(n);
  };
  // Walks both sequences once, which needs the numbers in ascending order. With 3 and 7 listed,
  // entity 3 is seen, 4 to 6 are unseen and 7 is seen.
  int listed = 0;
  for (int n = 0; n < t->csmc_tracked; n++) {
    bool found = false;
    while (listed < count && numbers[listed] <= n) found |= numbers[listed++] == n;
    found ? seen(n) : unseen(n);
  }
  for (; listed < count; listed++)
    if (numbers[listed] < MAX_EDICTS) seen(numbers[listed]);
}

}  // namespace

// Writes for host_client_slot, which the caller must have set. The result tells the caller whether
// a section went into the datagram, which it uses to force an entity frame along with it.
bool EntityFrameCSMC_WriteFrame(SizeBuffer* msg, int maxsize, int count, const uint16_t* numbers, int framenum) {
  ClientSlot* slot = host_client_slot;
  ClientEntityTables* t = slot ? slot->tables : nullptr;
  if (!t || !t->csmc_history || !SV_ProgramIsCurrent()) return false;
  CsmcHistory* h = t->csmc_history;
  // Takes the next ring entry, overwriting what it held. The early returns for missing fields or
  // space leave it logged as an empty frame.
  const int index = h->next;
  CsmcFrame* entry = &h->frames[index];
  h->next = (index + 1) % CSMC_MAX_FRAMES;
  entry->framenum = framenum;
  entry->count = 0;

  if (!StreamFieldsPresent()) return false;
  const int limit = maxsize - kReserved;
  // With a maxsize of 1400 the limit is 1376, so a message already at 1344 bytes gets no section.
  if (msg->cursize + 32 >= limit) return false;
  int entities = prvm_current->num_edicts < MAX_EDICTS ? prvm_current->num_edicts : MAX_EDICTS;
  // The count only grows until the next greeting, so entities beyond a shrunken edict count are
  // still visited and removed.
  if (t->csmc_tracked < entities) t->csmc_tracked = entities;
  UpdateScope(t, count, numbers);

  bool section = false;
  // The header is written on first need, so a frame with nothing to tell adds no bytes.
  const auto start_section = [&] {
    if (!section) Msg_PutByte(msg, svc_csmcentities);
    section = true;
  };
  for (int n = 1; n < t->csmc_tracked && entry->count < CSMC_MAX_FRAME_ENTITIES; n++) {
    if (!t->csmc_scope[n] || !t->csmc_sendflags[n]) continue;
    const int before = msg->cursize;
    if (t->csmc_scope[n] == 1) {
      start_section();
      // The high bit marks a removal: entity 5 goes out as 0x8005. Numbers must therefore stay
      // below 0x8000.
      Msg_PutShort(msg, n | 0x8000);
      t->csmc_scope[n] = 0;
      t->csmc_sendflags[n] = kAllFlags;
      LogEntry(entry, n, -1);
      t->csmc_ever_sent[n] = 1;
    } else {
      // Lowered before the program runs; the next scope pass raises it to 2 again if the entity is
      // still seen.
      t->csmc_scope[n] = 1;
      const int32_t function = SendEntityOf(n);
      if (!function) continue;
      start_section();
      const int numbered = msg->cursize;
      Msg_PutShort(msg, n);
      const uint32_t flags = t->csmc_sendflags[n];
      SizeBuffer update;
      const bool done = RunSendEntity(n, flags, function, &update);
      if (!SV_ProgramIsCurrent()) return false;  // the program was aborted
      if (!done || static_cast<int64_t>(msg->cursize) + update.cursize + 1 >= limit) {
        // Rolls back to just after the section header, so the entity number goes too. The send
        // flags stay raised.
        msg->cursize = numbered;  // tried again next frame
        continue;
      }
      SZ_Append(msg, update.data, update.cursize);
      // The flags are cleared on sending, not on acknowledgement; the log entry is what lets a
      // loss raise them again.
      t->csmc_sendflags[n] = 0;
      LogEntry(entry, n, static_cast<int32_t>(flags));
      t->csmc_ever_sent[n] = 1;
      if (developer_networkentities.integer > 1)
        Con_PrintFormat("sent entity update of size %d for a %s\n", msg->cursize - before, ClassNameOf(n));
    }
    if (msg->cursize + 17 >= limit) break;
  }
  // Zero ends the list, which works because entity 0 is never streamed.
  if (section) Msg_PutShort(msg, 0);

  if (!entry->count) {
    // An empty frame gives its ring entry back, so idle frames don't use up the history. This is
    // done only while the entry is still the newest.
    const int newest = (h->next + CSMC_MAX_FRAMES - 1) % CSMC_MAX_FRAMES;
    if (newest == index && entry->framenum == framenum) {
      entry->framenum = -1;
      h->next = index;
    } else {
      Con_PrintText("Trying to dealloc the wrong entity frame\n");
    }
  }
  return section;
}

// Collects what the lost frame carried, subtracts what later frames already sent again, and raises
// the rest. A frame older than the whole history makes everything ever sent go out again.
void EntityFrameCSMC_LostFrame(ClientSlot* slot, int framenum) {
  ClientEntityTables* t = slot ? slot->tables : nullptr;
  if (!t || !t->csmc_history || !SV_ProgramIsCurrent()) return;
  CsmcHistory* h = t->csmc_history;
  int lost = -1, oldest = -1, newest = -1;
  bool older = false;
  for (int i = 0; i < CSMC_MAX_FRAMES; i++) {
    const int f = h->frames[i].framenum;
    if (f == -1) continue;
    if (f == framenum && lost < 0) lost = i;
    if (f < framenum) older = true;
    if (oldest < 0 || f < oldest) oldest = f;
    if (newest < 0 || f > newest) newest = f;
  }
  const int tracked = t->csmc_tracked < MAX_EDICTS ? t->csmc_tracked : MAX_EDICTS;
  if (lost < 0) {
    // With frames 10 and 12 logged and 11 lost, the older 10 shows that the history reaches back
    // far enough, so 11 carried nothing and there is nothing to repeat.
    if (older) return;
    if (developer.integer) {
      Con_DevPrintText("CSMC entity DB: lost a frame too early to do any handling (resending ALL)...\n");
      Con_DevPrintFormat("Lost frame = %d\n", framenum);
      Con_DevPrintFormat("Entity DB = %d to %d\n", oldest, newest);
    }
    if (!StreamFieldsPresent()) return;
    for (int n = 0; n < tracked; n++) {
      if (!t->csmc_ever_sent[n]) continue;
      // An entity that is no longer streamed needs its removal repeated, since the client may have
      // missed it.
      if (!SendEntityOf(n)) t->csmc_scope[n] = 1;
      t->csmc_sendflags[n] |= kAllFlags;
    }
    return;
  }
  static int32_t scratch[MAX_EDICTS];
  memset(scratch, 0, sizeof(scratch));
  const int last = (h->next + CSMC_MAX_FRAMES - 1) % CSMC_MAX_FRAMES;
  for (int i = lost;; i = (i + 1) % CSMC_MAX_FRAMES) {
    const CsmcFrame* entry = &h->frames[i];
    if (entry->framenum != -1 && entry->framenum < framenum)
      Con_PrintText("CSMC entity DB encountered a frame from the past when recovering from PL...?\n");
    for (int k = 0; k < entry->count && entry->framenum != -1; k++) {
      const int n = entry->entities[k];
      const int32_t flags = entry->flags[k];
      if (i == lost) {
        if (flags == -1)
          scratch[n] = -1;
        else
          scratch[n] |= flags;
      } else if (flags == -1) {
        scratch[n] = 0;
        break;
      } else {
        // Flags a later frame sent need no repeat: if 0x5 was lost and 0x1 has gone out since,
        // only 0x4 is left.
        scratch[n] &= ~flags;
      }
    }
    if (i == last) break;
  }
  for (int n = 0; n < tracked; n++) {
    // A lost removal is scheduled again, with flags raised so that the write loop doesn't skip it.
    // If the entity is visible by then, it gets a full update instead.
    if (scratch[n] == -1) {
      t->csmc_scope[n] = 1;
      t->csmc_sendflags[n] = kAllFlags;
    } else {
      t->csmc_sendflags[n] |= static_cast<uint32_t>(scratch[n]);
    }
  }
}

void Protocol_SendChangedStats() {
  ClientSlot* slot = host_client_slot;
  if (!slot || !slot->netconnection) return;
  SizeBuffer* reliable = &slot->netconnection->message;
  for (int stat : {11, 12, 13, 14, 16, 21}) {
    // The changed marks are packed eight to a byte: stat 13 is bit 5 of byte 1. Clearing the bit
    // before writing keeps an unchanged value from being sent again.
    const uint8_t bit = static_cast<uint8_t>(1 << (stat & 7));
    if (!(slot->stats_changed[stat >> 3] & bit)) continue;
    slot->stats_changed[stat >> 3] &= static_cast<uint8_t>(~bit);
    const int32_t value = slot->stats[stat];
    // This protocol has a three-byte form for values from 0 to 255; negative or larger ones take
    // six bytes with a full long.
    if (sv.protocol == PROTOCOL_MW && value >= 0 && value <= 255) {
      Msg_PutByte(reliable, 3);
      Msg_PutByte(reliable, stat);
      Msg_PutByte(reliable, value);
    } else {
      Msg_PutByte(reliable, sv.protocol == PROTOCOL_MW ? 38 : svc_updatestat);
      Msg_PutByte(reliable, stat);
      Msg_PutLong(reliable, value);
    }
  }
}
