#include <algorithm>
#include <map>
#include <random>
#include <set>

#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/Analysis/CFG.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/lir/loops.h"
#include "compiler/shader/lir/tests/lir_test.h"
#include "compiler/shader/lir/verifier.h"

namespace quor::lir {
namespace {

// One random graph, in LIR and in LLVM's IR.
class TwinGraphs {
 public:
  TwinGraphs(Function* function, unsigned seed) {
    std::mt19937 random(seed);
    const size_t count = 2 + random() % 14;
    twin = llvm::Function::Create(llvm::FunctionType::get(builder_.getVoidTy(), false), llvm::Function::ExternalLinkage,
                                  "main", module_);
    while (function->blocks.size() < count) cmpbep_block_new(function);
    for (Block* block : function->blocks) twins[block] = llvm::BasicBlock::Create(llvm_context_, "", twin);
    for (size_t i = 0; i + 1 < count; ++i) {
      Block* block = function->blocks[i];
      Block* forward = function->blocks[i + 1 + random() % std::min<size_t>(count - 1 - i, 2)];
      Block* anywhere = random() % 3 ? function->blocks[1 + random() % (count - 1)] : forward;
      Builder(block).branch(Builder(block).undef(kBool32), forward, anywhere);
      builder_.SetInsertPoint(twins[block]);
      builder_.CreateCondBr(builder_.getTrue(), twins[forward], twins[anywhere]);
    }
    Builder(function->blocks.back()).ret();
    builder_.SetInsertPoint(twins[function->exit]);
    builder_.CreateRetVoid();
  }

  llvm::Function* twin;
  std::map<const Block*, llvm::BasicBlock*> twins;

 private:
  llvm::LLVMContext llvm_context_;
  llvm::Module module_{"graph", llvm_context_};
  llvm::IRBuilder<> builder_{llvm_context_};
};

using ControlFlow = LirTest;
constexpr unsigned kGraphs = 500;

TEST_F(ControlFlow, DominatorsAgreeWithLlvm) {
  for (unsigned seed = 0; seed < kGraphs; ++seed) {
    Function* function = new_function();
    TwinGraphs graphs(function, seed);
    const llvm::DominatorTree dominators(*graphs.twin);
    llvm::PostDomTreeBase<llvm::BasicBlock> post_dominators;
    post_dominators.recalculate(*graphs.twin);

    cmpbep_function_compute_dominators(function);
    const std::vector<Block*> ours = cmpbep_function_post_dominators(function);
    for (const Block* block : function->blocks) {
      const llvm::DomTreeNode* expected = dominators.getNode(graphs.twins[block]);
      ASSERT_EQ(block->postorder != Block::kUnreachable, expected != nullptr) << seed;
      if (!expected) continue;
      EXPECT_EQ(graphs.twins[block->dominator], expected->getIDom() ? expected->getIDom()->getBlock() : nullptr)
          << seed;
      EXPECT_EQ(graphs.twins[ours[block->postorder]],
                post_dominators.getNode(graphs.twins[block])->getIDom()->getBlock())
          << seed;
    }
  }
}

TEST_F(ControlFlow, LoopsAgreeWithLlvm) {
  unsigned irreducible_graphs = 0;
  for (unsigned seed = 0; seed < kGraphs; ++seed) {
    Function* function = new_function();
    TwinGraphs graphs(function, seed);
    const llvm::LoopInfo expected{llvm::DominatorTree(*graphs.twin)};
    llvm::ReversePostOrderTraversal<llvm::Function*> order(graphs.twin);

    const cmpbep_loop_forest forest = cmpbep_function_find_loops(function);
    const bool is_irreducible = std::ranges::count(forest.loops, cmpbep_loop::Kind::Irreducible, &cmpbep_loop::kind);
    ASSERT_EQ(is_irreducible, llvm::containsIrreducibleCFG<llvm::BasicBlock*>(order, expected)) << seed;
    irreducible_graphs += is_irreducible;
    for (const cmpbep_loop& loop : forest.loops) {
      if (loop.kind != cmpbep_loop::Kind::Reducible) continue;
      const llvm::Loop* twin = expected.getLoopFor(graphs.twins[loop.header]);
      ASSERT_TRUE(twin && twin->getHeader() == graphs.twins[loop.header]) << seed;
      EXPECT_EQ(loop.blocks.size(), twin->getNumBlocks()) << seed;
      for (const Block* block : loop.blocks) EXPECT_TRUE(twin->contains(graphs.twins[block])) << seed;
      EXPECT_TRUE(is_irreducible || loop.depth == twin->getLoopDepth()) << seed;
    }
    EXPECT_TRUE(is_irreducible || forest.loops.size() == expected.getLoopsInPreorder().size() + 1) << seed;
  }
  EXPECT_GT(irreducible_graphs, kGraphs / 10);
}

TEST_F(ControlFlow, TripCountsAreThoseOfRunningTheLoop) {
  using enum Condition;
  const struct {
    int start, step;
    Condition stays_while;
    int bound;
    std::optional<uint32_t> header_runs;
  } cases[] = {
      {0, 1, SignedLt, 8, 9},  {0, 3, SignedLt, 10, 5}, {0, 3, SignedLe, 9, 5},
      {5, 1, SignedLt, 0, 1},  {7, -1, SignedGe, 0, 9}, {10, -4, SignedGt, 0, 4},
      {0, 2, NotEqual, 10, 6}, {0, 0, SignedLt, 1, {}}, {3, -1, UnsignedGe, 0, {}},
  };
  for (const auto& loop : cases) {
    const Builder entry(new_function()->entry), header(entry.new_block()), body(entry.new_block()),
        exit(entry.new_block());
    Node* counter = header.phi(kI32);
    cmpbep_phi_add_incoming(counter, entry.i32(loop.start), entry.block());
    cmpbep_phi_add_incoming(counter, body.iadd(counter, body.i32(loop.step)), body.block());
    entry.jump(header.block());
    header.branch(header.compare(loop.stays_while, counter, header.i32(loop.bound)), body.block(), exit.block());
    body.jump(header.block());
    exit.ret();
    ASSERT_EQ(cmpbep_function_verify(entry.function()), "");

    const auto count = cmpbep_loop_simulate_trip_count(cmpbep_function_find_loops(entry.function()).loops.back());
    EXPECT_EQ(count ? std::optional(count->header_runs) : std::nullopt, loop.header_runs)
        << loop.start << " by " << loop.step;
  }
}

TEST_F(ControlFlow, TheVerifierFindsAValueThatDoesNotDominateItsUse) {
  const Builder entry(new_function()->entry), side(entry.new_block()), join(entry.new_block());
  Node* value = side.i32(1);
  entry.branch(entry.undef(kBool32), side.block(), join.block());
  side.jump(join.block());
  join.ret();
  EXPECT_EQ(cmpbep_function_verify(entry.function()), "");
  join.iadd(value, value);
  EXPECT_NE(cmpbep_function_verify(entry.function()), "");
}

}  // namespace
}  // namespace quor::lir
