// Computes operations on constants, with the bits that the GPU would give.
#include "compiler/shader/lir/fold.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <tuple>
#include <vector>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/lane_eval.h"
#include "cutils/bits.h"
#include "gpu/arith/ieee_float.h"
#include "gpu/arith/lookup_unit.h"
#include "gpu/arith/math_functions.h"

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

// The soft-float routines for a lane's float width: half, single, or double for any other width.

enum class FloatWidth { Half, Single, Double };
constexpr FloatWidth float_width(unsigned lane_bits) {
  return lane_bits == 16 ? FloatWidth::Half : lane_bits == 32 ? FloatWidth::Single : FloatWidth::Double;
}
FloatWidth float_width(Lane a) { return float_width(a.type.lane_bits()); }
constexpr gpu::FloatFormat format_of(FloatWidth width) {
  return width == FloatWidth::Half ? gpu::kF16 : width == FloatWidth::Single ? gpu::kF32 : gpu::kF64;
}

uint16_t half(uint64_t bits) { return static_cast<uint16_t>(bits); }
uint32_t single(uint64_t bits) { return static_cast<uint32_t>(bits); }

// Calls the routine of the width on operands cut to it; the other arguments pass as they are.
template <auto kHalf, auto kSingle, auto kDouble, typename... Rest>
uint64_t by_width(FloatWidth width, uint64_t a, uint64_t b, Rest... rest) {
  switch (width) {
    case FloatWidth::Half: return kHalf(half(a), half(b), rest...);
    case FloatWidth::Single: return kSingle(single(a), single(b), rest...);
    case FloatWidth::Double: break;
  }
  return kDouble(a, b, rest...);
}

// The same for routines of one float operand.
template <auto kHalf, auto kSingle, auto kDouble, typename... Rest>
uint64_t by_width_of_one(FloatWidth width, uint64_t a, Rest... rest) {
  switch (width) {
    case FloatWidth::Half: return kHalf(half(a), rest...);
    case FloatWidth::Single: return kSingle(single(a), rest...);
    case FloatWidth::Double: break;
  }
  return kDouble(a, rest...);
}

bool ordered_eq(FloatWidth width, uint64_t a, uint64_t b) {
  return by_width<gpu::cmpbep_sf_f16_eq, gpu::cmpbep_sf_f32_eq, gpu::cmpbep_sf_f64_eq>(width, a, b);
}
bool ordered_lt(FloatWidth width, uint64_t a, uint64_t b) {
  return by_width<gpu::cmpbep_sf_f16_lt, gpu::cmpbep_sf_f32_lt, gpu::cmpbep_sf_f64_lt>(width, a, b);
}
bool ordered_le(FloatWidth width, uint64_t a, uint64_t b) {
  return by_width<gpu::cmpbep_sf_f16_le, gpu::cmpbep_sf_f32_le, gpu::cmpbep_sf_f64_le>(width, a, b);
}
uint64_t float_min(FloatWidth width, uint64_t a, uint64_t b) {
  return by_width<gpu::cmpbep_sf_f16_min, gpu::cmpbep_sf_f32_min, gpu::cmpbep_sf_f64_min>(width, a, b);
}
uint64_t float_max(FloatWidth width, uint64_t a, uint64_t b) {
  return by_width<gpu::cmpbep_sf_f16_max, gpu::cmpbep_sf_f32_max, gpu::cmpbep_sf_f64_max>(width, a, b);
}

// The lane comparators: the truth of a condition between two lanes of one width, as all ones or zero. The reductions
// keep the bits of their own width.
using LaneComparator = uint64_t (*)(Condition condition, uint64_t a, uint64_t b);

// Equal asks whether the bits are equal, any other condition whether they differ.
template <unsigned kWidth>
uint64_t lanes_equal(Condition condition, uint64_t a, uint64_t b) {
  const uint64_t ones = low_mask(kWidth);
  const bool equal = (a & ones) == (b & ones);
  return mask_of(condition == Condition::Equal ? equal : !equal);
}
constexpr LaneComparator cmpbep_lane_eq8 = lanes_equal<8>;
constexpr LaneComparator cmpbep_ieq_lane_16 = lanes_equal<16>;
constexpr LaneComparator cmpbep_ieq_lane_32 = lanes_equal<32>;
constexpr LaneComparator cmpbep_ieq_lane_64 = lanes_equal<64>;

// A condition past the unsigned ones compares with unsigned less-than.
template <unsigned kWidth>
uint64_t integer_lanes_compare(Condition condition, uint64_t a, uint64_t b) {
  const uint64_t ones = low_mask(kWidth);
  a &= ones;
  b &= ones;
  const int64_t signed_a = sign_extend(a, kWidth), signed_b = sign_extend(b, kWidth);
  switch (condition) {
    case Condition::Equal: return mask_of(a == b);
    case Condition::NotEqual: return mask_of(a != b);
    case Condition::SignedGe: return mask_of(signed_a >= signed_b);
    case Condition::SignedGt: return mask_of(signed_a > signed_b);
    case Condition::SignedLe: return mask_of(signed_a <= signed_b);
    case Condition::SignedLt: return mask_of(signed_a < signed_b);
    case Condition::UnsignedGe: return mask_of(a >= b);
    case Condition::UnsignedGt: return mask_of(a > b);
    case Condition::UnsignedLe: return mask_of(a <= b);
    default: return mask_of(a < b);
  }
}
constexpr LaneComparator cmpbep_lane_icmp8 = integer_lanes_compare<8>;
constexpr LaneComparator cmpbep_lane_icmp16 = integer_lanes_compare<16>;
constexpr LaneComparator cmpbep_lane_icmp32 = integer_lanes_compare<32>;
constexpr LaneComparator cmpbep_lane_icmp64 = integer_lanes_compare<64>;

// Ordered comparisons, but for FloatNe, which holds when either lane is a NaN. A condition that is not a float one
// compares with less-than.
template <FloatWidth kWidth>
uint64_t float_lanes_compare(Condition condition, uint64_t a, uint64_t b) {
  constexpr gpu::FloatFormat format = format_of(kWidth);
  const bool ordered = !format.is_nan(a) && !format.is_nan(b);
  switch (condition) {
    case Condition::FloatEq: return mask_of(ordered_eq(kWidth, a, b));
    case Condition::FloatNe: return mask_of(!ordered_eq(kWidth, a, b));
    case Condition::FloatGe: return mask_of(ordered && !ordered_lt(kWidth, a, b));
    case Condition::FloatGt: return mask_of(ordered && !ordered_le(kWidth, a, b));
    case Condition::FloatLe: return mask_of(ordered_le(kWidth, a, b));
    default: return mask_of(ordered_lt(kWidth, a, b));
  }
}
constexpr LaneComparator cmpbep_fcmp_lane_f16 = float_lanes_compare<FloatWidth::Half>;
constexpr LaneComparator cmpbep_fcmp_lane_f32 = float_lanes_compare<FloatWidth::Single>;
constexpr LaneComparator cmpbep_fcmp_lane_f64 = float_lanes_compare<FloatWidth::Double>;

// The comparators by lane size, in the order of the size classes; float lanes have no 8-bit comparator.
constexpr std::array<LaneComparator, 4> kEqualityComparators = {cmpbep_lane_eq8, cmpbep_ieq_lane_16, cmpbep_ieq_lane_32,
                                                                cmpbep_ieq_lane_64};
constexpr std::array<LaneComparator, 4> kIntegerComparators = {cmpbep_lane_icmp8, cmpbep_lane_icmp16,
                                                               cmpbep_lane_icmp32, cmpbep_lane_icmp64};
constexpr std::array<LaneComparator, 4> kFloatComparators = {nullptr, cmpbep_fcmp_lane_f16, cmpbep_fcmp_lane_f32,
                                                             cmpbep_fcmp_lane_f64};

unsigned size_class(Lane a) {
  return std::min<unsigned>(static_cast<unsigned>(a.type.size), kFloatComparators.size() - 1);
}

bool is_float_condition(Condition condition) { return condition >= Condition::FloatEq; }

// Comparisons give a mask of the result's lane width, from the comparators of their kind: an integer comparison takes
// any condition past the unsigned ones for unsigned less-than, and a float comparison any condition that is not a
// float one for ordered less-than. Float lanes of no float width are doubles.
Bits compare_lanes(const Frame& f, unsigned i, const std::array<LaneComparator, 4>& comparators) {
  const Lane a = f.at(0, i), b = f.at(1, i);
  const LaneComparator comparator = comparators[size_class(a)];
  const Condition condition = f.payload().condition;
  return mask_of((comparator ? comparator : kFloatComparators.back())(condition, a.bits, b.bits) != 0);
}
Bits cmpbep_fold_icmp(const Frame& f, unsigned i) { return compare_lanes(f, i, kIntegerComparators); }
Bits cmpbep_fold_fcmp(const Frame& f, unsigned i) { return compare_lanes(f, i, kFloatComparators); }
// The equality of booleans carries the condition that the builder gave it, which compares as its kind does.
Bits cmpbep_fold_cmp_eq(const Frame& f, unsigned i) {
  return compare_lanes(f, i, is_float_condition(f.payload().condition) ? kFloatComparators : kIntegerComparators);
}

// The reductions of a lane comparison to one truth value at the lanes' width. The all-lanes form stops at the first
// false lane, the any-lane form at the first true one.
using ReducedComparison = uint64_t (*)(const Frame& f, LaneComparator compare_lanes);

template <unsigned kWidth>
uint64_t reduce_all_lanes(const Frame& f, LaneComparator compare_lanes) {
  uint64_t truth = low_mask(kWidth);
  for (unsigned i = 0; i < cmpbep_fold_operand_view(f, 0).type.lanes && truth != 0; ++i) {
    truth &= compare_lanes(f.payload().condition, f.at(0, i).bits, f.at(1, i).bits);
  }
  return truth;
}
template <unsigned kWidth>
uint64_t reduce_any_lane(const Frame& f, LaneComparator compare_lanes) {
  uint64_t truth = 0;
  for (unsigned i = 0; i < cmpbep_fold_operand_view(f, 0).type.lanes && truth == 0; ++i) {
    truth = compare_lanes(f.payload().condition, f.at(0, i).bits, f.at(1, i).bits) & low_mask(kWidth);
  }
  return truth;
}
constexpr ReducedComparison cmpbep_fold_cmp_all_8 = reduce_all_lanes<8>;
constexpr ReducedComparison cmpbep_fold_cmp_all_16 = reduce_all_lanes<16>;
constexpr ReducedComparison cmpbep_fold_cmp_all_32 = reduce_all_lanes<32>;
constexpr ReducedComparison cmpbep_fold_cmp_all_64 = reduce_all_lanes<64>;
constexpr ReducedComparison cmpbep_fold_cmp_any_8 = reduce_any_lane<8>;
constexpr ReducedComparison cmpbep_fold_cmp_any_16 = reduce_any_lane<16>;
constexpr ReducedComparison cmpbep_fold_cmp_any_32 = reduce_any_lane<32>;
constexpr ReducedComparison cmpbep_fold_cmp_any_64 = reduce_any_lane<64>;

constexpr std::array<ReducedComparison, 4> kAllLanes = {cmpbep_fold_cmp_all_8, cmpbep_fold_cmp_all_16,
                                                        cmpbep_fold_cmp_all_32, cmpbep_fold_cmp_all_64};
constexpr std::array<ReducedComparison, 4> kAnyLane = {cmpbep_fold_cmp_any_8, cmpbep_fold_cmp_any_16,
                                                       cmpbep_fold_cmp_any_32, cmpbep_fold_cmp_any_64};

// The reduction and comparator for the operands' lane size. The deciding answer fills every lane, as a boolean of the
// result's width.
Bits reduce_comparison(const Frame& f, const std::array<ReducedComparison, 4>& reductions,
                       const std::array<LaneComparator, 4>& comparators) {
  const unsigned size = size_class(f.at(0, 0));
  if (!comparators[size]) return std::nullopt;
  return mask_of(reductions[size](f, comparators[size]) != 0);
}
const std::array<LaneComparator, 4>& reduced_comparators(const Frame& f) {
  switch (f.node()->op) {
    case CMPBE_OP_FCMP_ALL:
    case CMPBE_OP_FCMP_ANY: return kFloatComparators;
    case CMPBE_OP_ICMP_ALL:
    case CMPBE_OP_ICMP_ANY: return kIntegerComparators;
    default: return kEqualityComparators;
  }
}
Bits cmpbep_fold_cmp_all(const Frame& f, unsigned) { return reduce_comparison(f, kAllLanes, reduced_comparators(f)); }
Bits cmpbep_fold_cmp_any(const Frame& f, unsigned) { return reduce_comparison(f, kAnyLane, reduced_comparators(f)); }

// The lanes of operand 0 that are true, reduced; with a second operand, the integer comparison of the two reduced.
Bits cmpbep_fold_icmp_all(const Frame& f, unsigned i) {
  if (f.operand_count() == 2) return cmpbep_fold_cmp_all(f, i);
  for (unsigned lane = 0; lane < cmpbep_fold_operand_view(f, 0).type.lanes; ++lane) {
    if (f.at(0, lane).bits == 0) return mask_of(false);
  }
  return mask_of(true);
}
Bits cmpbep_fold_icmp_any(const Frame& f, unsigned i) {
  if (f.operand_count() == 2) return cmpbep_fold_cmp_any(f, i);
  for (unsigned lane = 0; lane < cmpbep_fold_operand_view(f, 0).type.lanes; ++lane) {
    if (f.at(0, lane).bits != 0) return mask_of(true);
  }
  return mask_of(false);
}

// Float arithmetic, rounded once to nearest even, with 0 as the payload of an invalid operation's NaN.

constexpr gpu::Rounding kNearestEven = gpu::Rounding::NearestEven;

uint64_t float_add(FloatWidth width, uint64_t a, uint64_t b) {
  return by_width<gpu::cmpbep_sf_f16_add, gpu::cmpbep_sf_f32_add, gpu::cmpbep_sf_f64_add>(width, a, b, kNearestEven, 0);
}
// A single-precision product is exact in double precision, so narrowing it rounds once.
uint64_t float_mul(FloatWidth width, uint64_t a, uint64_t b) {
  switch (width) {
    case FloatWidth::Half: return gpu::cmpbep_sf_f16_mul(half(a), half(b), kNearestEven, 0);
    case FloatWidth::Single:
      return gpu::cmpbep_sf_f64_to_f32(gpu::cmpbep_sf_f32_mul_wide(single(a), single(b), 0), kNearestEven);
    case FloatWidth::Double: break;
  }
  return gpu::cmpbep_sf_f64_mul(a, b, kNearestEven, 0);
}

Bits cmpbep_fold_fadd(const Frame& f, unsigned i) {
  return float_add(float_width(f.at(0, i)), f.at(0, i).bits, f.at(1, i).bits);
}
Bits cmpbep_fold_fsub(const Frame& f, unsigned i) {
  return float_add(float_width(f.at(0, i)), f.at(0, i).bits, f.at(1, i).bits ^ f.format().sign_bit());
}
Bits cmpbep_fold_fmul(const Frame& f, unsigned i) {
  return float_mul(float_width(f.at(0, i)), f.at(0, i).bits, f.at(1, i).bits);
}
Bits cmpbep_fold_fneg(const Frame& f, unsigned i) { return f.at(0, i).bits ^ f.format().sign_bit(); }
Bits cmpbep_fold_fabs(const Frame& f, unsigned i) { return f.format().magnitude(f.at(0, i).bits); }

// Minimum and maximum by ordered less-than. Equal operands, the two zeros included, give operand 0 to the maximum and
// operand 1 to the minimum, and a NaN that is chosen keeps its bits, signalling or not. The shader core differs: it
// orders -0 below +0 and quietens the NaN it returns.
enum class Extreme { Larger, Smaller };

// fmax and fmin ignore a single NaN and give operand 1 of two; the `_nan` forms return the NaN, operand 0 first.
enum class NanRule { YieldsOther, IsResult };
Bits extreme_lane(const Frame& f, unsigned i, Extreme extreme, NanRule rule) {
  const Lane a = f.at(0, i), b = f.at(1, i);
  const bool propagate = rule == NanRule::IsResult;
  if (a.format().is_nan(a.bits)) return propagate ? a.bits : b.bits;
  if (a.format().is_nan(b.bits)) return propagate ? b.bits : a.bits;
  const bool a_is_less = ordered_lt(float_width(a), a.bits, b.bits);
  return (extreme == Extreme::Smaller) == a_is_less ? a.bits : b.bits;
}
Bits cmpbep_fold_fmax(const Frame& f, unsigned i) { return extreme_lane(f, i, Extreme::Larger, NanRule::YieldsOther); }
Bits cmpbep_fold_fmin(const Frame& f, unsigned i) { return extreme_lane(f, i, Extreme::Smaller, NanRule::YieldsOther); }
Bits cmpbep_fold_fmax_nan(const Frame& f, unsigned i) { return extreme_lane(f, i, Extreme::Larger, NanRule::IsResult); }
Bits cmpbep_fold_fmin_nan(const Frame& f, unsigned i) {
  return extreme_lane(f, i, Extreme::Smaller, NanRule::IsResult);
}

Bits round_lane(const Frame& f, unsigned i, gpu::Rounding mode) {
  return by_width_of_one<gpu::cmpbep_sf_f16_round_integral, gpu::cmpbep_sf_f32_round_integral,
                         gpu::cmpbep_sf_f64_round_integral>(float_width(f.at(0, i)), f.at(0, i).bits, mode);
}
Bits cmpbep_fold_fceil(const Frame& f, unsigned i) { return round_lane(f, i, gpu::Rounding::Up); }
Bits cmpbep_fold_ffloor(const Frame& f, unsigned i) { return round_lane(f, i, gpu::Rounding::Down); }
Bits cmpbep_fold_ftrunc(const Frame& f, unsigned i) { return round_lane(f, i, gpu::Rounding::TowardZero); }
Bits cmpbep_fold_froundeven(const Frame& f, unsigned i) { return round_lane(f, i, kNearestEven); }
// Ties away from zero, although the GPU's own instruction rounds them to even.
Bits cmpbep_fold_fround(const Frame& f, unsigned i) { return round_lane(f, i, gpu::Rounding::NearestAway); }

// Clamps to [low, 1] with the soft-float minimum and maximum, which order -0 below +0. A NaN stays a NaN, quietened,
// although the GPU's clamp modifiers give the lower bound.
Bits clamp_lane(const Frame& f, unsigned i, uint64_t low) {
  const Lane a = f.at(0, i);
  const FloatWidth width = float_width(a);
  return float_min(width, float_max(width, a.bits, low), a.format().one());
}
Bits cmpbep_fold_fsaturate(const Frame& f, unsigned i) { return clamp_lane(f, i, 0); }
Bits cmpbep_fold_fclamp_snorm(const Frame& f, unsigned i) {
  return clamp_lane(f, i, f.format().one() | f.format().sign_bit());
}
Bits cmpbep_fold_fsat_pos(const Frame& f, unsigned i) { return float_max(float_width(f.at(0, i)), f.at(0, i).bits, 0); }

// a * 2^b, rounded once; the exponent lane is read as a signed integer of the lane's width. The toward-zero form
// rounds toward zero, the other to nearest even.
Bits cmpbep_fold_ldexp(const Frame& f, unsigned i) {
  const gpu::Rounding mode = f.node()->op == CMPBE_OP_LDEXP_RTZ ? gpu::Rounding::TowardZero : kNearestEven;
  const Lane a = f.at(0, i), n = f.at(1, i);
  switch (float_width(a)) {
    case FloatWidth::Half: return gpu::cmpbep_sf_f16_ldexp(half(a.bits), static_cast<int16_t>(n.bits), mode);
    case FloatWidth::Single: return gpu::cmpbep_sf_f32_ldexp(single(a.bits), static_cast<int32_t>(n.bits), mode);
    case FloatWidth::Double: break;
  }
  return gpu::cmpbep_sf_f64_ldexp(a.bits, n.as_signed(), mode);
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
  return gpu::gpualu_model_create(f.node()->context().options.features);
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
// One function of the unit on a lane of operand 0. Single precision only.
Bits cmpbep_fold_sfu_unary(const Frame& f, unsigned i, LutFunction function) {
  if (!has_size(f, i, Size::B32)) return std::nullopt;
  return look_up(function, gpu::cmpbep_f32_from_bits(single(f, 0, i)));
}
Bits cmpbep_fold_lut_unary(const Frame& f, unsigned i) {
  switch (f.node()->op) {
    case CMPBE_OP_FEXP: return cmpbep_fold_sfu_unary(f, i, LutFunction::Exp);
    case CMPBE_OP_FEXP2: return cmpbep_fold_sfu_unary(f, i, LutFunction::Exp2);
    case CMPBE_OP_FLOG2: return cmpbep_fold_sfu_unary(f, i, LutFunction::Log2);
    case CMPBE_OP_FSQRT: return cmpbep_fold_sfu_unary(f, i, LutFunction::Sqrt);
    default: return std::nullopt;
  }
}
Bits cmpbep_fold_fpow(const Frame& f, unsigned i) {
  if (!has_size(f, i, Size::B32)) return std::nullopt;
  const auto record = gpu::cmpbep_lut_eval(LutFunction::PowBegin, gpu::cmpbep_f32_from_bits(single(f, 0, i)),
                                           gpu::cmpbep_f32_from_bits(single(f, 1, i)));
  return record ? look_up(LutFunction::FinishWithMultiply, *record) : std::nullopt;
}

Bits cmpbep_fold_fdot(const Frame& f, unsigned) {
  const FloatWidth width = float_width(f.at(0, 0));
  uint64_t sum = 0;
  for (unsigned i = 0; i < cmpbep_fold_operand_view(f, 0).type.lanes; ++i) {
    sum = float_add(width, sum, float_mul(width, f.at(0, i).bits, f.at(1, i).bits));
  }
  return sum;
}
// Lanes 0 and 1 of operand 0 times each other, plus lane 0 of operand 1, in lane 0.
Bits cmpbep_fold_fma(const Frame& f, unsigned i) {
  if (i) return 0;
  const uint64_t a = f.at(0, 0).bits, b = f.at(0, 1).bits, c = f.at(1, 0).bits;
  switch (float_width(f.at(0, 0))) {
    case FloatWidth::Half: return gpu::cmpbep_sf_f16_fma(half(a), half(b), half(c), kNearestEven, 0, 0);
    case FloatWidth::Single: return gpu::cmpbep_sf_f32_fma(single(a), single(b), single(c), kNearestEven, 0, 0);
    case FloatWidth::Double: break;
  }
  return gpu::cmpbep_sf_f64_fma(a, b, c, kNearestEven, 0, 0);
}

// Conversions: the result's lane type is the node's, and the node's mode rounds.

FloatWidth result_width(const Frame& f) { return float_width(f.node()->type.lane_bits()); }
gpu::Rounding result_mode(const Frame& f) { return cmpbep_rounding_mode_from_index(f.payload().rounding); }
int growth(const Frame& f) {
  return static_cast<int>(f.node()->type.lane_bits()) - static_cast<int>(f.at(0, 0).type.lane_bits());
}

// Widens exactly, narrows once under `mode`, or keeps the width and quietens a NaN.
uint64_t float_convert(FloatWidth from, uint64_t x, FloatWidth to, gpu::Rounding mode) {
  using enum FloatWidth;
  if (from == to) {
    const gpu::FloatFormat format = format_of(from);
    return format.is_nan(x) ? format.quieten(x) : x;
  }
  if (from == Half) {
    const uint32_t wide = gpu::cmpbep_sf_f16_to_f32(half(x));
    return to == Single ? wide : gpu::cmpbep_sf_f32_to_f64(wide);
  }
  if (from == Single)
    return to == Double ? gpu::cmpbep_sf_f32_to_f64(single(x)) : gpu::cmpbep_sf_f32_to_f16(single(x), mode);
  return to == Single ? gpu::cmpbep_sf_f64_to_f32(x, mode) : gpu::cmpbep_sf_f64_to_f16(x, mode);
}
Bits cmpbep_fold_fconvert(const Frame& f, unsigned i) {
  return float_convert(float_width(f.at(0, i)), f.at(0, i).bits, result_width(f), result_mode(f));
}
Bits cmpbep_fold_bool_widen(const Frame& f, unsigned i) { return mask_of(f.at(0, i).bits); }
Bits cmpbep_fold_cvt_int_to_bool(const Frame& f, unsigned i) { return mask_of(f.at(0, i).bits); }
// 1.0 or +0 at the result's precision.
Bits cmpbep_fold_cvt_bool_to_float(const Frame& f, unsigned i) {
  return cmpbep_double_to_float_bits(f.at(0, i).bits ? 1.0 : 0.0, f.node()->type.size);
}
Bits cmpbep_fold_cvt_bool_to_int(const Frame& f, unsigned i) { return f.at(0, i).bits != 0; }
// Both zeros are false; a NaN is true.
Bits cmpbep_fold_cvt_float_to_bool(const Frame& f, unsigned i) { return mask_of(!f.format().is_zero(f.at(0, i).bits)); }

// The source is widened until a conversion of at least the result's width takes it; that conversion rounds and
// saturates at its own width, and the result is then saturated to the result's width. A NaN gives 0, and so does a
// negative value converted to unsigned.
uint64_t widened_for(FloatWidth& width, uint64_t x, unsigned result_bits) {
  if (width == FloatWidth::Half && result_bits > 16) {
    x = gpu::cmpbep_sf_f16_to_f32(half(x));
    width = FloatWidth::Single;
  }
  if (width == FloatWidth::Single && result_bits > 32) {
    x = gpu::cmpbep_sf_f32_to_f64(single(x));
    width = FloatWidth::Double;
  }
  return x;
}
Bits cmpbep_fold_cvt_float_to_sint(const Frame& f, unsigned i) {
  const unsigned result_bits = f.node()->type.lane_bits();
  FloatWidth width = float_width(f.at(0, i));
  const uint64_t x = widened_for(width, f.at(0, i).bits, result_bits);
  const auto value = static_cast<int64_t>(
      by_width_of_one<gpu::cmpbep_sf_f16_to_s16, gpu::cmpbep_sf_f32_to_s32, gpu::cmpbep_sf_f64_to_s64>(width, x,
                                                                                                       result_mode(f)));
  const auto largest = static_cast<int64_t>(low_mask(result_bits - 1));
  return std::clamp(value, -largest - 1, largest);
}
Bits cmpbep_fold_cvt_float_to_uint(const Frame& f, unsigned i) {
  const unsigned result_bits = f.node()->type.lane_bits();
  FloatWidth width = float_width(f.at(0, i));
  const uint64_t x = widened_for(width, f.at(0, i).bits, result_bits);
  const uint64_t value =
      by_width_of_one<gpu::cmpbep_sf_f16_to_u16, gpu::cmpbep_sf_f32_to_u32, gpu::cmpbep_sf_f64_to_u64>(width, x,
                                                                                                       result_mode(f));
  return std::min(value, low_mask(result_bits));
}

// An integer is converted at the result's width, but a 32-bit one reaches half precision through single, and a
// 64-bit one every narrower result through double, rounding in the node's mode at each step, as the GPU converts
// them.
uint64_t integer_to_float(Lane a, FloatWidth to, gpu::Rounding mode, bool is_signed) {
  const unsigned from_bits = a.type.lane_bits();
  const FloatWidth step = from_bits == 64                             ? FloatWidth::Double
                          : from_bits == 32 && to == FloatWidth::Half ? FloatWidth::Single
                                                                      : to;
  const uint64_t bits = is_signed ? static_cast<uint64_t>(a.as_signed()) : a.bits;
  uint64_t value = 0;
  switch (step) {
    case FloatWidth::Half:
      value = is_signed ? gpu::cmpbep_sf_s16_to_f16(static_cast<int16_t>(bits), mode)
                        : gpu::cmpbep_sf_u16_to_f16(half(bits), mode);
      break;
    case FloatWidth::Single:
      value = is_signed ? gpu::cmpbep_sf_s32_to_f32(static_cast<int32_t>(bits), mode)
                        : gpu::cmpbep_sf_u32_to_f32(single(bits), mode);
      break;
    case FloatWidth::Double:
      value = is_signed ? gpu::cmpbep_sf_s64_to_f64(static_cast<int64_t>(bits), mode)
                        : gpu::cmpbep_sf_u64_to_f64(bits, mode);
      break;
  }
  return float_convert(step, value, to, mode);
}
Bits cmpbep_fold_cvt_sint_to_float(const Frame& f, unsigned i) {
  return integer_to_float(f.at(0, i), result_width(f), result_mode(f), true);
}
Bits cmpbep_fold_cvt_uint_to_float(const Frame& f, unsigned i) {
  return integer_to_float(f.at(0, i), result_width(f), result_mode(f), false);
}

// Truncation keeps the low bits of the lane. The integer and the boolean narrowing share it, and a canonical boolean
// stays canonical.
template <unsigned kFrom, unsigned kTo>
Bits truncate_lane(const Frame& f, unsigned i) {
  static_assert(kTo < kFrom);
  return f.at(0, i).bits & low_mask(kTo);
}
constexpr LaneFold cmpbep_fold_trunc_16_8 = truncate_lane<16, 8>;
constexpr LaneFold cmpbep_fold_trunc_32_8 = truncate_lane<32, 8>;
constexpr LaneFold cmpbep_fold_trunc_32_16 = truncate_lane<32, 16>;
constexpr LaneFold cmpbep_fold_trunc_64_8 = truncate_lane<64, 8>;
constexpr LaneFold cmpbep_fold_trunc_64_16 = truncate_lane<64, 16>;
constexpr LaneFold cmpbep_fold_trunc_64_32 = truncate_lane<64, 32>;

// The truncation for a pair of lane widths; a pair that does not narrow copies the lanes.
LaneFold truncation_for(unsigned from, unsigned to) {
  if (to >= from) return cmpbep_fold_identity;
  switch (from) {
    case 16: return cmpbep_fold_trunc_16_8;
    case 32: return to == 8 ? cmpbep_fold_trunc_32_8 : cmpbep_fold_trunc_32_16;
    default: return to == 8 ? cmpbep_fold_trunc_64_8 : to == 16 ? cmpbep_fold_trunc_64_16 : cmpbep_fold_trunc_64_32;
  }
}
Bits cmpbep_fold_trunc(const Frame& f, unsigned i) {
  return truncation_for(f.at(0, i).type.lane_bits(), f.node()->type.lane_bits())(f, i);
}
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
  if (lanes.defined(i)) return cmpbep_fold_operand_view(f, 0)[lanes[i]];
  const unsigned count = f.node()->type.lanes;
  std::optional<uint8_t> first_named;
  bool is_copy = count == cmpbep_fold_operand_view(f, 0).type.lanes;
  for (unsigned lane = 0; lane < count; ++lane) {
    if (!lanes.defined(lane)) continue;
    if (!first_named) first_named = lanes[lane];
    is_copy &= lanes[lane] == lane;
  }
  return cmpbep_fold_operand_view(f, 0)[is_copy ? i : first_named.value_or(0)];
}
Bits cmpbep_fold_combine(const Frame& f, unsigned i) { return cmpbep_fold_operand_view(f, f.payload().lanes[i])[i]; }
// The index is read as unsigned at the result's width and taken modulo the lane count; for three lanes it is first
// cut to the two bits that index four.
Bits cmpbep_fold_extract_lane(const Frame& f, unsigned) {
  constexpr unsigned kThreeLanes = 3;
  constexpr uint64_t kFourLaneIndexBits = 3;
  const unsigned lanes = cmpbep_fold_operand_view(f, 0).type.lanes;
  uint64_t index = cmpbep_fold_operand_view(f, 1)[0] & f.node()->type.lane_ones();
  if (lanes == kThreeLanes) index &= kFourLaneIndexBits;
  return cmpbep_fold_operand_view(f, 0)[index % lanes];
}
Bits cmpbep_fold_insert(const Frame& f, unsigned i) {
  return cmpbep_fold_operand_view(f, 0)[0] == i ? cmpbep_fold_operand_view(f, 1)[0] : cmpbep_fold_operand_view(f, 2)[i];
}
// The same bytes, in lanes of another width.
Bits cmpbep_fold_bitcast(const Frame& f, unsigned lane) {
  const unsigned from_bytes = cmpbep_fold_operand_view(f, 0).type.lane_bytes();
  const unsigned to_bytes = f.node()->type.lane_bytes();
  uint64_t bits = 0;
  for (unsigned i = 0, byte = lane * to_bytes; i < to_bytes; ++i, ++byte) {
    bits |= (cmpbep_fold_operand_view(f, 0)[byte / from_bytes] >> 8 * (byte % from_bytes) & UINT8_MAX) << 8 * i;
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
    {CMPBE_OP_BNARROW, {cmpbep_fold_trunc}},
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

namespace {

template <class Lane>
Lane load_lane(const cmpbep_value& value, unsigned lane) {
  Lane bits;
  std::memcpy(&bits, value.bytes.data() + lane * sizeof(Lane), sizeof(Lane));
  return bits;
}

template <class Lane>
void store_lane(cmpbep_value& value, unsigned lane, Lane bits) {
  std::memcpy(value.bytes.data() + lane * sizeof(Lane), &bits, sizeof(Lane));
}

template <class Lane>
void store_lanes(cmpbep_value& value, Type type, const std::array<Lane, kMaxLanes>& lanes) {
  value.type = type;
  std::memcpy(value.bytes.data(), lanes.data(), type.lanes * sizeof(Lane));
}

// Frames the evaluation of one node: the lanes computed into a zero-filled local buffer of the node's element width,
// then copied into the value at once.
template <class Lane>
std::optional<cmpbep_value> evaluate_lanes(LaneFold fold, const Frame& frame, Type type,
                                           void (*copy)(cmpbep_value&, Type, const std::array<Lane, kMaxLanes>&)) {
  std::array<Lane, kMaxLanes> lanes{};
  for (unsigned i = 0; i < type.lanes; ++i) {
    const Bits bits = fold(frame, i);
    if (!bits) return std::nullopt;
    lanes[i] = static_cast<Lane>(*bits);
  }
  cmpbep_value value;
  copy(value, type, lanes);
  return value;
}

}  // namespace

uint64_t cmpbep_value::operator[](unsigned lane) const {
  if (type.lanes == 1) lane = 0;
  switch (type.lane_bytes()) {
    case sizeof(uint8_t): return load_lane<uint8_t>(*this, lane);
    case sizeof(uint16_t): return load_lane<uint16_t>(*this, lane);
    case sizeof(uint32_t): return load_lane<uint32_t>(*this, lane);
    default: return load_lane<uint64_t>(*this, lane);
  }
}

void cmpbep_value::set(unsigned lane, uint64_t bits) {
  switch (type.lane_bytes()) {
    case sizeof(uint8_t): return store_lane(*this, lane, static_cast<uint8_t>(bits));
    case sizeof(uint16_t): return store_lane(*this, lane, static_cast<uint16_t>(bits));
    case sizeof(uint32_t): return store_lane(*this, lane, static_cast<uint32_t>(bits));
    default: return store_lane(*this, lane, bits);
  }
}

void cmpbep_fold_set_value16(cmpbep_value& value, Type type, const std::array<uint16_t, kMaxLanes>& lanes) {
  store_lanes(value, type, lanes);
}
void cmpbep_fold_set_value32(cmpbep_value& value, Type type, const std::array<uint32_t, kMaxLanes>& lanes) {
  store_lanes(value, type, lanes);
}
void cmpbep_fold_set_value64(cmpbep_value& value, Type type, const std::array<uint64_t, kMaxLanes>& lanes) {
  store_lanes(value, type, lanes);
}

cmpbep_value cmpbep_value::of(const Node* constant) {
  cmpbep_value value{constant->type};
  for (unsigned i = 0; i < value.type.lanes; ++i) value.set(i, cmpbep_const_get_lane_int(constant, i));
  return value;
}

std::optional<cmpbep_value> cmpbep_eval_node(const Node* node, std::span<const cmpbep_value> operands) {
  if (node->is_constant()) return cmpbep_value::of(node);
  const FoldEntry& entry = kFoldTable[node->op];
  if (operands.empty() || node->type.is_none() || !entry.fold) return std::nullopt;
  if (entry.reads == Reads::FloatLanes && !operands[0].type.is_float()) return std::nullopt;
  const Frame frame(node, operands);
  switch (node->type.lane_bytes()) {
    case sizeof(uint8_t): return evaluate_lanes<uint8_t>(entry.fold, frame, node->type, store_lanes<uint8_t>);
    case sizeof(uint16_t): return evaluate_lanes(entry.fold, frame, node->type, cmpbep_fold_set_value16);
    case sizeof(uint32_t): return evaluate_lanes(entry.fold, frame, node->type, cmpbep_fold_set_value32);
    default: return evaluate_lanes(entry.fold, frame, node->type, cmpbep_fold_set_value64);
  }
}

}  // namespace quor
