// The pipe balancer's rewrites compute what the instructions that they replace compute, in the modes of their clauses.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include <llvm/CodeGen/MachineRegisterInfo.h>
#include "compiler/program/payload.h"

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/register_info.h"
#include "compiler/target/passes/passes.h"
#include "compiler/target/tests/empty_function.h"
#include "compiler/target/tests/kernel_fixture.h"

namespace llvm::Vestrel {
namespace {

// A product by a power of two among enough other products that the balancer moves it to the ADD pipe when it may.
constexpr const char* ProductByFour = R"(
define <4 x float> @f(float %x, float %y) {
  %scaled = fmul float %x, 4.0
  %p1 = fmul float %y, %y
  %p2 = fmul float %p1, %y
  %p3 = fmul float %p2, %y
  %p4 = fmul float %p3, %y
  %p5 = fmul float %p4, %y
  %p6 = fmul float %p5, %y
  %p7 = fmul float %p6, %y
  %p8 = fmul float %p7, %y
  %p9 = fmul float %p8, %y
  %v0 = insertelement <4 x float> undef, float %scaled, i32 0
  %v1 = insertelement <4 x float> %v0, float %p9, i32 1
  %v2 = insertelement <4 x float> %v1, float %p5, i32 2
  %r = insertelement <4 x float> %v2, float %p7, i32 3
  ret <4 x float> %r
}
)";

float getLane(Constant* Vector, unsigned Lane) {
  return cast<ConstantFP>(Vector->getAggregateElement(Lane))->getValueAPF().convertToFloat();
}

// A clause that suppresses infinities and NaNs (as GLSL ES 1.00 code runs) turns an overflowing product into the
// largest finite value and a NaN product into 0. The scaled addition that could take the product's place does not.
TEST(PipeBalancer, AProductByAPowerOfTwoKeepsTheSuppressionOfInfinitiesAndNaNs) {
  Kernel Program(ProductByFour);
  ASSERT_EQ(Program.error(), "");
  LLVMContext& Context = Program.function().getContext();
  auto Float = [&](float Value) { return ConstantFP::get(Type::getFloatTy(Context), Value); };

  std::vector<Constant*> Results =
      Program.run({{Float(3e38f), Float(1.0f)}, {Float(NAN), Float(1.0f)}},
                  {.variant = CodeGenVariant::Kernel, .extraFeatures = "+suppress-inf-and-nan"});
  ASSERT_EQ(Program.error(), "");
  EXPECT_EQ(getLane(Results[0], 0), FLT_MAX);
  EXPECT_EQ(getLane(Results[1], 0), 0.0f);
  EXPECT_EQ(getLane(Results[0], 1), 1.0f);

  // Where nothing is suppressed the product may run on either pipe.
  Results = Program.run({{Float(3e38f), Float(1.0f)}});
  ASSERT_EQ(Program.error(), "");
  EXPECT_EQ(getLane(Results[0], 0), INFINITY);
}

// The last of a chain of products, by a power of two, takes the ADD slot beside the product that it reads, as a change
// of exponent; in each clause that suppresses infinities and NaNs it stays a product.
TEST(PipeBalancer, AProductByAPowerOfTwoRunsOnTheADDPipeAsAChangeOfExponent) {
  Kernel Program(R"(
define float @f(float %y) {
  %p1 = fmul float %y, %y
  %p2 = fmul float %p1, %y
  %p3 = fmul float %p2, %y
  %scaled = fmul float %p3, 0.125
  ret float %scaled
}
)");
  ASSERT_EQ(Program.error(), "");
  LLVMContext& Context = Program.function().getContext();
  auto Float = [&](float Value) { return ConstantFP::get(Type::getFloatTy(Context), Value); };
  std::vector<Constant*> Results = Program.run({{Float(3.0f)}, {Float(1e-10f)}});
  ASSERT_EQ(Program.error(), "");
  EXPECT_EQ(cast<ConstantFP>(Results[0])->getValueAPF().convertToFloat(), 81.0f / 8);
  EXPECT_EQ(cast<ConstantFP>(Results[1])->getValueAPF().convertToFloat(), 1e-10f * 1e-10f * 1e-10f * 1e-10f / 8);
  EXPECT_NE(Program.disassembly().find("+LDEXP_F32"), std::string::npos) << Program.disassembly();

  Program.run({{Float(3.0f)}}, {.variant = CodeGenVariant::Kernel, .extraFeatures = "+suppress-inf-and-nan"});
  ASSERT_EQ(Program.error(), "");
  EXPECT_EQ(Program.disassembly().find("LDEXP_F32"), std::string::npos) << Program.disassembly();
}

// In a clause that suppresses infinities, a product of halves that overflows is the largest finite half, as one of
// singles is; a change of exponent would give the infinity. The last of a chain of products, by powers of two, stays a
// product there, and takes the ADD slot beside the product that it reads where nothing is suppressed.
TEST(PipeBalancer, AProductOfHalvesByPowersOfTwoKeepsTheSuppressionOfInfinities) {
  Kernel Program(R"(
define <4 x half> @f(<2 x half> %x, <2 x half> %y) {
  %p1 = fmul <2 x half> %x, %y
  %p2 = fmul <2 x half> %p1, %y
  %p3 = fmul <2 x half> %p2, %y
  %scaled = fmul <2 x half> %p3, <half 2.0, half 0.5>
  %p4 = fmul <2 x half> %p3, %y
  %p5 = fmul <2 x half> %p4, %y
  %r = shufflevector <2 x half> %scaled, <2 x half> %p5, <4 x i32> <i32 0, i32 1, i32 2, i32 3>
  ret <4 x half> %r
}
)");
  ASSERT_EQ(Program.error(), "");
  LLVMContext& Context = Program.function().getContext();
  auto Pair = [&](uint16_t Low, uint16_t High) {
    Type* Half = Type::getHalfTy(Context);
    return ConstantVector::get({ConstantFP::get(Half, APFloat(APFloat::IEEEhalf(), APInt(16, Low))),
                                ConstantFP::get(Half, APFloat(APFloat::IEEEhalf(), APInt(16, High)))});
  };
  auto Bits = [](Constant* Result, unsigned Lane) {
    return cast<ConstantFP>(Result->getAggregateElement(Lane))->getValueAPF().bitcastToAPInt().getZExtValue();
  };
  constexpr uint16_t LargestHalf = 0x7bff, HalfInfinity = 0x7c00, HalfOne = 0x3c00, HalfOfOne = 0x3800;
  const Row Arguments = {Pair(LargestHalf, HalfOne), Pair(HalfOne, HalfOne)};

  std::vector<Constant*> Results =
      Program.run({Arguments}, {.variant = CodeGenVariant::Kernel, .extraFeatures = "+suppress-inf-and-nan"});
  ASSERT_EQ(Program.error(), "");
  EXPECT_EQ(Bits(Results[0], 0), LargestHalf) << Program.disassembly();
  EXPECT_EQ(Bits(Results[0], 1), HalfOfOne);
  EXPECT_EQ(Program.disassembly().find("LDEXP_V2F16"), std::string::npos) << Program.disassembly();

  Results = Program.run({Arguments});
  ASSERT_EQ(Program.error(), "");
  EXPECT_EQ(Bits(Results[0], 0), HalfInfinity);
  EXPECT_EQ(Bits(Results[0], 1), HalfOfOne);
  EXPECT_NE(Program.disassembly().find("+LDEXP_V2F16"), std::string::npos) << Program.disassembly();
}

// A choice by a comparison that reads too many registers to be one selection is a multiplexer, which the FMA pipe
// cannot run. It takes that slot as a selection by comparison with zero.
TEST(PipeBalancer, AMultiplexerRunsOnTheFMAPipeAsASelection) {
  Kernel Program(R"(
define i32 @f(i32 %a, i32 %b, i32 %c, i32 %d) {
  %less = icmp slt i32 %a, %b
  %first = select i1 %less, i32 %c, i32 %d
  %sum = add i32 %first, %d
  %more = icmp sgt i32 %sum, %b
  %second = select i1 %more, i32 %a, i32 %sum
  %product = mul i32 %second, %c
  ret i32 %product
}
)");
  ASSERT_EQ(Program.error(), "");
  LLVMContext& Context = Program.function().getContext();
  auto Int = [&](uint32_t Value) { return ConstantInt::get(Type::getInt32Ty(Context), Value); };
  std::vector<Constant*> Results = Program.run(
      {{Int(1), Int(2), Int(3), Int(4)}, {Int(5), Int(2), Int(3), Int(4)}, {Int(1), Int(20), Int(3), Int(4)}});
  ASSERT_EQ(Program.error(), "");
  EXPECT_EQ(Results[0]->getUniqueInteger(), 3u);
  EXPECT_EQ(Results[1]->getUniqueInteger(), 15u);
  EXPECT_EQ(Results[2]->getUniqueInteger(), 21u);
  EXPECT_NE(Program.disassembly().find("*CSEL_S32.eq"), std::string::npos) << Program.disassembly();
}

// A kernel's smaller or larger of two values that are not NaN may run on either pipe: on the FMA pipe as a selection
// by comparison (ClauseScheduler.SelectionsByComparisonAreTheExtremesOfNanFreeValues). Elsewhere, for values that may
// be NaN, and with a clamp, it stays the ADD pipe's.
class NanFreeExtremes : public OneBlockFunction {
 protected:
  // On a GPU whose FMA pipe does not compare.
  NanFreeExtremes() : OneBlockFunction("-isa_implements_instructions_fma_pipe_all_comparisons") {}

  void describeAsKernel() {
    quor::QuorModulePayload& Payload = quor::createModulePayload(*M);
    Payload.ccom = quor::getMetadataPool(*M).create<quor::cmpbe_chunk_CCOM>();
    Payload.common()->vela.lang = quor::cmpbe_chunk_VELA_lang::OpenClC;
  }

  // The opcode that the balancer leaves of `Opcode` on two values, of which the first is made NaN-free when `NanFree`
  // says so, and the second always is.
  unsigned balance(unsigned Opcode, bool NanFree, Modifiers List = {}) {
    VestrelMIBuilder B(*Block, Block->end());
    MachineInstr& First = *B.build(FADD_F32, newRegister(), {Source(newRegister()), 1.0f});
    if (NanFree) First.setFlag(MachineInstr::FmNoNans);
    MachineInstr& Second = *B.build(FADD_F32, newRegister(), {Source(newRegister()), 1.0f});
    Second.setFlag(MachineInstr::FmNoNans);
    B.build(Opcode, newRegister(), {Source(First.getOperand(0).getReg()), Source(Second.getOperand(0).getReg())}, List);
    std::unique_ptr<MachineFunctionPass> Balancer(static_cast<MachineFunctionPass*>(createVestrelPipeBalancerPass()));
    Changed = runMachinePass(*Balancer, *MF);
    return Block->back().getOpcode();
  }

  Register newRegister() { return OneBlockFunction::newRegister(GPRegsRegClass); }

  bool Changed = false;  // what the balancer reported
};

TEST_F(NanFreeExtremes, OfAKernelMayRunOnEitherPipe) {
  describeAsKernel();
  EXPECT_EQ(balance(FMAX_F32, /*NanFree=*/true), FMAX_F32_EITHER_PIPE);

  EXPECT_TRUE(Block->back().getFlag(MachineInstr::FmNoNans));
  EXPECT_TRUE(Changed) << "a rewrite changes the function, even where the pipes were balanced";
  EXPECT_EQ(balance(FMIN_V2F16, /*NanFree=*/true), FMIN_V2F16_EITHER_PIPE);
  EXPECT_EQ(balance(FMIN_F32, /*NanFree=*/true, {Mod::nan_propagate}), FMIN_F32_EITHER_PIPE);
  EXPECT_EQ(getModifiers(Block->back()), Modifiers()) << "NaN-free values need no NaN mode";
  EXPECT_EQ(balance(FMAX_F32, /*NanFree=*/false), FMAX_F32);
  EXPECT_EQ(balance(FMAX_F32, /*NanFree=*/true, {Mod::clamp_0_1}), FMAX_F32);
}

TEST_F(NanFreeExtremes, OfAShaderStayOnTheADDPipe) {
  EXPECT_EQ(balance(FMAX_F32, /*NanFree=*/true), FMAX_F32);
  EXPECT_FALSE(Changed);
}

}  // namespace
}  // namespace llvm::Vestrel
