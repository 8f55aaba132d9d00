/*
 * Compares the intrinsic calls that callLlvm makes with those of the LLVM builder. The fixture
 * gives the module one function with a float and a half argument and points the builder at its
 * entry block. The builder makes the expected calls first, then callLlvm repeats each one in the
 * same block.
 */
#include <gtest/gtest.h>

#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

#include "compiler/shader/to_llvm/tests/translator_fixture.h"

namespace quor::to_llvm {
namespace {

using llvm::CallInst;
using llvm::Type;
using llvm::Value;
using llvm::Intrinsic::ID;

class LlvmIntrinsicCalls : public TranslatorTest {
 protected:
  LlvmIntrinsicCalls() : TranslatorTest("calls") {
    auto* type = llvm::FunctionType::get(Type::getVoidTy(llvm_), {Type::getFloatTy(llvm_), Type::getHalfTy(llvm_)},
                                         /*isVarArg=*/false);
    function_ = llvm::Function::Create(type, llvm::Function::ExternalLinkage, "f", module_);
    translator_.builder.SetInsertPoint(llvm::BasicBlock::Create(llvm_, "entry", function_));
    // The builder copies its current flags onto each floating-point call as it creates it, so they
    // are set before any call is made.
    llvm::FastMathFlags flags;
    flags.setFast();
    translator_.builder.setFastMathFlags(flags);
  }

  Value* argument(unsigned index) { return function_->getArg(index); }

  // Owned by the module.
  llvm::Function* function_ = nullptr;
};

// Each call is the one that the builder's own intrinsic functions make: the same declaration, the same operands and
// the builder's fast-math flags; the declarations are those of the module, one for each intrinsic and overload.
TEST_F(LlvmIntrinsicCalls, AreTheBuildersOwnWithOneDeclarationForEachOverload) {
  llvm::IRBuilderBase& builder = translator_.builder;
  Value* x = argument(0);
  Value* h = argument(1);
  // Initialising the rows already puts their declarations into the module, so callLlvm has to find
  // those and add none.
  const struct {
    ID id;
    Value* operand;
    CallInst* expected;
  } kCases[] = {
      {llvm::Intrinsic::maxnum, x, builder.CreateMaxNum(x, x)},
      {llvm::Intrinsic::maxnum, h, builder.CreateMaxNum(h, h)},
      {llvm::Intrinsic::minimum, x, builder.CreateMinimum(x, x)},
      {llvm::Intrinsic::fabs, x, builder.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, x)},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.expected->getCalledFunction()->getName().str());
    const unsigned operands = row.expected->arg_size();
    // One operand for fabs, two for the others.
    const llvm::SmallVector<Value*, 2> arguments(operands, row.operand);
    // The first round fills callLlvm's table entry for this intrinsic and type; the second is
    // answered from it.
    for (int round = 0; round < 2; ++round) {
      CallInst* call = translator_.callLlvm(row.id, row.operand->getType(), arguments);
      EXPECT_EQ(call->getCalledFunction(), row.expected->getCalledFunction());
      EXPECT_EQ(call->getType(), row.expected->getType());
      EXPECT_TRUE(call->getFastMathFlags().isFast());
      EXPECT_TRUE(row.expected->getFastMathFlags().isFast());
      EXPECT_EQ(call->arg_size(), operands);
    }
  }
  EXPECT_NE(kCases[0].expected->getCalledFunction(), kCases[1].expected->getCalledFunction());
  // f, and one declaration for each row.
  EXPECT_EQ(module_.size(), 1 + std::size(kCases));
}

}  // namespace
}  // namespace quor::to_llvm
