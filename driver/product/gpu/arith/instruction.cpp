/*
 * Evaluates single shader instructions on constant operands. A record collects its sources through
 * `push`; `evaluate` then sorts the modifiers into an output clamp and variants, lets `compute`
 * pick the arithmetic by opcode, and writes the clamped result to the caller's slot. Operands and
 * results are raw 32-bit patterns, read as float or integer as the opcode requires. After
 * `evaluate` a record must go through `init` before it can compute again.
 */
#include "gpu/arith/instruction.h"

#include <algorithm>

#include "cutils/assert.h"
#include "gpu/arith/estimates.h"
#include "gpu/isa/modifiers.h"

namespace quor::gpu {
namespace {

using isa::ModId;
using isa::Opcode;

using Variants = std::initializer_list<ModId>;

int32_t as_signed(uint32_t value) { return static_cast<int32_t>(value); }

// A shift reads only the low bits of its count, enough for the width of a register.
constexpr uint32_t kShiftCountMask = kRegisterBits - 1;

bool is_output_clamp(ModId code) { return isa::getModifierFamily(isa::FamId::clamp).has(code); }

// Any code that is not a clamp returns the value unchanged, so `evaluate` can call this without a
// test.
F32 clamped(F32 value, ModId clamp) {
  switch (clamp) {
    case ModId::clamp_0_inf: return gpualu_f32_clamp_nonneg(value);
    case ModId::clamp_m1_1: return gpualu_f32_clamp_m1_1(value);
    case ModId::clamp_0_1: return gpualu_f32_clamp_0_1(value);
    default: return value;
  }
}

bool has(Variants pair, ModId code) { return std::ranges::find(pair, code) != pair.end(); }

// `log` is tested first and wins if both variants are present.
F32 mantissa(F32 a, Variants pair) {
  if (has(pair, ModId::log)) return gpualu_f32_mantissa_centred(a);
  if (has(pair, ModId::sqrt)) return gpualu_f32_mantissa_even_exp(a);
  return gpualu_f32_frexp_mantissa(a);
}

// Matches the whole set of variants, unlike `mantissa`, so an extra code changes the case. {none,
// neg} counts as {neg}; `log` alone, and any set not listed, reaches the last line.
int32_t exponent(F32 a, Variants pair) {
  if (gpualu_modifier_sets_equal(pair, {})) return gpualu_f32_frexp_exponent(a);
  if (gpualu_modifier_sets_equal(pair, {ModId::neg})) return gpualu_f32_exponent_negated(a);
  if (gpualu_modifier_sets_equal(pair, {ModId::sqrt})) return gpualu_f32_exponent_half(a);
  if (gpualu_modifier_sets_equal(pair, {ModId::sqrt, ModId::neg})) return gpualu_f32_exponent_half_negated(a);
  if (gpualu_modifier_sets_equal(pair, {ModId::log, ModId::neg})) return -gpualu_f32_exponent_centred(a);
  return gpualu_f32_exponent_centred(a);
}

uint32_t compute(Opcode opcode, const std::array<uint32_t, 4>& source, Variants pair) {
  const uint32_t a = source[0], b = source[1], c = source[2], d = source[3];
  // Both lambdas serve the table helpers below: `carries` tells whether a variant is present, and
  // `applied_to_a` takes a table function as its template argument and calls it on the first
  // source.
  const auto carries = [pair](ModId code) { return has(pair, code); };
  const auto applied_to_a = [a]<auto kTable>()->F32 { return kTable(a); };
  switch (opcode) {
    case Opcode::FADD_F32: return gpualu_f32_add(a, b);
    case Opcode::FADD_RSCALE_F32: return gpualu_f32_add_scale(a, b, as_signed(c));
    case Opcode::FADD_LSCALE_F32: return gpualu_f32_add(a, gpualu_f32_centred_if_normal(b));
    case Opcode::FMUL_F32: return gpualu_f32_mul(a, b);
    case Opcode::FMUL_RSCALE_F32:
      return has(pair, ModId::left) ? gpualu_f32_mul_scale_zero_inf(a, b, as_signed(c))
                                    : gpualu_f32_mul_scale(a, b, as_signed(c));
    case Opcode::FMA_F32: return gpualu_f32_fma(a, b, c);
    case Opcode::FMA_RSCALE_F32:
      return has(pair, ModId::n) ? gpualu_f32_fma_scale_zero(a, b, c, as_signed(d))
                                 : gpualu_f32_fma_scale(a, b, c, as_signed(d));
    case Opcode::FMAX_F32: return has(pair, ModId::nan_propagate) ? gpualu_f32_max(a, b) : gpualu_f32_max_num(a, b);
    case Opcode::LDEXP_F32: return gpualu_f32_ldexp(a, as_signed(b));
    case Opcode::FREXPM_F32: return mantissa(a, pair);
    case Opcode::FREXPE_F32: return exponent(a, pair);
    case Opcode::F32_TO_S32: return gpualu_f32_to_s32(a, kNearest);
    case Opcode::S32_TO_F32: return gpualu_s32_to_f32(as_signed(a));
    case Opcode::FRCP_APPROX_F32: return gpualu_f32_rcp_estimate(a);
    case Opcode::FRCP_F32: return gpualu_f32_rcp_flushed(a);
    case Opcode::FRSQ_APPROX_F32: return gpualu_f32_rsqrt_estimate(a, true);
    case Opcode::FRSQ_F32: return gpualu_f32_rsqrt_flushed(a);
    case Opcode::FEXP_TABLE: return with_exponential_table(carries, applied_to_a);
    case Opcode::FEXP_F32: return gpualu_exp2_fixed(as_signed(a), b);
    case Opcode::FLOGD_F32: return gpualu_log2_table(a);
    case Opcode::FLOG_TABLE: return with_logarithm_table(carries, applied_to_a);
    // Unsigned subtraction wraps, which gives the two's complement result for signed operands too:
    // 0 - 1 is 0xffffffff.
    case Opcode::ISUB_I32: return a - b;
    // The shift is made on the signed value so that the sign bit is copied in: 0xfffffff8 by 1
    // gives 0xfffffffc. Masking keeps the count below the register width, beyond which a C++ shift
    // is undefined.
    case Opcode::ARSHIFT_I32: return static_cast<uint32_t>(as_signed(a) >> (b & kShiftCountMask));
    default: QUOR_UNREACHABLE("an instruction without an arithmetic model");
  }
}

}  // namespace

// Resetting the count sends the next operand to slot 0. The old operand words stay until they are
// overwritten, so a step must push every source that its opcode reads.
void GpuAluInstr::init(Opcode opcode, F32* result) {
  opcode_ = opcode;
  result_ = result;
  count_ = 0;
  spent_ = false;
}

GpuAluInstr& GpuAluInstr::push(uint32_t value) {
  QUOR_ASSERT(count_ < kMaxOperands);
  operands_[count_++] = value;
  return *this;
}

GpuAluInstr& GpuAluInstr::evaluate(ModId modifier, ModId variant) {
  QUOR_ASSERT(!spent_ && result_);
  // A clamp is kept out of the variants: {clamp, neg} would not equal {neg} in `exponent` and
  // would select the wrong case.
  const bool clamps = is_output_clamp(modifier);
  const uint32_t value = clamps ? evaluateRaw(variant) : evaluateRaw(modifier, variant);
  *result_ = clamped(value, modifier);
  // Set only after the computation, because `evaluateRaw` asserts that the record is not yet
  // spent.
  spent_ = true;
  return *this;
}

// Leaves the record unspent, so it can be called repeatedly with different variants, and before
// `evaluate`.
uint32_t GpuAluInstr::evaluateRaw(ModId variant, ModId second) const {
  QUOR_ASSERT(!spent_);
  return compute(opcode_, operands_, {variant, second});
}

uint32_t gpualu_source_modifier(uint32_t value, ModId code) {
  switch (code) {
    // The cast drops the upper half: 0x12343c00 is read as 0x3c00, which is 1.0, and gives
    // 0x3f800000.
    case ModId::h0: return gpualu_f16_to_f32(static_cast<F16>(value));
    case ModId::neg: return f32_neg(value);
    default: return value;
  }
}

bool gpualu_modifier_sets_equal(std::initializer_list<ModId> a, std::initializer_list<ModId> b) {
  const auto same_count = [&](ModId code) {
    return code == ModId::none || std::ranges::count(a, code) == std::ranges::count(b, code);
  };
  // Both directions are needed: with `a` empty and `b` = {neg} the first test passes for want of
  // elements, and only the second finds the difference.
  return std::ranges::all_of(a, same_count) && std::ranges::all_of(b, same_count);
}

}  // namespace quor::gpu
