/*
 * Checks the control flow of LIR functions: dominators, block walks, loops, trip counts, edge
 * edits and what the verifier says of them. Random graphs are built twice, block for block, in LIR
 * and in LLVM's IR, and LLVM's analyses give the expected answers. Trip counts are held against a
 * plain loop run on the host with the same start, step and bound. Other tests build small graphs
 * by hand, edit them or damage their records, and then ask the queries or the verifier. Dominance
 * has to be computed before it is queried, and again after an edit, which drops it.
 */
#include <algorithm>
#include <functional>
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
  // Expects a new function whose list starts with its entry block. std::mt19937 gives the same
  // numbers for a seed everywhere, so a seed printed by a failed check rebuilds the same graph.
  TwinGraphs(Function* function, unsigned seed) {
    std::mt19937 random(seed);
    // From 2 to 15 blocks, so the entry and the block that returns are always two different ones.
    const size_t count = 2 + random() % 14;
    // The module owns the function and the function owns its blocks, so the raw pointers in `twin`
    // and `twins` last as long as this object.
    twin = llvm::Function::Create(llvm::FunctionType::get(builder_.getVoidTy(), false), llvm::Function::ExternalLinkage,
                                  "main", module_);
    while (function->blocks.size() < count) cmpbep_block_new(function);
    // LLVM takes the first block of a function as its entry, so the twins must be created in the
    // order of the LIR list.
    for (Block* block : function->blocks) twins[block] = llvm::BasicBlock::Create(llvm_context_, "", twin);
    for (size_t i = 0; i + 1 < count; ++i) {
      Block* block = function->blocks[i];
      // One of the next two blocks, or the last one when no other is left: with 5 blocks and i =
      // 3, min(1, 2) = 1 leaves block 4 alone. This edge always leads further down the list, so
      // each block has a path to the return and therefore a place among the post-dominators.
      Block* forward = function->blocks[i + 1 + random() % std::min<size_t>(count - 1 - i, 2)];
      // Two draws in three take any block but the entry. That can be the block itself or an
      // earlier one, which makes the loops, irreducible ones among them. The index starts at 1
      // because LLVM's IR forbids edges into an entry block.
      Block* anywhere = random() % 3 ? function->blocks[1 + random() % (count - 1)] : forward;
      Builder(block).branch(cmpbep_node_new0(Builder(block), CMPBE_OP_UNDEFINED, kBool32), forward, anywhere);
      builder_.SetInsertPoint(twins[block]);
      // The constant condition does not hide an edge: LLVM's dominator and loop analyses follow
      // both successors whatever the condition is.
      builder_.CreateCondBr(builder_.getTrue(), twins[forward], twins[anywhere]);
    }
    cmpbep_node_new_return(Builder(function->blocks.back()));
    // `exit` is read only after the return has been made in the last block.
    builder_.SetInsertPoint(twins[function->exit]);
    builder_.CreateRetVoid();
  }

  llvm::Function* twin;
  std::map<const Block*, llvm::BasicBlock*> twins;

 private:
  // Must stay ahead of the module and the builder, which refer to it: members are made in the
  // order of declaration and destroyed in reverse.
  llvm::LLVMContext llvm_context_;
  llvm::Module module_{"graph", llvm_context_};
  llvm::IRBuilder<> builder_{llvm_context_};
};

// The entry block branches to `left` and `right`, which both jump to `join`, which returns.
struct Diamond {
  explicit Diamond(Function* function)
      : entry(function->entry), left(entry.new_block()), right(entry.new_block()), join(entry.new_block()) {
    entry.branch(cmpbep_node_new0(entry, CMPBE_OP_UNDEFINED, kBool32), left.block(), right.block());
    left.jump(join.block());
    right.jump(join.block());
    cmpbep_node_new_return(join);
  }

  // `entry` has to be declared first, since members are initialised in this order and the other
  // three blocks are made through it.
  const Builder entry, left, right, join;
};

using ControlFlow = LirTest;
// The seeds run from 0 to 499, the same graphs in each test that uses them.
constexpr unsigned kGraphs = 500;

TEST_F(ControlFlow, DominatorsAgreeWithLlvm) {
  for (unsigned seed = 0; seed < kGraphs; ++seed) {
    Function* function = new_function();
    TwinGraphs graphs(function, seed);
    const llvm::DominatorTree dominators(*graphs.twin);
    llvm::PostDomTreeBase<llvm::BasicBlock> post_dominators;
    post_dominators.recalculate(*graphs.twin);

    // Computes the post-dominators as well, which the check of the immediate post-dominators below
    // reads.
    cmpbep_function_compute_dominance(function, true);
    for (const Block* block : function->blocks) {
      const llvm::DomTreeNode* expected = dominators.getNode(graphs.twins[block]);
      // LLVM has no tree node for a block that the entry does not reach; LIR marks such a block by
      // its post-order number.
      ASSERT_EQ(block->postorder != Block::kUnreachable, expected != nullptr) << seed;
      if (!expected) continue;
      // The entry has no immediate dominator. Looking up null in the map adds an entry that holds
      // null, so both sides are null for it.
      EXPECT_EQ(graphs.twins[cmpbep_block_get_idom(block)],
                expected->getIDom() ? expected->getIDom()->getBlock() : nullptr)
          << seed;
      // In LLVM's tree the parent of the returning block is a virtual root without a block, so the
      // expected answer for the exit is null.
      EXPECT_EQ(graphs.twins[cmpbep_block_get_ipdom(block)],
                post_dominators.getNode(graphs.twins[block])->getIDom()->getBlock())
          << seed;
      for (const Block* other : function->blocks) {
        // LLVM calls an unreached block dominated by every block, so such pairs are left out of
        // the comparison.
        if (other->postorder == Block::kUnreachable) continue;
        EXPECT_EQ(cmpbep_block_dominates(block, other), dominators.dominates(graphs.twins[block], graphs.twins[other]))
            << seed;
      }
    }
  }
}

// A switch of many cases: a chain of tests as deep as the cases are many, each branching to the one join.
TEST_F(ControlFlow, AWideJoinBelowADeepChainVerifies) {
  // Gives 20,002 blocks and 20,001 edges into the join. Climbing the chain block by block from
  // each of those edges would take about 200 million steps, and recursion along the chain would go
  // 20,000 calls deep.
  constexpr int kCases = 20'000;
  Function* function = new_function();
  Block* join = cmpbep_block_new(function);
  Block* test = function->entry;
  // Made in the entry and used in the last test, so that the verifier and the query below have to
  // relate blocks at the two ends of the chain.
  Node* value = cmpbep_node_new0(Builder(test), CMPBE_OP_UNDEFINED, kF32);
  for (int i = 0; i < kCases; ++i) {
    Block* next = cmpbep_block_new(function);
    Builder(test).branch(cmpbep_node_new0(Builder(test), CMPBE_OP_UNDEFINED, kBool32), next, join);
    test = next;
  }
  Builder(test).jump(join);
  cmpbep_node_new_return(Builder(join));
  Node* deep_use = Builder(test).fneg(value);
  // The dominance check below means something only if the use really sits at the bottom of the
  // chain.
  ASSERT_EQ(deep_use->block, test);
  EXPECT_EQ(cmpbep_function_verify(function), "");
  cmpbep_function_compute_dominators(function);
  EXPECT_TRUE(cmpbep_node_dominates(value, deep_use));
  // The last test is one of many ways into the join: the entry alone can branch there directly,
  // past the rest of the chain.
  EXPECT_FALSE(cmpbep_block_dominates(test, join));
  EXPECT_TRUE(cmpbep_block_dominates(function->entry, join));
}

// Reverse post-order yields every reached block once, after its immediate dominator; post-order is its reverse.
TEST_F(ControlFlow, BlockWalksYieldTheReachedBlocksAfterTheirDominators) {
  for (unsigned seed = 0; seed < kGraphs; ++seed) {
    Function* function = new_function();
    TwinGraphs graphs(function, seed);
    const llvm::DominatorTree dominators(*graphs.twin);

    // One iterator serves both walks of this test; each init call starts it afresh.
    cmpbep_block_iter walk;
    cmpbep_block_iter_init_rpo(function, walk);
    std::vector<const Block*> order;
    while (const Block* block = cmpbep_block_iter_next(walk)) order.push_back(block);
    std::set<const Block*> reached;
    for (const Block* block : function->blocks) {
      if (dominators.getNode(graphs.twins[block])) reached.insert(block);
    }
    // The sets show that no reached block is left out and no unreached one is yielded. The sizes
    // compared next show that none comes twice, which a set would hide.
    ASSERT_EQ(std::set(order.begin(), order.end()), reached) << seed;
    ASSERT_EQ(order.size(), reached.size()) << seed;
    for (size_t i = 0; i < order.size(); ++i) {
      const llvm::DomTreeNode* idom = dominators.getNode(graphs.twins[order[i]])->getIDom();
      // The entry, which has no dominator to come after.
      if (!idom) continue;
      const auto place =
          std::ranges::find_if(order, [&](const Block* b) { return graphs.twins[b] == idom->getBlock(); });
      // If the dominator were absent from the walk, `place` would be the end, whose index is above
      // i, and the check would fail as well.
      EXPECT_LT(place - order.begin(), static_cast<ptrdiff_t>(i)) << seed;
    }

    cmpbep_block_iter_init_postorder(function, walk);
    std::vector<const Block*> backwards;
    while (const Block* block = cmpbep_block_iter_next(walk)) backwards.push_back(block);
    std::ranges::reverse(backwards);
    // Compares the exact order, not just the blocks: both walks must visit successors in the same
    // order for one to be the other reversed.
    EXPECT_EQ(backwards, order) << seed;
  }
}

// The walk is set up while the graph is entry, middle, exit. The middle block goes away after the
// first step, so the iterator must notice the removal instead of returning a block that is no
// longer in the function.
TEST_F(ControlFlow, ABlockWalkSkipsABlockRemovedOnTheWay) {
  Function* function = new_function();
  Block* entry = function->entry;
  Block* middle = cmpbep_block_new(function);
  Block* exit = cmpbep_block_new(function);
  Builder(entry).jump(middle);
  Builder(middle).jump(exit);
  cmpbep_node_new_return(Builder(exit));

  cmpbep_block_iter walk;
  cmpbep_block_iter_init_rpo(function, walk);
  EXPECT_EQ(cmpbep_block_iter_next(walk), entry);
  // Sends the entry straight to the exit first, so that the middle block has no predecessor left
  // when it is removed.
  Builder(entry).jump(exit);
  cmpbep_block_remove(middle);
  EXPECT_EQ(cmpbep_block_iter_next(walk), exit);
  EXPECT_EQ(cmpbep_block_iter_next(walk), nullptr);
}

// The walk in list order takes every block, reached or not, the newest first; one made on the way is not in it.
TEST_F(ControlFlow, AListWalkYieldsEveryBlockTheNewestFirst) {
  Function* function = new_function();
  Block* entry = function->entry;
  Block* unreached = cmpbep_block_new(function);
  Block* exit = cmpbep_block_new(function);
  Builder(entry).jump(exit);
  Builder(unreached).jump(exit);
  cmpbep_node_new_return(Builder(exit));

  cmpbep_block_iter walk;
  cmpbep_block_iter_init(function, walk);
  std::vector<const Block*> order;
  while (const Block* block = cmpbep_block_iter_next(walk)) {
    order.push_back(block);
    // Done once, after the first step. The new block would be the newest of all, yet the expected
    // list below has three blocks.
    if (order.size() == 1) cmpbep_block_new(function);
  }
  EXPECT_EQ(order, (std::vector<const Block*>{exit, unreached, entry}));
}

// B is in the frontier of A when A dominates a predecessor of B but not B itself, unless A is B.
TEST_F(ControlFlow, FrontiersAndChildrenFollowFromTheDominators) {
  for (unsigned seed = 0; seed < kGraphs; ++seed) {
    Function* function = new_function();
    TwinGraphs graphs(function, seed);
    // With false, as this test reads no post-dominators.
    cmpbep_function_compute_dominance(function, false);
    const cmpbep_dominator_children children = cmpbep_function_dominator_children(function);
    for (const Block* a : function->blocks) {
      if (a->postorder == Block::kUnreachable) continue;
      // The table is indexed by a block's post-order number and must hold the same children in the
      // same order as the block's own list.
      EXPECT_TRUE(std::ranges::equal(children[a->postorder], cmpbep_block_get_dominator_children(a))) << seed;
      for (Block* b : function->blocks) {
        if (b->postorder == Block::kUnreachable) continue;
        // An unreached predecessor has no place in the dominator tree, so its edge adds nothing to
        // a frontier.
        const bool dominates_a_predecessor = std::ranges::any_of(b->predecessors(), [&](const Block* predecessor) {
          return predecessor->postorder != Block::kUnreachable && cmpbep_block_dominates(a, predecessor);
        });
        // The case a == b is that of a loop header: it dominates the block that jumps back to it,
        // so it belongs to its own frontier although it dominates itself.
        const bool in_frontier = dominates_a_predecessor && (a == b || !cmpbep_block_dominates(a, b));
        // Counting, rather than searching, also fails when a block is listed twice.
        EXPECT_EQ(std::ranges::count(cmpbep_block_get_frontier(a), b), in_frontier ? 1 : 0) << seed;
        EXPECT_EQ(std::ranges::count(cmpbep_block_get_dominator_children(a), b), cmpbep_block_get_idom(b) == a ? 1 : 0)
            << seed;
      }
    }
  }
}

// A change of the graph leaves the records stale until they are computed again, and a stale one is never read.
TEST_F(ControlFlow, DominanceRecordsAreReadOnlyUntilTheGraphChanges) {
  const Builder entry(new_function()->entry), side(entry.new_block()), join(entry.new_block());
  entry.branch(cmpbep_node_new0(entry, CMPBE_OP_UNDEFINED, kBool32), side.block(), join.block());
  side.jump(join.block());
  cmpbep_node_new_return(join);
  cmpbep_function_compute_dominance(entry.function(), true);
  EXPECT_EQ(cmpbep_block_get_ipdom(side.block()), join.block());

  // Puts a new block on the edge from the side to the join, so the join is no longer the side's
  // immediate post-dominator.
  Block* middle = cmpbep_block_split_edge(side.block(), join.block());
  // A death test runs its statement in a child process, so the function here stays as it was and
  // the test can go on.
  EXPECT_DEATH(cmpbep_block_get_ipdom(side.block()), "assertion failed");
  EXPECT_DEATH(cmpbep_block_get_frontier(side.block()), "assertion failed");
  cmpbep_function_compute_dominance(entry.function(), true);
  EXPECT_EQ(cmpbep_block_get_ipdom(side.block()), middle);
  // The middle block dominates itself, a predecessor of the join, but not the join, which the
  // entry also reaches directly.
  EXPECT_TRUE(std::ranges::equal(cmpbep_block_get_frontier(middle), std::vector{join.block()}));
  EXPECT_TRUE(std::ranges::equal(cmpbep_block_get_dominator_children(side.block()), std::vector{middle}));
}

TEST_F(ControlFlow, LoopsAgreeWithLlvm) {
  unsigned irreducible_graphs = 0;
  for (unsigned seed = 0; seed < kGraphs; ++seed) {
    Function* function = new_function();
    TwinGraphs graphs(function, seed);
    // The dominator tree is needed only while the loops are found, so a temporary is enough.
    const llvm::LoopInfo expected{llvm::DominatorTree(*graphs.twin)};
    llvm::ReversePostOrderTraversal<llvm::Function*> order(graphs.twin);

    const cmpbep_loop_forest forest = cmpbep_function_find_loops(function);
    // The count becomes a bool: whether the forest holds at least one irreducible loop.
    const bool is_irreducible = std::ranges::count(forest.loops, cmpbep_loop::Kind::Irreducible, &cmpbep_loop::kind);
    ASSERT_EQ(is_irreducible, llvm::containsIrreducibleCFG<llvm::BasicBlock*>(order, expected)) << seed;
    irreducible_graphs += is_irreducible;
    for (const cmpbep_loop& loop : forest.loops) {
      if (loop.kind != cmpbep_loop::Kind::Reducible) continue;
      // The innermost loop around a header is the one it heads, so a different header here means
      // that LLVM knows no such loop.
      const llvm::Loop* twin = expected.getLoopFor(graphs.twins[loop.header]);
      ASSERT_TRUE(twin && twin->getHeader() == graphs.twins[loop.header]) << seed;
      // The same number of blocks, together with each of them being contained in LLVM's loop,
      // makes the two sets equal.
      EXPECT_EQ(loop.blocks.size(), twin->getNumBlocks()) << seed;
      for (const Block* block : loop.blocks) EXPECT_TRUE(twin->contains(graphs.twins[block])) << seed;
      // Depths are compared only in graphs without irreducible loops: those are loops of the
      // forest that LLVM's LoopInfo does not have, so nesting would be counted differently.
      EXPECT_TRUE(is_irreducible || loop.depth == twin->getLoopDepth()) << seed;
    }
    // The forest has one entry beyond the loops that LLVM finds. It is neither reducible nor
    // irreducible in kind, or the checks above would fail on it.
    EXPECT_TRUE(is_irreducible || forest.loops.size() == expected.getLoopsInPreorder().size() + 1) << seed;
  }
  // More than 50 of the 500 graphs must be irreducible, or the comparison above would show little
  // about them.
  EXPECT_GT(irreducible_graphs, kGraphs / 10);
}

// A graph may have a reducible loop exactly where LLVM finds a natural loop, and wherever the forest holds one.
TEST_F(ControlFlow, AGraphMayHaveAReducibleLoopWhereLlvmFindsALoop) {
  for (unsigned seed = 0; seed < kGraphs; ++seed) {
    Function* function = new_function();
    TwinGraphs graphs(function, seed);
    const llvm::LoopInfo expected{llvm::DominatorTree(*graphs.twin)};
    // Asked of the function before its loops are found, so the answer does not rest on the forest.
    const bool may_have = cmpbep_function_may_have_reducible_loop(function);
    EXPECT_EQ(may_have, !expected.empty()) << seed;
    const cmpbep_loop_forest forest = cmpbep_function_find_loops(function);
    const bool has_reducible = std::ranges::count(forest.loops, cmpbep_loop::Kind::Reducible, &cmpbep_loop::kind);
    // Holds in one direction only: the answer may be yes although the forest has no reducible
    // loop, but never no when it has one.
    EXPECT_TRUE(may_have || !has_reducible) << seed;
  }
}

// i = start; header: if (i <cond> bound) leave or stay; body: i += step.
struct CountingLoop {
  int32_t start, step;
  Condition condition;
  int32_t bound;
  // Whether the exit is on the true side of the header's branch; otherwise the loop goes on while
  // the condition holds.
  bool true_leaves = false;

  // Whether the header leaves at counter value i. The counter is passed unsigned and read as
  // signed for the signed conditions, so that it may wrap around as the shader's 32-bit integers
  // do.
  bool leaves(uint32_t i) const {
    const auto a = static_cast<int32_t>(i);
    const bool holds = [&] {
      switch (condition) {
        case Condition::NotEqual: return a != bound;
        case Condition::SignedGe: return a >= bound;
        case Condition::SignedGt: return a > bound;
        case Condition::SignedLe: return a <= bound;
        case Condition::SignedLt: return a < bound;
        case Condition::UnsignedGe: return i >= static_cast<uint32_t>(bound);
        // A condition without a case counts as never holding, so one that is added to the tables
        // or draws below needs a case here too.
        default: return false;
      }
    }();
    // With 0, 3, SignedLt, 10 the condition holds at 0, 3, 6 and 9 and fails at 12; as the true
    // side stays, the loop leaves there.
    return holds == true_leaves;
  }

  // How often the header runs, if the loop ends within `most` runs.
  std::optional<uint32_t> run_on_host(uint32_t most) const {
    // Unsigned, so that a negative start or step and a wrap past the ends are well defined: adding
    // -1 converts to adding 2^32 - 1.
    uint32_t i = start;
    // The header runs once even if it leaves at once, so counting starts at 1. From 0 by 3 while
    // below 10 gives 5 runs, the last with i = 12.
    for (uint32_t runs = 1; runs <= most; ++runs, i += step) {
      if (leaves(i)) return runs;
    }
    return std::nullopt;
  }

  // Builds the loop in LIR and returns its loops. Callers take loops.back(), which is the one loop
  // of this graph.
  cmpbep_loop_forest build(Function* function) const {
    const Builder entry(function->entry), header(entry.new_block()), body(entry.new_block()), exit(entry.new_block());
    Node* counter = header.phi(kI32);
    cmpbep_phi_add_incoming(counter, cmpbep_const_int(entry, start), entry.block());
    cmpbep_phi_add_incoming(counter, body.iadd(counter, cmpbep_const_int(body, step)), body.block());
    entry.jump(header.block());
    Node* test = header.compare(condition, counter, cmpbep_const_int(header, bound));
    // Swaps the two sides along with `true_leaves`, just as leaves() compares against it.
    header.branch(test, true_leaves ? exit.block() : body.block(), true_leaves ? body.block() : exit.block());
    body.jump(header.block());
    cmpbep_node_new_return(exit);
    EXPECT_EQ(cmpbep_function_verify(function), "");
    return cmpbep_function_find_loops(function);
  }
};

// The simulation must give up where the host does. In the table, leaving at 1023 takes 1024 runs
// and is counted; leaving at 1024 takes 1025 and must give no count.
constexpr uint32_t kMaxSimulatedRuns = 1024;

TEST_F(ControlFlow, SimulatedTripCountsAreThoseOfRunningTheLoop) {
  using enum Condition;
  // Among these are a loop that leaves on its first run (5 is not below 0), one whose step is 0,
  // and one whose unsigned test against 0 always holds; the last two must give no count.
  const CountingLoop loops[] = {
      {0, 1, SignedLt, 8},    {0, 3, SignedLt, 10},   {0, 3, SignedLe, 9},    {5, 1, SignedLt, 0},
      {7, -1, SignedGe, 0},   {10, -4, SignedGt, 0},  {0, 2, NotEqual, 10},   {0, 0, SignedLt, 1},
      {3, -1, UnsignedGe, 0}, {0, 1, SignedLt, 1023}, {0, 1, SignedLt, 1024}, {0, 3, SignedGe, 10, true},
  };
  for (const CountingLoop& loop : loops) {
    const auto count = cmpbep_loop_simulate_trip_count(loop.build(new_function()).loops.back());
    // Two empty values are equal, so a loop that does not end within the limit passes only if the
    // simulation gives no count either.
    EXPECT_EQ(count ? std::optional(count->header_runs) : std::nullopt, loop.run_on_host(kMaxSimulatedRuns))
        << loop.start << " by " << loop.step << " to " << loop.bound;
  }
  std::mt19937 random(2);
  constexpr Condition kConditions[] = {NotEqual, SignedGe, SignedGt, SignedLe, SignedLt, UnsignedGe};
  for (unsigned i = 0; i < 500; ++i) {
    // Starts and bounds from -200 to 199, steps from -6 to 6. The cast comes before the
    // subtraction, which would wrap around in the generator's unsigned type. Braces evaluate their
    // initialisers from left to right, so a given seed always fills the members alike.
    const CountingLoop loop{static_cast<int32_t>(random() % 400) - 200, static_cast<int32_t>(random() % 13) - 6,
                            kConditions[random() % std::size(kConditions)], static_cast<int32_t>(random() % 400) - 200,
                            random() % 2 == 0};
    const auto count = cmpbep_loop_simulate_trip_count(loop.build(new_function()).loops.back());
    ASSERT_EQ(count ? std::optional(count->header_runs) : std::nullopt, loop.run_on_host(kMaxSimulatedRuns))
        << loop.start << " by " << loop.step << " to " << loop.bound << " leaving if " << loop.true_leaves;
  }
}

// i = 0; header: if (i >= header_bound) leave; latch: i' = i + 1; if (i' + 0 + ... == latch_bound) leave, else back.
// The count is that of the exit that leaves first. An exit whose test reads the counter through more operations than
// are copied tells nothing, and the other exit's count stands.
TEST_F(ControlFlow, SimulatedTripCountsAreThoseOfTheFirstExitThatLeaves) {
  // Keeps the additions of zero below as nodes; simplified away, they would not lengthen the path
  // from the counter to the test.
  context_->no_simplify = true;
  const struct {
    int32_t header_bound, latch_bound;
    unsigned additions_of_zero;  // To the latch's test.
    // In the first case the latch leaves when i' is 4, that is in the run with i = 3, the fourth.
    // In the second the header leaves at i = 3, also its fourth run.
    uint32_t header_runs;
    // With both bounds at 4 the latch wins: it leaves at the end of the fourth run, before the
    // header could see i = 4 in a fifth.
    bool leaves_in_latch;
  } cases[] = {
      {10, 4, 0, 4, true}, {3, 8, 0, 4, false}, {4, 4, 0, 4, true}, {10, 4, 2, 4, true}, {10, 4, 3, 11, false},
  };
  for (const auto& loop : cases) {
    const Builder entry(new_function()->entry), header(entry.new_block()), latch(entry.new_block()),
        exit(entry.new_block());
    Node* counter = header.phi(kI32);
    Node* next = latch.iadd(counter, cmpbep_const_int(latch, 1));
    cmpbep_phi_add_incoming(counter, cmpbep_const_int(entry, 0), entry.block());
    cmpbep_phi_add_incoming(counter, next, latch.block());
    entry.jump(header.block());
    header.branch(header.compare(Condition::SignedGe, counter, cmpbep_const_int(header, loop.header_bound)),
                  exit.block(), latch.block());
    Node* tested = next;
    // Two additions are still followed. With three, the latch's exit gives no count and the
    // header's stands: it leaves at i = 10, its 11th run.
    for (unsigned i = 0; i < loop.additions_of_zero; ++i) tested = latch.iadd(tested, cmpbep_const_int(latch, 0));
    latch.branch(latch.compare(Condition::Equal, tested, cmpbep_const_int(latch, loop.latch_bound)), exit.block(),
                 header.block());
    cmpbep_node_new_return(exit);
    ASSERT_EQ(cmpbep_function_verify(entry.function()), "");

    const cmpbep_loop_forest forest = cmpbep_function_find_loops(entry.function());
    const auto count = cmpbep_loop_simulate_trip_count(forest.loops.back());
    ASSERT_TRUE(count) << loop.header_bound << " " << loop.latch_bound;
    EXPECT_EQ(count->header_runs, loop.header_runs) << loop.header_bound << " " << loop.latch_bound;
    EXPECT_EQ(count->exit.block, loop.leaves_in_latch ? latch.block() : header.block()) << loop.header_bound;
    // The count names the phi of the function itself, not a copy of it.
    EXPECT_EQ(count->counter, counter);
  }
  // The counting functions are not the module's.
  EXPECT_EQ(cmpbep_function_find(*context_, "simf"), nullptr);
}

TEST_F(ControlFlow, HeaderCountsAreThoseOfRunningTheLoop) {
  using enum Condition;
  const struct {
    // A match needs a counter that climbs by a positive step to a test on "at least" whose true
    // side leaves. The count is then the distance divided by the step, rounded up, plus one: from
    // -20 by 7 to -1 gives 19 / 7, so 3, and 4 runs.
    CountingLoop loop;
    bool matches;
  } cases[] = {
      {{0, 3, SignedGe, 10, true}, true},  // Five runs of the header, not (10 - 0 + 1) / 3.
      {{0, 1, SignedGe, 8, true}, true},
      {{9, 1, SignedGe, 8, true}, true},
      {{0, 5, UnsignedGe, 100, true}, true},
      {{-20, 7, SignedGe, -1, true}, true},
      {{0, 0, SignedGe, 1, true}, false},   // Never ends.
      {{3, -1, SignedGe, 9, true}, false},  // Ends only by wrapping around.
      {{0, 1 << 30, SignedGe, INT32_MAX, true}, false},
      {{0, 1, SignedLt, 8, false}, false},  // The test is the other way round.
  };
  for (const auto& [loop, matches] : cases) {
    const auto count = cmpbep_loop_match_header_count(loop.build(new_function()).loops.back());
    // The case with a step of 2^30 must not match: after 0 and 2^30 the next value wraps to -2^31,
    // below the bound again.
    ASSERT_EQ(count.has_value(), matches) << loop.start << " by " << loop.step << " to " << loop.bound;
    if (count) {
      // The host gets the claimed count as its limit, so it returns another number if the loop
      // leaves earlier and nothing if it leaves later.
      EXPECT_EQ(count->header_runs, loop.run_on_host(count->header_runs)) << loop.start << " by " << loop.step;
    }
  }
  std::mt19937 random(1);
  for (unsigned i = 0; i < 2000; ++i) {
    // Unsigned counters stay at or above 0, so that no count is too large to run.
    const Condition condition = random() % 2 ? SignedGe : UnsignedGe;
    // With a signed test the start and bound lie from -100 to 99, with an unsigned one from 0 to
    // 199. Steps go from -5 to 15.
    const int32_t lowest = condition == SignedGe ? -100 : 0;
    const CountingLoop loop{lowest + static_cast<int32_t>(random() % 200), static_cast<int32_t>(random() % 21) - 5,
                            condition, lowest + static_cast<int32_t>(random() % 200), true};
    const auto count = cmpbep_loop_match_header_count(loop.build(new_function()).loops.back());
    // Signed loops with a positive step need at most 200 runs here (from -100 by 1 to 99), well
    // within the limit.
    const std::optional<uint32_t> expected = loop.run_on_host(1000);
    // Declining to match is allowed in general, but a count that is given must be right. For a
    // loop that the host does not see end, any count fails.
    if (count) {
      ASSERT_EQ(count->header_runs, expected) << loop.start << " by " << loop.step << " to " << loop.bound;
    }
    // For these the matcher may not decline, or one that never matched would pass the loop above.
    if (loop.condition == SignedGe && loop.step > 0) {
      ASSERT_TRUE(count) << loop.start << " by " << loop.step;
    }
  }
}

// i = start; do { ... i' = i + step } while (i' < limit), or until (i' == limit).
TEST_F(ControlFlow, CountedLoopsAreThoseOfRunningTheLoop) {
  const struct {
    int32_t start, step, limit;
    Condition condition;
    // Empty where the loop must not be matched: a step of 2, a negative start, a limit of 128, and
    // an equality that the first value, 9, has already passed.
    std::optional<uint32_t> header_runs;
  } cases[] = {
      {0, 1, 8, Condition::SignedLt, 8},  {3, 1, 8, Condition::UnsignedLt, 5}, {8, 1, 8, Condition::SignedLt, 1},
      {0, 1, 8, Condition::Equal, 8},     {8, 1, 8, Condition::Equal, {}},     {0, 1, 128, Condition::SignedLt, {}},
      {0, 2, 8, Condition::SignedLt, {}}, {-1, 1, 8, Condition::SignedLt, {}},
  };
  for (const auto& loop : cases) {
    const Builder entry(new_function()->entry), header(entry.new_block()), exit(entry.new_block());
    Node* counter = header.phi(kI32);
    Node* next = header.iadd(counter, cmpbep_const_int(header, loop.step));
    cmpbep_phi_add_incoming(counter, cmpbep_const_int(entry, loop.start), entry.block());
    cmpbep_phi_add_incoming(counter, next, header.block());
    entry.jump(header.block());
    Node* test = header.compare(loop.condition, next, cmpbep_const_int(header, loop.limit));
    // A less-than test is true while the loop goes on, an equality test when it ends, so the sides
    // of the branch are exchanged.
    const bool leads_back = loop.condition != Condition::Equal;
    header.branch(test, leads_back ? header.block() : exit.block(), leads_back ? exit.block() : header.block());
    cmpbep_node_new_return(exit);
    ASSERT_EQ(cmpbep_function_verify(entry.function()), "");

    const cmpbep_loop_forest forest = cmpbep_function_find_loops(entry.function());
    const cmpbep_loop& found = forest.loops.back();
    const auto exit_edge = cmpbep_loop_single_exit(found);
    // The header is the whole loop here, so it is also the block that the exit edge leaves from.
    ASSERT_TRUE(exit_edge && exit_edge->block == header.block());
    const auto counted = cmpbep_loop_match_counted(found, header.block());
    EXPECT_EQ(counted ? std::optional(counted->header_runs) : std::nullopt, loop.header_runs) << loop.start;
    // Also keeps the host loop below away from the equality that starts beyond its limit, which
    // would not be met before the counter overflows.
    if (!counted) continue;
    EXPECT_EQ(counted->counter, counter);
    // The body comes before the test, so one run has happened before the first check. From 3 to 8
    // the test passes for 4, 5, 6 and 7, which makes 5 runs.
    uint32_t runs = 1;
    for (int32_t i = loop.start; leads_back ? i + loop.step < loop.limit : i + loop.step != loop.limit;
         i += loop.step) {
      ++runs;
    }
    EXPECT_EQ(counted->header_runs, runs) << loop.start;
    // Running the test on the counter's next value gives the same.
    const auto simulated = cmpbep_loop_simulate_trip_count(found);
    ASSERT_TRUE(simulated) << loop.start;
    EXPECT_EQ(simulated->header_runs, runs) << loop.start;
    EXPECT_EQ(simulated->counter, counter);
  }
}

TEST_F(ControlFlow, TheVerifierFindsAValueThatDoesNotDominateItsUse) {
  const Builder entry(new_function()->entry), side(entry.new_block()), join(entry.new_block());
  Node* value = cmpbep_const_int(side, 1);
  entry.branch(cmpbep_node_new0(entry, CMPBE_OP_UNDEFINED, kBool32), side.block(), join.block());
  side.jump(join.block());
  cmpbep_node_new_return(join);
  // A constant that nothing uses may sit in the side block without harm; the verifier objects only
  // once the join reads it.
  EXPECT_EQ(cmpbep_function_verify(entry.function()), "");
  // The entry branches directly to the join too, and on that path the value was never made.
  join.iadd(value, value);
  EXPECT_NE(cmpbep_function_verify(entry.function()), "");
}

TEST_F(ControlFlow, TheVerifierFindsAFlagThatDisagreesWithItsEdgesPlace) {
  const Builder entry(new_function()->entry), side(entry.new_block()), join(entry.new_block());
  entry.branch(cmpbep_node_new0(entry, CMPBE_OP_UNDEFINED, kBool32), side.block(), join.block());
  side.jump(join.block());
  cmpbep_node_new_return(join);
  ASSERT_EQ(cmpbep_function_verify(entry.function()), "");
  // The first edge of the entry is its false one, and the side's is the edge of a jump. Neither
  // carries the flag, so turning it on contradicts the place of each.
  for (cmpbep_edge* edge : {entry.block()->first_successor_edge(), side.block()->first_successor_edge()}) {
    edge->flags ^= kEdgeTakenWhenTrue;
    EXPECT_NE(cmpbep_function_verify(entry.function()).find("flag"), std::string::npos) << edge->number;
    // Turned back, so that the next round has one wrong flag and not two.
    edge->flags ^= kEdgeTakenWhenTrue;
  }
}

// A join of many branches, whose predecessor lists and phi entries the verifier matches up by sorting, once it misses
// an entry and once it holds one too many.
TEST_F(ControlFlow, TheVerifierMatchesAJoinsPhiEntriesWithItsPredecessors) {
  constexpr int kArms = 40;
  const Builder entry(new_function()->entry), join(entry.new_block());
  Block* test = entry.block();
  std::vector<Block*> arms;
  for (int arm = 0; arm < kArms; ++arm) {
    const Builder next(entry.new_block()), body(entry.new_block());
    Builder(test).branch(cmpbep_node_new0(Builder(test), CMPBE_OP_UNDEFINED, kBool32), next.block(), body.block());
    body.jump(join.block());
    arms.push_back(body.block());
    test = next.block();
  }
  Builder(test).jump(join.block());
  // The last test enters the join by a jump, which makes 41 predecessors for 40 arms.
  arms.push_back(test);
  Node* phi = join.phi(kI32);
  // The constants are made in the entry, which dominates each arm, so the values themselves are
  // valid along every edge.
  for (Block* arm : arms) cmpbep_phi_add_incoming(phi, cmpbep_const_int(entry, 1), arm);
  cmpbep_node_new_return(join);
  ASSERT_EQ(cmpbep_function_verify(entry.function()), "");

  // Leaves 40 entries for 41 predecessors.
  cmpbep_phi_remove_incoming(phi, arms[kArms / 2]);
  EXPECT_NE(cmpbep_function_verify(entry.function()).find("entries differ"), std::string::npos);
  // Now there are 41 entries again, as many as predecessors, but the first arm has two and the one
  // removed has none. Comparing the numbers alone would find nothing.
  cmpbep_phi_add_incoming(phi, cmpbep_const_int(entry, 1), arms.front());
  EXPECT_NE(cmpbep_function_verify(entry.function()).find("entries differ"), std::string::npos);
}

// The post-order numbers that the dominators keep stand for a walk of the control flow only while no edit has changed
// it: every edit of the edges must make the next numbering walk again.
TEST_F(ControlFlow, EveryEditOfTheEdgesNumbersTheBlocksAnew) {
  Function* function = new_function();
  const Diamond diamond(function);
  const Builder &entry = diamond.entry, &left = diamond.left, &right = diamond.right, &join = diamond.join;
  // Numbers the blocks by a new walk, as no dominance is left to take the numbers from.
  const auto walked = [&] {
    cmpbep_function_invalidate_dominance(function);
    return cmpbep_cfg_number_blocks(function);
  };
  // Set by the first edit and used by the last two, so the edits must run in the order of the
  // list.
  Block* made = nullptr;
  // Each edit works on the graph that the ones before it left. Removing the edge from the entry to
  // `right`, for example, is possible because it is still there, and the next edit puts it back.
  const std::function<void()> edits[] = {
      [&] { made = cmpbep_block_new(function); },
      [&] { cmpbep_block_split_edge(entry.block(), left.block()); },
      [&] { cmpbep_block_split(right.block(), nullptr); },
      [&] { cmpbep_block_replace_successor(left.block(), join.block(), right.block()); },
      [&] { cmpbep_edge_remove(entry.block(), right.block()); },
      [&] { cmpbep_block_add_successor(entry.block(), right.block(), kEdgeTakenWhenTrue); },
      [&] { cmpbep_block_set_terminator(left.block(), CMPBE_TERM_KIND_JUMP, nullptr, join.block(), nullptr); },
      [&] { cmpbep_block_move_terminator(left.block(), made); },
      [&] { cmpbep_blocks_remove(std::array{made}); },
  };
  for (size_t edit = 0; edit < std::size(edits); ++edit) {
    cmpbep_function_compute_dominators(function);
    EXPECT_EQ(cmpbep_cfg_number_blocks(function), walked()) << edit;
    // walked() has dropped the dominance. It must be valid again before the edit, or the check
    // that the edit clears the flag would pass for nothing.
    cmpbep_function_compute_dominators(function);
    edits[edit]();
    EXPECT_FALSE(function->dominators_valid) << edit;
    cmpbep_function_compute_dominators(function);
    EXPECT_EQ(cmpbep_cfg_number_blocks(function), walked()) << edit;
  }
}

TEST_F(ControlFlow, TheVerifierFindsDominanceKeptAcrossAnEditThatLeftIt) {
  Function* function = new_function();
  const Diamond diamond(function);
  const Builder &entry = diamond.entry, &right = diamond.right, &join = diamond.join;
  cmpbep_function_compute_dominance(function, true);
  ASSERT_EQ(cmpbep_function_verify(function), "");
  // Compared whole, so that another complaint of the verifier does not pass for this one.
  constexpr std::string_view kStale = "main: its kept dominance differs from that of its control flow";

  // Past the function's own edits, which drop the dominance: `right` is no longer reached.
  cmpbep_graph_edge_set_end(cmpbep_block_find_successor_edge(entry.block(), right.block()), EdgeEnd::Target,
                            join.block());
  // Shows that the raw change of the edge went unnoticed, which is the state the verifier has to
  // detect.
  ASSERT_TRUE(function->dominators_valid);
  EXPECT_EQ(cmpbep_function_verify(function), kStale);
  // The check computed it afresh.
  EXPECT_EQ(cmpbep_function_verify(function), "");
  // The branch now leads to `left` and to the join, so no path enters `right`.
  EXPECT_EQ(right.block()->postorder, Block::kUnreachable);

  // Now an edit that drops the dominators alone: the records of both halves still see `right` reached.
  cmpbep_function_compute_dominance(function, true);
  cmpbep_graph_edge_set_end(cmpbep_block_find_successor_edge(entry.block(), join.block()), EdgeEnd::Target,
                            right.block());
  // Cleared by hand, because the raw change above does not do it.
  function->dominators_valid = false;
  EXPECT_EQ(cmpbep_function_verify(function), kStale);
  EXPECT_EQ(cmpbep_function_verify(function), "");
  // This query asserts that the post-dominators are current, so it also shows that the verifier
  // left them computed for the changed graph.
  EXPECT_EQ(cmpbep_block_get_ipdom(right.block()), join.block());
}

// A join of many branches whose list of predecessors loses one of the edges that enter it, and a block with two edges
// to one block: in each a successor does not list a block once.
TEST_F(ControlFlow, TheVerifierFindsASuccessorThatDoesNotListABlockOnce) {
  constexpr int kArms = 40;
  const Builder entry(new_function()->entry), join(entry.new_block());
  Block* test = entry.block();
  for (int arm = 0; arm < kArms; ++arm) {
    const Builder next(entry.new_block()), body(entry.new_block());
    Builder(test).branch(cmpbep_node_new0(Builder(test), CMPBE_OP_UNDEFINED, kBool32), next.block(), body.block());
    body.jump(join.block());
    test = next.block();
  }
  Builder(test).jump(join.block());
  cmpbep_node_new_return(join);
  ASSERT_EQ(cmpbep_function_verify(entry.function()), "");

  // The head of the join's list of incoming edges, which is linked through the edges themselves.
  cmpbep_edge*& first = join.block()->first_edge(cmpbep_cfg::kEdgeKind, GraphDirection::Incoming);
  // The second edge is taken out of the target's list only. Its source still lists it, so the two
  // ends disagree.
  cmpbep_edge* lost = first->next_incoming;
  first->next_incoming = lost->next_incoming;
  if (lost->next_incoming) lost->next_incoming->previous_incoming = first;
  EXPECT_NE(cmpbep_function_verify(entry.function()).find("does not list it once"), std::string::npos);
  // The lost edge kept its own links, so pointing both neighbours back at it restores the list.
  if (lost->next_incoming) lost->next_incoming->previous_incoming = lost;
  first->next_incoming = lost;
  ASSERT_EQ(cmpbep_function_verify(entry.function()), "");

  const Builder start(new_function()->entry), end(start.new_block());
  start.jump(end.block());
  cmpbep_node_new_return(end);
  ASSERT_EQ(cmpbep_function_verify(start.function()), "");
  // The jump has already made this edge, so the end block now lists the start block twice.
  cmpbep_block_add_successor(start.block(), end.block());
  EXPECT_NE(cmpbep_function_verify(start.function()).find("does not list it once"), std::string::npos);
}

TEST_F(ControlFlow, ABranchListsItsFalseEdgeFirstAndItsTrueEdgeSecond) {
  Function* function = new_function();
  Block* entry = function->entry;
  Block* taken = cmpbep_block_new(function);
  Block* other = cmpbep_block_new(function);
  Builder(entry).branch(cmpbep_node_new0(Builder(entry), CMPBE_OP_UNDEFINED, kBool32), taken, other);
  ASSERT_TRUE(entry->is_conditional());
  EXPECT_EQ(entry->if_true(), taken);
  EXPECT_EQ(entry->if_false(), other);
  EXPECT_EQ(entry->first_successor_edge()->flags, 0u);
  EXPECT_EQ(entry->first_successor_edge()->next_outgoing->flags, kEdgeTakenWhenTrue);
  // The search goes from source to target: the same two blocks the other way round have no edge.
  EXPECT_EQ(cmpbep_block_find_successor_edge(entry, taken)->target, taken);
  EXPECT_EQ(cmpbep_block_find_successor_edge(taken, entry), nullptr);

  // What stays of a branch is an only successor.
  cmpbep_edge_remove(entry, other);
  ASSERT_EQ(entry->successors().size(), 1u);
  // The edge that stays was the true one. Its flag must be cleared, as the verifier accepts no
  // flag on an only successor.
  EXPECT_EQ(entry->first_successor_edge()->flags, 0u);
  EXPECT_TRUE(other->predecessors().empty());

  // A split hands the edges over to the new block, which the old one jumps to.
  Builder(taken).jump(other);
  Block* tail = cmpbep_block_split(taken, nullptr);
  EXPECT_EQ(taken->successors().front(), tail);
  EXPECT_EQ(tail->successors().front(), other);
  EXPECT_EQ(other->predecessors().front(), tail);
  EXPECT_EQ(other->predecessors().size(), 1u);
  // Makes the entry a plain jump, since its branch lost the false side above and would not be a
  // whole branch for the verifier.
  Builder(entry).jump(taken);
  cmpbep_node_new_return(Builder(other));
  EXPECT_EQ(cmpbep_function_verify(function), "");
}

// The values that came along a moved edge come from the edge's new source.
TEST_F(ControlFlow, PhisFollowTheEdgesThatSplitsMove) {
  const Builder entry(new_function()->entry), side(entry.new_block()), join(entry.new_block());
  Node* from_entry = cmpbep_const_int(entry, 1);
  Node* from_side = cmpbep_const_int(side, 2);
  entry.branch(cmpbep_node_new0(entry, CMPBE_OP_UNDEFINED, kBool32), side.block(), join.block());
  side.jump(join.block());
  Node* phi = join.phi(kI32);
  cmpbep_phi_add_incoming(phi, from_entry, entry.block());
  cmpbep_phi_add_incoming(phi, from_side, side.block());
  cmpbep_node_new_return(join);

  // The edge into the join now starts at the new tail, so the phi's entry for the side block has
  // to be renamed to the tail.
  Block* tail = cmpbep_block_split(side.block(), nullptr);
  // The entry's direct edge to the join now passes through a new block, which takes over the
  // entry's place in the phi.
  Block* middle = cmpbep_block_split_edge(entry.block(), join.block());
  EXPECT_EQ(cmpbep_phi_incoming_value(phi, tail), from_side);
  EXPECT_EQ(cmpbep_phi_incoming_value(phi, middle), from_entry);
  // The old sources must be gone, not just joined by the new ones: an entry for a block that is no
  // predecessor would fail the verifier.
  EXPECT_EQ(cmpbep_phi_incoming_value(phi, side.block()), nullptr);
  EXPECT_EQ(cmpbep_phi_incoming_value(phi, entry.block()), nullptr);
  EXPECT_EQ(cmpbep_function_verify(entry.function()), "");
}

}  // namespace
}  // namespace quor::lir
