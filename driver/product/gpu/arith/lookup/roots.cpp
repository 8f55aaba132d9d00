#include "gpu/arith/estimates.h"
#include "gpu/arith/lookup/functions.h"
#include "gpu/arith/tables/segments.h"

namespace quor::gpu {
namespace {

bool has_root_by_table(F32 x) { return x != 0 && x < kF32Infinity; }

// Applies a single-precision estimate to the top of a double's mantissa. `step` is 2 for a square root.
F64 estimate_double(F64 x, F32 (*estimate)(F32), int step) {
  if (cmpbep_f64_is_nan(x)) return cmpbep_f64_quiet_nan(x);
  if (cmpbep_f64_is_denormal(x)) x = cmpbep_f64_copysign(0, x);
  int exponent = gpualu_f64_frexp_exponent(x) & -step;
  F32 mantissa = gpualu_f64_to_f32(gpualu_f64_ldexp(x, -exponent), Rounding::TowardZero);
  F64 result = gpualu_f64_ldexp(gpualu_f32_to_f64(estimate(mantissa)), -exponent / step);
  return cmpbep_f64_is_denormal(result) ? cmpbep_f64_copysign(0, result) : result;
}

}  // namespace

F32 cmpbep_lut_sqrt(F32 x) {
  if (cmpbep_f32_is_nan(x)) return cmpbep_f32_quiet_nan(x);
  if (!has_root_by_table(x)) return kF32.is_zero(x) || x == kF32Infinity ? x : kNanSqrtOfNegative;
  Normalised value(x);
  uint32_t significand = segment_polynomial(kSqrtRows, 6, value.parity_and_fraction(), kF32.fraction_bits + 1) >> 4;
  return assemble((value.exponent + kF32.bias() - 2) >> 1, significand);
}

F32 cmpbep_lut_cbrt(F32 x) {
  if (!has_root_by_table(cmpbep_f32_abs(x))) return cmpbep_f32_is_nan(x) ? cmpbep_f32_quiet_nan(x) : x;
  // The rows are for 4, 2 and 1 times the significand. The offset keeps the division from rounding up.
  constexpr int kRowsInAGroup = 16;
  constexpr int kOffset = 3 * kF32.bias();
  Normalised value(x);
  int exponent = value.exponent - kF32.bias() + kOffset;
  uint32_t significand =
      segment_polynomial(kCbrtRows + (2 - exponent % 3) * kRowsInAGroup, 4, value.fraction, kF32.fraction_bits) >> 4;
  return gpualu_f32_copysign(assemble(exponent / 3 - 1, significand), x);
}

LutLanes cmpbep_lut_sqrt_begin(F32 x) {
  return has_root_by_table(x) ? LutLanes{kRoundSqrt, x, cmpbep_lut_sqrt(x)} : final_record(cmpbep_lut_sqrt(x));
}

F32 cmpbep_lut_sqrt_round(Rounding mode, F32 x, F32 estimate) {
  // Positive doubles are ordered as their bits are.
  F64 square = gpualu_f32_to_f64(x);
  F32 root = estimate + 1;
  while (root > estimate - 2 && gpualu_f32_mul_wide(root, root) > square) --root;
  if (mode == Rounding::Up) return root + (gpualu_f32_mul_wide(root, root) != square);
  return root + (mode == kNearest && gpualu_f32_mul_wide(root, root + 1) < square);
}

// 2^1022: the reciprocal of any larger magnitude, infinity included, is below the smallest normal double, and the
// double form gives zero for it even where the table's estimate comes out at the smallest normal.
inline constexpr F64 kLargestWithNormalReciprocal = 0x7fd0000000000000;

F64 cmpbep_lut_f64_rcp(F64 x) {
  const F64 sign = x & kF64.sign_bit();
  if (!cmpbep_f64_is_nan(x) && (x ^ sign) > kLargestWithNormalReciprocal) return sign;
  return estimate_double(x, gpualu_f32_rcp_table, 1);
}

F64 cmpbep_lut_f64_rsqrt(F64 x) { return estimate_double(x, gpualu_f32_rsqrt_table, 2); }

}  // namespace quor::gpu
