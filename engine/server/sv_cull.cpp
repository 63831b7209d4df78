// Which of this frame's entity states a client may see: the frame's states
// built once for all clients, the client's eyes and the visible set around
// them, per-client customisation, the draw-to rules, cluster and
// line-of-sight culling with a grace delay, attachments kept with what they
// hang on; the survivors go to the entity-frame writer of the client's
// protocol.
#include <cstdlib>
#include <cstring>
#include "core/console.h"
#include "core/matrix.h"
#include "host/host.h"
#include "net/upper/entityframe.h"
#include "net/upper/entityframe5.h"
#include "server/server.h"
#include "server/sv_cull.h"
#include "server/sv_phys.h"
#include "server/sv_progs.h"
#include "server/sv_spawn.h"

enum : int { SV_MAX_EYES = 8, SV_PVS_BYTES = 8192, SV_MAX_TRACE_SAMPLES = 64 };

static EntityState sv_framestates[MAX_EDICTS];
static int32_t sv_framestateindex[MAX_EDICTS];  // entity number to state, -1 for none
static int sv_numframestates;
static uint32_t sv_considered[MAX_EDICTS];
static uint32_t sv_sentmark[MAX_EDICTS];
static uint32_t sv_currentmark;

// The states every client is given as built (no per-client rebuild, no
// exterior-model flag that differs per client), for the frame writer.
static EntityFrame5SharedEntity sv_sharedentities[MAX_EDICTS];
static EntityFrame5Shared sv_shared = {0, MAX_EDICTS, sv_sharedentities};

// Whether an entity's box is in the visible set, kept while the set stays
// the same: clients standing together share one set, and each box (a walk
// through the map when it has too many clusters) is tested once for all of
// them. A new frame, a different set or a rebuilt state starts over.
static unsigned char sv_lastpvs[SV_PVS_BYTES];
static int sv_lastpvsbytes = -1;
static uint32_t sv_pvsgeneration = 1;
static uint32_t sv_boxpvs_generation[MAX_EDICTS];
static bool sv_boxpvs_visible[MAX_EDICTS];

static struct {
  int culled_pvs, culled_trace, visible, considered;
  int viewer;
  ClientSlot* slot;
  float eyes[SV_MAX_EYES][3];
  int numeyes;
  int pvsbytes;
  unsigned char pvs[SV_PVS_BYTES];
  const EntityState* sendlist[MAX_EDICTS];
  int numsend;
  uint16_t programlist[MAX_EDICTS];
  int numprogram;
  // The culling settings for this client, read again after the program
  // runs (it may set them).
  bool pvscull, tracecull, nevercullbrushes;
} cull;

// Whether each entity's state of this frame is a brush model's.
static bool sv_statebrush[MAX_EDICTS];

static void NewPVSGeneration() {
  sv_lastpvsbytes = -1;
  if (++sv_pvsgeneration == 0) {  // wrapped: old answers could match again
    memset(sv_boxpvs_generation, 0, sizeof(sv_boxpvs_generation));
    sv_pvsgeneration = 1;
  }
}

// Called once the client's visible set is merged: answers kept for the same
// set stay good.
static void KeepOrForgetBoxAnswers() {
  if (sv_lastpvsbytes == cull.pvsbytes && !memcmp(sv_lastpvs, cull.pvs, static_cast<size_t>(cull.pvsbytes))) return;
  NewPVSGeneration();
  memcpy(sv_lastpvs, cull.pvs, static_cast<size_t>(cull.pvsbytes));
  sv_lastpvsbytes = cull.pvsbytes;
}

static bool ClustersVisible(Model* world, const ServerEdictPrivate* priv) {
  if (priv->numclusters < 0) return !world->BoxInPVS || world->BoxInPVS(world, cull.pvs, priv->cullmins, priv->cullmaxs);
  for (int i = 0; i < priv->numclusters; i++) {
    int c = priv->clusters[i];
    if (c >= 0 && (c >> 3) < cull.pvsbytes && (cull.pvs[c >> 3] & (1 << (c & 7)))) return true;
  }
  return false;
}

static bool InVisibleSet(Model* world, int number, const ServerEdictPrivate* priv) {
  if (sv_boxpvs_generation[number] == sv_pvsgeneration) return sv_boxpvs_visible[number];
  bool visible = ClustersVisible(world, priv);
  sv_boxpvs_generation[number] = sv_pvsgeneration;
  sv_boxpvs_visible[number] = visible;
  return visible;
}

static bool IsBrushEntity(const EntityState* s) {
  Model* model = s->modelindex ? SV_ModelByIndex(s->modelindex) : nullptr;
  return model && model->name[0] == '*';
}

void SV_PrepareFrameStates() {
  NewPVSGeneration();
  if (++sv_shared.serial == 0) {  // wrapped: held serials could match again
    memset(sv_sharedentities, 0, sizeof(sv_sharedentities));
    for (int i = 0; i < svs.maxclients && svs.clients; i++)
      if (svs.clients[i].entitydatabase5) EntityFrame5_ForgetShared(svs.clients[i].entitydatabase5);
    sv_shared.serial = 1;
  }
  sv_numframestates = 0;
  int count = prvm_current->num_edicts;
  if (count > MAX_EDICTS) count = MAX_EDICTS;
  for (int i = 0; i < count; i++) sv_framestateindex[i] = -1;
  for (int i = 1; i < count; i++) {
    VmEdict* e = prvm_current->edicts + i;
    if (SV_IsFree(e)) continue;
    EntityState* state = &sv_framestates[sv_numframestates];
    if (SV_BuildEntityState(e, state, i)) {
      sv_framestateindex[i] = sv_numframestates;
      sv_numframestates++;
      if (!state->customizeentityforclient && !state->exteriormodeltoclient)
        sv_sharedentities[i].sharedframe = sv_shared.serial;
      sv_statebrush[i] = IsBrushEntity(state);
    }
  }
}

int SV_FrameStateCount() { return sv_numframestates; }

// Solid brush entities that may hide what lies behind them (doors, lifts),
// each with the placement that turns a line into its own space.
struct Occluder {
  Model* model;
  Matrix4 toentity;
};

static int CollectOccluders(const float eye[3], const float points[][3], int count, Occluder* out, int max) {
  float lo[3], hi[3];
  for (int i = 0; i < 3; i++) lo[i] = hi[i] = eye[i];
  for (int p = 0; p < count; p++)
    for (int i = 0; i < 3; i++) {
      if (points[p][i] < lo[i]) lo[i] = points[p][i];
      if (points[p][i] > hi[i]) hi[i] = points[p][i];
    }
  static VmEdict* list[MAX_EDICTS];
  int found = World_CollectEntitiesInBox(&sv.world, lo, hi, MAX_EDICTS, list);
  if (found > MAX_EDICTS) {
    Con_PrintFormat("SV_EntitiesInBox returned %i edicts, max was %i\n", found, MAX_EDICTS);
    found = MAX_EDICTS;
  }
  int32_t alphafield = prvm_current->fieldoffsets.alpha;
  int n = 0;
  for (int i = 0; i < found && n < max; i++) {
    VmEdict* e = list[i];
    if (SV_IsFree(e) || SV_EInt(e, EF_solid) != SOLID_BSP) continue;
    Model* model = SV_EdictModel(e);
    if (!model || !model->LineOfSight) continue;
    float alpha = alphafield >= 0 ? e->fields[alphafield].f : 0;
    if ((alpha != 0 && alpha < 1) || (SV_EInt(e, EF_effects) & 32)) continue;
    const float* origin = SV_EV(e, EF_origin);
    const float* angles = SV_EV(e, EF_angles);
    Matrix4 placement;
    Matrix4_CreateFromOriginAnglesScale(&placement, origin[0], origin[1], origin[2], angles[0] * SV_PitchSign(e),
                                        angles[1], angles[2], 1);
    out[n].model = model;
    Matrix4_Invert_Simple(&out[n].toentity, &placement);
    n++;
  }
  return n;
}

int SV_BoxVisibleByTraces(int samples, const float eye[3], const float mins[3], const float maxs[3], float enlarge) {
  Model* world = sv.worldmodel;
  if (samples > SV_MAX_TRACE_SAMPLES) samples = SV_MAX_TRACE_SAMPLES;
  float lo[3], hi[3];
  for (int i = 0; i < 3; i++) {
    lo[i] = mins[i] * (1 + enlarge) - maxs[i] * enlarge;
    hi[i] = maxs[i] * (1 + enlarge) - mins[i] * enlarge;
  }
  float points[SV_MAX_TRACE_SAMPLES][3];
  for (int s = 0; s < samples; s++)
    for (int i = 0; i < 3; i++)
      points[s][i] = s == 0 ? (lo[i] + hi[i]) * 0.5f
                            : lo[i] + (hi[i] - lo[i]) * static_cast<float>((rand() % 2147483647 + 0.5) / 2147483648.0);
  enum { MAX_OCCLUDERS = 256 };
  static Occluder occluders[MAX_OCCLUDERS];
  int numoccluders = 0;
  if (sv_cullentities_trace_entityocclusion.integer)
    numoccluders = CollectOccluders(eye, points, samples, occluders, MAX_OCCLUDERS);
  for (int s = 0; s < samples; s++) {
    if (world && world->LineOfSight && !world->LineOfSight(world, eye, points[s])) continue;
    bool blocked = false;
    for (int o = 0; o < numoccluders && !blocked; o++) {
      float from[3], to[3];
      Matrix4_TransformPoint(&occluders[o].toentity, eye, from);
      Matrix4_TransformPoint(&occluders[o].toentity, points[s], to);
      if (!occluders[o].model->LineOfSight(occluders[o].model, from, to)) blocked = true;
    }
    if (!blocked) return 1;
  }
  return 0;
}

static void ReadCullSettings() {
  Model* world = sv.worldmodel;
  cull.pvscull = sv_cullentities_pvs.integer && !r_novis.integer && cull.pvsbytes;
  cull.tracecull = sv_cullentities_trace.integer && world && world->LineOfSight;
  cull.nevercullbrushes = sv_cullentities_nevercullbmodels.integer && sv.protocol != PROTOCOL_MORVONF &&
                          sv.protocol != PROTOCOL_RAVURORIZUZU && sv.protocol != PROTOCOL_MORVO;
}

static void MarkEntityToSend(const EntityState* s);

static bool MarkedThisPass(int number) { return sv_sentmark[number] == sv_currentmark; }

// The rules the state decides alone, which come before an attachment's:
// 1 seen, 0 not, -1 when they decide nothing.
static inline int VisibleByOwnRules(const EntityState* s, int viewer) {
  if (s->number == viewer) return 1;
  if (s->nodrawtoclient == viewer) return 0;
  if (s->drawonlytoclient && s->drawonlytoclient != viewer) return 0;
  if (s->effects & 16) return 0;
  if (!s->modelindex && !s->cullradius) return 0;
  if (s->viewmodelforclient) return s->viewmodelforclient == viewer;
  return -1;
}

// The rules of where the entity is (never-culled brushes, the visible set,
// lines of sight), which come after an attachment's.
static inline bool VisibleByPlace(const EntityState* s) {
  int number = s->number;
  bool brush = sv_statebrush[number];
  if (s->effects & 0x2000) return true;
  if (brush && cull.nevercullbrushes) return true;
  const ServerEdictPrivate* priv = SV_EdictPrivate(prvm_current->edicts + number);
  Model* world = sv.worldmodel;
  if (cull.pvscull) {
    bool visible = InVisibleSet(world, number, priv);
    if (!visible) {
      cull.culled_pvs++;
      return false;
    }
  }
  if (cull.tracecull && !brush) {
    bool player = number <= svs.maxclients;
    int samples = player ? sv_cullentities_trace_samples_players.integer
                         : (s->cullradius ? sv_cullentities_trace_samples_extra.integer
                                          : sv_cullentities_trace_samples.integer);
    if (samples <= 0) return true;
    for (int e = 0; e < cull.numeyes; e++) {
      if (SV_BoxVisibleByTraces(samples, cull.eyes[e], priv->cullmins, priv->cullmaxs,
                                sv_cullentities_trace_enlarge.value)) {
        float delay = player ? sv_cullentities_trace_delay_players.value : sv_cullentities_trace_delay.value;
        cull.slot->tables->visible_until[number] = static_cast<float>(host_realtime + delay);
        return true;
      }
    }
    if (host_realtime > cull.slot->tables->visible_until[number]) {
      cull.culled_trace++;
      return false;
    }
  }
  return true;
}

static bool VisibleToViewer(const EntityState* s) {
  int own = VisibleByOwnRules(s, cull.viewer);
  if (own >= 0) return own != 0;
  if (s->tag_entity) {
    int tag = s->tag_entity;
    if (tag >= MAX_EDICTS || sv_framestateindex[tag] < 0) return false;
    MarkEntityToSend(&sv_framestates[sv_framestateindex[tag]]);
    return MarkedThisPass(tag);
  }
  return VisibleByPlace(s);
}

static void MarkEntityToSend(const EntityState* s) {
  int number = s->number;
  if (sv_considered[number] == sv_currentmark) return;
  sv_considered[number] = sv_currentmark;
  cull.considered++;
  if (s->customizeentityforclient) {
    SV_GI(SvGlobals::self) = number;
    SV_GI(SvGlobals::other) = cull.viewer;
    SV_RunProgram(static_cast<int32_t>(s->customizeentityforclient), "customizeentityforclient: NULL function");
    ReadCullSettings();
    if (!prvm_current || !prvm_current->globals[OFS_RETURN].f) return;
    EntityState* rebuilt = &sv_framestates[sv_framestateindex[number]];
    sv_boxpvs_generation[number] = 0;  // the box may have moved
    if (!SV_BuildEntityState(prvm_current->edicts + number, rebuilt, number)) return;
    sv_statebrush[number] = IsBrushEntity(rebuilt);
    s = rebuilt;
  }
  if (!VisibleToViewer(s)) return;
  sv_sentmark[number] = sv_currentmark;
  cull.visible++;
}

// Entities with a camera_transform function can add eyes: the program
// moves eye 0 through the camera, and a camera seen from an eye becomes an
// eye one step deeper.
static void AddCameraEyes() {
  VmInstance* prog = prvm_current;
  int32_t transform = prog->fieldoffsets.camera_transform;
  int32_t endpos = prog->globaloffsets.trace_endpos;
  if (transform < 0 || endpos < 0) return;
  enum { MAX_CAMERAS = 64 };
  int depth[SV_MAX_EYES] = {};
  int cameras[MAX_CAMERAS];
  float positions[MAX_CAMERAS][3];
  int numcameras = 0;
  for (int n = 1; n < prog->num_edicts && numcameras < MAX_CAMERAS; n++) {
    VmEdict* e = prog->edicts + n;
    if (SV_IsFree(e) || !e->fields[transform].i) continue;
    SV_GI(SvGlobals::self) = n;
    SV_GI(SvGlobals::other) = cull.viewer;
    for (int i = 0; i < 3; i++) {
      prog->globals[endpos + i].f = cull.eyes[0][i];
      prog->globals[PRVM_ParmOffset(0) + i].f = cull.eyes[0][i];
      prog->globals[PRVM_ParmOffset(1) + i].f = 0;
    }
    SV_RunProgram(e->fields[transform].i, "MC function e.camera_transform is missing");
    if (!SV_ProgramIsCurrent()) return;
    const float* moved = &prog->globals[endpos].f;
    if (moved[0] == cull.eyes[0][0] && moved[1] == cull.eyes[0][1] && moved[2] == cull.eyes[0][2]) continue;
    cameras[numcameras] = n;
    memcpy(positions[numcameras], moved, sizeof(positions[0]));
    numcameras++;
  }
  bool taken[MAX_CAMERAS] = {};
  int misses = 0;
  for (int turn = 0; cull.numeyes < SV_MAX_EYES && numcameras > 0; turn++) {
    int c = turn % numcameras;
    bool added = false;
    if (!taken[c]) {
      VmEdict* camera = prog->edicts + cameras[c];
      float mins[3], maxs[3];
      for (int i = 0; i < 3; i++) {
        mins[i] = SV_EF(camera, EF_origin + i) + SV_EF(camera, EF_mins + i);
        maxs[i] = SV_EF(camera, EF_origin + i) + SV_EF(camera, EF_maxs + i);
      }
      for (int eye = 0; eye < cull.numeyes && !added; eye++) {
        if (depth[eye] > 1) continue;
        if (!SV_BoxVisibleByTraces(sv_cullentities_trace_samples.integer, cull.eyes[eye], mins, maxs,
                                   sv_cullentities_trace_enlarge.value))
          continue;
        memcpy(cull.eyes[cull.numeyes], positions[c], sizeof(positions[c]));
        depth[cull.numeyes] = depth[eye] + 1;
        cull.numeyes++;
        taken[c] = added = true;
      }
    }
    misses = added ? 1 : misses + 1;
    if (misses >= numcameras) break;
  }
}

void SV_CullEntitiesForClient(ClientSlot* slot, VmEdict* player, SizeBuffer* msg, int maxsize) {
  cull.slot = slot;
  cull.culled_pvs = cull.culled_trace = cull.visible = cull.considered = 0;
  cull.numeyes = 0;
  cull.numsend = cull.numprogram = 0;
  cull.viewer = SV_NumForEdict(player);
  sv_cull_viewer_entity = cull.viewer;

  int viewnumber = slot->viewentity > 0 && slot->viewentity < prvm_current->num_edicts ? slot->viewentity : cull.viewer;
  VmEdict* view = prvm_current->edicts + viewnumber;
  for (int i = 0; i < 3; i++) cull.eyes[0][i] = SV_EF(view, EF_origin + i) + SV_EF(player, EF_eye_offset + i);
  cull.numeyes = 1;
  Model* world = sv.worldmodel;
  cull.pvsbytes = 0;
  if (world && world->MergePVSForSphere)
    cull.pvsbytes = world->MergePVSForSphere(world, cull.eyes[0], 8, cull.pvs, sizeof(cull.pvs), 0);
  if (sv_cullentities_trace_prediction.integer) {
    float t = sv_cullentities_trace_prediction_time.value;
    if (slot->ping < 0)
      t = 0;
    else if (slot->ping < t)
      t = slot->ping;
    float predicted[3];
    for (int i = 0; i < 3; i++) predicted[i] = cull.eyes[0][i] + SV_EF(view, EF_velocity + i) * t;
    if (SV_BoxVisibleByTraces(1, cull.eyes[0], predicted, predicted, 0)) {
      memcpy(cull.eyes[1], predicted, sizeof(predicted));
      cull.numeyes = 2;
    }
  }
  AddCameraEyes();
  if (world && world->MergePVSForSphere)
    for (int e = 1; e < cull.numeyes; e++)
      cull.pvsbytes = world->MergePVSForSphere(world, cull.eyes[e], 8, cull.pvs, sizeof(cull.pvs), cull.pvsbytes > 0);
  KeepOrForgetBoxAnswers();
  ReadCullSettings();

  sv_currentmark++;
  if (!sv_currentmark) {  // wrapped: old marks could match again
    memset(sv_considered, 0, sizeof(sv_considered));
    memset(sv_sentmark, 0, sizeof(sv_sentmark));
    sv_currentmark = 1;
  }
  // A state that runs no program and hangs on nothing is decided here; the
  // others go the whole way, after which the program may have stopped.
  const int viewer = cull.viewer;
  const uint32_t mark = sv_currentmark;
  for (int i = 0; i < sv_numframestates && SV_ProgramIsCurrent(); i++) {
    const EntityState* s = &sv_framestates[i];
    int number = s->number;
    if (s->customizeentityforclient || s->tag_entity) {
      MarkEntityToSend(s);
      continue;
    }
    if (sv_considered[number] == mark) continue;
    sv_considered[number] = mark;
    cull.considered++;
    int own = VisibleByOwnRules(s, viewer);
    if (own == 0 || (own < 0 && !VisibleByPlace(s))) continue;
    sv_sentmark[number] = mark;
    cull.visible++;
  }
  if (!SV_ProgramIsCurrent()) return;
  for (int i = 0; i < sv_numframestates; i++) {
    EntityState* s = &sv_framestates[i];
    if (sv_sentmark[s->number] != sv_currentmark) continue;
    if (s->active == 1) {
      if (s->exteriormodeltoclient) {
        if (s->exteriormodeltoclient == cull.viewer)
          s->flags |= RENDER_EXTERIORMODEL;
        else
          s->flags &= static_cast<uint8_t>(~RENDER_EXTERIORMODEL);
      }
      cull.sendlist[cull.numsend++] = s;
    } else if (s->active == 2) {
      cull.programlist[cull.numprogram++] = s->number;
    } else {
      Con_PrintFormat("entity %d is in sv.sendentities and marked, but not active, please breakpoint me\n",
                      s->number);
    }
  }
  if (sv_cullentities_stats.integer)
    Con_PrintFormat("client \"%s\" entities: %d total, %d visible, %d culled by: %d pvs %d trace\n", slot->name,
                    cull.considered, cull.visible, cull.culled_pvs + cull.culled_trace, cull.culled_pvs,
                    cull.culled_trace);

  if (slot->entitydatabase5) {
    bool wrote_stream = EntityFrameCSMC_WriteFrame(msg, maxsize, cull.numprogram, cull.programlist,
                                                   slot->entitydatabase5->latestframe + 1);
    bool force = wrote_stream || slot->skipped_entity_frames > 9;
    EntityFrame5Stats stats = {slot->stats, slot->stats_changed};
    bool wrote = EntityFrame5_WriteFrame(msg, maxsize, slot->entitydatabase5, cull.numsend, cull.sendlist, cull.viewer,
                                         slot->movesequence, force, sv.protocol, svs.maxclients,
                                         prvm_current->max_edicts, stats, &sv_shared);
    slot->lastsentframenum = slot->entitydatabase5->latestframe;
    if (wrote)
      slot->skipped_entity_frames = 0;
    else
      slot->skipped_entity_frames++;
    return;
  }
  EntityFrameCSMC_WriteFrame(msg, maxsize, cull.numprogram, cull.programlist, 0);
  bool wrote;
  if (slot->entitydatabase4) {
    // Only the newest acknowledged commit goes into the reference, just
    // before the frame that names it: the client applies the named commit
    // alone, so commits acknowledged in between (a move message carries
    // several acknowledgements) would leave the two references apart.
    EntityFrame4Database* d = slot->entitydatabase4;
    if (slot->latestframenum > d->referenceframenum) EntityFrame4_AckFrame(d, slot->latestframenum);
    wrote = EntityFrame4_WriteFrame(msg, maxsize, slot->entitydatabase4, cull.numsend, cull.sendlist,
                                    prvm_current->num_edicts);
    slot->lastsentframenum = slot->entitydatabase4->latestframenumber;
  } else if (slot->entitydatabase) {
    wrote = EntityFrame_WriteFrame(msg, maxsize, slot->entitydatabase, cull.numsend, cull.sendlist, cull.viewer,
                                   sv.protocol);
    slot->lastsentframenum = slot->entitydatabase->latestframe;
  } else {
    wrote = EntityFrameMorvo_WriteFrame(msg, maxsize, cull.numsend, cull.sendlist, sv.protocol, SV_EntityBaseline);
  }
  if (wrote)
    slot->skipped_entity_frames = 0;
  else
    slot->skipped_entity_frames++;
  Protocol_SendChangedStats();
}
