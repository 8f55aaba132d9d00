#include <algorithm>

#include "compiler/shader/lir/simulate.h"
#include "compiler/shader/passes/tests/pass_fixture.h"

namespace quor::lir {
namespace {

constexpr unsigned kBudget = 256;

class InlineFunctions : public PassFixture {
 protected:
  // pick(t) is 41 + 40 when t < 2, else 42 + 40, through a phi in its exit block. The exit block is made before the
  // two sides, and a block that the entry does not reach jumps to it too, with a value of its own for the phi.
  Function* pick() {
    static constexpr Type kTypes[] = {kI32};
    Function* callee = cmpbe_function_create(*context_, kTypes, "pick", false, kTypes);
    const Builder entry(cmpbep_block_new(callee));
    const Builder join(entry.new_block());
    const Builder left(entry.new_block()), right(entry.new_block()), unreached(entry.new_block());
    Node* base = cmpbep_const_int(entry, 40);
    Node* taken = cmpbep_node_new_parameter(entry, 0);
    entry.branch(entry.compare(Condition::SignedLt, taken, cmpbep_const_int(entry, 2)), left.block(), right.block());
    Node* from_left = left.iadd(base, cmpbep_const_int(left, 1));
    left.jump(join.block());
    Node* from_right = right.iadd(base, cmpbep_const_int(right, 2));
    right.jump(join.block());
    Node* stray = cmpbep_const_int(unreached, 7);
    unreached.jump(join.block());
    Node* phi = join.phi(kI32);
    cmpbep_phi_add_incoming(phi, from_left, left.block());
    cmpbep_phi_add_incoming(phi, stray, unreached.block());
    cmpbep_phi_add_incoming(phi, from_right, right.block());
    cmpbep_node_new_return(join, {join.iadd(phi, base)});
    EXPECT_EQ(cmpbep_function_verify(callee), "");
    return callee;
  }

  // level0(x) = x + 1, and each level above adds up `calls` calls of the one below: levelN(0) is calls^N.
  Function* levels(unsigned count, unsigned calls) {
    static constexpr Type kTypes[] = {kI32};
    Function* below = nullptr;
    for (unsigned level = 0; level < count; ++level) {
      Function* function = cmpbe_function_create(*context_, kTypes, "level", false, kTypes);
      const Builder entry(cmpbep_block_new(function));
      Node* argument = cmpbep_node_new_parameter(entry, 0);
      Node* sum = entry.iadd(argument, cmpbep_const_int(entry, 1));
      if (below) {
        sum = cmpbep_const_int(entry, 0);
        for (unsigned call = 0; call < calls; ++call)
          sum = entry.iadd(sum, cmpbep_node_new_call_result(entry, entry.call(below, {argument})));
      }
      cmpbep_node_new_return(entry, {sum});
      below = function;
    }
    return below;
  }

  // main() returns pick(taken) + 1.
  Function* caller(Function* callee, int32_t taken) {
    static constexpr Type kResults[] = {kI32};
    Function* function = make_function(kResults);
    const Builder entry(cmpbep_block_new(function));
    Node* call = entry.call(callee, {cmpbep_const_int(entry, taken)});
    Node* result = cmpbep_node_new_call_result(entry, call);
    cmpbep_node_new_return(entry, {entry.iadd(result, cmpbep_const_int(entry, 1))});
    EXPECT_EQ(cmpbep_function_verify(function), "");
    return function;
  }
};

// The copy of the callee takes the caller's blocks only: the unreached block is left behind, and the phi's copy has
// an entry for each side's copy, which it reads once all the copies are made.
TEST_F(InlineFunctions, ACalleeWithABlockItsEntryDoesNotReachIsCopiedWhole) {
  for (const int32_t taken : {1, 3}) {
    context_ = cmpbep_context_create({.options = &options_});
    Function* callee = pick();
    Function* main = caller(callee, taken);
    cmpbep_pass_context pass{*context_};
    ASSERT_TRUE(inline_functions(pass));
    ASSERT_EQ(cmpbep_function_verify(main), "");
    EXPECT_EQ(std::ranges::count(context_->module->functions, callee), 0);
    for (const Block* block : main->blocks) {
      for (const Node* node : block->nodes()) {
        EXPECT_NE(node->op, CMPBE_OP_CALL);
        for (const Node* operand : node->operands) EXPECT_EQ(operand->block->function, main);
        if (node->is_phi()) {
          EXPECT_EQ(node->operands.size(), 2u);
        }
      }
    }
    const cmpbep_simulation run = cmpbep_simulate_function(main, kBudget);
    ASSERT_TRUE(run.returned);
    EXPECT_EQ(static_cast<int64_t>(run.results[0][0]), (taken < 2 ? 41 : 42) + 40 + 1) << taken;
  }
}

// The body of a callee comes with its own calls, which are copied in their turn.
TEST_F(InlineFunctions, CallsInACopiedBodyAreCopiedTooAndOnlyTheEntryPointIsLeft) {
  Function* main = caller(levels(12, 1), 0);
  cmpbep_pass_context pass{*context_};
  ASSERT_TRUE(inline_functions(pass));
  ASSERT_EQ(cmpbep_function_verify(main), "");
  EXPECT_EQ(context_->module->functions.size(), 1u);
  for (const Block* block : main->blocks) {
    for (const Node* node : block->nodes()) EXPECT_NE(node->op, CMPBE_OP_CALL);
  }
  const cmpbep_simulation run = cmpbep_simulate_function(main, kBudget);
  ASSERT_TRUE(run.returned);
  EXPECT_EQ(static_cast<int64_t>(run.results[0][0]), 2);
}

// The last call of a function takes its body itself, the calls before copies: the nodes that were made for the
// callees end up in the entry point.
TEST_F(InlineFunctions, TheLastCallOfAFunctionTakesItsBody) {
  Function* twice = levels(2, 2);
  const auto sum = [](const Function* function) {
    return cmpbep_node_get_operand(cmpbep_block_get_terminator_node(function->exit), 0);
  };
  Function* below = nullptr;
  for (const Block* block : twice->blocks) {
    for (const Node* node : block->nodes()) {
      if (node->op == CMPBE_OP_CALL) below = node->payload.callee;
    }
  }
  ASSERT_NE(below, nullptr);
  const Node* made[] = {sum(twice), sum(below)};
  Function* main = caller(twice, 0);
  cmpbep_pass_context pass{*context_};
  ASSERT_TRUE(inline_functions(pass));
  ASSERT_EQ(cmpbep_function_verify(main), "");
  for (const Node* node : made) EXPECT_EQ(node->block ? node->block->function : nullptr, main);
  const cmpbep_simulation run = cmpbep_simulate_function(main, kBudget);
  ASSERT_TRUE(run.returned);
  EXPECT_EQ(static_cast<int64_t>(run.results[0][0]), 2 + 1);
}

// Each level calls the one below twice: 2^30 copies of the lowest are refused, and the log says why.
TEST_F(InlineFunctions, RefusesCallsThatComeToTooManyOperations) {
  essl_mempool_tracker tracker;
  essl_mempool arena;
  _essl_mempool_tracker_init(tracker, contextPoolMalloc, contextPoolFree);
  ASSERT_TRUE(_essl_mempool_init(arena, 0, tracker));
  essl_error_context log;
  ASSERT_TRUE(_essl_error_init(&log, &arena, nullptr, nullptr, 0));
  context_->log = &log;
  caller(levels(30, 2), 0);
  cmpbep_pass_context pass{*context_};
  EXPECT_FALSE(inline_functions(pass));
  EXPECT_EQ(log.internal_errors, 1u);
  EXPECT_NE(std::string_view(log.text, log.used).find("Internal compiler error"), std::string_view::npos);
  context_->log = nullptr;
}

}  // namespace
}  // namespace quor::lir
