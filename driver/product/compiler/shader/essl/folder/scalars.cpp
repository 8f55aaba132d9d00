// The arithmetic of one component. Floats are worked on as doubles, integers as 64-bit words.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "compiler/shader/essl/folder/folder.h"
#include "cutils/assert.h"
#include "cutils/bits.h"
#include "gpu/arith/ieee_float.h"
#include "gpu/arith/lookup_unit.h"

namespace quor::essl {
namespace {

// Folds a single component by the kind of its operands. _essl_fold_scalar_op first handles the
// operations whose result or operands differ in kind, such as comparisons and bit casts, then
// hands the rest to fold_integer or fold_float, which passes what it does not list to
// _essl_fold_float_builtin. Results come back unrounded and may be wider than their type, so they
// have to go through _essl_fold_round_to_type before they serve as operands again. That step also
// restores the sign or zero extension that the integer code counts on. No state is kept between
// calls.
constexpr unsigned kWordBits = 32;
constexpr unsigned kHalfBits = 16;
constexpr unsigned kSelectorBits = 4;
constexpr double kDegreesPerHalfTurn = 180;

unsigned bit_width_of(const essl_type& type) { return _essl_component_size_bytes(type.precision) * 8; }

// Goes from double to half in one rounding. By way of float, 1 + 2^-11 + 2^-40 would first lose
// its last term, then count as a tie and round down to 1 instead of up to 1 + 2^-10.
double round_to_half(double value) {
  const uint16_t half = gpu::cmpbep_sf_f64_to_f16(std::bit_cast<uint64_t>(value), gpu::Rounding::NearestEven);
  return std::bit_cast<double>(gpu::cmpbep_sf_f32_to_f64(gpu::cmpbep_sf_f16_to_f32(half)));
}

double round_to_float(double value) { return static_cast<float>(value); }

template <typename T>
bool compare(Op op, T a, T b) {
  switch (op) {
    case Op::Less: return a < b;
    case Op::LessEqual: return a <= b;
    case Op::Greater: return a > b;
    case Op::GreaterEqual: return a >= b;
    case Op::Equal: return a == b;
    // Not-equal is the one comparison that holds when an operand is NaN.
    default: return a != b;
  }
}

// Takes two lookups: the first makes a record of several lanes, which the second needs whole to
// finish the power. The result is in lane 0.
uint32_t gpu_power(uint32_t base, uint32_t exponent) {
  using gpu::LutFunction;
  gpu::LutLanes record = *gpu::cmpbep_lut_eval(LutFunction::PowBegin, gpu::cmpbep_f32_from_bits(base),
                                               gpu::cmpbep_f32_from_bits(exponent));
  return (*gpu::cmpbep_lut_eval(LutFunction::FinishWithMultiply, record))[0];
}

// Subnormal results are cut off, not rounded.
double scale_by_power_of_two(double x, int64_t exponent) {
  constexpr int64_t kBeyondRange = 1000;
  // The clamp makes the exponent fit an int without changing the outcome: 2^1000 takes even the
  // smallest nonzero float past the largest, and 2^-1000 takes the largest below the smallest.
  double exact = std::ldexp(x, static_cast<int>(std::clamp(exponent, -kBeyondRange, kBeyondRange)));
  if (std::abs(exact) >= std::numeric_limits<float>::min()) return exact;
  // Truncating here leaves the later rounding nothing to round up: 3 * 2^-150 lies halfway between
  // one and two steps of 2^-149, and gives one step where rounding to even would give two.
  return from_float_bits(gpu::cmpbep_sf_f64_to_f32(std::bit_cast<uint64_t>(exact), gpu::Rounding::TowardZero));
}

double smooth_step(double low, double high, double x) {
  double t = (x - low) / (high - low);
  // A t of 0.25 gives (3 - 0.5) * 0.0625 = 0.15625. A NaN, as from equal edges with x on them,
  // fails both tests and comes out as NaN.
  return t < 0 ? 0 : t > 1 ? 1 : (3 - (t + t)) * (t * t);
}

double fold_float(Op op, double a, double b, double c, gpu::GpuAluModel model) {
  switch (op) {
    case Op::Negate: return -a;
    case Op::Plus: return a;
    case Op::Add: return a + b;
    case Op::Subtract: return a - b;
    case Op::Multiply:
    case Op::MatrixCompMult: return a * b;
    case Op::Radians: return a * (std::numbers::pi / kDegreesPerHalfTurn);
    case Op::Degrees: return a * (kDegreesPerHalfTurn / std::numbers::pi);
    case Op::Abs: return std::abs(a);
    case Op::Sign: return (a > 0) - (a < 0);
    case Op::Floor: return std::floor(a);
    case Op::Ceil: return std::ceil(a);
    case Op::Trunc: return std::trunc(a);
    // Halves go away from zero here and to the even neighbour in RoundEven: 2.5 gives 3 here and 2
    // there.
    case Op::Round: return std::round(a);
    case Op::RoundEven: return std::nearbyint(a);
    // Infinity minus its own floor would be NaN.
    case Op::Fract: return std::isinf(a) ? 0 : a - std::floor(a);
    // The quotient is a product with a reciprocal, each rounded to single precision before the
    // floor, so close to a multiple of b the floor can differ from that of an exact quotient.
    case Op::Mod: return a - b * std::floor(round_to_float(a * round_to_float(1 / b)));
    // When just one operand is NaN, fmin and fmax return the other.
    case Op::Min: return std::fmin(a, b);
    case Op::Max: return std::fmax(a, b);
    // A NaN fails the first test and gives the lower bound. Unlike std::clamp, this is also
    // defined for crossed bounds: 5 between 8 and 2 gives 8.
    case Op::Clamp: return a >= b ? (c < a ? c : a) : b;
    case Op::Mix: return (1 - c) * a + b * c;
    case Op::Step: return b < a ? 0 : 1;
    case Op::SmoothStep: return smooth_step(a, b, c);
    // A constant does not change from pixel to pixel, so its derivatives are zero.
    case Op::DFdx:
    case Op::DFdy:
    case Op::Fwidth: return 0;
    default: return _essl_fold_float_builtin(op, a, b, model);
  }
}

template <typename Lane>
int64_t per_half(int64_t a, int64_t b, int64_t c, Lane lane) {
  auto half = [&](unsigned shift) {
    auto of = [=](int64_t word) { return extract_bits(word, shift, kHalfBits); };
    // Masking before the shift stops a borrow or carry at the edge of its half: 0 - 1 in the low
    // half gives 0xFFFF and leaves the high half alone.
    return (lane(of(a), of(b), of(c)) & low_mask(kHalfBits)) << shift;
  };
  return half(0) | half(kHalfBits);
}

// Each half of the result has its own selector, the low half's in the lowest bits, and any nonzero
// selector takes the high half. Selector 0x01 swaps the halves: 0x12345678 becomes 0x56781234.
int64_t swizzle_halves(int64_t word, int64_t selector) {
  auto half = [&](unsigned lane) {
    return extract_bits(word, extract_bits(selector, lane * kSelectorBits, kSelectorBits) ? kHalfBits : 0, kHalfBits);
  };
  return half(0) | half(1) << kHalfBits;
}

int64_t reverse_bits(uint32_t word) {
  uint32_t reversed = 0;
  for (unsigned bit : set_bits(word)) reversed |= 1u << (kWordBits - 1 - bit);
  return reversed;
}

int64_t extract_field(int64_t word, int64_t offset, int64_t count, bool is_unsigned) {
  // Without this, the masked shifts below would both be zero and return the whole word.
  if (count == 0) return 0;
  // Moves the field up to bit 31, so that the shift back down fills with zeros or with its sign.
  // Four bits at offset 4 of 0xF0 become 0xF0000000, then 15 if unsigned and -1 if signed. The
  // masks keep the shifts below 32 for any offset and count.
  uint32_t at_top = static_cast<uint32_t>(word) << ((kWordBits - offset - count) & (kWordBits - 1));
  return (is_unsigned ? int64_t{at_top} : int64_t{static_cast<int32_t>(at_top)}) >>
         ((kWordBits - count) & (kWordBits - 1));
}

int64_t insert_field(int64_t base, int64_t field, int64_t offset, int64_t count) {
  unsigned shift = offset & (kWordBits - 1);
  // A count of zero makes an empty mask, which returns the base unchanged. Clearing 8 bits at
  // offset 4 of 0xFFFF gives 0xF00F. Mask bits pushed past bit 31 fall away when the result is
  // rounded to its type.
  uint64_t mask = low_mask(std::clamp<int64_t>(count, 0, kWordBits)) << shift;
  return (base & ~mask) | (static_cast<uint64_t>(field) << shift & mask);
}

// Values are extended as their signedness says, so 64-bit signed arithmetic serves both kinds.
int64_t fold_integer(Op op, const ScalarOperands& operands) {
  // The first operand's type decides the width that shifts wrap at and the sign of an extracted
  // field.
  const essl_type& type = *operands.types[0];
  int64_t a = operands.values[0].as_int(), b = operands.values[1].as_int();
  int64_t c = operands.values[2].as_int(), d = operands.values[3].as_int();
  auto word = static_cast<uint32_t>(a);
  switch (op) {
    case Op::Not: return !a;
    case Op::Negate: return -a;
    case Op::Plus: return a;
    case Op::Complement: return ~a;
    case Op::Add: return a + b;
    case Op::Subtract: return a - b;
    // Multiplies unsigned, because the product of two large 32-bit unsigned values can overflow a
    // signed 64-bit integer, which is undefined.
    case Op::Multiply: return static_cast<uint64_t>(a) * b;
    // Division by zero gives all ones, which is 0xFFFFFFFF once cut to a 32-bit unsigned type. The
    // lowest 32-bit integer over -1 fits in 64 bits and wraps back to itself when rounded.
    case Op::Divide: return b ? a / b : -1;
    case Op::Remainder: return b ? a % b : -1;
    case Op::BitAnd:
    case Op::LogicalAnd: return a & b;
    case Op::BitOr:
    case Op::LogicalOr: return a | b;
    case Op::BitXor:
    case Op::LogicalXor: return a ^ b;
    // The amount wraps at the width of the type, so a 32-bit shift by 33 shifts by 1.
    case Op::ShiftLeft: return a << (b & (bit_width_of(type) - 1));
    case Op::ShiftRight: return a >> (b & (bit_width_of(type) - 1));
    case Op::Abs: return std::abs(a);
    case Op::Sign: return (a > 0) - (a < 0);
    case Op::Min: return std::min(a, b);
    case Op::Max: return std::max(a, b);
    case Op::Clamp: return a < b ? b : std::min(a, c);
    case Op::BitfieldExtract: return extract_field(a, b, c, type.is_unsigned);
    case Op::BitfieldInsert: return insert_field(a, b, c, d);
    case Op::BitfieldReverse: return reverse_bits(word);
    case Op::BitCount: return std::popcount(word);
    case Op::FindLsb: return word ? std::countr_zero(word) : -1;
    // For a negative number this finds the highest zero bit: -8 is complemented to 7 and gives 2.
    // Both 0 and -1 end up with no bit set and give -1. Unsigned values are zero-extended, so they
    // never take the negative path.
    case Op::FindMsb: return static_cast<int>(std::bit_width(a < 0 ? ~word : word)) - 1;
    case Op::PackedFma2x16: return per_half(a, b, c, [](uint64_t x, uint64_t y, uint64_t z) { return x * y + z; });
    case Op::PackedSub2x16: return per_half(a, b, c, [](uint64_t x, uint64_t y, uint64_t) { return x - y; });
    case Op::PackedSwizzle2x16: return swizzle_halves(a, b);
    default: QUOR_UNREACHABLE("an integer operation that is not folded");
  }
}

}  // namespace

essl_value _essl_fold_round_to_type(essl_value value, const essl_type& type) {
  const essl_type& scalar = type._essl_type_get_innermost();
  if (scalar.is(TypeKind::Float)) {
    bool is_half = scalar.precision == PrecisionClass::Bits16;
    return essl_value::from_double(is_half ? round_to_half(value.as_double()) : round_to_float(value.as_double()));
  }
  // Booleans pass through unchanged.
  if (!scalar.is(TypeKind::Int)) return value;
  if (scalar.is_unsigned) return {value.bits & low_mask(bit_width_of(scalar))};
  return essl_value::from_int(sign_extend(value.bits, bit_width_of(scalar)));
}

essl_value _essl_convert_value(essl_value value, const essl_type& from, const essl_type& to) {
  bool from_float = from.is(TypeKind::Float);
  // Floats are compared as numbers because -0.0 has a nonzero bit pattern but must become false. A
  // NaN becomes true.
  if (to.is(TypeKind::Bool)) return {from_float ? value.as_double() != 0 : value.bits != 0};
  if (to.is(TypeKind::Float) && !from_float) value = essl_value::from_double(static_cast<double>(value.as_int()));
  if (to.is(TypeKind::Int) && from_float) {
    // Saturates to the result's width.
    constexpr auto kTruncate = gpu::Rounding::TowardZero;
    const unsigned width = bit_width_of(to);
    // Returns at once, as the value is already in range: 70000.9 becomes 65535 in 16 unsigned
    // bits, and 32767 in signed ones.
    if (to.is_unsigned) return essl_value{std::min(gpu::cmpbep_sf_f64_to_u64(value.bits, kTruncate), low_mask(width))};
    const auto largest = static_cast<int64_t>(low_mask(width - 1));
    return essl_value::from_int(std::clamp(gpu::cmpbep_sf_f64_to_s64(value.bits, kTruncate), -largest - 1, largest));
  }
  return _essl_fold_round_to_type(value, to);
}

double _essl_fold_float_builtin(Op op, double x, double y, gpu::GpuAluModel model) {
  using namespace gpu;
  F32 a = float_bits(x);
  F32 b = float_bits(y);
  auto reciprocal = [&](F32 divisor) { return from_float_bits(gpualu_model_rcp(divisor, model)); };
  switch (op) {
    // Multiplies by the model's reciprocal instead of dividing, so the quotient can differ from
    // the correctly rounded one.
    case Op::Divide: return x * reciprocal(b);
    case Op::Sin: return from_float_bits(cmpbep_ref_sin(a));
    case Op::Cos: return from_float_bits(cmpbep_ref_cos(a));
    case Op::Tan: return from_float_bits(cmpbep_ref_sin(a)) * reciprocal(cmpbep_ref_cos(a));
    case Op::Asin: return from_float_bits(cmpbep_ref_asin(a));
    case Op::Acos: return from_float_bits(cmpbep_ref_acos(a));
    case Op::Atan: return from_float_bits(cmpbep_ref_atan(a));
    case Op::Atan2: return from_float_bits(cmpbep_ref_atan2(a, b));
    // A negative base is replaced by zero before the lookup. Negative zero and NaN are not below
    // zero and go in as they are.
    case Op::Pow: return from_float_bits(gpu_power(x < 0 ? 0 : a, b));
    case Op::Exp: return from_float_bits(cmpbep_ref_exp(a));
    case Op::Log: return from_float_bits(cmpbep_ref_log(a));
    case Op::Exp2: return from_float_bits(cmpbep_ref_exp2(a));
    case Op::Log2: return from_float_bits(gpualu_model_log2(a, model));
    case Op::Sqrt: return from_float_bits(cmpbep_ref_sqrt(a));
    case Op::InverseSqrt: return from_float_bits(gpualu_model_rsqrt(a, model));
    case Op::Sinh: return from_float_bits(cmpbep_ref_sinh(a));
    case Op::Cosh: return from_float_bits(cmpbep_ref_cosh(a));
    case Op::Tanh: return from_float_bits(cmpbep_ref_tanh(a, model));
    case Op::Asinh: return from_float_bits(cmpbep_ref_asinh(a));
    case Op::Acosh: return from_float_bits(cmpbep_ref_acosh(a));
    case Op::Atanh: return from_float_bits(cmpbep_ref_atanh(a, model));
    default: return 0;
  }
}

essl_value _essl_fold_scalar_op(Op op, const ScalarOperands& operands, gpu::GpuAluModel model) {
  auto [a, b, c, unused] = operands.values;
  bool on_floats = operands.types[0]->is(TypeKind::Float);
  if (is_comparison(op))
    return {on_floats ? compare(op, a.as_double(), b.as_double()) : compare(op, a.as_int(), b.as_int())};
  // A boolean selector picks one operand whole. Blending would let an infinity or NaN in the
  // operand not chosen spoil the result.
  if (op == Op::Mix && operands.types[2]->is(TypeKind::Bool)) return _essl_value_is_true(c) ? b : a;
  switch (op) {
    case Op::IsNan: return {std::isnan(a.as_double())};
    case Op::IsInf: return {std::isinf(a.as_double())};
    case Op::FloatBitsToInt: return {float_bits(a.as_double())};
    case Op::IntBitsToFloat: return essl_value::from_double(from_float_bits(a.bits));
    // Handled here because the operands differ in kind: fold_float would read the integer exponent
    // as a double.
    case Op::Ldexp: return essl_value::from_double(scale_by_power_of_two(a.as_double(), b.as_int()));
    default:
      if (!on_floats) return essl_value::from_int(fold_integer(op, operands));
      return essl_value::from_double(fold_float(op, a.as_double(), b.as_double(), c.as_double(), model));
  }
}

}  // namespace quor::essl
