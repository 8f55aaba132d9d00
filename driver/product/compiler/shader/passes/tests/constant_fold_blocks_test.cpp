#include <algorithm>

#include "compiler/shader/passes/tests/pass_fixture.h"

namespace quor::lir {
namespace {

class ConstantFoldBlocks : public PassFixture {
 protected:
  // A new function of two integers, and its entry block.
  Builder start() {
    function_ = make_function(kResults, kParameters);
    return Builder(cmpbep_block_new(function_));
  }

  void run() { run_pass(constant_fold_blocks, function_); }

  bool holds(const Block* block) const {
    return std::ranges::find(function_->blocks, block) != function_->blocks.end();
  }

  Node* returned() const {
    for (Node* node : cmpbep_function_node_array(function_)) {
      if (node->op == CMPBE_OP_RETURN) return cmpbep_node_get_operand(node, 0);
    }
    return nullptr;
  }

  struct Diamond {
    Block* if_true;
    Block* if_false;
    Block* join;
  };

  // Two sides after `entry`, on `condition`, that meet in a join.
  static Diamond make_diamond(const Builder& entry, Node* condition) {
    const Diamond diamond{entry.new_block(), entry.new_block(), entry.new_block()};
    cmpbep_block_set_terminator(entry.block(), CMPBE_TERM_KIND_JUMP, condition, diamond.if_true, diamond.if_false);
    cmpbep_block_set_terminator(diamond.if_true, CMPBE_TERM_KIND_JUMP, nullptr, diamond.join);
    cmpbep_block_set_terminator(diamond.if_false, CMPBE_TERM_KIND_JUMP, nullptr, diamond.join);
    return diamond;
  }

  // A condition that folds to `value` only through two levels of operations.
  static Node* folding_condition(const Builder& b, bool value) {
    Node* sum = b.iadd(cmpbep_const_int(b, 2), cmpbep_const_int(b, 3));
    return b.compare(value ? Condition::Equal : Condition::NotEqual, sum, cmpbep_const_int(b, 5));
  }

  static constexpr Type kResults[] = {kI32};
  static constexpr Type kParameters[] = {kI32, kI32};
  Function* function_ = nullptr;
};

// A forward branch on a constant becomes a jump, the target that it no longer takes goes, and the join's phi, left
// with one value, gives way to it.
TEST_F(ConstantFoldBlocks, ForwardBranchOnAConstantBecomesAJump) {
  for (const bool taken : {true, false}) {
    SCOPED_TRACE(taken);
    const Builder entry = start();
    Node* x = cmpbep_node_new_parameter(entry, 0);
    Node* y = cmpbep_node_new_parameter(entry, 1);
    const auto [if_true, if_false, join] = make_diamond(entry, folding_condition(entry, taken));
    const Builder b(join);
    Node* phi = b.phi(kI32);
    cmpbep_phi_add_incoming(phi, x, if_true);
    cmpbep_phi_add_incoming(phi, y, if_false);
    cmpbep_node_new_return(b, {phi});
    run();
    EXPECT_FALSE(entry.block()->is_conditional());
    EXPECT_EQ(holds(if_true), taken);
    EXPECT_EQ(holds(if_false), !taken);
    EXPECT_EQ(returned(), taken ? x : y);
  }
}

// A loop whose condition folds to staying in it keeps its branch, and with it its way out.
TEST_F(ConstantFoldBlocks, BackwardBranchOnAConstantStays) {
  const Builder entry = start();
  Node* x = cmpbep_node_new_parameter(entry, 0);
  Block* loop = entry.new_block();
  Block* done = entry.new_block();
  cmpbep_block_set_terminator(entry.block(), CMPBE_TERM_KIND_JUMP, nullptr, loop);
  cmpbep_block_set_terminator(loop, CMPBE_TERM_KIND_JUMP, folding_condition(Builder(loop), true), loop, done);
  cmpbep_node_new_return(Builder(done), {x});
  run();
  ASSERT_TRUE(loop->is_conditional());
  EXPECT_EQ(loop->if_true(), loop);
  EXPECT_EQ(loop->if_false(), done);
  EXPECT_TRUE(cmpbep_block_get_terminator_node(loop)->is_constant());
}

// Only the values that decide the control flow and those returned are folded: a sum that is only stored stays for the
// node simplification passes.
TEST_F(ConstantFoldBlocks, LeavesValuesThatDecideNothing) {
  constexpr uint32_t kAlignment = 4;
  const Builder entry = start();
  Node* x = cmpbep_node_new_parameter(entry, 0);
  Node* sum = entry.iadd(cmpbep_const_int(entry, 4), cmpbep_const_int(entry, 5));
  Node* store = entry.store(cmpbep_node_new_immediate(entry, sizeof(int32_t), kAlignment), sum, kAlignment);
  cmpbep_node_new_return(Builder(make_diamond(entry, folding_condition(entry, true)).join), {x});
  run();
  EXPECT_FALSE(entry.block()->is_conditional());
  EXPECT_EQ(std::ranges::count(store->operands, sum), 1);
}

// A loop's phi reaches itself through the value that it takes from the back edge, and code that nothing reaches may
// hold a phi of one value that depends on the phi. Folding the tree of the returned value meets both; it ends, and
// the phi stays rather than make its value its own operand.
TEST_F(ConstantFoldBlocks, CyclesThroughPhisEnd) {
  const Builder entry = start();
  Node* x = cmpbep_node_new_parameter(entry, 0);
  Node* y = cmpbep_node_new_parameter(entry, 1);
  Block* loop = entry.new_block();
  Block* dead = entry.new_block();
  Block* dead_latch = entry.new_block();
  Block* done = entry.new_block();
  cmpbep_block_set_terminator(entry.block(), CMPBE_TERM_KIND_JUMP, entry.compare(Condition::Equal, x, y), loop, done);

  const Builder in_loop(loop);
  Node* counter = in_loop.phi(kI32);
  Node* next = in_loop.iadd(counter, cmpbep_const_int(in_loop, 1));
  cmpbep_phi_add_incoming(counter, x, entry.block());
  cmpbep_phi_add_incoming(counter, next, loop);
  cmpbep_block_set_terminator(loop, CMPBE_TERM_KIND_JUMP, in_loop.compare(Condition::Equal, next, y), loop, done);

  // dead and dead_latch form a cycle that only leads out, to done.
  const Builder in_dead(dead);
  Node* single = in_dead.phi(kI32);
  Node* step = in_dead.iadd(single, cmpbep_const_int(in_dead, 2));
  cmpbep_phi_add_incoming(single, step, dead_latch);
  cmpbep_block_set_terminator(dead, CMPBE_TERM_KIND_JUMP, nullptr, dead_latch);
  const Builder in_dead_latch(dead_latch);
  cmpbep_block_set_terminator(dead_latch, CMPBE_TERM_KIND_JUMP, in_dead_latch.compare(Condition::Equal, step, y), dead,
                              done);

  const Builder at_done(done);
  Node* joined = at_done.phi(kI32);
  cmpbep_phi_add_incoming(joined, x, entry.block());
  cmpbep_phi_add_incoming(joined, next, loop);
  cmpbep_phi_add_incoming(joined, step, dead_latch);
  cmpbep_node_new_return(at_done, {joined});
  run();
  EXPECT_TRUE(holds(loop));
  EXPECT_FALSE(holds(dead));
  EXPECT_FALSE(holds(dead_latch));
  EXPECT_TRUE(loop->is_conditional());
}

}  // namespace
}  // namespace quor::lir
