#include "compiler/shader/lir/equivalence.h"

#include <initializer_list>
#include <set>
#include <utility>

#include "compiler/shader/lir/tests/lir_test.h"

namespace quor::lir {
namespace {

class Equivalence : public LirTest {
 protected:
  Node* value(Type type = kI32) const { return cmpbep_node_new0(b, CMPBE_OP_UNDEFINED, type); }

  const Builder b{new_function()->entry};
};

// Swapped operands count only for commutative operations; equal constants are equal wherever they stand.
TEST_F(Equivalence, OperationsAndConstants) {
  Node* x = cmpbep_const_int(b, 1);
  Node* y = cmpbep_const_int(b, 2);
  Block* other = b.new_block();
  struct Case {
    const Node* a;
    const Node* b;
    bool equivalent;
  };
  const Case cases[] = {
      {b.iadd(x, y), b.iadd(y, x), true},
      {b.isub(x, y), b.isub(y, x), false},
      {b.isub(x, y), b.isub(x, y), true},
      {cmpbep_const_int(b, 7), cmpbep_const_int(Builder(other), 7), true},
      {cmpbep_const_int(b, 7), cmpbep_const_int(b, 8), false},
      {b.iadd(x, y), b.imul(x, y), false},
  };
  for (const Case& c : cases) EXPECT_EQ(cmpbep_node_equivalent(c.a, c.b, 1), c.equivalent);
  EXPECT_EQ(cmpbep_node_hash(cases[0].a, 1), cmpbep_node_hash(cases[0].b, 1));
}

// Beneath the depth, operands must be the very same nodes.
TEST_F(Equivalence, OperandsAreComparedDownToTheDepth) {
  Node* x = value();
  Node* sum = b.iadd(b.iadd(x, x), x);
  Node* twin = b.iadd(b.iadd(x, x), x);
  EXPECT_FALSE(cmpbep_node_equivalent(sum, twin, 0));
  EXPECT_TRUE(cmpbep_node_equivalent(sum, twin, 1));
}

// An allocation, an atomic and a volatile access are each only themselves, even where nothing pins them.
TEST_F(Equivalence, AccessesThatTouchMemoryAnewAreOnlyThemselves) {
  Node* address = value(pointer32(Space::Global));
  Node* operand = value();
  const Payload access = Payload::of_access(4);
  const Opcode unique[] = {CMPBE_OP_ATOMIC_ADD, CMPBE_OP_ATOMIC_XCHG, CMPBE_OP_VOLATILE_STORE};
  for (Opcode op : unique) {
    Node* first = b.create(op, kI32, {address, operand}, access);
    Node* second = b.create(op, kI32, {address, operand}, access);
    ASSERT_FALSE(first->pinned);
    EXPECT_TRUE(cmpbep_node_equivalent(first, first, 1));
    EXPECT_FALSE(cmpbep_node_equivalent(first, second, 1)) << info(op).name;
  }
  Node* load = b.create(CMPBE_OP_VOLATILE_LOAD, kI32, {address}, access);
  EXPECT_FALSE(cmpbep_node_equivalent(load, b.create(CMPBE_OP_VOLATILE_LOAD, kI32, {address}, access), 1));
  EXPECT_TRUE(cmpbep_node_equivalent(b.create(CMPBE_OP_LOAD, kI32, {address}, access),
                                     b.create(CMPBE_OP_LOAD, kI32, {address}, access), 1));
  EXPECT_FALSE(cmpbep_node_equivalent(cmpbep_node_new_immediate(b, 16, 4), cmpbep_node_new_immediate(b, 16, 4), 1));
}

// Pinned reads agree when they follow the same side effects of one block; a store between them, or pinning only one,
// tells them apart. Stores and calls are each an effect of their own, whatever they follow.
TEST_F(Equivalence, PinnedNodesAgreeOnlyAsReadsThatFollowTheSameSideEffects) {
  Node* address = value(pointer32(Space::Global));
  Node* operand = value();
  Node* first = b.load(kI32, address, 4);
  Node* twin = Builder::before(first).load(kI32, address, 4);
  ASSERT_TRUE(first->pinned && twin->pinned);
  // The twin was built in front of the first read, so the first follows it and nothing else.
  EXPECT_TRUE(cmpbep_node_equivalent(first, twin, 1));
  EXPECT_FALSE(cmpbep_node_equivalent(first, b.create(CMPBE_OP_LOAD, kI32, {address}, first->payload), 1));
  b.store(address, operand, 4);
  EXPECT_FALSE(cmpbep_node_equivalent(first, b.load(kI32, address, 4), 1));

  Node* store = b.store(address, operand, 4);
  Node* store_twin = Builder::before(store).store(address, operand, 4);
  EXPECT_TRUE(cmpbep_node_same_order_preds(store, store_twin));
  EXPECT_FALSE(cmpbep_node_equivalent(store, store_twin, 1));
}

// The classes of opcodes that the passes treat alike, against the numbers of the operations in each.
TEST_F(Equivalence, OpcodeClassesByNumber) {
  const auto numbers = [](std::initializer_list<std::pair<unsigned, unsigned>> ranges) {
    std::set<unsigned> set;
    for (auto [first, last] : ranges) {
      for (unsigned number = first; number <= last; ++number) set.insert(number);
    }
    return set;
  };
  struct Case {
    const char* name;
    bool (*test)(const Node*);
    std::set<unsigned> members;
  };
  const Case cases[] = {
      {"set b", cmpbep_node_in_access_set_b,
       numbers({{179, 179}, {185, 185}, {193, 193}, {199, 199}, {201, 201}, {207, 207}})},
      {"set c", cmpbep_node_in_access_set_c, numbers({{185, 185}, {199, 199}, {207, 207}})},
      {"236", cmpbep_node_is_op236, numbers({{236, 236}})},
      {"243", cmpbep_node_is_op243, numbers({{243, 243}})},
  };
  const std::set<unsigned> with_effects =
      numbers({{32, 34}, {36, 36}, {60, 60}, {163, 164}, {223, 226}, {243, 243}, {247, 247}});
  cmpbep_node node;
  for (unsigned number = 0; number < kOpcodeTable.size(); ++number) {
    node.op = static_cast<Opcode>(number);
    if (info(node.op).name.empty()) continue;
    for (const Case& c : cases) EXPECT_EQ(c.test(&node), c.members.contains(number)) << c.name << ": " << number;
    EXPECT_EQ(cmpbep_node_is_free_of_side_effects(&node), !with_effects.contains(number)) << number;
  }
}

}  // namespace
}  // namespace quor::lir
