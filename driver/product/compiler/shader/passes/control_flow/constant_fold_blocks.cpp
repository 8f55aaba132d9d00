// Turns branches on constants into jumps, and removes what can no longer be reached.
//
// One walk in reverse post-order folds a whole chain of unrolled iterations, because the phis of each block have lost
// their dead entries by the time its own condition is folded.

#include <algorithm>

#include "compiler/shader/lir/constant_fold.h"
#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/passes/control_flow/block_edits.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

// Goes by the dominators from before the walk: taking edges away only adds to those.
bool is_cut_off(const Block* block) {
  return block != block->function->entry && std::ranges::all_of(block->predecessors, [&](const Block* other) {
           return cmpbep_block_dominates(block, other);
         });
}

void cut_edges(Block* block) {
  if (block->successors.empty()) return;
  for (Block* successor : block->successors) cmpbep_edge_remove_phi_operands(block, successor);
  cmpbep_block_set_terminator(block, CMPBE_TERM_KIND_UNKNOWN, nullptr, nullptr);
}

void fold_block(Block* block) {
  remove_trivial_phis(block);
  for (Node* node : block->nodes()) cmpbep_node_replace_uses(node, cmpbep_fold_constant_node(node));
  const Node* condition = cmpbep_block_get_terminator_node(block);
  if (block->is_conditional() && condition->is_constant()) {
    keep_only_successor(block, cmpbep_const_get_lane_int(condition) ? block->if_true() : block->if_false());
  }
}

}  // namespace

bool constant_fold_blocks(cmpbep_pass_context& pass) {
  if (cmpbep_pass_function_is_single_block(pass)) return true;
  cmpbep_function_compute_dominators(pass.function);
  for (Block* block : cmpbep_blocks_in_reverse_postorder(pass.function))
    is_cut_off(block) ? cut_edges(block) : fold_block(block);
  cmpbep_function_legalize(pass.function);
  for (Block* block : cmpbep_blocks_in_reverse_postorder(pass.function)) remove_trivial_phis(block);
  return true;
}

}  // namespace quor
