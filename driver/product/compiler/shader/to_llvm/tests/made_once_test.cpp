#include <gtest/gtest.h>

#include <functional>

#include <llvm/IR/Function.h>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/to_llvm/tests/translator_fixture.h"

namespace quor::to_llvm {
namespace {

// Blocks of LIR, each with a block of LLVM in one function whose arguments are a vector, a float and a short word:
//
//   entry -> left, right -> join -> tail
class MadeOnce : public TranslatorTest {
 protected:
  MadeOnce() : TranslatorTest("made_once") {
    entry.branch(cmpbep_node_new0(entry, CMPBE_OP_UNDEFINED, lir::kBool32), left.block(), right.block());
    left.jump(join.block());
    right.jump(join.block());
    join.jump(tail.block());
    cmpbep_node_new_return(tail);
    cmpbep_function_compute_dominators(source);
    QuorIntrinsicBuilder& builder = translator_.builder;
    auto* type = llvm::FunctionType::get(
        builder.getVoidTy(),
        {llvm::FixedVectorType::get(builder.getFloatTy(), 2), builder.getFloatTy(), builder.getInt16Ty()},
        /*isVarArg=*/false);
    function = llvm::Function::Create(type, llvm::Function::ExternalLinkage, "main", module_);
  }

  // What `make` gives at the end of a new block of LLVM for `block`.
  llvm::Value* makeIn(const lir::Builder& block, const std::function<llvm::Value*()>& make) {
    translator_.lir_block = block.block();
    translator_.builder.SetInsertPoint(llvm::BasicBlock::Create(llvm_, "", function));
    return make();
  }

  lir::Function* source = cmpbe_function_create(*context_, {}, "main", true, {});
  const lir::Builder entry{cmpbep_block_new(source)};
  const lir::Builder left{entry.new_block()}, right{entry.new_block()}, join{entry.new_block()},
      tail{entry.new_block()};
  llvm::Function* function = nullptr;
};

// A pure call of constant operands, a lane of a vector, a square and a zero extension are each made once where a block
// makes them first: the blocks that this block dominates take that instruction, and a block that it does not dominate
// makes its own, which then serves the blocks that it dominates.
TEST_F(MadeOnce, WhereTheBlockThatMadeItDominates) {
  QuorIntrinsicBuilder& builder = translator_.builder;
  const struct {
    const char* what;
    std::function<llvm::Value*()> make;
  } kRows[] = {
      {"query",
       [&] {
         return translator_.call(Id::HandleAdd, {builder.getInt32(1), builder.getInt32(2)});
       }},
      {"lane", [&] { return translator_.lane(function->getArg(0), 1); }},
      {"square", [&] { return translator_.square(function->getArg(1)); }},
      {"zero extension", [&] { return translator_.zeroExtend(function->getArg(2), builder.getInt32Ty()); }},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    llvm::Value* inLeft = makeIn(left, row.make);
    llvm::Value* inRight = makeIn(right, row.make);
    llvm::Value* inJoin = makeIn(join, row.make);
    EXPECT_NE(inRight, inLeft);
    EXPECT_NE(inJoin, inLeft);
    EXPECT_NE(inJoin, inRight);
    EXPECT_EQ(makeIn(tail, row.make), inJoin);
    EXPECT_EQ(makeIn(tail, row.make), inJoin);
  }
}

// A square made with other fast-math flags is another instruction.
TEST_F(MadeOnce, SquaresKeepTheirFlags) {
  QuorIntrinsicBuilder& builder = translator_.builder;
  llvm::Value* x = function->getArg(1);
  llvm::Value* plain = makeIn(entry, [&] { return translator_.square(x); });
  llvm::FastMathFlags flags;
  flags.setNoNaNs();
  builder.setFastMathFlags(flags);
  llvm::Value* withoutNaNs = translator_.square(x);
  EXPECT_NE(withoutNaNs, plain);
  EXPECT_EQ(translator_.square(x), withoutNaNs);
}

}  // namespace
}  // namespace quor::to_llvm
