#include <vector>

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

}  // namespace
}  // namespace quor::lir
