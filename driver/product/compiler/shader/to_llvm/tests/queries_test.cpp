#include <gtest/gtest.h>

#include <llvm/IR/Function.h>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/to_llvm/tests/translator_fixture.h"

namespace quor::to_llvm {
namespace {

class Queries : public TranslatorTest {
 protected:
  Queries() : TranslatorTest("queries") {}
};

// A pure call of constant operands is made once where a block makes it first: the blocks that this block dominates
// take that call, and a block that it does not dominate makes its own, which then serves the blocks that it dominates.
//
//   entry -> left, right -> join -> tail
TEST_F(Queries, AreTakenWhereTheBlockThatMadeThemDominates) {
  lir::Function* source = cmpbe_function_create(*context_, {}, "main", true, {});
  const lir::Builder entry(cmpbep_block_new(source));
  const lir::Builder left(entry.new_block()), right(entry.new_block()), join(entry.new_block()),
      tail(entry.new_block());
  entry.branch(cmpbep_node_new0(entry, CMPBE_OP_UNDEFINED, lir::kBool32), left.block(), right.block());
  left.jump(join.block());
  right.jump(join.block());
  join.jump(tail.block());
  cmpbep_node_new_return(tail);
  cmpbep_function_compute_dominators(source);

  auto* type = llvm::FunctionType::get(llvm::Type::getVoidTy(llvm_), /*isVarArg=*/false);
  auto* function = llvm::Function::Create(type, llvm::Function::ExternalLinkage, "main", module_);
  QuorIntrinsicBuilder& builder = translator_.builder;
  auto callIn = [&](const lir::Builder& block) {
    translator_.lir_block = block.block();
    builder.SetInsertPoint(llvm::BasicBlock::Create(llvm_, "", function));
    return translator_.call(Id::HandleAdd, {builder.getInt32(1), builder.getInt32(2)});
  };
  llvm::CallInst* inLeft = callIn(left);
  llvm::CallInst* inRight = callIn(right);
  llvm::CallInst* inJoin = callIn(join);
  llvm::CallInst* inTail = callIn(tail);
  EXPECT_NE(inRight, inLeft);
  EXPECT_NE(inJoin, inLeft);
  EXPECT_NE(inJoin, inRight);
  EXPECT_EQ(inTail, inJoin);
  EXPECT_EQ(callIn(tail), inJoin);
}

}  // namespace
}  // namespace quor::to_llvm
