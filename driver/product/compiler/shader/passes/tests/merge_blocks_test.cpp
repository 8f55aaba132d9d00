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

// Two blocks whose phis feed their join's phi are bypassed, and then the join itself: by then the join must have lost
// its entries for the two, so that what it passes on comes from the blocks in front of them.
//
//   entry: x == y ? s : t     s: x == 0 ? p : q     p: y == 0 ? a : b     q: y == 1 ? c : d
//   a, b: jump m     c, d: jump n     m: v = phi x from a, y from b     n: w = phi y from c, x from d
//   m, n: jump j     j: r = phi v from m, w from n; jump k     t: jump k     k: o = phi r from j, 0 from t
TEST_F(MergeBlocks, AJoinOfBypassedBlocksPassesTheirPredecessorsValuesOn) {
  static constexpr Type kResults[] = {kI32};
  start(kResults);
  Node* zero = cmpbep_const_int(Builder(entry), 0);
  Node* one = cmpbep_const_int(Builder(entry), 1);
  Block* blocks[12];
  for (Block*& block : blocks) block = Builder(entry).new_block();
  auto [s, t, p, q, a, b, c, d, m, n, j, k] = blocks;
  const struct {
    Block* from;
    Node *left, *right;
    Block *if_equal, *if_not;
  } branches[] = {{entry, x, y, s, t}, {s, x, zero, p, q}, {p, y, zero, a, b}, {q, y, one, c, d}};
  for (const auto& branch : branches) {
    const Builder in(branch.from);
    in.branch(in.compare(Condition::Equal, branch.left, branch.right), branch.if_equal, branch.if_not);
  }
  for (Block* arm : {a, b}) Builder(arm).jump(m);
  for (Block* arm : {c, d}) Builder(arm).jump(n);
  Node* v = phi(m, {{x, a}, {y, b}});
  Node* w = phi(n, {{y, c}, {x, d}});
  Builder(m).jump(j);
  Builder(n).jump(j);
  Node* r = phi(j, {{v, m}, {w, n}});
  Builder(j).jump(k);
  Builder(t).jump(k);
  Node* o = phi(k, {{r, j}, {zero, t}});
  cmpbep_node_new_return(Builder(k), {o});

  run_pass(optimize_basic_block_joins, function);
  for (const Block* gone : {m, n, j}) EXPECT_EQ(std::ranges::count(function->blocks, gone), 0);
  std::vector<const Node*> values;
  for (const Block* predecessor : k->predecessors()) values.push_back(cmpbep_phi_incoming_value(o, predecessor));
  std::ranges::sort(values);
  std::vector<const Node*> expected = {x, x, y, y, zero};
  std::ranges::sort(expected);
  EXPECT_EQ(values, expected);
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
