#include "gpu/arith/math_functions.h"

#include <algorithm>
#include <bit>

#include "gpu/arith/estimates.h"
#include "gpu/arith/ieee_float.h"
#include "gpu/arith/instruction.h"
#include "gpu/arith/tables/segments.h"

namespace quor::gpu {
namespace {

consteval F32 bits(float value) { return std::bit_cast<F32>(value); }

constexpr F32 kHalf = bits(0.5f);
constexpr F32 kThird = bits(1.0f / 3);
constexpr F32 kPi = 0x40490fdb;
constexpr F32 kHalfPi = 0x3fc90fdb;
constexpr F32 kTwoOverPi = 0x3f22f983;
constexpr F32 kLn2 = 0x3f317218;
constexpr F32 kLog2E = 0x3fb8aa3b;
constexpr F32 kLog2ERest = 0x32a57060;

// The fraction bits of the fixed-point exponent that the exponential instruction takes.
constexpr int32_t kFixedPointBits = 24;

// Adding one of these rounds a number to that unit, and leaves the count of units in the sum's low bits.
constexpr F32 kRoundToOnes = bits(0x1.8p23f);
constexpr F32 kRoundToSixteenths = bits(0x1.8p19f);
constexpr F32 kRoundToThirtySeconds = bits(0x1.8p18f);
// The far reduction of sine and cosine counts quarter turns in units of 2^-63: there, these cut off the products of
// the words of 2/pi and round to steps of pi/32, and the last is the unit in radians, pi 2^-64.
constexpr F32 kCutAt89 = bits(0x1p89f), kCutAt66 = bits(0x1p66f), kCutAt43 = bits(0x1p43f);
constexpr F32 kRoundToSteps = bits(0x1.8p82f);
constexpr F32 kFarUnitRadians = bits(0x1.921fb6p-63f);
// The same for sixteenths, scaled down by 2^kTinyScale so that a clamp to [0, 1] catches what is out of range.
constexpr int32_t kTinyScale = 64;
constexpr F32 kTinyRounder = bits(0x1.8p-45f);
constexpr F32 kSmallRounder = bits(0x1.8p-9f);
constexpr F32 kSmallLog2E = 0x31b8aa3b;     // log2(e) * 2^-28
constexpr F32 kLargeMinusLn2 = 0xcd317218;  // -ln(2) * 2^28
constexpr F32 kRoughLargeMinusLn2 = 0xcd317210;

// The coefficients of the polynomials, named for their function and power.
constexpr F32 kExpSquare = 0x3f00010e, kExpCube = 0x3e2aaacd;
constexpr F32 kExp2Square = 0x3e75fffa, kExp2Cube = 0x3d635635, kRoughExp2Linear = 0x3f316afe;
constexpr F32 kLogSquare = 0xbf0003f0, kLogCube = 0x3eab3200;
constexpr F32 kAtanFifth = 0x3e4b2a00;
constexpr F32 kSineTwelfth = 0x3daaa720;

using isa::ModId;
using isa::Opcode;

// One instruction of a sequence. A scale or a shift is a source like the others, as the instruction reads it.
F32 run(Opcode opcode, std::initializer_list<uint32_t> sources, ModId modifier = ModId::none,
        ModId variant = ModId::none) {
  F32 result;
  GpuAluInstr instruction(opcode, &result);
  for (uint32_t source : sources) instruction.push(source);
  instruction.evaluate(modifier, variant);
  return result;
}
uint32_t scale(int32_t n) { return static_cast<uint32_t>(n); }

F32 neg(F32 a) { return gpualu_source_modifier(a, ModId::neg); }
F32 add(F32 a, F32 b) { return run(Opcode::FADD_F32, {a, b}); }
F32 sub(F32 a, F32 b) { return add(a, neg(b)); }
F32 mul(F32 a, F32 b) { return run(Opcode::FMUL_F32, {a, b}); }
F32 fma(F32 a, F32 b, F32 c) { return run(Opcode::FMA_F32, {a, b, c}); }
F32 add_scale(F32 a, F32 b, int32_t n) { return run(Opcode::FADD_RSCALE_F32, {a, b, scale(n)}); }
F32 mul_scale(F32 a, F32 b, int32_t n) { return run(Opcode::FMUL_RSCALE_F32, {a, b, scale(n)}); }
F32 mul_scale_left(F32 a, F32 b, int32_t n) { return run(Opcode::FMUL_RSCALE_F32, {a, b, scale(n)}, ModId::left); }
F32 fma_scale(F32 a, F32 b, F32 c, int32_t n) { return run(Opcode::FMA_RSCALE_F32, {a, b, c, scale(n)}); }
F32 fma_scale_zero(F32 a, F32 b, F32 c, int32_t n) {
  return run(Opcode::FMA_RSCALE_F32, {a, b, c, scale(n)}, ModId::n);
}
F32 clamp_signed(F32 a) { return gpualu_f32_clamp_m1_1(a); }
F32 clamp_positive(F32 a) { return gpualu_f32_clamp_nonneg(a); }

// The whole part of a number that `rounder` has rounded to sixteenths, whose count lies in the low bits of the sum.
int32_t whole_part(F32 rounded, F32 rounder) {
  constexpr uint32_t kSixteenthBits = 4;
  return static_cast<int32_t>(run(Opcode::ARSHIFT_I32, {run(Opcode::ISUB_I32, {rounded, rounder}), kSixteenthBits}));
}

// (1 + excess) * 2^(the rounded number), but never below x, which passes on a NaN or an infinity.
F32 finish_exponential(F32 x, F32 excess, F32 rounded, F32 rounder) {
  F32 step = run(Opcode::FEXP_TABLE, {rounded});
  F32 power =
      run(Opcode::FMA_RSCALE_F32, {excess, step, step, scale(whole_part(rounded, rounder))}, ModId::clamp_0_inf);
  return run(Opcode::FMAX_F32, {x, power}, ModId::nan_propagate);
}

// 2^r - 1 for a small r.
F32 exp2_excess(F32 r) { return mul(r, fma(fma(r, kExp2Cube, kExp2Square), r, kLn2)); }

// x = (1 + y) * 2^k / r, where y is small and the tables have the logarithm of r.
F32 log_remainder(F32 x) {
  return fma(run(Opcode::FREXPM_F32, {x}, ModId::log), run(Opcode::FLOG_TABLE, {x}, ModId::red), kF32MinusOne);
}
F32 log_exponent(F32 x) { return run(Opcode::S32_TO_F32, {run(Opcode::FREXPE_F32, {x}, ModId::log)}); }

// The error 1 - m * r of an estimate r of 1 / the mantissa m.
F32 reciprocal_error(F32 x, F32 estimate) {
  return fma_scale_zero(run(Opcode::FREXPM_F32, {x}), neg(estimate), kF32One, 0);
}

F32 refined_rsqrt(F32 x, bool for_rsqrt) {
  F32 estimate = gpualu_f32_rsqrt_estimate(x, for_rsqrt);
  F32 error = fma_scale_zero(run(Opcode::FREXPM_F32, {x}, ModId::sqrt), neg(mul(estimate, estimate)), kF32One, -1);
  F32 exponent = run(Opcode::FREXPE_F32, {x}, ModId::sqrt, ModId::neg);
  return run(Opcode::FMA_RSCALE_F32, {error, estimate, estimate, exponent}, ModId::n);
}

// x = the table's angle + remainder.
struct ReducedAngle {
  F32 remainder, sine, cosine;

  explicit ReducedAngle(F32 x) {
    F32 quarter_turns = fma(x, kTwoOverPi, kRoundToSixteenths);
    remainder = fma(sub(quarter_turns, kRoundToSixteenths), neg(kHalfPi), x);
    sine = gpualu_sin_step_table(quarter_turns);
    cosine = gpualu_cos_step_table(quarter_turns);
  }

  // A chord of -value * remainder^2 / 2. The precise sine and cosine do not come here: they reduce the whole range
  // (`FullRangeSine`).
  F32 second_order(F32 value) const { return mul_scale(neg(cmpbep_f32_abs(remainder)), value, -6); }
};

// atan2(y, x) * 2^doublings: the table's angle, and a polynomial in the tangent of what is left.
F32 gpualu_atan2_core(F32 y, F32 x, int32_t doublings) {
  uint32_t reduction = gpualu_atan2_reduce(y, x);
  F32 opposite = cmpbep_f32_abs(gpualu_ldexp_atan_y(y, static_cast<int16_t>(reduction)));
  F32 adjacent = cmpbep_f32_abs(gpualu_ldexp_atan_x(x, static_cast<int16_t>(reduction)));
  F32 ratio = gpualu_f16_to_f32(reduction >> 16);
  F32 denominator = fma(opposite, ratio, adjacent);
  F32 estimate = gpualu_f32_rcp_estimate(denominator);
  F32 inverse = fma(reciprocal_error(denominator, estimate), estimate, estimate);
  F32 tangent = mul_scale(fma(ratio, neg(adjacent), opposite), inverse, gpualu_f32_exponent_negated(denominator));

  F32 square = mul(tangent, tangent);
  F32 series = fma(square, fma(square, kAtanFifth, neg(kThird)), kF32One);
  F32 angle = add(gpualu_atan2_offset(y, x), kF32.is_negative(x) ? neg(kPi) : 0);
  return gpualu_f32_copysign(fma_scale(series, tangent, angle, doublings), y);
}

// atan(y) * 2^doublings.
F32 gpualu_atan_core(F32 y, int32_t doublings) { return gpualu_atan2_core(y, kF32One, doublings); }

struct TwoParts {
  F32 high, low;
};

TwoParts precise_log2(F32 x) {
  F32 y = log_remainder(x);
  F32 series = fma(y, fma(y, fma(y, bits(0.2f), bits(-0.25f)), kThird), neg(kHalf));
  F32 table = add(log_exponent(x), gpualu_pow_log_table_hi(x));
  F32 high = fma(y, kLog2E, table);
  F32 linear = sub(high, table);
  F32 lost = add(fma(y, kLog2E, neg(linear)), gpualu_pow_log_table_lo(x));
  return {high, fma(y, fma(linear, series, kLog2ERest), lost)};
}

F32 gpualu_pow_core(F32 x, F32 y, PowerKind kind) {
  TwoParts log = precise_log2(cmpbep_f32_abs(x));
  F32 whole = sub(fma(log.high, y, kRoundToOnes), kRoundToOnes);
  F32 fraction = fma(log.low, y, fma(log.high, y, neg(whole)));
  F32 rounded = clamp_positive(add(fraction, kRoundToSixteenths));
  F32 excess = exp2_excess(clamp_signed(sub(fraction, sub(rounded, kRoundToSixteenths))));
  F32 step = gpualu_exp2_frac_table(rounded);
  int32_t scale = gpualu_sat_add_s32(whole_part(rounded, kRoundToSixteenths), gpualu_f32_to_s32(whole, kNearest));
  return gpualu_pow_fixup(clamp_positive(fma_scale(excess, step, step, scale)), gpualu_pow_special(kind, x, y));
}

}  // namespace

F32 gpualu_rcp_newton(F32 x) {
  F32 estimate = run(Opcode::FRCP_APPROX_F32, {x});
  F32 exponent = run(Opcode::FREXPE_F32, {x}, ModId::neg);
  return run(Opcode::FMA_RSCALE_F32, {reciprocal_error(x, estimate), estimate, estimate, exponent});
}

F32 gpualu_rsqrt_newton(F32 x) { return refined_rsqrt(x, true); }

F32 gpualu_rcp(F32 x, bool has_table2) { return has_table2 ? run(Opcode::FRCP_F32, {x}) : gpualu_rcp_newton(x); }

F32 gpualu_rsqrt(F32 x, bool has_table2) { return has_table2 ? run(Opcode::FRSQ_F32, {x}) : gpualu_rsqrt_newton(x); }

F32 gpualu_rsqrt_fast(F32 x) {
  return gpualu_f32_ldexp(gpualu_f32_rsqrt_estimate(x, false), gpualu_f32_exponent_half_negated(x));
}

F32 gpualu_sqrt_fast(F32 x) {
  return mul_scale_left(x, gpualu_f32_rsqrt_estimate(x, false), gpualu_f32_exponent_half_negated(x));
}

F32 gpualu_sqrt(F32 x) {
  F32 estimate = gpualu_f32_rsqrt_estimate(x, false);
  F32 mantissa = gpualu_f32_mantissa_even_exp(x);
  F32 root = mul_scale_left(mantissa, estimate, 0);
  F32 error = fma_scale(root, root, neg(mantissa), -1);
  return fma_scale_zero(cmpbep_f32_abs(estimate), neg(error), root, gpualu_f32_exponent_half(x));
}

F16 gpualu_f16_rcp(F16 x) {
  F32 wide = gpualu_f16_to_f32(x);
  return gpualu_f32_to_f16(gpualu_f32_ldexp(gpualu_f32_rcp_estimate(wide), gpualu_f32_exponent_negated(wide)),
                           Rounding::NearestAway);
}

F16 gpualu_f16_rsqrt(F16 x, bool for_rsqrt) {
  F32 wide = gpualu_f16_to_f32(x);
  F32 estimate = gpualu_f32_rsqrt_estimate(wide, for_rsqrt);
  return gpualu_f32_to_f16(gpualu_f32_ldexp(estimate, gpualu_f32_exponent_half_negated(wide)), Rounding::NearestAway);
}

F16 gpualu_f16_sqrt(F16 x) {
  return kF16.is_zero(x) || x == kF16.infinity() ? x : gpualu_f16_mul(x, gpualu_f16_rsqrt(x));
}

F32 gpualu_cbrt(F32 x) {
  F32 estimate = mul(gpualu_f32_rcbrt_estimate(x), gpualu_cbrt_exp_factor(x));
  int32_t scale = gpualu_cbrt_exp_third(x);
  F32 root = mul_scale_left(x, mul(estimate, estimate), 2 * scale);
  F32 inverse = gpualu_f32_ldexp(estimate, scale);
  F32 slope = mul_scale(mul(inverse, inverse), kThird, -2 * scale);
  F32 error = fma(root, fma_scale(root, neg(root), 0, 2 * scale), gpualu_f32_ldexp(x, 2 * scale));
  return fma_scale_zero(slope, error, root, 0);
}

F32 gpualu_exp(F32 x) {
  F32 rounded = gpualu_f32_clamp_0_1(fma(x, kSmallLog2E, kSmallRounder));
  F32 r = clamp_signed(fma(sub(rounded, kSmallRounder), kLargeMinusLn2, x));
  return finish_exponential(x, fma(r, mul(r, fma(r, kExpCube, kExpSquare)), r), rounded, kSmallRounder);
}

F32 gpualu_exp_fast(F32 x) {
  F32 rounded = gpualu_f32_clamp_0_1(fma(x, kSmallLog2E, kSmallRounder));
  return finish_exponential(x, clamp_signed(fma(sub(rounded, kSmallRounder), kRoughLargeMinusLn2, x)), rounded,
                            kSmallRounder);
}

F32 gpualu_exp2_poly(F32 x) {
  F32 rounded = run(Opcode::FADD_RSCALE_F32, {x, kRoundToSixteenths, scale(-kTinyScale)}, ModId::clamp_0_1);
  F32 r = run(Opcode::FADD_F32, {x, neg(add_scale(rounded, neg(kTinyRounder), kTinyScale))}, ModId::clamp_m1_1);
  return finish_exponential(x, exp2_excess(r), rounded, kTinyRounder);
}

// Scales x + 160 into the subnormals, whose bits are then its sixteenths; the other scales undo the 160.
F32 gpualu_exp2_fast(F32 x) {
  F32 biased = gpualu_f32_clamp_0_1(add_scale(x, bits(160), -96));
  F32 sixteenths = gpualu_f32_ldexp(biased, -49);
  F32 line = fma(fma(bits(0x1p49f), neg(sixteenths), biased), kRoughExp2Linear, bits(0x1p-96f));
  return gpualu_f32_max(x, clamp_positive(mul_scale(gpualu_exp2_frac_table_small(sixteenths), line, sixteenths >> 4)));
}

F32 gpualu_exp2(F32 x, bool has_table2) {
  if (!has_table2) return gpualu_exp2_poly(x);
  return run(Opcode::FEXP_F32, {run(Opcode::F32_TO_S32, {run(Opcode::LDEXP_F32, {x, scale(kFixedPointBits)})}), x});
}

F32 gpualu_log2(F32 x, bool has_table2) {
  if (has_table2) {
    return fma(run(Opcode::FLOGD_F32, {x}), run(Opcode::FADD_LSCALE_F32, {kF32MinusOne, x}), log_exponent(x));
  }
  F32 y = log_remainder(x);
  F32 linear = mul(y, kLog2E);
  F32 series = fma(linear, fma(y, kLogCube, kLogSquare), kLog2ERest);
  return add(fma(y, series, linear), add(log_exponent(x), run(Opcode::FLOG_TABLE, {x}, ModId::base2)));
}

F32 gpualu_model_exp(F32 x, GpuAluModel model) {
  if (!model.hasTable2) return gpualu_exp(x);
  return gpualu_exp2_fixed(gpualu_f32_to_s32(mul_scale(x, kLog2E, kFixedPointBits), kNearest), x);
}

F32 gpualu_model_ln(F32 x, GpuAluModel model) {
  return model.hasTable2 ? mul(gpualu_log2(x, /*has_table2=*/true), kLn2) : gpualu_ln(x);
}

F32 gpualu_ln(F32 x) {
  F32 y = log_remainder(x);
  return fma(y, fma(y, fma(y, kLogCube, kLogSquare), kF32One), fma(log_exponent(x), kLn2, gpualu_ln_table_value(x)));
}

F32 gpualu_ln_fast(F32 x) {
  F32 y = log_remainder(x);
  return add(add(y, gpualu_ln_table_value(x)), fma_scale_zero(y, neg(y), mul_scale(log_exponent(x), kLn2, 1), -1));
}

F32 gpualu_log2_fast(F32 x) {
  F32 half = fma_scale_zero(gpualu_f32_mantissa_centred(x), gpualu_log_rcp_table(x), kF32MinusOne, -1);
  return add(fma(fma(half, neg(half), half), gpualu_f32_ldexp(kLog2E, 1), gpualu_log2_table_value(x)), log_exponent(x));
}

F32 gpualu_pow(F32 x, F32 y) { return gpualu_pow_core(x, y, PowerKind::Pow); }

F32 gpualu_powr(F32 x, F32 y) { return gpualu_pow_core(x, y, PowerKind::Powr); }

// sin(|x|) and cos(|x|) of any argument, as the compiler expands them: up to 39086 reduced by pi/2 in three parts,
// above it exactly, by the argument's own window of the bits of 2/pi.
struct FullRangeSine {
  F32 sine, cosine;

  explicit FullRangeSine(F32 x) {
    constexpr F32 kLargeArgument = bits(0x1.315cp15f);
    F32 magnitude = cmpbep_f32_abs(x);
    auto [step, rest] = cmpbep_sf_f32_le(magnitude, kLargeArgument) ? reduce_near(magnitude) : reduce_far(magnitude);
    F32 table_sine = gpualu_sin_step_table(step), table_cosine = gpualu_cos_step_table(step);
    F32 square = mul(rest, rest);
    F32 twelfth = mul(square, kSineTwelfth);
    F32 sine_of_rest = add(rest, neg(fma_scale(rest, twelfth, 0, 1)));
    F32 cosine_minus_one = fma_scale(square, twelfth, neg(square), -1);
    sine = add(fma(table_cosine, sine_of_rest, mul(table_sine, cosine_minus_one)), table_sine);
    cosine = add(fma(table_sine, neg(sine_of_rest), mul(table_cosine, cosine_minus_one)), table_cosine);
  }

  struct StepAngle {
    F32 step, rest;
  };

  static StepAngle reduce_near(F32 a) {
    constexpr F32 kHalfPiHigh = bits(0x1.9p0f), kHalfPiMiddle = bits(0x1.0fdaa2p-7f),
                  kHalfPiLow = bits(0x1.0b4612p-34f);
    F32 step = fma(a, kTwoOverPi, kRoundToSixteenths);
    F32 quarter_turns = add(step, neg(kRoundToSixteenths));
    F32 rest = fma(quarter_turns, neg(kHalfPiMiddle), fma(quarter_turns, neg(kHalfPiHigh), a));
    return {step, add(rest, mul(quarter_turns, neg(kHalfPiLow)))};
  }

  // The products of |x| with the words of 2/pi count quarter turns in units of 2^-63. Each high part is cut off at
  // the weight where the next word's product begins, so that every sum below is exact but those that round to the
  // step and the last.
  static StepAngle reduce_far(F32 a) {
    const TwoOverPiWords& words = gpualu_two_over_pi_words(a);
    auto cut = [&](unsigned word, F32 rounder) {
      F32 high = sub(run(Opcode::FMA_F32, {a, words[word], rounder}, ModId::round_zero), rounder);
      return std::pair{high, fma(a, words[word], neg(high))};
    };
    F32 low0 = cut(0, kCutAt89).second;
    auto [high1, low1] = cut(1, kCutAt66);
    auto [high2, low2] = cut(2, kCutAt43);
    F32 product3 = mul(a, words[3]);

    F32 steps = add(add(low0, high1), kRoundToSteps);
    F32 whole = add(sub(high1, sub(steps, kRoundToSteps)), low0);
    F32 middle = add(low1, high2);
    F32 middle_error = sub(high2, sub(middle, low1));
    F32 high = add(whole, middle);
    F32 low = add(add(middle_error, low2), product3);

    F32 radians_high = mul(high, kFarUnitRadians);
    F32 radians_low = fma(low, kFarUnitRadians, fma(high, kFarUnitRadians, neg(radians_high)));
    constexpr uint32_t kStepMask = 0x3f;
    return {(steps & kStepMask) | kRoundToSixteenths, add(radians_high, radians_low)};
  }
};

std::span<const TwoOverPiWords> gpualu_two_over_pi_rows() {
  constexpr unsigned kExponentFields = 1u << 8;
  static_assert(std::size(kTwoOverPiRows) == kExponentFields - kTwoOverPiFirstField, "a row for each exponent field");
  return kTwoOverPiRows;
}

const TwoOverPiWords& gpualu_two_over_pi_words(F32 magnitude) {
  constexpr unsigned kFractionBits = 23;
  return kTwoOverPiRows[std::max(magnitude >> kFractionBits, kTwoOverPiFirstField) - kTwoOverPiFirstField];
}

F32 gpualu_sin(F32 x, bool precise) {
  if (precise) return FullRangeSine(x).sine ^ (x & kF32SignBit);
  ReducedAngle angle(x);
  return sub(angle.sine, clamp_signed(fma(angle.remainder, neg(angle.cosine), neg(angle.second_order(angle.sine)))));
}

F32 gpualu_cos(F32 x, bool precise) {
  if (precise) return FullRangeSine(x).cosine;
  ReducedAngle angle(x);
  return add(clamp_signed(fma(angle.remainder, neg(angle.sine), angle.second_order(angle.cosine))), angle.cosine);
}

F32 gpualu_sinpi_cospi(F32 x, bool want_sine) {
  F32 turns = gpualu_f32_round_integral(gpualu_f32_ldexp(cmpbep_f32_abs(x), -1), Rounding::TowardZero);
  F32 reduced = fma(turns, bits(-2), cmpbep_f32_abs(x));
  F32 steps = add(reduced, kRoundToThirtySeconds);
  F32 rest = sub(reduced, sub(steps, kRoundToThirtySeconds));
  F32 r = fma(rest, kPi, add_scale(neg(rest), gpualu_sinpi_correction(steps), -24));

  F32 square = mul(r, r);
  F32 twelfth = mul(square, kSineTwelfth);
  F32 cosine_minus_one = fma_scale(square, twelfth, neg(square), -1);
  F32 sine = sub(r, fma_scale(r, twelfth, 0, 1));
  F32 table_sine = gpualu_sinpi_sin_table(steps);
  F32 table_cosine = gpualu_sinpi_cos_table(steps);
  if (want_sine)
    return add(fma(table_cosine, sine, fma(table_sine, cosine_minus_one, 0)), table_sine) ^ (x & kF32SignBit);
  return add(fma(table_sine, neg(sine), fma(table_cosine, cosine_minus_one, 0)), table_cosine);
}

F32 gpualu_atan(F32 x) { return gpualu_atan_core(x, 0); }

F32 gpualu_atan2(F32 y, F32 x) { return gpualu_atan2_core(y, x, 0); }

F32 gpualu_asin(F32 x) { return gpualu_atan2_core(x, add(gpualu_sqrt(fma(x, neg(x), kF32One)), kF32One), 1); }

// The tiny addend keeps the reciprocal root finite at 1 and -1.
F32 gpualu_acos(F32 x) {
  F32 inverse_sine = refined_rsqrt(add(fma(x, neg(x), kF32One), bits(0x1p-63f)), false);
  return gpualu_atan_core(fma(neg(inverse_sine), x, inverse_sine), 1);
}

F32 cmpbep_ref_sinh(F32 x) { return mul(sub(gpualu_exp(x), gpualu_exp(neg(x))), kHalf); }

F32 cmpbep_ref_cosh(F32 x) { return mul(add(gpualu_exp(x), gpualu_exp(neg(x))), kHalf); }

F32 cmpbep_ref_tanh(F32 x, GpuAluModel model) {
  // From here on the result is 1, and the exponentials would soon overflow.
  constexpr F32 kSaturated = bits(16.0f);
  if (!cmpbep_f32_is_nan(x) && cmpbep_f32_abs(x) > kSaturated) return gpualu_f32_copysign(kF32One, x);
  F32 growing = gpualu_exp(x);
  F32 decaying = gpualu_exp(neg(x));
  return mul(sub(growing, decaying), gpualu_model_rcp(add(growing, decaying), model));
}

// asinh is odd. Taken on |x|, the root and |x| add without cancelling, which for a negative x would lose every digit.
F32 cmpbep_ref_asinh(F32 x) {
  return gpualu_f32_copysign(gpualu_ln(add(gpualu_sqrt(fma(x, x, kF32One)), cmpbep_f32_abs(x))), x);
}

F32 cmpbep_ref_acosh(F32 x) { return gpualu_ln(add(gpualu_sqrt(fma(x, x, kF32MinusOne)), x)); }

F32 cmpbep_ref_atanh(F32 x, GpuAluModel model) {
  return mul(gpualu_ln(mul(add(kF32One, x), gpualu_model_rcp(sub(kF32One, x), model))), kHalf);
}

}  // namespace quor::gpu
