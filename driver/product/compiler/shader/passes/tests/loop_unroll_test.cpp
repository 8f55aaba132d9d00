#include "compiler/shader/lir/loops.h"
#include "compiler/shader/lir/simulate.h"
#include "compiler/shader/passes/tests/pass_fixture.h"

namespace quor::lir {
namespace {

class LoopUnroll : public PassFixture {
 protected:
  // Sums the counter's values below `bound`, `additions` times over: the header leaves once i >= bound, or the latch
  // goes back while i + 1 < bound.
  Function* summing_loop(int32_t bound, bool tests_in_header, unsigned additions) {
    Function* function = make_function(kResults);
    const Builder entry(cmpbep_block_new(function)), header(entry.new_block()), exit(entry.new_block());
    const Builder latch = tests_in_header ? Builder(entry.new_block()) : header;
    Node* counter = header.phi(kI32);
    Node* sum = header.phi(kI32);
    cmpbep_phi_add_incoming(counter, cmpbep_const_int(entry, 0), entry.block());
    cmpbep_phi_add_incoming(sum, cmpbep_const_int(entry, 0), entry.block());
    entry.jump(header.block());
    Node* next_sum = sum;
    for (unsigned i = 0; i < additions; ++i) next_sum = latch.iadd(next_sum, counter);
    Node* next = latch.iadd(counter, cmpbep_const_int(latch, 1));
    cmpbep_phi_add_incoming(counter, next, latch.block());
    cmpbep_phi_add_incoming(sum, next_sum, latch.block());
    if (tests_in_header) {
      header.branch(header.compare(Condition::SignedGe, counter, cmpbep_const_int(header, bound)), exit.block(),
                    latch.block());
      latch.jump(header.block());
      cmpbep_node_new_return(exit, {sum});
    } else {
      latch.branch(latch.compare(Condition::SignedLt, next, cmpbep_const_int(latch, bound)), header.block(),
                   exit.block());
      cmpbep_node_new_return(exit, {next_sum});
    }
    return function;
  }

  // In `loop`, entered from `from`: i = 0; do { sum += i; } while (++i < bound); then `leave_to`. Returns the sum that
  // leaves.
  static Node* add_summing_loop(const Builder& loop, const Builder& from, int32_t bound, Node* sum_before,
                                Block* leave_to) {
    Node* counter = loop.phi(kI32);
    Node* sum = loop.phi(kI32);
    cmpbep_phi_add_incoming(counter, cmpbep_const_int(from, 0), from.block());
    cmpbep_phi_add_incoming(sum, sum_before, from.block());
    Node* next_sum = loop.iadd(sum, counter);
    Node* next = loop.iadd(counter, cmpbep_const_int(loop, 1));
    cmpbep_phi_add_incoming(counter, next, loop.block());
    cmpbep_phi_add_incoming(sum, next_sum, loop.block());
    loop.branch(loop.compare(Condition::SignedLt, next, cmpbep_const_int(loop, bound)), loop.block(), leave_to);
    return next_sum;
  }

  // `count` loops one after another, each adding its counter's values below `bound` to the sum that it hands on.
  Function* chain_of_loops(unsigned count, int32_t bound) {
    Function* function = make_function(kResults);
    Builder from(cmpbep_block_new(function));
    Node* sum_before = cmpbep_const_int(from, 0);
    for (unsigned index = 0; index < count; ++index) {
      const Builder loop(from.new_block()), after(from.new_block());
      from.jump(loop.block());
      sum_before = add_summing_loop(loop, from, bound, sum_before, after.block());
      from = after;
    }
    cmpbep_node_new_return(from, {sum_before});
    return function;
  }

  static constexpr Type kResults[] = {kI32};
};

// A loop counted by its header or its latch is unrolled, also when it runs more often than the exit tests can be
// run at compile time, and still sums the same.
TEST_F(LoopUnroll, CountedLoopsAreUnrolledAndSumTheSame) {
  constexpr unsigned kBudget = 1u << 20;
  const struct {
    int32_t bound;
    bool tests_in_header;
    unsigned additions;
    bool unrolled;
  } cases[] = {
      {8, true, 1, true},      // Cheap enough to unroll completely.
      {2000, true, 1, true},   // 2001 runs of the header, more than the exit tests are run for: doubled.
      {2001, true, 1, false},  // Doubling a loop that tests first needs an odd number of runs.
      {8, false, 1, true},     // Unrolled completely.
      {100, false, 1, true},   // Doubled.
      // 2^31 runs of two additions: the cost of unrolling completely must not wrap around to nothing.
      {INT32_MAX, true, 2, false},
  };
  for (const auto& loop : cases) {
    Function* function = summing_loop(loop.bound, loop.tests_in_header, loop.additions);
    const cmpbep_simulation before = cmpbep_simulate_function(function, kBudget);
    const size_t blocks = function->blocks.size();
    run_pass(loop_unroll, function);
    EXPECT_EQ(function->blocks.size() != blocks, loop.unrolled) << loop.bound << " " << loop.tests_in_header;
    // Too long a run to evaluate at compile time.
    if (!before.returned) continue;
    const cmpbep_simulation after = cmpbep_simulate_function(function, kBudget);
    ASSERT_TRUE(after.returned) << loop.bound;
    EXPECT_EQ(after.results[0][0], before.results[0][0]) << loop.bound << " " << loop.tests_in_header;
  }
}

// A loop counted by its header that can also leave from its body: each copy keeps that exit, so the sum is still that
// of the runs before it.
TEST_F(LoopUnroll, AnotherExitStaysInEveryCopy) {
  constexpr int32_t kBound = 8;
  constexpr unsigned kBudget = 1u << 12;
  for (const int32_t leaves_at : {0, 3, kBound - 1, kBound}) {
    Function* function = make_function(kResults);
    const Builder entry(cmpbep_block_new(function)), header(entry.new_block()), body(entry.new_block()),
        latch(entry.new_block()), exit(entry.new_block());
    Node* counter = header.phi(kI32);
    Node* sum = header.phi(kI32);
    cmpbep_phi_add_incoming(counter, cmpbep_const_int(entry, 0), entry.block());
    cmpbep_phi_add_incoming(sum, cmpbep_const_int(entry, 0), entry.block());
    entry.jump(header.block());
    header.branch(header.compare(Condition::SignedGe, counter, cmpbep_const_int(header, kBound)), exit.block(),
                  body.block());
    body.branch(body.compare(Condition::Equal, counter, cmpbep_const_int(body, leaves_at)), exit.block(),
                latch.block());
    cmpbep_phi_add_incoming(counter, latch.iadd(counter, cmpbep_const_int(latch, 1)), latch.block());
    cmpbep_phi_add_incoming(sum, latch.iadd(sum, counter), latch.block());
    latch.jump(header.block());
    cmpbep_node_new_return(exit, {sum});

    const size_t blocks = function->blocks.size();
    run_pass(loop_unroll, function);
    EXPECT_NE(function->blocks.size(), blocks) << leaves_at;
    const cmpbep_simulation run = cmpbep_simulate_function(function, kBudget);
    ASSERT_TRUE(run.returned) << leaves_at;
    EXPECT_EQ(run.results[0][0], static_cast<uint64_t>(leaves_at * (leaves_at - 1) / 2)) << leaves_at;
  }
}

// Two loops, the first leaving straight into the header of the second. Unrolling the first gives that header an edge
// from each copy, and so more than one way in from outside: the second stays a loop, and the sum stays the same.
TEST_F(LoopUnroll, ALoopThatAnotherLeavesIntoStaysWhenThatOneIsUnrolled) {
  constexpr unsigned kBudget = 1u << 12;
  Function* function = make_function(kResults);
  const Builder entry(cmpbep_block_new(function)), first(entry.new_block()), second(entry.new_block()),
      exit(entry.new_block());
  entry.jump(first.block());
  Node* first_sum = add_summing_loop(first, entry, 4, cmpbep_const_int(entry, 0), second.block());
  cmpbep_node_new_return(exit, {add_summing_loop(second, first, 3, first_sum, exit.block())});

  const cmpbep_simulation before = cmpbep_simulate_function(function, kBudget);
  ASSERT_TRUE(before.returned);
  run_pass(loop_unroll, function);
  const cmpbep_simulation after = cmpbep_simulate_function(function, kBudget);
  ASSERT_TRUE(after.returned);
  EXPECT_EQ(after.results[0][0], before.results[0][0]);
}

// The copies of a loop count against the nodes that the module may have: without room for them the loop stays, and
// still sums the same.
TEST_F(LoopUnroll, ALoopWhoseCopiesPassTheModulesNodesStays) {
  constexpr unsigned kBudget = 1u << 12;
  const uint32_t before = context_->module->node_counter;
  run_pass(loop_unroll, summing_loop(8, true, 1));
  const uint32_t copies = context_->module->node_counter - before;
  const struct {
    uint32_t room;
    bool unrolled;
  } cases[] = {{0, false}, {copies / 2, false}, {copies * 2, true}, {kMaxTranslatedNodes / 2, true}};
  for (const auto& row : cases) {
    Function* function = summing_loop(8, true, 1);
    context_->module->node_counter = kMaxTranslatedNodes - row.room;
    const size_t blocks = function->blocks.size();
    run_pass(loop_unroll, function);
    EXPECT_EQ(function->blocks.size() != blocks, row.unrolled) << row.room;
    EXPECT_LE(context_->module->node_counter, kMaxTranslatedNodes) << row.room;
    const cmpbep_simulation after = cmpbep_simulate_function(function, kBudget);
    ASSERT_TRUE(after.returned) << row.room;
    EXPECT_EQ(after.results[0][0], 28) << row.room;
  }
}

// Loops one after another, whose copies together would pass the nodes that unrolling may add to a function: the loops
// are unrolled until their copies reach it, the others stay once the folding of constant branches has removed the
// edges back of the unrolled ones, and the sum is the same.
TEST_F(LoopUnroll, LoopsPastTheNodesThatUnrollingMayAddStay) {
  constexpr unsigned kBudget = 1u << 21;
  const uint32_t before = context_->module->node_counter;
  run_pass(loop_unroll, chain_of_loops(1, 8));
  const unsigned loops = 2 * kMaxUnrolledNodes / (context_->module->node_counter - before);
  Function* function = chain_of_loops(loops, 8);
  const cmpbep_simulation summed = cmpbep_simulate_function(function, kBudget);
  ASSERT_TRUE(summed.returned);
  EXPECT_EQ(summed.results[0][0], 28u * loops);
  run_pass(loop_unroll, function);
  run_pass(constant_fold_blocks, function);
  const size_t kept = cmpbep_loop_collect_innermost(cmpbep_function_find_loops(function)).size();
  EXPECT_GT(kept, loops / 4);
  EXPECT_LT(kept, loops * 3 / 4);
  const cmpbep_simulation after = cmpbep_simulate_function(function, kBudget);
  ASSERT_TRUE(after.returned);
  EXPECT_EQ(after.results[0][0], summed.results[0][0]);
}

}  // namespace
}  // namespace quor::lir
