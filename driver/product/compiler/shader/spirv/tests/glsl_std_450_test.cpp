/*
 * Lowers single instructions of the GLSL.std.450 set and checks the nodes that come out, with one
 * case simulated to confirm its value. Each test passes operands and float controls through
 * build(), which works on the fixture's entry block. Most assertions walk from the outermost node
 * inwards, because extensions, narrowing and denormal flushes are wrapped around the operation.
 */
#include "compiler/shader/spirv/glsl_std_450.h"

#include <gtest/gtest.h>

#include <bit>

#include "compiler/shader/lir/simulate.h"
#include "compiler/shader/lir/tests/lir_test.h"

namespace quor::lir {
namespace {

class SpirvGlsl450 : public LirTest {
 protected:
  SpirvGlsl450() : function_(new_function()), b_(function_->entry) {}

  // A shorter operand list leaves the remaining entries null, so one-operand and two-operand
  // instructions use the same helper.
  Node* build(uint32_t instruction, Type type, std::array<Node*, 3> operands, spirv_float_controls controls = {}) {
    return cmpbep_spirv_glsl450_build(b_, instruction, type, controls, operands);
  }

  // Adds the return, so it can be used once per function, and reads the low 32 bits as a float, so
  // the result must be a 32-bit one.
  double simulate(Node* result) {
    cmpbep_node_new_return(b_, {result});
    const cmpbep_simulation run = cmpbep_simulate_function(function_, 100);
    EXPECT_TRUE(run.returned);
    return run.returned ? std::bit_cast<float>(static_cast<uint32_t>(run.results[0][0])) : -1;
  }

  Function* function_;
  Builder b_;
};

// Round goes to the nearest whole number under every rounding control; halfway cases go to the even one.
TEST_F(SpirvGlsl450, RoundGoesToTheNearestWholeNumberEvenUnderRoundTowardZero) {
  // 2.7 tells the two roundings apart: nearest gives 3, toward zero would give 2.
  Node* x = cmpbep_const_float(b_, kF32, 2.7);
  EXPECT_EQ(simulate(build(GLSLstd450Round, kF32, {x}, {.round_to_zero_32 = true})), 3.0);
}

TEST_F(SpirvGlsl450, LdexpSignExtendsItsExponentToTheValuesWidth) {
  Node* x = cmpbep_const_float(b_, kF64, 1.0);
  // As 32 bits this is 0xFFFFFFFD. Zero extension to 64 bits would make it 4294967293 instead of
  // -3, so the extension has to be signed.
  Node* exponent = cmpbep_const_int(b_, static_cast<uint32_t>(-3));
  Node* result = build(GLSLstd450Ldexp, kF64, {x, exponent});
  ASSERT_EQ(result->op, CMPBE_OP_LDEXP);
  EXPECT_EQ(cmpbep_node_get_operand(result, 1)->op, CMPBE_OP_SEXT);
  EXPECT_EQ(build(GLSLstd450Ldexp, kF64, {x, exponent}, {.round_to_zero_32 = true})->op, CMPBE_OP_LDEXP_RTZ);
}

TEST_F(SpirvGlsl450, FmaKeepsDoublesAndWidensHalves) {
  const Node* wide =
      build(GLSLstd450Fma, kF64,
            {cmpbep_const_float(b_, kF64, 1), cmpbep_const_float(b_, kF64, 2), cmpbep_const_float(b_, kF64, 3)});
  EXPECT_EQ(wide->op, CMPBE_OP_FMADD);
  EXPECT_EQ(wide->type, kF64);
  Node* half = cmpbep_const_float(b_, kF16, 1);
  const Node* narrow = build(GLSLstd450Fma, kF16, {half, half, half});
  // Halves are computed as 32-bit floats and the result is narrowed, so the outer node is the
  // conversion and not the multiply-add.
  ASSERT_EQ(narrow->op, CMPBE_OP_FNARROW);
  EXPECT_EQ(cmpbep_node_get_operand(narrow, 0)->type, kF32);
}

TEST_F(SpirvGlsl450, FlushesByTheFormOfTheInstructionAndTheWidth) {
  Node* x = cmpbep_const_float(b_, kF32, 1);
  const spirv_float_controls flush32{.flush_denormals_32 = true};
  const Node* one_operand = build(GLSLstd450Sin, kF32, {x}, flush32);
  ASSERT_EQ(one_operand->op, CMPBE_OP_FLUSH_DENORM);
  // The outer operand 0 is the sine and its operand 0 is the input, so the chain is
  // flush(sin(flush(x))). For FMin below, only the result is flushed.
  EXPECT_EQ(cmpbep_node_get_operand(cmpbep_node_get_operand(one_operand, 0), 0)->op, CMPBE_OP_FLUSH_DENORM);
  const Node* post = build(GLSLstd450FMin, kF32, {x, x}, flush32);
  ASSERT_EQ(post->op, CMPBE_OP_FLUSH_DENORM);
  EXPECT_NE(cmpbep_node_get_operand(cmpbep_node_get_operand(post, 0), 0)->op, CMPBE_OP_FLUSH_DENORM);
  // Integers have no denormals, so the control leaves them alone. Likewise the 16-bit control,
  // tested next, does not touch a 32-bit sine.
  EXPECT_EQ(build(GLSLstd450SMin, kI32, {cmpbep_const_int(b_, 1), cmpbep_const_int(b_, 2)}, flush32)->op,
            CMPBE_OP_SMIN);
  EXPECT_EQ(build(GLSLstd450Sin, kF32, {x}, {.flush_denormals_16 = true})->op, CMPBE_OP_FSIN);
}

TEST_F(SpirvGlsl450, RefusesWhatTheSetLacks) {
  // 47 is the number of IMix, a gap inside the range; the others lie outside 1 to 81. The loop
  // below checks that IMix is the only gap.
  for (uint32_t instruction : {0u, 47u, 82u, 1000u}) {
    EXPECT_FALSE(cmpbep_spirv_glsl450_flush_form(instruction)) << instruction;
  }
  for (uint32_t instruction = 1; instruction <= 81; ++instruction) {
    EXPECT_EQ(cmpbep_spirv_glsl450_flush_form(instruction).has_value(), instruction != GLSLstd450IMix) << instruction;
  }
}

}  // namespace
}  // namespace quor::lir
