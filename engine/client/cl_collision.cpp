// Client collision traces: points, lines and boxes through the client's own
// picture of the world (the world model, the brush-model network entities
// placed this frame, the other players as boxes and the client program's
// entities in the client World), the selection trace under the pointer
// cursor, and the client program entities' links and contents masks.
#include <cmath>
#include <cstring>
#include "client/client.h"
#include "core/args.h"
#include "core/console.h"
#include "core/matrix.h"
#include "model/collision.h"
#include "model/model.h"
#include "server/server.h"
#include "vm/vm.h"

// Sweeps a point, line or box through the world model first, then through networked brush models,
// other players and client program entities, merging each outcome into one TraceResult. The three
// shaped traces fill a ClTrace for CL_RunTrace, which sizes its search box by how far the world
// trace got, so the later stages look only near the path. Program entities are found through
// cl_world, so CL_ConfigureWorld has to lay out its grid and CL_RelinkEdictBox has to link an
// entity before a trace can meet it. The cursor trace is separate and works on render entities
// alone.
World cl_world;

// SOLID_NOT_SOLID is the lowest value that is still traced: CL_TraceProgramEntities skips 0 and 1
// and keeps 2 and up.
enum : int { CL_MAX_TOUCHLIST = 32768, SOLID_NOT_SOLID = 2, SOLID_BSP_MODEL = 4, SOLID_CORPSE_BODY = 5 };
// The first is a bit of the program's flags field; the second gathers the effects that let the
// cursor trace pass through an entity that is not selectable.
enum : int { EDICT_FLAG_MONSTER = 0x20, EFFECT_OPAQUE_MASK = EF_ADDITIVE | EF_NODEPTHTEST };

// Static because 32768 pointers of 8 bytes would take 256 KB of stack. CL_TraceProgramEntities
// refills it on each call, so running another such trace from inside its loop would overwrite the
// list being walked.
static VmEdict* cl_touch_list[CL_MAX_TOUCHLIST];

// The client program, when one is loaded.
static VmInstance* CL_Program() {
  // The edict array is tested along with the loaded flag because callers go on to use its first
  // element as the world entity.
  VmInstance* program = &prvm_instances[PRVM_CLIENTPROG];
  return program->loaded && program->edicts ? program : nullptr;
}

// Field access of program entities; a field the program lacks reads 0.
static float CL_EdictFloat(const VmEdict* e, int32_t ofs) { return ofs >= 0 ? e->fields[ofs].f : 0.0f; }
// Points at the live field, so a later write to the edict shows through it, or at one shared zero
// vector, which must stay unwritten.
static const float* CL_EdictVector(const VmEdict* e, int32_t ofs) {
  static const float zero[3] = {0, 0, 0};
  return ofs >= 0 ? &e->fields[ofs].f : zero;
}
static int CL_EdictInt(const VmEdict* e, int32_t ofs) { return static_cast<int>(CL_EdictFloat(e, ofs)); }

// The offset of a field the engine does not bind, by name; -1 when the
// program lacks it.
static int32_t CL_FieldOffset(VmInstance* program, const char* name) {
  // PRVM_GetString is given no program, so this scope object, built for the program, stays alive
  // across the lookup.
  VmEntry entry(program);
  int32_t ofs = -1;
  // Stops at the first match. Each call may compare every field name, so look an offset up once
  // before a loop over entities, not inside it.
  for (int i = 0; i < program->progs.numfielddefs && ofs < 0; i++)
    if (!strcmp(PRVM_GetString(program->fielddefs[i].name), name)) ofs = program->fielddefs[i].ofs;
  return ofs;
}

// Null for a null or freed edict and when no program is loaded; a trace then falls back to the
// entity's own mins and maxs. A program without a modelindex field asks for index 0.
Model* CL_ModelForEdict(const VmEdict* e) {
  VmInstance* program = CL_Program();
  if (!e || !program || !e->priv || e->priv->free) return nullptr;
  return CL_ModelForIndex(CL_EdictInt(e, program->fieldoffsets.modelindex));
}

// The tests run from specific to general: a nonzero mask field wins, then the solid value decides.
// Solid 3 with flag 0x20 gives solid, body and monster clip; solid 3 without it gets player clip
// instead; 1 and 5 get solid and body; the rest, a null edict included, also stop at corpses.
int CL_HitContentsMaskForEdict(const VmEdict* e) {
  if (!e) return SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY | SUPERCONTENTS_CORPSE;
  VmInstance* program = CL_Program();
  if (!program) return SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY | SUPERCONTENTS_CORPSE;
  const VmFieldOffsets& f = program->fieldoffsets;
  // Zero counts as unset and falls through to the solid value, so a program cannot ask for an
  // empty mask this way.
  if (f.nfhitcontentsmask >= 0 && e->fields[f.nfhitcontentsmask].f != 0)
    return static_cast<int>(e->fields[f.nfhitcontentsmask].f);
  const int solid = CL_EdictInt(e, f.solid);
  if (solid == 3) {
    // Looked up only for solid 3, the one value whose mask depends on it. A program without the
    // field reads 0 and gets the player clip mask.
    const int32_t flags_ofs = CL_FieldOffset(program, "flags");
    if (CL_EdictInt(e, flags_ofs) & EDICT_FLAG_MONSTER)
      return SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY | SUPERCONTENTS_MONSTERCLIP;
    return SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY | SUPERCONTENTS_PLAYERCLIP;
  }
  // Without the corpse bit these traces pass through solid 5 entities, whose body
  // CL_TraceProgramEntities marks as corpse.
  if (solid == SOLID_CORPSE_BODY || solid == 1) return SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY;
  return SUPERCONTENTS_SOLID | SUPERCONTENTS_BODY | SUPERCONTENTS_CORPSE;
}

// The copy comes first, so out holds a usable point even with no world or a world model that has
// no nudge function.
void CL_NudgeOutOfSolid(const float in[3], float out[3], float radius) {
  out[0] = in[0], out[1] = in[1], out[2] = in[2];
  Model* world = cl.world_model;
  if (world && world->NudgeOutOfSolid) world->NudgeOutOfSolid(world, in, out, radius);
}

// Bounds are read from cl.world_model at the moment of the call; with no world the grid gets a
// zero-size box at the origin.
void CL_ConfigureWorld() {
  Model* world = cl.world_model;
  static const float none[3] = {0, 0, 0};
  World_ConfigureAreaGrid(&cl_world, "client", world ? world->box_mins : none, world ? world->box_maxs : none);
}

// ---------------------------------------------------------------------------
// The common trace procedure.

namespace {

// A request is reduced to the simplest shape that fits: a box with equal mins and maxs becomes a
// line, and a line with equal ends becomes a point.
enum TraceShape { SHAPE_POINT, SHAPE_LINE, SHAPE_BOX };

// One request, shared by the stages of CL_RunTrace. The pointers borrow the caller's arrays, so it
// must not outlive the call. The mins and maxs are null unless the shape is SHAPE_BOX; test the
// shape before reading them.
struct ClTrace {
  TraceShape shape;
  const float* start;
  // Left empty by the callers and filled by CL_RunTrace; the end that was asked for travels
  // separately as given_end, since the final pull-back needs it.
  float end[3];  // nudged
  const float* mins;
  const float* maxs;
  // 1 keeps only SOLID_BSP_MODEL program entities, 2 widens the box used against monsters, 3 stops
  // after the world, and 4 uses an entity's model whatever its solid value.
  int type;
  // Ignored by the program entity stage, together with its owner and whatever it owns; may be
  // null.
  VmEdict* pass;
  int mask;
  bool brushmodels, players, programentities;
  // May be null. Receives the number of the network entity or player in front, and 0 for the
  // world, a program entity or a miss.
  int* hitent;
};

}  // namespace

// Inclusive on each side, so boxes that only touch overlap: a maximum of 16 meets a minimum of 16.
static bool CL_BoxesOverlap(const float amins[3], const float amaxs[3], const float bmins[3], const float bmaxs[3]) {
  return amins[0] <= bmaxs[0] && amaxs[0] >= bmins[0] && amins[1] <= bmaxs[1] && amaxs[1] >= bmins[1] &&
         amins[2] <= bmaxs[2] && amaxs[2] >= bmins[2];
}

// One shaped trace against one placed thing.
static void CL_TraceShape(TraceResult* trace, const ClTrace& t, TraceShape shape, const float* mins,
                          const float* maxs, Model* model, const FrameBlend* blend, const Skeleton* skeleton,
                          const float bodymins[3], const float bodymaxs[3], int body, const Matrix4* matrix,
                          const Matrix4* inverse) {
  // Shape, mins and maxs come as arguments rather than from t because a monster may be traced with
  // a box though a point or line was asked for. Start, end and mask are always those of the
  // request.
  switch (shape) {
    case SHAPE_POINT:
      Collision_TracePointModel(trace, model, blend, skeleton, bodymins, bodymaxs, body, matrix, inverse, t.start,
                                t.mask);
      return;
    case SHAPE_LINE:
      Collision_TraceLineModel(trace, model, blend, skeleton, bodymins, bodymaxs, body, matrix, inverse, t.start, t.end,
                               t.mask);
      return;
    case SHAPE_BOX:
      Collision_TraceBoxModel(trace, model, blend, skeleton, bodymins, bodymaxs, body, matrix, inverse, t.start, mins,
                              maxs, t.end, t.mask);
      return;
  }
}

static void CL_TraceNetworkBrushModels(TraceResult* clip, const ClTrace& t, const float qmins[3],
                                       const float qmaxs[3]) {
  for (int i = 0; i < cl.collision_entity_count; i++) {
    const int number = cl.collision_entities[i];
    // Number 0 stands for the world, which CL_RunTrace has already traced; the upper bound keeps
    // the index inside the entities in use.
    if (number <= 0 || number >= cl.entity_count) continue;
    RenderEntity* r = &cl.entities[number].render;
    // The query box is in world space, so it is compared with the render entity's bounds. The
    // model's own box goes to the trace below together with the matrices that place it.
    if (!r->model || !CL_BoxesOverlap(r->mins, r->maxs, qmins, qmaxs)) continue;
    FrameBlend blend[MAX_FRAMEBLENDS];
    for (int k = 0; k < MAX_FRAMEBLENDS; k++) blend[k] = {r->frame_blend[k].subframe, r->frame_blend[k].lerp};
    TraceResult trace;
    CL_TraceShape(&trace, t, t.shape, t.mins, t.maxs, r->model, blend, r->skeleton, r->model->box_mins,
                  r->model->box_maxs, SUPERCONTENTS_SOLID, &r->matrix, &r->inverse_matrix);
    // Has to come before the merge, which may lower clip->contact_fraction. With clip at 0.8 and
    // this model at 0.5 the number is stored; after the merge it would be 0.5 against 0.5 and the
    // hit would go unnoted. On a tie the earlier thing keeps the credit.
    if (t.hitent && trace.contact_fraction < clip->contact_fraction) *t.hitent = number;
    // No edict stands behind a network entity, hence null; true marks a brush model, as for
    // SOLID_BSP_MODEL entities further down.
    Collision_MergeTraces(clip, &trace, nullptr, true);
  }
}

// In this game mode two frag values act as markers instead of scores. Player numbers start at 1
// and scoreboard slots at 0; a number out of range counts as not hidden.
static bool CL_PlayerHidden(int number) {
  if (game_mode != GAME_LUMORA || !cl.scoreboard || number < 1 || number > cl.maxclients) return false;
  const int frags = cl.scoreboard[number - 1].frags;
  return frags == -666 || frags == -616;
}

static void CL_TraceNetworkPlayers(TraceResult* clip, const ClTrace& t, const float qmins[3], const float qmaxs[3]) {
  // A hidden local player passes through all the others, not just through hidden ones. The
  // scoreboard test also covers the indexing in the loop.
  if (CL_PlayerHidden(cl.player_entity) || !cl.scoreboard) return;
  for (int number = 1; number <= cl.maxclients && number < cl.entity_count; number++) {
    // The local player is left out because a trace starting inside its own box would otherwise hit
    // it at once. Slots with an empty name are passed over.
    if (number == cl.player_entity || !cl.scoreboard[number - 1].name[0] || CL_PlayerHidden(number)) continue;
    float origin[3];
    Matrix4_OriginFromMatrix(&cl.entities[number].render.matrix, origin);
    float bmins[3], bmaxs[3];
    for (int k = 0; k < 3; k++) {
      // Each player gets the standing box, whatever the stance, placed at the drawn origin.
      // Rotation in the render matrix is dropped, so the box stays aligned to the axes.
      bmins[k] = origin[k] + cl.player_stand_mins[k];
      bmaxs[k] = origin[k] + cl.player_stand_maxs[k];
    }
    if (!CL_BoxesOverlap(bmins, bmaxs, qmins, qmaxs)) continue;
    Matrix4 matrix, inverse;
    Matrix4_CreateTranslate(&matrix, origin[0], origin[1], origin[2]);
    // Negating the offset is the whole inverse, as the matrix only translates.
    Matrix4_CreateTranslate(&inverse, -origin[0], -origin[1], -origin[2]);
    TraceResult trace;
    CL_TraceShape(&trace, t, t.shape, t.mins, t.maxs, nullptr, nullptr, nullptr, cl.player_stand_mins,
                  cl.player_stand_maxs, SUPERCONTENTS_BODY, &matrix, &inverse);
    if (t.hitent && trace.contact_fraction < clip->contact_fraction) *t.hitent = number;
    Collision_MergeTraces(clip, &trace, nullptr, false);
  }
}

static void CL_TraceProgramEntities(TraceResult* clip, const ClTrace& t, VmInstance* program, const float qmins[3],
                                    const float qmaxs[3], const float clipmins[3], const float clipmaxs[3]) {
  VmEntry entry(program);
  const VmFieldOffsets& f = program->fieldoffsets;
  // The world as pass entity means nothing to ignore. Were it kept, its number 0 would match the
  // owner field of every entity without an owner, and the loop would skip them all.
  VmEdict* pass = t.pass == program->edicts ? nullptr : t.pass;
  const int32_t owner_ofs = CL_FieldOffset(program, "owner");
  const int32_t flags_ofs = CL_FieldOffset(program, "flags");
  VmEdict* owner = nullptr;
  // The owner is an entity number read through the integer member, unlike solid and flags, which
  // are stored as floats.
  if (pass && owner_ofs >= 0) {
    // A bad owner number is reported by the check and taken as the world.
    owner = PRVM_EDICT_NUM(pass->fields[owner_ofs].i);
    if (owner == program->edicts) owner = nullptr;
  }
  int count = World_CollectEntitiesInBox(&cl_world, qmins, qmaxs, CL_MAX_TOUCHLIST, cl_touch_list);
  // The query's count can exceed the array's capacity, so it has to be cut before the loop indexes
  // the list.
  if (count > CL_MAX_TOUCHLIST) {
    Con_PrintFormat("CL_EntitiesInBox returned %i edicts, max was %i\n", count, CL_MAX_TOUCHLIST);
    count = CL_MAX_TOUCHLIST;
  }
  const int passnumber = pass ? PRVM_NUM_FOR_EDICT(pass) : -1;
  for (int i = 0; i < count; i++) {
    VmEdict* touch = cl_touch_list[i];
    const int solid = CL_EdictInt(touch, f.solid);
    if (solid < SOLID_NOT_SOLID) continue;
    if (t.type == 1 && solid != SOLID_BSP_MODEL) continue;
    const bool monster = (CL_EdictInt(touch, flags_ofs) & EDICT_FLAG_MONSTER) != 0;
    if (pass) {
      if (touch == pass || touch == owner) continue;
      // Works in the other direction from the owner test above: with pass entity 7, things whose
      // owner is 7 are skipped, so a shooter does not hit its own missile.
      if (owner_ofs >= 0 && touch->fields[owner_ofs].i == passnumber) continue;
      // Points and lines made for an entity pass through zero-size entities. A monster in a type 2
      // trace is the exception, since the widened box can still meet it.
      if (t.shape != SHAPE_BOX) {
        const float* mins = CL_EdictVector(touch, f.mins);
        const float* maxs = CL_EdictVector(touch, f.maxs);
        const bool point = mins[0] == maxs[0] && mins[1] == maxs[1] && mins[2] == maxs[2];
        if (point && !(t.type == 2 && monster)) continue;
      }
    }
    const int body = solid == SOLID_CORPSE_BODY ? SUPERCONTENTS_CORPSE : SUPERCONTENTS_BODY;
    // Without a model the entity is traced as its mins and maxs box, which also happens when a
    // SOLID_BSP_MODEL entity has no valid model.
    Model* model = solid == SOLID_BSP_MODEL || t.type == 4 ? CL_ModelForEdict(touch) : nullptr;
    const float* origin = CL_EdictVector(touch, f.origin);
    Matrix4 matrix, inverse;
    // Only a model turns with the entity's angles; a plain box stays aligned to the axes and is
    // merely moved.
    if (model) {
      const float* a = CL_EdictVector(touch, f.angles);
      Matrix4_CreateFromOriginAnglesScale(&matrix, origin[0], origin[1], origin[2], a[0], a[1], a[2], 1);
    } else {
      Matrix4_CreateTranslate(&matrix, origin[0], origin[1], origin[2]);
    }
    Matrix4_Invert_Simple(&inverse, &matrix);
    // Monsters get the box from clipmins to clipmaxs. A line of another type stays a line, since
    // its clip box has no size; in a type 2 trace it meets monsters as a box from -15 to 15.
    const bool monsterbox = monster && (t.shape != SHAPE_LINE || t.type == 2);
    TraceResult trace;
    CL_TraceShape(&trace, t, monsterbox ? SHAPE_BOX : t.shape, monsterbox ? clipmins : t.mins,
                  monsterbox ? clipmaxs : t.maxs, model, nullptr, nullptr, CL_EdictVector(touch, f.mins),
                  CL_EdictVector(touch, f.maxs), body, &matrix, &inverse);
    // Clears a number stored by an earlier stage, because the nearer thing has no network number;
    // the merge is handed the edict instead.
    if (t.hitent && trace.contact_fraction < clip->contact_fraction) *t.hitent = 0;
    Collision_MergeTraces(clip, &trace, touch, solid == SOLID_BSP_MODEL);
  }
}

static TraceResult CL_RunTrace(ClTrace& t, const float given_end[3]) {
  if (t.hitent) *t.hitent = 0;
  memcpy(t.end, given_end, sizeof(t.end));
  double scale = 1;
  const bool moves = given_end[0] != t.start[0] || given_end[1] != t.start[1] || given_end[2] != t.start[2];
  // The traced end lies a little past the requested one, and scale keeps the ratio. With length
  // 100 and a nudge of 25 the trace runs 125 units and scale is 0.8. The test for movement
  // prevents a division by zero length.
  if (t.shape != SHAPE_POINT && moves && collision_endposnudge.value > 0) {
    float dir[3] = {given_end[0] - t.start[0], given_end[1] - t.start[1], given_end[2] - t.start[2]};
    const double length = std::sqrt(double(dir[0]) * dir[0] + double(dir[1]) * dir[1] + double(dir[2]) * dir[2]);
    const double nudge = collision_endposnudge.value;
    for (int k = 0; k < 3; k++) t.end[k] = static_cast<float>(given_end[k] + dir[k] / length * nudge);
    scale = length / (length + nudge);
  }

  TraceResult clip;
  switch (t.shape) {
    case SHAPE_POINT: Collision_TracePointWorld(&clip, cl.world_model, t.start, t.mask); break;
    case SHAPE_LINE: Collision_TraceLineWorld(&clip, cl.world_model, t.start, t.end, t.mask); break;
    case SHAPE_BOX: Collision_TraceBoxWorld(&clip, cl.world_model, t.start, t.mins, t.maxs, t.end, t.mask); break;
  }
  VmInstance* program = CL_Program();
  // Taken while clip holds the world's result alone, before the other stages are merged in.
  clip.start_solid_brush_model = clip.startsolid;
  // A world hit is credited to the program's first edict; without a program there is none to name.
  if (clip.startsolid || clip.fraction < 1) clip.ent = program ? program->edicts : nullptr;

  if (t.type != 3) {
    static const float zero[3] = {0, 0, 0};
    float clipmins[3], clipmaxs[3];
    for (int k = 0; k < 3; k++) {
      // Type 2 adds 15 units on each side: a line gets -15 to 15, a box of -16 to 16 becomes -31
      // to 31. Only monsters are traced with it, but the search box must cover it too.
      const float grow = t.type == 2 ? 15.0f : 0.0f;
      clipmins[k] = (t.shape == SHAPE_BOX ? t.mins[k] : zero[k]) - grow;
      clipmaxs[k] = (t.shape == SHAPE_BOX ? t.maxs[k] : zero[k]) + grow;
    }
    float qmins[3], qmaxs[3];
    if (t.shape == SHAPE_POINT) {
      for (int k = 0; k < 3; k++) qmins[k] = t.start[k] - 1, qmaxs[k] = t.start[k] + 1;
    } else {
      float hullmins[3], hullmaxs[3];
      memcpy(hullmins, clipmins, sizeof(hullmins));
      memcpy(hullmaxs, clipmaxs, sizeof(hullmaxs));
      if (t.shape == SHAPE_BOX) {
        // The world model may use a hull of another size than the box asked for, so the search box
        // takes the wider of the two on each side.
        if (cl.world_model && cl.world_model->HullBoxForSize) {
          cl.world_model->HullBoxForSize(cl.world_model, t.mins, t.maxs, hullmins, hullmaxs);
        } else {
          memcpy(hullmins, t.mins, sizeof(hullmins));
          memcpy(hullmaxs, t.maxs, sizeof(hullmaxs));
        }
      }
      for (int k = 0; k < 3; k++) {
        // The world trace's end, not t.end, bounds the search, since nothing behind a wall can be
        // hit first. A plain line from 0 toward 1000 that stops at 200 searches only -1 to 201 on
        // that axis.
        const float e = static_cast<float>(clip.endpos[k]);
        qmins[k] = std::fmin(t.start[k], e) + std::fmin(clipmins[k], hullmins[k]) - 1;
        qmaxs[k] = std::fmax(t.start[k], e) + std::fmax(clipmaxs[k], hullmaxs[k]) + 1;
      }
    }
    // Makes the search box so large that the overlap tests practically stop culling.
    if (sv_debugmove.integer)
      for (int k = 0; k < 3; k++) qmins[k] = -1e9f, qmaxs[k] = 1e9f;
    if (t.brushmodels) CL_TraceNetworkBrushModels(&clip, t, qmins, qmaxs);
    if (t.players) CL_TraceNetworkPlayers(&clip, t, qmins, qmaxs);
    if (t.programentities && program) CL_TraceProgramEntities(&clip, t, program, qmins, qmaxs, clipmins, clipmaxs);
  }
  // Turns the result back into terms of the requested move. It comes last because the stages
  // compare fractions, which must all be measured along the same lengthened path.
  if (scale != 1) Collision_PullBackTrace(&clip, given_end, scale);
  return clip;
}

TraceResult CL_PointTrace(const float start[3], int type, VmEdict* pass, int mask, bool brushmodels, bool players,
                          int* hitent, bool programentities) {
  ClTrace t = {SHAPE_POINT, start, {}, nullptr, nullptr, type, pass, mask, brushmodels, players, programentities,
               hitent};
  return CL_RunTrace(t, start);
}

TraceResult CL_LineTrace(const float start[3], const float end[3], int type, VmEdict* pass, int mask,
                         bool brushmodels, bool players, int* hitent, bool programentities) {
  // A line without length has no direction to sweep along, so it is tested as a point.
  if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2])
    return CL_PointTrace(start, type, pass, mask, brushmodels, players, hitent, programentities);
  ClTrace t = {SHAPE_LINE, start, {}, nullptr, nullptr, type, pass, mask, brushmodels, players, programentities,
               hitent};
  return CL_RunTrace(t, end);
}

TraceResult CL_BoxTrace(const float start[3], const float mins[3], const float maxs[3], const float end[3], int type,
                        VmEdict* pass, int mask, bool brushmodels, bool players, int* hitent, bool programentities) {
  // A box without size is a line displaced by mins. With both at (0, 0, 24) the line runs 24 units
  // higher, and endpos is lowered by 24 afterwards so that it again refers to the box's origin.
  if (mins[0] == maxs[0] && mins[1] == maxs[1] && mins[2] == maxs[2]) {
    float s[3], e[3];
    for (int k = 0; k < 3; k++) s[k] = start[k] + mins[k], e[k] = end[k] + mins[k];
    TraceResult trace = CL_LineTrace(s, e, type, pass, mask, brushmodels, players, hitent, programentities);
    for (int k = 0; k < 3; k++) trace.endpos[k] -= mins[k];
    return trace;
  }
  ClTrace t = {SHAPE_BOX, start, {}, mins, maxs, type, pass, mask, brushmodels, players, programentities, hitent};
  return CL_RunTrace(t, end);
}

// ---------------------------------------------------------------------------
// The selection trace.

float CL_TraceForCursor(const float start[3], const float given_end[3], float impact[3], float normal[3],
                        int* hitent, const RenderEntity* ignore) {
  float end[3] = {given_end[0], given_end[1], given_end[2]};
  double scale = 1;
  const bool moves = end[0] != start[0] || end[1] != start[1] || end[2] != start[2];
  if (moves && collision_endposnudge.value > 0) {
    float dir[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    const double length = std::sqrt(double(dir[0]) * dir[0] + double(dir[1]) * dir[1] + double(dir[2]) * dir[2]);
    for (int k = 0; k < 3; k++) end[k] = static_cast<float>(given_end[k] + dir[k] / length * collision_endposnudge.value);
    scale = length / (length + collision_endposnudge.value);
  }
  TraceResult trace;
  // Sets up a miss by hand, because the world may be absent or have no line trace; the normal is
  // then zero and both fractions are 1.
  memset(&trace, 0, sizeof(trace));
  trace.fraction = trace.contact_fraction = 1;
  for (int k = 0; k < 3; k++) trace.endpos[k] = end[k];
  *hitent = 0;
  Model* world = cl.world_model;
  if (world && world->TraceMovingLine) world->TraceMovingLine(world, nullptr, nullptr, &trace, start, end, SUPERCONTENTS_SOLID);
  for (int k = 0; k < 3; k++) normal[k] = trace.plane.normal[k];
  double best = trace.fraction, bestreal = trace.contact_fraction;

  float lmins[3], lmaxs[3];
  for (int k = 0; k < 3; k++) lmins[k] = std::fmin(start[k], end[k]), lmaxs[k] = std::fmax(start[k], end[k]);
  const bool chase = Cvar_ValueOf("chase_active") != 0;
  for (int i = 0; i < cl.entity_count; i++) {
    if (!cl.entity_active[i]) continue;
    const ClientEntity* e = &cl.entities[i];
    const RenderEntity* r = &e->render;
    Model* model = r->model;
    if (r == ignore || !model || !model->TraceMovingLine) continue;
    if (!CL_BoxesOverlap(r->mins, r->maxs, lmins, lmaxs)) continue;
    if ((r->flags & RENDER_EXTERIORMODEL) && !chase) continue;
    // Translucent, additive or depth-test-free entities do not stop the pointer unless the server
    // marked them selectable.
    const bool selectable = (e->current.effects & EF_SELECTABLE) != 0;
    if (!selectable && (r->alpha < 1 || (r->effects & EFFECT_OPAQUE_MASK))) continue;
    float ls[3], le[3];
    // The line is taken into model space instead of moving the model. Fractions along it survive
    // the transform and can be compared between entities; positions and normals cannot.
    Matrix4_TransformPoint(&r->inverse_matrix, start, ls);
    Matrix4_TransformPoint(&r->inverse_matrix, end, le);
    TraceResult box;
    memset(&box, 0, sizeof(box));
    box.fraction = box.contact_fraction = 1;
    static const float zero[3] = {0, 0, 0};
    // A first test against the model's box, with zero extents so that it acts as a line. The
    // model's own line trace runs only if the box is not entered behind the best hit so far.
    Mod_TraceBoxVsBox(&box, model->box_mins, model->box_maxs, ls, zero, zero, le, SUPERCONTENTS_SOLID,
                      SUPERCONTENTS_SOLID, 0, nullptr);
    if (scale != 1) Collision_PullBackTrace(&box, given_end, scale);
    if (box.contact_fraction > bestreal) continue;
    TraceResult hit;
    memset(&hit, 0, sizeof(hit));
    hit.fraction = hit.contact_fraction = 1;
    for (int k = 0; k < 3; k++) hit.endpos[k] = le[k];
    FrameBlend blend[MAX_FRAMEBLENDS];
    for (int k = 0; k < MAX_FRAMEBLENDS; k++) blend[k] = {r->frame_blend[k].subframe, r->frame_blend[k].lerp};
    model->TraceMovingLine(model, blend, r->skeleton, &hit, ls, le, SUPERCONTENTS_SOLID);
    if (hit.contact_fraction < bestreal) {
      *hitent = i;
      best = hit.fraction;
      bestreal = hit.contact_fraction;
      // The plane was found in model space. A normal is a direction, so it is turned by
      // TransformVector, not moved like a point.
      Matrix4_TransformVector(&r->matrix, hit.plane.normal, normal);
    }
  }
  // The clamp keeps the impact point between start and given_end.
  float f = static_cast<float>(best < 0 ? 0 : best > 1 ? 1 : best);
  for (int k = 0; k < 3; k++) impact[k] = start[k] + f * (given_end[k] - start[k]);
  return f;
}

// ---------------------------------------------------------------------------
// Program entities in the client World.

void CL_RelinkEdictBox(VmEdict* e) {
  // Traces find an entity by the bounds linked here, so call this again after its origin, size,
  // solid value, model or angles change. The world edict and freed edicts are never linked.
  VmInstance* program = CL_Program();
  if (!program || !e || e == program->edicts || !e->priv || e->priv->free) return;
  const VmFieldOffsets& f = program->fieldoffsets;
  const float* mins = CL_EdictVector(e, f.mins);
  const float* maxs = CL_EdictVector(e, f.maxs);
  if (CL_EdictInt(e, f.solid) == SOLID_BSP_MODEL) {
    const int number = static_cast<int>(e - program->edicts);
    const int index = CL_EdictInt(e, f.modelindex);
    Model* model = index ? CL_ModelForIndex(index) : nullptr;
    if (model) {
      if (!model->TraceMovingBox && developer.integer)
        Con_DevPrintFormat("edict %i: SOLID_BSP with non-collidable model\n", number);
      const float* a = CL_EdictVector(e, f.angles);
      const float* av = CL_EdictVector(e, f.avelocity);
      // Picks the box that holds the model in each pose it can take: pitch or roll needs the fully
      // rotated box, yaw alone the yaw box. Angular velocity counts even at angle 0, as the entity
      // is about to turn. Angles of (0, 90, 0) without spin use the yaw box.
      if (a[0] || a[2] || av[0] || av[2]) {
        mins = model->rotated_box_mins, maxs = model->rotated_box_maxs;
      } else if (a[1] || av[1]) {
        mins = model->yaw_box_mins, maxs = model->yaw_box_maxs;
      } else {
        mins = model->box_mins, maxs = model->box_maxs;
      }
    } else {
      if (developer.integer) Con_DevPrintFormat("edict %i: SOLID_BSP with invalid modelindex!\n", number);
    }
  }
  const float* origin = CL_EdictVector(e, f.origin);
  float absmin[3], absmax[3];
  for (int k = 0; k < 3; k++) absmin[k] = origin[k] + mins[k], absmax[k] = origin[k] + maxs[k];
  // These two are not bound by the engine. A program lacking them misses only the copies; the grid
  // link below uses the local values.
  const int32_t absmin_ofs = CL_FieldOffset(program, "absmin");
  const int32_t absmax_ofs = CL_FieldOffset(program, "absmax");
  for (int k = 0; k < 3; k++) {
    if (absmin_ofs >= 0) e->fields[absmin_ofs + k].f = absmin[k];
    if (absmax_ofs >= 0) e->fields[absmax_ofs + k].f = absmax[k];
  }
  World_LinkEdict_AreaGrid(&cl_world, e, absmin, absmax);
}
