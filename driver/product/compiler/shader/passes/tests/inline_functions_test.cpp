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

}  // namespace
}  // namespace quor::lir
