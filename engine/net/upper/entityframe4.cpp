// Entity frame commits of NF4: a reference frame both ends hold (the last
// one the client acknowledged), the commits of frames sent or received and
// not yet acknowledged, and the server's writer, which sweeps the entity
// numbers in windows that end where a datagram fills up.
#include <cstring>
#include "core/console.h"
#include "core/mem.h"
#include "net/upper/entityframe.h"
#include "net/upper/net_upper.h"

// Sends entity states as differences from a reference that moves forward only when a frame is
// acknowledged. EntityFrame4_WriteFrame encodes a window of entity numbers against that reference
// and records the full states in a free commit. EntityFrame4_AckFrame later copies the matching
// commit over the reference and frees it along with the older ones. While referenceframenum is -1,
// the differences are taken from default states.
EntityFrame4Database* EntityFrame4_AllocDatabase(MemPool* pool) {
  auto* d = static_cast<EntityFrame4Database*>(MEM_ALLOC(pool, sizeof(EntityFrame4Database)));
  d->pool = pool;
  d->referenceframenum = -1;
  return d;
}

void EntityFrame4_FreeDatabase(EntityFrame4Database* d) {
  if (!d) return;
  for (EntityFrame4Commit& c : d->commit)
    if (c.entity) MEM_FREE(c.entity);
  if (d->referenceentity) MEM_FREE(d->referenceentity);
  MEM_FREE(d);
}

// Empties the commits and the reference but keeps their memory for reuse. latestframenumber is
// left alone, so frame numbers keep rising across a reset.
void EntityFrame4_ResetDatabase(EntityFrame4Database* d) {
  d->referenceframenum = -1;
  for (EntityFrame4Commit& c : d->commit) c.numentities = 0;
  for (int i = 0; i < d->maxreferenceentities; i++) {
    d->referenceentity[i] = defaultstate;
    d->referenceentity[i].number = static_cast<uint16_t>(i);
  }
}

// May move the whole reference array, so a pointer from an earlier call is stale once a higher
// number makes it grow.
EntityState* EntityFrame4_ReferenceEntity(EntityFrame4Database* d, int number) {
  if (number >= d->maxreferenceentities) {
    int old = d->maxreferenceentities;
    // Rounds to a multiple of 8 with at least 8 slots past number: 20 gives 35 & ~7 = 32.
    int grown = (number + 15) & ~7;
    auto* states = static_cast<EntityState*>(MEM_ALLOC(d->pool, sizeof(EntityState) * static_cast<size_t>(grown)));
    if (old) memcpy(states, d->referenceentity, sizeof(EntityState) * static_cast<size_t>(old));
    for (int i = old; i < grown; i++) {
      states[i] = defaultstate;
      states[i].number = static_cast<uint16_t>(i);
    }
    if (d->referenceentity) MEM_FREE(d->referenceentity);
    d->referenceentity = states;
    d->maxreferenceentities = grown;
  }
  return &d->referenceentity[number];
}

void EntityFrame4_AddCommitEntity(EntityFrame4Database* d, const EntityState* s) {
  EntityFrame4Commit* c = d->currentcommit;
  // Outside a frame being written or read there is no current commit, and the state is not
  // recorded.
  if (!c) return;
  if (c->numentities == c->maxentities) {
    int grown = c->maxentities + 8;
    auto* states = static_cast<EntityState*>(MEM_ALLOC(d->pool, sizeof(EntityState) * static_cast<size_t>(grown)));
    if (c->maxentities) memcpy(states, c->entity, sizeof(EntityState) * static_cast<size_t>(c->maxentities));
    if (c->entity) MEM_FREE(c->entity);
    c->entity = states;
    c->maxentities = grown;
  }
  c->entity[c->numentities++] = *s;
}

// Returns true when framenum is -1, is already the reference, or matches a stored commit. With
// commits 6, 7 and 8, an ack of 7 applies 7, frees 6 and 7, and keeps 8.
bool EntityFrame4_AckFrame(EntityFrame4Database* d, int framenum) {
  int debug = EntityFrame_DebugLevel();
  bool found = false;
  if (framenum == -1) {
    EntityFrame4_ResetDatabase(d);
    found = true;
  } else if (framenum == d->referenceframenum) {
    found = true;
  } else {
    for (EntityFrame4Commit& c : d->commit) {
      // Newer commits stay, since their own acknowledgement may still come.
      if (!c.numentities || c.framenum > framenum) continue;
      if (c.framenum == framenum) {
        found = true;
        d->referenceframenum = framenum;
        for (int j = 0; j < c.numentities; j++) {
          const EntityState* s = &c.entity[j];
          EntityState* r = EntityFrame4_ReferenceEntity(d, s->number);
          // Has to run before the copy below, which overwrites the old active value it compares.
          if (debug >= 3 && s->active != r->active)
            Con_PrintFormat(s->active ? "commit entity %i has become active (modelindex %i)\n"
                                      : "commit entity %i has become inactive (modelindex %i)\n",
                            s->number, s->modelindex);
          *r = *s;
        }
      }
      // Reached by the matching commit and by older ones, even when no commit matches framenum.
      c.numentities = 0;
    }
  }
  if (debug >= 1) {
    Con_PrintFormat("ack ref:%i database updated to: ref:%i commits:", framenum, d->referenceframenum);
    for (const EntityFrame4Commit& c : d->commit)
      if (c.numentities) Con_PrintFormat(" %i", c.framenum);
    Con_PrintText("\n");
  }
  return found;
}

bool EntityFrame4_WriteFrame(SizeBuffer* msg, int maxsize, EntityFrame4Database* d, int numstates,
                             const EntityState* const* states, int entitycount) {
  // Checked before anything is written or numbered, so a refusal leaves both msg and the database
  // as they were.
  if (msg->cursize + 23 >= maxsize) return false;
  EntityFrame4Commit* commit = nullptr;
  for (EntityFrame4Commit& c : d->commit)
    if (!c.numentities) {
      commit = &c;
      break;
    }
  // With all 64 commits waiting for an acknowledgement, no frame can go out until one is freed.
  if (!commit) return false;
  d->currentcommit = commit;
  commit->numentities = 0;
  commit->framenum = ++d->latestframenumber;

  Msg_PutByte(msg, svc_entities);
  Msg_PutLong(msg, d->referenceframenum);
  Msg_PutLong(msg, commit->framenum);
  if (EntityFrame_DebugLevel() > 9) {
    Con_PrintFormat("send svc_entities num:%i ref:%i (database: ref:%i commits:", commit->framenum,
                    d->referenceframenum, d->referenceframenum);
    for (const EntityFrame4Commit& c : d->commit)
      if (c.numentities) Con_PrintFormat(" %i", c.framenum);
    Con_PrintText(")\n");
  }
  if (entitycount > MAX_EDICTS) entitycount = MAX_EDICTS;
  // Resumes where the last window stopped. If that was at the entity count, and the count has not
  // grown since, the sweep starts over at 1.
  int first = d->currententitynumber >= 1 && d->currententitynumber < entitycount ? d->currententitynumber : 1;
  Msg_PutShort(msg, first);

  // The index only moves forward here and in the loop below, so states must be sorted by ascending
  // number.
  int index = 0;
  while (index < numstates && states[index]->number < first) index++;
  int e = first;
  for (; e < entitycount; e++) {
    if (EntityFrame_SentByProgram(e)) continue;
    while (index < numstates && states[index]->number < e) index++;
    const EntityState* r = EntityFrame4_ReferenceEntity(d, e);
    unsigned char scratch[128];
    SizeBuffer update = {0, 0, scratch, sizeof(scratch), 0};
    // An entity missing from states is recorded as a default state, so that the acknowledgement
    // also clears it from the reference.
    EntityState gone = defaultstate;
    gone.number = static_cast<uint16_t>(e);
    const EntityState* recorded = &gone;
    if (index < numstates && states[index]->number == e) {
      recorded = states[index];
      EntityState_WriteUpdate(recorded, &update, r, PROTOCOL_NF4);
    } else if (r->active == 1) {
      // The high bit marks a removal. It is sent only while the reference still has the entity
      // active.
      Msg_PutShort(&update, e | 0x8000);
    }
    // Anything appended leaves at least 4 bytes free, just enough for the two closing shorts.
    // Breaking before the entity is recorded makes it the first of the next window.
    if (maxsize - 3 <= msg->cursize + update.cursize) break;
    // Recorded even when the update is empty, because the commit holds whole states rather than
    // differences.
    EntityFrame4_AddCommitEntity(d, recorded);
    SZ_Append(msg, scratch, update.cursize);
  }
  d->currententitynumber = e;
  // Entity 0 with the removal bit ends the list; windows start at 1 or later, so it cannot be
  // mistaken for an entity. The short after it gives the number where the window ended.
  Msg_PutShort(msg, 0x8000);
  Msg_PutShort(msg, e);
  d->currentcommit = nullptr;
  return true;
}
