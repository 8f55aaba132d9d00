// legalize_cfg makes every block reachable from the entry, and the exit reachable from every block:
//
//   loop: ...; jump loop   =>   loop: ...; branch true, loop, exit
//
// split_blocks cuts very long blocks into chains.

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/passes/control_flow/block_edits.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

// Afterwards the exit block can take new predecessors, which its operands do not dominate.
void cmpbep_exit_route_through_phis(Function* function) {
  Block* exit = function->exit;
  std::unordered_map<Node*, Node*> phis;
  for (Node* node : cmpbep_block_node_array(exit)) {
    for (unsigned i = 0; i < cmpbep_node_num_operands(node); ++i) {
      Node* value = cmpbep_node_get_operand(node, i);
      if (value->block == exit || value->block == function->entry) continue;
      Node*& phi = phis[value];
      if (!phi) {
        phi = Builder(exit).phi(value->type);
        for (Block* predecessor : exit->predecessors()) cmpbep_phi_add_incoming(phi, value, predecessor);
      }
      cmpbep_node_replace_operand(node, i, phi);
    }
  }
}

void cmpbep_block_add_exit_edge(Block* block) {
  if (block->is_conditional()) block = cmpbep_block_split_edge(block, block->if_false());
  Block* exit = block->function->exit;
  cmpbep_exit_route_through_phis(block->function);
  const Builder b(block);
  b.branch(cmpbep_const_bool_splat(b, kBool32, true), block->successors()[0], exit);
  for (Node* phi : exit->phis())
    cmpbep_phi_add_incoming(phi, cmpbep_node_new0(b, CMPBE_OP_UNDEFINED, phi->type), block);
}

// By post-order number, whether each block that the entry reaches gets to the exit block, which is exactly whether it
// has an immediate post-dominator, or is the exit block itself. The dominators must be current.
std::vector<bool> blocks_reaching_exit(const Function* function, size_t numbered) {
  std::vector<bool> reaches(numbered);
  Block* exit = function->exit;
  if (exit->postorder == Block::kUnreachable) return reaches;
  reaches[exit->postorder] = true;
  std::vector<Block*> pending{exit};
  while (!pending.empty()) {
    const Block* block = pending.back();
    pending.pop_back();
    for (Block* predecessor : block->predecessors()) {
      if (predecessor->postorder == Block::kUnreachable || reaches[predecessor->postorder]) continue;
      reaches[predecessor->postorder] = true;
      pending.push_back(predecessor);
    }
  }
  return reaches;
}

}  // namespace

// The blocks are offered the deepest first: once a latch has its exit edge, every block of its loop gets to the exit
// through it. Each edge changes the blocks that get to the exit, so the walk starts again after it. A block that has
// successors but never gets to the exit, all its edges leading back into its loop, gets an exit edge that is never
// taken; the exit block itself, were it to branch, would too. Which blocks get there is found by a walk back from the
// exit block, which a function of tens of thousands of blocks can afford after each pass that folds branches, where
// the post-dominators that tell the same would cost several times as much.
void cmpbep_function_legalize(Function* function) {
  // The walk that numbers the blocks for the dominators finds the unreachable ones too, which the removal then takes
  // from the numbering rather than walk the blocks again; the dominance of the others does not depend on them.
  cmpbep_function_compute_dominators(function);
  cmpbep_function_remove_unreachable_blocks(function);
  if (!function->exit) return;
  for (bool added = true; added;) {
    cmpbep_function_compute_dominators(function);
    const std::vector<Block*> order = cmpbep_cfg_number_blocks(function);
    const std::vector<bool> reaches_exit = blocks_reaching_exit(function, order.size());
    const auto is_endless = [&](const Block* block) {
      return !block->successors().empty() && (!reaches_exit[block->postorder] || block == function->exit);
    };
    const auto endless = std::ranges::find_if(order, is_endless);
    added = endless != order.end();
    if (added) cmpbep_block_add_exit_edge(*endless);
  }
}

bool legalize_cfg(cmpbep_pass_context& pass) {
  cmpbep_function_legalize(pass.function);
  return true;
}

bool split_blocks(cmpbep_pass_context& pass) {
  const uint64_t limit = std::max<uint64_t>(max_block_nodes(pass.context), 1);
  cmpbep_block_iter blocks;
  cmpbep_block_iter_init_rpo(pass.function, blocks);
  while (Block* block = cmpbep_block_iter_next(blocks)) {
    if (block->node_count <= limit) continue;
    size_t chunk = block->node_count;
    while (chunk > limit) chunk /= 2;
    // From the end, so that each node moves once.
    const std::vector<Node*> nodes = cmpbep_block_node_array(block);
    std::vector<Block*> parts{block};
    for (size_t start = (nodes.size() - 1) / chunk * chunk; start > 0 && !nodes[start]->is_phi(); start -= chunk) {
      parts.push_back(cmpbep_block_split(block, nodes[start]));
    }
    for (Block* part : parts) rebuild_memory_order(part, true);
    cmpbep_metadata_set_bool(pass.function->metadata, key::kDisableFbb);
  }
  return true;
}

}  // namespace quor
