// Arithmetic builtins. Float arguments go to the C library as doubles and
// the results are rounded back to float; domain errors pass through as NaN
// or infinity.
#include <cmath>
#include <cstdlib>
#include "core/mathlib.h"
#include "vm/vm_builtins_local.h"

void VM_normalize() {
  if (!VM_CheckArgs(1, 1, "VM_normalize")) return;
  float v[3];
  VM_VectorArg(0, v);
  float s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  float out[3] = {0, 0, 0};
  if (s != 0) {
    double f = 1.0 / std::sqrt(static_cast<double>(s));
    for (int i = 0; i < 3; i++) out[i] = static_cast<float>(v[i] * f);
  }
  VM_ReturnVector(out);
}

void VM_vlen() {
  if (!VM_CheckArgs(1, 1, "VM_vlen")) return;
  float v[3];
  VM_VectorArg(0, v);
  float s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  VM_ReturnFloat(static_cast<float>(std::sqrt(static_cast<double>(s))));
}

void VM_vectoyaw() {
  if (!VM_CheckArgs(1, 1, "VM_vectoyaw")) return;
  float v[3];
  VM_VectorArg(0, v);
  float yaw = 0;
  if (v[0] != 0 || v[1] != 0) {
    double degrees = std::atan2(static_cast<double>(v[1]), static_cast<double>(v[0])) * 180.0 / M_PI;
    double whole = std::trunc(degrees);
    if (whole < 0) whole += 360;
    yaw = static_cast<float>(whole);
  }
  VM_ReturnFloat(yaw);
}

void VM_vectoangles() {
  if (!VM_CheckArgs(1, 2, "VM_vectoangles")) return;
  float forward[3], up[3], angles[3];
  VM_VectorArg(0, forward);
  VM_VectorArg(1, up);
  // Upward directions get a positive pitch, unlike the engine's own angles.
  Math_AnglesFromVectors(angles, forward, prvm_current->argc >= 2 ? up : nullptr, true);
  VM_ReturnVector(angles);
}

void VM_random() {
  if (!VM_CheckArgs(0, 0, "VM_random")) return;
  // Never 0; the largest generator values round to exactly 1.
  VM_ReturnFloat(static_cast<float>((rand() + 0.5) * (1.0 / 2147483648.0)));
}

void VM_randomvec() {
  if (!VM_CheckArgs(0, 0, "VM_randomvec")) return;
  float v[3];
  do {
    for (int i = 0; i < 3; i++) v[i] = static_cast<float>((rand() & 32767) * (2.0 / 32767.0) - 1.0);
  } while (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] >= 1);
  VM_ReturnVector(v);
}

// The builtins that apply one C library function to one float.
#define VM_UNARY(builtin, expression)                      \
  void builtin() {                                         \
    if (!VM_CheckArgs(1, 1, #builtin)) return;             \
    double x = VM_FloatArg(0);                             \
    VM_ReturnFloat(static_cast<float>(expression));        \
  }

VM_UNARY(VM_fabs, std::fabs(x))
VM_UNARY(VM_floor, std::floor(x))
VM_UNARY(VM_ceil, std::ceil(x))
VM_UNARY(VM_sin, std::sin(x))
VM_UNARY(VM_cos, std::cos(x))
VM_UNARY(VM_sqrt, std::sqrt(x))
VM_UNARY(VM_asin, std::asin(x))
VM_UNARY(VM_acos, std::acos(x))
VM_UNARY(VM_atan, std::atan(x))
VM_UNARY(VM_tan, std::tan(x))
VM_UNARY(VM_log, std::log(x))
// Halves round away from zero; 0 gives -0 (ceil(-0.5)).
VM_UNARY(VM_rint, x > 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5))
#undef VM_UNARY

void VM_atan2() {
  if (!VM_CheckArgs(2, 2, "VM_atan2")) return;
  VM_ReturnFloat(static_cast<float>(std::atan2(static_cast<double>(VM_FloatArg(0)), VM_FloatArg(1))));
}

void VM_pow() {
  if (!VM_CheckArgs(2, 2, "VM_pow")) return;
  VM_ReturnFloat(static_cast<float>(std::pow(static_cast<double>(VM_FloatArg(0)), VM_FloatArg(1))));
}

// The first of the extreme values among the arguments (at least the first
// two are compared, whatever the count says).
static float VM_Extreme(bool smallest) {
  int count = prvm_current->argc;
  if (count < 2) count = 2;
  if (count > PRVM_MAX_PARMS) count = PRVM_MAX_PARMS;
  float best = VM_FloatArg(0);
  for (int i = 1; i < count; i++) {
    float f = VM_FloatArg(i);
    if (smallest ? f < best : f > best) best = f;
  }
  return best;
}

void VM_min() {
  if (!VM_CheckArgs(2, 8, "VM_min")) return;
  VM_ReturnFloat(VM_Extreme(true));
}

void VM_max() {
  if (!VM_CheckArgs(2, 8, "VM_max")) return;
  VM_ReturnFloat(VM_Extreme(false));
}

void VM_bound() {
  if (!VM_CheckArgs(3, 3, "VM_bound")) return;
  float minimum = VM_FloatArg(0), value = VM_FloatArg(1), maximum = VM_FloatArg(2);
  // A NaN value fails both tests and gives the maximum.
  VM_ReturnFloat(value < minimum ? minimum : value < maximum ? value : maximum);
}
