// The fixed tables that turn SDL 1.2 key symbols, mouse buttons and joystick
// buttons into the engine's key numbers, and the scaling of joystick axes.
#include <array>
#include "render/vid.h"

static constexpr std::array<short, 323> VID_BuildKeyTable() {
  std::array<short, 323> t{};
  t[8] = 127;
  for (int s : {9, 13, 27, 32}) t[s] = static_cast<short>(s);
  t[19] = t[318] = 153;
  for (int s = 33; s <= 64; s++)
    if (s != 37) t[s] = static_cast<short>(s);
  for (int s = 91; s <= 122; s++) t[s] = static_cast<short>(s);
  t[127] = 148;
  for (int s = 256; s <= 273 - 1; s++) t[s] = static_cast<short>(157 + (s - 256));  // keypad 0-9, . / * - + enter =
  t[273] = 128;
  t[274] = 129;
  t[275] = 131;
  t[276] = 130;
  t[277] = 147;
  t[278] = 151;
  t[279] = 152;
  t[280] = 150;
  t[281] = 149;
  for (int s = 282; s <= 293; s++) t[s] = static_cast<short>(135 + (s - 282));
  t[300] = 154;
  t[301] = 155;
  t[302] = 156;
  t[303] = t[304] = 134;
  t[305] = t[306] = 133;
  t[307] = t[308] = t[313] = 132;
  t[321] = 101;
  return t;
}
static constexpr std::array<short, 323> vid_sdl_keys = VID_BuildKeyTable();
static_assert(vid_sdl_keys[272] == 173 && vid_sdl_keys[266] == 167, "keypad equals and period");

int VID_KeyForSdlSymbol(int symbol) {
  return symbol >= 0 && symbol < static_cast<int>(vid_sdl_keys.size()) ? vid_sdl_keys[symbol] : 0;
}

int VID_KeyForMouseButton(int button) {
  switch (button) {
    case 1: return 512;  // MOUSE1
    case 2: return 514;  // SDL's middle button is MOUSE3
    case 3: return 513;  // and its right button MOUSE2
    case 4: return 515;  // MWHEELUP
    case 5: return 516;  // MWHEELDOWN
    default: return button >= 6 && button <= 18 ? 517 + (button - 6) : 0;
  }
}

int VID_KeyForJoystickButton(int button) { return button >= 0 && button <= 47 ? 768 + button : 0; }

float IN_JoystickAxisValue(int raw, float deadzone, float sensitivity) {
  float value = static_cast<float>(raw) / 32767.0f;
  if (value < -1) value = -1;
  if (value > 1) value = 1;
  if ((value < 0 ? -value : value) < deadzone) return 0;
  return value * sensitivity;
}
