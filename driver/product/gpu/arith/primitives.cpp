/*
 * Builds scaled arithmetic and the operand splits for logarithms and square roots on the
 * soft-float routines. Each split takes its mantissa by scaling the operand down by the exponent
 * its partner returns, so the two must change together.
 */
#include "gpu/arith/primitives.h"

namespace quor::gpu {
namespace {

constexpr int32_t kMaxScale = 512;

// The clamp loses nothing: the smallest nonzero product, 2^-298, overflows when scaled by 2^512,
// and the largest, below 2^256, underflows at 2^-512.
SoftResult scaled(int32_t n, Rounding mode) { return {kF32, mode, std::clamp(n, -kMaxScale, kMaxScale)}; }

bool has_exponent(F32 a) { return kF32.is_finite(a) && !kF32.is_zero(a); }

}  // namespace

F64 gpualu_f64_mul(F64 a, F64 b, Rounding mode, F64 word) {
  return soft_mul(kF64, a, b, {kF64, mode}, word | ((a ^ b) & kF64.sign_bit()));
}

F32 gpualu_f32_add_scale(F32 a, F32 b, int32_t n, Rounding mode, F32 word) {
  return soft_add(kF32, a, b, scaled(n, mode), word);
}

F32 gpualu_f32_mul_scale(F32 a, F32 b, int32_t n, Rounding mode, F32 word) {
  return soft_mul(kF32, a, b, scaled(n, mode), word);
}

F32 gpualu_f32_fma_scale(F32 a, F32 b, F32 c, int32_t n, Rounding mode, F32 sum_word, F32 product_word) {
  return soft_fma(kF32, a, b, c, scaled(n, mode), product_word, sum_word);
}

F32 gpualu_f32_mul_scale_zero_inf(F32 a, F32 b, int32_t n, Rounding mode, F32 word) {
  bool zero_times_infinity = (kF32.is_zero(a) && cmpbep_f32_is_inf(b)) || (cmpbep_f32_is_inf(a) && kF32.is_zero(b));
  return zero_times_infinity ? a : gpualu_f32_mul_scale(a, b, n, mode, word);
}

F32 gpualu_f32_fma_scale_zero(F32 a, F32 b, F32 c, int32_t n, Rounding mode, F32 sum_word, F32 product_word) {
  // The product becomes a zero with the product's sign, so an infinite or NaN other factor is
  // dropped, while c is still scaled and rounded.
  if (kF32.is_zero(a) || kF32.is_zero(b)) return gpualu_f32_add_scale((a ^ b) & kF32SignBit, c, n, mode, sum_word);
  return gpualu_f32_fma_scale(a, b, c, n, mode, sum_word, product_word);
}

int32_t gpualu_f32_exponent_centred(F32 a) {
  if (!has_exponent(a)) return 0;
  // The top fraction bit is clear for mantissas in [0.5, 0.75). So 5 = 0.625 * 2^3 gets the
  // exponent 2 and the centred mantissa 1.25.
  bool below_three_quarters = !(gpualu_f32_frexp_mantissa(a) & kF32.quiet_bit());
  return gpualu_f32_frexp_exponent(a) - below_three_quarters;
}

F32 gpualu_f32_mantissa_centred(F32 a) {
  if (cmpbep_f32_is_inf(a)) return gpualu_f32_copysign(kF32One, a);
  return gpualu_f32_ldexp(a, -gpualu_f32_exponent_centred(a));
}

// The shift rounds down for negative sums as well: 0.125 = 0.5 * 2^-2 gives -1 and the mantissa
// 0.5, where a division would give 0 and leave 0.125, below the range.
int32_t gpualu_f32_exponent_half(F32 a) { return has_exponent(a) ? (gpualu_f32_frexp_exponent(a) + 1) >> 1 : 0; }

F32 gpualu_f32_mantissa_even_exp(F32 a) { return gpualu_f32_ldexp(a, -2 * gpualu_f32_exponent_half(a)); }

}  // namespace quor::gpu
