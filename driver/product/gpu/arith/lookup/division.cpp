// Division in two steps. The first moves both operands by one power of two, so that the divisor has a normal
// reciprocal and the quotient stays where it was, and hands the reciprocal on:
//
//   {kDivide, a', b', rcp(b')}
//
// The second takes an estimate q of a' / b' (the product a' * rcp(b'), within a few units in the last place) and
// corrects it with one exact remainder: with v the significand of q and Q that of the exact quotient, on one scale,
//
//   w = c * M + 2c * (Q - v)       c the divisor's significand, M a constant of the rounding mode
//
// and q moves by the count of the multiples 2c, 4c, ... 12c that w exceeds, less 3. M places the thresholds where the
// mode rounds: 7 between two neighbours for the nearest, 6 and 8 at them for the directed modes.
#include <algorithm>
#include <array>

#include "cutils/assert.h"
#include "gpu/arith/estimates.h"
#include "gpu/arith/lookup/functions.h"
#include "gpu/arith/tables/segments.h"

namespace quor::gpu {
namespace {

constexpr uint32_t kImplicitOne = uint32_t{1} << kF32.fraction_bits;
constexpr uint32_t kLargestSignificand = 2 * kImplicitOne - 1;
constexpr F32 kF32Largest = 0x7f7fffff;
constexpr F32 kF32SmallestSubnormal = 1;

// Exponent fields between these keep the divisor's reciprocal normal.
constexpr int kLowestKeptField = 17;
constexpr int kHighestKeptField = 223;
// Where a subnormal operand is moved to.
constexpr int kSubnormalTarget = 18;
// The quotients whose exponent lies outside this range overflow or underflow in any case.
constexpr int kLowestQuotientExponent = -150;
constexpr int kHighestQuotientExponent = 127;
// Results with a biased exponent at or below this are below half the smallest subnormal.
constexpr int kUnderflowField = -24;

// Of a finite, non-zero operand.
struct Operand {
  F32 sign;
  int field;  // The biased exponent, below 1 for a subnormal.
  uint32_t significand;

  explicit Operand(F32 x) : sign(x & kF32SignBit) {
    Normalised value(x);
    field = value.exponent;
    significand = value.fraction | kImplicitOne;
  }
  F32 bits() const { return sign | assemble(field, significand - kImplicitOne); }
};

bool is_finite_non_zero(F32 x) { return !kF32.is_zero(x) && cmpbep_f32_abs(x) < kF32Infinity; }

// The biased exponent of the quotient, less the bias.
int quotient_exponent(const Operand& a, const Operand& b) {
  return a.field - b.field - (a.significand < b.significand);
}

// How far both operands move: a subnormal one becomes normal with a small exponent, and one whose reciprocal would
// not be normal comes back into range. Two operands at opposite ends stay, for their quotient is out of range.
int common_shift(const Operand& a, const Operand& b) {
  const int lowest = std::min(a.field, b.field);
  const int highest = std::max(a.field, b.field);
  if (lowest < 1) return kSubnormalTarget - lowest;
  const bool is_low = lowest < kLowestKeptField;
  const bool is_high = highest > kHighestKeptField;
  if (is_low == is_high) return 0;
  return is_low ? kLowestKeptField - lowest : kHighestKeptField - highest;
}

struct ModeResults {
  F32 negative_overflow;
  F32 negative_underflow;
  F32 positive_overflow;
  F32 positive_underflow;
};

// By rounding mode: toward +infinity, toward -infinity, toward zero, nearest even, nearest away from zero.
constexpr std::array<ModeResults, 5> kOutOfRange = {{
    {kF32SignBit | kF32Largest, kF32SignBit, kF32Infinity, kF32SmallestSubnormal},
    {kF32SignBit | kF32Infinity, kF32SignBit | kF32SmallestSubnormal, kF32Largest, 0},
    {kF32SignBit | kF32Largest, kF32SignBit, kF32Largest, 0},
    {kF32SignBit | kF32Infinity, kF32SignBit, kF32Infinity, 0},
    {kF32SignBit | kF32Infinity, kF32SignBit, kF32Infinity, 0},
}};

// M by the way the mode rounds the magnitude.
constexpr int64_t kOffsetAwayFromZero = 8;
constexpr int64_t kOffsetTowardZero = 6;
constexpr int64_t kOffsetNearest = 7;
// The thresholds that w is compared with, in multiples of the divisor's significand: those that take the even bias and
// those that take the odd one. An estimate that is already the result passes three of them.
constexpr int64_t kEvenMultiples[] = {2, 6, 10};
constexpr int64_t kOddMultiples[] = {4, 8, 12};
constexpr int kStepsOfTheResult = 3;

struct Thresholds {
  int64_t offset;  // M, in multiples of the divisor's significand.
  bool even_bias;  // Added before the comparisons with kEvenMultiples.
  bool odd_bias;   // Added before those with kOddMultiples.
};

Thresholds thresholds(Rounding mode, bool negative, bool odd) {
  switch (mode) {
    case Rounding::Up: return {negative ? kOffsetTowardZero : kOffsetAwayFromZero, negative, negative};
    case Rounding::Down: return {negative ? kOffsetAwayFromZero : kOffsetTowardZero, !negative, !negative};
    case Rounding::TowardZero: return {kOffsetTowardZero, true, true};
    case Rounding::NearestEven: return {kOffsetNearest, !odd, odd};
    default: return {kOffsetNearest, true, true};
  }
}

// The estimate's significand on the scale of the result's exponent field: a subnormal result counts in units of the
// smallest subnormal, which is the scale of field 1. An estimate in another binade is pinned to the nearest end of the
// right one.
uint32_t significand_on_scale(F32 magnitude, int field) {
  if (field < 1) return std::min(magnitude, assemble(1, 0));
  const int estimated = kF32.biased_exponent(magnitude);
  if (estimated != field) return estimated > field ? kLargestSignificand : kImplicitOne;
  return (magnitude & kF32.fraction_mask()) | kImplicitOne;
}

}  // namespace

LutLanes cmpbep_lut_div_begin(F32 a, F32 b) {
  if (!is_finite_non_zero(a) || !is_finite_non_zero(b))
    return final_record(soft_div(kF32, a, b, {kF32}, kF32.is_zero(a) ? kNanZeroByZero : kNanInfinityByInfinity));
  Operand dividend(a);
  Operand divisor(b);
  const int exponent = quotient_exponent(dividend, divisor);
  if (exponent < kLowestQuotientExponent || exponent > kHighestQuotientExponent)
    return {kDivide, a, b, gpualu_f32_rcp_table(b)};
  const int shift = common_shift(dividend, divisor);
  dividend.field += shift;
  divisor.field += shift;
  return {kDivide, dividend.bits(), divisor.bits(), gpualu_f32_rcp_table(divisor.bits())};
}

F32 cmpbep_lut_div_finish(Rounding mode, F32 estimate, F32 a, F32 b) {
  QUOR_ASSERT(mode <= Rounding::NearestAway);
  const Operand dividend(a);
  const Operand divisor(b);
  const bool negative = estimate & kF32SignBit;
  const int exponent = quotient_exponent(dividend, divisor);
  const ModeResults& limits = kOutOfRange[static_cast<size_t>(mode)];
  if (exponent > kHighestQuotientExponent) return negative ? limits.negative_overflow : limits.positive_overflow;
  const int field = exponent + kF32.bias();
  if (field <= kUnderflowField) return negative ? limits.negative_underflow : limits.positive_underflow;

  const int scale = std::max(field, 1);
  const uint32_t v = significand_on_scale(cmpbep_f32_abs(estimate), field);
  const F32 pinned = (estimate & kF32SignBit) | (field < 1 ? v : assemble(field, v - kImplicitOne));

  const int64_t c = divisor.significand;
  const int shift = dividend.field - divisor.field - scale + kF32.bias() + kF32.fraction_bits + 1;
  const int64_t dividend_scaled = shift < 0 ? 0 : int64_t{dividend.significand} << shift;
  const Thresholds bias = thresholds(mode, negative, v & 1);
  const int64_t w = c * bias.offset + dividend_scaled - 2 * c * v;
  int steps = 0;
  for (int64_t multiple : kEvenMultiples) steps += multiple * c < w + bias.even_bias;
  for (int64_t multiple : kOddMultiples) steps += multiple * c < w + bias.odd_bias;
  const F32 result = pinned + steps - kStepsOfTheResult;
  return cmpbep_f32_is_nan(result) ? cmpbep_f32_quiet_nan(result) : result;
}

F32 cmpbep_lut_div_finish_mul(Rounding mode, F32 a, F32 b, F32 reciprocal) {
  return cmpbep_lut_div_finish(mode, gpualu_f32_mul(a, reciprocal), a, b);
}

}  // namespace quor::gpu
