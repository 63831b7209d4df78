// The client's world update of one frame: the interpolation point between
// the two newest server times, the view angles, every network entity's
// render entity from its states, trails, carried flags and the first-person
// weapon; then the scene assembly fills the render scene.
#include <cmath>
#include <cstring>
#include "client/cl_parse_local.h"
#include "core/args.h"
#include "core/console.h"
#include "core/mathlib.h"
#include "effects/effects.h"
#include "hud/screen.h"
#include "model/model.h"

// Settings registered by the client's start-up, read by name.
float CL_Setting(const char* name) {
  const Cvar* variable = Cvar_Lookup(name);
  // A name that is not registered reads as 0, the same as a setting switched off.
  return variable ? variable->value : 0.0f;
}

static float CL_Clampf(float value, float low, float high) { return value < low ? low : value > high ? high : value; }

// Index 1 is the older server value and index 0 the newest, so f = 0 gives the older and f = 1 the
// newest. View angles are overwritten only in a demo or when the server fixed them; otherwise the
// local ones stand.
void CL_LerpViewAngles(float f) {
  cl.view_zoom = cl.server_view_zooms[1] + f * (cl.server_view_zooms[0] - cl.server_view_zooms[1]);
  for (int k = 0; k < 3; k++) {
    cl.punch_angles[k] = cl.server_punch_angles[1][k] + f * (cl.server_punch_angles[0][k] - cl.server_punch_angles[1][k]);
    cl.punch_vector[k] =
        cl.server_punch_vectors[1][k] + f * (cl.server_punch_vectors[0][k] - cl.server_punch_vectors[1][k]);
    cl.velocity[k] = cl.server_velocities[1][k] + f * (cl.server_velocities[0][k] - cl.server_velocities[1][k]);
  }
  if (cls.playing_demo || cl.angles_fixed[0]) {
    for (int k = 0; k < 3; k++) {
      const float old = cl.server_view_angles[1][k];
      float d = cl.server_view_angles[0][k] - old;
      // Turns the short way round: from 350 to 10 the difference -340 becomes 20, so halfway is
      // 360. The result is not wrapped back below 360.
      if (d > 180)
        d -= 360;
      else if (d < -180)
        d += 360;
      cl.view_angles[k] = old + f * d;
    }
  }
}

// The parent transform of an entity; false when its tag parent is missing.
static bool CL_ParentMatrix(ClientEntity* e, int limit, bool interpolate, Matrix4* parent) {
  const EntityState& s = e->current;
  RenderEntity* r = &e->render;
  if (s.tag_entity) {
    if (s.tag_entity >= cl.entity_count) return false;
    ClientEntity* p = &cl.entities[s.tag_entity];
    if (p->current.active != 1) return false;
    // The parent is brought up to date first, since its slot may come later in the entity loop.
    // The limit drops by one per link, which ends a chain of tags that loops back on itself.
    CL_InterpolateNetworkEntity(p, limit - 1, interpolate);
    *parent = p->render.matrix;
    // The child's flags were reset from its state just before this call, so the inherited bits are
    // added afresh each time.
    r->flags |= p->render.flags & (RENDER_VIEWMODEL | RENDER_EXTERIORMODEL);
    // Tag matrices come with the model formats that carry tags.
    return true;
  }
  if (r->flags & RENDER_VIEWMODEL) {
    // The view's camera and bobbed weapon matrices come with the view code.
    *parent = r_view.view.matrix;
    return true;
  }
  Matrix4_CreateIdentity(parent);
  return true;
}

// Blends direction vectors instead of angle numbers, which avoids the wrap at 360: halfway between
// yaw 350 and 10 is 0, where averaging the numbers would give 180.
static void CL_BlendAngles(const float a0[3], const float a1[3], float f, float out[3]) {
  float f0[3], u0[3], f1[3], u1[3], r[3], forward[3], up[3];
  Math_AngleVectors(a0, f0, r, u0);
  Math_AngleVectors(a1, f1, r, u1);
  for (int k = 0; k < 3; k++) {
    forward[k] = (1 - f) * f0[k] + f * f1[k];
    up[k] = (1 - f) * u0[k] + f * u1[k];
  }
  Math_AnglesFromVectors(out, forward, up, false);
}

// Group 0 is the current frame and group 1 the one before. A new frame shifts group 0 down at full
// weight and enters at weight 0; later calls with the same frame raise it, keeping the sum of the
// two at 1.
static void CL_UpdateFrameGroups(ClientEntity* e, int frame) {
  FrameGroupWeight* g = e->render.frame_groups;
  if (g[0].frame == frame) {
    g[0].lerp = 1;
    g[1].lerp = 0;
    if (g[0].start > g[1].start) {
      float maxdelta = CL_Setting("cl_lerpanim_maxdelta_server");
      const Model* model = e->render.model;
      if (model && model->frame_scenes) {
        const auto multi = [&](int f) {
          return f >= 0 && f < model->frame_count && model->frame_scenes[f].framecount > 1;
        };
        if (multi(g[0].frame) || multi(g[1].frame)) maxdelta = CL_Setting("cl_lerpanim_maxdelta_framegroups");
      }
      const double network = cl.mtime[0] - cl.mtime[1];
      const double delta = std::fmax(maxdelta, network);
      // The blend lasts as long as the previous frame did, but no longer than the larger of the
      // setting and the server interval. With starts 0.5 apart and a limit of 0.1, the new frame
      // has weight 0.25 after 0.025 seconds.
      const double span = std::fmin(g[0].start - g[1].start, delta);
      const double w = span > 0 ? (cl.time - g[0].start) / span : 1;
      g[0].lerp = static_cast<float>(w < 0 ? 0 : w > 1 ? 1 : w);
      g[1].lerp = 1 - g[0].lerp;
    }
  } else {
    g[1] = g[0];
    g[1].lerp = 1;
    g[0] = {frame, 0, cl.time};
  }
}

// Rebuilds the render entity from the current state: plain fields, parent matrix, position, model,
// frame groups, flags, then the derived fields. Inactive entities, the world and an exhausted
// parent limit are skipped. Since flags, effects and colours are rewritten first, repeated calls
// in one frame do not pile up.
void CL_InterpolateNetworkEntity(ClientEntity* e, int limit, bool interpolate) {
  if (e->current.active != 1 || e == &cl.entities[0] || limit < 1) return;
  const EntityState& s = e->current;
  RenderEntity* r = &e->render;
  // The state holds small integers: alpha 255, scale 16 and colormod 32 each stand for 1.
  r->alpha = s.alpha * (1.0f / 255.0f);
  r->scale = s.scale * (1.0f / 16.0f);
  r->flags = s.flags;
  r->effects = s.effects;
  for (int k = 0; k < 3; k++) {
    r->colormod[k] = s.colormod[k] * (1.0f / 32.0f);
    r->glowmod[k] = s.glowmod[k] * (1.0f / 32.0f);
  }
  // The weapon entity lies outside the array, so it gets number 0 instead of a meaningless pointer
  // difference.
  const bool inside = e >= cl.entities && e < cl.entities + cl.entity_count;
  r->entity_number = inside ? static_cast<int>(e - cl.entities) : 0;
  // With the flag, the colormap holds the colours themselves; without it, it is a player number
  // from 1 whose colours come from the scoreboard.
  if (s.flags & RENDER_COLORMAPPED) {
    CL_ApplyColormap(r, s.colormap);
  } else if (s.colormap >= 1 && s.colormap <= cl.maxclients && cl.scoreboard &&
             cl.scoreboard[s.colormap - 1].colors >= 0) {
    CL_ApplyColormap(r, cl.scoreboard[s.colormap - 1].colors);
  } else {
    CL_ApplyColormap(r, -1);
  }
  r->skin = s.skin;

  Matrix4 parent;
  // On a missing parent the matrix, model and bounds keep their earlier values, while the fields
  // above are already new.
  if (!CL_ParentMatrix(e, limit, interpolate, &parent)) return;

  if (cl_nolerp.integer || cls.timedemo) interpolate = false;
  float origin[3], angles[3];
  // A zero duration counts as finished, so the entity stands at its newest origin. Past the end it
  // also stays there and is not extrapolated.
  const double fraction = e->lerp_duration > 0 ? (cl.time - e->lerp_start) / e->lerp_duration : 1;
  // The local player follows the predicted movement rather than server positions, and takes only
  // yaw from the view so the body does not tilt with it.
  if (e == &cl.entities[cl.player_entity] && cl.movement_predicted && !(cl.angles_fixed[0] && cl.angles_fixed[1])) {
    memcpy(origin, cl.movement_origin, sizeof(origin));
    angles[0] = 0;
    angles[1] = cl.view_angles[1];
    angles[2] = 0;
  } else if (interpolate && e->lerp_duration > 0 && fraction < 1) {
    const float f = static_cast<float>(fraction > 0 ? fraction : 0);
    for (int k = 0; k < 3; k++) origin[k] = e->old_origin[k] + f * (e->new_origin[k] - e->old_origin[k]);
    CL_BlendAngles(e->old_angles, e->new_angles, f, angles);
  } else {
    memcpy(origin, e->new_origin, sizeof(origin));
    memcpy(angles, e->new_angles, sizeof(angles));
  }

  r->model = CL_ModelForIndex(s.modelindex);
  int frame = s.frame;
  if (r->model) {
    if (r->skin >= r->model->skin_count) r->skin = 0;
    if (frame >= r->model->frame_count) frame = 0;
    // The model's own effect flags apply only if the entity sets none of the top nine bits.
    if (!(r->effects & 0xFF800000u)) r->effects |= static_cast<uint32_t>(r->model->effect_flags);
    if (r->model->type == MODEL_ALIAS) angles[0] = -angles[0];
    if ((r->effects & EF_SELECTABLE) && cl.current_move.cursor_entity == s.number)
      for (int k = 0; k < 3; k++) {
        r->colormod[k] *= 2;
        r->glowmod[k] *= 2;
      }
  } else if (s.lightpflags & 0x80) {
    angles[0] = -angles[0];
  }

  if ((r->effects & EF_ROTATE) && !(r->flags & RENDER_VIEWMODEL)) {
    // Yaw comes from the clock at 100 degrees per second, wrapped below 360: time 5 gives 500, so
    // 140. The entity's own yaw is ignored.
    angles[1] = static_cast<float>(cl.time * 100 - 360 * std::floor(cl.time * 100 / 360));
    // The cosine is shifted to run from 0 to 1, so the item rises by between 0 and the set height
    // and does not sink below its origin.
    const float bob = CL_Setting("cl_itembobheight");
    if (bob != 0)
      origin[2] += static_cast<float>((std::cos(cl.time * CL_Setting("cl_itembobspeed") * 2 * M_PI) + 1) * 0.5 * bob);
  }

  // Comes after the model is assigned and the frame checked, because the blend time depends on
  // whether the model's frames are animated groups.
  CL_UpdateFrameGroups(e, frame);

  Matrix4 local;
  Matrix4_CreateFromOriginAnglesScale(&local, origin[0], origin[1], origin[2], angles[0], angles[1], angles[2],
                                      r->scale);
  Matrix4_Concat(&r->matrix, &parent, &local);

  if (game_mode == GAME_DUSKMERE && r->model && r->model->type == MODEL_SPRITE) r->flags |= RENDER_ADDITIVE;
  if (s.number == cl.view_entity) r->flags |= RENDER_EXTERIORMODEL;
  if (!r_fullbright.integer) {
    if (!(r->effects & EF_FULLBRIGHT))
      r->flags |= RENDER_LIGHT;
    else if (r_equalize_entities_fullbright.integer)
      r->flags |= RENDER_LIGHT | RENDER_EQUALIZE;
  }
  // Additive, unshadowed, depth-test-free and translucent entities cast no shadow. The view weapon
  // does not get the shadow flag here, and the player's own body gets it only outside intermission
  // and if the settings permit.
  if (!(r->effects & (EF_ADDITIVE | EF_NOSHADOW | EF_NODEPTHTEST)) && r->alpha >= 1) {
    if (r->flags & RENDER_VIEWMODEL) {
      r->flags |= RENDER_NOSELFSHADOW;
    } else if (r->flags & RENDER_EXTERIORMODEL) {
      if (!cl.intermission && cls.protocol != PROTOCOL_RAVURORIZUZU && !CL_Setting("cl_noplayershadow"))
        r->flags |= RENDER_SHADOW;
    } else {
      r->flags |= RENDER_SHADOW;
    }
  }
  if (r->flags & RENDER_VIEWMODEL) r->flags |= RENDER_NOSELFSHADOW;
  if (r->effects & EF_NOSELFSHADOW) r->flags |= RENDER_NOSELFSHADOW;
  if (r->effects & EF_NODEPTHTEST) r->flags |= RENDER_NODEPTHTEST;
  if (r->effects & EF_ADDITIVE) r->flags |= RENDER_ADDITIVE;
  if (r->effects & EF_DOUBLESIDED) r->flags |= RENDER_DOUBLESIDED;
  r->allow_decals = true;
  // Has to be last: it reads the matrix, model and frame groups set above.
  CL_PrepareRenderEntity(r);
}

// Where an entity's effects start: a brush model's centre, else its origin.
void CL_EntityEffectOrigin(const RenderEntity* r, float origin[3]) {
  if (r->model && r->model->name[0] == '*') {
    const float* mins = r->model->box_mins;
    const float* maxs = r->model->box_maxs;
    // The centre is found in model space and then transformed, so it follows a turning or moving
    // brush model.
    const float centre[3] = {(mins[0] + maxs[0]) * 0.5f, (mins[1] + maxs[1]) * 0.5f, (mins[2] + maxs[2]) * 0.5f};
    Matrix4_TransformPoint(&r->matrix, centre, origin);
  } else {
    Matrix4_OriginFromMatrix(&r->matrix, origin);
  }
}

// The trail of the first matching effect bit, or -1.
int CL_TrailEffect(const RenderEntity* r) {
  static constexpr struct {
    uint32_t bit;
    int effect;
  } trails[] = {
      {EF_GIB, EFFECT_TR_BLOOD},         {EF_ZOMGIB, EFFECT_TR_SLIGHTBLOOD}, {EF_TRACER, EFFECT_TR_WIZSPIKE},
      {EF_TRACER2, EFFECT_TR_KNIGHTSPIKE}, {EF_ROCKET, EFFECT_TR_ROCKET},    {EF_GRENADE, EFFECT_TR_GRENADE},
      {EF_TRACER3, EFFECT_TR_VORESPIKE},
  };
  // Table order is priority: an entity with both the gib and the rocket bit leaves blood.
  for (const auto& t : trails) {
    if (!(r->effects & t.bit)) continue;
    if (t.bit == EF_GRENADE && r->alpha == -1) return EFFECT_TR_ULVENNASMOKE;
    return t.effect;
  }
  return -1;
}

// Expects the entity to have been interpolated this frame, as the effects start from its matrix.
void CL_ProcessEntityRenderEffects(ClientEntity* e) {
  RenderEntity* r = &e->render;
  float origin[3];
  CL_EntityEffectOrigin(r, origin);
  const float zero[3] = {0, 0, 0};
  // The cap of 0.1 seconds keeps a long frame from emitting a burst, and a clock that ran
  // backwards counts as no time.
  const float step = CL_Clampf(static_cast<float>(cl.time - cl.previous_time), 0, 0.1f);
  if (r->effects & EF_BRIGHTFIELD) {
    if (game_mode == GAME_LUMORA)
      CL_EmitEffectByNumber(EFFECT_TR_LUMORAPLASMA, 1, e->trail_end, origin, zero, zero, e, 0, false, true);
    else
      CL_EntityTrailEffects(e);
  }
  if (r->effects & EF_FLAME) CL_EmitEffectByNumber(EFFECT_EF_FLAME, step, origin, origin, zero, zero, nullptr, 0, false, true);
  if (r->effects & EF_STARDUST)
    CL_EmitEffectByNumber(EFFECT_EF_STARDUST, step, origin, origin, zero, zero, nullptr, 0, false, true);
  if (r->carried_flags & 3) CL_AddCarriedFlag(e, (r->carried_flags & 2) ? 1 : 0);
  if (e->muzzle_flash > 0) e->muzzle_flash -= 20 * step;
  int trail = -1;
  if (r->effects && !(r->flags & RENDER_VIEWMODEL)) trail = CL_TrailEffect(r);
  if (r->flags & RENDER_GLOWTRAIL) trail = EFFECT_TR_GLOWTRAIL;
  // An entity's first pass emits no trail, as `trail_end` does not yet hold a point of its path.
  // The end of this function stores the origin and enables the trail, so the next segment starts
  // there.
  if (trail >= 0 && e->trail_enabled) {
    const double dt = e->current.time - e->previous.time;
    // Velocity comes from the two newest states: 30 units in 0.1 seconds is 300 per second. Equal
    // times give zero velocity instead of a division by zero.
    const double scale = dt > 0 ? 1.0 / dt : dt;
    float velocity[3];
    for (int k = 0; k < 3; k++)
      velocity[k] = static_cast<float>((e->current.origin[k] - e->previous.origin[k]) * scale);
    CL_EmitEffectByNumber(trail, 1, e->trail_end, origin, velocity, velocity, e, e->current.glowcolor, false, true);
  }
  e->trail_enabled = true;
  memcpy(e->trail_end, origin, sizeof(e->trail_end));
}

// The animation frame picks how far behind the player the flag hangs: frame 104 gives 20 units.
// The offset goes through the player's matrix, so the flag turns with the player. It is a
// temporary entity and must be added again each frame.
void CL_AddCarriedFlag(ClientEntity* player, int which) {
  const int frame = player->render.frame_groups[0].frame;
  float f = 14;
  switch (frame) {
    case 29: case 35: case 40: f = 16; break;
    case 30: case 38: f = 22; break;
    case 31: f = 26; break;
    case 32: f = 25; break;
    case 33: case 36: case 37: f = 24; break;
    case 34: case 39: f = 18; break;
    default:
      if (frame >= 103 && frame <= 106) f = 20;
      else if (frame >= 107 && frame <= 118) f = 21;
      break;
  }
  RenderEntity* flag = CL_AllocTempRenderEntity(player->render.shader_time);
  if (!flag) return;
  flag->model = CL_ModelForIndex(cl.mw_model_indices[2]);
  flag->skin = which;
  Matrix4 offset;
  Matrix4_CreateFromOriginAnglesScale(&offset, -f, -22, 0, 0, 0, -45, 1);
  Matrix4_Concat(&flag->matrix, &player->render.matrix, &offset);
  CL_PrepareRenderEntity(flag);
}

void CL_UpdateViewModelEntity() {
  ClientEntity* w = &cl.weapon_entity;
  // Saved before the new state is built, so the model change can be detected below.
  w->previous = w->current;
  EntityState s = defaultstate;
  s.time = cl.time;
  s.number = 65535;
  s.active = 1;
  s.modelindex = static_cast<uint16_t>(cl.stats[STAT_WEAPON] & 0xFFFF);
  s.frame = static_cast<uint16_t>(cl.stats[STAT_WEAPONFRAME]);
  s.flags = RENDER_VIEWMODEL;
  bool half_visible = false;
  if ((cl.stats[STAT_HEALTH] <= 0 && CL_Setting("cl_deathnoviewmodel")) || cl.intermission) {
    s.modelindex = 0;
  } else if (cl.stats[STAT_ITEMS] & 0x80000) {
    if (game_mode == GAME_CINDERMARCH) {
      s.alpha = 128;
      // Keeps the half alpha from being overwritten by the view entity's alpha below.
      half_visible = true;
    } else {
      s.modelindex = 0;
    }
  }
  const ClientEntity* view = cl.entities ? &cl.entities[cl.view_entity] : nullptr;
  if (!half_visible && view) s.alpha = view->current.alpha;
  s.effects = EF_NOSHADOW | (view ? (view->current.effects & 0x2320u) : 0);
  w->current = s;
  // A weapon change restarts both groups at the new frame and the same time, so the new model does
  // not blend from a frame number of the old one.
  if (w->previous.modelindex != s.modelindex) {
    FrameGroupWeight* g = w->render.frame_groups;
    g[0] = {s.frame, 1, cl.time};
    g[1] = {s.frame, 0, cl.time};
  }
  CL_InterpolateNetworkEntity(w, 32, true);
}

// Recomputes just the entities whose matrix depends on the view or on a tag parent, plus the
// weapon.
void CL_UpdateNetworkEntitiesForVM() {
  for (int i = 1; i < cl.entity_count; i++) {
    if (!cl.entity_active[i]) continue;
    ClientEntity* e = &cl.entities[i];
    if (e->current.active == 1 && ((e->current.flags & RENDER_VIEWMODEL) || e->current.tag_entity))
      CL_InterpolateNetworkEntity(e, 32, true);
  }
  CL_InterpolateNetworkEntity(&cl.weapon_entity, 32, true);
}

// Runs one frame in a fixed order: time and view values, brush movers, prediction, the view
// entity, the view, the remaining entities, the weapon, then lights and scene lists. The scene
// counts are cleared even without a connection, so an old frame's entities are not drawn.
void CL_AdvanceWorld() {
  RenderScene* scene = &r_view.scene;
  r_view.allow_screen_updates = r_speeds.integer == 0;
  scene->light_count = 0;
  scene->entity_count = 0;
  Matrix4_CreateIdentity(&r_view.view.matrix);
  r_view.view.quality = 1;
  cl.collision_entity_count = 0;

  if (cls.state == ca_connected && cls.signon_stage == SIGNON_DONE && cl.entities) {
    if (CL_Setting("cl_nettimesyncboundmode") == 1) cl.time = std::fmin(std::fmax(cl.time, cl.mtime[1]), cl.mtime[0]);
    float fraction = 1;
    // With server times 10.0 and 10.1, a clock at 10.05 gives 0.5. When the times do not differ
    // there is nothing to divide by, so the clock snaps to the newest and the fraction stays 1.
    if (cl.mtime[0] > cl.mtime[1]) {
      fraction = static_cast<float>((cl.time - cl.mtime[1]) / (cl.mtime[0] - cl.mtime[1]));
      fraction = CL_Clampf(fraction, 0, 1);
    } else {
      cl.time = cl.mtime[0];
    }
    CL_LerpViewAngles(fraction);
    // Reset before the entity loop, which may take temporary records for carried flags.
    scene->temp_entity_count = 0;
    V_UpdatePitchDrift();
    V_DecayColorShift();

    // Brush movers past the player slots are placed without interpolation and listed for collision
    // before the movement prediction runs. The later loop moves them to their interpolated place
    // for drawing.
    for (int i = cl.maxclients + 1; i < cl.entity_count; i++) {
      if (!cl.entity_active[i] || cl.entities[i].current.active != 1) continue;
      const Model* model = CL_ModelForIndex(cl.entities[i].current.modelindex);
      if (!model || model->name[0] != '*' || !model->TraceMovingBox) continue;
      CL_InterpolateNetworkEntity(&cl.entities[i], 32, false);
      if (cl.collision_entity_count < cl.collision_entity_capacity)
        cl.collision_entities[cl.collision_entity_count++] = i;
    }
    CL_PredictLocalMovement();
    // Follows the prediction, whose origin it may use, and precedes the view computation so that
    // the entity is current by then.
    if (cl.view_entity < cl.entity_capacity) CL_InterpolateNetworkEntity(&cl.entities[cl.view_entity], 32, true);
    V_ComputeView();

    for (int i = 1; i < cl.entity_count; i++) {
      if (!cl.entity_active[i]) continue;
      ClientEntity* e = &cl.entities[i];
      if (e->current.active == 1) {
        CL_InterpolateNetworkEntity(e, 32, true);
        if (!(e->render.flags & RENDER_VIEWMODEL)) CL_ProcessEntityRenderEffects(e);
      } else {
        // An entity that is no longer active gives up its decals and its active mark here, so
        // later frames skip the slot.
        R_FreeDecalSystem(&e->render.decal_system);
        cl.entity_active[i] = 0;
      }
    }
    CL_UpdateViewModelEntity();
    V_ComputeViewBlend();
    CL_LinkDynamicLights();
    CL_LinkSceneEntities(3);
  }
  scene->time = cl.time;
}
