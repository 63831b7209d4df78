// Placeholder input until the button commands and the movement input land:
// the action button records and the pending impulse the move message reads,
// and a pointer cursor that never traces.
#include "client/client.h"
#include "client/client_session.h"

ButtonState in_attack, in_jump, in_use;
ButtonState in_buttons[14];
int in_impulse;

void CL_UpdateCursor() {
  MoveCommand* move = &cl.current_move;
  for (int i = 0; i < 2; i++) {
    float v = move->cursor_screen[i];
    move->cursor_screen[i] = v < -1 ? -1 : (v > 1 ? 1 : v);
  }
  move->cursor_screen[2] = 1;
  for (int i = 0; i < 3; i++) {
    move->cursor_normal[i] = 0;
    move->cursor_start[i] = move->cursor_end[i] = move->cursor_impact[i] = 0;
  }
  move->cursor_fraction = 1;
  move->cursor_entity = 0;
}
