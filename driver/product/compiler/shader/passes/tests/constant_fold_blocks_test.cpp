#include <gtest/gtest.h>

#include <algorithm>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/lir/verifier.h"
#include "compiler/shader/passes/passes.h"

namespace quor::lir {
namespace {

class ConstantFoldBlocks : public testing::Test {
 protected:
  ConstantFoldBlocks() {
    _essl_init_compiler_options(&options_, 0, nullptr);
    context_ = cmpbep_context_create({.options = &options_});
  }

  // A new function of two integers, and its entry block.
  Builder start() {
    function_ = cmpbe_function_create(*context_, kResults, "main", true, kParameters);
    return Builder(cmpbep_block_new(function_));
  }

  void run() {
    ASSERT_EQ(cmpbep_function_verify(function_), "");
    cmpbep_pass_context pass{*context_, function_};
    ASSERT_TRUE(constant_fold_blocks(pass));
    EXPECT_EQ(cmpbep_function_verify(function_), "");
  }

  bool holds(const Block* block) const {
    return std::ranges::find(function_->blocks, block) != function_->blocks.end();
  }

  Node* returned() const {
    for (Node* node : cmpbep_function_node_array(function_)) {
      if (node->op == CMPBE_OP_RETURN) return node->operand(0);
    }
    return nullptr;
  }

  // A condition that folds to `value` only through two levels of operations.
  static Node* folding_condition(const Builder& b, bool value) {
    Node* sum = b.iadd(b.i32(2), b.i32(3));
    return b.compare(value ? Condition::Equal : Condition::NotEqual, sum, b.i32(5));
  }

  static constexpr Type kResults[] = {kI32};
  static constexpr Type kParameters[] = {kI32, kI32};
  cmpbe_options options_;
  ContextPtr context_;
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
    Block* if_true = entry.new_block();
    Block* if_false = entry.new_block();
    Block* join = entry.new_block();
    cmpbep_block_set_terminator(entry.block(), CMPBE_TERM_KIND_JUMP, folding_condition(entry, taken), if_true,
                                if_false);
    cmpbep_block_set_terminator(if_true, CMPBE_TERM_KIND_JUMP, nullptr, join);
    cmpbep_block_set_terminator(if_false, CMPBE_TERM_KIND_JUMP, nullptr, join);
    const Builder b(join);
    Node* phi = b.phi(kI32);
    cmpbep_phi_add_incoming(phi, x, if_true);
    cmpbep_phi_add_incoming(phi, y, if_false);
    cmpbe_build_return(b, {phi});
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
  cmpbe_build_return(Builder(done), {x});
  run();
  ASSERT_TRUE(loop->is_conditional());
  EXPECT_EQ(loop->if_true(), loop);
  EXPECT_EQ(loop->if_false(), done);
  EXPECT_TRUE(cmpbep_block_get_terminator_node(loop)->is_constant());
}

}  // namespace
}  // namespace quor::lir
