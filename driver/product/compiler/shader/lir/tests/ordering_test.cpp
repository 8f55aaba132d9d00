#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "compiler/shader/lir/clone.h"
#include "compiler/shader/lir/serial/tokens.h"
#include "compiler/shader/lir/serialize.h"
#include "compiler/shader/lir/tests/lir_test.h"
#include "compiler/shader/lir/verifier.h"

namespace quor::lir {
namespace {

class Ordering : public LirTest {
 protected:
  Ordering() : function_(new_function()), block_(function_->entry), b_(block_) {
    address_ = cmpbep_node_new0(b_, CMPBE_OP_UNDEFINED, cmpbep_type_make_pointer(Size::B32, Space::Shared));
    value_ = cmpbep_node_new0(b_, CMPBE_OP_UNDEFINED, kI32);
  }

  static std::vector<Node*> predecessors(const Node* node) {
    return {node->order_predecessors().begin(), node->order_predecessors().end()};
  }
  Function* function_;
  Block* block_;
  Builder b_;
  Node* address_;
  Node* value_;
};

// Side effects built in turn are chained in that order; an operation built between them is not.
TEST_F(Ordering, SideEffectsFollowTheOrderOfBuilding) {
  Node* first = b_.store(address_, value_, 4);
  Node* sum = b_.iadd(value_, value_);
  Node* second = b_.store(address_, sum, 4);
  EXPECT_FALSE(sum->pinned);
  EXPECT_TRUE(sum->order_predecessors().empty() && sum->order_successors().empty());
  EXPECT_EQ(predecessors(second), std::vector<Node*>{first});
  EXPECT_TRUE(first->order_predecessors().empty());
  EXPECT_EQ(block_->last, second);
}

// The chain is kept by block: a block that is built in stretches continues its own.
TEST_F(Ordering, EachBlockContinuesItsOwnChain) {
  Block* other = cmpbep_block_new(function_);
  Node* first = b_.store(address_, value_, 4);
  Node* elsewhere = Builder(other).store(address_, value_, 4);
  Node* third = b_.store(address_, value_, 4);
  EXPECT_EQ(predecessors(third), std::vector<Node*>{first});
  EXPECT_TRUE(elsewhere->order_predecessors().empty());
}

// A side effect built at a place between two others joins the chain there.
TEST_F(Ordering, ASideEffectBuiltInTheMiddleJoinsTheChainThere) {
  Node* first = b_.store(address_, value_, 4);
  Node* last = b_.store(address_, value_, 4);
  Node* middle = Builder::before(last).store(address_, value_, 4);
  EXPECT_EQ(predecessors(middle), std::vector<Node*>{first});
  EXPECT_TRUE(cmpbep_node_has_order_edge(middle, last));
  Node* after = b_.store(address_, value_, 4);
  EXPECT_EQ(predecessors(after), std::vector<Node*>{last});
}

// A side effect built at a place in front of a value made later keeps its place among the side effects: the value comes
// up in front of it, where a node without a side effect would move behind the value.
TEST_F(Ordering, ASideEffectBuiltInTheMiddleOnALaterValueKeepsItsPlace) {
  Node* first = b_.store(address_, value_, 4);
  Node* last = b_.store(address_, value_, 4);
  Node* later = b_.iadd(value_, value_);
  Node* middle = Builder::before(last).store(address_, later, 4);
  EXPECT_EQ(predecessors(middle), std::vector<Node*>{first});
  EXPECT_TRUE(cmpbep_node_has_order_edge(middle, last));
  EXPECT_LT(later->order, middle->order);
  EXPECT_LT(middle->order, last->order);
  cmpbep_node_new_return(b_);
  EXPECT_EQ(cmpbep_function_verify(function_), "");
}

// A pinned node that comes to use a value lying behind it moves behind that value, and the side effects that follow it
// come along behind it.
TEST_F(Ordering, APinnedNodeMovingBehindAValueTakesWhatFollowsIt) {
  Node* first = cmpbep_node_pin_in_place(b_.create(CMPBE_OP_IADD, kI32, {value_}));
  Node* second = b_.store(address_, value_, 4);
  ASSERT_TRUE(cmpbep_node_has_order_edge(first, second));
  Node* later = b_.iadd(value_, value_);
  cmpbep_node_set_operand(first, 1, later);
  EXPECT_LT(later->order, first->order);
  EXPECT_LT(first->order, second->order);
  cmpbep_node_new_return(b_);
  EXPECT_EQ(cmpbep_function_verify(function_), "");
}

// A pinned read that nobody uses goes, and what it followed still comes before what followed it. A store stays.
TEST_F(Ordering, DeadNodeRemovalBypassesADroppedRead) {
  Node* first = b_.store(address_, value_, 4);
  Node* read = b_.load(kI32, address_, 4);
  Node* stored = b_.store(address_, value_, 4);
  ASSERT_TRUE(read->pinned);
  cmpbep_function_remove_dead_nodes(function_);
  EXPECT_EQ(first->block, block_);
  EXPECT_EQ(stored->block, block_);
  EXPECT_EQ(predecessors(stored), std::vector<Node*>{first});
  // The block's last side effect was not the read, so the next store still follows the last store.
  EXPECT_EQ(predecessors(b_.store(address_, value_, 4)), std::vector<Node*>{stored});
}

// Deleting the block's last side effect hands the place to the one it followed.
TEST_F(Ordering, DeletingTheLastSideEffectHandsItsPlaceBack) {
  Node* first = b_.store(address_, value_, 4);
  cmpbep_node_delete(b_.load(kI32, address_, 4));
  EXPECT_EQ(predecessors(b_.store(address_, value_, 4)), std::vector<Node*>{first});
}

// A value that a node earlier in the block comes to use moves in front of it with the side effects it follows.
TEST_F(Ordering, HoistingAReadTakesTheSideEffectsItFollows) {
  Node* user = b_.iadd(value_, value_);
  Node* store = b_.store(address_, value_, 4);
  Node* read = b_.load(kI32, address_, 4);
  cmpbep_node_replace_operand(user, 1, read);
  EXPECT_LT(store->order, read->order);
  EXPECT_LT(read->order, user->order);
  cmpbep_node_new_return(b_);
  EXPECT_EQ(cmpbep_function_verify(function_), "");
}

// An edge added against the block's order moves the earlier node in front of the later one.
TEST_F(Ordering, AnOrderEdgeAgainstTheListMovesTheEarlierNode) {
  Node* first = b_.store(address_, value_, 4);
  Node* second = b_.store(address_, value_, 4);
  cmpbep_node_unpin(first);
  EXPECT_TRUE(second->order_predecessors().empty());
  cmpbep_node_add_order_edge(second, first);
  EXPECT_LT(second->order, first->order);
  cmpbep_node_new_return(b_);
  EXPECT_EQ(cmpbep_function_verify(function_), "");
}

// A pinned node moved to the end of another block follows that block's side effects; the block it left forgets it.
TEST_F(Ordering, MovingToABlockEndContinuesThatBlocksChain) {
  Block* other = cmpbep_block_new(function_);
  Node* there = Builder(other).store(address_, value_, 4);
  Node* first = b_.store(address_, value_, 4);
  Node* moved = b_.store(address_, value_, 4);
  cmpbep_node_move_to_block_end(moved, other);
  EXPECT_TRUE(cmpbep_node_has_order_edge(there, moved));
  EXPECT_EQ(predecessors(b_.store(address_, value_, 4)), std::vector<Node*>{first});
  EXPECT_EQ(predecessors(Builder(other).store(address_, value_, 4)), std::vector<Node*>{moved});
}

// A pinned node that goes to a block end where a side effect that follows it already lies stays in front of that one,
// whichever block it comes from: the chain must not turn into a loop.
TEST_F(Ordering, MovingToABlockEndKeepsWhatFollowsTheNodeBehindIt) {
  Block* other = cmpbep_block_new(function_);
  Node* first = b_.store(address_, value_, 4);
  Node* second = b_.store(address_, value_, 4);
  Node* third = b_.store(address_, value_, 4);
  cmpbep_node_move_to_block_end(first, block_);
  EXPECT_LT(first->order, second->order);
  EXPECT_FALSE(cmpbep_node_has_order_edge(third, first));

  Node* there = Builder(other).store(address_, value_, 4);
  cmpbep_node_move_to_block_end(third, other);
  cmpbep_node_move_to_block_end(second, other);
  EXPECT_LT(second->order, third->order);
  EXPECT_TRUE(cmpbep_node_has_order_edge(there, second));
  EXPECT_FALSE(cmpbep_node_has_order_edge(third, second));
  b_.jump(other);
  cmpbep_node_new_return(Builder(other));
  EXPECT_EQ(cmpbep_function_verify(function_), "");
}

// Splitting a block leaves the head's chain ending at the last side effect that stayed in it.
TEST_F(Ordering, SplittingABlockKeepsTheHeadsChain) {
  Node* first = b_.store(address_, value_, 4);
  Node* second = b_.store(address_, value_, 4);
  Node* third = b_.store(address_, value_, 4);
  Block* tail = cmpbep_block_split(block_, second);
  EXPECT_EQ(third->block, tail);
  EXPECT_EQ(predecessors(b_.store(address_, value_, 4)), std::vector<Node*>{first});
  EXPECT_EQ(predecessors(Builder(tail).store(address_, value_, 4)), std::vector<Node*>{third});
}

// Splitting moves the tail as one list, and leaves each node, count and chain as moving its nodes one by one to the
// new block's end leaves them: the blocks are built twice, and each split one way.
TEST_F(Ordering, SplittingABlockLeavesWhatMovingEachNodeLeaves) {
  enum class Made { Store, Load, Sum };
  struct Case {
    std::vector<Made> nodes;
    size_t split_at;
    bool unchained;
  };
  using enum Made;
  const Case cases[] = {
      {{Store, Sum, Load, Store, Sum, Store}, 2, false},
      {{Store, Sum, Load, Store, Sum, Store}, 1, true},
      {{Sum, Store, Sum, Sum}, 2, false},        // No side effect leaves.
      {{Sum, Sum, Store, Load, Sum}, 0, false},  // Every node leaves.
      {{Store, Load, Sum, Load, Store}, 4, false},
  };
  // The blocks in order, each as its nodes' opcodes, keys, pinning and ordering predecessors by place, then its counts,
  // then where a store built at its end would follow.
  const auto describe = [](const std::vector<Block*>& blocks) {
    std::vector<uint64_t> facts;
    const auto place = [&](const Node* node) {
      for (size_t index = 0; index < blocks.size(); ++index) {
        uint64_t at = 0;
        for (const Node* there : blocks[index]->nodes()) {
          if (there == node) return index << 32 | at;
          ++at;
        }
      }
      return ~uint64_t{0};
    };
    for (Block* block : blocks) {
      for (const Node* node : block->nodes()) {
        facts.insert(facts.end(), {uint64_t{node->op}, node->order, node->pinned});
        for (const Node* earlier : node->order_predecessors()) facts.push_back(place(earlier));
      }
      facts.insert(facts.end(), {block->node_count, block->list_edits, uint64_t{block->side_effects_chained}});
    }
    return facts;
  };
  for (const Case& test : cases) {
    std::array<Function*, 2> functions{new_function(), new_function()};
    std::array<std::vector<Block*>, 2> blocks;
    std::array<uint64_t, 2> edits;
    for (size_t copy = 0; copy < 2; ++copy) {
      Block* block = functions[copy]->entry;
      const Builder b(block);
      Node* address = cmpbep_node_new0(b, CMPBE_OP_UNDEFINED, cmpbep_type_make_pointer(Size::B32, Space::Shared));
      Node* value = cmpbep_node_new0(b, CMPBE_OP_UNDEFINED, kI32);
      if (test.unchained) cmpbep_block_unchain_side_effects(block);
      std::vector<Node*> made;
      for (const Made kind : test.nodes) {
        made.push_back(kind == Store  ? b.store(address, value, 4)
                       : kind == Load ? b.load(kI32, address, 4)
                                      : b.iadd(value, value));
      }
      Node* split = made[test.split_at];
      const uint64_t edits_before = functions[copy]->edits;
      Block* tail = nullptr;
      if (copy == 0) {
        tail = cmpbep_block_split(block, split);
      } else {
        tail = cmpbep_block_new(functions[copy]);
        while (split) cmpbep_node_move_to_block_end(std::exchange(split, split->next), tail);
        cmpbep_block_move_terminator(block, tail);
        Builder(block).jump(tail);
      }
      edits[copy] = functions[copy]->edits - edits_before;
      Builder(block).store(address, value, 4);
      Builder(tail).store(address, value, 4);
      blocks[copy] = {block, tail};
    }
    EXPECT_EQ(describe(blocks[0]), describe(blocks[1])) << "split at " << test.split_at;
    EXPECT_EQ(edits[0], edits[1]) << "split at " << test.split_at;
  }
}

// The serialised form keeps each pinned node's ordering predecessors in its block, also where a node follows two.
TEST_F(Ordering, TheSerialisedFormKeepsTheChain) {
  Node* first = b_.store(address_, value_, 4);
  b_.store(address_, value_, 4);
  Node* third = b_.store(address_, value_, 4);
  cmpbep_node_add_order_edge(first, third);
  cmpbep_node_new_return(b_);
  const std::vector<uint8_t> bytes = cmpbep_context_serialize(*context_);
  ASSERT_FALSE(bytes.empty());
  const ContextPtr read = cmpbep_context_deserialize(bytes, {.options = &options_});
  ASSERT_TRUE(read);
  // The stores, in block order, and for each the positions of the stores it follows.
  const auto chain = [](Function* function) {
    std::vector<Node*> stores;
    for (Node* node : function->entry->nodes()) {
      if (node->pinned) stores.push_back(node);
    }
    std::vector<std::vector<size_t>> follows;
    for (const Node* store : stores) {
      std::vector<size_t> positions;
      for (Node* earlier : store->order_predecessors())
        positions.push_back(std::ranges::find(stores, earlier) - stores.begin());
      std::ranges::sort(positions);
      follows.push_back(positions);
    }
    return follows;
  };
  const std::vector<std::vector<size_t>> expected = {{}, {0}, {0, 1}};
  EXPECT_EQ(chain(function_), expected);
  EXPECT_EQ(chain(cmpbep_function_find(*read, "main")), expected);
}

// A stream whose chain names a side effect twice, the node itself or a node not read yet is refused.
TEST_F(Ordering, TheReaderRefusesABrokenChain) {
  Node* first = b_.store(address_, value_, 4);
  b_.store(address_, value_, 4);
  cmpbep_node_add_order_edge(first, b_.store(address_, value_, 4));
  cmpbep_node_new_return(b_);
  const std::vector<uint8_t> bytes = cmpbep_context_serialize(*context_);
  // The third store's statement ends in "Pinned NodeId third After NodeId first After NodeId second", ids below 128.
  const std::vector<uint8_t> follows_two = {serial::Pinned, serial::NodeId, 0, serial::After, serial::NodeId, 0,
                                            serial::After,  serial::NodeId};
  const auto place =
      std::ranges::search(bytes, follows_two, [](uint8_t byte, uint8_t token) { return token == 0 || byte == token; });
  ASSERT_FALSE(place.empty());
  const size_t at = place.begin() - bytes.begin();
  const uint8_t third = bytes[at + 2];
  const uint8_t earliest = bytes[at + 5];
  ASSERT_TRUE(cmpbep_context_deserialize(bytes, {.options = &options_}));
  for (const uint8_t named : {earliest, third, static_cast<uint8_t>(third + 1)}) {
    std::vector<uint8_t> broken = bytes;
    broken[at + follows_two.size()] = named;
    EXPECT_FALSE(cmpbep_context_deserialize(broken, {.options = &options_})) << "names node " << unsigned{named};
  }
}

// Where a pass has redrawn a block's order, two side effects can both stand open at its end. The next one there follows
// both, and so does its twin in a copy of the function and in the function read back from its stream.
TEST_F(Ordering, ASideEffectAtTheEndOfARedrawnBlockFollowsEveryOpenOne) {
  b_.store(address_, value_, 4);
  Node* second = b_.store(address_, value_, 4);
  cmpbep_graph_remove_edges(*function_->node_graph, second, GraphDirection::Incoming, graph_kind_bit(kOrderKind));
  cmpbep_block_unchain_side_effects(block_);
  cmpbep_node_new_return(b_);
  const std::vector<uint8_t> bytes = cmpbep_context_serialize(*context_);
  Function* copy = cmpbep_function_clone("copy", function_);
  const ContextPtr read = cmpbep_context_deserialize(bytes, {.options = &options_});
  ASSERT_TRUE(read);
  for (Function* function : {function_, copy, cmpbep_function_find(*read, "main")}) {
    Block* block = function->entry;
    std::vector<Node*> stores;
    for (Node* node : block->nodes()) {
      if (node->pinned) stores.push_back(node);
    }
    ASSERT_EQ(stores.size(), 2u);
    Node* later = Builder(block).store(cmpbep_node_get_operand(stores[0], 0), cmpbep_node_get_operand(stores[0], 1), 4);
    std::vector<Node*> follows = predecessors(later);
    std::ranges::sort(follows);
    std::ranges::sort(stores);
    EXPECT_EQ(follows, stores);
    EXPECT_EQ(cmpbep_function_verify(function), "");
  }
}

// Two reads that follow the same side effects give the same value, also where one follows the other; a store between
// them makes them differ.
TEST_F(Ordering, PinnedReadsAgreeWhenTheyFollowTheSameSideEffects) {
  Node* store = b_.store(address_, value_, 4);
  Node* read = b_.load(kI32, address_, 4);
  Node* twin = Builder::before(read).load(kI32, address_, 4);
  ASSERT_TRUE(cmpbep_node_has_order_edge(twin, read));
  EXPECT_TRUE(cmpbep_node_same_order_preds(read, twin));
  Node* between = b_.store(address_, value_, 4);
  Node* later = b_.load(kI32, address_, 4);
  EXPECT_EQ(predecessors(later), std::vector<Node*>{between});
  EXPECT_FALSE(cmpbep_node_same_order_preds(read, later));
  EXPECT_FALSE(cmpbep_node_same_order_preds(store, b_.store(address_, value_, 4)));
}

}  // namespace
}  // namespace quor::lir
