#include "compiler/shader/lir/fold.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <tuple>
#include <vector>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/lane_eval.h"
#include "cutils/bits.h"
#include "gpu/arith/lookup_unit.h"
#include "gpu/arith/math_functions.h"
#include "gpu/arith/soft_float.h"

namespace quor {

using namespace lir;

namespace eval {

using gpu::LutFunction;

// Integer arithmetic. Lanes wrap; a division by zero gives all ones.

Bits cmpbep_fold_iadd(const Frame& f, unsigned i) {
  const Lane a = f.at(0, i), b = f.at(1, i);
  return a.bits + (a.type.is_pointer() ? b.as_signed() : b.bits);
}
Bits cmpbep_fold_isub(const Frame& f, unsigned i) { return f.at(0, i).bits - f.at(1, i).bits; }
Bits cmpbep_fold_imul(const Frame& f, unsigned i) { return f.at(0, i).bits * f.at(1, i).bits; }
Bits cmpbep_fold_ineg(const Frame& f, unsigned i) { return -f.at(0, i).bits; }
Bits cmpbep_fold_iabs(const Frame& f, unsigned i) {
  const Lane a = f.at(0, i);
  return a.as_signed() < 0 ? -a.bits : a.bits;
}
Bits cmpbep_fold_udiv(const Frame& f, unsigned i) {
  const Lane a = f.at(0, i), b = f.at(1, i);
  return b.bits == 0 ? mask_of(true) : a.bits / b.bits;
}
// The most negative value divided by -1 wraps to itself.
Bits cmpbep_fold_sdiv(const Frame& f, unsigned i) {
  const Lane a = f.at(0, i), b = f.at(1, i);
  if (b.bits == 0) return mask_of(true);
  return b.as_signed() == -1 ? -a.bits : a.as_signed() / b.as_signed();
}

// Bitwise logic, on the lanes' bits whatever their kind.

Bits cmpbep_fold_and(const Frame& f, unsigned i) { return f.at(0, i).bits & f.at(1, i).bits; }
Bits cmpbep_fold_and_not(const Frame& f, unsigned i) { return f.at(0, i).bits & ~f.at(1, i).bits; }
Bits cmpbep_fold_nand(const Frame& f, unsigned i) { return ~(f.at(0, i).bits & f.at(1, i).bits); }
Bits cmpbep_fold_nor(const Frame& f, unsigned i) { return ~(f.at(0, i).bits | f.at(1, i).bits); }
Bits cmpbep_fold_not(const Frame& f, unsigned i) { return ~f.at(0, i).bits; }
Bits cmpbep_fold_or(const Frame& f, unsigned i) { return f.at(0, i).bits | f.at(1, i).bits; }
Bits cmpbep_fold_or_not(const Frame& f, unsigned i) { return f.at(0, i).bits | ~f.at(1, i).bits; }
Bits cmpbep_fold_xnor(const Frame& f, unsigned i) { return ~(f.at(0, i).bits ^ f.at(1, i).bits); }
Bits cmpbep_fold_xor(const Frame& f, unsigned i) { return f.at(0, i).bits ^ f.at(1, i).bits; }
// Bits of a where the mask has ones; a boolean mask selects whole lanes.
Bits cmpbep_fold_select(const Frame& f, unsigned i) {
  const Lane a = f.at(0, i), b = f.at(1, i), mask = f.at(2, i);
  return mask.type.is_bool() ? (mask.bits ? a.bits : b.bits) : (a.bits & mask.bits) | (b.bits & ~mask.bits);
}
Bits cmpbep_fold_identity(const Frame& f, unsigned i) { return f.at(0, i).bits; }

// Integer minimum, maximum and clamp.

Bits cmpbep_fold_smax(const Frame& f, unsigned i) { return std::max(f.at(0, i).as_signed(), f.at(1, i).as_signed()); }
Bits cmpbep_fold_smin(const Frame& f, unsigned i) { return std::min(f.at(0, i).as_signed(), f.at(1, i).as_signed()); }
Bits cmpbep_fold_sclamp(const Frame& f, unsigned i) {
  return std::min(std::max(f.at(0, i).as_signed(), f.at(1, i).as_signed()), f.at(2, i).as_signed());
}
Bits cmpbep_fold_umax(const Frame& f, unsigned i) { return std::max(f.at(0, i).bits, f.at(1, i).bits); }
Bits cmpbep_fold_umin(const Frame& f, unsigned i) { return std::min(f.at(0, i).bits, f.at(1, i).bits); }
Bits cmpbep_fold_uclamp(const Frame& f, unsigned i) {
  return std::min(std::max(f.at(0, i).bits, f.at(1, i).bits), f.at(2, i).bits);
}

// Shifts take the count modulo the lane width.

unsigned shift_count(const Frame& f, unsigned i) { return f.at(1, i).bits % f.at(0, i).type.lane_bits(); }
Bits cmpbep_fold_shl(const Frame& f, unsigned i) { return f.at(0, i).bits << shift_count(f, i); }
Bits cmpbep_fold_lshr(const Frame& f, unsigned i) { return f.at(0, i).bits >> shift_count(f, i); }
Bits cmpbep_fold_ashr(const Frame& f, unsigned i) { return f.at(0, i).as_signed() >> shift_count(f, i); }

unsigned leading_zeros(Lane a, uint64_t bits) {
  return std::countl_zero(bits & a.type.lane_ones()) - (64 - a.type.lane_bits());
}
Bits cmpbep_fold_clz(const Frame& f, unsigned i) { return leading_zeros(f.at(0, i), f.at(0, i).bits); }
// The leading bits equal to the sign bit, the sign bit included.
Bits cmpbep_fold_count_sign_bits(const Frame& f, unsigned i) {
  const Lane a = f.at(0, i);
  return leading_zeros(a, a.as_signed() < 0 ? ~a.bits : a.bits);
}
Bits cmpbep_fold_popcount(const Frame& f, unsigned i) { return std::popcount(f.at(0, i).bits); }

// Comparisons give a mask of the result's lane width.

bool compare(Condition condition, Lane a, Lane b) {
  switch (condition) {
    case Condition::Equal: return a.bits == b.bits;
    case Condition::NotEqual: return a.bits != b.bits;
    case Condition::SignedGe: return a.as_signed() >= b.as_signed();
    case Condition::SignedGt: return a.as_signed() > b.as_signed();
    case Condition::SignedLe: return a.as_signed() <= b.as_signed();
    case Condition::SignedLt: return a.as_signed() < b.as_signed();
    case Condition::UnsignedGe: return a.bits >= b.bits;
    case Condition::UnsignedGt: return a.bits > b.bits;
    case Condition::UnsignedLe: return a.bits <= b.bits;
    case Condition::UnsignedLt: return a.bits < b.bits;
    case Condition::FloatEq: return gpu::soft_eq(a.format(), a.bits, b.bits);
    case Condition::FloatNe: return !gpu::soft_eq(a.format(), a.bits, b.bits);
    case Condition::FloatGe: return gpu::soft_le(a.format(), b.bits, a.bits);
    case Condition::FloatGt: return gpu::soft_lt(a.format(), b.bits, a.bits);
    case Condition::FloatLe: return gpu::soft_le(a.format(), a.bits, b.bits);
    case Condition::FloatLt: return gpu::soft_lt(a.format(), a.bits, b.bits);
  }
  return false;
}

Bits compare_lane(const Frame& f, unsigned i) {
  return mask_of(compare(f.payload().condition, f.at(0, i), f.at(1, i)));
}
Bits cmpbep_fold_cmp_eq(const Frame& f, unsigned i) { return compare_lane(f, i); }
Bits cmpbep_fold_icmp(const Frame& f, unsigned i) { return compare_lane(f, i); }
Bits cmpbep_fold_fcmp(const Frame& f, unsigned i) { return compare_lane(f, i); }

// The lanes of operand 0 that are true, or that compare true with those of operand 1.
unsigned true_lanes(const Frame& f) {
  unsigned count = 0;
  for (unsigned i = 0; i < f.operand(0).type.lanes; ++i) {
    count += f.operand_count() == 1 ? f.at(0, i).bits != 0 : compare(f.payload().condition, f.at(0, i), f.at(1, i));
  }
  return count;
}
// The reductions repeat their answer in every lane.
Bits cmpbep_fold_icmp_all(const Frame& f, unsigned) { return mask_of(true_lanes(f) == f.operand(0).type.lanes); }
Bits cmpbep_fold_icmp_any(const Frame& f, unsigned) { return mask_of(true_lanes(f) > 0); }

// The lane comparators of the reduced equality and float comparisons: the truth of the condition between two lanes of
// one width, as a mask of that width.
using LaneComparator = uint64_t (*)(Condition condition, uint64_t a, uint64_t b);

// Any condition but Equal asks whether the lanes differ.
template <unsigned kWidth>
uint64_t integer_lanes_equal(Condition condition, uint64_t a, uint64_t b) {
  const uint64_t ones = low_mask(kWidth);
  const bool equal = (a & ones) == (b & ones);
  return mask_of(condition == Condition::Equal ? equal : !equal) & ones;
}
constexpr LaneComparator cmpbep_ieq_lane_16 = integer_lanes_equal<16>;
constexpr LaneComparator cmpbep_ieq_lane_32 = integer_lanes_equal<32>;
constexpr LaneComparator cmpbep_ieq_lane_64 = integer_lanes_equal<64>;

// A condition that is not a float one compares with less-than. Only FloatNe holds for a NaN.
template <unsigned kWidth>
uint64_t float_lanes_compare(Condition condition, uint64_t a, uint64_t b) {
  constexpr gpu::FloatFormat format = gpu::float_format(kWidth);
  bool truth = false;
  switch (condition) {
    case Condition::FloatEq: truth = gpu::soft_eq(format, a, b); break;
    case Condition::FloatNe: truth = !gpu::soft_eq(format, a, b); break;
    case Condition::FloatGe: truth = gpu::soft_le(format, b, a); break;
    case Condition::FloatGt: truth = gpu::soft_lt(format, b, a); break;
    case Condition::FloatLe: truth = gpu::soft_le(format, a, b); break;
    default: truth = gpu::soft_lt(format, a, b); break;
  }
  return mask_of(truth) & low_mask(kWidth);
}
constexpr LaneComparator cmpbep_fcmp_lane_f16 = float_lanes_compare<16>;
constexpr LaneComparator cmpbep_fcmp_lane_f32 = float_lanes_compare<32>;
constexpr LaneComparator cmpbep_fcmp_lane_f64 = float_lanes_compare<64>;

// The comparator for the operands' lane width. Float lanes that are not of half or single width are double.
LaneComparator reduced_comparator(const Frame& f) {
  const bool is_float = f.node()->op == CMPBE_OP_FCMP_ALL || f.node()->op == CMPBE_OP_FCMP_ANY;
  switch (f.at(0, 0).type.size) {
    case Size::B8: return is_float ? cmpbep_fcmp_lane_f64 : integer_lanes_equal<8>;
    case Size::B16: return is_float ? cmpbep_fcmp_lane_f16 : cmpbep_ieq_lane_16;
    case Size::B32: return is_float ? cmpbep_fcmp_lane_f32 : cmpbep_ieq_lane_32;
    default: return is_float ? cmpbep_fcmp_lane_f64 : cmpbep_ieq_lane_64;
  }
}

// The all-lanes form stops at the first false lane, the any-lane form at the first true one; the deciding answer fills
// every lane.
enum class Reduction { AllLanes, AnyLane };
Bits reduce_comparison(const Frame& f, Reduction reduction) {
  const LaneComparator compare_lanes = reduced_comparator(f);
  const bool deciding = reduction == Reduction::AnyLane;
  for (unsigned i = 0; i < f.operand(0).type.lanes; ++i) {
    const bool truth = compare_lanes(f.payload().condition, f.at(0, i).bits, f.at(1, i).bits) != 0;
    if (truth == deciding) return mask_of(deciding);
  }
  return mask_of(!deciding);
}
Bits cmpbep_fold_cmp_all(const Frame& f, unsigned) { return reduce_comparison(f, Reduction::AllLanes); }
Bits cmpbep_fold_cmp_any(const Frame& f, unsigned) { return reduce_comparison(f, Reduction::AnyLane); }

// Float arithmetic, rounded once to nearest, on the bits that the GPU would give.

Bits cmpbep_fold_fadd(const Frame& f, unsigned i) {
  return gpu::soft_add(f.format(), f.at(0, i).bits, f.at(1, i).bits, {f.format()}, 0);
}
Bits cmpbep_fold_fsub(const Frame& f, unsigned i) {
  return gpu::soft_add(f.format(), f.at(0, i).bits, f.at(1, i).bits ^ f.format().sign_bit(), {f.format()}, 0);
}
Bits cmpbep_fold_fmul(const Frame& f, unsigned i) {
  return gpu::soft_mul(f.format(), f.at(0, i).bits, f.at(1, i).bits, {f.format()}, 0);
}
Bits cmpbep_fold_fneg(const Frame& f, unsigned i) { return f.at(0, i).bits ^ f.format().sign_bit(); }
Bits cmpbep_fold_fabs(const Frame& f, unsigned i) { return f.format().magnitude(f.at(0, i).bits); }

// Minimum and maximum by ordered less-than. Equal operands, the two zeros included, give operand 0 to the maximum and
// operand 1 to the minimum, and a NaN that is chosen keeps its bits, signalling or not. The shader core differs: it
// orders -0 below +0 and quietens the NaN it returns.
using Choice = uint64_t (*)(gpu::FloatFormat format, uint64_t a, uint64_t b);
uint64_t larger(gpu::FloatFormat format, uint64_t a, uint64_t b) { return gpu::soft_lt(format, a, b) ? b : a; }
uint64_t smaller(gpu::FloatFormat format, uint64_t a, uint64_t b) { return gpu::soft_lt(format, a, b) ? a : b; }

// fmax and fmin ignore a single NaN and give operand 1 of two; the `_nan` forms return the NaN, operand 0 first.
enum class NanRule { YieldsOther, IsResult };
Bits extreme_lane(const Frame& f, unsigned i, Choice choose, NanRule rule) {
  const gpu::FloatFormat format = f.format();
  const uint64_t a = f.at(0, i).bits, b = f.at(1, i).bits;
  const bool propagate = rule == NanRule::IsResult;
  if (format.is_nan(a)) return propagate ? a : b;
  if (format.is_nan(b)) return propagate ? b : a;
  return choose(format, a, b);
}
Bits cmpbep_fold_fmax(const Frame& f, unsigned i) { return extreme_lane(f, i, larger, NanRule::YieldsOther); }
Bits cmpbep_fold_fmin(const Frame& f, unsigned i) { return extreme_lane(f, i, smaller, NanRule::YieldsOther); }
Bits cmpbep_fold_fmax_nan(const Frame& f, unsigned i) { return extreme_lane(f, i, larger, NanRule::IsResult); }
Bits cmpbep_fold_fmin_nan(const Frame& f, unsigned i) { return extreme_lane(f, i, smaller, NanRule::IsResult); }

Bits round_lane(const Frame& f, unsigned i, gpu::Rounding mode) {
  return gpu::soft_round_integral(f.format(), f.at(0, i).bits, mode);
}
Bits cmpbep_fold_fceil(const Frame& f, unsigned i) { return round_lane(f, i, gpu::Rounding::Up); }
Bits cmpbep_fold_ffloor(const Frame& f, unsigned i) { return round_lane(f, i, gpu::Rounding::Down); }
Bits cmpbep_fold_ftrunc(const Frame& f, unsigned i) { return round_lane(f, i, gpu::Rounding::TowardZero); }
Bits cmpbep_fold_froundeven(const Frame& f, unsigned i) { return round_lane(f, i, gpu::Rounding::NearestEven); }
// Ties away from zero, although the GPU's own instruction rounds them to even.
Bits cmpbep_fold_fround(const Frame& f, unsigned i) { return round_lane(f, i, gpu::Rounding::NearestAway); }

// Clamps to [low, 1]. A NaN stays a NaN, although the GPU's clamp modifiers give the lower bound.
Bits clamp_lane(const Frame& f, unsigned i, uint64_t low) {
  const gpu::FloatFormat format = f.format();
  return gpu::soft_min(format, gpu::soft_max(format, f.at(0, i).bits, low), format.one());
}
Bits cmpbep_fold_fsaturate(const Frame& f, unsigned i) { return clamp_lane(f, i, 0); }
Bits cmpbep_fold_fclamp_snorm(const Frame& f, unsigned i) {
  return clamp_lane(f, i, f.format().one() | f.format().sign_bit());
}
Bits cmpbep_fold_fsat_pos(const Frame& f, unsigned i) { return gpu::soft_max(f.format(), f.at(0, i).bits, 0); }

// a * 2^b, rounded once.
Bits scale_lane(const Frame& f, unsigned i, gpu::Rounding mode) {
  // Scaling by more than this takes any finite value out of range.
  constexpr int64_t kMaxScale = 4096;
  const gpu::FloatFormat format = f.format();
  const int scale = static_cast<int>(std::clamp(f.at(1, i).as_signed(), -kMaxScale, kMaxScale));
  return gpu::soft_convert(format, f.at(0, i).bits, {format, mode, scale});
}
// The toward-zero form rounds toward zero, the other to nearest even.
Bits cmpbep_fold_ldexp(const Frame& f, unsigned i) {
  const bool toward_zero = f.node()->op == CMPBE_OP_LDEXP_RTZ;
  return scale_lane(f, i, toward_zero ? gpu::Rounding::TowardZero : gpu::Rounding::NearestEven);
}

// The difference between neighbours of a constant.
Bits cmpbep_fold_derivative(const Frame&, unsigned) { return 0; }

// The functions that the GPU takes from tables, with its own bits. Only the lanes that it has tables for fold.

Bits look_up(LutFunction function, const gpu::LutLanes& a, const gpu::LutLanes& b = {}) {
  const std::optional<gpu::LutLanes> result = gpu::cmpbep_lut_eval(function, a, b);
  return result ? Bits((*result)[0]) : std::nullopt;
}

bool has_size(const Frame& f, unsigned i, Size size) { return f.at(0, i).type.size == size; }
uint32_t single(const Frame& f, unsigned operand, unsigned i) { return static_cast<uint32_t>(f.at(operand, i).bits); }

// The arithmetic of the compile's GPU.
gpu::GpuAluModel cmpbep_gpu_model_create(const Frame& f) {
  return {f.node()->context().has_feature(gpu::Feature::ISA_implements_instructions_table2)};
}

Bits cmpbep_fold_frcp(const Frame& f, unsigned i) {
  if (has_size(f, i, Size::B16)) return gpu::cmpbep_ref_f16_rcp(single(f, 0, i));
  if (has_size(f, i, Size::B64)) return gpu::cmpbep_lut_f64_rcp(f.at(0, i).bits);
  return gpu::gpualu_model_rcp(single(f, 0, i), cmpbep_gpu_model_create(f));
}
Bits cmpbep_fold_frsq(const Frame& f, unsigned i) {
  if (has_size(f, i, Size::B16)) return std::nullopt;
  if (has_size(f, i, Size::B64)) return gpu::cmpbep_lut_f64_rsqrt(f.at(0, i).bits);
  return gpu::gpualu_model_rsqrt(single(f, 0, i), cmpbep_gpu_model_create(f));
}
// Single precision only.
Bits cmpbep_fold_lut_unary(const Frame& f, unsigned i) {
  if (!has_size(f, i, Size::B32)) return std::nullopt;
  switch (f.node()->op) {
    case CMPBE_OP_FEXP: return look_up(LutFunction::Exp, {single(f, 0, i)});
    case CMPBE_OP_FEXP2: return look_up(LutFunction::Exp2, {single(f, 0, i)});
    case CMPBE_OP_FLOG2: return look_up(LutFunction::Log2, {single(f, 0, i)});
    case CMPBE_OP_FSQRT: return look_up(LutFunction::Sqrt, {single(f, 0, i)});
    default: return std::nullopt;
  }
}
Bits cmpbep_fold_fpow(const Frame& f, unsigned i) {
  if (!has_size(f, i, Size::B32)) return std::nullopt;
  const auto record = gpu::cmpbep_lut_eval(LutFunction::PowBegin, {single(f, 0, i)}, {single(f, 1, i)});
  return record ? look_up(LutFunction::FinishWithMultiply, *record) : std::nullopt;
}

Bits cmpbep_fold_fdot(const Frame& f, unsigned) {
  const gpu::FloatFormat format = f.format();
  uint64_t sum = 0;
  for (unsigned i = 0; i < f.operand(0).type.lanes; ++i) {
    const uint64_t product = gpu::soft_mul(format, f.at(0, i).bits, f.at(1, i).bits, {format}, 0);
    sum = gpu::soft_add(format, sum, product, {format}, 0);
  }
  return sum;
}
// Lanes 0 and 1 of operand 0 times each other, plus lane 0 of operand 1, in lane 0.
Bits cmpbep_fold_fma(const Frame& f, unsigned i) {
  if (i) return 0;
  return gpu::soft_fma(f.format(), f.at(0, 0).bits, f.at(0, 1).bits, f.at(1, 0).bits, {f.format()}, 0, 0);
}

// Conversions: the result's lane type is the node's.

gpu::SoftResult float_result(const Frame& f) {
  return {gpu::float_format(f.node()->type.lane_bits()), cmpbep_rounding_mode_from_index(f.payload().rounding)};
}
int growth(const Frame& f) {
  return static_cast<int>(f.node()->type.lane_bits()) - static_cast<int>(f.at(0, 0).type.lane_bits());
}

// Widens, narrows or keeps the width of a float, rounding by the node's mode.
Bits cmpbep_fold_fconvert(const Frame& f, unsigned i) {
  return gpu::soft_convert(f.format(), f.at(0, i).bits, float_result(f));
}
Bits cmpbep_fold_bool_widen(const Frame& f, unsigned i) { return mask_of(f.at(0, i).bits); }
Bits cmpbep_fold_bnarrow(const Frame& f, unsigned i) { return mask_of(f.at(0, i).bits); }
Bits cmpbep_fold_cvt_int_to_bool(const Frame& f, unsigned i) { return mask_of(f.at(0, i).bits); }
Bits cmpbep_fold_cvt_bool_to_float(const Frame& f, unsigned i) {
  return f.at(0, i).bits ? float_result(f).format.one() : 0;
}
Bits cmpbep_fold_cvt_bool_to_int(const Frame& f, unsigned i) { return f.at(0, i).bits != 0; }
// Both zeros are false; a NaN is true.
Bits cmpbep_fold_cvt_float_to_bool(const Frame& f, unsigned i) { return mask_of(!f.format().is_zero(f.at(0, i).bits)); }
// These saturate, and give 0 for a NaN.
Bits cmpbep_fold_cvt_float_to_sint(const Frame& f, unsigned i) {
  return gpu::soft_to_signed(f.format(), f.at(0, i).bits, f.node()->type.lane_bits(), float_result(f).mode);
}
Bits cmpbep_fold_cvt_float_to_uint(const Frame& f, unsigned i) {
  return gpu::soft_to_unsigned(f.format(), f.at(0, i).bits, f.node()->type.lane_bits(), float_result(f).mode);
}
// A 32-bit integer reaches half precision through single, and a 64-bit one single or half through double, rounding
// in the node's mode at each step, as the GPU converts them.
Bits integer_to_float(const Frame& f, unsigned i, bool is_signed) {
  const Lane a = f.at(0, i);
  const gpu::SoftResult to = float_result(f);
  const unsigned from_bits = a.type.lane_bits();
  const gpu::FloatFormat step = from_bits == 64                             ? gpu::kF64
                                : from_bits == 32 && to.format == gpu::kF16 ? gpu::kF32
                                                                            : to.format;
  const gpu::SoftResult first{step, to.mode};
  const uint64_t value =
      is_signed ? gpu::soft_from_signed(a.as_signed(), first) : gpu::soft_from_unsigned(a.bits, first);
  return step == to.format ? value : gpu::soft_convert(step, value, to);
}
Bits cmpbep_fold_cvt_sint_to_float(const Frame& f, unsigned i) { return integer_to_float(f, i, true); }
Bits cmpbep_fold_cvt_uint_to_float(const Frame& f, unsigned i) { return integer_to_float(f, i, false); }
Bits cmpbep_fold_trunc(const Frame& f, unsigned i) { return f.at(0, i).bits; }
Bits cmpbep_fold_zext(const Frame& f, unsigned i) { return f.at(0, i).bits; }
Bits cmpbep_fold_sext(const Frame& f, unsigned i) { return f.at(0, i).as_signed(); }
// The value in the high bits of the wider lane.
Bits cmpbep_fold_widen_high(const Frame& f, unsigned i) { return f.at(0, i).bits << std::max(growth(f), 0); }
Bits cmpbep_fold_narrow_high(const Frame& f, unsigned i) { return f.at(0, i).bits >> std::max(-growth(f), 0); }
// The value repeated across the wider lane.
Bits cmpbep_fold_widen_replicate(const Frame& f, unsigned i) {
  const Lane a = f.at(0, i);
  return a.bits * (f.node()->type.lane_ones() / a.type.lane_ones());
}
Bits cmpbep_fold_narrow_sat_s(const Frame& f, unsigned i) {
  const auto largest = static_cast<int64_t>(f.node()->type.lane_ones() >> 1);
  return std::clamp(f.at(0, i).as_signed(), -largest - 1, largest);
}
Bits cmpbep_fold_narrow_sat_u(const Frame& f, unsigned i) {
  return std::min(f.at(0, i).bits, f.node()->type.lane_ones());
}

// Lane moves.

// An undefined selector reads the lane of the first defined one, or lane 0 when none is; but a swizzle to as many
// lanes as its operand's that keeps every lane it names in place is a copy, and an undefined selector there reads its
// own lane.
Bits cmpbep_fold_swizzle(const Frame& f, unsigned i) {
  const Lanes& lanes = f.payload().lanes;
  if (lanes.defined(i)) return f.operand(0)[lanes[i]];
  const unsigned count = f.node()->type.lanes;
  std::optional<uint8_t> first_named;
  bool is_copy = count == f.operand(0).type.lanes;
  for (unsigned lane = 0; lane < count; ++lane) {
    if (!lanes.defined(lane)) continue;
    if (!first_named) first_named = lanes[lane];
    is_copy &= lanes[lane] == lane;
  }
  return f.operand(0)[is_copy ? i : first_named.value_or(0)];
}
Bits cmpbep_fold_combine(const Frame& f, unsigned i) { return f.operand(f.payload().lanes[i])[i]; }
// The index is read as unsigned at the result's width and taken modulo the lane count; for three lanes it is first
// cut to the two bits that index four.
Bits cmpbep_fold_extract_lane(const Frame& f, unsigned) {
  constexpr unsigned kThreeLanes = 3;
  constexpr uint64_t kFourLaneIndexBits = 3;
  const unsigned lanes = f.operand(0).type.lanes;
  uint64_t index = f.operand(1)[0] & f.node()->type.lane_ones();
  if (lanes == kThreeLanes) index &= kFourLaneIndexBits;
  return f.operand(0)[index % lanes];
}
Bits cmpbep_fold_insert(const Frame& f, unsigned i) { return f.operand(0)[0] == i ? f.operand(1)[0] : f.operand(2)[i]; }
// The same bytes, in lanes of another width.
Bits cmpbep_fold_bitcast(const Frame& f, unsigned lane) {
  const unsigned from_bytes = f.operand(0).type.lane_bytes();
  const unsigned to_bytes = f.node()->type.lane_bytes();
  uint64_t bits = 0;
  for (unsigned i = 0, byte = lane * to_bytes; i < to_bytes; ++i, ++byte) {
    bits |= (f.operand(0)[byte / from_bytes] >> 8 * (byte % from_bytes) & UINT8_MAX) << 8 * i;
  }
  return bits;
}

}  // namespace eval

namespace {

using namespace eval;

// Which lane types a fold reads.
enum class Reads : uint8_t { AnyLanes, FloatLanes };

struct FoldEntry {
  LaneFold fold = nullptr;
  Reads reads = Reads::AnyLanes;
};

constexpr std::pair<Opcode, FoldEntry> kFolds[] = {
    {CMPBE_OP_IADD, {cmpbep_fold_iadd}},
    {CMPBE_OP_ISUB, {cmpbep_fold_isub}},
    {CMPBE_OP_IMUL, {cmpbep_fold_imul}},
    {CMPBE_OP_INEG, {cmpbep_fold_ineg}},
    {CMPBE_OP_IABS, {cmpbep_fold_iabs}},
    {CMPBE_OP_UDIV, {cmpbep_fold_udiv}},
    {CMPBE_OP_SDIV, {cmpbep_fold_sdiv}},
    {CMPBE_OP_AND, {cmpbep_fold_and}},
    {CMPBE_OP_ANDN, {cmpbep_fold_and_not}},
    {CMPBE_OP_NAND, {cmpbep_fold_nand}},
    {CMPBE_OP_NOR, {cmpbep_fold_nor}},
    {CMPBE_OP_NOT, {cmpbep_fold_not}},
    {CMPBE_OP_OR, {cmpbep_fold_or}},
    {CMPBE_OP_ORN, {cmpbep_fold_or_not}},
    {CMPBE_OP_XNOR, {cmpbep_fold_xnor}},
    {CMPBE_OP_XOR, {cmpbep_fold_xor}},
    {CMPBE_OP_BITSELECT, {cmpbep_fold_select}},
    {CMPBE_OP_IDENTITY, {cmpbep_fold_identity}},
    {CMPBE_OP_SMAX, {cmpbep_fold_smax}},
    {CMPBE_OP_SMIN, {cmpbep_fold_smin}},
    {CMPBE_OP_SCLAMP, {cmpbep_fold_sclamp}},
    {CMPBE_OP_UMAX, {cmpbep_fold_umax}},
    {CMPBE_OP_UMIN, {cmpbep_fold_umin}},
    {CMPBE_OP_UCLAMP, {cmpbep_fold_uclamp}},
    {CMPBE_OP_SHL, {cmpbep_fold_shl}},
    {CMPBE_OP_LSR, {cmpbep_fold_lshr}},
    {CMPBE_OP_ASR, {cmpbep_fold_ashr}},
    {CMPBE_OP_CLZ, {cmpbep_fold_clz}},
    {CMPBE_OP_CLS, {cmpbep_fold_count_sign_bits}},
    {CMPBE_OP_POPCOUNT, {cmpbep_fold_popcount}},

    {CMPBE_OP_IEQ, {cmpbep_fold_cmp_eq}},
    {CMPBE_OP_ICMP, {cmpbep_fold_icmp}},
    {CMPBE_OP_FCMP, {cmpbep_fold_fcmp}},
    {CMPBE_OP_ALL, {cmpbep_fold_icmp_all}},
    {CMPBE_OP_IEQ_ALL, {cmpbep_fold_cmp_all}},
    {CMPBE_OP_FCMP_ALL, {cmpbep_fold_cmp_all}},
    {CMPBE_OP_ICMP_ALL, {cmpbep_fold_icmp_all}},
    {CMPBE_OP_ANY, {cmpbep_fold_icmp_any}},
    {CMPBE_OP_IEQ_ANY, {cmpbep_fold_cmp_any}},
    {CMPBE_OP_FCMP_ANY, {cmpbep_fold_cmp_any}},
    {CMPBE_OP_ICMP_ANY, {cmpbep_fold_icmp_any}},

    {CMPBE_OP_FADD, {cmpbep_fold_fadd, Reads::FloatLanes}},
    {CMPBE_OP_FSUB, {cmpbep_fold_fsub, Reads::FloatLanes}},
    {CMPBE_OP_FMUL, {cmpbep_fold_fmul, Reads::FloatLanes}},
    {CMPBE_OP_FNEG, {cmpbep_fold_fneg, Reads::FloatLanes}},
    {CMPBE_OP_FABS, {cmpbep_fold_fabs, Reads::FloatLanes}},
    {CMPBE_OP_FMAX_NUM, {cmpbep_fold_fmax, Reads::FloatLanes}},
    {CMPBE_OP_FMIN_NUM, {cmpbep_fold_fmin, Reads::FloatLanes}},
    {CMPBE_OP_FMAX, {cmpbep_fold_fmax_nan, Reads::FloatLanes}},
    {CMPBE_OP_FMIN, {cmpbep_fold_fmin_nan, Reads::FloatLanes}},
    {CMPBE_OP_FCEIL, {cmpbep_fold_fceil, Reads::FloatLanes}},
    {CMPBE_OP_FFLOOR, {cmpbep_fold_ffloor, Reads::FloatLanes}},
    {CMPBE_OP_FTRUNC, {cmpbep_fold_ftrunc, Reads::FloatLanes}},
    {CMPBE_OP_FROUNDEVEN, {cmpbep_fold_froundeven, Reads::FloatLanes}},
    {CMPBE_OP_FROUND, {cmpbep_fold_fround, Reads::FloatLanes}},
    {CMPBE_OP_FSAT, {cmpbep_fold_fsaturate, Reads::FloatLanes}},
    {CMPBE_OP_FSAT_SIGNED, {cmpbep_fold_fclamp_snorm, Reads::FloatLanes}},
    {CMPBE_OP_FSAT_POS, {cmpbep_fold_fsat_pos, Reads::FloatLanes}},
    {CMPBE_OP_LDEXP, {cmpbep_fold_ldexp, Reads::FloatLanes}},
    {CMPBE_OP_LDEXP_RTZ, {cmpbep_fold_ldexp, Reads::FloatLanes}},
    {CMPBE_OP_DERIVATIVE, {cmpbep_fold_derivative, Reads::FloatLanes}},
    {CMPBE_OP_FRCP, {cmpbep_fold_frcp, Reads::FloatLanes}},
    {CMPBE_OP_FRSQ, {cmpbep_fold_frsq, Reads::FloatLanes}},
    {CMPBE_OP_FEXP, {cmpbep_fold_lut_unary, Reads::FloatLanes}},
    {CMPBE_OP_FEXP2, {cmpbep_fold_lut_unary, Reads::FloatLanes}},
    {CMPBE_OP_FLOG2, {cmpbep_fold_lut_unary, Reads::FloatLanes}},
    {CMPBE_OP_FSQRT, {cmpbep_fold_lut_unary, Reads::FloatLanes}},
    {CMPBE_OP_FPOW, {cmpbep_fold_fpow, Reads::FloatLanes}},
    {CMPBE_OP_FDOT, {cmpbep_fold_fdot}},
    {CMPBE_OP_FMA, {cmpbep_fold_fma}},

    {CMPBE_OP_FWIDEN, {cmpbep_fold_fconvert}},
    {CMPBE_OP_FNARROW, {cmpbep_fold_fconvert}},
    {CMPBE_OP_BWIDEN, {cmpbep_fold_bool_widen}},
    {CMPBE_OP_BNARROW, {cmpbep_fold_bnarrow}},
    {CMPBE_OP_I2B, {cmpbep_fold_cvt_int_to_bool}},
    {CMPBE_OP_B2F, {cmpbep_fold_cvt_bool_to_float}},
    {CMPBE_OP_B2I, {cmpbep_fold_cvt_bool_to_int}},
    {CMPBE_OP_F2B, {cmpbep_fold_cvt_float_to_bool}},
    {CMPBE_OP_F2S, {cmpbep_fold_cvt_float_to_sint}},
    {CMPBE_OP_F2U, {cmpbep_fold_cvt_float_to_uint}},
    {CMPBE_OP_S2F, {cmpbep_fold_cvt_sint_to_float}},
    {CMPBE_OP_U2F, {cmpbep_fold_cvt_uint_to_float}},
    {CMPBE_OP_TRUNC, {cmpbep_fold_trunc}},
    {CMPBE_OP_ZEXT, {cmpbep_fold_zext}},
    {CMPBE_OP_SEXT, {cmpbep_fold_sext}},
    {CMPBE_OP_WIDEN_HIGH, {cmpbep_fold_widen_high}},
    {CMPBE_OP_NARROW_HIGH, {cmpbep_fold_narrow_high}},
    {CMPBE_OP_WIDEN_REPLICATE, {cmpbep_fold_widen_replicate}},
    {CMPBE_OP_SNARROW_SAT, {cmpbep_fold_narrow_sat_s}},
    {CMPBE_OP_UNARROW_SAT, {cmpbep_fold_narrow_sat_u}},

    {CMPBE_OP_SWIZZLE, {cmpbep_fold_swizzle}},
    {CMPBE_OP_COMBINE, {cmpbep_fold_combine}},
    {CMPBE_OP_EXTRACT, {cmpbep_fold_extract_lane}},
    {CMPBE_OP_INSERT, {cmpbep_fold_insert}},
    {CMPBE_OP_BITCAST, {cmpbep_fold_bitcast}},
};

constexpr std::array<FoldEntry, std::tuple_size_v<decltype(kOpcodeTable)>> kFoldTable = [] {
  std::array<FoldEntry, std::tuple_size_v<decltype(kOpcodeTable)>> table{};
  for (const auto& [op, entry] : kFolds) table[op] = entry;
  return table;
}();

}  // namespace

gpu::Rounding cmpbep_rounding_mode_from_index(Rounding mode) {
  switch (mode) {
    case Rounding::Up: return gpu::Rounding::Up;
    case Rounding::Down: return gpu::Rounding::Down;
    case Rounding::Nearest: return gpu::Rounding::NearestEven;
    case Rounding::TowardZero: break;
  }
  return gpu::Rounding::TowardZero;
}

cmpbep_value cmpbep_value::of(const Node* constant) {
  cmpbep_value value{constant->type};
  for (unsigned i = 0; i < value.type.lanes; ++i) value.lanes[i] = cmpbep_const_get_lane_int(constant, i);
  return value;
}

std::optional<cmpbep_value> cmpbep_eval_node(const Node* node, std::span<const cmpbep_value> operands) {
  if (node->is_constant()) return cmpbep_value::of(node);
  const FoldEntry& entry = kFoldTable[node->op];
  if (operands.empty() || node->type.is_none() || !entry.fold) return std::nullopt;
  if (entry.reads == Reads::FloatLanes && !operands[0].type.is_float()) return std::nullopt;
  const Frame frame(node, operands);
  cmpbep_value result{node->type};
  for (unsigned i = 0; i < node->type.lanes; ++i) {
    const Bits bits = entry.fold(frame, i);
    if (!bits) return std::nullopt;
    result.lanes[i] = *bits & node->type.lane_ones();
  }
  return result;
}

}  // namespace quor
