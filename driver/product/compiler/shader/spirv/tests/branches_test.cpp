/*
 * Builds small LIR functions around cmpbep_spirv_build_switch and checks both where control ends
 * up and how many blocks the lowering adds. The fixture gives each target block its own number,
 * joins the targets in a phi and returns it, so simulating the function reveals which target the
 * selector reached. The block count and the returned list of sources then show the shape of the
 * test chain. The last test chains two switches by hand and looks up sources by target.
 */
#include "compiler/shader/spirv/branches.h"

#include <gtest/gtest.h>

#include "compiler/shader/lir/simulate.h"
#include "compiler/shader/lir/tests/lir_test.h"
#include "compiler/shader/lir/verifier.h"

namespace quor::lir {
namespace {

class SpirvSwitch : public LirTest {
 protected:
  // A function that switches on `selector` and returns the number of the target that it reaches.
  Function* switch_function(int32_t selector, std::initializer_list<std::pair<uint64_t, unsigned>> cases,
                            spirv_switch_sources* sources = nullptr) {
    // The verifier and the simulator both need a complete function, so the exit block returns the
    // phi whose incoming value from target i is the constant i.
    const Type results[] = {kI32};
    Function* function = cmpbe_function_create(*context_, results, "main", true, {});
    Block* entry = cmpbep_block_new(function);
    Block* exit = cmpbep_block_new(function);
    Block* targets[3];
    for (unsigned i = 0; i < 3; ++i) targets[i] = cmpbep_block_new(function);
    const Builder end(exit);
    Node* reached = end.phi(kI32);
    for (unsigned i = 0; i < 3; ++i) {
      Builder(targets[i]).jump(exit);
      cmpbep_phi_add_incoming(reached, cmpbep_const_int(Builder(targets[i]), i), targets[i]);
    }
    cmpbep_node_new_return(end, {reached});
    std::vector<spirv_switch_case> table;
    // The second number of a case is an index into targets, not a block, so {3, 1} sends literal 3
    // to target 1. Target 0 is also the default.
    for (auto [literal, target] : cases) table.push_back({literal, targets[target]});
    // The cast keeps the 32-bit pattern: selector -1 becomes 0xFFFFFFFF and is not widened to 64
    // set bits.
    Node* value = cmpbep_const_int(Builder(entry), static_cast<uint32_t>(selector));
    spirv_switch_sources made = cmpbep_spirv_build_switch(entry, value, table, targets[0]);
    if (sources) *sources = made;
    // Counted after the switch is built, so the total is entry, exit and three targets, plus
    // whatever blocks the lowering added.
    blocks_ = function->blocks.size();
    return function;
  }

  uint64_t run(Function* function) {
    EXPECT_EQ(cmpbep_function_verify(function), "");
    const cmpbep_simulation simulation = cmpbep_simulate_function(function, 1000);
    EXPECT_TRUE(simulation.returned);
    // The fallback has every bit set, which is not a target number, so a run that does not return
    // also fails the caller's comparison with 0, 1 or 2.
    return simulation.returned ? simulation.results[0][0] : ~uint64_t{0};
  }

  size_t blocks_ = 0;
};

TEST_F(SpirvSwitch, ReachesTheTargetOfTheSelectorsCase) {
  struct Case {
    int32_t selector;
    unsigned target;
  };
  // Cases 1 and 3 to target 1, case 2 to target 2, the rest to the default, target 0.
  for (Case c : {Case{1, 1}, Case{2, 2}, Case{3, 1}, Case{4, 0}, Case{-1, 0}}) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(run(switch_function(c.selector, {{1, 1}, {2, 2}, {3, 1}})), c.target);
  }
}

TEST_F(SpirvSwitch, OneTestBlockForEachTarget) {
  spirv_switch_sources sources;
  switch_function(3, {{1, 1}, {2, 2}, {3, 1}, {4, 0}}, &sources);
  // The five blocks of the function and two tests: the first in the switch's own block.
  EXPECT_EQ(blocks_, 7u);
  // Four cases but three distinct targets (1, 2 and the default), hence three sources.
  EXPECT_EQ(sources.size(), 3u);
}

TEST_F(SpirvSwitch, ASwitchWhoseCasesAllGoToTheDefaultJumpsThere) {
  spirv_switch_sources sources;
  Function* function = switch_function(1, {{1, 0}, {2, 0}}, &sources);
  // Five is the count before the switch is lowered: no test block was added, and the entry is the
  // single source of the default.
  EXPECT_EQ(blocks_, 5u);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].second, function->entry);
  EXPECT_EQ(run(function), 0u);
}

// Two switches of one loop may both have a case of the same target: each keeps its own test.
TEST_F(SpirvSwitch, TwoSwitchesToOneTargetKeepTheirOwnTests) {
  const Type results[] = {kI32};
  Function* function = cmpbe_function_create(*context_, results, "main", true, {});
  Block* first = cmpbep_block_new(function);
  Block* second = cmpbep_block_new(function);
  Block* target = cmpbep_block_new(function);
  Block* exit = cmpbep_block_new(function);
  Node* one = cmpbep_const_int(Builder(first), 1);
  const spirv_switch_case to_target[] = {{1, target}};
  // The default of the first switch is the block that holds the second, so `target` gets one edge
  // from each of them.
  const spirv_switch_sources from_first = cmpbep_spirv_build_switch(first, one, to_target, second);
  Node* two = cmpbep_const_int(Builder(second), 2);
  const spirv_switch_case to_target_too[] = {{2, target}};
  const spirv_switch_sources from_second = cmpbep_spirv_build_switch(second, two, to_target_too, exit);
  Builder(target).jump(exit);
  cmpbep_node_new_return(Builder(exit), {cmpbep_const_int(Builder(exit), 0)});
  EXPECT_EQ(cmpbep_spirv_switch_source(from_first, target), first);
  EXPECT_EQ(cmpbep_spirv_switch_source(from_second, target), second);
  // Both blocks still end in their own compare, so building the second switch has not replaced the
  // test of the first.
  EXPECT_EQ(cmpbep_block_get_terminator_node(first)->op, CMPBE_OP_ICMP);
  EXPECT_EQ(cmpbep_block_get_terminator_node(second)->op, CMPBE_OP_ICMP);
}

}  // namespace
}  // namespace quor::lir
