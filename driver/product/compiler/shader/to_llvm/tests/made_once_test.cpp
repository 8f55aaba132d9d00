#include <gtest/gtest.h>

#include <functional>

#include <llvm/IR/Function.h>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/to_llvm/tests/translator_fixture.h"

namespace quor::to_llvm {
namespace {

// Blocks of LIR, each with a block of LLVM in one function whose arguments are a vector, a float, a short word and a
// word:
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
    auto* type = llvm::FunctionType::get(builder.getVoidTy(),
                                         {llvm::FixedVectorType::get(builder.getFloatTy(), 2), builder.getFloatTy(),
                                          builder.getInt16Ty(), builder.getInt32Ty()},
                                         /*isVarArg=*/false);
    function = llvm::Function::Create(type, llvm::Function::ExternalLinkage, "main", module_);
  }

  // A way of making a value, by what it makes.
  struct Row {
    const char* what;
    std::function<llvm::Value*()> make;
  };

  llvm::Value* loadUniform(llvm::Value* offset) {
    QuorIntrinsicBuilder& builder = translator_.builder;
    return translator_.call(Id::LoadUniform, {builder.getInt32(0), offset, builder.getInt32(kNoTable)},
                            builder.getFloatTy());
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
  const Row kRows[] = {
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

// A pure call of a variable operand, the load of a uniform and a sum of integers are each made once in a block, and
// again in each other block, even one that the first dominates.
TEST_F(MadeOnce, InTheirOwnBlock) {
  QuorIntrinsicBuilder& builder = translator_.builder;
  llvm::Value* word = function->getArg(3);
  const Row kRows[] = {
      {"query of a variable",
       [&] {
         return translator_.call(Id::HandleAdd, {word, builder.getInt32(2)});
       }},
      {"uniform load", [&] { return loadUniform(word); }},
      {"sum", [&] { return translator_.addIntegers(word, builder.getInt32(16)); }},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    llvm::Value* inJoin = makeIn(join, row.make);
    EXPECT_EQ(row.make(), inJoin);
    llvm::Value* inTail = makeIn(tail, row.make);
    EXPECT_NE(inTail, inJoin);
    EXPECT_EQ(row.make(), inTail);
  }
}

// A square or a call of a float result made with other fast-math flags is another instruction.
TEST_F(MadeOnce, FloatsKeepTheirFlags) {
  QuorIntrinsicBuilder& builder = translator_.builder;
  llvm::Value* x = function->getArg(1);
  const Row kRows[] = {
      {"square", [&] { return translator_.square(x); }},
      {"uniform load", [&] { return loadUniform(function->getArg(3)); }},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    builder.clearFastMathFlags();
    llvm::Value* plain = makeIn(entry, row.make);
    llvm::FastMathFlags flags;
    flags.setNoNaNs();
    builder.setFastMathFlags(flags);
    llvm::Value* withoutNaNs = row.make();
    EXPECT_NE(withoutNaNs, plain);
    EXPECT_EQ(row.make(), withoutNaNs);
  }
}

// A sum is taken whichever addend comes first, and not for other addends; a call that writes is made each time.
TEST_F(MadeOnce, OnlyWhereTheValueIsTheSame) {
  QuorIntrinsicBuilder& builder = translator_.builder;
  llvm::Value* word = function->getArg(3);
  llvm::Value* sum = makeIn(entry, [&] { return translator_.addIntegers(word, builder.getInt32(16)); });
  EXPECT_EQ(translator_.addIntegers(builder.getInt32(16), word), sum);
  EXPECT_NE(translator_.addIntegers(word, builder.getInt32(32)), sum);
  llvm::Value* barrier = translator_.call(Id::Barrier);
  EXPECT_NE(translator_.call(Id::Barrier), barrier);
}

}  // namespace
}  // namespace quor::to_llvm
