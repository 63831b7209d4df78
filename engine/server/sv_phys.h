// Server physics: the entity fields and globals of the server program that
// physics reads and writes, their flag values, and one physics frame with
// the moves and traces it is made of.
#pragma once
#include <cstdint>
#include "core/mathlib.h"
#include "model/model.h"
#include "vm/vm.h"

struct ClientSlot;

enum : int {
  MOVETYPE_NONE = 0,
  MOVETYPE_WALK = 3,
  MOVETYPE_STEP = 4,
  MOVETYPE_FLY = 5,
  MOVETYPE_TOSS = 6,
  MOVETYPE_PUSH = 7,
  MOVETYPE_NOCLIP = 8,
  MOVETYPE_FLYMISSILE = 9,
  MOVETYPE_BOUNCE = 10,
  MOVETYPE_BOUNCEMISSILE = 11,
  MOVETYPE_FOLLOW = 12,
  MOVETYPE_PUSHLIKE = 13,
  MOVETYPE_ENGINEPHYSICS = 32,
};

enum : int {
  SOLID_NOT = 0,
  SOLID_TRIGGER = 1,
  SOLID_BBOX = 2,
  SOLID_SLIDEBOX = 3,
  SOLID_BSP = 4,
  SOLID_CORPSE = 5,
};

enum : int {
  FL_FLY = 0x1,
  FL_SWIM = 0x2,
  FL_MONSTER = 0x20,
  FL_ITEM = 0x100,
  FL_ONGROUND = 0x200,
  FL_PARTIALGROUND = 0x400,
  FL_WATERJUMP = 0x800,
};

enum : int { MOVE_NORMAL = 0, MOVE_NOMONSTERS = 1, MOVE_MISSILE = 2, MOVE_WORLDONLY = 3, MOVE_HITMODEL = 4 };

enum : int { UNSTICK_STUCK = 0, UNSTICK_GOOD = 1, UNSTICK_UNSTUCK = 2 };

// Blocked bits of SV_FlyMove; 7 as a whole value: stuck in a corner.
enum : int { FLYMOVE_FLOOR = 1, FLYMOVE_WALL = 2, FLYMOVE_ABANDONED = 8, FLYMOVE_CORNER = 7 };

enum : int { SV_MAX_TOUCHLIST = 32768 };

// Word positions of the fixed entity fields.
enum SvFieldWord : int {
  EF_modelindex = 0,
  EF_linked_mins = 1,
  EF_linked_maxs = 4,
  EF_localtime = 7,
  EF_movetype = 8,
  EF_solid = 9,
  EF_origin = 10,
  EF_oldorigin = 13,
  EF_velocity = 16,
  EF_angles = 19,
  EF_avelocity = 22,
  EF_view_kick = 25,
  EF_classname = 28,
  EF_frame = 30,
  EF_effects = 32,
  EF_mins = 33,
  EF_maxs = 36,
  EF_touch = 42,
  EF_think = 44,
  EF_blocked = 45,
  EF_nextthink = 46,
  EF_groundentity = 47,
  EF_eye_offset = 62,
  EF_force_view_angles = 69,
  EF_view_angles = 70,
  EF_enemy = 75,
  EF_flags = 76,
  EF_liquid_depth = 83,
  EF_liquid_type = 84,
  EF_ideal_yaw = 85,
  EF_yaw_speed = 86,
  EF_aiment = 87,
  EF_goal_target = 88,
  EF_owner = 95,
  EF_FIXED_WORDS = 96,
};

// Word positions of the fixed globals.
enum SvGlobalWord : int {
  GW_self = 28,
  GW_other = 29,
  GW_time = 31,
  GW_frametime = 32,
  GW_forceretouch = 33,
  GW_trace_allsolid = 68,
  GW_trace_startsolid = 69,
  GW_trace_fraction = 70,
  GW_trace_endpos = 71,
  GW_trace_plane_normal = 74,
  GW_trace_plane_dist = 77,
  GW_trace_ent = 78,
  GW_trace_inopen = 79,
  GW_trace_inwater = 80,
  GW_StartFrame = 83,
  GW_PlayerPreThink = 84,
  GW_PlayerPostThink = 85,
};

// Truncation toward zero; NaN and out-of-range values saturate, so a float
// field of any value gives a defined integer.
inline int32_t SV_TruncToInt(double value) { return Math_TruncToInt(value); }

inline float& SV_EF(VmEdict* e, int word) { return e->fields[word].f; }
inline float* SV_EV(VmEdict* e, int word) { return &e->fields[word].f; }
inline int32_t& SV_EI(VmEdict* e, int word) { return e->fields[word].i; }
inline int SV_EInt(VmEdict* e, int word) { return SV_TruncToInt(e->fields[word].f); }
// Whether the server's program instance is still the current one. A call
// into the program can come back with it released (a crash report ends the
// run, a command the program ran reset it): then the caller touches no
// entity or global again and abandons what it was doing.
inline bool SV_ProgramIsCurrent() { return prvm_current != nullptr; }
inline float& SV_GF(int word) { return prvm_current->globals[word].f; }
inline float* SV_GV(int word) { return &prvm_current->globals[word].f; }
inline int32_t& SV_GI(int word) { return prvm_current->globals[word].i; }
inline int SV_NumForEdict(const VmEdict* e) { return PRVM_NUM_FOR_EDICT(e); }
inline bool SV_IsFree(const VmEdict* e) { return e->priv->free != 0; }
inline int SV_Flags(VmEdict* e) { return SV_EInt(e, EF_flags); }
inline void SV_SetFlags(VmEdict* e, int flags) { SV_EF(e, EF_flags) = static_cast<float>(flags); }

// An optional field found by name (absent: 0).
inline float SV_OptionalFloat(VmEdict* e, int32_t offset) { return offset >= 0 ? e->fields[offset].f : 0.0f; }

// The entity an entity field names; a bad number is reported and stands for
// the world.
VmEdict* SV_EdictRef(VmEdict* e, int word, const char* file, int line);
#define SV_EDICT_FIELD(e, word) SV_EdictRef((e), (word), __FILE__, __LINE__)

// Runs a program function of the server program.
void SV_RunProgram(int32_t function, const char* missingmessage);

// Physics frame.
void SV_Physics();
bool SV_ThinkEntity(VmEdict* e);
bool SV_ThinkIfDue(VmEdict* e);
void SV_ThinkThenFollow(VmEdict* e);
void SV_Physics_ClientEntity(VmEdict* e);
void SV_RunPlayerPostThink(VmEdict* e);
void SV_RunClientMoveFrame();
// Applies the current client slot's movement command to its entity.
void SV_ApplyClientMovement();

// Traces and point contents.
TraceResult SV_TraceHull(const float start[3], const float mins[3], const float maxs[3], const float end[3], int type,
                         VmEdict* passedict, int hitcontentsmask);
TraceResult SV_TraceSegment(const float start[3], const float end[3], int type, VmEdict* passedict,
                            int hitcontentsmask);
TraceResult SV_TraceAtPoint(const float start[3], int type, VmEdict* passedict, int hitcontentsmask);
TraceResult SV_TraceHullForPosition(const float start[3], const float mins[3], const float maxs[3],
                                    const float end[3], VmEdict* passedict, int hitcontentsmask);
int SV_EntitiesInBox(const float mins[3], const float maxs[3], int maxlist, VmEdict** list);
int SV_EdictHitContentsMask(VmEdict* e);
int SV_ContentsAtPoint(const float point[3]);
int SV_PitchSign(VmEdict* e);
// Reads the entity's animation fields into its frame-group blend and turns
// that into the frame blend of its model (kept in the entity's record too).
void SV_EntityFrameBlend(VmEdict* e, Model* model, FrameBlend out[MAX_FRAMEBLENDS]);
// The world matrix of an entity; with view, of the view of the client it is.
void SV_EntityTransform(VmEdict* e, Matrix4* out, bool view);
// The world matrix of tag tagindex (from 1; 0 the origin) along the entity's
// attachment chain: 0 done, 1 world, 2 free, 3 no model, 4 no such tag,
// 5 runaway chain.
int SV_GetTagMatrix(Matrix4* out, VmEdict* e, int tagindex);
// The M1 contents code of supercontents.
int SV_M1ContentsFromSuperContents(int supercontents);

// Linking, touches and moving an entity.
void SV_PlaceEdictInWorld(VmEdict* e);
void SV_LinkTouchEntities(VmEdict* e);
void SV_CallTouchFunction(VmEdict* trigger, VmEdict* toucher);
void SV_TouchOnImpact(VmEdict* e, const TraceResult* trace);
bool SV_MoveEntityByTrace(TraceResult* trace, VmEdict* e, const float move[3], bool failonbmodelstartsolid,
                          bool dolink);
bool SV_TestEntityPosition(VmEdict* e, const float offset[3]);
bool SV_NotifyContentsChange(VmEdict* e, int newcontents);

// Velocity checks and stuck entities.
void SV_SanitizeVelocity(VmEdict* e);
int SV_UnstickEntityReturnOffset(VmEdict* e, float offset[3]);
bool SV_FreeStuckEntity(VmEdict* e);
void SV_FreeStuckPlayer(VmEdict* e);
void SV_ReportStuckEntities();

// Slide moves and the walk movetype.
int SV_FlyMove(VmEdict* e, bool applygravity, float* stepnormal, float time, float stepheight);
void SV_DeflectVelocity(const float in[3], const float normal[3], float out[3], float overbounce);
bool SV_UpdateWaterLevel(VmEdict* e);
void SV_ApplyWallDrag(VmEdict* e, const float normal[3]);
void SV_RunWalkMovetype(VmEdict* e);
// The trace kind of an entity's own moves.
int SV_MoveTypeTraceKind(VmEdict* e);
// The gravity scale of an entity (its gravity field, 0 meaning 1).
float SV_GravityScale(VmEdict* e);

// Toss, bounce, step and follow; push movers.
void SV_RunTossMovetype(VmEdict* e);
void SV_RunStepMovetype(VmEdict* e);
void SV_FollowAttachedEntity(VmEdict* e);
void SV_CheckTossWater(VmEdict* e);
void SV_RunPusherMovetype(VmEdict* e);
void SV_PushMove(VmEdict* pusher, float movetime);

// Monster movement: the ground test under all four bottom corners, one step
// (linked with its touch pass when relink is set), turning and stepping
// toward a heading, a new heading toward a goal, and the move-to-goal builtin.
bool SV_GroundedAllCorners(VmEdict* e);
bool SV_StepMove(VmEdict* e, const float move[3], bool relink, bool noenemy);
bool SV_TryStepToward(VmEdict* e, float yaw, float distance);
void SV_ChaseDirection(VmEdict* e, VmEdict* goal, float distance);
bool SV_GoalWithinReach(VmEdict* e, VmEdict* goal, float distance);
void SV_MarkPartialGround(VmEdict* e);
void SV_MoveToGoal();

// Trace and movement builtins.
void VM_SV_traceline();
void VM_SV_tracebox();
void VM_SV_tracetoss();
void VM_SV_pointcontents();
void VM_SV_checkbottom();
void VM_SV_droptofloor();
void VM_SV_walkmove();
void VM_SV_aim();
void VM_SV_findradius();

// Visibility and light builtins.
void VM_SV_checkclient();
void VM_SV_checkpvs();
void VM_SV_getlight();
