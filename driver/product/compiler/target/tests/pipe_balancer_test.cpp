// The pipe balancer's rewrites compute what the instructions that they replace compute, in the modes of their clauses.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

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

  // Where nothing is suppressed the product still moves.
  Results = Program.run({{Float(3e38f), Float(1.0f)}});
  ASSERT_EQ(Program.error(), "");
  EXPECT_EQ(getLane(Results[0], 0), INFINITY);
  EXPECT_NE(Program.disassembly().find("FADD_RSCALE_F32"), std::string::npos) << Program.disassembly();
}

}  // namespace
}  // namespace llvm::Vestrel
