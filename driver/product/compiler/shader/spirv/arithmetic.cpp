// The scalar and vector operations of SPIR-V on LIR values.
//
// Comparisons work at the width of their operands and narrow the mask afterwards, so that a 64-bit comparison sees all
// its bits and a 16-bit signed one its sign.

#include "compiler/shader/spirv/arithmetic.h"

#include <algorithm>
#include <array>

#include "compiler/shader/lowering/builtin_functions.h"
#include "compiler/shader/lowering/texture.h"
#include "compiler/shader/spirv/decorations.h"

namespace quor {

using namespace lir;
using spv::Op;

namespace {

// Marks an empty opcode slot in a row. The emitter tests `unary` and `round_to_zero` against it,
// so a row that sets either by mistake takes another path.
constexpr Opcode kNone = CMPBE_OP_UNDEFINED;

constexpr spirv_arithmetic_row binary(Op opcode, Opcode op, Opcode round_to_zero = kNone, bool flush = false) {
  return {opcode, op, round_to_zero, kNone, std::nullopt, false, flush};
}
// Only the `unary` slot is filled. That alone makes the emitter take its one-operand path, where
// `y` is never read.
constexpr spirv_arithmetic_row unary(Op opcode, Opcode op, bool flush = false) {
  return {opcode, kNone, kNone, op, std::nullopt, false, flush};
}
// A null condition means that no single LIR condition expresses the test, and compare_pairs builds
// it from two comparisons instead.
constexpr spirv_arithmetic_row compare(Op opcode, Opcode op, std::optional<Condition> condition, bool negate = false) {
  return {opcode, op, kNone, kNone, condition, negate, false};
}

using enum Condition;
constexpr bool kFlush = true;
constexpr bool kNegate = true;

// Rows are found by opcode, so their order is free, but each opcode may appear only once because
// the first match wins. An unordered comparison is mostly the opposite ordered one, negated:
// OpFUnordLessThan is not FloatGe, which also holds when an operand is NaN. The logical operations
// share the bitwise opcodes because a boolean is a mask of all ones or all zeros.
constexpr std::array kRows = {
    unary(Op::OpSNegate, CMPBE_OP_INEG),
    unary(Op::OpFNegate, CMPBE_OP_FNEG, kFlush),
    binary(Op::OpIAdd, CMPBE_OP_IADD),
    binary(Op::OpFAdd, CMPBE_OP_FADD, CMPBE_OP_FADD_RTZ, kFlush),
    binary(Op::OpISub, CMPBE_OP_ISUB),
    binary(Op::OpFSub, CMPBE_OP_FSUB, CMPBE_OP_FSUB_RTZ, kFlush),
    binary(Op::OpIMul, CMPBE_OP_IMUL),
    binary(Op::OpFMul, CMPBE_OP_FMUL, CMPBE_OP_FMUL_RTZ, kFlush),
    binary(Op::OpUDiv, CMPBE_OP_UDIV),
    binary(Op::OpSDiv, CMPBE_OP_SDIV),
    binary(Op::OpFDiv, CMPBE_OP_FDIV, kNone, kFlush),
    binary(Op::OpDot, CMPBE_OP_FDOT, CMPBE_OP_FDOT_RTZ, kFlush),
    compare(Op::OpOrdered, CMPBE_OP_FCMP, std::nullopt),
    compare(Op::OpUnordered, CMPBE_OP_FCMP, std::nullopt, kNegate),
    binary(Op::OpLogicalOr, CMPBE_OP_OR),
    binary(Op::OpLogicalAnd, CMPBE_OP_AND),
    unary(Op::OpLogicalNot, CMPBE_OP_NOT),
    compare(Op::OpIEqual, CMPBE_OP_ICMP, Equal),
    compare(Op::OpINotEqual, CMPBE_OP_ICMP, NotEqual),
    compare(Op::OpUGreaterThan, CMPBE_OP_ICMP, UnsignedGt),
    compare(Op::OpSGreaterThan, CMPBE_OP_ICMP, SignedGt),
    compare(Op::OpUGreaterThanEqual, CMPBE_OP_ICMP, UnsignedGe),
    compare(Op::OpSGreaterThanEqual, CMPBE_OP_ICMP, SignedGe),
    compare(Op::OpULessThan, CMPBE_OP_ICMP, UnsignedLt),
    compare(Op::OpSLessThan, CMPBE_OP_ICMP, SignedLt),
    compare(Op::OpULessThanEqual, CMPBE_OP_ICMP, UnsignedLe),
    compare(Op::OpSLessThanEqual, CMPBE_OP_ICMP, SignedLe),
    compare(Op::OpFOrdEqual, CMPBE_OP_FCMP, FloatEq),
    compare(Op::OpFUnordEqual, CMPBE_OP_FCMP, std::nullopt, kNegate),
    compare(Op::OpFOrdNotEqual, CMPBE_OP_FCMP, std::nullopt),
    compare(Op::OpFUnordNotEqual, CMPBE_OP_FCMP, FloatNe),
    compare(Op::OpFOrdLessThan, CMPBE_OP_FCMP, FloatLt),
    compare(Op::OpFUnordLessThan, CMPBE_OP_FCMP, FloatGe, kNegate),
    compare(Op::OpFOrdGreaterThan, CMPBE_OP_FCMP, FloatGt),
    compare(Op::OpFUnordGreaterThan, CMPBE_OP_FCMP, FloatLe, kNegate),
    compare(Op::OpFOrdLessThanEqual, CMPBE_OP_FCMP, FloatLe),
    compare(Op::OpFUnordLessThanEqual, CMPBE_OP_FCMP, FloatGt, kNegate),
    compare(Op::OpFOrdGreaterThanEqual, CMPBE_OP_FCMP, FloatGe),
    compare(Op::OpFUnordGreaterThanEqual, CMPBE_OP_FCMP, FloatLt, kNegate),
    binary(Op::OpBitwiseOr, CMPBE_OP_OR),
    binary(Op::OpBitwiseXor, CMPBE_OP_XOR),
    binary(Op::OpBitwiseAnd, CMPBE_OP_AND),
    unary(Op::OpNot, CMPBE_OP_NOT),
};

// Only the size is used: it is the width to which the comparisons and class tests bring their
// results.
const Type kMask = kBool32;

// The patterns of the exponent and the sign of a float of each width.
constexpr std::array<uint64_t, 4> kExponentBits = {0, 0x7C00, 0x7F800000, 0x7FF0000000000000};
// This table and the one above are indexed by the numeric value of Size, so the entries must stay
// in the order 8, 16, 32 and 64 bits. The exponent entry for 8 bits is 0 because there is no float
// of that width here.
constexpr std::array<uint64_t, 4> kSignBits = {0x80, 0x8000, 0x80000000, 0x8000000000000000};
// 2^-14, the least normal half, and the mask that keeps all but a single's sign.
constexpr double kLeastNormalHalf = 6.103515625e-05;
constexpr uint64_t kAllButSign32 = 0x7FFFFFFF;

Node* to_mask(const Builder& b, Node* mask) { return b.resize(mask, kMask.size); }

// Both at the wider of their widths.
std::pair<Node*, Node*> at_common_width(const Builder& b, Node* x, Node* y, bool is_signed) {
  // The signedness matters only when the widths differ: a 16-bit 0xFFFF meets a 32-bit operand as
  // -1 if signed and as 65535 if not.
  const Size size = std::max(x->type.size, y->type.size);
  return {b.resize(x, size, is_signed), b.resize(y, size, is_signed)};
}

// Neither NaN and different, or either NaN or equal (negated); neither NaN, or either NaN (negated).
Node* compare_pairs(const Builder& b, Op opcode, Node* x, Node* y) {
  // A NaN is unequal even to itself, so x == x fails just for NaN, and the conjunction holds when
  // both operands are numbers.
  if (opcode == Op::OpOrdered || opcode == Op::OpUnordered)
    return b.bit_and(b.compare(FloatEq, x, x), b.compare(FloatEq, y, y));
  // Both halves are false for equal operands and for NaN. This serves OpFOrdNotEqual directly and
  // OpFUnordEqual through the negation in its row.
  return b.bit_or(b.compare(FloatLt, x, y), b.compare(FloatGt, x, y));
}

Node* maybe_flush(const Builder& b, Node* value, bool flush) { return flush ? cmpbep_spirv_flush(b, value) : value; }

bool is_coarse(const Builder& b, Op opcode) {
  switch (opcode) {
    case Op::OpDPdxFine:
    case Op::OpDPdyFine:
    case Op::OpFwidthFine: return false;
    // The plain and the Coarse opcodes share this case: they are coarse only on a GPU without the
    // delta instruction. The Fine opcodes never are.
    default: return !b.context().has_feature(gpu::Feature::ISA_implements_instruction_delta);
  }
}

// Any other opcode counts as y, so this is meaningful only for the six single-direction
// derivatives; the fwidth opcodes ask for both directions themselves.
bool is_x_derivative(Op opcode) {
  return opcode == Op::OpDPdx || opcode == Op::OpDPdxFine || opcode == Op::OpDPdxCoarse;
}

}  // namespace

spirv_float_mode cmpbep_spirv_float_mode(const spirv_float_controls& controls, Size size) {
  // Half precision has its own pair of controls; every other size reads the 32-bit pair.
  if (size == Size::B16) return {controls.round_to_zero_16, controls.flush_denormals_16};
  return {controls.round_to_zero_32, controls.flush_denormals_32};
}

Rounding cmpbep_spirv_result_rounding(spirv_translator& translator, uint32_t result_id, Size size) {
  uint32_t mode = 0;
  // The bounds check must come first, as it guards the lookup of the id's decorations.
  if (translator.id_in_bounds(result_id) &&
      spirv_decoration_set_find(translator.id(result_id).decorations,
                                static_cast<uint32_t>(spv::Decoration::FPRoundingMode), &mode)) {
    switch (static_cast<spv::FPRoundingMode>(mode)) {
      case spv::FPRoundingMode::RTZ: return Rounding::TowardZero;
      case spv::FPRoundingMode::RTP: return Rounding::Up;
      case spv::FPRoundingMode::RTN: return Rounding::Down;
      // An explicit round-to-even decoration lands here and returns at once, so it wins over a
      // round-to-zero float control.
      default: return Rounding::Nearest;
    }
  }
  return cmpbep_spirv_float_mode(translator.float_controls, size).round_to_zero ? Rounding::TowardZero
                                                                                : Rounding::Nearest;
}

const spirv_arithmetic_row* cmpbep_spirv_arithmetic_row(uint32_t opcode) {
  const auto* row = std::ranges::find(kRows, static_cast<Op>(opcode), &spirv_arithmetic_row::opcode);
  // The pointer refers to the constant table, so callers may keep it and must not free it.
  return row == kRows.end() ? nullptr : row;
}

bool cmpbep_spirv_row_is_signed_compare(const spirv_arithmetic_row& row) {
  // An empty optional orders below every value, so rows without a condition fail the first bound.
  // The range relies on the signed conditions being adjacent in Condition, from SignedGe to
  // SignedLt; the unsigned test below relies on the same for its own. Equality is in neither
  // range.
  return row.binary == CMPBE_OP_ICMP && row.condition >= SignedGe && row.condition <= SignedLt;
}

bool cmpbep_spirv_row_is_unsigned_compare(const spirv_arithmetic_row& row) {
  return row.binary == CMPBE_OP_ICMP && row.condition >= UnsignedGe && row.condition <= UnsignedLt;
}

Node* cmpbep_spirv_flush(const Builder& b, Node* value) { return b.op(CMPBE_OP_FLUSH_DENORM, value); }

Node* cmpbep_spirv_emit_compare(const Builder& b, Condition condition, Node* x, Node* y, bool is_signed) {
  auto [left, right] = at_common_width(b, x, y, is_signed);
  return to_mask(b, b.compare(condition, left, right));
}

Node* cmpbep_spirv_emit_table_row(const Builder& b, const spirv_arithmetic_row& row, spirv_float_mode mode, Node* x,
                                  Node* y) {
  // Flushing needs both the row's consent and the float control, so integer and bitwise rows are
  // never flushed.
  const bool flush = row.flush && mode.flush_denormals;
  Node* result;
  // Unary rows must be handled first, since `y` is null for them and the other branches use it.
  if (row.unary != kNone) {
    result = b.op(row.unary, maybe_flush(b, x, flush));
  } else if (row.binary == CMPBE_OP_FCMP || row.binary == CMPBE_OP_ICMP) {
    const bool is_signed = cmpbep_spirv_row_is_signed_compare(row);
    if (row.condition) {
      result = cmpbep_spirv_emit_compare(b, *row.condition, x, y, is_signed);
    } else {
      auto [left, right] = at_common_width(b, x, y, is_signed);
      result = to_mask(b, compare_pairs(b, row.opcode, left, right));
    }
  } else {
    x = maybe_flush(b, x, flush);
    y = maybe_flush(b, y, flush);
    // A row without a toward-zero variant, such as OpFDiv, keeps its ordinary opcode even when the
    // control is set.
    const Opcode op = mode.round_to_zero && row.round_to_zero != kNone ? row.round_to_zero : row.binary;
    // A dot product collapses its lanes to one scalar; all other operations here keep the type of
    // `x`.
    const Type type = op == CMPBE_OP_FDOT || op == CMPBE_OP_FDOT_RTZ ? cmpbep_type_with_lanes(x->type, 1) : x->type;
    result = b.node(op, type, {x, y});
  }
  // Inverting the bits is a logical not because each lane is all ones or all zeros. With x = NaN,
  // OpFUnordLessThan gets false from FloatGe and turns it into true.
  if (row.negate) result = b.bit_not(result);
  // The result of a float comparison is a mask, not a float, so it must not pass through a flush.
  return row.unary != kNone || row.binary != CMPBE_OP_FCMP ? maybe_flush(b, result, flush) : result;
}

Node* cmpbep_spirv_emit_remainder(const Builder& b, Op opcode, Node* x, Node* y, spirv_float_mode mode) {
  switch (opcode) {
    case Op::OpUMod:
    case Op::OpSRem:
    case Op::OpSMod: {
      // Signed division truncates, so the remainder takes the sign of `x`: -7 and 3 give quotient
      // -2 and remainder -1.
      Node* quotient = b.op(opcode == Op::OpUMod ? CMPBE_OP_UDIV : CMPBE_OP_SDIV, x, y);
      Node* remainder = b.isub(x, b.imul(y, quotient));
      if (opcode != Op::OpSMod) return remainder;
      Node* zero = cmpbep_const_zero_like(b, remainder);
      Node* is_zero = b.compare(Equal, remainder, zero);
      // The top bit of the XOR is set when the signs differ, which makes it negative.
      Node* same_sign = b.compare(SignedGe, b.op(CMPBE_OP_XOR, remainder, y), zero);
      // OpSMod takes the sign of `y`, so a remainder of the other sign is moved by one `y`: -1 + 3
      // = 2 for -7 and 3. Zero needs its own test: for 6 and -3 the XOR is negative, and adding
      // `y` would give -3 instead of 0.
      return b.select(b.bit_or(is_zero, same_sign), remainder, b.iadd(remainder, y));
    }
    case Op::OpFRem:
    case Op::OpFMod: {
      // Truncation gives the result the sign of `x`, the floor that of `y`: for -7 and 3 the
      // quotients are -2 and -3, the results -1 and 2.
      Node* quotient = b.op(opcode == Op::OpFRem ? CMPBE_OP_FTRUNC : CMPBE_OP_FFLOOR, b.fdiv(x, y));
      return maybe_flush(b, b.fsub(x, b.fmul(y, quotient)), mode.flush_denormals);
    }
    default: return nullptr;
  }
}

// The count is passed on unmasked; SPIR-V leaves a shift by the base's width or more undefined.
Node* cmpbep_spirv_emit_shift(const Builder& b, Op opcode, Node* base, Node* count) {
  switch (opcode) {
    case Op::OpShiftRightLogical: return b.op(CMPBE_OP_LSR, base, count);
    case Op::OpShiftRightArithmetic: return b.op(CMPBE_OP_ASR, base, count);
    case Op::OpShiftLeftLogical: return b.op(CMPBE_OP_SHL, base, count);
    default: return nullptr;
  }
}

std::optional<std::pair<Node*, Node*>> cmpbep_spirv_emit_wide_arith(const Builder& b, Op opcode, Node* x, Node* y) {
  Node* high = nullptr;
  Node* low = nullptr;
  switch (opcode) {
    case Op::OpIAddCarry: low = cmpbep_lower_uadd_carry(b, x, y, high); break;
    case Op::OpISubBorrow: low = cmpbep_lower_usub_borrow(b, x, y, high); break;
    case Op::OpUMulExtended:
    // This helper fills both halves through its last arguments, high before low, while the
    // returned pair is low first, in the member order of the SPIR-V result structure.
    case Op::OpSMulExtended: cmpbep_lower_mul_extended(b, opcode == Op::OpSMulExtended, x, y, high, low); break;
    default: return std::nullopt;
  }
  return std::pair{low, high};
}

Node* cmpbep_spirv_emit_class_test(const Builder& b, Op opcode, Node* x) {
  const Type bits = cmpbep_type_with_kind(x->type, Kind::Int);
  const unsigned width = static_cast<unsigned>(x->type.size);
  switch (opcode) {
    case Op::OpIsNan: return to_mask(b, cmpbep_lower_isnan(b, x));
    // Taking the magnitude lets one comparison cover both infinities; NaN compares false.
    case Op::OpIsInf: return to_mask(b, b.compare(FloatEq, b.fabs(x), cmpbep_const_float_inf(b, x->type)));
    case Op::OpIsFinite: {
      // Infinity and NaN are the values whose exponent bits are all ones. For 1.0 as a single the
      // masked bits are 0x3F800000, not 0x7F800000, so it is finite.
      Node* exponent = b.int_op(CMPBE_OP_AND, b.bitcast(bits, x), kExponentBits[width]);
      return to_mask(b, b.compare(NotEqual, exponent, cmpbep_const_splat(b, bits, kExponentBits[width])));
    }
    case Op::OpSignBitSet: {
      // Testing the bit rather than comparing with zero also reports -0.0 and negative NaNs.
      Node* sign = b.int_op(CMPBE_OP_AND, b.bitcast(bits, x), kSignBits[width]);
      return to_mask(b, b.compare(Equal, sign, cmpbep_const_splat(b, bits, kSignBits[width])));
    }
    default: return nullptr;
  }
}

Node* cmpbep_spirv_emit_derivative(const Builder& b, Op opcode, Node* x, spirv_float_mode) {
  const bool coarse = is_coarse(b, opcode);
  switch (opcode) {
    case Op::OpDPdx:
    case Op::OpDPdy:
    case Op::OpDPdxFine:
    case Op::OpDPdyFine:
    case Op::OpDPdxCoarse:
    case Op::OpDPdyCoarse: return cmpbep_derivative(b, x, is_x_derivative(opcode), coarse);
    case Op::OpFwidth:
    case Op::OpFwidthFine:
    case Op::OpFwidthCoarse:
      return b.fadd(b.fabs(cmpbep_derivative(b, x, true, coarse)), b.fabs(cmpbep_derivative(b, x, false, coarse)));
    default: return nullptr;
  }
}

Node* cmpbep_spirv_quantize_to_f16(const Builder& b, Node* x) {
  Node* quantized = b.op(CMPBE_OP_QUANTIZE_F16, x);
  // The test is made on the quantized value and is strict, so 2^-14 itself survives, and a NaN is
  // left alone.
  Node* tiny = b.compare(FloatLt, b.fabs(quantized), cmpbep_const_float(b, quantized->type, kLeastNormalHalf));
  const Type bits = cmpbep_type_with_kind(quantized->type, Kind::Int);
  Node* mask = b.int_op(CMPBE_OP_AND, b.bitcast(bits, tiny), kAllButSign32);
  // Lanes that are too small take every bit but the sign from zero, so the sign of zero is kept:
  // -1e-5 becomes 0x80000000, which is -0.0. In other lanes the mask is 0 and the quantized value
  // passes unchanged.
  return b.node(CMPBE_OP_BITSELECT, quantized->type,
                {cmpbep_const_zero_like(b, quantized), quantized, b.bitcast(quantized->type, mask)});
}

Node* cmpbep_spirv_emit_conversion(const Builder& b, Op opcode, Type result, Node* x, Rounding rounding) {
  const bool widens = result.size > x->type.size;
  switch (opcode) {
    // Conversions to integers ignore `rounding`, as SPIR-V defines them to drop the fraction: 2.7
    // gives 2 and -2.7 gives -2 when signed.
    case Op::OpConvertFToU: return b.convert(CMPBE_OP_F2U, result, x, Rounding::TowardZero);
    case Op::OpConvertFToS: return b.convert(CMPBE_OP_F2S, result, x, Rounding::TowardZero);
    case Op::OpConvertSToF: return b.convert(CMPBE_OP_S2F, result, x, rounding);
    case Op::OpConvertUToF: return b.convert(CMPBE_OP_U2F, result, x, rounding);
    case Op::OpUConvert: return b.resize(x, result.size, false);
    // Sign extension keeps the value when widening: an 8-bit 0xFF becomes -1 here but 255 under
    // OpUConvert.
    case Op::OpSConvert: return b.resize(x, result.size, true);
    case Op::OpFConvert:
      // With equal widths there is nothing to convert, and the operand's own node is returned.
      if (result.size == x->type.size) return x;
      return b.convert(widens ? CMPBE_OP_FWIDEN : CMPBE_OP_FNARROW, result, x, rounding);
    default: return nullptr;
  }
}

}  // namespace quor
