// Prioritised entity frames of the NF5 to NF7 protocols: the per-client
// database of what was sent, the change bits and encoding of one entity
// update, the frame writer, loss and acknowledgement, the decoder of one
// entity update (the client's reader uses it too), and a frame reader that
// decodes into a table of states.
#pragma once
#include <cstdint>
#include "core/msg.h"
#include "net/protocol.h"

struct MemPool;

enum : uint32_t {
  E5_FULL = 0x1,
  E5_ORIGIN = 0x2,
  E5_ANGLES = 0x4,
  E5_MODEL = 0x8,
  E5_FRAME = 0x10,
  E5_SKIN = 0x20,
  E5_EFFECTS = 0x40,
  E5_MORE1 = 0x80,
  E5_FLAGS = 0x100,
  E5_ALPHA = 0x200,
  E5_SCALE = 0x400,
  E5_ORIGINFLOAT = 0x800,
  E5_ANGLESFINE = 0x1000,
  E5_MODELWIDE = 0x2000,
  E5_COLORMAP = 0x4000,
  E5_MORE2 = 0x8000,
  E5_ATTACHMENT = 0x10000,
  E5_LIGHT = 0x20000,
  E5_GLOW = 0x40000,
  E5_EFFECTSWIDE = 0x80000,
  E5_EFFECTSLONG = 0x100000,
  E5_FRAMEWIDE = 0x200000,
  E5_COLORMOD = 0x400000,
  E5_MORE3 = 0x800000,
  E5_GLOWMOD = 0x1000000,
};

enum : int {
  ENTITYFRAME5_MAXPACKETLOGS = 64,
  ENTITYFRAME5_MAXSTATES = 1024,
  ENTITYFRAME5_PRIORITYLEVELS = 32,
  ENTITYFRAME5_STATS = 256,
};

struct EntityFrame5Change {
  uint32_t number;
  uint32_t bits;
};

struct EntityFrame5PacketLog {
  int32_t packetnumber;  // 0: free
  int32_t numchanges;
  EntityFrame5Change changes[ENTITYFRAME5_MAXSTATES];
  uint8_t statsdeltabits[ENTITYFRAME5_STATS / 8];
};

// What the server knows of one entity's state in the frame being sent: a
// state every client is given unchanged is "shared", and the writer keeps,
// for the first client that held the previous frame's shared state, what
// the change to this one was, for every other client that held it too.
struct EntityFrame5SharedEntity {
  uint32_t sharedframe;  // the frame's serial when the state given is the shared one
  uint32_t deltaframe;   // the frame's serial once same and changedbits are known
  uint32_t changedbits;  // from the previous frame's shared state to this one
  uint32_t same;         // the two are the same state
};

// The frame's shared states for the writer: serial counts the frames from
// 1; entities are indexed by entity number (count of them).
struct EntityFrame5Shared {
  uint32_t serial;
  int32_t count;
  EntityFrame5SharedEntity* entities;
};

struct EntityFrame5Database {
  MemPool* pool;
  int32_t latestframe;
  int32_t viewentity;
  EntityFrame5PacketLog packetlog[ENTITYFRAME5_MAXPACKETLOGS];
  int32_t capacity;
  uint32_t* pendingbits;
  uint8_t* priorities;
  int32_t* lastsentframe;
  EntityState* states;
  uint8_t* visiblebits;
  uint32_t* heldframe;  // serial of the shared state a states entry holds the bytes of, 0 for none
  int32_t chaincounts[ENTITYFRAME5_PRIORITYLEVELS];
  uint16_t chains[ENTITYFRAME5_PRIORITYLEVELS][ENTITYFRAME5_MAXSTATES];
};

// The client's stats as the frame writer sees them: the values and the
// changed bits (bit i of byte i / 8) it clears as it sends them.
struct EntityFrame5Stats {
  const int32_t* values;
  uint8_t* changed;
};

EntityFrame5Database* EntityFrame5_AllocDatabase(MemPool* pool);
void EntityFrame5_GrowDatabase(EntityFrame5Database* d, int count);
uint32_t EntityState5_ChangedBits(const EntityState* o, const EntityState* n);
// maxclients: the server's player-slot count (players never get the
// low-precision origin).
void EntityState5_WriteUpdate(int number, const EntityState* s, uint32_t changedbits, SizeBuffer* msg,
                              int maxclients);
// entitycount: the server's entity capacity; states: the entities to send
// (active 1), in increasing number.
bool EntityFrame5_WriteFrame(SizeBuffer* msg, int maxsize, EntityFrame5Database* d, int numstates,
                             const EntityState* const* states, int viewentity, int movesequence, bool needempty,
                             ProtocolVersion protocol, int maxclients, int entitycount, EntityFrame5Stats stats,
                             EntityFrame5Shared* shared = nullptr);
// Forgets which shared states the database holds (the serial wrapped).
void EntityFrame5_ForgetShared(EntityFrame5Database* d);
void EntityFrame5_LostFrame(EntityFrame5Database* d, int framenum, EntityFrame5Stats stats);
void EntityFrame5_AckFrame(EntityFrame5Database* d, int framenum);

// Whether a frame's header carries the client's last move sequence after
// the frame number.
bool EntityFrame5_CarriesMoveSequence(ProtocolVersion protocol);
// Decodes one entity's update from its 16-bit number word `value` (read
// already; bit 15 marks a removal) into s: the change bits, then the
// fields they name. A removal or a full update starts from the default
// state; s->number is set.
void EntityState5_ReadUpdate(int value, EntityState* s);

// Decodes one svc_entities body (after the message byte) into states[0 ..
// capacity - 1] (numbers at or above capacity are read and dropped); the
// frame number and the move sequence (protocols that carry it) come out.
// *highest is raised past every number seen.
void EntityFrame5_ReadFrame(EntityState* states, int capacity, ProtocolVersion protocol, int* framenum,
                            int* movesequence, int* highest);
