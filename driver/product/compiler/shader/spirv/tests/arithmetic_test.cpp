/*
 * Checks the SPIR-V arithmetic emitters in two ways. The first test builds a small function from
 * two constants for each case, runs it in the LIR simulator and compares lane 0 of the result with
 * the expected bits. The second runs nothing: it looks at the opcodes of the nodes made for the
 * rounding and flush modes, and at how the controls are chosen by width. The helpers that return
 * lambdas give the different emitters one signature, so that a single table can hold all cases.
 */
#include "compiler/shader/spirv/arithmetic.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <limits>
#include <vector>

#include "compiler/shader/lir/simulate.h"
#include "compiler/shader/lir/tests/lir_test.h"

namespace quor::lir {
namespace {

using spv::Op;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// A true comparison is expected as 32 set bits, whatever the width of its operands.
constexpr uint64_t kTrue = 0xFFFFFFFF;

// One operand: a constant of a type, from its bits.
struct Operand {
  Type type;
  uint64_t bits;
};

// The value is rounded to single precision before its bits are taken, so they fit the low 32 bits.
Operand f32(double value) { return {kF32, std::bit_cast<uint32_t>(static_cast<float>(value))}; }
Operand f64(double value) { return {kF64, std::bit_cast<uint64_t>(value)}; }
// The cast to unsigned stops the sign from spreading into the upper bits: -1 is stored as 0xFFFF.
Operand i16(int16_t value) { return {kI16, static_cast<uint16_t>(value)}; }
Operand i32(int32_t value) { return {kI32, static_cast<uint32_t>(value)}; }
Operand i64(int64_t value) { return {kI64, static_cast<uint64_t>(value)}; }

struct Case {
  const char* name;
  std::function<Node*(const Builder&, Node*, Node*)> build;
  Operand x, y;
  uint64_t expected;  // Lane 0 of the result.
};

// The lookup is dereferenced unchecked, so this is only for opcodes that have a row in the
// arithmetic table.
Node* row(const Builder& b, Op opcode, Node* x, Node* y, spirv_float_mode mode = {}) {
  return cmpbep_spirv_emit_table_row(b, *cmpbep_spirv_arithmetic_row(static_cast<uint32_t>(opcode)), mode, x, y);
}

auto table(Op opcode) {
  return [opcode](const Builder& b, Node* x, Node* y) { return row(b, opcode, x, y); };
}
auto remainder(Op opcode) {
  return [opcode](const Builder& b, Node* x, Node* y) { return cmpbep_spirv_emit_remainder(b, opcode, x, y, {}); };
}
// These tests take one operand; the second is accepted for the common signature and ignored.
auto class_test(Op opcode) {
  return [opcode](const Builder& b, Node* x, Node*) { return cmpbep_spirv_emit_class_test(b, opcode, x); };
}

class SpirvArithmetic : public LirTest {
 protected:
  // Each case gets a function of its own, with the result returned so that the simulation has
  // something to report.
  uint64_t run(const Case& c) {
    Function* function = new_function();
    const Builder b(function->entry);
    const auto constant = [&](Operand operand) {
      const uint64_t lanes[] = {operand.bits};
      return cmpbep_const_from_lanes64(b, operand.type, lanes);
    };
    Node* result = c.build(b, constant(c.x), constant(c.y));
    cmpbep_node_new_return(b, {result});
    const cmpbep_simulation simulation = cmpbep_simulate_function(function, 1000);
    EXPECT_TRUE(simulation.returned);
    // If the function did not return, all 64 bits are set. No case expects that, as the expected
    // values fit in 32 bits, so the comparison fails too.
    return simulation.returned ? simulation.results[0][0] : ~uint64_t{0};
  }
};

// SMod takes the sign of the divisor and SRem that of the dividend: -1 and 3 give 2 and -1.
// Unordered comparisons are true as soon as one operand is a NaN, ordered ones false. 1e300 is
// finite as a double but would be infinite if it were narrowed to a single.
TEST_F(SpirvArithmetic, GivesWhatTheStandardSays) {
  const Case cases[] = {
      {"SMod(-1, 3)", remainder(Op::OpSMod), i32(-1), i32(3), 2},
      {"SMod(1, -3)", remainder(Op::OpSMod), i32(1), i32(-3), static_cast<uint32_t>(-2)},
      {"SMod(-6, 3)", remainder(Op::OpSMod), i32(-6), i32(3), 0},
      {"SRem(-1, 3)", remainder(Op::OpSRem), i32(-1), i32(3), static_cast<uint32_t>(-1)},
      {"UMod(7, 3)", remainder(Op::OpUMod), i32(7), i32(3), 1},
      {"FUnordLessThan(NaN, 1)", table(Op::OpFUnordLessThan), f32(kNan), f32(1), kTrue},
      {"FOrdNotEqual(NaN, 1)", table(Op::OpFOrdNotEqual), f32(kNan), f32(1), 0},
      {"FOrdNotEqual(2, 1)", table(Op::OpFOrdNotEqual), f32(2), f32(1), kTrue},
      {"FUnordEqual(NaN, 1)", table(Op::OpFUnordEqual), f32(kNan), f32(1), kTrue},
      {"FUnordEqual(2, 1)", table(Op::OpFUnordEqual), f32(2), f32(1), 0},
      {"Ordered(1, NaN)", table(Op::OpOrdered), f32(1), f32(kNan), 0},
      {"Unordered(1, NaN)", table(Op::OpUnordered), f32(1), f32(kNan), kTrue},
      {"FOrdLessThanEqual(1, 1)", table(Op::OpFOrdLessThanEqual), f32(1), f32(1), kTrue},
      {"FUnordGreaterThan(NaN, 1)", table(Op::OpFUnordGreaterThan), f32(kNan), f32(1), kTrue},
      // Comparisons see the whole of their operands: the sign of a 16-bit value and the high half of a 64-bit one.
      {"16-bit -1 < 0", table(Op::OpSLessThan), i16(-1), i16(0), kTrue},
      {"64-bit 2^40 > 1", table(Op::OpUGreaterThan), i64(int64_t{1} << 40), i64(1), kTrue},
      {"64-bit 2^40 == 0", table(Op::OpIEqual), i64(int64_t{1} << 40), i64(0), 0},
      {"64-bit -2^40 < 1", table(Op::OpSLessThan), i64(-(int64_t{1} << 40)), i64(1), kTrue},
      {"IsInf of a double", class_test(Op::OpIsInf), f64(-kInf), {}, kTrue},
      {"IsInf of the greatest double", class_test(Op::OpIsInf), f64(std::numeric_limits<double>::max()), {}, 0},
      {"IsFinite of a double beyond a single", class_test(Op::OpIsFinite), f64(1e300), {}, kTrue},
      {"IsFinite of a NaN", class_test(Op::OpIsFinite), f64(kNan), {}, 0},
      {"SignBitSet(-0)", class_test(Op::OpSignBitSet), f32(-0.0), {}, kTrue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The class tests leave y empty, and a constant needs a type, so x is passed in its place.
    Operand y = c.y.type.is_none() ? c.x : c.y;
    EXPECT_EQ(run({c.name, c.build, c.x, y, c.expected}), c.expected);
  }
}

// Rounding toward zero shows as an opcode of its own, flushing as extra nodes around the plain
// operation.
TEST_F(SpirvArithmetic, RoundTowardZeroAndFlushFollowTheControlsOfTheWidth) {
  Function* function = new_function();
  const Builder b(function->entry);
  Node* x = cmpbep_const_float(b, kF32, 1);
  Node* sum = row(b, Op::OpFAdd, x, x, {.round_to_zero = true, .flush_denormals = false});
  EXPECT_EQ(sum->op, CMPBE_OP_FADD_RTZ);
  Node* product = row(b, Op::OpFMul, x, x, {.round_to_zero = false, .flush_denormals = true});
  // An assertion that stops the test, because the next lines read the operands of this node.
  ASSERT_EQ(product->op, CMPBE_OP_FLUSH_DENORM);
  const Node* multiply = cmpbep_node_get_operand(product, 0);
  EXPECT_EQ(multiply->op, CMPBE_OP_FMUL);
  // Denormals are flushed on the way in as well as in the result, so the multiply's operand is a
  // flush node too.
  EXPECT_EQ(cmpbep_node_get_operand(multiply, 0)->op, CMPBE_OP_FLUSH_DENORM);

  // One control is set for 32 bits and another for 16, so a mode that leaked from one width to
  // another would fail a check below.
  spirv_float_controls controls{.round_to_zero_32 = true, .flush_denormals_16 = true};
  EXPECT_TRUE(cmpbep_spirv_float_mode(controls, Size::B32).round_to_zero);
  EXPECT_FALSE(cmpbep_spirv_float_mode(controls, Size::B16).round_to_zero);
  EXPECT_TRUE(cmpbep_spirv_float_mode(controls, Size::B16).flush_denormals);
  EXPECT_FALSE(cmpbep_spirv_float_mode(controls, Size::B64).flush_denormals);
}

}  // namespace
}  // namespace quor::lir
