#include <pthread.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "compiler/shader/lir/tests/lir_test.h"
#include "compiler/shader/lir/verifier.h"

namespace quor::lir {
namespace {

class Uses : public LirTest {
 protected:
  Uses() : function_(new_function()), b_(function_->entry) {}

  Node* value() { return cmpbep_const_int(b_, ++values_); }
  // The users of a node, newest use first, by their opcodes' order in `nodes`.
  static std::string users(const Node* node, std::initializer_list<const Node*> nodes) {
    std::string names;
    for (const Node* user : node->users()) {
      unsigned index = 0;
      for (const Node* candidate : nodes) {
        if (candidate == user) names += static_cast<char>('a' + index);
        ++index;
      }
    }
    return names;
  }

  Function* function_;
  Builder b_;
  uint64_t values_ = 0;
};

// Each operand has one record, and every change of operands keeps the records and the operands in step.
TEST_F(Uses, RecordsFollowEveryChangeOfOperands) {
  Node* x = value();
  Node* y = value();
  Node* z = value();
  Node* twice = b_.isub(x, x);
  Node* other = b_.iadd(x, y);
  EXPECT_EQ(users(x, {twice, other}), "baa");

  // Operands are added in index order; replacing one keeps its index.
  Node* built = b_.create(CMPBE_OP_IADD, kI32);
  cmpbep_node_set_operand(built, 0, z);
  cmpbep_node_set_operand(built, 1, y);
  EXPECT_EQ(cmpbep_node_num_operands(built), 2u);
  EXPECT_EQ(users(z, {built}), "a");
  cmpbep_node_replace_operand(built, 0, y);
  EXPECT_EQ(cmpbep_node_get_operand(built, 0), y);
  EXPECT_EQ(cmpbep_node_get_operand(built, 1), y);
  EXPECT_TRUE(z->users().empty());
  cmpbep_node_delete(built);

  cmpbep_node_replace_operand(twice, 1, y);
  EXPECT_EQ(cmpbep_node_get_operand(twice, 0), x);
  EXPECT_EQ(cmpbep_node_get_operand(twice, 1), y);
  EXPECT_EQ(users(x, {twice, other}), "ba");
  EXPECT_EQ(users(y, {twice, other}), "ab");

  cmpbep_node_swap_operands(twice);
  EXPECT_EQ(cmpbep_node_get_operand(twice, 0), y);
  EXPECT_EQ(cmpbep_node_get_operand(twice, 1), x);

  // The replaced node's records move in front of the replacement's own.
  Node* third = b_.imul(z, z);
  cmpbep_node_replace_uses(x, z);
  EXPECT_TRUE(x->users().empty());
  EXPECT_EQ(cmpbep_node_get_operand(twice, 1), z);
  EXPECT_EQ(cmpbep_node_get_operand(other, 0), z);
  EXPECT_EQ(users(z, {twice, other, third}), "bacc");

  cmpbep_node_new_return(b_);
  EXPECT_EQ(cmpbep_function_verify(function_), "");
}

// A node that comes to use a value lying behind it in its block moves right behind that value, and its own users
// there follow it.
TEST_F(Uses, AUserMovesBehindAnOperandThatLiesBehindIt) {
  Node* x = value();
  Node* built = b_.create(CMPBE_OP_IADD, kI32);
  Node* user = b_.create(CMPBE_OP_INEG, kI32);
  cmpbep_node_set_operand(user, 0, built);
  Node* between = value();
  Node* later = value();
  Node* last = value();
  cmpbep_node_set_operand(built, 0, x);
  EXPECT_LT(built->order, later->order);
  cmpbep_node_set_operand(built, 1, later);
  const std::vector<Node*> expected = {x, between, later, built, user, last};
  std::vector<Node*> nodes;
  for (Node* node : function_->entry->nodes()) nodes.push_back(node);
  EXPECT_EQ(nodes, expected);
  cmpbep_node_new_return(b_);
  EXPECT_EQ(cmpbep_function_verify(function_), "");
}

// Runs `body` on a thread with a stack of `bytes`.
void on_stack_of(size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  const auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// A chain of users as long as a large block follows its first link behind a value, and a chain of operands comes in
// front of a user, on a thread whose stack holds far fewer calls than the chain has links.
TEST_F(Uses, LongChainsMoveOnASmallStack) {
  constexpr size_t kLinks = 20000;
  constexpr size_t kStack = 128 * 1024;
  for (const bool hoist : {false, true}) {
    Function* function = new_function();
    const Builder b(function->entry);
    Node* one = cmpbep_const_int(b, 1);
    Node* first = b.iadd(one, one);
    Node* last = first;
    for (size_t i = 0; i < kLinks; ++i) last = b.iadd(last, one);
    Node* anchor = b.iadd(one, one);
    Node* user = Builder::before(first).iadd(one, one);
    on_stack_of(kStack, [&] {
      if (hoist) {
        cmpbep_node_replace_operand(user, 0, last);
      } else {
        cmpbep_node_move_after(anchor, first);
      }
    });
    EXPECT_EQ(function->entry->node_count, kLinks + 4) << hoist;
    EXPECT_EQ(hoist ? user->previous : first->previous, hoist ? last : anchor) << hoist;
    cmpbep_node_new_return(b);
    EXPECT_EQ(cmpbep_function_verify(function), "") << hoist;
  }
}

// However nodes come into a block, one behind the other at one place, each in front of the one before, at the end, at
// the start behind a phi, by turns at two places or anywhere, the block keeps them in the order of its list, also once
// the keys around them have been spread anew many times.
TEST_F(Uses, NodesKeepTheirOrderHoweverTheyComeIn) {
  enum class Place { BehindTheLastMade, InFrontOfTheLastMade, AtTheEnd, AtTheStart, ByTurns, Anywhere };
  constexpr size_t kNodes = 20000;
  std::mt19937 random(1);
  for (const Place place : {Place::BehindTheLastMade, Place::InFrontOfTheLastMade, Place::AtTheEnd, Place::AtTheStart,
                            Place::ByTurns, Place::Anywhere}) {
    Function* function = new_function();
    const Builder b(function->entry);
    b.phi(kI32);
    Node* one = cmpbep_const_int(b, 1);
    Node* first = b.iadd(one, one);
    Node* middle = b.iadd(one, one);
    Node* end = b.iadd(one, one);
    std::vector<Node*> made{first, middle, end};
    for (size_t i = 0; i < kNodes; ++i) {
      switch (place) {
        case Place::BehindTheLastMade: made.push_back(Builder::before(end).iadd(one, one)); break;
        case Place::InFrontOfTheLastMade: made.push_back(Builder::after(first).iadd(one, one)); break;
        case Place::AtTheEnd: made.push_back(b.iadd(one, one)); break;
        case Place::AtTheStart: made.push_back(cmpbep_const_int(Builder::at_start(function->entry), 2)); break;
        case Place::ByTurns: made.push_back(Builder::after(i % 2 ? first : middle).iadd(one, one)); break;
        case Place::Anywhere: made.push_back(Builder::before(made[random() % made.size()]).iadd(one, one)); break;
      }
    }
    EXPECT_EQ(function->entry->node_count, kNodes + 5);
    cmpbep_node_new_return(b);
    EXPECT_EQ(cmpbep_function_verify(function), "") << static_cast<int>(place);
  }
}

// Keys at the top of their range: a node appended behind the largest key, and nodes put in anywhere or appended after
// it, get keys in the order of the list.
TEST_F(Uses, NodesAtTheTopOfTheKeysKeepTheirOrder) {
  Node* one = value();
  Node* low = b_.iadd(one, one);
  Node* high = b_.iadd(one, one);
  one->order = UINT64_MAX - 3;
  low->order = UINT64_MAX - 1;
  high->order = UINT64_MAX;
  Node* appended = b_.iadd(one, one);
  EXPECT_LT(high->order, appended->order);
  std::mt19937 random(2);
  std::vector<Node*> made{low, high, appended};
  for (size_t i = 0; i < 5000; ++i) {
    made.push_back(Builder::before(made[random() % made.size()]).iadd(one, one));
    made.push_back(b_.iadd(one, one));
  }
  cmpbep_node_new_return(b_);
  EXPECT_EQ(cmpbep_function_verify(function_), "");
}

TEST_F(Uses, APhiLosingAnEntryKeepsTheOthersInOrder) {
  Block* join = cmpbep_block_new(function_);
  Block* sides[3];
  Node* values[3];
  Node* sum = b_.iadd(value(), value());
  b_.branch(cmpbep_node_new0(b_, CMPBE_OP_UNDEFINED, kBool32), sides[0] = cmpbep_block_new(function_),
            sides[1] = cmpbep_block_new(function_));
  Builder(sides[1]).branch(cmpbep_node_new0(Builder(sides[1]), CMPBE_OP_UNDEFINED, kBool32), join,
                           sides[2] = cmpbep_block_new(function_));
  Node* phi = Builder(join).phi(kI32);
  for (unsigned i = 0; i < 3; ++i) {
    values[i] = cmpbep_const_int(b_, i);
    if (i != 1) Builder(sides[i]).jump(join);
    cmpbep_phi_add_incoming(phi, values[i], sides[i]);
  }
  cmpbep_node_new_return(Builder(join));

  // A phi's values are told apart by their predecessors, not by an index.
  EXPECT_EQ(cmpbep_node_num_operands(phi), 0u);
  EXPECT_EQ(cmpbep_node_num_operands(sum), 2u);

  cmpbep_edge_remove(sides[1], join);
  cmpbep_phi_remove_incoming(phi, sides[1]);
  ASSERT_EQ(phi->operands.size(), 2u);
  EXPECT_EQ(cmpbep_phi_incoming_value(phi, sides[2]), values[2]);
  cmpbep_node_replace_operand(phi, 1, values[1]);
  EXPECT_EQ(cmpbep_phi_incoming_value(phi, sides[2]), values[1]);
  EXPECT_EQ(cmpbep_phi_incoming_value(phi, sides[0]), values[0]);
  EXPECT_TRUE(values[2]->users().empty());
}

// Whether each operand of the node has one use record, which names it.
bool records_match_operands(Node* node) {
  size_t records = 0;
  for (cmpbep_edge* use = node->first_edge(kUseKind, GraphDirection::Incoming); use; use = use->next_incoming) {
    const UseSlot index = cmpbep_use_operand_index(use);
    if (index >= node->operands.size() || node->operands[index] != use->source) return false;
    ++records;
  }
  return records == node->operands.size();
}

// Taking many entries out of a phi at once leaves what taking them out one at a time does: the same entries in the
// same order, each with its use record, and the values of those that went no longer used by it.
TEST_F(Uses, RemovingEntriesTogetherLeavesWhatRemovingEachInTurnDoes) {
  constexpr size_t kBlocks = 24;
  const struct {
    const char* what;
    std::vector<size_t> entries;  // The predecessor of each entry, by its place in `blocks`.
    std::vector<size_t> removed;
  } cases[] = {
      {"every other entry, last first", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 7, 5, 3, 1}},
      {"a block of three entries loses its first two", {0, 5, 1, 5, 2, 3, 5, 4}, {5, 2, 5}},
      {"all but one", {0, 1, 2, 3, 4, 5}, {0, 1, 2, 4, 5}},
      {"all", {3, 2, 1, 0}, {0, 1, 2, 3}},
      {"blocks that have no entry, and one named more often than it has entries", {0, 1, 2}, {7, 1, 1, 8}},
      {"one", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}, {11}},
  };
  Block* blocks[kBlocks];
  for (Block*& block : blocks) block = cmpbep_block_new(function_);
  // Two entries share each value, so that a value may lose one of its uses and keep the other.
  std::vector<Node*> values(kBlocks);
  for (Node*& node : values) node = value();
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    Node* one_by_one = Builder(blocks[0]).phi(kI32);
    Node* together = Builder(blocks[0]).phi(kI32);
    for (size_t entry = 0; entry < row.entries.size(); ++entry) {
      for (Node* phi : {one_by_one, together})
        cmpbep_phi_add_incoming(phi, values[entry / 2], blocks[row.entries[entry]]);
    }
    std::vector<const Block*> removed;
    for (size_t index : row.removed) {
      removed.push_back(blocks[index]);
      cmpbep_phi_remove_incoming(one_by_one, blocks[index]);
    }
    cmpbep_phi_remove_incoming_blocks(together, removed);

    EXPECT_TRUE(std::ranges::equal(together->incoming, one_by_one->incoming));
    EXPECT_TRUE(std::ranges::equal(together->operands, one_by_one->operands));
    EXPECT_TRUE(records_match_operands(together));
    for (const Node* node : values) {
      const auto uses_by = [&](const Node* phi) { return std::ranges::count(node->users(), phi); };
      EXPECT_EQ(uses_by(together), uses_by(one_by_one));
    }
  }
}

// Dead-node removal deletes what nothing uses and what only the deleted used, but keeps the stores.
TEST_F(Uses, DeadNodeRemovalFollowsTheOrphansToTheEnd) {
  Node* address = cmpbep_node_new_immediate(b_, 16, 4);
  Node* first = b_.iadd(value(), value());
  Node* second = b_.imul(first, first);
  Node* last = b_.isub(second, value());
  Node* stored = b_.fneg(cmpbep_const_float(b_, kF32, 2));
  b_.store(address, stored, 4);
  Node* unused_load = b_.load(kF32, address, 4);
  ASSERT_TRUE(unused_load->pinned);
  EXPECT_EQ(last->orphan_state, OrphanState::Listed);
  EXPECT_EQ(first->orphan_state, OrphanState::Kept);
  cmpbep_node_new_return(b_);

  cmpbep_function_remove_dead_nodes(function_);
  for (const Node* gone : {first, second, last, unused_load}) EXPECT_EQ(gone->block, nullptr);
  EXPECT_EQ(stored->block, function_->entry);
  EXPECT_EQ(function_->first_orphan, nullptr);
  EXPECT_EQ(cmpbep_function_verify(function_), "");

  // A node that loses its last user goes back on the list.
  Node* operand = value();
  Node* user = b_.fabs(cmpbep_const_float(b_, kF32, 1));
  cmpbep_node_replace_operand(user, 0, operand);
  EXPECT_EQ(operand->orphan_state, OrphanState::Kept);
  cmpbep_node_replace_operand(user, 0, cmpbep_const_float(b_, kF32, 3));
  EXPECT_EQ(operand->orphan_state, OrphanState::Listed);
}

// The verifier reads the orphan list itself, not only each node's word about it.
TEST_F(Uses, TheVerifierFindsAnOrphanListThatDisagreesWithItsNodes) {
  Node* first = value();
  Node* second = value();
  cmpbep_node_new_return(b_);
  ASSERT_EQ(function_->first_orphan, first);
  ASSERT_EQ(cmpbep_function_verify(function_), "");

  // A node that says it is listed but that the list skips.
  function_->first_orphan = second;
  second->orphan_previous = nullptr;
  EXPECT_NE(cmpbep_function_verify(function_).find("orphan list"), std::string::npos);
  function_->first_orphan = first;
  second->orphan_previous = first;

  // A deleted node left on the list.
  Node* gone = value();
  gone->orphan_state = OrphanState::Kept;
  cmpbep_node_delete(gone);
  gone->orphan_state = OrphanState::Listed;
  function_->last_orphan->orphan_next = gone;
  gone->orphan_previous = function_->last_orphan;
  gone->orphan_next = nullptr;
  function_->last_orphan = gone;
  EXPECT_NE(cmpbep_function_verify(function_).find("orphan list"), std::string::npos);
}

}  // namespace
}  // namespace quor::lir
