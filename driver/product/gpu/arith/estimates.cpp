/*
 * Computes table-based starting values for reciprocals, roots, exponentials, logarithms and sines
 * directly on the bits of floats. Most functions first settle zeros, infinities and NaNs, then let
 * leading mantissa bits pick a table entry, and rebuild a float from an exponent field and a
 * significand. Results come from segment polynomials, from straight lines between points, or
 * straight from a table. Functions that serve one calculation share their selector: log_segment
 * ties each reciprocal to its logarithm, and the low bits of the angle tie sine, cosine and
 * correction together. The tables and the selectors must therefore change together.
 */
#include "gpu/arith/estimates.h"

#include <optional>
#include <span>

#include "cutils/bit_field.h"
#include "gpu/arith/tables/segments.h"

namespace quor::gpu {
namespace {

constexpr unsigned kFractionBits = kF32.fraction_bits;
// The reciprocal of this is 2^128, just beyond the largest float.
constexpr F32 kLargestWithoutReciprocal = 0x00200000;  // 2^-128

// A point of a linear estimate: its value in units of 2^-13, and the slopes on either side.
struct EstimatePoint : BitWord<EstimatePoint> {
  static constexpr BitField<uint32_t> kSlopeBelow{0, 9};
  static constexpr BitField<uint32_t> kSlopeAbove{9, 9};
  static constexpr BitField<int32_t> kValueMinusTwo{18, 14};
  // 2 in units of 2^-13. Stored values are relative to it: the last reciprocal point holds
  // -0x2000, which makes 0x2000, or 1.
  static constexpr int32_t kTwo = 0x4000;
};

// 17 points bound the 16 segments of a 23-bit fraction; the table below needs 33, as its argument
// has a parity bit on top.
constexpr uint32_t kRcpEstimates[] = {0x0003e600, 0xf0eb71d3, 0xe393199e, 0xd792c574, 0xccca7d50, 0xc30a4532,
                                      0xba321114, 0xb211e100, 0xaaa9bcea, 0xa3d198d8, 0x9d9180c4, 0x97b160b8,
                                      0x924948aa, 0x8d41349e, 0x88891c94, 0x8421088c, 0x80000084};
constexpr uint32_t kRsqrtEstimates[] = {
    0x0001f400, 0xf859c8f0, 0xf159a4dc, 0xeaf188c8, 0xe4f968ba, 0xdf7950ac, 0xda5138a2, 0xd5812098, 0xd109148c,
    0xccd10484, 0xc8d0f07e, 0xc510e878, 0xc180d870, 0xbe28d06a, 0xbaf8c864, 0xb7e8bc60, 0xb509645a, 0xafa144a8,
    0xaaa9289c, 0xa621148e, 0xa1e8fc84, 0x9e00ec7c, 0x9a60dc72, 0x96f8cc6c, 0x93d0c464, 0x90d0b85e, 0x8e00ac58,
    0x8b58a454, 0x88d89c4e, 0x8678944a, 0x84308848, 0x82108844, 0x80000040};

// The points lie 2^19 apart in `argument`; `position_bits` of the distance from the point below are used.
F32 linear_estimate(std::span<const uint32_t> points, uint32_t argument, unsigned position_bits) {
  constexpr unsigned kSpacingBits = 19;
  constexpr unsigned kValueShift = 12;
  uint32_t half_segment = argument >> (kSpacingBits - 1);
  // Rounds to the nearest point. In the upper half of a segment that is the point above, and its
  // slope below applies.
  auto point = EstimatePoint::from_bits(points[(half_segment + 1) / 2]);
  bool below = half_segment & 1;
  uint32_t slope = point.get(below ? EstimatePoint::kSlopeBelow : EstimatePoint::kSlopeAbove);
  uint32_t start = (EstimatePoint::kTwo + point.get(EstimatePoint::kValueMinusTwo)) << kValueShift;
  // Steps back from the point above to the start of the segment, so that one subtraction serves
  // both halves.
  if (below) start += slope << position_bits;
  uint32_t value = start - slope * extract_bits(argument, kSpacingBits - position_bits, position_bits);
  // The value has 25 fraction bits here. The mask below would drop the bit that stands for 2, so
  // the exponent takes it over: argument 0 of the reciprocal gives exactly 2.
  bool reaches_two = value & EstimatePoint::kTwo << kValueShift;
  return assemble(kF32.bias() + reaches_two, value >> 2 & kF32.fraction_mask());
}

// The reciprocal of a zero, an infinity or a NaN.
std::optional<F32> special_reciprocal(F32 a) {
  if (cmpbep_f32_is_nan(a)) return cmpbep_f32_quiet_nan(a);
  // Flipping the exponent bits swaps zero and infinity and keeps the sign: 0x80000000 becomes
  // 0xff800000.
  if (kF32.is_zero(a) || cmpbep_f32_is_inf(a)) return a ^ kF32Infinity;
  return std::nullopt;
}

std::optional<F32> special_rsqrt(F32 a, F32 nan_of_negative) {
  // Negative zero is let through and becomes negative infinity.
  if (kF32.is_negative(a) && !kF32.is_zero(a) && !cmpbep_f32_is_nan(a)) return nan_of_negative;
  return special_reciprocal(a);
}

F32 flushed(F32 a) { return kF32.biased_exponent(a) == 0 ? a & kF32SignBit : a; }

// As unsigned integers, negative numbers and NaNs lie above infinity, so two comparisons reject
// them all.
bool is_positive_and_finite(F32 a) { return a != 0 && a < kF32Infinity; }

// By the top six fraction bits. A segment c below 16 has the factor 1 + c / 32, the others c / 32, but for the two
// that lie next to 1.
constexpr uint8_t kLogSegments[] = {0,  20, 31, 30, 30, 29, 29, 29, 28, 28, 27, 27, 27, 26, 26, 26,
                                    25, 25, 25, 25, 24, 24, 24, 23, 23, 23, 23, 22, 22, 22, 22, 21,
                                    10, 10, 10, 9,  9,  8,  8,  8,  7,  7,  6,  6,  6,  5,  5,  5,
                                    4,  4,  4,  3,  3,  3,  3,  2,  2,  2,  1,  1,  1,  1,  11, 0};
// These two numbers stand for the factors 63/64 and 65/64, not for those that the rule gives. No
// other mantissa uses them.
constexpr unsigned kSegmentAboveOne = 20;
constexpr unsigned kSegmentBelowOne = 11;

unsigned log_segment(F32 a) { return kLogSegments[Normalised(a).fraction >> (kFractionBits - 6)]; }

F32 logarithm(F32 a, std::span<const LogarithmRow> rows, F32 LogarithmRow::*part) {
  if (is_positive_and_finite(a)) return rows[log_segment(a)].*part;
  // The high part alone carries a special result, so adding a zero low part leaves it as it is.
  if (part == &LogarithmRow::low) return 0;
  if (cmpbep_f32_is_nan(a)) return cmpbep_f32_quiet_nan(a);
  // NaNs are gone by now, so a sign bit means a negative number, and what remains is positive
  // infinity.
  return kF32.is_zero(a) ? f32_neg(kF32Infinity) : kF32.is_negative(a) ? kNanLogOfNegative : a;
}

// Sines of a quarter turn in steps of pi / 32, then of the multiples of pi / 4, which take the place of steps 0 and 8.
struct SineTable {
  F32 steps[16];
  // Unlike the steps, these aren't mirrored: in the offset table the angles for pi / 4 and 3 pi /
  // 4 are both a little too small, so one sine is low and the other high.
  F32 eighths[4];
};
constexpr SineTable kStepSines = {
    {0, 0x3dc8bd36, 0x3e47c5c2, 0x3e94a031, 0x3ec3ef15, 0x3ef15aea, 0x3f0e39da, 0x3f226799, 0, 0x3f45e403, 0x3f54db31,
     0x3f61c598, 0x3f6c835e, 0x3f74fa0b, 0x3f7b14be, 0x3f7ec46d},
    {0x80000000, 0x3f3504f3, 0x3f800000, 0x3f3504f3}};
constexpr SineTable kOffsetSines = {
    {0, 0x3dc8bd91, 0x3e47c695, 0x3e949fe7, 0x3ec3ee7d, 0x3ef15a92, 0x3f0e3a3d, 0x3f226759, 0, 0x3f45e438, 0x3f54daef,
     0x3f61c5af, 0x3f6c837e, 0x3f74fa16, 0x3f7b14b4, 0x3f7ec46c},
    {0x80000000, 0x3f34fc52, 0x3f800000, 0x3f350d94}};
constexpr F32 kAngleOffsets[] = {0xb9434000, 0xb5372000, 0xb6574000, 0x361ba000,
                                 0x36a4c000, 0x36470000, 0xb6eea000, 0x36a60000};
constexpr unsigned kStepsInAnEighth = 8;
constexpr unsigned kStepsInAQuarter = 16;
constexpr unsigned kStepsInAHalf = 32;
// Floats from 2^19 up to 2^20 have a last bit worth 1/16, so adding a small angle to 2^19 leaves
// its step count in the low bits.
constexpr int kStepExponent = kF32.bias() + 19;

F32 sine_of_non_finite(F32 a) { return cmpbep_f32_is_nan(a) ? cmpbep_f32_quiet_nan(a) : kNanSinOfInfinity; }

F32 sine(const SineTable& table, F32 a, unsigned further_steps) {
  if (!kF32.is_finite(a)) return sine_of_non_finite(a);
  // For the cosine of step 20, 20 + 16 = 36 leaves step 4 with the half-turn bit set, so the
  // result is minus the sine of pi / 8.
  unsigned step = (a + further_steps) % kStepsInAHalf;
  F32 value = step % kStepsInAnEighth == 0 ? table.eighths[step / kStepsInAnEighth]
                                           : table.steps[std::min(step, kStepsInAHalf - step)];
  return (a + further_steps) & kStepsInAHalf ? f32_neg(value) : value;
}

F32 step_sine(F32 a, unsigned further_steps) {
  bool in_range = a >> kFractionBits == kStepExponent;
  // Finite input outside the range, negative numbers included, gives negative zero.
  return in_range || !kF32.is_finite(a) ? sine(kStepSines, a, further_steps) : kF32SignBit;
}

}  // namespace

F32 gpualu_f32_rcp_table(F32 a) {
  if (std::optional<F32> special = special_reciprocal(a)) return *special;
  if (cmpbep_f32_abs(a) <= kLargestWithoutReciprocal) return gpualu_f32_copysign(kF32Infinity, a);
  Normalised x(a);
  uint32_t significand = segment_polynomial(kRcpRows, 6, ~x.fraction, kFractionBits) >> 5;
  // The significand still has its leading one, which adds to the field. For a = 4 the exponent is
  // 129 and the field 123; a significand near 2 lifts that by two, to the 125 of 0.25.
  int field = 2 * kF32.bias() - 2 - x.exponent;
  // A negative field means a subnormal result, which is made by shifting the significand, leading
  // one included.
  return gpualu_f32_copysign(field >= 0 ? assemble(field, significand) : significand >> -field, a);
}

F32 gpualu_f32_rsqrt_table(F32 a) {
  if (std::optional<F32> special = special_rsqrt(a, kNanRsqrtOfNegative)) return *special;
  Normalised x(a);
  // Halving drops the exponent's odd bit, which reaches the polynomial as the parity. For a = 4,
  // (378 - 129) >> 1 is 124, and a significand near 2 makes it the 126 of 0.5.
  return assemble((3 * (kF32.bias() - 1) - x.exponent) >> 1,
                  segment_polynomial(kRsqrtRows, 6, x.parity_and_fraction(), kFractionBits + 1) >> 4);
}

F32 gpualu_f32_rcp_flushed(F32 a) { return flushed(gpualu_f32_rcp_table(flushed(a))); }

// The result needs no flushing: the inverse root of even the largest float is about 2^-64.
F32 gpualu_f32_rsqrt_flushed(F32 a) { return gpualu_f32_rsqrt_table(flushed(a)); }

F32 gpualu_exp2_fixed(int32_t a, F32 nan) {
  constexpr unsigned kPoint = 24;
  if (cmpbep_f32_is_nan(nan)) return cmpbep_f32_quiet_nan(nan);
  // The shift rounds down, so the fraction is never negative. The significand's leading one makes
  // up for the 1 taken off here.
  int field = (a >> kPoint) + kF32.bias() - 1;
  // Results below 2^-126 become zero. At the other end the whole part is at most 127, so the field
  // can't overflow.
  return field < 0 ? 0 : assemble(field, segment_polynomial(kExp2Rows, 6, a, kPoint) >> 5);
}

F32 gpualu_log2_table(F32 a) {
  if (cmpbep_f32_is_nan(a)) return cmpbep_f32_quiet_nan(a);
  // Zeros and subnormals of either sign leave here, before the test for negative numbers.
  if (kF32.biased_exponent(a) == 0 || a == kF32Infinity) return kF32Infinity;
  if (kF32.is_negative(a)) return kNanLogOfNegative;
  // For mantissas from 0.75 to 1.5 the ratio stays between 1 and 2, so the exponent is that of 1.
  return kF32One | (segment_polynomial(kLog2RatioRows, 4, a, kFractionBits) >> 5 & kF32.fraction_mask());
}

F32 gpualu_f32_rcp_estimate(F32 a) {
  if (std::optional<F32> special = special_reciprocal(a)) return *special;
  return gpualu_f32_copysign(linear_estimate(kRcpEstimates, Normalised(a).fraction, 13), a);
}

F32 gpualu_f32_rsqrt_estimate(F32 a, bool for_rsqrt) {
  if (std::optional<F32> special = special_rsqrt(a, for_rsqrt ? kNanRsqrtOfNegative : kNanSqrtOfNegative))
    return *special;
  // The points start at a mantissa of 0.25 and reach 0.5 halfway. Flipping the parity bit puts 1,
  // as 0.25 * 4, at the first point, whose value is 2.
  return linear_estimate(kRsqrtEstimates, Normalised(a).parity_and_fraction() ^ 1 << kFractionBits, 13);
}

F32 gpualu_f32_rcbrt_estimate(F32 a) {
  if (std::optional<F32> special = special_reciprocal(a)) return *special;
  return gpualu_f32_copysign(linear_estimate(kRcbrtEstimates, Normalised(a).fraction, 12), a);
}

F32 gpualu_cbrt_exp_factor(F32 a) {
  constexpr F32 kFactors[] = {0x3fa14518, 0x3f7ffffc, 0x3f4b2ff5};  // By the biased exponent modulo 3.
  constexpr F32 kFactorNearOne = 0x3f7fff6c;
  if (special_reciprocal(a)) return kF32One;
  Normalised x(a);
  // The second remainder is for the exponents of subnormals, which can be negative.
  unsigned residue = (x.exponent % 3 + 3) % 3;
  return residue == 1 && !(x.fraction & kF32.quiet_bit()) ? kFactorNearOne : kFactors[residue];
}

int32_t gpualu_cbrt_exp_third(F32 a) {
  // Division by three that rounds down for every exponent.
  constexpr int kMakePositive = 3 * 64;
  // The complement of a quotient q is -q - 1, and the extra 1 cancels the 2 in the cube root
  // estimate. For a = 8, (4 + 192) / 3 - 64 is 1 and the result -2; with an estimate of 2 and a
  // factor near 1 that gives 0.5.
  return special_reciprocal(a)
             ? 0
             : ~((Normalised(a).exponent - (kF32.bias() - 1) + kMakePositive) / 3 - kMakePositive / 3);
}

F32 gpualu_log_rcp_table(F32 a) {
  // The logarithm tables carry the special results, so the reciprocal stays neutral.
  if (!is_positive_and_finite(a)) return kF32One;
  unsigned segment = log_segment(a);
  // For 1.25 the top fraction bits are 16 and the segment 25, so the result is 50/64, and its
  // product with 1.25 is about 0.977. Sixty-fourths this small are exact in a float.
  unsigned sixty_fourths = segment == kSegmentAboveOne   ? 63
                           : segment == kSegmentBelowOne ? 65
                           : segment < 16                ? 64 + 2 * segment
                                                         : 2 * segment;
  return std::bit_cast<F32>(static_cast<float>(sixty_fourths) / 64);
}

F32 gpualu_log2_table_value(F32 a) { return logarithm(a, kLog2Rows, &LogarithmRow::whole); }
F32 gpualu_pow_log_table_hi(F32 a) { return logarithm(a, kLog2Rows, &LogarithmRow::high); }
F32 gpualu_pow_log_table_lo(F32 a) { return logarithm(a, kLog2Rows, &LogarithmRow::low); }
F32 gpualu_ln_table_value(F32 a) { return logarithm(a, kLnRows, &LogarithmRow::whole); }
F32 gpualu_ln_table_hi(F32 a) { return logarithm(a, kLnRows, &LogarithmRow::high); }
F32 gpualu_ln_table_lo(F32 a) { return logarithm(a, kLnRows, &LogarithmRow::low); }

F32 gpualu_exp2_frac_table(F32 a) { return kExp2Fractions[a % std::size(kExp2Fractions)]; }
// Lowers the exponent field by 64 without touching the fraction.
F32 gpualu_exp2_frac_table_small(F32 a) { return assemble(-64, gpualu_exp2_frac_table(a)); }
F32 gpualu_exp2_frac_table_error(F32 a) { return kExp2FractionErrors[a % std::size(kExp2FractionErrors)]; }

F32 gpualu_sin_step_table(F32 a) { return step_sine(a, 0); }
// The cosine is the sine a quarter turn further on.
F32 gpualu_cos_step_table(F32 a) { return step_sine(a, kStepsInAQuarter); }
F32 gpualu_sinpi_sin_table(F32 a) { return sine(kOffsetSines, a, 0); }
F32 gpualu_sinpi_cos_table(F32 a) { return sine(kOffsetSines, a, kStepsInAQuarter); }

F32 gpualu_sinpi_correction(F32 a) {
  if (!kF32.is_finite(a)) return sine_of_non_finite(a);
  // At multiples of a quarter turn the tabulated sines are exact, so there is nothing to correct.
  if (a % kStepsInAQuarter == 0) return kF32SignBit;
  // The offsets repeat every quarter turn, so sine and cosine share one correction. In its second
  // half they mirror with the opposite sign: step 9 takes minus entry 7. Adding 24 to the exponent
  // field multiplies by 2^24.
  return assemble(
      24, a & kStepsInAnEighth ? f32_neg(kAngleOffsets[-a % kStepsInAnEighth]) : kAngleOffsets[a % kStepsInAnEighth]);
}

}  // namespace quor::gpu
