/*
 * Computes 2^x, log2 x and powers of singles through fixed-point numbers. A power takes two steps:
 * a begin function either settles the result or packs y and log2 |x| into a record, and the finish
 * function raises 2 to the product of that record's lanes 2 and 3. The logarithm and that product
 * have 55 fraction bits, while the shared exponential takes 32. The record is all that passes
 * between the steps.
 */
#include "gpu/arith/estimates.h"
#include "gpu/arith/ieee_float.h"
#include "gpu/arith/lookup/functions.h"
#include "gpu/arith/tables/segments.h"

namespace quor::gpu {
namespace {

// Whole parts down to -149 need 8 bits, so with 55 fraction bits a logarithm still fits in an
// int64_t.
constexpr unsigned kLogFractionBits = 55;
constexpr unsigned kExpFractionBits = 32;
constexpr int kSmallestExponent = -149;
constexpr F32 kTinyPower = 0x2f800000;  // 2^-32
constexpr F32 kHugePower = 0x4f000000;  // 2^31

// log2 |x|. Each squaring of the significand moves the next bit of its logarithm before the point.
int64_t cmpbep_lut_log2_fixed(F32 x) {
  constexpr unsigned kPoint = 62;
  Normalised value(x);
  unsigned __int128 significand = uint64_t{value.fraction | 1u << kF32.fraction_bits} << (kPoint - kF32.fraction_bits);
  int64_t logarithm = value.exponent - kF32.bias();
  for (unsigned bit = 0; bit < kLogFractionBits; ++bit) {
    // For x = 3 the significand 1.5 squares to 2.25: the carry is 1, 1.125 remains, and the
    // logarithm goes from 1 to binary 1.1.
    significand = significand * significand >> kPoint;
    auto carry = static_cast<int64_t>(significand >> (kPoint + 1));
    significand >>= carry;
    logarithm = 2 * logarithm + carry;
  }
  return logarithm;
}

// The record of 2^(y * log2 x) for y = multiplier * 2^(shift - 32), where the multiplier has its top bit set.
LutLanes cmpbep_lut_pow_record(F32 x, uint32_t y_bits, uint32_t multiplier, int shift, bool negative_y,
                               bool negative_result) {
  int64_t logarithm = cmpbep_lut_log2_fixed(x);
  auto magnitude = static_cast<uint64_t>(logarithm ^ logarithm >> 63);
  bool shrinks = logarithm == 0 || (logarithm < 0) != negative_y;
  // Bits lost at the top mean |log2 x| * 2^shift >= 512. As |y| is at least 2^(shift - 1), the
  // exponent is then 256 or more in magnitude, beyond any single.
  if (shift > std::countl_zero(magnitude))
    return final_record((shrinks ? 0 : kF32Infinity) | (negative_result ? kF32SignBit : 0));
  magnitude = shift >= 0 ? magnitude << shift : magnitude >> -shift;
  uint32_t code = kPowerFirst + shrinks * kNegativeExponent + negative_result * kNegativeResult;
  return {code, y_bits, multiplier, high_word(magnitude)};
}

LutLanes begin_power(PowerKind kind, F32 x, F32 y) {
  constexpr std::pair<float, SecondaryCode> kShortCuts[] = {
      {2.0f, kSquare}, {-1.0f, kRcp}, {-0.5f, kRsqrt}, {0.5f, kSqrt}};
  F32 special = gpualu_pow_special(kind, x, y);
  F32 one = gpualu_pow_fixup(kF32One, special);
  if (one == special) return final_record(special);
  // With |log2 x| at most 149, the power is within half a unit of 1.
  if (cmpbep_f32_abs(y) < kTinyPower) return final_record(one);
  // Even for the neighbours of 1 the exponent passes 128 or -149 here. Such a y is an even
  // integer, so the result has no sign.
  if (cmpbep_f32_abs(y) > kHugePower)
    return final_record((cmpbep_f32_abs(x) > kF32One) != kF32.is_negative(y) ? kF32Infinity : 0);
  for (auto [power, code] : kShortCuts) {
    if (y == std::bit_cast<F32>(power)) return {code, x};
  }
  // The fraction moves up under an explicit leading one: y = 3 gives 0xc0000000 with shift 2, and
  // 0xc0000000 * 2^-30 is 3.
  return cmpbep_lut_pow_record(x, y, y << kF32.exponent_bits | kF32SignBit, gpualu_f32_frexp_exponent(y),
                               kF32.is_negative(y), kF32.is_negative(one));
}

}  // namespace

F32 cmpbep_lut_exp2_fixed(int64_t fixed, F32 x) {
  if (cmpbep_f32_is_nan(x)) return cmpbep_f32_quiet_nan(x);
  if (cmpbep_f32_is_inf(x)) return kF32.is_negative(x) ? 0 : x;
  // The shift rounds down, so the fraction is never negative: -0.5 becomes -1 and 0.5.
  int64_t whole = fixed >> kExpFractionBits;
  if (whole > kF32.bias()) return kF32Infinity;
  if (whole < kSmallestExponent) return 0;
  uint32_t significand = segment_polynomial(kExp2Rows, 6, fixed, kExpFractionBits) >> 5;
  // One less than the exponent field, since the significand's leading one adds the other. Below
  // zero the result is subnormal: for -149 the shift by 23 leaves just that one.
  int field = whole + kF32.bias() - 1;
  return field >= 0 ? assemble(field, significand) : significand >> -field;
}

// The instruction's own exponential reads x in fixed point with 26 fraction bits, cut toward zero, so that it drops
// the low bits of a segment's position that the two-step forms keep.
F32 cmpbep_lut_exp2(F32 x) {
  constexpr unsigned kOwnFractionBits = 26;
  constexpr F32 kOverflowing = 0x43000000;   // 128
  constexpr F32 kUnderflowing = 0xc3150000;  // -149
  if (kF32.is_zero(x) || cmpbep_f32_is_denormal(x)) return kF32One;
  // This must precede the next test, which a NaN would pass as if it overflowed.
  if (cmpbep_f32_is_nan(x)) return cmpbep_f32_quiet_nan(x);
  if (!cmpbep_sf_f32_lt(x, kOverflowing)) return kF32Infinity;
  if (cmpbep_sf_f32_lt(x, kUnderflowing)) return 0;
  const F32 scaled = cmpbep_sf_f32_ldexp(x, kOwnFractionBits, kNearest);
  const int64_t fixed = cmpbep_sf_f64_to_s64(cmpbep_sf_f32_to_f64(scaled), Rounding::TowardZero);
  return cmpbep_lut_exp2_fixed(fixed * (int64_t{1} << (kExpFractionBits - kOwnFractionBits)), x);
}

F32 cmpbep_lut_exp2_of_product(F32 x, F64 factor) {
  // This unit marks all invalid products alike.
  constexpr F64 kInvalidPayload = 1;
  const F64 product = cmpbep_sf_f64_mul(cmpbep_sf_f32_to_f64(x), factor, kNearest, kInvalidPayload);
  // Passing x lets its NaN or infinity decide before the converted number is looked at.
  return cmpbep_lut_exp2_fixed(cmpbep_sf_f64_to_s64(cmpbep_sf_f64_round_integral(product, kNearest), kNearest), x);
}

F32 cmpbep_lut_log2(F32 x) {
  // As unsigned bits, negative numbers and -0 also compare above infinity.
  if (x == 0 || x >= kF32Infinity) return gpualu_log2_table_value(x);
  return soft_from_signed(cmpbep_lut_log2_fixed(x), {kF32, kNearest, -static_cast<int>(kLogFractionBits)});
}

LutLanes cmpbep_lut_pow_begin(F32 x, F32 y) { return begin_power(PowerKind::Pow, x, y); }

LutLanes cmpbep_lut_powr_begin(F32 x, F32 y) { return begin_power(PowerKind::Powr, x, y); }

LutLanes cmpbep_lut_pown_begin(int32_t n, F32 x) {
  // The rules ask only for the sign and the parity of n, which a float may not hold.
  F32 special =
      gpualu_pow_special(PowerKind::Pow, x, gpualu_s32_to_f32(n == 0 ? 0 : (n < 0 ? -1 : 1) * (n % 2 ? 1 : 2)));
  F32 one = gpualu_pow_fixup(kF32One, special);
  if (one == special) return final_record(special);
  // Unsigned negation also holds for the smallest n, giving 2^31.
  uint32_t magnitude = n < 0 ? 0u - n : n;
  // The magnitude must not be zero here, or the shift would be by 32. For n = 5 the multiplier is
  // 0xa0000000 and the shift 3.
  return cmpbep_lut_pow_record(x, n, magnitude << std::countl_zero(magnitude), std::bit_width(magnitude), n < 0,
                               kF32.is_negative(one));
}

std::optional<F32> cmpbep_lut_exp_finish(uint32_t code, F32 x, uint64_t product) {
  switch (code) {
    case kSquare: return gpualu_f32_mul(x, x);
    case kSqrt: return cmpbep_lut_sqrt(x);
    case kRcp: return gpualu_f32_rcp_table(x);
    case kRsqrt: return gpualu_f32_rsqrt_table(x);
    default: break;
  }
  if (code < kPowerFirst || code > kPowerLast) return std::nullopt;
  // Drops 23 bits of the magnitude before the sign is applied, so the cut is toward zero either
  // way.
  auto exponent = static_cast<int64_t>(product >> (kLogFractionBits - kExpFractionBits));
  F32 power = cmpbep_lut_exp2_fixed(code & kNegativeExponent ? -exponent : exponent, 0);
  return code & kNegativeResult ? f32_neg(power) : power;
}

std::optional<F32> cmpbep_lut_exp_finish_mul(uint32_t code, F32 x, uint32_t p, uint32_t q) {
  return cmpbep_lut_exp_finish(code, x, uint64_t{p} * q);
}

}  // namespace quor::gpu
