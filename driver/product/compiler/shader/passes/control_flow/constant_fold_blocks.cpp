// Turns branches on constants into jumps, and removes what can no longer be reached.
//
// Only the values that decide the control flow are folded: the conditions of the branches and the values that flow
// into phis. One walk in reverse post-order folds a whole chain of unrolled iterations, because the phis of each block
// have lost their dead entries by the time its own condition is folded. A branch whose constant condition keeps it in a
// loop stays a branch, so that the loop keeps its way out.

#include <unordered_map>
#include <unordered_set>

#include "compiler/shader/lir/constant_fold.h"
#include "compiler/shader/passes/control_flow/block_edits.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

// What each value visited in this run folded to.
using FoldedValues = std::unordered_map<const Node*, Node*>;

// Folds a value's tree, operands first, and returns the value to use instead (the node itself when nothing folds). A
// phi of one incoming value gives way to that value.
Node* cmpbep_fold_value_tree(FoldedValues& folded, Node* node) {
  if (const auto known = folded.find(node); known != folded.end()) return known->second;
  if (node->is_phi() && node->operands.size() == 1 && node->operand(0) != node) {
    Node* value = node->operand(0);
    cmpbep_node_replace(node, value);
    return cmpbep_fold_value_tree(folded, value);
  }
  // A cycle through the phis of a loop meets the node itself.
  folded[node] = node;
  for (unsigned index = 0; index < node->operands.size(); ++index) {
    Node* operand = node->operand(index);
    Node* result = cmpbep_fold_value_tree(folded, operand);
    if (result != operand) cmpbep_node_set_operand(node, index, result);
  }
  Node* result = node->is_phi() ? node : cmpbep_fold_constant_node(node);
  folded[node] = result;
  return result;
}

void fold_incoming_values(FoldedValues& folded, Block* block) {
  for (Block* successor : block->successors) {
    for (Node* phi : successor->phis()) {
      for (unsigned index = 0; index < phi->operands.size(); ++index) {
        if (phi->incoming[index] != block) continue;
        Node* value = phi->operand(index);
        Node* result = cmpbep_fold_value_tree(folded, value);
        if (result != value) cmpbep_node_set_operand(phi, index, result);
      }
    }
  }
}

void fold_condition(FoldedValues& folded, Block* block) {
  // The block's terminator is one of the condition's users.
  if (Node* condition = cmpbep_block_get_terminator_node(block))
    cmpbep_node_replace_uses(condition, cmpbep_fold_value_tree(folded, condition));
}

// A branch on a constant becomes a jump to the target that it takes, when that lies ahead in the post-order.
void fold_constant_branch(Block* block) {
  const Node* condition = cmpbep_block_get_terminator_node(block);
  if (!block->is_conditional() || !condition->is_constant()) return;
  Block* taken = cmpbep_const_get_lane_int(condition) ? block->if_true() : block->if_false();
  if (taken->postorder < block->postorder) keep_only_successor(block, taken);
}

void cut_edges(Block* block) {
  if (block->successors.empty()) return;
  for (Block* successor : block->successors) cmpbep_edge_remove_phi_operands(block, successor);
  cmpbep_block_set_terminator(block, CMPBE_TERM_KIND_UNKNOWN, nullptr, nullptr);
}

}  // namespace

bool constant_fold_blocks(cmpbep_pass_context& pass) {
  if (cmpbep_pass_function_is_single_block(pass)) return true;
  FoldedValues folded;
  std::unordered_set<const Block*> reached{pass.function->entry};
  for (Block* block : cmpbep_blocks_in_reverse_postorder(pass.function)) {
    if (reached.contains(block)) {
      fold_incoming_values(folded, block);
      fold_condition(folded, block);
      fold_constant_branch(block);
      reached.insert(block->successors.begin(), block->successors.end());
    } else {
      cut_edges(block);
    }
    remove_trivial_phis(block);
  }
  cmpbep_function_legalize(pass.function);
  for (Block* block : cmpbep_blocks_in_reverse_postorder(pass.function)) remove_trivial_phis(block);
  return true;
}

}  // namespace quor
