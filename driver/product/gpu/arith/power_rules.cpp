/*
 * Settles the powers that follow from the operands alone and merges them with a computed one.
 * gpualu_pow_special returns either final bits or a signalling NaN, a marker whose sign is the one
 * the result takes. gpualu_pow_fixup keeps the former, and for a marker ORs its sign into the
 * computed value.
 */
#include "gpu/arith/estimates.h"

namespace quor::gpu {
namespace {

// A signalling NaN, which no rule gives.
constexpr F32 kComputed = 0x7fa00000;
// Beyond these magnitudes of y the result has overflowed or underflowed, or is 1.
constexpr F32 kHugeExponent = 0x50000000;
// Just under 2^-33: as |log2 x| is at most 149, x^y is then within 1.3e-8 of 1 and rounds to it.
constexpr F32 kLargestTinyExponent = 0x2effffff;

bool is_integer(F32 y) { return gpualu_f32_round_integral(y, Rounding::TowardZero) == y; }
bool is_odd(F32 y) { return is_integer(y) && !is_integer(gpualu_f32_ldexp(y, -1)); }

// For an x that is not negative, and operands that are not NaNs.
F32 power_of_magnitude(F32 x, F32 y) {
  if (x == kF32One || kF32.is_zero(y)) return kF32One;
  if (x == 0 || x == kF32Infinity || cmpbep_f32_abs(y) >= kHugeExponent)
    return (x > kF32One) != kF32.is_negative(y) ? kF32Infinity : 0;
  return cmpbep_f32_abs(y) <= kLargestTinyExponent ? kF32One : kComputed;
}

F32 special_power(F32 x, F32 y) {
  // Tested before the NaNs, so 1^NaN and NaN^0 are 1.
  if (x == kF32One || kF32.is_zero(y)) return kF32One;
  if (cmpbep_f32_is_nan(x) || cmpbep_f32_is_nan(y)) return cmpbep_f32_nan_choose_quiet(x, y);
  F32 magnitude = power_of_magnitude(cmpbep_f32_abs(x), y);
  if (!kF32.is_negative(x)) return magnitude;
  if (!is_integer(y) && !kF32.is_zero(x) && !cmpbep_f32_is_inf(x)) return kNanInvalidPower;
  // The marker is negated too: (-2)^3 gives 0xffa00000.
  return is_odd(y) ? f32_neg(magnitude) : magnitude;
}

F32 special_power_of_non_negative(F32 x, F32 y) {
  if (cmpbep_f32_is_nan(x) || cmpbep_f32_is_nan(y)) return cmpbep_f32_nan_choose_quiet(x, y);
  bool negative = kF32.is_negative(x) && !kF32.is_zero(x);
  // 1^inf, 0^0 and inf^0 are invalid here, where special_power gives 1.
  bool indeterminate =
      x == kF32One ? cmpbep_f32_is_inf(y) : kF32.is_zero(y) && (kF32.is_zero(x) || cmpbep_f32_is_inf(x));
  return negative || indeterminate ? kNanInvalidPower : power_of_magnitude(cmpbep_f32_abs(x), y);
}

}  // namespace

F32 gpualu_pow_special(PowerKind kind, F32 x, F32 y) {
  return kind == PowerKind::Pow ? special_power(x, y) : special_power_of_non_negative(x, y);
}

F32 gpualu_pow_fixup(F32 computed, F32 special) {
  // NaN operands were passed on quietened, so none is mistaken for the marker.
  bool is_marker = cmpbep_f32_is_nan(special) && !(special & kF32.quiet_bit());
  return is_marker ? (special & kF32SignBit) | computed : special;
}

}  // namespace quor::gpu
