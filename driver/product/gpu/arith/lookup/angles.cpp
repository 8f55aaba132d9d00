/*
 * Computes sines, cosines and arctangents in software double precision and rounds them to single
 * at the end. Angles travel as a 64-bit phase in which 2^64 is a full turn, so overflow drops
 * whole turns. `cmpbep_lut_sincos_reduce` yields such a phase, or a single's pattern in the low 32
 * bits for tiny and non-finite inputs, and the phase functions tell the two apart by size. An
 * arctangent takes two steps: a begin function packs quadrant flags and two factors of the ratio,
 * and a finish function turns the code and the ratio into the angle.
 */
#include "gpu/arith/estimates.h"
#include "gpu/arith/lookup/functions.h"
#include "gpu/arith/tables/segments.h"

namespace quor::gpu {
namespace {

// Double precision that does not depend on the host's rounding mode.
struct Real {
  F64 bits;

  static Real of(int64_t value, int scale = 0) { return {soft_from_signed(value, {kF64, kNearest, scale})}; }
  F32 single() const { return gpualu_f64_to_f32(bits); }

  friend Real operator+(Real a, Real b) { return {gpualu_f64_add(a.bits, b.bits)}; }
  friend Real operator-(Real a, Real b) { return {gpualu_f64_add(a.bits, b.bits ^ kF64.sign_bit())}; }
  friend Real operator*(Real a, Real b) { return {gpualu_f64_mul(a.bits, b.bits)}; }
  friend Real operator/(Real a, Real b) { return {soft_div(kF64, a.bits, b.bits, {kF64}, 0)}; }
};

constexpr Real kPi{0x400921fb54442d18};
constexpr uint64_t kHalfTurn = uint64_t{1} << 63;
constexpr uint64_t kQuarterTurn = kHalfTurn / 2;
constexpr F32 kSmallAngle = 0x39800000;      // 2^-12
constexpr F32 kSmallHalfTurns = 0x38800000;  // 2^-14
constexpr int kSineTerms = 7;
constexpr int kArcTangentTerms = 30;

// Folds the phase into the first quarter turn, where sin(pi - x) = sin(x). For three quarters of a
// turn, `within_half` is 2^62, the angle pi / 2 and the series gives 1; the phase exceeds a half
// turn, so the result is -1. With seven terms the first one left out is at most (pi/2)^17 / 17!,
// about 6e-12.
F32 sine_of_phase(uint64_t phase) {
  uint64_t within_half = phase % kHalfTurn;
  Real angle = Real::of(std::min(within_half, kHalfTurn - within_half), -63) * kPi;
  Real series = Real::of(1);
  for (int term = kSineTerms; term > 0; --term)
    series = Real::of(1) - series * angle * angle / Real::of(2 * term * (2 * term + 1));
  return (angle * series).single() | (phase > kHalfTurn ? kF32SignBit : 0);
}

// Euler's series, which converges on all of [0, 1].
Real arc_tangent(Real x) {
  // On [0, 1] each term is less than half the one before, as x * x / denominator is at most 1/2,
  // so thirty terms leave out less than 2^-30.
  Real denominator = Real::of(1) + x * x;
  Real series = Real::of(1);
  for (int term = kArcTangentTerms; term > 0; --term)
    series = Real::of(1) + series * x * x / denominator * Real::of(2 * term) / Real::of(2 * term + 1);
  return series * x / denominator;
}

bool is_reduced(uint64_t phase) { return phase > UINT32_MAX; }

// The phase of |x| half turns.
uint64_t phase_of_half_turns(F32 x) {
  Normalised value(x);
  // For x = 1 the shift is 127 - 127 - 23 + 63 = 40, and 2^23 << 40 is 2^63, a half turn. From 64
  // on, x is an even integer, whole turns, and the shift itself would be undefined. Callers keep
  // |x| at 2^-14 or more, so the shift is at least 26.
  int shift = value.exponent - kF32.bias() - static_cast<int>(kF32.fraction_bits) + 63;
  return shift >= 64 ? 0 : uint64_t{value.fraction | 1u << kF32.fraction_bits} << shift;
}

F32 of_non_finite(F32 x, F32 of_infinity) { return cmpbep_f32_is_nan(x) ? cmpbep_f32_quiet_nan(x) : of_infinity; }

}  // namespace

uint64_t cmpbep_lut_sincos_reduce(F32 x) {
  if (!kF32.is_finite(x) || cmpbep_f32_abs(x) < kSmallAngle) return x;
  // The bits of 1 / (2 pi) above this window only add whole turns.
  Normalised value(x);
  unsigned first = 64 + value.exponent - kF32.bias() - kF32.fraction_bits;
  const uint64_t* words = &kTurnsPerRadian[first / 64];
  unsigned __int128 window = (static_cast<unsigned __int128>(words[0]) << 64 | words[1]) << first % 64;
  // Fills the low bits from the third word. Shifting up and then down in 128 bits stays defined
  // when `first % 64` is 0.
  window |= static_cast<unsigned __int128>(words[2]) << first % 64 >> 64;
  // The product wraps at 128 bits, which discards the whole turns; the upper 64 bits are the
  // fraction of a turn.
  uint64_t phase = window * (value.fraction | 1u << kF32.fraction_bits) >> 64;
  // The phase was truncated, so the exact negative lies between ~phase and ~phase + 1, and the
  // complement is again the lower neighbour.
  phase = kF32.is_negative(x) ? ~phase : phase;
  // A phase that fits in 32 bits would be taken for a single, so it is returned as the angle in
  // radians, which is tiny.
  return is_reduced(phase) ? phase : (Real::of(phase, -63) * kPi).single();
}

F32 cmpbep_lut_sin_phase(uint64_t phase) {
  if (is_reduced(phase)) return sine_of_phase(phase);
  // Below 2^-12 the sine rounds to the angle itself, and the cosine to 1.
  return kF32.is_finite(phase) ? phase : of_non_finite(phase, kNanSinOfInfinity);
}

F32 cmpbep_lut_cos_phase(uint64_t phase) {
  if (is_reduced(phase)) return sine_of_phase(phase + kQuarterTurn);
  return kF32.is_finite(phase) ? kF32One : of_non_finite(phase, kNanCosOfInfinity);
}

F32 cmpbep_lut_sinpi(F32 x) {
  if (!kF32.is_finite(x)) return of_non_finite(x, kNanSinOfInfinity);
  if (cmpbep_f32_abs(x) < kSmallHalfTurns) return (Real{gpualu_f32_to_f64(x)} * kPi).single();
  // The phase is that of |x|, and the sine is odd: for x = -0.5 the phase gives 1 and the XOR
  // makes it -1.
  return sine_of_phase(phase_of_half_turns(x)) ^ (x & kF32SignBit);
}

F32 cmpbep_lut_cospi(F32 x) {
  if (!kF32.is_finite(x)) return of_non_finite(x, kNanCosOfInfinity);
  return cmpbep_f32_abs(x) < kSmallHalfTurns ? kF32One : sine_of_phase(phase_of_half_turns(x) + kQuarterTurn);
}

namespace {

// The record of an arctangent whose second iteration starts at `first_code`.
LutLanes atan2_record(F32 y, F32 x, uint32_t first_code) {
  uint32_t code = first_code + kF32.is_negative(y) * kNegativeY + kF32.is_negative(x) * kNegativeX;
  // The NaN travels as a factor, so the product of the two lanes is a NaN, which the finish
  // quietens.
  if (cmpbep_f32_is_nan(x) || cmpbep_f32_is_nan(y)) return {code, 0, x, y};
  auto [smaller, larger] = std::minmax({cmpbep_f32_abs(x), cmpbep_f32_abs(y)});
  // Equal magnitudes include two zeros and two infinities, for which a reciprocal would give no
  // usable ratio; they get 0 and 1 directly.
  if (smaller == larger) return {code, 0, larger == 0 ? 0 : kF32One, kF32One};
  // Both are scaled so that the reciprocal stays in range.
  int scale = gpualu_f32_exponent_negated(larger);
  return {code + (larger == cmpbep_f32_abs(y)) * kInvertedRatio, 0,
          gpualu_f32_rcp_table(gpualu_f32_ldexp(larger, scale)), gpualu_f32_ldexp(smaller, scale)};
}

}  // namespace

LutLanes cmpbep_lut_atan2_begin(F32 y, F32 x) { return atan2_record(y, x, kAtanFirst); }

LutLanes cmpbep_lut_atan2pi_begin(F32 y, F32 x) { return atan2_record(y, x, kAtanPiFirst); }

F32 cmpbep_lut_atan2_finish(uint32_t code, F32 ratio) {
  if (cmpbep_f32_is_nan(ratio)) return cmpbep_f32_quiet_nan(ratio);
  // The ratio comes from a rounded reciprocal and may end just above 1, outside the range of the
  // series.
  Real angle = arc_tangent({gpualu_f32_to_f64(std::min(cmpbep_f32_abs(ratio), kF32One))});
  // The steps undo the reduction in this order. For y = 2, x = -1 the ratio 0.5 gives 0.4636, the
  // inversion 1.1071, and the negative x 2.0344; the sign of y comes last.
  if (code & kInvertedRatio) angle = kPi / Real::of(2) - angle;
  if (code & kNegativeX) angle = kPi - angle;
  return (code >= kAtanPiFirst ? angle / kPi : angle).single() | (code & kNegativeY ? kF32SignBit : 0);
}

F32 cmpbep_lut_atan2_finish_mul(uint32_t code, F32 p, F32 q) {
  return cmpbep_lut_atan2_finish(code, gpualu_f32_mul(p, q));
}

}  // namespace quor::gpu
