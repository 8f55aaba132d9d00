#include <gtest/gtest.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/SourceMgr.h>

#include "compiler/shader/to_llvm/translator.h"

namespace quor::to_llvm {
namespace {

// A chain of three tests of %k, the second block holding a value that its case alone uses, and then what the third
// block holds in place of that value.
std::string chain(const std::string& middle, const std::string& third = "%c2 = icmp eq i32 %k, 2") {
  return R"(
declare void @use(float)
define float @f(i32 %k, float %a, float* %p) {
head:
  %c0 = icmp eq i32 %k, 0
  br i1 %c0, label %join, label %second
second:
  )" + middle +
         R"(
  %c1 = icmp eq i32 %k, 1
  br i1 %c1, label %join, label %third
third:
  )" + third +
         R"(
  br i1 %c2, label %join, label %other
other:
  br label %join
join:
  %x = phi float [ 0.0, %head ], [ %t, %second ], [ 2.0, %third ], [ %a, %other ]
  ret float %x
}
)";
}

struct Shape {
  size_t cases;
  size_t compares;
};

// The switch's cases and the compares that are left.
Shape formed(const std::string& source) {
  llvm::LLVMContext context;
  llvm::SMDiagnostic error;
  std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(source, error, context);
  EXPECT_TRUE(module) << error.getMessage().str();
  if (!module) return {};
  llvm::Function& function = *module->getFunction("f");
  formSwitches(function);
  EXPECT_FALSE(llvm::verifyFunction(function, &llvm::errs()));
  Shape shape{0, 0};
  for (llvm::Instruction& instruction : llvm::instructions(function)) {
    if (auto* switchInst = llvm::dyn_cast<llvm::SwitchInst>(&instruction)) shape.cases += switchInst->getNumCases();
    shape.compares += llvm::isa<llvm::ICmpInst>(instruction);
  }
  return shape;
}

TEST(FormSwitches, TakesEachTestWhoseBlockHoldsOnlyWhatItsCaseUses) {
  const struct {
    const char* what;
    std::string source;
    Shape shape;
  } cases[] = {
      {"the value moves onto the edge of its case", chain("%t = fadd float %a, 1.0"), {3, 0}},
      {"a test of inequality", chain("%t = fadd float %a, 1.0", "%c2 = icmp ne i32 %k, 2"), {3, 0}},
      // The chain starts again after the block that it cannot take.
      {"a value with an effect stays", chain("%t = fadd float %a, 1.0\n  store float %a, float* %p"), {2, 1}},
      {"a value that a later test uses stays",
       chain("%t = fadd float %a, 1.0", "%c2 = fcmp oeq float %t, 2.0"),
       {0, 2}},
      {"a constant tested twice ends the chain", chain("%t = fadd float %a, 1.0", "%c2 = icmp eq i32 %k, 0"), {2, 1}},
  };
  for (const auto& row : cases) {
    const Shape shape = formed(row.source);
    EXPECT_EQ(shape.cases, row.shape.cases) << row.what;
    EXPECT_EQ(shape.compares, row.shape.compares) << row.what;
  }
}

}  // namespace
}  // namespace quor::to_llvm
