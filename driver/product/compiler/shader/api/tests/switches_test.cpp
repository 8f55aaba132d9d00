// A switch of the source reaches the IR passes as one switch, which tests its selector once: over a chain of tests,
// those passes walk every use of the selector once a case.

#include <gtest/gtest.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "compiler/shader/api/tests/test_compile.h"

namespace quor::test {
namespace {

TEST(Switches, ReachTheIrPassesAsOneSwitchWhateverTheirCases) {
  constexpr int kCases = 1'000;
  std::string source =
      "#version 310 es\nprecision highp float;\nuniform float u;\nuniform int k;\nout vec4 o;\n"
      "void main() {\n  float x = u;\n  switch (k) {\n";
  for (int index = 0; index < kCases; ++index)
    source += "    case " + std::to_string(index) + ": x += " + std::to_string(index) + ".5; break;\n";
  source += "  }\n  o = vec4(x);\n}\n";

  size_t switches = 0, cases = 0, compares = 0;
  Compile compile{.sources = {{CMPBE_SHADER_FRAGMENT, source}}};
  compile.inspect = [&](cmpbep_context& context) {
    for (llvm::Function& function : *context.llvm_module) {
      for (llvm::Instruction& instruction : llvm::instructions(function)) {
        if (auto* switchInst = llvm::dyn_cast<llvm::SwitchInst>(&instruction)) {
          ++switches;
          cases += switchInst->getNumCases();
        }
        compares += llvm::isa<llvm::ICmpInst>(instruction);
      }
    }
  };
  const Outcome outcome = run(compile);
  ASSERT_EQ(outcome.result, CMPBE_OK) << outcome.log;
  EXPECT_EQ(switches, 1u);
  EXPECT_EQ(cases, size_t{kCases});
  EXPECT_LT(compares, 10u);
}

}  // namespace
}  // namespace quor::test
