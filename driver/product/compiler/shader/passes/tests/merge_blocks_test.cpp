#include <algorithm>

#include "compiler/shader/passes/tests/pass_fixture.h"

namespace quor::lir {
namespace {

class MergeBlocks : public PassFixture {
 protected:
  // A function of the parameters x and y, both i32, whose entry block is `entry`.
  void start(std::span<const Type> results) {
    static constexpr Type kParameters[] = {kI32, kI32};
    function = make_function(results, kParameters);
    entry = cmpbep_block_new(function);
    x = cmpbep_node_new_parameter(Builder(entry), 0);
    y = cmpbep_node_new_parameter(Builder(entry), 1);
  }

  static Node* phi(Block* block, std::initializer_list<std::pair<Node*, Block*>> entries) {
    Node* node = Builder(block).phi(kI32);
    for (auto [value, from] : entries) cmpbep_phi_add_incoming(node, value, from);
    return node;
  }

  Function* function = nullptr;
  Block* entry = nullptr;
  Node* x = nullptr;
  Node* y = nullptr;
};

// Of the two arms of a diamond, the first goes: its predecessor then goes to the join itself. The second stays, since
// the join's phi would need two values from the one block in front of both. Every block after the first arm is looked
// at with the control flow already changed.
TEST_F(MergeBlocks, AnEmptyArmOfADiamondIsBypassedAndTheOtherStays) {
  static constexpr Type kResults[] = {kI32};
  start(kResults);
  const Builder in_entry(entry);
  Block* first = in_entry.new_block();
  Block* second = in_entry.new_block();
  Block* join = in_entry.new_block();
  in_entry.branch(in_entry.compare(Condition::Equal, x, y), first, second);
  Builder(first).jump(join);
  Builder(second).jump(join);
  Node* value = phi(join, {{x, first}, {y, second}});
  cmpbep_node_new_return(Builder(join), {value});

  run_pass(optimize_basic_block_joins, function);
  EXPECT_EQ(std::ranges::count(function->blocks, first), 0);
  EXPECT_EQ(entry->if_true(), join);
  EXPECT_EQ(entry->if_false(), second);
  EXPECT_EQ(cmpbep_phi_incoming_value(value, entry), x);
  EXPECT_EQ(cmpbep_phi_incoming_value(value, second), y);
}

// A block of two predecessors in front of a join, which a phi of its own feeds: each predecessor brings the join its
// own value of that phi, and the value that the block passed on unchanged.
//
//   entry: x == y ? p : c     p: x == 0 ? a : b     a, b: jump m     m: v = phi x from a, y from b; jump join
//   c: jump join              join: r = phi v from m, y from c;  s = phi y from m, x from c
TEST_F(MergeBlocks, EachPredecessorOfABypassedBlockBringsItsOwnValues) {
  static constexpr Type kResults[] = {kI32, kI32};
  start(kResults);
  const Builder in_entry(entry);
  Node* zero = cmpbep_const_int(in_entry, 0);
  Block* p = in_entry.new_block();
  Block* c = in_entry.new_block();
  Block* a = in_entry.new_block();
  Block* b = in_entry.new_block();
  Block* m = in_entry.new_block();
  Block* join = in_entry.new_block();
  in_entry.branch(in_entry.compare(Condition::Equal, x, y), p, c);
  const Builder in_p(p);
  in_p.branch(in_p.compare(Condition::Equal, x, zero), a, b);
  Builder(a).jump(m);
  Builder(b).jump(m);
  Node* v = phi(m, {{x, a}, {y, b}});
  Builder(m).jump(join);
  Builder(c).jump(join);
  Node* r = phi(join, {{v, m}, {y, c}});
  Node* s = phi(join, {{y, m}, {x, c}});
  cmpbep_node_new_return(Builder(join), {r, s});

  run_pass(optimize_basic_block_joins, function);
  EXPECT_EQ(std::ranges::count(function->blocks, m), 0);
  std::vector<std::pair<const Node*, const Node*>> paths;
  for (const Block* predecessor : join->predecessors())
    paths.emplace_back(cmpbep_phi_incoming_value(r, predecessor), cmpbep_phi_incoming_value(s, predecessor));
  std::ranges::sort(paths);
  std::vector<std::pair<const Node*, const Node*>> expected = {{x, y}, {y, y}, {y, x}};
  std::ranges::sort(expected);
  EXPECT_EQ(paths, expected);
}

// Each block of a chain takes in the next; the blocks that went leave the function's list with the pass, and the
// one that stays ends with the chain's return.
TEST_F(MergeBlocks, AChainOfBlocksBecomesOne) {
  static constexpr Type kResults[] = {kI32};
  start(kResults);
  constexpr int kLinks = 5;
  Block* last = entry;
  Node* sum = x;
  for (int link = 0; link < kLinks; ++link) {
    Block* next = Builder(last).new_block();
    Builder(last).jump(next);
    last = next;
    sum = Builder(last).node(CMPBE_OP_IADD, kI32, {sum, y});
  }
  cmpbep_node_new_return(Builder(last), {sum});

  run_pass(optimize_basic_block_sequences, function);
  EXPECT_EQ(function->blocks.size(), 1u);
  EXPECT_EQ(function->blocks.front(), entry);
  EXPECT_EQ(function->exit, entry);
  EXPECT_EQ(entry->last->op, CMPBE_OP_RETURN);
}

}  // namespace
}  // namespace quor::lir
