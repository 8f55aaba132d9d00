#pragma once

#include "gpu/arith/primitives.h"
#include "gpu/isa/enumerations.h"

// The table instructions of the GPU, from which the sequences of math_functions.h start.
namespace quor::gpu {

// About one unit in the last place, from a cubic for each segment of the significand.
F32 gpualu_f32_rcp_table(F32 a);
F32 gpualu_f32_rsqrt_table(F32 a);
// The same as instructions, which take and give subnormals as zero.
F32 gpualu_f32_rcp_flushed(F32 a);
F32 gpualu_f32_rsqrt_flushed(F32 a);
// 2^(a / 2^24), or `nan` if that is a NaN.
F32 gpualu_exp2_fixed(int32_t a, F32 nan);
// log2(m) / (m - 1) for the centred mantissa m of `a`.
F32 gpualu_log2_table(F32 a);

// About 13 bits, in (1, 2], of a function of the mantissa alone: that in [0.5, 1), in [0.25, 1), and 2 / cbrt of that
// in [1, 2).
F32 gpualu_f32_rcp_estimate(F32 a);
F32 gpualu_f32_rsqrt_estimate(F32 a, bool for_rsqrt);
F32 gpualu_f32_rcbrt_estimate(F32 a);
// 1 / cbrt(a) is about rcbrt_estimate * exp_factor * 2^exp_third.
F32 gpualu_cbrt_exp_factor(F32 a);
int32_t gpualu_cbrt_exp_third(F32 a);

// A reciprocal r, of few bits, of the centred mantissa; and log2(1 / r) and ln(1 / r), whole or in two parts.
F32 gpualu_log_rcp_table(F32 a);
F32 gpualu_log2_table_value(F32 a);
F32 gpualu_pow_log_table_hi(F32 a);
F32 gpualu_pow_log_table_lo(F32 a);
F32 gpualu_ln_table_value(F32 a);
F32 gpualu_ln_table_hi(F32 a);
F32 gpualu_ln_table_lo(F32 a);

// 2^(i / 16) for the low four bits i of `a`; that times 2^-64; and what rounding took from it.
F32 gpualu_exp2_frac_table(F32 a);
F32 gpualu_exp2_frac_table_small(F32 a);
F32 gpualu_exp2_frac_table_error(F32 a);

// The table that FLOG_TABLE and FEXP_TABLE read under their variants. `has(code)` says whether the instruction carries
// a variant. The table reaches `take` as a template argument, so that one caller applies it at once and another builds
// a routine around it: `take.template operator()<gpualu_ln_table_hi>()`.
template <class Has, class Take>
constexpr auto with_logarithm_table(Has has, Take take) {
  if (has(isa::ModId::red)) return take.template operator()<gpualu_log_rcp_table>();
  const bool natural = has(isa::ModId::natural);
  if (has(isa::ModId::high))
    return natural ? take.template operator()<gpualu_ln_table_hi>()
                   : take.template operator()<gpualu_pow_log_table_hi>();
  if (has(isa::ModId::low))
    return natural ? take.template operator()<gpualu_ln_table_lo>()
                   : take.template operator()<gpualu_pow_log_table_lo>();
  return natural ? take.template operator()<gpualu_ln_table_value>()
                 : take.template operator()<gpualu_log2_table_value>();
}

template <class Has, class Take>
constexpr auto with_exponential_table(Has has, Take take) {
  if (has(isa::ModId::low)) return take.template operator()<gpualu_exp2_frac_table_error>();
  return has(isa::ModId::small) ? take.template operator()<gpualu_exp2_frac_table_small>()
                                : take.template operator()<gpualu_exp2_frac_table>();
}

// Sine and cosine of k * pi / 32, where k is the low six bits of an `a` in [2^19, 2^20).
F32 gpualu_sin_step_table(F32 a);
F32 gpualu_cos_step_table(F32 a);
// The same, for any finite `a`, at nearby angles whose sines are floats almost exactly; and how far off these are,
// times 2^24.
F32 gpualu_sinpi_sin_table(F32 a);
F32 gpualu_sinpi_cos_table(F32 a);
F32 gpualu_sinpi_correction(F32 a);

// For atan2(y, x): a reference ratio near |y / x| as a half above a 16-bit scale that keeps both in range; the ratio's
// arc tangent; and the two operands scaled.
uint32_t gpualu_atan2_reduce(F32 y, F32 x);
F32 gpualu_atan2_offset(F32 y, F32 x);
F32 gpualu_ldexp_atan_y(F32 y, int32_t scale, Rounding mode = kNearest);
F32 gpualu_ldexp_atan_x(F32 x, int32_t scale, Rounding mode = kNearest);

// x^y where a rule gives it; otherwise a marker, with the result's sign, that `gpualu_pow_fixup` replaces by
// `computed`.
enum class PowerKind { Pow = 0, Powr = 2 };
F32 gpualu_pow_special(PowerKind kind, F32 x, F32 y);
F32 gpualu_pow_fixup(F32 computed, F32 special);

}  // namespace quor::gpu
