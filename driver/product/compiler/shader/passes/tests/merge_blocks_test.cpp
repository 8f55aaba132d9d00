#include <algorithm>

#include "compiler/shader/passes/tests/pass_fixture.h"

namespace quor::lir {
namespace {

class MergeBlocks : public PassFixture {};

// Of the two arms of a diamond, the first goes: its predecessor then goes to the join itself. The second stays, since
// the join's phi would need two values from the one block in front of both. Every block after the first arm is looked
// at with the control flow already changed.
TEST_F(MergeBlocks, AnEmptyArmOfADiamondIsBypassedAndTheOtherStays) {
  static constexpr Type kResults[] = {kI32};
  static constexpr Type kParameters[] = {kI32, kI32};
  Function* function = make_function(kResults, kParameters);
  Block* entry = cmpbep_block_new(function);
  const Builder in_entry(entry);
  Node* x = cmpbep_node_new_parameter(in_entry, 0);
  Node* y = cmpbep_node_new_parameter(in_entry, 1);
  Block* first = in_entry.new_block();
  Block* second = in_entry.new_block();
  Block* join = in_entry.new_block();
  in_entry.branch(in_entry.compare(Condition::Equal, x, y), first, second);
  Builder(first).jump(join);
  Builder(second).jump(join);
  const Builder at_join(join);
  Node* phi = at_join.phi(kI32);
  cmpbep_phi_add_incoming(phi, x, first);
  cmpbep_phi_add_incoming(phi, y, second);
  cmpbep_node_new_return(at_join, {phi});

  run_pass(optimize_basic_block_joins, function);
  EXPECT_EQ(std::ranges::count(function->blocks, first), 0);
  EXPECT_EQ(entry->if_true(), join);
  EXPECT_EQ(entry->if_false(), second);
  EXPECT_EQ(cmpbep_phi_incoming_value(phi, entry), x);
  EXPECT_EQ(cmpbep_phi_incoming_value(phi, second), y);
}

}  // namespace
}  // namespace quor::lir
