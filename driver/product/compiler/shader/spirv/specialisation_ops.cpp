// Computes OpSpecConstantOp on the bits of one component: integer and float arithmetic, conversions with their
// rounding, and comparisons.

#include "compiler/shader/spirv/specialisation_ops.h"

namespace quor::spirv {

using lir::Size;
using spv::Op;

namespace {

// Evaluates one scalar operation at 64 bits and cuts the result to its width at the very end.
// cmpbep_spirv_spec_op_evaluate passes the operands to evaluate, which reads each one both
// zero-extended and sign-extended from its own width and picks the reading that the operation
// needs. Conversions, arithmetic shifts and signed division have helpers of their own because they
// need rounding or have cases that C++ leaves undefined. Nothing is kept between calls, and an
// operation without a case gives an empty result.
constexpr unsigned bits_of(Size size) { return 8 * cmpbep_size_class_bytes(size); }

gpu::FloatFormat float_format_of(Size size) { return gpu::float_format(size == Size::B8 ? 64 : bits_of(size)); }

// 2^-14, the smallest normal half, as a single.
constexpr uint32_t kSmallestNormalHalfAsF32 = 0x38800000;
constexpr uint32_t kF32SignBit = 0x80000000;

uint64_t quantize_to_f16(uint64_t a) {
  const uint32_t single = static_cast<uint32_t>(a);
  // Magnitudes below the smallest normal half become a zero of the same sign: -2^-15, 0xB8000000,
  // gives 0x80000000. Without this step the conversion could keep such a value as a subnormal
  // half.
  if ((single & ~kF32SignBit) < kSmallestNormalHalfAsF32) return single & kF32SignBit;
  // Going to half and back drops the precision that a half cannot hold, while the result stays a
  // single: 1 + 2^-12 comes back as 1.
  const uint64_t half = gpu::soft_convert(gpu::kF32, single, {gpu::kF16, gpu::Rounding::NearestEven});
  return gpu::soft_convert(gpu::kF16, half, {gpu::kF32});
}

uint64_t float_convert(SpecValue a, Size to, gpu::Rounding rounding) {
  return gpu::soft_convert(float_format_of(a.size), cmpbep_spirv_cut_to_size(a.bits, a.size),
                           {float_format_of(to), rounding});
}

// Arithmetic shift right at the value's width: a count at or past the width leaves only copies of the sign.
uint64_t shift_right_arithmetic(SpecValue a, uint64_t count) {
  const int64_t value = cmpbep_spirv_signed_value(a.bits, a.size);
  // The limit is needed because C++ does not define a shift by 64 or more. A 16-bit 0x8000 shifted
  // by 20 is shifted by 15 instead and gives -1.
  return static_cast<uint64_t>(value >> (count >= bits_of(a.size) ? bits_of(a.size) - 1 : count));
}

// The signed division family at the result's width. Division by 0 gives 0; by -1 it negates (or gives 0 for the
// remainders), which also keeps the most negative value from overflowing.
std::optional<uint64_t> signed_division(Op operation, SpecValue a, SpecValue b) {
  const int64_t x = cmpbep_spirv_signed_value(a.bits, a.size);
  const int64_t y = cmpbep_spirv_signed_value(b.bits, b.size);
  // Both tests must precede the remainder, as C++ defines neither a division by 0 nor the lowest
  // 64-bit number divided by -1. The negation is done unsigned, where it wraps.
  if (y == 0) return 0;
  if (y == -1) return operation == Op::OpSDiv ? uint64_t{0} - static_cast<uint64_t>(x) : 0;
  const int64_t remainder = x % y;
  switch (operation) {
    case Op::OpSDiv: return static_cast<uint64_t>(x / y);
    case Op::OpSRem: return static_cast<uint64_t>(remainder);
    // The remainder of C++ takes the sign of the dividend, and OpSMod wants that of the divisor.
    // For -7 and 3 the remainder is -1, which OpSRem returns, and OpSMod adds 3 to get 2.
    case Op::OpSMod: return static_cast<uint64_t>(remainder != 0 && (x < 0) != (y < 0) ? remainder + y : remainder);
    default: return std::nullopt;
  }
}

std::optional<uint64_t> evaluate(Op operation, SpecResult result, SpecValue a, SpecValue b, SpecValue c,
                                 gpu::Rounding fconvert) {
  // Clears whatever lies above the operand's width, so that the unsigned comparisons, divisions
  // and tests against 0 see only its own bits.
  const uint64_t x = cmpbep_spirv_cut_to_size(a.bits, a.size);
  const uint64_t y = cmpbep_spirv_cut_to_size(b.bits, b.size);
  const int64_t sx = cmpbep_spirv_signed_value(a.bits, a.size);
  const int64_t sy = cmpbep_spirv_signed_value(b.bits, b.size);
  switch (operation) {
    case Op::OpUConvert: return x;
    // The sign already fills all 64 bits, so the final cut gives any result width: a 16-bit 0xFFFF
    // becomes 0xFFFFFFFF at 32 bits, where OpUConvert gives 0x0000FFFF.
    case Op::OpSConvert: return static_cast<uint64_t>(sx);
    case Op::OpFConvert: return float_convert(a, result.size, fconvert);
    case Op::OpQuantizeToF16: return quantize_to_f16(x);
    case Op::OpSNegate: return uint64_t{0} - static_cast<uint64_t>(sx);
    case Op::OpNot: return ~x;
    case Op::OpLogicalNot: return x == 0;
    // Carries past the width are left for the caller to cut: 0xFFFFFFFF + 2 at 32 bits is
    // 0x100000001 here and 1 in the end.
    case Op::OpIAdd: return x + y;
    case Op::OpISub: return x - y;
    case Op::OpIMul: return x * y;
    case Op::OpUDiv: return y == 0 ? 0 : x / y;
    case Op::OpUMod: return y == 0 ? 0 : x % y;
    case Op::OpSDiv:
    case Op::OpSRem:
    case Op::OpSMod: return signed_division(operation, a, b);
    // Booleans are compared as zero or nonzero, so a true stored as 1 equals one stored as all
    // ones.
    case Op::OpLogicalEqual: return (x != 0) == (y != 0);
    case Op::OpLogicalNotEqual: return (x != 0) != (y != 0);
    case Op::OpLogicalOr: return x != 0 || y != 0;
    case Op::OpLogicalAnd: return x != 0 && y != 0;
    case Op::OpIEqual: return x == y;
    case Op::OpINotEqual: return x != y;
    case Op::OpUGreaterThan: return x > y;
    case Op::OpUGreaterThanEqual: return x >= y;
    case Op::OpULessThan: return x < y;
    case Op::OpULessThanEqual: return x <= y;
    case Op::OpSGreaterThan: return sx > sy;
    case Op::OpSGreaterThanEqual: return sx >= sy;
    case Op::OpSLessThan: return sx < sy;
    case Op::OpSLessThanEqual: return sx <= sy;
    // The modulo keeps the C++ shift defined. A 32-bit value shifted by 40 gives 0, since x has no
    // bits that high.
    case Op::OpShiftRightLogical: return x >> (y % 64);
    case Op::OpShiftRightArithmetic: return shift_right_arithmetic(a, y);
    case Op::OpShiftLeftLogical: return x << (y % 64);
    case Op::OpBitwiseOr: return x | y;
    case Op::OpBitwiseXor: return x ^ y;
    case Op::OpBitwiseAnd: return x & y;
    case Op::OpSelect: return x != 0 ? b.bits : c.bits;
    default: return std::nullopt;
  }
}

}  // namespace

uint64_t cmpbep_spirv_cut_to_size(uint64_t bits, Size size) {
  // The widest size is handled apart because shifting 1 by 64 is undefined.
  return size == Size::B64 ? bits : bits & ((uint64_t{1} << bits_of(size)) - 1);
}

int64_t cmpbep_spirv_signed_value(uint64_t bits, Size size) {
  const unsigned unused = 64 - bits_of(size);
  // Moves the value's sign bit to bit 63 and back, which copies it into the upper bits: a 16-bit
  // 0xFFFF is shifted by 48 each way and gives -1.
  return static_cast<int64_t>(bits << unused) >> unused;
}

std::optional<uint64_t> cmpbep_spirv_spec_op_evaluate(Op operation, SpecResult result, SpecValue a, SpecValue b,
                                                      SpecValue c, gpu::Rounding fconvert) {
  std::optional<uint64_t> value = evaluate(operation, result, a, b, c, fconvert);
  if (!value) return std::nullopt;
  // The comparisons yield 1 for true, which is widened here to all ones: 0xFFFFFFFF for a 32-bit
  // boolean.
  if (result.kind == lir::Kind::Bool && *value != 0) return cmpbep_spirv_cut_to_size(~uint64_t{0}, result.size);
  return cmpbep_spirv_cut_to_size(*value, result.size);
}

}  // namespace quor::spirv
