#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "compiler/shader/lir/symbol.h"
#include "compiler/shader/passes/control_flow/block_edits.h"
#include "compiler/shader/passes/memory/memory_order.h"
#include "compiler/shader/passes/tests/pass_fixture.h"

namespace quor::lir {
namespace {

constexpr uint32_t kAlignment = 4;
constexpr uint64_t kBufferBytes = 64;

class MemoryOrder : public PassFixture {
 protected:
  MemoryOrder() {
    const Type results[] = {kF32};
    function_ = make_function(results);
    block_ = cmpbep_block_new(function_);
    buffer_ = cmpbep_symbol_create(*context_, "buffer", Space::Global, kBufferBytes, kAlignment);
  }

  Builder b() const { return Builder(block_); }

  // The buffer's address plus a constant.
  Node* at(Symbol* symbol, uint32_t offset) const {
    Node* base = cmpbep_node_new_symbol_ref(b(), symbol);
    return offset ? b().iadd(base, cmpbep_const_int(b(), offset)) : base;
  }
  Node* store(uint32_t offset) const {
    return b().store(at(buffer_, offset), cmpbep_const_float(b(), kF32, 1.0), kAlignment);
  }
  Node* load(uint32_t offset) const { return b().load(kF32, at(buffer_, offset), kAlignment); }

  static std::vector<Node*> predecessors(const Node* node) {
    std::vector<Node*> nodes;
    for (Node* predecessor : node->order_predecessors()) nodes.push_back(predecessor);
    std::ranges::sort(nodes);
    return nodes;
  }

  Function* function_;
  Block* block_;
  Symbol* buffer_;
};

// Accesses of one buffer conflict exactly where their bytes may meet and one of them writes.
TEST_F(MemoryOrder, AccessesConflictWhereTheirBytesMeet) {
  struct Row {
    bool first_writes;
    uint32_t first_offset;
    uint32_t second_offset;
    bool conflicts;
  } const rows[] = {
      {true, 0, 4, false},  // Neighbours.
      {true, 0, 2, true},   // Overlapping.
      {true, 8, 8, true},
      {false, 0, 0, false},  // Two plain reads.
  };
  cmpbep_memorder tracker;
  cmpbep_memorder_init(tracker);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.first_offset << " " << row.second_offset);
    Node* first = row.first_writes ? store(row.first_offset) : load(row.first_offset);
    Node* second = load(row.second_offset);
    EXPECT_EQ(cmpbep_memorder_conflict(tracker, first, second), row.conflicts);
  }
}

// A volatile read is never reordered with another read of its space, nor two accesses with a barrier of their space;
// a barrier of another space lets them pass.
TEST_F(MemoryOrder, VolatileReadsAndBarriersOfTheSpaceConflict) {
  cmpbep_memorder tracker;
  cmpbep_memorder_init(tracker);
  Node* read = load(0);
  Node* volatile_read = b().node(CMPBE_OP_VOLATILE_LOAD, kF32, {at(buffer_, 32)}, Payload::of_access(kAlignment));
  EXPECT_TRUE(cmpbep_memorder_conflict(tracker, read, volatile_read));
  EXPECT_TRUE(cmpbep_memorder_conflict(tracker, volatile_read, read));

  const uint32_t global = 1u << static_cast<unsigned>(Space::Global);
  const uint32_t shared = 1u << static_cast<unsigned>(Space::Shared);
  Node* global_barrier = cmpbep_node_new_typeless(b(), CMPBE_OP_MEMORY_BARRIER, global);
  Node* shared_barrier = cmpbep_node_new_typeless(b(), CMPBE_OP_MEMORY_BARRIER, shared);
  Node* write_only_barrier = cmpbep_node_new_typeless(b(), CMPBE_OP_MEMORY_BARRIER, global, false, true);
  EXPECT_TRUE(cmpbep_memorder_conflict(tracker, global_barrier, read));
  EXPECT_TRUE(cmpbep_memorder_conflict(tracker, read, global_barrier));
  EXPECT_FALSE(cmpbep_memorder_conflict(tracker, shared_barrier, read));
  EXPECT_FALSE(cmpbep_memorder_conflict(tracker, write_only_barrier, read));
  EXPECT_TRUE(cmpbep_memorder_conflict(tracker, write_only_barrier, store(0)));
  EXPECT_TRUE(cmpbep_memorder_conflict(tracker, global_barrier, shared_barrier));
}

// A texture operation that takes derivatives stays behind a discard, and behind nothing else.
TEST_F(MemoryOrder, ImplicitTextureOperationsFollowOnlyDiscards) {
  cmpbep_memorder tracker;
  cmpbep_memorder_init(tracker);
  Node* value = load(0);
  Node* derivative = b().node(CMPBE_OP_DERIVATIVE, kF32, {value}, TexturePayload{.needs_quad = true});
  Node* truth = cmpbep_const_bool_splat(b(), kBool32, true);
  Node* zero = cmpbep_const_int(b(), 0);
  Node* discard = b().node(CMPBE_OP_DISCARD, kNoValue, {truth, zero, zero});
  EXPECT_TRUE(cmpbep_memorder_conflict(tracker, derivative, discard));
  EXPECT_FALSE(cmpbep_memorder_conflict(tracker, discard, derivative));
  EXPECT_FALSE(cmpbep_memorder_conflict(tracker, derivative, store(0)));
  EXPECT_FALSE(cmpbep_memorder_conflict(tracker, store(0), derivative));
}

// A subgroup operation sees which invocations a discard ended, so it keeps its place among every ordered node.
TEST_F(MemoryOrder, SubgroupOperationsKeepTheirPlaceAmongOrderedNodes) {
  cmpbep_memorder tracker;
  cmpbep_memorder_init(tracker);
  Node* truth = cmpbep_const_bool_splat(b(), kBool32, true);
  Node* zero = cmpbep_const_int(b(), 0);
  Node* discard = b().node(CMPBE_OP_DISCARD, kNoValue, {truth, zero, zero});
  Node* ballot = b().node(CMPBE_OP_BALLOT, kI32, {truth});
  Node* read = load(0);
  EXPECT_TRUE(cmpbep_memorder_conflict(tracker, discard, ballot));
  EXPECT_TRUE(cmpbep_memorder_conflict(tracker, ballot, read));
  for (Node* node : {discard, ballot, read}) cmpbep_memorder_add(tracker, node);
  EXPECT_EQ(predecessors(ballot), std::vector{discard});
  EXPECT_EQ(predecessors(read), std::vector{ballot});
}

// In chain mode each ordered node follows the one added before it, and nothing else.
TEST_F(MemoryOrder, ChainModeOrdersEachNodeBehindThePreviousOne) {
  Node* nodes[] = {store(0), load(16), store(32), load(48)};
  cmpbep_memorder tracker;
  cmpbep_memorder_init(tracker);
  cmpbep_memorder_reset_chain(tracker);
  for (Node* node : nodes) cmpbep_memorder_add(tracker, node);
  EXPECT_TRUE(predecessors(nodes[0]).empty());
  for (unsigned i = 1; i < std::size(nodes); ++i) EXPECT_EQ(predecessors(nodes[i]), std::vector{nodes[i - 1]}) << i;
}

// A block's chain drawn anew leaves each ordered node behind the one before it, through one edge: an edge of the chain
// that was there stays, and edges that skip a node, repeat one, or lead to a node of another block or to one that is
// not pinned are taken off.
TEST_F(MemoryOrder, RebuiltChainKeepsOnlyItsOwnEdges) {
  Node* nodes[] = {store(0), load(16), store(32), load(48)};
  Block* other_block = cmpbep_block_new(function_);
  Node* elsewhere = Builder(other_block).store(at(buffer_, 0), cmpbep_const_float(b(), kF32, 1.0), kAlignment);
  Node* free_node = b().fadd(cmpbep_const_float(b(), kF32, 1.0), cmpbep_const_float(b(), kF32, 2.0));
  if (!cmpbep_node_has_order_edge(nodes[0], nodes[1])) cmpbep_node_add_order_edge(nodes[0], nodes[1]);
  const cmpbep_edge* kept = nodes[1]->first_edge(kOrderKind, GraphDirection::Incoming);
  cmpbep_node_add_order_edge(nodes[0], nodes[2]);
  cmpbep_node_add_order_edge(nodes[2], nodes[3]);
  cmpbep_node_add_order_edge(nodes[2], nodes[3]);
  cmpbep_node_add_order_edge(nodes[1], elsewhere);
  cmpbep_node_add_order_edge(nodes[3], free_node);

  rebuild_memory_order(block_, true);

  const auto all = [](EdgeEnds<Node> ends) { return std::vector<Node*>(ends.begin(), ends.end()); };
  EXPECT_TRUE(all(nodes[0]->order_predecessors()).empty());
  for (unsigned i = 1; i < std::size(nodes); ++i) {
    EXPECT_EQ(all(nodes[i]->order_predecessors()), std::vector{nodes[i - 1]}) << i;
    EXPECT_EQ(all(nodes[i - 1]->order_successors()), std::vector{nodes[i]}) << i;
  }
  EXPECT_TRUE(all(nodes[3]->order_successors()).empty());
  EXPECT_EQ(nodes[1]->first_edge(kOrderKind, GraphDirection::Incoming), kept);
  EXPECT_TRUE(all(elsewhere->order_predecessors()).empty());
  EXPECT_TRUE(all(free_node->order_predecessors()).empty());
}

// A read of a location written twice follows the second write only, which follows the first; a write elsewhere and a
// read of it stand apart from those.
TEST_F(MemoryOrder, AliasModeOrdersAReadBehindTheLastWriteOnly) {
  Node* first_write = store(0);
  Node* other_write = store(16);
  Node* second_write = store(0);
  Node* read = load(0);
  Node* other_read = load(16);
  cmpbep_memorder tracker;
  cmpbep_memorder_init(tracker);
  for (Node* node : {first_write, other_write, second_write, read, other_read}) cmpbep_memorder_add(tracker, node);
  EXPECT_TRUE(predecessors(other_write).empty());
  EXPECT_EQ(predecessors(second_write), std::vector{first_write});
  EXPECT_EQ(predecessors(read), std::vector{second_write});
  EXPECT_EQ(predecessors(other_read), std::vector{other_write});
}

// A write behind two reads of its bytes follows both; a later read of the same bytes follows the write alone.
TEST_F(MemoryOrder, AliasModeOrdersAWriteBehindEveryEarlierRead) {
  Node* reads[] = {load(0), load(0)};
  Node* write = store(0);
  Node* read = load(0);
  cmpbep_memorder tracker;
  cmpbep_memorder_init(tracker);
  for (Node* node : {reads[0], reads[1], write, read}) cmpbep_memorder_add(tracker, node);
  std::vector<Node*> expected(std::begin(reads), std::end(reads));
  std::ranges::sort(expected);
  EXPECT_EQ(predecessors(write), expected);
  EXPECT_EQ(predecessors(read), std::vector{write});
}

// Once the tracker has redrawn a block's order, its side effects are no longer one chain. A side effect that joins the
// block later must still stay behind the writes of its bytes, and in front of the reads of them, when a user built
// earlier pulls it up.
class RebuiltBlock : public MemoryOrder {
 protected:
  void rebuild(std::initializer_list<Node*> nodes) {
    cmpbep_memorder_init(tracker_);
    for (Node* node : nodes) cmpbep_memorder_add(tracker_, node);
  }

  // Builds a user of `value` in front of `anchor`, which brings the value up there.
  static void use_before(Node* anchor, Node* value) {
    const Builder b = Builder::before(anchor);
    Node* user = b.fadd(cmpbep_const_float(b, kF32, 1.0), cmpbep_const_float(b, kF32, 2.0));
    cmpbep_node_replace_operand(user, 0, value);
  }

  cmpbep_memorder tracker_;
};

TEST_F(RebuiltBlock, ReadMadeLaterInARebuiltBlockStaysBehindTheWriteOfItsBytes) {
  Node* address = at(buffer_, 0);
  Node* other_address = at(buffer_, 16);
  Node* write = b().store(address, cmpbep_const_float(b(), kF32, 1.0), kAlignment);
  Node* other_write = b().store(other_address, cmpbep_const_float(b(), kF32, 2.0), kAlignment);
  Node* other_read = b().load(kF32, other_address, kAlignment);
  rebuild({write, other_write, other_read});
  Node* read = Builder::after(other_write).load(kF32, address, kAlignment);
  use_before(write, read);
  EXPECT_GT(read->order, write->order);
}

TEST_F(RebuiltBlock, ReadAddedAtTheEndStaysBehindEveryOpenWrite) {
  Node* address = at(buffer_, 0);
  Node* write = b().store(address, cmpbep_const_float(b(), kF32, 1.0), kAlignment);
  Node* other_write = store(16);
  rebuild({write, other_write});
  Node* read = b().load(kF32, address, kAlignment);
  use_before(write, read);
  EXPECT_GT(read->order, write->order);
  EXPECT_EQ(predecessors(read).size(), 2u);
  // The read is the block's one last side effect again, so the next one at the end follows it alone.
  Node* next = store(32);
  EXPECT_EQ(predecessors(next), std::vector{read});
}

TEST_F(RebuiltBlock, WriteMadeEarlierStaysInFrontOfLaterReadsOfItsBytes) {
  Node* address = at(buffer_, 0);
  Node* other_write = store(16);
  Node* read = b().load(kF32, address, kAlignment);
  rebuild({other_write, read});
  Node* write = Builder::before(other_write).store(address, cmpbep_const_float(b(), kF32, 1.0), kAlignment);
  use_before(write, read);
  EXPECT_GT(read->order, write->order);
}

// Blocks that become one keep the order of the accesses that conflict, and only theirs.
TEST_F(MemoryOrder, MergedBlocksOrderOnlyConflictingAccesses) {
  Node* first_write = store(0);
  Block* next = b().new_block();
  cmpbep_block_set_terminator(block_, CMPBE_TERM_KIND_JUMP, nullptr, next);
  block_ = next;
  Node* other_write = store(16);
  Node* read = load(0);
  cmpbep_node_new_return(b(), {read});
  run_pass(optimize_basic_block_sequences, function_);
  ASSERT_EQ(function_->blocks.size(), 1u);
  EXPECT_TRUE(predecessors(other_write).empty());
  EXPECT_EQ(predecessors(read), std::vector{first_write});
}

// The address of a vector access is split in the first lane, where the base that a swizzle hides shows again.
TEST_F(MemoryOrder, AddressesAreSplitAndNarrowedToOneLane) {
  Node* base = cmpbep_node_new_symbol_ref(b(), buffer_);
  Node* index = cmpbep_const_int(b(), 0);
  Node* step = b().iadd(index, cmpbep_const_int(b(), 8));
  const cmpbep_split_address split = cmpbep_address_decompose(b().iadd(base, step));
  EXPECT_EQ(split.base, base);
  EXPECT_EQ(split.index, index);
  EXPECT_EQ(split.offset, 8);

  const cmpbep_split_address plain = cmpbep_address_decompose(base);
  EXPECT_EQ(plain.base, base);
  EXPECT_EQ(plain.index, nullptr);
  EXPECT_EQ(plain.offset, 0);

  Node* x = cmpbep_const_int(b(), 4);
  Node* y = cmpbep_const_int(b(), 12);
  Node* pair = b().node(CMPBE_OP_COMBINE, cmpbep_type_with_lanes(kI32, 2), {x, y}, Lanes{0, 1});
  Node* swapped = cmpbep_node_new_swizzle(b(), pair, {1, 0});
  EXPECT_EQ(cmpbep_address_lane(swapped, 0, 6), y);
  EXPECT_EQ(cmpbep_address_lane(swapped, 1, 6), x);
}

}  // namespace
}  // namespace quor::lir
