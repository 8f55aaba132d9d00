/*
 * Chooses the routines that work on two half-precision values packed in a 32-bit lane. Arithmetic
 * widens both halves to floats, computes on the host and narrows the results; a result that is not
 * finite sends the lane to an exact routine that works on the bits. Minimum and maximum order the
 * halves as integers instead and fall back on NaNs. Operations without a fast form run exactly,
 * lane by lane.
 */
#include "gpu/arith/primitives.h"
#include "simulator/core/routines/half_float.h"
#include "simulator/core/routines/routines.h"

namespace quor::sim {
namespace {

using namespace gpu;

// Applies float(float a, float b, float c) to both halves, and narrows the results.
template <auto kOperation>
Attempt on_host(Inputs in) {
  // half_value looks at the low 16 bits alone, so the lower half needs no mask. The pair shares
  // one flag: an infinity or NaN in either half has both halves computed again.
  return narrow_pair(kOperation(half_value(in.a), half_value(in.b), half_value(in.c)),
                     kOperation(half_value(in.a >> 16), half_value(in.b >> 16), half_value(in.c >> 16)));
}

// Applies F16(F16 a, F16 b, F16 c, Rounding) to both halves.
template <auto kOperation>
uint32_t exactly(Inputs in) {
  auto half = [&](F16 a, F16 b, F16 c) { return suppressed(in.mode, kF16, kOperation(a, b, c, in.mode.rounding)); };
  return packed<F16>(half, in.a, in.b, in.c);
}

// Rounds to odd, so that narrowing the result rounds only once. The product of two halves is exact in a float.
float fma_to_odd(float a, float b, float c) {
  // The products of halves lie between 2^-48 and 2^32, or are zero, so this neither overflows nor
  // underflows.
  float product = a * b;
  float sum = product + c;
  float addend_part = sum - product;
  // The exact rounding error of the sum, by the two-sum method. It relies on the compiler keeping
  // the order of these operations.
  float error = (product - (sum - addend_part)) + (c - addend_part);
  // An error of opposite sign means that the sum was rounded away from zero, so one step back in
  // the bits truncates it. For 2 - 2^-24 the sum is 2.0 and the error negative: 0x40000000 becomes
  // 0x3fffffff.
  uint32_t truncated = to_bits(sum) - ((to_bits(sum) ^ to_bits(error)) >> 31);
  // Setting the last bit marks the sum as inexact. For infinities the error is a NaN, the
  // comparison fails and the sum passes as it is.
  return std::abs(error) > 0 ? to_float(truncated | 1) : sum;
}

// Maps the bits to integers that order as the values do, with -0 just below +0: 0x8000 gives -1
// and 0x0000 gives 0. NaNs fall beyond the infinity of their sign.
int32_t order_key(F16 bits) { return bits & kHalfSign ? ~static_cast<int32_t>(bits & ~kHalfSign) : bits; }
bool has_nan(uint32_t pair) {
  return ((pair & (kHalfSign - 1)) > kHalfInfinity) | ((pair >> 16 & (kHalfSign - 1)) > kHalfInfinity);
}

template <auto kOperation>
uint32_t binary(Inputs in) {
  return packed<F16>([](F16 a, F16 b) { return kOperation(kF16, a, b); }, in.a, in.b);
}

template <auto kOperation>
uint32_t unary(Inputs in) {
  return packed<F16>([](F16 a) { return kOperation(kF16, a); }, in.a);
}

template <bool kLarger, auto kPropagating, auto kSuppressing>
Routine select_extreme(const Step& step) {
  constexpr auto attempt = [](Inputs in) {
    // Equal keys mean equal bits, so it does not matter which of the two is returned then.
    auto choose = [](F16 a, F16 b) { return (order_key(a) > order_key(b)) == kLarger ? a : b; };
    return Attempt{packed<F16>(choose, in.a, in.b), static_cast<bool>(!has_nan(in.a) & !has_nan(in.b))};
  };
  return step.modifiers.has(ModId::nan_propagate) ? lanewise<attempt, binary<kPropagating>>()
                                                  : lanewise<attempt, binary<kSuppressing>>();
}

Routine select_round(const Step& step) {
  constexpr auto exact = [](Inputs in) {
    return packed<F16>([&](F16 a) { return gpualu_f16_round_integral(a, in.mode.rounding); }, in.a);
  };
  // The floor of a finite half is itself a half, so narrowing it loses nothing.
  if (step.mode.rounding == Rounding::Down)
    return lanewise<on_host<[](float a, float, float) { return std::floor(a); }>, exact>();
  return lane_by_lane<exact>;
}

uint32_t multiply_and_scale(Inputs in) {
  bool left = in.mode.flip;
  // Zero times infinity yields the first operand when `left` was given. Both halves share the
  // signed scale in the third source, and the rounding is to nearest whatever the mode says.
  auto half = [&](F16 a, F16 b) -> F16 {
    if (left && ((kF16.is_zero(a) && kF16.is_infinite(b)) || (kF16.is_infinite(a) && kF16.is_zero(b)))) return a;
    return soft_mul(kF16, a, b, {kF16, kNearest, static_cast<int32_t>(in.c)}, kF16.product_word());
  };
  return packed<F16>(half, in.a, in.b);
}

uint32_t compare_halves(Inputs in) {
  return packed<F16>([&](F16 a, F16 b) { return compare(in.mode, half_value(a), half_value(b)); }, in.a, in.b);
}

}  // namespace

Routine select_half_precision(Opcode operation, Step& step) {
  switch (operation) {
    case Opcode::FMA_V2F16:
      return rounded<on_host<fma_to_odd>,
                     exactly<[](F16 a, F16 b, F16 c, Rounding mode) { return gpualu_f16_fma(a, b, c, mode); }>>(step);
    case Opcode::FMUL_V2F16:
      return rounded<on_host<[](float a, float b, float) { return a * b; }>,
                     exactly<[](F16 a, F16 b, F16, Rounding mode) { return gpualu_f16_mul(a, b, mode); }>>(step);
    case Opcode::FADD_V2F16:
      // A float has 24 bits of precision, twice the 11 of a half plus 2, which is enough that
      // rounding the sum first to a float and then to a half gives the same as rounding once.
      return rounded<on_host<[](float a, float b, float) { return a + b; }>,
                     exactly<[](F16 a, F16 b, F16, Rounding mode) { return gpualu_f16_add(a, b, mode); }>>(step);
    case Opcode::FABSNEG_V2F16: return copy_routine();
    case Opcode::FMIN_V2F16: return select_extreme<false, soft_min, soft_min_num>(step);
    case Opcode::FMAX_V2F16: return select_extreme<true, soft_max, soft_max_num>(step);
    case Opcode::FCMP_V2F16:
      // With `total` the order keys are compared in place of the values, so -0 and +0 differ and
      // NaNs have a place in the order.
      if (!step.modifiers.has(ModId::total)) return lanewise<compare_halves>();
      return lanewise<[](Inputs in) {
        return packed<F16>([&](F16 a, F16 b) { return compare(in.mode, order_key(a), order_key(b)); }, in.a, in.b);
      }>();
    case Opcode::CSEL_V2F16:
      return lanewise<[](Inputs in) { return (in.c & compare_halves(in)) | (in.e & ~compare_halves(in)); }>();
    case Opcode::FROUND_V2F16: return select_round(step);
    case Opcode::FREXPM_V2F16: return lane_by_lane<unary<soft_frexp_mantissa>>;
    case Opcode::FREXPE_V2F16: return lane_by_lane<unary<soft_frexp_exponent>>;
    case Opcode::LDEXP_V2F16:
      return lane_by_lane<[](Inputs in) {
        return packed<int16_t>([&](int16_t a, int16_t n) { return gpualu_f16_ldexp(a, n, in.mode.rounding); }, in.a,
                               in.b);
      }>;
    case Opcode::FMUL_RSCALE_V2F16:
      // Has to be set at selection, as multiply_and_scale sees the mode but not the modifiers.
      step.mode.flip = step.modifiers.has(ModId::left);
      return lane_by_lane<multiply_and_scale>;
    default: return nullptr;
  }
}

}  // namespace quor::sim
