// The older entity protocols: classic fast updates (MORVO family), the
// frame database of NF1 to NF3 with the update encoding it shares with NF4,
// and the commit database of NF4. Server writers and the databases both
// ends keep; the client's readers live with the client.
#pragma once
#include <cstdint>
#include "core/msg.h"
#include "net/protocol.h"

struct MemPool;

// ---- Classic fast updates ----

enum : uint32_t {
  CU_MORE = 0x1,
  CU_ORIGINX = 0x2,
  CU_ORIGINY = 0x4,
  CU_ORIGINZ = 0x8,
  CU_YAW = 0x10,
  CU_STEP = 0x20,
  CU_FRAME = 0x40,
  CU_SIGNAL = 0x80,
  CU_PITCH = 0x100,
  CU_ROLL = 0x200,
  CU_MODEL = 0x400,
  CU_COLORMAP = 0x800,
  CU_SKIN = 0x1000,
  CU_EFFECTS = 0x2000,
  CU_LONGENTITY = 0x4000,
  CU_EXT1 = 0x8000,
  CU_DELTA = 0x10000,
  CU_ALPHA = 0x20000,
  CU_SCALE = 0x40000,
  CU_EFFECTSHIGH = 0x80000,
  CU_GLOWSIZE = 0x100000,
  CU_GLOWCOLOR = 0x200000,
  CU_COLORMOD = 0x400000,
  CU_EXT2 = 0x800000,
  CU_GLOWTRAIL = 0x1000000,
  CU_VIEWMODEL = 0x2000000,
  CU_FRAMEHIGH = 0x4000000,
  CU_MODELHIGH = 0x8000000,
  CU_EXTERIORMODEL = 0x10000000,
};

// Baseline of an entity number as the client was told in the sign-on; the
// default state for numbers that got none.
using EntityBaselineFunc = const EntityState* (*)(int number);

// Appends an update for each state (visible, active 1, any order) until one
// does not fit within maxsize; true when at least one was written.
bool EntityFrameMorvo_WriteFrame(SizeBuffer* msg, int maxsize, int numstates, const EntityState* const* states,
                                 ProtocolVersion protocol, EntityBaselineFunc baseline);

// ---- NF1 to NF4 update encoding ----

enum : uint32_t {
  E_ORIGIN1 = 0x1,
  E_ORIGIN2 = 0x2,
  E_ORIGIN3 = 0x4,
  E_ANGLE1 = 0x8,
  E_ANGLE2 = 0x10,
  E_ANGLE3 = 0x20,
  E_MODEL = 0x40,
  E_MORE1 = 0x80,
  E_FRAME = 0x100,
  E_EFFECTS = 0x200,
  E_ALPHA = 0x400,
  E_SCALE = 0x800,
  E_COLORMAP = 0x1000,
  E_SKIN = 0x2000,
  E_RENDERFLAGS = 0x4000,
  E_MORE2 = 0x8000,
  E_FRAMEHIGH = 0x10000,
  E_MODELHIGH = 0x20000,
  E_EFFECTSHIGH = 0x40000,
  E_GLOWSIZE = 0x80000,
  E_GLOWCOLOR = 0x100000,
  E_LIGHT = 0x200000,
  E_LIGHTPFLAGS = 0x400000,
  E_MORE3 = 0x800000,
  E_TAGATTACHMENT = 0x8000000,
  E_LIGHTSTYLE = 0x10000000,
};

uint32_t EntityState_ChangedBits(const EntityState* o, const EntityState* n);
// Writes what turns old into new: an update, a removal, or nothing.
void EntityState_WriteUpdate(const EntityState* n, SizeBuffer* msg, const EntityState* o, ProtocolVersion protocol);
uint32_t EntityState_ReadBitMask();
void EntityState_ReadFields(EntityState* s, uint32_t bits, ProtocolVersion protocol);

// ---- NF1 to NF3 frame database ----

enum : int {
  MAX_ENTITY_HISTORY = 64,
  MAX_ENTITY_DATABASE = 65536,
};

struct EntityFrameInfo {
  int32_t framenum;
  int32_t firstentity;  // running indices into the ring
  int32_t endentity;
};

struct EntityFrame {
  double time;
  int32_t framenum;
  int32_t numentities;
  int32_t firstentity;
  int32_t endentity;
  float eye[3];
  EntityState entitydata[MAX_ENTITY_DATABASE];
};

struct EntityFrameDatabase {
  int32_t numframes;
  int32_t latestframe;
  int32_t ackframenum;
  float eye[3];
  EntityFrameInfo frames[MAX_ENTITY_HISTORY];
  EntityState entitydata[MAX_ENTITY_DATABASE];
  EntityFrame deltaframe;  // the acknowledged frame unpacked
  EntityFrame framedata;   // the frame being built or read
};

EntityFrameDatabase* EntityFrame_AllocDatabase(MemPool* pool);
void EntityFrame_FreeDatabase(EntityFrameDatabase* d);
void EntityFrame_ClearDatabase(EntityFrameDatabase* d);
void EntityFrame_AddFrame(EntityFrameDatabase* d, const float eye[3], int framenum, int numentities,
                          const EntityState* entitydata);
void EntityFrame_AckFrame(EntityFrameDatabase* d, int framenum);
// Unpacks stored frame framenum into f; false (f empty, number -1) when it
// is not stored.
bool EntityFrame_FetchFrame(EntityFrameDatabase* d, int framenum, EntityFrame* f);
// Writes one frame within maxsize: entities that do not fit wait for a
// later frame, and the stored frame holds what the client will hold. False
// when not even an empty frame fits.
bool EntityFrame_WriteFrame(SizeBuffer* msg, int maxsize, EntityFrameDatabase* d, int numstates,
                            const EntityState* const* states, int viewentity, ProtocolVersion protocol);

// ---- NF4 commits ----

enum : int { MAX_ENTITY_COMMITS = 64 };

struct EntityFrame4Commit {
  int32_t framenum;
  int32_t numentities;  // 0: free
  int32_t maxentities;
  EntityState* entity;
};

struct EntityFrame4Database {
  MemPool* pool;
  int32_t referenceframenum;  // -1: none
  int32_t maxreferenceentities;
  EntityState* referenceentity;
  EntityFrame4Commit commit[MAX_ENTITY_COMMITS];
  EntityFrame4Commit* currentcommit;
  int32_t currententitynumber;
  int32_t latestframenumber;
};

EntityFrame4Database* EntityFrame4_AllocDatabase(MemPool* pool);
void EntityFrame4_FreeDatabase(EntityFrame4Database* d);
void EntityFrame4_ResetDatabase(EntityFrame4Database* d);
EntityState* EntityFrame4_ReferenceEntity(EntityFrame4Database* d, int number);
void EntityFrame4_AddCommitEntity(EntityFrame4Database* d, const EntityState* s);
bool EntityFrame4_AckFrame(EntityFrame4Database* d, int framenum);
// entitycount: the server program's entity count, where a sweep wraps.
bool EntityFrame4_WriteFrame(SizeBuffer* msg, int maxsize, EntityFrame4Database* d, int numstates,
                             const EntityState* const* states, int entitycount);

// ---- Shared by the writers ----

// The server program networks this entity itself ("SendEntity" set).
bool EntityFrame_SentByProgram(int number);
// The entity's "classname" for the developer lines.
const char* EntityFrame_ClassName(int number);
int EntityFrame_DebugLevel();  // developer_networkentities
