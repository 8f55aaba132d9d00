#pragma once

#include <algorithm>
#include <cstdint>

#include "gpu/arith/soft_float.h"

// The primitives of the GPU's arithmetic units, by format. All values are bit patterns; soft_float.h has the rules, and
// the same operations for a format that is known only at run time.
namespace quor::gpu {

using F16 = uint16_t;
using F32 = uint32_t;
using F64 = uint64_t;

// The 64-bit word of which these are the halves, as a pair of registers holds it, and its high half.
inline constexpr unsigned kRegisterBits = 32;
constexpr uint64_t join_words(uint32_t low, uint32_t high) { return uint64_t{high} << kRegisterBits | low; }
constexpr uint32_t high_word(uint64_t value) { return static_cast<uint32_t>(value >> kRegisterBits); }

inline constexpr F32 kF32SignBit = 0x80000000;
inline constexpr F32 kF32One = 0x3f800000;
inline constexpr F32 kF32MinusOne = 0xbf800000;
inline constexpr F32 kF32Infinity = 0x7f800000;

// The NaNs that name an invalid operation.
inline constexpr F32 kProductWord = kF32.product_word();
inline constexpr F32 kSumWord = kF32.sum_word();
inline constexpr F32 kNanSqrtOfNegative = 0x7fcc0000;
inline constexpr F32 kNanRsqrtOfNegative = 0x7fd00000;
inline constexpr F32 kNanZeroByZero = 0x7fd40000;
inline constexpr F32 kNanLogOfNegative = 0x7fd80000;
inline constexpr F32 kNanSinOfInfinity = 0x7fdc0000;
inline constexpr F32 kNanCosOfInfinity = 0x7fe00000;
inline constexpr F32 kNanInfinityByInfinity = 0x7fe40000;
inline constexpr F32 kNanInvalidPower = 0x7fe80000;

constexpr F32 f32_neg(F32 a) { return a ^ kF32SignBit; }
constexpr F32 cmpbep_f32_abs(F32 a) { return a & ~kF32SignBit; }

// Tests of single and double patterns. Subnormals are "denormal"; the zeros are not.
constexpr bool cmpbep_f32_is_nan(F32 a) { return kF32.is_nan(a); }
constexpr bool cmpbep_f32_is_inf(F32 a) { return kF32.is_infinite(a); }
constexpr bool cmpbep_f32_is_denormal(F32 a) { return kF32.is_subnormal(a); }
constexpr bool cmpbep_f64_is_nan(F64 a) { return kF64.is_nan(a); }
constexpr bool cmpbep_f64_is_denormal(F64 a) { return kF64.is_subnormal(a); }
// A NaN with its quiet bit set, as every operation passes a NaN operand on.
constexpr F32 cmpbep_f32_quiet_nan(F32 a) { return kF32.quieten(a); }
constexpr F64 cmpbep_f64_quiet_nan(F64 a) { return kF64.quieten(a); }
// Of two operands of which at least one is a NaN, the one an operation passes on, quietened: the first NaN, unless the
// second is one too and not below it in total order.
inline F32 cmpbep_f32_nan_choose_quiet(F32 a, F32 b) { return soft_choose_nan(kF32, a, b); }
constexpr F32 gpualu_f32_copysign(F32 magnitude, F32 sign) { return cmpbep_f32_abs(magnitude) | (sign & kF32SignBit); }
constexpr F64 cmpbep_f64_copysign(F64 magnitude, F64 sign) {
  return (magnitude & ~kF64.sign_bit()) | (sign & kF64.sign_bit());
}

inline constexpr Rounding kNearest = Rounding::NearestEven;

// Sums and products, rounded once. The `_wide` products are exact.
inline F16 gpualu_f16_add(F16 a, F16 b, Rounding mode = kNearest, F16 word = kF16.sum_word()) {
  return soft_add(kF16, a, b, {kF16, mode}, word);
}
inline F32 gpualu_f32_add(F32 a, F32 b, Rounding mode = kNearest, F32 word = kF32.sum_word()) {
  return soft_add(kF32, a, b, {kF32, mode}, word);
}
inline F64 gpualu_f64_add(F64 a, F64 b, Rounding mode = kNearest, F64 word = kF64.sum_word()) {
  return soft_add(kF64, a, b, {kF64, mode}, word);
}
inline F16 gpualu_f32_add_to_f16(F32 a, F32 b, Rounding mode, F16 word = kF16.sum_word()) {
  return soft_add(kF32, a, b, {kF16, mode}, word);
}
inline F32 gpualu_f64_add_to_f32(F64 a, F64 b, Rounding mode, F32 word = kF32.sum_word()) {
  return soft_add(kF64, a, b, {kF32, mode}, word);
}
inline F16 gpualu_f16_mul(F16 a, F16 b, Rounding mode = kNearest, F16 word = kF16.product_word()) {
  return soft_mul(kF16, a, b, {kF16, mode}, word);
}
inline F32 gpualu_f32_mul(F32 a, F32 b, Rounding mode = kNearest, F32 word = kF32.product_word()) {
  return soft_mul(kF32, a, b, {kF32, mode}, word);
}
// Its invalid NaN takes the sign of the product.
F64 gpualu_f64_mul(F64 a, F64 b, Rounding mode = kNearest, F64 word = kF64.product_word());
inline F32 gpualu_f16_mul_wide(F16 a, F16 b, F32 word = kF32.product_word()) {
  return soft_mul(kF16, a, b, {kF32}, word);
}
inline F64 gpualu_f32_mul_wide(F32 a, F32 b, F64 word = kF64.product_word()) {
  return soft_mul(kF32, a, b, {kF64}, word);
}
inline F16 gpualu_f16_fma(F16 a, F16 b, F16 c, Rounding mode = kNearest, F16 product_word = kF16.product_word(),
                          F16 sum_word = kF16.sum_word()) {
  return soft_fma(kF16, a, b, c, {kF16, mode}, product_word, sum_word);
}
inline F32 gpualu_f32_fma(F32 a, F32 b, F32 c, Rounding mode = kNearest, F32 product_word = kF32.product_word(),
                          F32 sum_word = kF32.sum_word()) {
  return soft_fma(kF32, a, b, c, {kF32, mode}, product_word, sum_word);
}
inline F64 gpualu_f64_fma(F64 a, F64 b, F64 c, Rounding mode = kNearest, F64 product_word = kF64.product_word(),
                          F64 sum_word = kF64.sum_word()) {
  return soft_fma(kF64, a, b, c, {kF64, mode}, product_word, sum_word);
}

// The result times 2^n, rounded once; n is clamped to [-512, 512].
F32 gpualu_f32_add_scale(F32 a, F32 b, int32_t n, Rounding mode = kNearest, F32 word = kSumWord);
F32 gpualu_f32_mul_scale(F32 a, F32 b, int32_t n, Rounding mode = kNearest, F32 word = kProductWord);
F32 gpualu_f32_fma_scale(F32 a, F32 b, F32 c, int32_t n, Rounding mode = kNearest, F32 sum_word = kSumWord,
                         F32 product_word = kProductWord);
// Zero times infinity, in either order, gives `a`.
F32 gpualu_f32_mul_scale_zero_inf(F32 a, F32 b, int32_t n, Rounding mode = kNearest, F32 word = kProductWord);
// A zero factor makes the product zero, whatever the other is.
F32 gpualu_f32_fma_scale_zero(F32 a, F32 b, F32 c, int32_t n, Rounding mode = kNearest, F32 sum_word = kSumWord,
                              F32 product_word = kProductWord);

inline F16 gpualu_f16_ldexp(F16 a, int32_t n, Rounding mode = kNearest) {
  return soft_convert(kF16, a, {kF16, mode, n});
}
inline F32 gpualu_f32_ldexp(F32 a, int32_t n, Rounding mode = kNearest) {
  return soft_convert(kF32, a, {kF32, mode, n});
}
inline F64 gpualu_f64_ldexp(F64 a, int32_t n, Rounding mode = kNearest) {
  return soft_convert(kF64, a, {kF64, mode, n});
}

// Conversions. Those to integers saturate, and give 0 for a NaN.
inline F32 gpualu_f16_to_f32(F16 a) { return soft_convert(kF16, a, {kF32}); }
inline F64 gpualu_f32_to_f64(F32 a) { return soft_convert(kF32, a, {kF64}); }
inline F16 gpualu_f32_to_f16(F32 a, Rounding mode = kNearest) { return soft_convert(kF32, a, {kF16, mode}); }
inline F32 gpualu_f64_to_f32(F64 a, Rounding mode = kNearest) { return soft_convert(kF64, a, {kF32, mode}); }
inline F16 gpualu_f64_to_f16(F64 a, Rounding mode = kNearest) { return soft_convert(kF64, a, {kF16, mode}); }
inline F32 gpualu_f64_to_f32_odd(F64 a) { return gpualu_f64_to_f32(a, Rounding::Odd); }
inline F16 gpualu_f16_round_integral(F16 a, Rounding mode) { return soft_round_integral(kF16, a, mode); }
inline F32 gpualu_f32_round_integral(F32 a, Rounding mode) { return soft_round_integral(kF32, a, mode); }
inline F64 gpualu_f64_round_integral(F64 a, Rounding mode) { return soft_round_integral(kF64, a, mode); }
inline int16_t gpualu_f16_to_s16(F16 a, Rounding mode) { return soft_to_signed(kF16, a, 16, mode); }
inline int32_t gpualu_f32_to_s32(F32 a, Rounding mode) { return soft_to_signed(kF32, a, 32, mode); }
inline int64_t gpualu_f64_to_s64(F64 a, Rounding mode) { return soft_to_signed(kF64, a, 64, mode); }
inline F16 gpualu_s16_to_f16(int16_t a, Rounding mode = kNearest) { return soft_from_signed(a, {kF16, mode}); }
inline F32 gpualu_s32_to_f32(int32_t a, Rounding mode = kNearest) { return soft_from_signed(a, {kF32, mode}); }
inline F64 gpualu_s64_to_f64(int64_t a, Rounding mode = kNearest) { return soft_from_signed(a, {kF64, mode}); }
inline F64 gpualu_s64_to_f64_odd(int64_t a) { return soft_from_signed(a, {kF64, Rounding::Odd}); }
inline uint16_t gpualu_f16_to_u16(F16 a, Rounding mode) { return soft_to_unsigned(kF16, a, 16, mode); }
inline uint32_t gpualu_f32_to_u32(F32 a, Rounding mode) { return soft_to_unsigned(kF32, a, 32, mode); }
inline uint64_t gpualu_f64_to_u64(F64 a, Rounding mode) { return soft_to_unsigned(kF64, a, 64, mode); }
inline F16 gpualu_u16_to_f16(uint16_t a, Rounding mode = kNearest) { return soft_from_unsigned(a, {kF16, mode}); }
inline F32 gpualu_u32_to_f32(uint32_t a, Rounding mode = kNearest) { return soft_from_unsigned(a, {kF32, mode}); }
inline F64 gpualu_u64_to_f64(uint64_t a, Rounding mode = kNearest) { return soft_from_unsigned(a, {kF64, mode}); }
inline F64 gpualu_u64_to_f64_odd(uint64_t a) { return soft_from_unsigned(a, {kF64, Rounding::Odd}); }

// Splitting into mantissa and exponent. Zero, infinity and NaN are their own mantissa and have the exponent 0.
inline F16 gpualu_f16_frexp_mantissa(F16 a) { return soft_frexp_mantissa(kF16, a); }
inline F32 gpualu_f32_frexp_mantissa(F32 a) { return soft_frexp_mantissa(kF32, a); }
inline F64 gpualu_f64_frexp_mantissa(F64 a) { return soft_frexp_mantissa(kF64, a); }
inline int32_t gpualu_f16_frexp_exponent(F16 a) { return soft_frexp_exponent(kF16, a); }
inline int32_t gpualu_f32_frexp_exponent(F32 a) { return soft_frexp_exponent(kF32, a); }
inline int32_t gpualu_f64_frexp_exponent(F64 a) { return soft_frexp_exponent(kF64, a); }
inline int32_t gpualu_f32_exponent_negated(F32 a) { return -gpualu_f32_frexp_exponent(a); }
// For logarithms: a mantissa in [0.75, 1.5), where that of an infinity is 1.
F32 gpualu_f32_mantissa_centred(F32 a);
int32_t gpualu_f32_exponent_centred(F32 a);
// The second source of FADD_LSCALE: a normal number with the exponent of its centred mantissa, in [0.75, 1.5) with its
// sign, which is that of 1 unless the top bit of the fraction makes it 1.5 or more; any other number as it is.
constexpr F32 gpualu_f32_centred_if_normal(F32 a) {
  if (!kF32.is_finite(a) || kF32.biased_exponent(a) == 0) return a;
  const uint64_t exponent = kF32.bias() - ((a & kF32.quiet_bit()) != 0);
  return static_cast<F32>((a & (kF32.sign_bit() | kF32.fraction_mask())) | exponent << kF32.fraction_bits);
}
// For square roots: a = mantissa * 4^exponent with the mantissa in [0.25, 1).
F32 gpualu_f32_mantissa_even_exp(F32 a);
int32_t gpualu_f32_exponent_half(F32 a);
inline int32_t gpualu_f32_exponent_half_negated(F32 a) { return -gpualu_f32_exponent_half(a); }

inline F32 gpualu_f32_max(F32 a, F32 b) { return soft_max(kF32, a, b); }
inline F32 gpualu_f32_max_num(F32 a, F32 b) { return soft_max_num(kF32, a, b); }
inline F32 gpualu_f32_min_num(F32 a, F32 b) { return soft_min_num(kF32, a, b); }

// These compare in total order with the zeros equal, and do not single out NaNs; the folders' ordered comparisons
// do.
inline bool gpualu_f16_same(F16 a, F16 b) { return a == b || kF16.is_zero(a | b); }
inline bool gpualu_f32_same(F32 a, F32 b) { return a == b || kF32.is_zero(a | b); }
inline bool gpualu_f32_le(F32 a, F32 b) {
  return kF32.is_zero(a | b) || soft_order_key(kF32, a) <= soft_order_key(kF32, b);
}
inline bool gpualu_f32_lt(F32 a, F32 b) { return !gpualu_f32_le(b, a); }

// The output clamps. A NaN becomes the lower bound.
constexpr F32 gpualu_f32_clamp_m1_1(F32 a) {
  return cmpbep_f32_is_nan(a) ? kF32MinusOne : gpualu_f32_copysign(std::min(cmpbep_f32_abs(a), kF32One), a);
}
constexpr F32 gpualu_f32_clamp_nonneg(F32 a) { return a > kF32Infinity ? 0 : a; }
constexpr F32 gpualu_f32_clamp_0_1(F32 a) { return std::min(gpualu_f32_clamp_nonneg(a), kF32One); }

constexpr int32_t gpualu_sat_add_s32(int32_t a, int32_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
}

}  // namespace quor::gpu
