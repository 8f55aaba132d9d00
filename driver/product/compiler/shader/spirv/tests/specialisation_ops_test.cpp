/*
 * Checks the folding of specialisation-constant operations on one component at a time. A table
 * gives the operation, the result type, up to three operands and the expected bits; a second test
 * lists operations that must yield no value. Operands and results are raw bit patterns with a
 * width beside them, so signedness comes from the operation and not from the value.
 */
#include "compiler/shader/spirv/specialisation_ops.h"

#include <gtest/gtest.h>

namespace quor::spirv {
namespace {

using lir::Kind;
using lir::Size;
using spv::Op;

// The result type sets the width to which a value is cut and, for booleans, how truth is written:
// all ones of that width, so 0xFFFFFFFF here and 0xFF for an 8-bit boolean.
constexpr SpecResult kInt8{Kind::Int, Size::B8};
constexpr SpecResult kInt32{Kind::Int, Size::B32};
constexpr SpecResult kInt64{Kind::Int, Size::B64};
constexpr SpecResult kBool32{Kind::Bool, Size::B32};
constexpr SpecResult kFloat16{Kind::Float, Size::B16};
constexpr SpecResult kFloat32{Kind::Float, Size::B32};

// The cast to the unsigned type of the same width keeps the upper bits zero: -128 is held as 0x80,
// not sign-extended to 64 bits.
SpecValue i8(int8_t value) { return {static_cast<uint8_t>(value), Size::B8}; }
SpecValue i16(int16_t value) { return {static_cast<uint16_t>(value), Size::B16}; }
// Takes 64 bits so that both -1 and 0x80000000 can be passed; the low 32 bits are kept.
SpecValue i32(int64_t value) { return {static_cast<uint32_t>(value), Size::B32}; }
SpecValue i64(int64_t value) { return {static_cast<uint64_t>(value), Size::B64}; }
// Takes the bits of the float, not its value: 0x3F800000 is 1.0.
SpecValue f32(uint32_t bits) { return {bits, Size::B32}; }

struct Case {
  const char* name;
  Op operation;
  SpecResult result;
  // Operands that the operation does not use are left empty.
  SpecValue a, b, c;
  // Compared over all 64 bits, so a narrow result with stray bits above its width fails as well.
  uint64_t expected;
  gpu::Rounding rounding = gpu::Rounding::NearestEven;
};

// Division and remainder by 0 give 0. OpSRem takes the sign of the dividend, OpSMod that of the
// divisor: -7 by 3 leaves -1, and adding 3 gives 2. An arithmetic shift of 0x80000000 by 40 fills
// with the sign. The float 0xBF801000 is -(1 + 2^-11), halfway between two halves: Down gives
// 0xBC01, nearest-even 0xBC00. The quantized 0xB5866666 is about -2^-20, below the least normal
// half 2^-14, and becomes zero with its sign kept.
const Case kCases[] = {
    {"iadd wraps", Op::OpIAdd, kInt32, i32(-1), i32(1), {}, 0},
    {"isub", Op::OpISub, kInt32, i32(1), i32(2), {}, 0xFFFFFFFF},
    {"imul 64", Op::OpIMul, kInt64, i64(1LL << 40), i64(4), {}, 1ULL << 42},
    {"sdiv of the least 8-bit by -1", Op::OpSDiv, kInt8, i8(-128), i8(-1), {}, 0x80},
    {"sdiv", Op::OpSDiv, kInt32, i32(-7), i32(2), {}, 0xFFFFFFFD},
    {"sdiv by 0", Op::OpSDiv, kInt32, i32(5), i32(0), {}, 0},
    {"srem by -1", Op::OpSRem, kInt32, i32(7), i32(-1), {}, 0},
    {"srem takes the sign of a", Op::OpSRem, kInt32, i32(-1), i32(3), {}, 0xFFFFFFFF},
    {"smod -7 by 3", Op::OpSMod, kInt32, i32(-7), i32(3), {}, 2},
    {"smod 7 by -3", Op::OpSMod, kInt32, i32(7), i32(-3), {}, 0xFFFFFFFE},
    {"smod by 0", Op::OpSMod, kInt32, i32(7), i32(0), {}, 0},
    {"udiv by 0", Op::OpUDiv, kInt32, i32(7), i32(0), {}, 0},
    {"umod by 0", Op::OpUMod, kInt32, i32(7), i32(0), {}, 0},
    {"umod", Op::OpUMod, kInt32, i32(-1), i32(10), {}, 0xFFFFFFFFu % 10},
    {"snegate", Op::OpSNegate, kInt32, i32(5), {}, {}, 0xFFFFFFFB},
    {"not", Op::OpNot, kInt8, i8(0x0F), {}, {}, 0xF0},
    {"logical not", Op::OpLogicalNot, kBool32, i32(0), {}, {}, 0xFFFFFFFF},
    {"logical equal of two truths", Op::OpLogicalEqual, kBool32, i32(-1), i32(1), {}, 0xFFFFFFFF},
    {"logical not equal", Op::OpLogicalNotEqual, kBool32, i32(0), i32(1), {}, 0xFFFFFFFF},
    {"logical and", Op::OpLogicalAnd, kBool32, i32(1), i32(0), {}, 0},
    {"logical or", Op::OpLogicalOr, kBool32, i32(0), i32(1), {}, 0xFFFFFFFF},
    {"iequal", Op::OpIEqual, kBool32, i32(3), i32(3), {}, 0xFFFFFFFF},
    {"unsigned greater of -1", Op::OpUGreaterThan, kBool32, i32(-1), i32(1), {}, 0xFFFFFFFF},
    {"signed greater of -1", Op::OpSGreaterThan, kBool32, i32(-1), i32(1), {}, 0},
    // The operands' own width decides their sign, not the boolean's.
    {"16-bit -1 below 0", Op::OpSLessThan, kBool32, i16(-1), i16(0), {}, 0xFFFFFFFF},
    {"64-bit signed compare", Op::OpSLessThanEqual, kBool32, i64(-(1LL << 40)), i64(1), {}, 0xFFFFFFFF},
    {"64-bit unsigned compare", Op::OpULessThan, kBool32, i64(1LL << 40), i64(1), {}, 0},
    {"shift right arithmetic past the width",
     Op::OpShiftRightArithmetic,
     kInt32,
     i32(0x80000000),
     i32(40),
     {},
     0xFFFFFFFF},
    {"shift right arithmetic of a 16-bit value",
     Op::OpShiftRightArithmetic,
     {Kind::Int, Size::B16},
     i16(-4),
     i16(1),
     {},
     0xFFFE},
    {"shift right logical", Op::OpShiftRightLogical, kInt32, i32(0x80000000), i32(31), {}, 1},
    {"shift left cut to the width", Op::OpShiftLeftLogical, kInt32, i32(3), i32(31), {}, 0x80000000},
    {"bitwise", Op::OpBitwiseXor, kInt32, i32(0xF0F0), i32(0xFF00), {}, 0x0FF0},
    {"select", Op::OpSelect, kInt32, i32(0), i32(1), i32(2), 2},
    {"sconvert widens with the sign", Op::OpSConvert, kInt64, i16(-2), {}, {}, 0xFFFFFFFFFFFFFFFE},
    {"uconvert widens with zeros", Op::OpUConvert, kInt64, i16(-2), {}, {}, 0xFFFE},
    {"sconvert narrows", Op::OpSConvert, kInt8, i32(0x1234), {}, {}, 0x34},
    {"uconvert to a boolean", Op::OpUConvert, {Kind::Bool, Size::B8}, i32(2), {}, {}, 0xFF},
    // 1 + 2^-11 lies halfway between two halves; the first rounds down to 1.0, toward minus infinity.
    {"fconvert to half toward -inf", Op::OpFConvert, kFloat16, f32(0xBF801000), {}, {}, 0xBC01, gpu::Rounding::Down},
    {"fconvert to half to nearest", Op::OpFConvert, kFloat16, f32(0xBF801000), {}, {}, 0xBC00},
    {"fconvert widens", Op::OpFConvert, {Kind::Float, Size::B64}, f32(0x3F800000), {}, {}, 0x3FF0000000000000},
    {"quantize a tiny negative value", Op::OpQuantizeToF16, kFloat32, f32(0xB5866666), {}, {}, 0x80000000},
    {"quantize 1.0", Op::OpQuantizeToF16, kFloat32, f32(0x3F800000), {}, {}, 0x3F800000},
    {"quantize rounds to a half", Op::OpQuantizeToF16, kFloat32, f32(0x3F800001), {}, {}, 0x3F800000},
};

TEST(SpecConstantOps, EvaluatesOneComponent) {
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.name);
    std::optional<uint64_t> value =
        cmpbep_spirv_spec_op_evaluate(test.operation, test.result, test.a, test.b, test.c, test.rounding);
    // An empty optional must not be dereferenced below, so this ends the test at the first row
    // without a value.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, test.expected);
  }
}

TEST(SpecConstantOps, RefusesOperationsThatItDoesNotTake) {
  // The result type and operands are ones that the table uses for integer arithmetic, so the
  // refusal comes from the opcode alone.
  for (Op operation : {Op::OpFAdd, Op::OpFMul, Op::OpConvertFToS, Op::OpBitCount, Op::OpNop}) {
    EXPECT_FALSE(cmpbep_spirv_spec_op_evaluate(operation, kInt32, i32(1), i32(2), {}, gpu::Rounding::NearestEven))
        << static_cast<unsigned>(operation);
  }
}

}  // namespace
}  // namespace quor::spirv
