/*
 * Feeds single instructions to the ALU model and compares the 32-bit results exactly, so the sign
 * of a zero and the payload of a NaN count. Table cases go through one helper, which binds an
 * instruction to a local result, pushes the sources in order, evaluates and returns what was
 * written. The other tests reuse one instruction for several evaluations, call the modifier
 * helpers directly, and check that an opcode without a model ends the process.
 */
#include "gpu/arith/instruction.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace quor::gpu {
namespace {

using isa::ModId;
using isa::Opcode;

F32 bits(float value) { return std::bit_cast<F32>(value); }

// Sources are raw words because some opcodes read them as integers: the third source of
// FADD_RSCALE_F32 is the scale -2, not a float.
struct Step {
  Opcode opcode;
  std::vector<uint32_t> sources;
  ModId modifier = ModId::none;
  ModId variant = ModId::none;
};

F32 evaluate(const Step& step) {
  F32 result = 0;
  // The instruction writes through this pointer on evaluation, so the result must outlive it.
  GpuAluInstr instruction(step.opcode, &result);
  for (uint32_t source : step.sources) instruction.push(source);
  instruction.evaluate(step.modifier, step.variant);
  return result;
}

// 3 scaled by 2^-2 is 0.75, which the clamp to [0, 1] leaves alone; 3 * 0.5 + 1 = 2.5 scaled by
// 2^1 is 5. With `sqrt`, 16 counts as 0.25 * 2^6, so that the exponent halves evenly to 3. An
// arithmetic shift by 36 acts as one by 4; a count held at 31 would give 0xffffffff.
TEST(GpuAluInstr, ComputesWhatTheCoreComputes) {
  const F32 infinity = kF32Infinity;
  const struct {
    Step step;
    F32 expected;
  } cases[] = {
      // A clamp applies to the result: -0 is not above +0, a NaN becomes the lower bound.
      {{Opcode::FMUL_F32, {kF32MinusOne, 0}, ModId::clamp_0_inf}, 0},
      {{Opcode::FADD_F32, {infinity, f32_neg(infinity)}, ModId::clamp_m1_1}, kF32MinusOne},
      {{Opcode::FADD_RSCALE_F32, {bits(3), 0, static_cast<uint32_t>(-2)}, ModId::clamp_0_1}, bits(0.75f)},
      // A zero factor wins only with `n`.
      {{Opcode::FMA_RSCALE_F32, {0, infinity, kF32One, 0}, ModId::n}, kF32One},
      {{Opcode::FMA_RSCALE_F32, {bits(3), bits(0.5f), kF32One, 1}}, bits(5)},
      {{Opcode::FMUL_RSCALE_F32, {0, infinity, 0}, ModId::left}, 0},
      // The second source of the left-scaled sum becomes its mantissa in [0.75, 1.5).
      {{Opcode::FADD_LSCALE_F32, {kF32MinusOne, bits(3)}}, bits(-0.25f)},
      {{Opcode::FADD_LSCALE_F32, {kF32MinusOne, bits(2)}}, 0},
      {{Opcode::FADD_LSCALE_F32, {kF32MinusOne, 0}}, kF32MinusOne},
      {{Opcode::FADD_LSCALE_F32, {kF32MinusOne, bits(-6)}}, bits(-1.75f)},
      {{Opcode::FADD_LSCALE_F32, {kF32MinusOne, bits(0x1p-130f)}}, bits(-1 + 0x1p-130f)},
      {{Opcode::FADD_LSCALE_F32, {kF32MinusOne, infinity}}, infinity},
      // The exponent's variants form an unordered pair; after a clamp the variant is alone.
      {{Opcode::FREXPE_F32, {bits(8)}}, 4},
      {{Opcode::FREXPE_F32, {bits(8)}, ModId::neg}, static_cast<uint32_t>(-4)},
      {{Opcode::FREXPE_F32, {bits(16)}, ModId::sqrt, ModId::neg}, static_cast<uint32_t>(-3)},
      {{Opcode::FREXPE_F32, {bits(16)}, ModId::neg, ModId::sqrt}, static_cast<uint32_t>(-3)},
      {{Opcode::FREXPE_F32, {bits(16)}, ModId::clamp_0_inf, ModId::sqrt}, 3},
      {{Opcode::FREXPM_F32, {bits(12)}}, bits(0.75f)},
      {{Opcode::FREXPM_F32, {bits(12)}, ModId::log}, bits(0.75f)},
      {{Opcode::FREXPM_F32, {bits(8)}, ModId::sqrt}, bits(0.5f)},
      // Subnormals are flushed around the table reciprocal, not around the estimate.
      {{Opcode::FRCP_F32, {1}}, infinity},
      {{Opcode::FRCP_APPROX_F32, {bits(2)}}, bits(2)},
      {{Opcode::FMAX_F32, {kF32.quiet_bit() | infinity, kF32One}}, kF32One},
      {{Opcode::FMAX_F32, {kF32.quiet_bit() | infinity, kF32One}, ModId::nan_propagate}, kF32.quiet_bit() | infinity},
      {{Opcode::LDEXP_F32, {bits(1.5f), 3}}, bits(12)},
      {{Opcode::F32_TO_S32, {bits(2.5f)}}, 2},
      {{Opcode::S32_TO_F32, {static_cast<uint32_t>(-3)}}, bits(-3)},
      {{Opcode::ISUB_I32, {1, 3}}, static_cast<uint32_t>(-2)},
      {{Opcode::ARSHIFT_I32, {0x80000000, 36}}, 0xf8000000},
  };
  for (const auto& c : cases) {
    // The message reads the first source, so a case needs at least one.
    EXPECT_EQ(evaluate(c.step), c.expected) << std::hex << static_cast<int>(c.step.opcode) << ' ' << c.step.sources[0];
  }
}

TEST(GpuAluInstr, RawEvaluationNeitherClampsNorWrites) {
  F32 slot = 7;
  GpuAluInstr instruction(Opcode::FADD_F32, &slot);
  // The raw evaluation keeps the pushed sources: the later evaluate forms the same 2 + 3 = 5 and
  // clamps it to 1.
  EXPECT_EQ(instruction.push(bits(2)).push(bits(3)).evaluateRaw(), bits(5));
  EXPECT_EQ(slot, 7u);
  instruction.evaluate(ModId::clamp_0_1);
  EXPECT_EQ(slot, kF32One);
  // After init the old sources are gone, so the next two pushes are the factors of 2 * 3 = 6.
  instruction.init(Opcode::FMUL_F32, &slot);
  instruction.push(bits(2)).push(bits(3)).evaluate();
  EXPECT_EQ(slot, bits(6));
}

TEST(GpuAluInstr, SourceModifiersAndVariantSets) {
  // h0 takes the low half 0x3c00, which is 1 in half precision, and widens it; the upper half must
  // not matter.
  EXPECT_EQ(gpualu_source_modifier(0xabcd3c00, ModId::h0), kF32One);
  EXPECT_EQ(gpualu_source_modifier(kF32One, ModId::neg), kF32MinusOne);
  EXPECT_EQ(gpualu_source_modifier(kF32One, ModId::sqrt), kF32One);

  // The comparison skips `none` and ignores order but counts repeats: two `neg` differ from one.
  EXPECT_TRUE(gpualu_modifier_sets_equal({ModId::sqrt, ModId::none}, {ModId::none, ModId::sqrt}));
  EXPECT_TRUE(gpualu_modifier_sets_equal({ModId::neg, ModId::sqrt}, {ModId::sqrt, ModId::neg}));
  EXPECT_TRUE(gpualu_modifier_sets_equal({ModId::none}, {}));
  EXPECT_FALSE(gpualu_modifier_sets_equal({ModId::neg, ModId::neg}, {ModId::neg}));
  EXPECT_FALSE(gpualu_modifier_sets_equal({ModId::neg}, {ModId::sqrt}));
}

// The sequences are written by hand, so an opcode that the model lacks is the model's fault, not a result to give.
TEST(GpuAluInstrDeathTest, AnOpcodeWithoutAModelStops) {
  EXPECT_DEATH(evaluate({Opcode::FSIN_TABLE, {kF32One}}), "an instruction without an arithmetic model");
}

}  // namespace
}  // namespace quor::gpu
