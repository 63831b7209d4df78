// The per-frame movement input: keyboard turning, the three move speeds
// from the buttons, the mouse with its acceleration and filter, move
// clipping, and the pointer cursor's ray into the world.
#include <cmath>
#include "client/client.h"
#include "client/client_session.h"
#include "core/console.h"
#include "core/cvar.h"
#include "core/mathlib.h"
#include "host/host.h"
#include "hud/screen.h"
#include "render/render.h"

// Builds one frame's view angles and move speeds in cl.current_move, then aims the cursor ray.
// CL_InputMove turns by keyboard, sums the button speeds, reads and shapes the mouse motion,
// applies it to angles, speeds or cursor, and turns and clips once more. The mouse deltas are
// shared globals that each stage rewrites in place, so the stage order matters. CL_UpdateCursor
// uses the cursor position gathered there together with the camera in r_view.
float mouse_delta_x, mouse_delta_y;
// The previous frame's motion after acceleration but before filtering, used by m_filter.
float mouse_old_x, mouse_old_y;
float mouse_average_speed;
float in_windowmouse_x, in_windowmouse_y;
// Frames whose mouse motion is still to be thrown away; the first two after start are.
int mouse_skip_frames = 2;

// Variables of other modules, found once they are registered.
static float IN_Setting(const char* name) { return Cvar_ValueOf(name); }

// Each use consumes the button's edges, so a button should be read once per pass.
#define KS(button) IN_ButtonFraction(&(button))

// Brings an angle into -180 up to but not including 180: 270 becomes -90, -190 becomes 170 and 180
// becomes -180.
static float IN_Wrap(float angle) {
  angle -= std::floor(angle / 360) * 360;
  if (angle >= 180) angle -= 360;
  return angle;
}

void CL_KeyboardTurn() {
  float speed = static_cast<float>(cl.real_frame_time);
  if (in_speed.state & 1) speed *= IN_Setting("cl_anglespeedkey");
  float* angles = cl.view_angles;
  // While strafing, left and right are not read here, which leaves their edges for the sidestep in
  // CL_InputMove.
  if (!(in_strafe.state & 1)) angles[1] += speed * IN_Setting("cl_yawspeed") * (KS(in_left) - KS(in_right));
  // With klook the forward and back keys tilt the view; CL_InputMove then skips them, so they do
  // not also walk.
  if (in_klook.state & 1) {
    V_CancelPitchDrift();
    angles[0] += speed * IN_Setting("cl_pitchspeed") * (KS(in_back) - KS(in_forward));
  }
  // Stored because the values are needed twice and a second read would have lost the edges.
  float up = KS(in_lookup), down = KS(in_lookdown);
  angles[0] += speed * IN_Setting("cl_pitchspeed") * (down - up);
  if (up || down) V_CancelPitchDrift();
  // Wrapping comes before the limits: a pitch of 350 becomes -10 and passes, where it would
  // otherwise be pinned to the maximum.
  angles[1] = IN_Wrap(angles[1]);
  angles[0] = IN_Wrap(angles[0]);
  float pitchmin = IN_Setting("in_pitch_min"), pitchmax = IN_Setting("in_pitch_max");
  if (angles[0] < pitchmin) angles[0] = pitchmin;
  if (angles[0] >= pitchmax) angles[0] = pitchmax;
  if (angles[2] < -180) angles[2] = -180;
  if (angles[2] > 180) angles[2] = 180;
}

// Scales the motion by a factor between 1 and m_accelerate, depending on smoothed mouse speed in
// counts per second.
static void IN_AccelerateMouse() {
  float accelerate = IN_Setting("m_accelerate");
  if (accelerate <= 1) return;
  double frametime = cl.real_frame_time;
  if (frametime <= 0) return;  // no time passed: no speed to measure
  double speed = std::sqrt(mouse_delta_x * mouse_delta_x + mouse_delta_y * mouse_delta_y) / frametime;
  float filter = IN_Setting("m_accelerate_filter");
  double weight = 1;
  if (filter > 0) {
    double r = frametime / filter;
    // The new speed's share grows with frame time: 0.02 s against a filter of 0.1 gives 0.2,
    // leaving 0.8 to the old average.
    weight = r < 0 ? 0 : (r < 1 ? r : 1);
  }
  mouse_average_speed = static_cast<float>(weight * speed + (1 - weight) * mouse_average_speed);
  float lo = IN_Setting("m_accelerate_minspeed"), hi = IN_Setting("m_accelerate_maxspeed");
  if (lo < 1) lo = 1;
  // Keeps the range at least 1 wide, so the division below cannot be by zero.
  if (hi <= lo) hi = lo + 1;
  float factor;
  // With limits 5000 and 10000 and m_accelerate 2, an average of 7500 gives a factor of 1.5.
  if (mouse_average_speed <= lo)
    factor = 1;
  else if (mouse_average_speed >= hi)
    factor = accelerate;
  else
    factor = 1 + (mouse_average_speed - lo) / (hi - lo) * (accelerate - 1);
  mouse_delta_x *= factor;
  mouse_delta_y *= factor;
}

static void IN_ApplyMouse(MoveCommand* move) {
  // With the console, a menu or a program taking the mouse, the motion moves neither view nor
  // player.
  bool game = !key_consoleactive && key_dest == key_game && !cl.vm_wants_mouse_move;
  if (!game) {
    V_CancelPitchDrift();
    return;
  }
  float dx = mouse_delta_x, dy = mouse_delta_y;
  float scale = IN_Setting("sensitivity") * cl.sensitivity_scale;
  float* angles = cl.view_angles;
  if (cl_talvorcursor.value > 0) {
    V_CancelPitchDrift();
    // Adds up over frames as a fraction of the screen size; CL_UpdateCursor pins the sum to -1..1.
    move->cursor_screen[0] += dx * scale / vid_pixel_width;
    move->cursor_screen[1] += dy * scale / vid_pixel_height;
  } else if (in_strafe.state & 1) {
    V_CancelPitchDrift();
    move->move_side += scale * IN_Setting("m_side") * dx;
    if (host_noclip_anglehack)
      move->move_up -= scale * IN_Setting("m_forward") * dy;
    else
      move->move_forward -= scale * IN_Setting("m_forward") * dy;
  } else if ((in_mlook.state & 1) || IN_Setting("freelook")) {
    V_CancelPitchDrift();
    if (IN_Setting("lookstrafe"))
      move->move_side += scale * IN_Setting("m_side") * dx;
    else
      angles[1] -= IN_Setting("m_yaw") * dx * scale * cl.view_zoom;
    angles[0] += IN_Setting("m_pitch") * dy * scale * cl.view_zoom;
  } else {
    // The one game branch that leaves pitch drift running, since the mouse does not change pitch
    // here.
    move->move_forward -= scale * dy * IN_Setting("m_forward");
    angles[1] -= dx * IN_Setting("m_yaw") * scale * cl.view_zoom;
  }
}

static float IN_Sign(float v) { return v < 0 ? -1.0f : 1.0f; }

static void IN_ClipToKeyboard(MoveCommand* move) {
  int mode = Math_TruncToInt(IN_Setting("cl_movecliptokeyboard"));
  float k = (in_speed.state & 1) ? IN_Setting("cl_movespeedkey") : 1;
  // Mode 1 snaps each axis to full speed or 0, switching at half speed: with a side speed of 400,
  // 200 becomes 400 and 199 becomes 0.
  if (mode == 1) {
    float side = IN_Setting("cl_sidespeed"), forward = IN_Setting("cl_forwardspeed");
    float back = IN_Setting("cl_backspeed");
    float s = move->move_side, f = move->move_forward;
    move->move_side = s >= k * side * 0.5f ? k * side : (s <= -k * side * 0.5f ? -k * side : 0);
    move->move_forward = f >= k * forward * 0.5f ? k * forward : (f <= -k * back * 0.5f ? -k * back : 0);
  } else if (mode == 2) {
    float f = move->move_forward, s = move->move_side;
    // Already along one of the eight keyboard directions, so nothing changes.
    if (!f || !s || std::fabs(f) == std::fabs(s)) return;
    float length = std::sqrt(f * f + s * s);
    // Snaps to an axis when one part is at least twice the other, else to the diagonal, keeping
    // the length: 300 and 100 become about 316 and 0, 300 and 200 about 255 each.
    if (std::fabs(f) >= 2 * std::fabs(s)) {
      move->move_forward = IN_Sign(f) * length;
      move->move_side = 0;
    } else if (std::fabs(s) >= 2 * std::fabs(f)) {
      move->move_forward = 0;
      move->move_side = IN_Sign(s) * length;
    } else {
      move->move_forward = IN_Sign(f) * length * 0.70710677f;
      move->move_side = IN_Sign(s) * length * 0.70710677f;
    }
  }
}

void CL_InputMove() {
  MoveCommand* move = &cl.current_move;
  bool flipped = IN_Setting("v_flipped") != 0;
  CL_KeyboardTurn();
  // In a mirrored view the mouse works on the negated yaw; it is turned back below, where the side
  // move is mirrored too.
  if (flipped) cl.view_angles[1] = -cl.view_angles[1];

  move->move_forward = move->move_side = move->move_up = 0;
  float sidespeed = IN_Setting("cl_sidespeed");
  if (in_strafe.state & 1) move->move_side += sidespeed * (KS(in_right) - KS(in_left));
  move->move_side += sidespeed * (KS(in_moveright) - KS(in_moveleft));
  move->move_up += IN_Setting("cl_upspeed") * (KS(in_moveup) - KS(in_movedown));
  if (!(in_klook.state & 1))
    move->move_forward += IN_Setting("cl_forwardspeed") * KS(in_forward) - IN_Setting("cl_backspeed") * KS(in_back);
  // Applied before the mouse is added, so the speed key does not scale mouse movement.
  if (in_speed.state & 1) {
    float k = IN_Setting("cl_movespeedkey");
    move->move_forward *= k;
    move->move_side *= k;
    move->move_up *= k;
  }

  IN_ReadMouseAndJoystick();
  IN_AccelerateMouse();
  // Saved unfiltered, so the filter averages two real frames: 10 then 20 gives 15, and 20 is
  // remembered.
  float keptx = mouse_delta_x, kepty = mouse_delta_y;
  if (IN_Setting("m_filter")) {
    mouse_delta_x = (mouse_delta_x + mouse_old_x) * 0.5f;
    mouse_delta_y = (mouse_delta_y + mouse_old_y) * 0.5f;
  }
  mouse_old_x = keptx;
  mouse_old_y = kepty;
  if (mouse_skip_frames) {
    mouse_skip_frames--;
    // The old motion is cleared too, or the filter would bring half of it into the next frame.
    mouse_delta_x = mouse_delta_y = mouse_old_x = mouse_old_y = 0;
  }
  IN_ApplyMouse(move);

  if (flipped) {
    cl.view_angles[1] = -cl.view_angles[1];
    move->move_side = -move->move_side;
  }
  // Wraps and limits the angles the mouse has just changed. Edges were used up by the first pass,
  // so held keys count as 1 here.
  CL_KeyboardTurn();
  IN_ClipToKeyboard(move);
}

void CL_UpdateCursor() {
  MoveCommand* move = &cl.current_move;
  float* screen = move->cursor_screen;
  // Without the cursor the ray goes through the screen centre.
  if (cl_talvorcursor.value <= 0) screen[0] = screen[1] = 0;
  for (int i = 0; i < 2; i++) {
    if (!(screen[i] >= -1)) screen[i] = -1;  // NaN pins too
    if (screen[i] > 1) screen[i] = 1;
  }
  screen[2] = 1;
  const Matrix4& camera = r_view.view.matrix;
  move->cursor_start[0] = camera.m[0][3];
  move->cursor_start[1] = camera.m[1][3];
  move->cursor_start[2] = camera.m[2][3];
  float s = IN_Setting("v_flipped") ? -1.0f : 1.0f;
  // Local axes are forward, left and up, while screen x grows rightward and y downward, hence the
  // minus signs. The ray reaches 1000000 units ahead.
  float local[3] = {screen[2] * 1000000.0f, s * screen[0] * -r_view.view.frustum_x * 1000000.0f,
                    screen[1] * -r_view.view.frustum_y * 1000000.0f};
  Matrix4_TransformPoint(&camera, local, move->cursor_end);
  // Without a trace the ray's far end is reported as the impact, with no surface normal and entity
  // 0.
  if (IN_Setting("cl_talvorcursor_notrace")) {
    move->cursor_fraction = 1;
    for (int i = 0; i < 3; i++) {
      move->cursor_impact[i] = move->cursor_end[i];
      move->cursor_normal[i] = 0;
    }
    move->cursor_entity = 0;
    return;
  }
  const RenderEntity* ignore = nullptr;
  // From a chase or intermission camera the player's own model could stop the ray, so it is
  // ignored; the index is checked before use.
  if ((IN_Setting("chase_active") || cl.intermission) && cl.entities && cl.player_entity >= 0 &&
      cl.player_entity < cl.entity_capacity)
    ignore = &cl.entities[cl.player_entity].render;
  move->cursor_fraction = CL_TraceForCursor(move->cursor_start, move->cursor_end, move->cursor_impact,
                                            move->cursor_normal, &move->cursor_entity, ignore);
}
