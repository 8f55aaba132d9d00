// The workarounds of the hardware issues, as the machine code shows them.

#include <gtest/gtest.h>

#include "compiler/target/tests/kernel_fixture.h"
#include "gpu/isa/assembly.h"
#include "gpu/products/products.h"

namespace llvm::Vestrel {
namespace {

size_t countOf(const std::string& Text, const std::string& Word) {
  size_t Count = 0;
  for (size_t At = Text.find(Word); At != std::string::npos; At = Text.find(Word, At + Word.size())) ++Count;
  return Count;
}

// On a GPU whose image accesses need lanes that agree on the signs of their coordinates, a kernel's access is made
// once under each of the eight combinations of the three signs, and the copies stay apart in the machine code.
TEST(HwIssues, ImageAccessesOfKernelsAreRepeatedUnderEachSignCombination) {
  struct Case {
    const char* Call;
    const char* Type;
    const char* Instruction;  // of the access
  };
  const Case Cases[] = {{"1508.v4f32", "<4 x float>", "LD_ATTR_TEX"}, {"1541", "<3 x i32>", "LEA_ATTR_TEX"}};
  constexpr size_t Combinations = 8;
  const uint32_t SplittingGpu = quor::gpu::make_gpu_id(quor::gpu::Product::Petrel, 0, 0);
  for (const Case& Subject : Cases) {
    std::string Type = Subject.Type, Callee = std::string("@llvm.vestrel.") + Subject.Call;
    Kernel Code("declare " + Type + " " + Callee + "(<2 x i16>, <2 x i16>, i32, i32) readonly nounwind\n" + "define " +
                Type + " @f(<2 x i16> %xy, <2 x i16> %zw) {\n%r = call " + Type + " " + Callee +
                "(<2 x i16> %xy, <2 x i16> %zw, i32 0, i32 0)\nret " + Type + " %r\n}\n");
    ASSERT_EQ(Code.error(), "");
    for (uint32_t Gpu : {SplittingGpu, quor::gpu::kDefaultGpuId}) {
      quor::CodeGenResult Result = Code.compile({.gpuId = Gpu});
      ASSERT_EQ(Result.error, "") << Subject.Call;
      std::string Disassembly = quor::gpu::isa::disassemble(Result.object);
      bool Splits = Gpu == SplittingGpu;
      EXPECT_EQ(countOf(Disassembly, Subject.Instruction), Splits ? Combinations : 1) << Disassembly;
      EXPECT_EQ(countOf(Disassembly, "BRANCH"), Splits ? Combinations - 1 : 0) << Disassembly;
    }
  }
}

}  // namespace
}  // namespace llvm::Vestrel
