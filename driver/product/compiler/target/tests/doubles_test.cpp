// Double-precision arithmetic on the GPU that has it. The simulator is another GPU, so the code is compiled and
// decoded, not run.

#include <gtest/gtest.h>

#include "compiler/target/tests/kernel_fixture.h"
#include "gpu/isa/assembly.h"
#include "gpu/isa/decoder.h"
#include "gpu/products/products.h"

namespace llvm::Vestrel {
namespace {

// The GPU for which the cases below are compiled. Nothing here runs the resulting code, so the
// tests can judge it only by its disassembly.
const uint32_t DoublePrecisionGpu = quor::gpu::make_gpu_id(quor::gpu::Product::Petrel, 0, 0);

// One function and what its code must contain. Each instruction is searched for as a substring,
// without regard to order or number, so "FADD_F64" is also found in "FADD_F64.round_down"; a case
// that cares about the modifier has to spell it out.
struct Case {
  std::string Signature;  // of @f
  std::string Body;
  std::vector<std::string> Instructions;  // that the code must hold
};

// The round_odd in the conversions from i64 to float and half prevents rounding twice. Take 2^60 +
// 2^36 + 1: floats there are 2^37 apart, so it lies just above a midpoint and must round up.
// Doubles there are 2^8 apart, so a nearest double would lose the 1, leave an exact tie and end at
// 2^60. Rounding to odd keeps a trace of the lost bits in the lowest bit.
const Case Cases[] = {
    {"double @f(double %x, double %y)", "%r = fadd double %x, %y\nret double %r", {"FADD_F64"}},
    {"double @f(double %x, double %y)", "%r = fsub double %x, %y\nret double %r", {"FADD_F64"}},
    {"double @f(double %x, double %y)", "%r = fmul double %x, %y\nret double %r", {"FMUL_F64"}},
    {"double @f(double %x, double %y)",
     "%r = call double @llvm.fma.f64(double %x, double %y, double %x)\nret double %r",
     {"FMA_F64"}},
    {"double @f(double %x)", "%r = fneg double %x\nret double %r", {"XOR_I32"}},
    {"double @f(double %x)", "%r = call double @llvm.fabs.f64(double %x)\nret double %r", {"AND_I32"}},
    {"i1 @f(double %x, double %y)", "%r = fcmp olt double %x, %y\nret i1 %r", {"FCMP_F64.lt"}},
    {"i1 @f(double %x, double %y)", "%r = fcmp une double %x, %y\nret i1 %r", {"FCMP_F64.ne"}},
    {"double @f(float %x)", "%r = fpext float %x to double\nret double %r", {"F32_TO_F64"}},
    {"float @f(double %x)", "%r = fptrunc double %x to float\nret float %r", {"F64_TO_F32"}},
    {"half @f(double %x)", "%r = fptrunc double %x to half\nret half %r", {"F64_TO_F32"}},
    {"i64 @f(double %x)", "%r = fptosi double %x to i64\nret i64 %r", {"F64_TO_S64.round_zero"}},
    {"i32 @f(double %x)", "%r = fptoui double %x to i32\nret i32 %r", {"F64_TO_U64.round_zero"}},
    {"double @f(i64 %x)", "%r = sitofp i64 %x to double\nret double %r", {"S64_TO_F64"}},
    {"double @f(i16 %x)", "%r = uitofp i16 %x to double\nret double %r", {"U64_TO_F64"}},
    {"double @f(double %x, double %y)",
     "%r = call double @llvm.copysign.f64(double %x, double %y)\nret double %r",
     {"MUX_I32.bit"}},
    {"double @f(double %x, double %y)", "%r = fdiv double %x, %y\nret double %r", {"FMA_F64", "FRCP_APPROX_F32"}},
    {"double @f(double %x)",
     "%r = call double @llvm.sqrt.f64(double %x)\nret double %r",
     {"FMA_F64", "FRSQ_APPROX_F32"}},
    {"double @f(double %x)", "%r = call double @llvm.floor.f64(double %x)\nret double %r", {"FADD_F64.round_down"}},
    {"double @f(double %x)", "%r = call double @llvm.ceil.f64(double %x)\nret double %r", {"FADD_F64.round_up"}},
    {"double @f(double %x)", "%r = call double @llvm.trunc.f64(double %x)\nret double %r", {"FADD_F64.round_zero"}},
    {"double @f(double %x)", "%r = call double @llvm.rint.f64(double %x)\nret double %r", {"FADD_F64"}},
    {"double @f(double %x)",
     "%r = call double @llvm.round.f64(double %x)\nret double %r",
     {"FADD_F64.round_zero", "FCMP_F64.ge"}},
    {"double @f(double %x, double %y)",
     "%r = call double @llvm.minnum.f64(double %x, double %y)\nret double %r",
     {"FCMP_F64.lt", "FCMP_F64.ne"}},
    {"double @f(double %x, double %y)",
     "%r = call double @llvm.maxnum.f64(double %x, double %y)\nret double %r",
     {"FCMP_F64.gt"}},
    {"double @f(double %x, double %y)",
     "%r = call double @llvm.minimum.f64(double %x, double %y)\nret double %r",
     {"FCMP_F64.lt", "OR_I32"}},
    {"double @f(double %x, double %y)",
     "%r = call double @llvm.maximum.f64(double %x, double %y)\nret double %r",
     {"FCMP_F64.gt", "AND_I32"}},
    {"float @f(i64 %x)", "%r = sitofp i64 %x to float\nret float %r", {"S64_TO_F64.round_odd", "F64_TO_F32"}},
    {"half @f(i64 %x)", "%r = uitofp i64 %x to half\nret half %r", {"U64_TO_F64.round_odd", "F64_TO_F32"}},
    {"i64 @f(float %x)", "%r = fptoui float %x to i64\nret i64 %r", {"F32_TO_F64", "F64_TO_U64.round_zero"}},
    {"i64 @f(half %x)", "%r = fptosi half %x to i64\nret i64 %r", {"F32_TO_F64", "F64_TO_S64.round_zero"}},
    {"i64 @f(i64 %x, i64 %y)", "%r = udiv i64 %x, %y\nret i64 %r", {"U64_TO_F64", "F64_TO_U64.round_zero", "IMUL_I64"}},
    {"i64 @f(i64 %x, i64 %y)", "%r = srem i64 %x, %y\nret i64 %r", {"S64_TO_F64", "FMA_F64.clamp_0_inf", "ISUB_I64"}},
    // Saturating conversions clamp to exact integer bounds: the largest i32 is 0x7fffffff, not the 0x7fffff80 of a
    // bound in single precision.
    {"i32 @f(double %x)",
     "%r = call i32 @llvm.vestrel.1440.i32.f64(double %x)\nret i32 %r",
     {"F64_TO_S64.round_zero", "0x80000000", "0x7fffffff"}},
    {"i16 @f(double %x)",
     "%r = call i16 @llvm.vestrel.1444.i16.f64(double %x)\nret i16 %r",
     {"F64_TO_U64.round_down", "0xffff"}},
    // A dividend that is known to be small takes a single product.
    {"i64 @f(i32 %x, i64 %y)",
     "%w = zext i32 %x to i64\n%r = udiv i64 %w, %y\nret i64 %r",
     {"FMUL_F64.round_zero", "F64_TO_U64.round_zero"}},
    {"i64 @f(i32 %x, i64 %y)",
     "%w = sext i32 %x to i64\n%r = srem i64 %w, %y\nret i64 %r",
     {"FMUL_F64.round_zero", "F64_TO_S64.round_zero", "ISUB_I64"}},
};

// The same block is appended to each kernel's text, whether or not it calls these functions, so a
// new case that uses another intrinsic needs a line here. The declarations may follow the
// definition, since LLVM assembly allows use before declaration.
std::string declarations() {
  std::string Text;
  for (const char* Unary : {"fabs", "sqrt", "floor", "ceil", "trunc", "rint", "round"})
    Text += std::string("declare double @llvm.") + Unary + ".f64(double)\n";
  for (const char* Binary : {"copysign", "minnum", "maxnum", "minimum", "maximum"})
    Text += std::string("declare double @llvm.") + Binary + ".f64(double, double)\n";
  // As the compiler declares its arithmetic intrinsics: without memory, so that their calls carry no chain.
  for (const char* Conversion : {"i32 @llvm.vestrel.1440.i32.f64", "i16 @llvm.vestrel.1444.i16.f64"})
    Text += std::string("declare ") + Conversion + "(double) nounwind readnone\n";
  return Text + "declare double @llvm.fma.f64(double, double, double)\n";
}

// Returns the first error from parsing, compiling or decoding, or an empty string on success.
// Disassembly is written in the success case alone, so callers check the returned string before
// they look at it.
std::string compileAndDecode(const std::string& Text, uint32_t Gpu, std::string& Disassembly) {
  Kernel Code(Text + declarations());
  if (!Code.error().empty()) return Code.error();
  quor::CodeGenResult Result = Code.compile({.gpuId = Gpu});
  if (!Result.error.empty()) return Result.error;
  // Walks the object clause by clause, each time advancing by the size the decoder reports, so the
  // whole object must decode, not merely the part that holds the expected instructions. The error
  // is checked before the size is used.
  for (std::span<const uint8_t> Rest = Result.object; !Rest.empty();) {
    quor::gpu::isa::DecodedClause Decoded = quor::gpu::isa::decodeClause(Rest);
    if (!Decoded.error.empty()) return Decoded.error;
    Rest = Rest.subspan(Decoded.size);
  }
  Disassembly = quor::gpu::isa::disassemble(Result.object);
  return "";
}

TEST(Doubles, BecomeInstructionsOfSixtyFourBitClauses) {
  for (const Case& Subject : Cases) {
    std::string Text = "define " + Subject.Signature + " {\n" + Subject.Body + "\n}\n", Disassembly;
    // A case that does not compile ends the test here, since there would be no disassembly to
    // search. A missing instruction is merely recorded, and the remaining cases still run.
    ASSERT_EQ(compileAndDecode(Text, DoublePrecisionGpu, Disassembly), "") << Text;
    for (const std::string& Instruction : Subject.Instructions)
      EXPECT_NE(Disassembly.find(Instruction), std::string::npos) << Text << Disassembly;
  }
}

TEST(Doubles, AreRefusedWhereTheyHaveNoInstruction) {
  std::string Disassembly;
  const std::string Sum = "define double @f(double %x, double %y) {\n%r = fadd double %x, %y\nret double %r\n}\n";
  // The search runs in the returned error. If the compilation succeeded, that string would be
  // empty, the phrase would not be found and the check would fail, so this also proves the
  // refusal.
  EXPECT_NE(compileAndDecode(Sum, quor::gpu::kDefaultGpuId, Disassembly).find("no double-precision arithmetic"),
            std::string::npos);
  // Here the GPU does have doubles, but frem has no lowering, so LLVM's instruction selection
  // reports that it cannot select the operation.
  const std::string Remainder = "define double @f(double %x, double %y) {\n%r = frem double %x, %y\nret double %r\n}\n";
  EXPECT_NE(compileAndDecode(Remainder, DoublePrecisionGpu, Disassembly).find("Cannot select"), std::string::npos);
}

// A multiplication whose high word is read takes one instruction on the GPUs with 64-bit clauses, with or without
// double precision, and goes word by word elsewhere.
TEST(WideIntegers, AreMultipliedByOneInstructionWhereTheGpuHasIt) {
  const std::string Product = "define i64 @f(i64 %x, i64 %y) {\n%r = mul i64 %x, %y\nret i64 %r\n}\n";
  const uint32_t PairGpu = quor::gpu::make_gpu_id(quor::gpu::Product::Merlin, 0, 0);
  for (uint32_t Gpu : {PairGpu, DoublePrecisionGpu, quor::gpu::kDefaultGpuId}) {
    std::string Disassembly;
    ASSERT_EQ(compileAndDecode(Product, Gpu, Disassembly), "");
    // Compares two truths: the instruction must be present on the first two GPUs and absent on the
    // default one. A plain search for presence would miss the instruction turning up where it does
    // not belong.
    EXPECT_EQ(Disassembly.find("IMUL_I64") != std::string::npos, Gpu != quor::gpu::kDefaultGpuId) << Disassembly;
  }
}

// A 64-bit division whose dividend may be large tests it at run time: warps whose dividends are all small take one
// product, the others two digits, and both go on in one block. One that is known to be small takes only the product.
TEST(WideIntegers, DivideWithOneProductWhereEveryDividendOfTheWarpIsSmall) {
  // Declared ahead of the loop so that it stays in scope for every compilation of this test. The
  // branch splits a block and joins it again, and the assertion stops the test if the verification
  // is not on.
  VerifyingEachPass Verifying;
  ASSERT_TRUE(Verifying.isOn());
  // The signed and unsigned forms differ in their conversions to and from double; the shape of the
  // code around them is expected to be the same for all four operations.
  struct Form {
    const char* Operation;
    const char* ToDouble;
    const char* ToInteger;
  };
  for (Form Each :
       {Form{"udiv", "U64_TO_F64", "F64_TO_U64.round_zero"}, Form{"urem", "U64_TO_F64", "F64_TO_U64.round_zero"},
        Form{"sdiv", "S64_TO_F64", "F64_TO_S64.round_zero"}, Form{"srem", "S64_TO_F64", "F64_TO_S64.round_zero"}}) {
    // The products after the division keep the join a block of its own.
    std::string Text = std::string("define i64 @f(i64 %x, i64 %y) {\n%r = ") + Each.Operation +
                       " i64 %x, %y\n%s = mul i64 %r, %r\n%t = mul i64 %s, %x\n%u = mul i64 %t, %y\n"
                       "ret i64 %u\n}\n",
                Disassembly;
    ASSERT_EQ(compileAndDecode(Text, DoublePrecisionGpu, Disassembly), "") << Text;
    // Each search gives the first occurrence, and these five mark the parts of the code: the test
    // of the dividend, the branch for the whole warp, the path with two digits, the jump past the
    // other path, and the single product.
    size_t Test = Disassembly.find("FCMP_F64.lt"), Branch = Disassembly.find("BRANCH_WARP.all"),
           Digits = Disassembly.find("FMA_F64.clamp_0_inf"), Jump = Disassembly.find("JUMP"),
           Product = Disassembly.find("FMUL_F64.round_zero");
    // This has to come before the comparisons of order. A failed search gives npos, the largest
    // size_t, which would satisfy any "less than" in which it stands on the right.
    for (size_t Found : {Test, Branch, Digits, Jump, Product})
      ASSERT_NE(Found, std::string::npos) << Text << Disassembly;
    // The order in the listing shows the layout: the test and branch come first, the two digits
    // follow, and the jump separates them from the product.
    EXPECT_LT(Test, Branch) << Disassembly;
    EXPECT_LT(Branch, Digits) << Disassembly;
    EXPECT_LT(Digits, Jump) << Disassembly;
    EXPECT_LT(Jump, Product) << Disassembly;
    EXPECT_NE(Disassembly.find(Each.ToDouble), std::string::npos) << Disassembly;
    // The search starts at the jump, so a conversion on the path with two digits does not count;
    // one has to follow on the side of the product.
    EXPECT_NE(Disassembly.find(Each.ToInteger, Jump), std::string::npos) << Disassembly;
    // The last multiplication must come after the product, as the ones that use the quotient
    // belong to the block where both paths meet.
    EXPECT_GT(Disassembly.rfind("IMUL_I64"), Product) << Disassembly;
  }

  std::string Disassembly;
  // A zero-extended i32 is below 2^32, so the dividend's size is known when compiling.
  const std::string Widened =
      "define i64 @f(i32 %x, i64 %y) {\n%w = zext i32 %x to i64\n%r = udiv i64 %w, %y\n"
      "ret i64 %r\n}\n";
  ASSERT_EQ(compileAndDecode(Widened, DoublePrecisionGpu, Disassembly), "");
  EXPECT_NE(Disassembly.find("FMUL_F64.round_zero"), std::string::npos) << Disassembly;
  // No branch means no test at run time, and the missing clamp below means that the path with two
  // digits was not emitted at all.
  EXPECT_EQ(Disassembly.find("BRANCH_WARP"), std::string::npos) << Disassembly;
  EXPECT_EQ(Disassembly.find("FMA_F64.clamp_0_inf"), std::string::npos) << Disassembly;
}

}  // namespace
}  // namespace llvm::Vestrel
