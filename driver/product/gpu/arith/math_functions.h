#pragma once

#include <array>
#include <span>

#include "gpu/arith/primitives.h"
#include "gpu/products/features.h"

// The mathematical functions, as the instruction sequences that the compiler emits for them compute them. Folding a
// call with these gives the bits that running it would.
namespace quor::gpu {

// Which sequences a GPU runs. A plain value: make one where it is needed.
struct GpuAluModel {
  bool hasTable2 = true;  // The GPU has the second-generation table instructions.
};

// The sequences of a GPU with these features.
constexpr GpuAluModel gpualu_model_create(const cmpbep_hw_features& features) {
  return {features.has(Feature::ISA_implements_instructions_table2)};
}

F32 gpualu_rcp(F32 x, bool has_table2);
F32 gpualu_rsqrt(F32 x, bool has_table2);
F32 gpualu_log2(F32 x, bool has_table2);
F32 gpualu_exp2(F32 x, bool has_table2);
inline F32 gpualu_model_rcp(F32 x, GpuAluModel model) { return gpualu_rcp(x, model.hasTable2); }
inline F32 gpualu_model_rsqrt(F32 x, GpuAluModel model) { return gpualu_rsqrt(x, model.hasTable2); }
inline F32 gpualu_model_log2(F32 x, GpuAluModel model) { return gpualu_log2(x, model.hasTable2); }
inline F32 gpualu_model_exp2(F32 x, GpuAluModel model) { return gpualu_exp2(x, model.hasTable2); }
// e^x and ln(x) as they run where denormals may be flushed: through the second-generation tables when the GPU has them.
F32 gpualu_model_exp(F32 x, GpuAluModel model);
F32 gpualu_model_ln(F32 x, GpuAluModel model);

// An estimate and one Newton-Raphson step, on every GPU. These handle subnormals.
F32 gpualu_rcp_newton(F32 x);
F32 gpualu_rsqrt_newton(F32 x);
F32 gpualu_sqrt(F32 x);
F32 gpualu_cbrt(F32 x);

F32 gpualu_exp(F32 x);
F32 gpualu_exp2_poly(F32 x);
F32 gpualu_ln(F32 x);
F32 gpualu_pow(F32 x, F32 y);
F32 gpualu_powr(F32 x, F32 y);

// Shorter sequences of about half precision.
F32 gpualu_exp_fast(F32 x);
F32 gpualu_exp2_fast(F32 x);
F32 gpualu_ln_fast(F32 x);
F32 gpualu_log2_fast(F32 x);
F32 gpualu_rsqrt_fast(F32 x);
F32 gpualu_sqrt_fast(F32 x);

F16 gpualu_f16_rcp(F16 x);
F16 gpualu_f16_sqrt(F16 x);
// `for_rsqrt` chooses the NaN that a negative operand gives.
F16 gpualu_f16_rsqrt(F16 x, bool for_rsqrt = false);

F32 gpualu_sin(F32 x, bool precise);
F32 gpualu_cos(F32 x, bool precise);

// Above 39086 the precise sine and cosine reduce |x| by its product with 2/pi in four floats of 23 bits each, which
// depend on the exponent of |x|: scaled so that the product counts quarter turns in units of 2^-63, and starting at
// the bit of 2/pi whose product weighs 2^64, as the bits above it add whole turns only. The code reads them from a
// table with a row for each exponent field from that of 39086 on.
using TwoOverPiWords = std::array<F32, 4>;
inline constexpr uint32_t kTwoOverPiFirstField = 142;
std::span<const TwoOverPiWords> gpualu_two_over_pi_rows();
// The row of a magnitude, which the first row stands in for below it.
const TwoOverPiWords& gpualu_two_over_pi_words(F32 magnitude);

F32 gpualu_sinpi_cospi(F32 x, bool want_sine);
F32 gpualu_asin(F32 x);
F32 gpualu_acos(F32 x);
F32 gpualu_atan(F32 x);
F32 gpualu_atan2(F32 y, F32 x);

// What the front-end evaluates the shading language's built-in functions with.
inline F32 cmpbep_ref_sin(F32 x) { return gpualu_sin(x, true); }
inline F32 cmpbep_ref_cos(F32 x) { return gpualu_cos(x, true); }
inline F32 cmpbep_ref_asin(F32 x) { return gpualu_asin(x); }
inline F32 cmpbep_ref_acos(F32 x) { return gpualu_acos(x); }
inline F32 cmpbep_ref_atan(F32 x) { return gpualu_atan(x); }
inline F32 cmpbep_ref_atan2(F32 y, F32 x) { return gpualu_atan2(y, x); }
inline F32 cmpbep_ref_exp(F32 x) { return gpualu_exp(x); }
inline F32 cmpbep_ref_exp2(F32 x) { return gpualu_exp2_poly(x); }
inline F32 cmpbep_ref_log(F32 x) { return gpualu_ln(x); }
inline F32 cmpbep_ref_sqrt(F32 x) { return gpualu_sqrt(x); }
inline F16 cmpbep_ref_f16_rcp(F16 x) { return gpualu_f16_rcp(x); }
F32 cmpbep_ref_sinh(F32 x);
F32 cmpbep_ref_cosh(F32 x);
F32 cmpbep_ref_tanh(F32 x, GpuAluModel model);
F32 cmpbep_ref_asinh(F32 x);
F32 cmpbep_ref_acosh(F32 x);
F32 cmpbep_ref_atanh(F32 x, GpuAluModel model);

}  // namespace quor::gpu
