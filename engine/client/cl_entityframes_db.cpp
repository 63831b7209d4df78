// The client's readers of the NF1..NF3 frames (whole frames against an
// acknowledged delta base) and the NF4 frames (windows against a reference
// frame), with the databases they keep in the per-level pool. Entity
// numbers are checked against the entity table (grown first) and every
// count against the message before a state is stored.
#include <cstring>
#include "client/cl_parse_local.h"
#include "client/client_session.h"
#include "core/console.h"
#include "core/msg.h"
#include "host/host.h"
#include "net/upper/entityframe.h"

// ---------------------------------------------------------------------------
// NF1..NF3.

static bool CL_PushFrameEntity(EntityFrame* f, const EntityState& s) {
  if (f->numentities >= MAX_ENTITY_DATABASE) {
    Host_RaiseError("EntityFrame_Read: entity list too big");
    return false;
  }
  f->entitydata[f->numentities++] = s;
  return true;
}

bool EntityFrame_Read() {
  auto* d = static_cast<EntityFrameDatabase*>(cl.entity_database);
  if (!d) {
    d = EntityFrame_AllocDatabase(cls.level_pool);
    cl.entity_database = d;
  }
  EntityFrame* f = &d->framedata;
  f->framenum = -1;
  f->numentities = 0;
  memset(f->eye, 0, sizeof(f->eye));
  f->time = cl.mtime[0];
  const int deltanum = Msg_GetLong();
  const int framenum = Msg_GetLong();
  for (float& v : f->eye) v = Msg_GetFloat();
  if (CL_ReadFailed()) return true;  // the loop reports it
  f->framenum = framenum;
  CL_NoteFrameReceived(framenum);
  EntityFrame_AckFrame(d, deltanum);
  EntityFrame* delta = &d->deltaframe;
  EntityFrame_FetchFrame(d, deltanum, delta);

  int next = 0;
  auto carry = [&](int below) {
    for (; next < delta->numentities && (below < 0 || delta->entitydata[next].number < below); next++) {
      EntityState s = delta->entitydata[next];
      s.time = cl.mtime[0];
      if (!CL_PushFrameEntity(f, s)) return false;
    }
    return true;
  };
  for (;;) {
    const int value = CL_ReadUShort();
    if (value < 0) return true;  // cut off: the frame is abandoned and the loop reports it
    if (value == 0xFFFF) break;
    const int number = value & 0x7FFF;
    if (!carry(number)) return false;
    const bool inbase = next < delta->numentities && delta->entitydata[next].number == number;
    if (value & 0x8000) {
      if (inbase)
        next++;
      else
        Con_PrintFormat("EntityFrame_Read: REMOVE on unused entity %i\n", number);
      continue;
    }
    EntityState s = inbase ? delta->entitydata[next++] : defaultstate;
    s.active = 1;
    s.time = cl.mtime[0];
    s.number = static_cast<uint16_t>(number);
    if (!CL_ClaimEntity(number)) return false;
    CL_SetEntityActive(number, true);
    EntityState_ReadFields(&s, EntityState_ReadBitMask(), cls.protocol);
    if (CL_ReadFailed()) return true;
    if (!CL_PushFrameEntity(f, s)) return false;
  }
  if (!carry(-1)) return false;
  EntityFrame_AddFrame(d, f->eye, framenum, f->numentities, f->entitydata);

  // Entities the frame leaves out are gone; the world stays.
  for (int i = 1; i < cl.entity_count && i < cl.collision_entity_capacity; i++) cl.entity_active[i] = 0;
  for (int i = 0; i < f->numentities; i++) {
    const EntityState* s = &f->entitydata[i];
    if (s->number >= cl.entity_count) continue;
    ClientEntity* e = &cl.entities[s->number];
    e->previous = e->current;
    e->current = *s;
    CL_ShiftEntityLerpStates(e);
    CL_SetEntityActive(s->number, true);
  }
  // What dropped out is no longer present, for the listings too.
  for (int i = 1; i < cl.entity_count && i < cl.collision_entity_capacity; i++)
    if (!cl.entity_active[i] && cl.entities[i].current.active == 1) cl.entities[i].current.active = 0;
  return true;
}

// ---------------------------------------------------------------------------
// NF4.

static void CL_PrintCommits(const EntityFrame4Database* d) {
  for (const EntityFrame4Commit& c : d->commit)
    if (c.numentities) Con_PrintFormat(" %i", c.framenum);
}

enum class Frame4Change { Copy, Remove, Update };

// Brings entity n to the reference state, then applies the change; the
// result goes into the commit of this frame.
static void CL_ApplyFrame4Entity(EntityFrame4Database* d, int n, Frame4Change change, uint32_t bits, int debug) {
  ClientEntity* e = &cl.entities[n];
  const int wasactive = e->current.active;
  e->previous = e->current;
  e->current = *EntityFrame4_ReferenceEntity(d, n);
  switch (change) {
    case Frame4Change::Remove:
      e->current = defaultstate;
      if (debug > 1) Con_PrintFormat("entity %i: remove\n", n);
      break;
    case Frame4Change::Update:
      e->current.active = 1;
      EntityState_ReadFields(&e->current, bits, PROTOCOL_NF4);
      if (debug > 1) Con_PrintFormat("entity %i: update\n", n);
      break;
    case Frame4Change::Copy:
      if (debug > 3) Con_PrintFormat("entity %i: copy\n", n);
      break;
  }
  const bool active = e->current.active == 1;
  CL_SetEntityActive(n, active);
  e->current.number = static_cast<uint16_t>(n);
  e->current.time = cl.mtime[0];
  if (active) CL_ShiftEntityLerpStates(e);
  EntityFrame4_AddCommitEntity(d, &e->current);
  if (debug > 1 && e->current.active != wasactive)
    Con_PrintFormat(active ? "entity #%i has become active\n" : "entity #%i has become inactive\n", n);
}

bool EntityFrame4_CL_ReadFrame() {
  auto* d = static_cast<EntityFrame4Database*>(cl.entity_database4);
  if (!d) {
    d = EntityFrame4_AllocDatabase(cls.level_pool);
    cl.entity_database4 = d;
  }
  const int debug = EntityFrame_DebugLevel();
  const int referencenum = Msg_GetLong();
  const int framenum = Msg_GetLong();
  int position = CL_ReadUShort();
  if (CL_ReadFailed()) return true;
  CL_NoteFrameReceived(framenum);
  if (debug > 9) {
    Con_PrintFormat("recv svc_entities num:%i ref:%i database: ref:%i commits:", framenum, referencenum,
                    d->referenceframenum);
    CL_PrintCommits(d);
    Con_PrintText("\n");
  }
  // Frames go out against no reference until the server has an
  // acknowledgement; freeing the commits of those frames would lose the one
  // the server names next, and every later frame would be skipped.
  bool apply = referencenum == d->referenceframenum || EntityFrame4_AckFrame(d, referencenum);
  if (!apply)
    Con_PrintText(
        "EntityFrame4_CL_ReadFrame: reference frame invalid (VERY BAD ERROR), this update will be skipped\n");
  d->currentcommit = nullptr;
  for (int i = MAX_ENTITY_COMMITS - 1; i >= 0; i--)
    if (!d->commit[i].numentities) {
      d->currentcommit = &d->commit[i];
      break;
    }
  if (d->currentcommit) {
    d->currentcommit->framenum = framenum;
    d->currentcommit->numentities = 0;
  } else {
    Con_PrintFormat(
        "EntityFrame4_CL_ReadFrame: error while decoding frame %i: database full, reading but not storing this "
        "update\n",
        framenum);
    apply = false;
  }

  bool ok = true;
  for (;;) {
    const int value = CL_ReadUShort();
    if (value < 0) break;
    const bool end = value == 0x8000;
    const int target = end ? CL_ReadUShort() : value & 0x7FFF;
    if (target < 0) break;
    // Growth only for what the server says is there.
    if (!(target & 0x8000) && (end || !(value & 0x8000)) && target >= cl.entity_count &&
        !CL_ClaimEntity(target)) {
      ok = false;
      break;
    }
    // A window runs forwards; a number behind the position would make the
    // same entities be copied again and again.
    if (target < position) {
      Host_RaiseError("EntityFrame4_CL_ReadFrame: entity %i out of order (expected %i or above)", target, position);
      ok = false;
      break;
    }
    if (apply)
      for (int e = position; e < target && e < cl.entity_count; e++)
        CL_ApplyFrame4Entity(d, e, Frame4Change::Copy, 0, debug);
    if (end) break;
    if (value & 0x8000) {
      if (apply && target < cl.entity_count) CL_ApplyFrame4Entity(d, target, Frame4Change::Remove, 0, debug);
    } else {
      const uint32_t bits = EntityState_ReadBitMask();
      if (apply && target < cl.entity_count) {
        CL_ApplyFrame4Entity(d, target, Frame4Change::Update, bits, debug);
      } else {
        EntityState scratch = defaultstate;
        EntityState_ReadFields(&scratch, bits, PROTOCOL_NF4);
      }
    }
    position = target + 1;
  }
  // A frame cut short must not become a reference the server thinks whole.
  if (d->currentcommit && (CL_ReadFailed() || !ok)) d->currentcommit->numentities = 0;
  d->currentcommit = nullptr;
  if (!apply) EntityFrame4_ResetDatabase(d);
  return ok;
}
