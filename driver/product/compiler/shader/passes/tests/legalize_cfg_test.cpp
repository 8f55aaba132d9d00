#include "compiler/shader/passes/tests/pass_fixture.h"

namespace quor::lir {
namespace {

class LegalizeCfg : public PassFixture {
 protected:
  // A function of two integers, which its entry reads before it jumps to `first`; `second` and `done` are empty.
  void start() {
    function_ = make_function(kResults, kParameters);
    const Builder entry(cmpbep_block_new(function_));
    x_ = cmpbep_node_new_parameter(entry, 0);
    y_ = cmpbep_node_new_parameter(entry, 1);
    first_ = entry.new_block();
    second_ = entry.new_block();
    done_ = entry.new_block();
    entry.jump(first_);
  }

  static constexpr Type kResults[] = {kI32};
  static constexpr Type kParameters[] = {kI32, kI32};
  Function* function_ = nullptr;
  Node* x_ = nullptr;
  Node* y_ = nullptr;
  Block* first_ = nullptr;
  Block* second_ = nullptr;
  Block* done_ = nullptr;
};

// A loop that never leaves gets an edge to the exit on a condition that is always true, so it never takes it. The
// exit's phis get an undefined value over it; a value that the exit reads from another block now comes through one.
TEST_F(LegalizeCfg, AnEndlessLoopGetsAnExitEdgeThatIsNeverTaken) {
  start();
  Block* const middle = first_;
  Block* const loop = second_;
  const Builder in_middle(middle);
  Node* sum = in_middle.iadd(x_, y_);
  in_middle.branch(in_middle.compare(Condition::Equal, sum, y_), loop, done_);
  Builder(loop).jump(loop);
  const Builder at_exit(done_);
  Node* phi = at_exit.phi(kI32);
  cmpbep_phi_add_incoming(phi, x_, middle);
  cmpbep_node_new_return(at_exit, {at_exit.iadd(phi, sum)});

  run_pass(legalize_cfg, function_);
  ASSERT_TRUE(loop->is_conditional());
  EXPECT_EQ(loop->if_true(), loop);
  EXPECT_EQ(loop->if_false(), done_);
  const Node* condition = cmpbep_block_get_terminator_node(loop);
  ASSERT_TRUE(condition->is_constant());
  EXPECT_EQ(cmpbep_const_get_lane_int(condition), kBool32.lane_ones());
  EXPECT_EQ(cmpbep_phi_incoming_value(phi, loop)->op, CMPBE_OP_UNDEFINED);
  const Node* total = cmpbep_node_get_operand(cmpbep_block_get_terminator_node(done_), 0);
  const Node* routed = cmpbep_node_get_operand(total, 1);
  ASSERT_TRUE(routed->is_phi());
  EXPECT_EQ(routed->block, done_);
  EXPECT_EQ(cmpbep_phi_incoming_value(routed, middle), sum);
  EXPECT_EQ(cmpbep_phi_incoming_value(routed, loop)->op, CMPBE_OP_UNDEFINED);
}

// The latch of a loop that leaves through its header gets to the exit already: it keeps its plain jump back.
TEST_F(LegalizeCfg, ALoopWithAWayOutKeepsItsLatch) {
  start();
  Block* const header = first_;
  Block* const body = second_;
  const Builder in_header(header);
  in_header.branch(in_header.compare(Condition::Equal, x_, y_), body, done_);
  Builder(body).jump(header);
  cmpbep_node_new_return(Builder(done_), {x_});

  run_pass(legalize_cfg, function_);
  EXPECT_FALSE(body->is_conditional());
  EXPECT_EQ(body->successors().size(), 1u);
  EXPECT_EQ(done_->predecessors().size(), 1u);
}

// A branch whose both edges lead back, to its own loop's header and to the enclosing one's, gets a block on its false
// edge, which carries the exit edge; the outer header's phi now takes its value from that block.
TEST_F(LegalizeCfg, ABranchBackToTwoHeadersGetsItsExitEdgeOnANewBlock) {
  start();
  Block* const outer = first_;
  Block* const inner = second_;
  Node* phi = Builder(outer).phi(kI32);
  cmpbep_phi_add_incoming(phi, x_, function_->entry);
  Builder(outer).jump(inner);
  const Builder in_inner(inner);
  Node* sum = in_inner.iadd(phi, y_);
  cmpbep_phi_add_incoming(phi, sum, inner);
  in_inner.branch(in_inner.compare(Condition::Equal, sum, y_), inner, outer);
  cmpbep_node_new_return(Builder(done_), {x_});
  // Nothing reaches `done` yet, so it is the exit only by its return.
  ASSERT_EQ(function_->exit, done_);

  run_pass(legalize_cfg, function_);
  ASSERT_TRUE(inner->is_conditional());
  EXPECT_EQ(inner->if_true(), inner);
  Block* const between = inner->if_false();
  ASSERT_NE(between, outer);
  ASSERT_TRUE(between->is_conditional());
  EXPECT_EQ(between->if_true(), outer);
  EXPECT_EQ(between->if_false(), done_);
  EXPECT_EQ(cmpbep_phi_incoming_value(phi, between), sum);
  EXPECT_EQ(cmpbep_phi_incoming_value(phi, inner), nullptr);
}

}  // namespace
}  // namespace quor::lir
