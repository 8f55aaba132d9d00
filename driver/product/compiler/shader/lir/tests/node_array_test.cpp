#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "compiler/shader/lir/node_prefetch.h"
#include "compiler/shader/lir/tests/lir_test.h"
#include "compiler/shader/lir/verifier.h"

namespace quor::lir {
namespace {

using NodeArrays = LirTest;

// Every node of each block, block after block, in the order of the lists.
std::vector<Node*> listed(std::span<Block* const> blocks) {
  std::vector<Node*> nodes;
  for (const Block* block : blocks) {
    for (Node* node = block->first; node; node = node->next) nodes.push_back(node);
  }
  return nodes;
}

// Four blocks one after the other from the entry block, each with `constants` constants.
std::vector<Block*> four_blocks_of_constants(Function* function, unsigned constants = 3) {
  std::vector<Block*> chain{function->entry};
  for (unsigned index = 1; index < 4; ++index) chain.push_back(cmpbep_block_new(function));
  for (unsigned index = 0; index < chain.size(); ++index) {
    const Builder b(chain[index]);
    for (unsigned count = 0; count < constants; ++count) cmpbep_const_int(b, index * 10'000 + count);
    if (index + 1 < chain.size()) {
      b.jump(chain[index + 1]);
    } else {
      cmpbep_node_new_return(b);
    }
  }
  return chain;
}

// More blocks than are walked at once, of lengths that end the walks at different steps, some empty.
TEST_F(NodeArrays, ListBlockAfterBlockWhateverTheirLengths) {
  Function* function = new_function();
  std::vector<Block*> chain{function->entry};
  for (unsigned index = 1; index < 50; ++index) chain.push_back(cmpbep_block_new(function));
  for (unsigned index = 0; index < chain.size(); ++index) {
    const Builder b(chain[index]);
    const unsigned length = (index * 7) % 11;
    for (unsigned count = 0; count < length; ++count) cmpbep_const_int(b, index * 100 + count);
    ASSERT_EQ(chain[index]->node_count, length);
    if (index + 1 < chain.size()) {
      b.jump(chain[index + 1]);
    } else {
      cmpbep_node_new_return(b);
    }
  }
  ASSERT_EQ(cmpbep_function_verify(function), "");

  EXPECT_EQ(cmpbep_function_node_array(function), listed(chain));
  cmpbep_block_iter blocks;
  cmpbep_block_iter_init(function, blocks);
  const std::vector<Block*> newest_first(function->blocks.rbegin(), function->blocks.rend());
  EXPECT_EQ(cmpbep_block_iter_node_array(blocks), listed(newest_first));
  EXPECT_EQ(cmpbep_block_node_array(chain[9]), listed(std::span(&chain[9], 1)));
}

// A walk that adds a node to a later block and deletes one of another sees both lists as they are when it gets there.
TEST_F(NodeArrays, AWalkSeesTheListsThatItChanged) {
  Function* function = new_function();
  const std::vector<Block*> chain = four_blocks_of_constants(function);
  cmpbep_block_iter blocks;
  cmpbep_block_iter_init_rpo(function, blocks);
  cmpbep_block_node_arrays arrays(blocks);
  std::vector<std::vector<Node*>> seen;
  const Node* added = nullptr;
  const Node* deleted = chain[3]->first;
  while (cmpbep_block_iter_next(blocks)) {
    const std::span<Node* const> nodes = arrays.of(blocks);
    seen.emplace_back(nodes.begin(), nodes.end());
    if (seen.size() > 1) continue;
    added = cmpbep_const_int(Builder(chain[2]), 99);
    cmpbep_node_delete(chain[3]->first);
  }
  ASSERT_EQ(seen.size(), chain.size());
  for (unsigned index = 0; index < chain.size(); ++index) {
    const std::vector<Node*> now = cmpbep_block_node_array(chain[index]);
    EXPECT_EQ(seen[index], index == 0 ? seen[0] : now) << "block " << index;
  }
  EXPECT_EQ(std::ranges::count(seen[2], added), 1);
  EXPECT_EQ(std::ranges::count(seen[3], deleted), 0);
}

// Walks the chain after each of a few edits, in order and in reverse.
void later_walks_see_every_change(Function* function, const std::vector<Block*>& chain) {
  const auto walk_in_order = [&] {
    EXPECT_EQ(cmpbep_function_node_array(function), listed(chain));
    cmpbep_block_iter blocks;
    cmpbep_block_iter_init_rpo(function, blocks);
    EXPECT_EQ(cmpbep_block_iter_node_array(blocks), listed(chain));
  };
  const std::vector<std::pair<const char*, std::function<void()>>> edits{
      {"nothing", [] {}},
      {"a node added to the last block", [&] { cmpbep_const_int(Builder(chain[3]), 77); }},
      {"a node deleted from the first", [&] { cmpbep_node_delete(chain[0]->first); }},
      {"a node moved between blocks", [&] { cmpbep_node_move_before(chain[1]->first, chain[2]->first); }},
      {"a node moved in its block", [&] { cmpbep_node_move_before(chain[2]->first, chain[2]->last); }},
  };
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    edit();
    walk_in_order();
    walk_in_order();
  }
  cmpbep_block_iter newest_first;
  cmpbep_block_iter_init(function, newest_first);
  const std::vector<Block*> reversed(chain.rbegin(), chain.rend());
  EXPECT_EQ(cmpbep_block_iter_node_array(newest_first), listed(reversed));
  walk_in_order();
  cmpbep_const_int(Builder(chain[1]), 78);
  cmpbep_block_iter_init(function, newest_first);
  EXPECT_EQ(cmpbep_block_iter_node_array(newest_first), listed(reversed));
  walk_in_order();
}

// Walks one after another share the nodes that they copy while the lists stay as they were; each sees every change
// made between them, in any block, and a walk over other blocks or in another order is its own. In a function too
// large for the cache a walk takes the blocks that no change touched from the last one's copy, whatever their order.
TEST_F(NodeArrays, LaterWalksSeeEveryChangeMadeSinceTheLast) {
  for (const unsigned constants : {3u, 1'100u}) {
    SCOPED_TRACE(constants);
    Function* function = new_function();
    later_walks_see_every_change(function, four_blocks_of_constants(function, constants));
  }
}

// A search for opcodes gives the nodes of them that the array holds, in its order: whether they lie in the first
// blocks, which the search follows through their lists, beyond those, or some in a block that the entry does not reach,
// where the search never meets all that the function holds and reads to the end.
TEST_F(NodeArrays, ASearchForOpcodesGivesThoseOfTheArray) {
  for (const unsigned constants : {3u, 300u, 1'100u}) {
    SCOPED_TRACE(constants);
    Function* function = new_function();
    const std::vector<Block*> chain = four_blocks_of_constants(function, constants);
    const auto int_sum = [&](Block* block) {
      const Builder b(block);
      return b.iadd(cmpbep_const_int(b, 1), cmpbep_const_int(b, 2));
    };
    const Builder first = Builder::at_start(chain[0]);
    first.iadd(cmpbep_const_int(first, 3), cmpbep_const_int(first, 4));
    int_sum(chain[2]);
    const Builder third(chain[3]);
    third.fadd(cmpbep_const_float(third, kF32, 1.0), cmpbep_const_float(third, kF32, 2.0));
    int_sum(chain[3]);
    const std::vector<Node*> every = cmpbep_function_node_array(function);
    Block* unreached = cmpbep_block_new(function);

    const std::vector<std::vector<Opcode>> searches{
        {CMPBE_OP_IADD}, {CMPBE_OP_FADD, CMPBE_OP_IADD}, {CMPBE_OP_FMUL}, {CMPBE_OP_CONSTANT}};
    for (const bool with_unreached : {false, true}) {
      if (with_unreached) int_sum(unreached);
      for (const std::vector<Opcode>& ops : searches) {
        std::vector<Node*> expected;
        std::ranges::copy_if(every, std::back_inserter(expected),
                             [&](const Node* node) { return std::ranges::find(ops, node->op) != ops.end(); });
        EXPECT_EQ(cmpbep_function_nodes_of(function, ops), expected) << with_unreached << " " << ops.front();
      }
    }
  }
}

// A walk that asks for the records ahead gives the nodes of the array, each once and in order, whether it is shorter
// than the distance asked ahead, as long or longer, and whether the walk holds the array or borrows it.
TEST_F(NodeArrays, APrefetchingWalkGivesTheArrayInOrder) {
  Function* function = new_function();
  const Builder b(function->entry);
  std::vector<Node*> made;
  for (unsigned count = 0; count < 3 * kPrefetchDistance; ++count) made.push_back(cmpbep_const_int(b, count));
  for (const size_t length : {size_t{0}, size_t{1}, kPrefetchDistance, kPrefetchDistance + 1, made.size()}) {
    SCOPED_TRACE(length);
    const std::vector<Node*> nodes(made.begin(), made.begin() + static_cast<ptrdiff_t>(length));
    std::vector<Node*> borrowed;
    for (Node* node : prefetched(std::span<Node* const>(nodes))) borrowed.push_back(node);
    EXPECT_EQ(borrowed, nodes);
    std::vector<Node*> held;
    for (Node* node : prefetched(std::vector<Node*>(nodes))) held.push_back(node);
    EXPECT_EQ(held, nodes);
  }
}

}  // namespace
}  // namespace quor::lir
