// The view calculation: the camera of each frame from the view entity and
// the player's movement (bob, roll, kicks, stair smoothing, idle sway, chase
// camera, death tilt), the pitch drift, and the colour shifts mixed into the
// view blend that the renderer lays over the frame.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include "client/client.h"
#include "core/args.h"
#include "core/cmd.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/hooks.h"
#include "core/mathlib.h"
#include "core/matrix.h"
#include "host/host.h"
#include "hud/screen.h"
#include "model/model.h"
#include "render/render.h"

// Builds the eye and gun matrices of a frame, then the tint laid over it. V_ComputeView has to run
// before V_ComputeViewBlend, which reads the camera position back out of r_view to see whether it
// is in a liquid. Damage messages and console commands leave kick values and colour slots behind
// for the next frame to use. The slots of cl.cshifts are blended in the order liquid, damage,
// bonus, powerup, custom tint. The pitch drift changes cl.view_angles, from which V_ComputeView
// starts.
Matrix4 v_weapon_matrix;
// V_ParseDamage sets the kick; V_ComputeView counts its time down in seconds and scales pitch and
// roll by what is left.
float v_dmg_time, v_dmg_pitch, v_dmg_roll;
// The last camera without its idle sway; outside the game and during intermission the old values
// stay.
float v_computed_origin[3], v_computed_angles[3];

namespace {
float v_custom_tint[4];  // r, g, b, percent from v_cshift
double v_previous_view_time;
double v_previous_decay_time;

Cvar v_centermove = {0, "v_centermove", "0.15", "how long before the view begins to center itself (if freelook/+mlook/+jlook/+klook are off)"};
Cvar v_centerspeed = {0, "v_centerspeed", "500", "how fast the view centers itself"};
Cvar v_iyaw_cycle = {0, "v_iyaw_cycle", "2", "v_idlescale yaw speed"};
Cvar v_iroll_cycle = {0, "v_iroll_cycle", "0.5", "v_idlescale roll speed"};
Cvar v_ipitch_cycle = {0, "v_ipitch_cycle", "1", "v_idlescale pitch speed"};
Cvar v_iyaw_level = {0, "v_iyaw_level", "0.3", "v_idlescale yaw amount"};
Cvar v_iroll_level = {0, "v_iroll_level", "0.1", "v_idlescale roll amount"};
Cvar v_ipitch_level = {0, "v_ipitch_level", "0.3", "v_idlescale pitch amount"};
Cvar v_idlescale = {0, "v_idlescale", "0", "how much of the morvo 'drunken view' effect to use"};
Cvar crosshair = {CVAR_SAVE, "crosshair", "0", "selects crosshair to use (0 is none)"};
Cvar cl_rollspeed = {0, "cl_rollspeed", "200", "how much strafing is necessary to tilt the view"};
Cvar cl_rollangle = {0, "cl_rollangle", "2.0", "how much to tilt the view when strafing"};
Cvar cl_bob = {CVAR_SAVE, "cl_bob", "0.02", "view bobbing amount"};
Cvar cl_bobcycle = {CVAR_SAVE, "cl_bobcycle", "0.6", "view bobbing speed"};
Cvar cl_bobup = {CVAR_SAVE, "cl_bobup", "0.5", "view bobbing adjustment that makes the up or down swing of the bob last longer"};
Cvar cl_bobmodel = {CVAR_SAVE, "cl_bobmodel", "1", "enables gun bobbing"};
Cvar cl_bobmodel_side = {CVAR_SAVE, "cl_bobmodel_side", "0.15", "gun bobbing sideways sway amount"};
Cvar cl_bobmodel_up = {CVAR_SAVE, "cl_bobmodel_up", "0.06", "gun bobbing upward movement amount"};
Cvar cl_bobmodel_speed = {CVAR_SAVE, "cl_bobmodel_speed", "7", "gun bobbing speed"};
Cvar cl_viewmodel_scale = {0, "cl_viewmodel_scale", "1", "changes size of gun model, lower values prevent poking into walls but cause strange artifacts on lighting and especially r_stereo/vid_stereobuffer options where the size of the gun becomes visible"};
Cvar v_kicktime = {0, "v_kicktime", "0.5", "how long a view kick from damage lasts"};
Cvar v_kickroll = {0, "v_kickroll", "0.6", "how much a view kick from damage rolls your view"};
Cvar v_kickpitch = {0, "v_kickpitch", "0.6", "how much a view kick from damage pitches your view"};
Cvar cl_stairsmoothspeed = {CVAR_SAVE, "cl_stairsmoothspeed", "160", "how fast your view moves upward/downward when running up/down stairs"};
Cvar chase_back = {CVAR_SAVE, "chase_back", "48", "chase cam distance from the player"};
Cvar chase_up = {CVAR_SAVE, "chase_up", "24", "chase cam distance from the player"};
Cvar chase_active = {CVAR_SAVE, "chase_active", "0", "enables chase cam"};
Cvar chase_overhead = {CVAR_SAVE, "chase_overhead", "0", "chase cam looks straight down if this is not zero"};
Cvar chase_pitchangle = {CVAR_SAVE, "chase_pitchangle", "55", "chase cam pitch angle"};
Cvar chase_stevie = {0, "chase_stevie", "0", "(GAME_HOLLOWMERE2 only) chase cam view from above"};
Cvar v_deathtilt = {0, "v_deathtilt", "1", "whether to use sideways view when dead"};
Cvar v_deathtiltangle = {0, "v_deathtiltangle", "80", "what roll angle to use when tilting the view while dead"};

Cvar* V_FindVariable(const char* name) { return Cvar_Lookup(name); }
float V_Value(const char* name, float fallback) {
  Cvar* v = V_FindVariable(name);
  return v ? v->value : fallback;
}

bool V_InGame() { return cls.state == ca_connected && cls.signon_stage == 4; }

// The contents mask of the chase camera's traces: solid, body and sky.
constexpr int V_CHASE_MASK = 0x31;

void V_ChaseTrace(const float start[3], const float end[3], float out[3], float normal[3]) {
  TraceResult trace = CL_LineTrace(start, end, 1, nullptr, V_CHASE_MASK, true, false, nullptr, false);
  for (int i = 0; i < 3; i++) {
    out[i] = static_cast<float>(trace.endpos[i]);
    if (normal) normal[i] = trace.plane.normal[i];
  }
}

// Changes origin and angles in place. Each trace starts at the player's eye, so a wall between
// player and camera stops the camera in front of it.
void V_ChaseCamera(float origin[3], float angles[3]) {
  float forward[3], up[3], dest[3], end[3], normal[3];
  if (chase_overhead.integer) {
    float level[3] = {0, angles[1], angles[2]};
    Math_AngleVectors(level, forward, nullptr, up);
    for (int i = 0; i < 3; i++) dest[i] = origin[i] - forward[i] * chase_back.value + up[i] * chase_up.value;
    V_ChaseTrace(origin, dest, end, nullptr);
    float lowest = end[2];
    float camera[3] = {end[0], end[1], 0};
    // Traces to 25 points of a 32 by 32 unit square around the wanted spot. The camera keeps the x
    // and y of the centre trace but goes 8 units below the lowest hit, to clear low edges nearby.
    for (int x = -16; x <= 16; x += 8)
      for (int y = -16; y <= 16; y += 8) {
        float shifted[3] = {dest[0] + x, dest[1] + y, dest[2]}, hit[3];
        V_ChaseTrace(origin, shifted, hit, nullptr);
        lowest = std::min(lowest, hit[2]);
      }
    camera[2] = lowest - 8;
    for (int i = 0; i < 3; i++) origin[i] = camera[i];
    angles[0] = chase_pitchangle.value;
    return;
  }
  if (game_mode == GAME_HOLLOWMERE2 && chase_stevie.integer) {
    forward[0] = forward[1] = 0;
    forward[2] = -1;
    angles[0] = 90;
    dest[0] = origin[0], dest[1] = origin[1], dest[2] = origin[2] + 2056 + chase_up.value;
  } else {
    Math_AngleVectors(angles, forward, nullptr, nullptr);
    // Aims 8 units farther back than chase_back, and the last step moves forward by 8 again. With
    // 48 the trace runs 56 back and ends at 48 in the open; at a wall the same step keeps the
    // camera off the surface.
    for (int i = 0; i < 3; i++) dest[i] = origin[i] + forward[i] * (-chase_back.value - 8);
    dest[2] += chase_up.value;
  }
  V_ChaseTrace(origin, dest, end, normal);
  for (int i = 0; i < 3; i++) origin[i] = end[i] + forward[i] * 8 + normal[i] * 4;
}

// View bob and weapon bob; t is the client time.
void V_Bob(float origin[3], const float angles[3], float weapon[3], double t) {
  float speed = std::sqrt(cl.velocity[0] * cl.velocity[0] + cl.velocity[1] * cl.velocity[1]);
  for (int i = 0; i < 3; i++) weapon[i] = origin[i];
  if (!cl_bob.value) return;
  if (cl_bobcycle.value) {
    // cycle becomes the fraction of the current swing, and cl_bobup is the share spent on the
    // upper half of the sine. With the defaults and t 0.15 the fraction is 0.25 and s is 1.
    double cycle = t / cl_bobcycle.value;
    cycle -= static_cast<int>(cycle);
    double s = cycle < cl_bobup.value ? std::sin(M_PI * cycle / cl_bobup.value)
                                      : std::sin(M_PI + M_PI * (cycle - cl_bobup.value) / (1.0 - cl_bobup.value));
    float b = speed * cl_bob.value;
    // At speed 100 and cl_bob 0.02, b is 2 and the eye moves between 2 and -0.8. At speed 320 the
    // peak would be 6.4 and is cut to 4.
    float bob = std::clamp(static_cast<float>(0.3 * b + 0.7 * b * s), -7.0f, 4.0f);
    origin[2] += bob;
    weapon[2] += bob;
  }
  if (!cl_bobmodel.integer) return;
  double phase = t * cl_bobmodel_speed.value;
  float ground;
  // ground fades the gun sway in over 0.2 seconds after landing and out over 0.2 seconds after
  // leaving the ground; 0.1 seconds after landing it is 0.5.
  if (cl.onground)
    ground = 5 * static_cast<float>(std::min(0.2, std::max(0.0, t - cl.hitgroundtime)));
  else {
    double since = t - cl.lastongroundtime;
    ground = since < 0 ? 1 : 5 * static_cast<float>(0.2 - std::min(0.2, std::max(0.0, since)));
  }
  float v = std::min(400.0f, std::max(0.0f, speed)) * 0.01f;
  float right[3], up[3];
  Math_AngleVectors(angles, nullptr, right, up);
  float side = v * cl_bobmodel_side.value * cl_viewmodel_scale.value * static_cast<float>(std::sin(phase)) * ground;
  // Runs at twice the phase of the sideways sway, so the gun rises twice for each full swing.
  float rise = v * cl_bobmodel_up.value * cl_viewmodel_scale.value * static_cast<float>(std::cos(2 * phase)) * ground;
  for (int i = 0; i < 3; i++) weapon[i] += right[i] * side + up[i] * rise;
}
}  // namespace

// Leans in proportion to the speed along the view's right vector, up to cl_rollangle. With the
// defaults, strafing at 100 gives 100 * 2 / 200 = 1 degree. A cl_rollspeed of 0 takes the second
// branch and so avoids a division by zero.
float V_RollFromVelocity(const float angles[3], const float velocity[3]) {
  float right[3];
  Math_AngleVectors(angles, nullptr, right, nullptr);
  float side = velocity[0] * right[0] + velocity[1] * right[1] + velocity[2] * right[2];
  float sign = side < 0 ? -1.0f : 1.0f;
  side = std::fabs(side);
  float value = side < cl_rollspeed.value ? side * cl_rollangle.value / cl_rollspeed.value : cl_rollangle.value;
  return value * sign;
}

// Stair smoothing, view height and weapon kick apply to both cameras. After them comes either the
// chase camera or, in first person, tilt, punch, strafe roll, damage kick and bob. Intermission
// uses its own camera and skips all of these.
void V_ComputeView() {
  Matrix4_CreateIdentity(&v_weapon_matrix);
  Matrix4_CreateIdentity(&r_view.view.matrix);
  if (!V_InGame() || !cl.entities || cl.view_entity < 0 || cl.view_entity >= cl.entity_capacity) return;
  const RenderEntity& ent = cl.entities[cl.view_entity].render;
  float origin[3], angles[3] = {cl.view_angles[0], cl.view_angles[1], cl.view_angles[2]};
  Matrix4_OriginFromMatrix(&ent.matrix, origin);
  // Kept within 0 to 0.1 seconds, so a jump of the client time in either direction can't throw the
  // stair smoothing or the kick.
  float frametime = static_cast<float>(std::clamp(cl.time - v_previous_view_time, 0.0, 0.1));
  v_previous_view_time = cl.time;
  if (v_dmg_time > 0) v_dmg_time -= frametime;
  float viewheight = static_cast<float>(cl.stats[STAT_VIEWHEIGHT]);
  if (cl.intermission) {
    if (cls.protocol == PROTOCOL_MW) {
      Matrix4_CreateFromOriginAnglesScale(
          &r_view.view.matrix, cl.mw_intermission_origin[0], cl.mw_intermission_origin[1], cl.mw_intermission_origin[2],
          cl.mw_intermission_angles[0], cl.mw_intermission_angles[1], cl.mw_intermission_angles[2], 1);
    } else {
      r_view.view.matrix = ent.matrix;
      Matrix4_AdjustOrigin(&r_view.view.matrix, origin[0], origin[1], origin[2] + viewheight);
    }
    v_weapon_matrix = r_view.view.matrix;
    return;
  }
  float z = origin[2];
  // The smoothed height follows the real one at cl_stairsmoothspeed and trails by 16 units at
  // most. With z 100, stairsmoothz 80 and a 0.01 second frame at 160, the step gives 81.6 and the
  // limit lifts it to 84. Off the ground it follows at once.
  if (cl.onground && cl_stairsmoothspeed.value > 0) {
    float step = cl_stairsmoothspeed.value * frametime;
    if (cl.stairsmoothz < z)
      cl.stairsmoothz = std::min(z, std::max(z - 16, cl.stairsmoothz + step));
    else if (cl.stairsmoothz > z)
      cl.stairsmoothz = std::max(z, std::min(z + 16, cl.stairsmoothz - step));
  } else {
    cl.stairsmoothz = z;
  }
  origin[2] = cl.stairsmoothz + viewheight;
  angles[0] += cl.mw_weaponkick;
  float weapon[3] = {0, 0, 0};
  if (chase_active.integer) {
    V_ChaseCamera(origin, angles);
  } else {
    // Replaces the roll, so it has to come before the punch, strafe roll and kick that add to it.
    if (cl.stats[STAT_HEALTH] <= 0 && v_deathtilt.integer) angles[2] = v_deathtiltangle.value;
    for (int i = 0; i < 3; i++) angles[i] += cl.punch_angles[i];
    angles[2] += V_RollFromVelocity(cl.view_angles, cl.velocity);
    // Fades linearly: with v_kicktime 0.5 and 0.25 seconds left, half the kick is applied. The
    // test of v_kicktime also prevents a division by zero.
    if (v_dmg_time > 0 && v_kicktime.value) {
      angles[2] += v_dmg_time / v_kicktime.value * v_dmg_roll;
      angles[0] += v_dmg_time / v_kicktime.value * v_dmg_pitch;
    }
    for (int i = 0; i < 3; i++) origin[i] += cl.punch_vector[i];
    if (cl.stats[STAT_HEALTH] > 0) V_Bob(origin, angles, weapon, cl.time);
  }
  double t = cl.time, s = v_idlescale.value;
  // The sway goes into the eye matrix alone, so the gun and the stored angles don't follow it.
  float idle[3] = {static_cast<float>(s * std::sin(t * v_ipitch_cycle.value) * v_ipitch_level.value),
                   static_cast<float>(s * std::sin(t * v_iyaw_cycle.value) * v_iyaw_level.value),
                   static_cast<float>(s * std::sin(t * v_iroll_cycle.value) * v_iroll_level.value)};
  Matrix4_CreateFromOriginAnglesScale(&r_view.view.matrix, origin[0], origin[1], origin[2], angles[0] + idle[0],
                                      angles[1] + idle[1], angles[2] + idle[2], 1);
  Matrix4_CreateFromOriginAnglesScale(&v_weapon_matrix, weapon[0], weapon[1], weapon[2], angles[0], angles[1],
                                      angles[2], cl_viewmodel_scale.value);
  for (int i = 0; i < 3; i++) v_computed_origin[i] = origin[i], v_computed_angles[i] = angles[i];
}

// Resets warp and blend before the in-game test, so no tint of an ended game stays on the screen.
void V_ComputeViewBlend() {
  r_view.frustum_scale_x = r_view.frustum_scale_y = 1;
  for (float& c : r_view.blend) c = 0;
  if (!V_InGame()) return;
  float origin[3];
  Matrix4_OriginFromMatrix(&r_view.view.matrix, origin);
  int type = V_Value("sv_gameplayfix_swiminbmodels", 1) ? 1 : 3;
  // Solid and the three liquids: what the view origin can be inside.
  TraceResult trace = CL_PointTrace(origin, type, nullptr, 0xF, type == 1, false, nullptr, false);
  int contents = trace.startcontents;
  ColorShift& liquid = cl.cshifts[0];
  double t = cl.time;
  if (contents & (2 | 4 | 8)) {
    float warp = V_Value("r_waterwarp", 1);
    // 1 + sin lies between 0 and 2, so with r_waterwarp 1 the scale moves between 0.97 and 1.
    // Different rates make width and height pulse out of step.
    r_view.frustum_scale_x = 1 - warp * 0.015f * static_cast<float>(1 + std::sin(4.7 * t));
    r_view.frustum_scale_y = 1 - warp * 0.015f * static_cast<float>(1 + std::sin(3 * t));
    const float* color;
    static const float lava[3] = {255, 80, 0}, slime[3] = {0, 25, 5}, water[3] = {130, 80, 50};
    color = (contents & 8) ? lava : (contents & 4) ? slime : water;
    for (int i = 0; i < 3; i++) liquid.destcolor[i] = color[i];
    liquid.percent = 75;
  } else {
    liquid = ColorShift{};
  }
  if (game_mode != GAME_CINDERMARCH) {
    ColorShift& power = cl.cshifts[3];
    int items = cl.stats[STAT_ITEMS];
    // The first matching row wins, so the order sets the priority when several bits are set.
    // percent is a share of 255: 30 gives an alpha of about 0.12.
    struct { int bit; float r, g, b, percent; } rows[] = {
        {0x400000, 0, 0, 255, 30}, {0x200000, 0, 255, 0, 20}, {0x80000, 100, 100, 100, 100}, {0x100000, 255, 255, 0, 30}};
    power.percent = 0;
    for (const auto& row : rows)
      if (items & row.bit) {
        power.destcolor[0] = row.r, power.destcolor[1] = row.g, power.destcolor[2] = row.b;
        power.percent = row.percent;
        break;
      }
  }
  ColorShift& custom = cl.cshifts[4];
  for (int i = 0; i < 3; i++) custom.destcolor[i] = v_custom_tint[i];
  custom.percent = v_custom_tint[3];
  float blend[4] = {0, 0, 0, 0};
  for (const ColorShift& slot : cl.cshifts) {
    float a = std::clamp(slot.percent / 255.0f, 0.0f, 1.0f);
    if (a <= 0) continue;
    // Lays each slot over the earlier ones, which leaves the colour multiplied by its alpha; the
    // division after the loop undoes that. A single slot of 215 at percent 50 gives about 42.2
    // with alpha 0.196, and dividing returns 215.
    for (int i = 0; i < 3; i++) blend[i] += (slot.destcolor[i] - blend[i]) * a;
    blend[3] = 1 - (1 - blend[3]) * (1 - a);
  }
  if (blend[3]) for (int i = 0; i < 3; i++) blend[i] /= blend[3];
  for (int i = 0; i < 3; i++) blend[i] = std::clamp(blend[i] / 255, 0.0f, 1.0f);
  // Scaled before the death fade is mixed in, so gl_polyblend doesn't weaken that fade.
  blend[3] = std::clamp(blend[3] * V_Value("gl_polyblend", 1), 0.0f, 1.0f);
  int health = cl.stats[STAT_HEALTH];
  float deathfade = V_Value("cl_deathfade", 0);
  if (health > 0 || health == -666 || health == -2342 || deathfade <= 0) {
    cl.deathfade = 0;
  } else {
    cl.deathfade += deathfade * static_cast<float>(std::max(cl.time - cl.previous_time, 0.00001));
    cl.deathfade = std::clamp(cl.deathfade, 0.0f, 0.9f);
    float f = cl.deathfade, a = blend[3];
    if (f > 0) {
      // Lays dark red of opacity f over the blend. With a 0.2 and f 0.5 the alpha is 0.6, and the
      // old colour and the red are weighted 0.1 to 0.5.
      float alpha = a + f - a * f;
      if (alpha > 0) {
        for (int i = 0; i < 3; i++) blend[i] = blend[i] * (1 - f) * a / alpha + (i == 0 ? 0.3f : 0) * f / alpha;
        blend[3] = alpha;
      }
    }
  }
  for (int i = 0; i < 4; i++) r_view.blend[i] = blend[i];
}

// Fades the damage and bonus slots by fade_rate units per second: the default bonus flash starts
// at 50, loses 100 a second and is gone after half a second.
void V_DecayColorShift() {
  double d = cl.time - v_previous_decay_time;
  // Stored before the early return, so after the time has jumped back the next call measures from
  // the new time.
  v_previous_decay_time = cl.time;
  if (d <= 0) return;
  for (int slot : {1, 2}) {
    ColorShift& s = cl.cshifts[slot];
    s.percent -= static_cast<float>(d * s.fade_rate);
    if (s.percent <= 0) s.percent = 0;
  }
}

// count is half of armor plus blood but at least 10, so small hits still show. Armor 10 and blood
// 30 give 20, which adds 60 to the flash; quick hits add up to 150 at most.
void V_ParseDamage(int armor, int blood, const float source[3]) {
  float count = std::max(10.0f, blood * 0.5f + armor * 0.5f);
  ColorShift& damage = cl.cshifts[1];
  damage.percent = std::clamp(damage.percent + 3 * count, 0.0f, 150.0f);
  damage.fade_rate = 150;
  cl.faceanimtime = cl.time + 0.2;
  float color[3] = {255, 0, 0};
  if (armor > blood)
    color[0] = 200, color[1] = 100, color[2] = 100;
  else if (armor)
    color[0] = 220, color[1] = 50, color[2] = 50;
  for (int i = 0; i < 3; i++) damage.destcolor[i] = color[i];
  // The flash works without a valid view entity, but the kick needs one to find its direction.
  if (!cl.entities || cl.view_entity < 0 || cl.view_entity >= cl.entity_capacity) return;
  const ClientEntity& ent = cl.entities[cl.view_entity];
  if (!ent.current.active) return;
  float local[3];
  // In the entity's own space a hit from straight ahead is (1, 0, 0): a count of 20 then pitches
  // the view by 20 * 0.6 = 12 and doesn't roll it.
  Matrix4_TransformPoint(&ent.render.inverse_matrix, source, local);
  Math_VectorNormalizeLength(local);
  v_dmg_time = v_kicktime.value;
  v_dmg_pitch = count * local[0] * v_kickpitch.value;
  v_dmg_roll = count * local[1] * v_kickroll.value;
}

// Notes the time so that neither centerview nor V_UpdatePitchDrift restarts the drift at the same
// client time.
void V_StopPitchDrift() {
  cl.laststop = cl.time;
  cl.nodrift = true;
  cl.pitchvel = 0;
}

void V_CenterViewCommand() {
  if (cl.laststop == cl.time) return;
  // A drift already under way is left alone, so it keeps the speed it has gained.
  if (cl.nodrift || !cl.pitchvel) {
    cl.pitchvel = v_centerspeed.value;
    cl.nodrift = false;
    cl.driftmove = 0;
  }
}

// While nodrift is set, waits until the player has moved forward at cl_forwardspeed or more for
// longer than v_centermove seconds without a break, then starts the drift. Once drifting, turns
// the pitch towards cl.idealpitch and stops there.
void V_UpdatePitchDrift() {
  if (host_noclip_anglehack || !cl.onground || cls.playing_demo) {
    cl.driftmove = 0;
    cl.pitchvel = 0;
    return;
  }
  float frametime = static_cast<float>(cl.time - cl.previous_time);
  if (cl.nodrift) {
    if (std::fabs(cl.current_move.move_forward) < V_Value("cl_forwardspeed", 400))
      cl.driftmove = 0;
    else
      cl.driftmove += frametime;
    if (cl.driftmove > v_centermove.value && cl.laststop != cl.time) {
      cl.nodrift = false;
      cl.pitchvel = v_centerspeed.value;
      cl.driftmove = 0;
    }
    return;
  }
  float delta = cl.idealpitch - cl.view_angles[0];
  if (!delta) {
    cl.pitchvel = 0;
    return;
  }
  // The speed grows after the step is worked out: from 500, a 0.01 second frame turns 5 degrees
  // and leaves 505.
  float move = frametime * cl.pitchvel;
  cl.pitchvel += frametime * v_centerspeed.value;
  if (std::fabs(delta) < move) {
    cl.view_angles[0] = cl.idealpitch;
    cl.pitchvel = 0;
  } else {
    cl.view_angles[0] += delta > 0 ? move : -move;
  }
}

// The fourth value is a share of 255. The tint doesn't decay, so it stays until the command sets
// another.
void V_ColorShiftCommand() {
  for (int i = 0; i < 4; i++) v_custom_tint[i] = static_cast<float>(atof(Cmd_ArgAt(i + 1)));
}

// Colours and alpha are given as 0 to 1 and scaled by 255: bf 1 0 0 0.5 0.5 starts at 127.5 and
// loses 127.5 a second, lasting one second. The argument count includes the command name.
void V_BonusFlashCommand() {
  ColorShift& bonus = cl.cshifts[2];
  int argc = Cmd_ArgCount();
  if (argc == 1) {
    bonus.destcolor[0] = 215, bonus.destcolor[1] = 186, bonus.destcolor[2] = 69;
    bonus.percent = 50;
    bonus.fade_rate = 100;
  } else if (argc >= 4 && argc <= 6) {
    for (int i = 0; i < 3; i++) bonus.destcolor[i] = 255 * static_cast<float>(atof(Cmd_ArgAt(i + 1)));
    bonus.percent = argc >= 5 ? 255 * static_cast<float>(atof(Cmd_ArgAt(4))) : 50;
    bonus.fade_rate = argc >= 6 ? 255 * static_cast<float>(atof(Cmd_ArgAt(5))) : 100;
  } else {
    Con_PrintText("usage:\nbf, or bf R G B [A [alphafade]]\n");
  }
}

void V_InitModule() {
  Cmd_AddCommand("v_cshift", V_ColorShiftCommand, "sets tint color of view");
  Cmd_AddCommand("bf", V_BonusFlashCommand, "briefly flashes a bright color tint on view (used when items are picked up); optionally takes R G B [A [alphafade]] arguments to specify how the flash looks");
  Cmd_AddCommand("centerview", V_CenterViewCommand, "gradually recenter view (stop looking up/down)");
  for (Cvar* v : {&v_centermove, &v_centerspeed, &v_iyaw_cycle, &v_iroll_cycle, &v_ipitch_cycle, &v_iyaw_level,
                  &v_iroll_level, &v_ipitch_level, &v_idlescale, &crosshair, &cl_rollspeed, &cl_rollangle,
                  &cl_bob, &cl_bobcycle, &cl_bobup, &cl_bobmodel, &cl_bobmodel_side, &cl_bobmodel_up,
                  &cl_bobmodel_speed, &cl_viewmodel_scale, &v_kicktime, &v_kickroll, &v_kickpitch,
                  &cl_stairsmoothspeed, &chase_back, &chase_up, &chase_active, &chase_overhead, &chase_pitchangle}) {
    Cvar_RegisterVariable(v);
  }
  if (game_mode == GAME_HOLLOWMERE2) Cvar_RegisterVariable(&chase_stevie);
  Cvar_RegisterVariable(&v_deathtilt);
  Cvar_RegisterVariable(&v_deathtiltangle);
  // Core code shows centre messages through this hook, without calling the screen code by name.
  core_asks_hud.centre_print = SCR_SetCenterMessage;
}
