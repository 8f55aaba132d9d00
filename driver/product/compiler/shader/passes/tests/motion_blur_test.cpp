// The short cut that a four-tap blur along a vector read from its own texture gets, seen block by block.

#include <algorithm>
#include <vector>

#include "compiler/shader/lir/symbol.h"
#include "compiler/shader/passes/tests/pass_fixture.h"

namespace quor::lir {
namespace {

constexpr Type kF32x2 = cmpbep_type_with_lanes(kF32, 2);
constexpr Type kF32x4 = cmpbep_type_with_lanes(kF32, 4);
constexpr uint32_t kAlignment = 4;
constexpr uint64_t kBufferBytes = 64;
constexpr uint64_t kTextureBytes = 4;
constexpr double kSteps[] = {0.1, 0.2, 0.3, 0.4};

class MotionBlur : public PassFixture {
 protected:
  MotionBlur() {
    const Type parameters[] = {kF32x2};
    function_ = make_function({}, parameters);
    cmpbep_block_new(function_);
    texture_ = cmpbep_symbol_create(*context_, "s", Space::Sampler, kTextureBytes, kAlignment);
    buffer_ = cmpbep_symbol_create(*context_, "buffer", Space::Global, kBufferBytes, kAlignment);
  }

  Builder b() const { return Builder(function_->entry); }

  Node* sample(const Builder& b, Node* coordinate) const {
    Node* texture = cmpbep_node_new_symbol_ref(b, texture_);
    return cmpbe_build_op160(b, kF32x4, texture, texture, coordinate, cmpbep_const_float(b, kF32, 0),
                             cmpbep_const_zero(b, cmpbep_type_with_lanes(kI16, 3)), cmpbep_const_float(b, kF32, 0), {});
  }

  // `start` plus four samples at the centre plus steps along the vector that a fifth sample there gives, added one
  // after the other.
  Node* blur(const Builder& b, Node* start = nullptr) const {
    Node* centre = cmpbep_node_new_parameter(b, 0);
    Node* vector = b.take_lanes(sample(b, centre), 2);
    Node* sum = start;
    for (const double step : kSteps) {
      Node* tap = sample(b, b.fadd(centre, b.float_op(CMPBE_OP_FMUL, vector, step)));
      sum = sum ? b.fadd(sum, tap) : tap;
    }
    return sum;
  }

  Node* store(const Builder& b, uint32_t offset, Node* value) const {
    Node* address = b.iadd(cmpbep_node_new_symbol_ref(b, buffer_), cmpbep_const_int(b, offset));
    return b.store(address, value, kAlignment);
  }

  Function* function_;
  Symbol* texture_;
  Symbol* buffer_;
};

// A store of the sum waits for the paths to meet, and so does a later store that it is ordered before, though that
// one has no use for the sum; the store made before the sum stays in front, and each block keeps its stores in order.
TEST_F(MotionBlur, WhatIsOrderedAfterAUseOfTheSumFollowsItBehindTheShortCut) {
  Node* before = store(b(), 0, cmpbep_const_float(b(), kF32x4, 1.0));
  Node* blurred = store(b(), 16, blur(b()));
  Node* after = store(b(), 32, cmpbep_const_float(b(), kF32x4, 2.0));
  ASSERT_TRUE(std::ranges::any_of(after->order_predecessors(), [&](const Node* node) { return node == blurred; }));
  cmpbep_node_new_return(b());
  run_pass(motion_blur_opt, function_);

  Block* test = before->block;
  EXPECT_EQ(test, function_->entry);
  ASSERT_EQ(test->successors().size(), 2u);
  Block* join = blurred->block;
  EXPECT_EQ(after->block, join);
  EXPECT_EQ(join, function_->exit);
  for (const Block* path : test->successors()) EXPECT_EQ(path->successors()[0], join);
  const std::vector<Node*> nodes = cmpbep_block_node_array(join);
  const auto place = [&](const Node* node) { return std::ranges::find(nodes, node) - nodes.begin(); };
  EXPECT_LT(place(blurred), place(after));
  ASSERT_TRUE(cmpbep_node_get_operand(blurred, 1)->is_phi());
}

// A loop that adds a blur up each time round: its phis stay at the head of the loop, where the short cut begins, and
// take the sum along the back edge, which now leaves from the block where the two paths meet.
TEST_F(MotionBlur, ALoopThatAddsUpABlurKeepsItsPhisAtItsHead) {
  constexpr uint64_t kRounds = 3;
  const Builder entry = b();
  const Builder loop(entry.new_block());
  const Builder exit(entry.new_block());
  entry.jump(loop.block());
  Node* total = loop.phi(kF32x4);
  Node* round = loop.phi(kI32);
  Node* sum = blur(loop, total);
  Node* next = loop.int_op(CMPBE_OP_IADD, round, 1);
  loop.branch(loop.compare(Condition::UnsignedLt, next, cmpbep_const_int(loop, kRounds)), loop.block(), exit.block());
  cmpbep_phi_add_incoming(total, cmpbep_const_zero(entry, kF32x4), entry.block());
  cmpbep_phi_add_incoming(total, sum, loop.block());
  cmpbep_phi_add_incoming(round, cmpbep_const_int(entry, 0), entry.block());
  cmpbep_phi_add_incoming(round, next, loop.block());
  Node* stored = store(exit, 0, sum);
  cmpbep_node_new_return(exit);
  run_pass(motion_blur_opt, function_);

  Block* head = round->block;
  EXPECT_EQ(head, loop.block());
  EXPECT_EQ(total->block, head);
  ASSERT_EQ(head->successors().size(), 2u);
  Node* joined = cmpbep_node_get_operand(stored, 1);
  ASSERT_TRUE(joined->is_phi());
  const std::vector<Block*> predecessors(head->predecessors().begin(), head->predecessors().end());
  EXPECT_EQ(predecessors.size(), 2u);
  EXPECT_EQ(std::ranges::count(predecessors, joined->block), 1);
  EXPECT_EQ(total->operands.size(), 2u);
  EXPECT_EQ(std::ranges::count(total->operands, joined), 1);
}

}  // namespace
}  // namespace quor::lir
