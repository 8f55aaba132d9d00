// Turns branches on constants into jumps, and removes what can no longer be reached.
//
// Only the values that decide the control flow are folded here: the conditions of the branches and the values that
// flow into phis; the node simplification passes fold the rest. One walk in reverse post-order folds a whole chain of
// unrolled iterations, because the phis of each block have lost their dead entries by the time its own condition is
// folded. A branch whose constant condition keeps it in a loop stays a branch, so that the loop keeps its way out.
// The edges out of the blocks found dead leave the phis of their targets together, when the walk reaches a target or
// a fold meets one of its phis: the join of a switch whose cases are found dead one at a time loses them in one walk.
//
//   bb1: branch (2 + 3 == 5) ? bb2 : bb3        bb1: jump bb2
//   bb2: jump bb4                          =>   bb2: jump bb4
//   bb3: jump bb4                               bb4: return x
//   bb4: v = phi(x from bb2, y from bb3)
//        return v

#include "compiler/shader/lir/constant_fold.h"
#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/passes/control_flow/block_edits.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

// Folds the expression trees of values, each node once a run. A node carries the run's stamp from the moment its fold
// begins, and the result of its fold once that ends; until it ends, meeting it again (a phi of a loop reaches itself)
// gives the node itself. A phi whose block has cut edges noted in `cuts` loses their entries before it is folded.
class cmpbep_value_folder {
 public:
  cmpbep_value_folder(Function* function, PhiEntryCuts& cuts) : stamp_(function->node_stamps), cuts_(cuts) {}

  // The value to use in place of `node`: the node itself when nothing folds.
  Node* cmpbep_fold_value_tree(Node* node) {
    if (cmpbep_stamp_carries(node, stamp_)) return met_again(node);
    cmpbep_stamp_mark(node, stamp_);
    if (node->is_phi()) cuts_.apply(node->block);
    node->walk_result = nullptr;
    Node* result = node->is_phi() && node->operands.size() == 1 ? fold_single_choice(node) : fold_operation(node);
    node->walk_result = result;
    return result;
  }

 private:
  Node* met_again(Node* node) {
    if (node->walk_result) return node->walk_result;
    ++reentries_;
    return node;
  }

  // A phi of one incoming value gives way to it. Where the value depends on the phi, which only code that nothing
  // reaches can do, the phi stays: replacing it would make the value its own operand. A tree that meets an open node
  // may depend on the phi, for the nodes that were open before it lead to it; the phi then stays.
  Node* fold_single_choice(Node* phi) {
    const size_t reentries = reentries_;
    Node* value = cmpbep_fold_value_tree(cmpbep_node_get_operand(phi, 0));
    if (value == phi || reentries_ != reentries) return phi;
    cmpbep_node_replace(phi, value);
    return value;
  }

  Node* fold_operation(Node* node) {
    for (unsigned index = 0; index < node->operands.size(); ++index) {
      Node* operand = cmpbep_node_get_operand(node, index);
      Node* result = cmpbep_fold_value_tree(operand);
      if (result != operand) cmpbep_node_replace_operand(node, index, result);
    }
    return node->is_phi() ? node : cmpbep_fold_constant_node(node);
  }

  ScopedStamp stamp_;
  PhiEntryCuts& cuts_;
  size_t reentries_ = 0;  // How often a node whose fold had begun and not ended was met again.
};

// The values that flow from the block into the phis of its successors, each of which has one entry for it.
void fold_outgoing_values(cmpbep_value_folder& folder, PhiEntries& entries, Block* block) {
  for (Block* successor : block->successors()) {
    for (Node* phi : successor->phis()) {
      const std::optional<size_t> index = entries.find(phi, block);
      if (!index) continue;
      Node* value = cmpbep_node_get_operand(phi, *index);
      Node* result = folder.cmpbep_fold_value_tree(value);
      if (result != value) cmpbep_node_replace_operand(phi, *index, result);
    }
  }
}

void fold_condition(cmpbep_value_folder& folder, Block* block) {
  Node* condition = cmpbep_block_get_terminator_node(block);
  if (!condition) return;
  Node* result = folder.cmpbep_fold_value_tree(condition);
  if (result == condition) return;
  // The block's terminator is one of the condition's users.
  cmpbep_node_replace_uses(condition, result);
  cmpbep_block_set_terminator_node(block, result);
}

// A branch on a constant becomes a jump to the target that it takes, when that lies ahead in the post-order.
void fold_constant_branch(Block* block) {
  if (!block->is_conditional()) return;
  const Node* condition = cmpbep_block_get_terminator_node(block);
  if (!condition->is_constant()) return;
  Block* taken = cmpbep_const_get_lane_int(condition) ? block->if_true() : block->if_false();
  if (taken->postorder < block->postorder) keep_only_successor(block, taken);
}

void cut_edges(PhiEntryCuts& cuts, Block* block) {
  if (block->successors().empty()) return;
  for (Block* successor : block->successors()) cuts.add(block, successor);
  cmpbep_block_set_terminator(block, CMPBE_TERM_KIND_UNKNOWN, nullptr, nullptr);
}

}  // namespace

bool constant_fold_blocks(cmpbep_pass_context& pass) {
  if (cmpbep_pass_function_is_single_block(pass)) return true;
  cmpbep_function_compute_dominators(pass.function);
  {
    const ScopedStamp reached(pass.function->block_stamps);
    cmpbep_stamp_mark(pass.function->entry, reached);
    PhiEntryCuts cuts;
    cmpbep_value_folder folder(pass.function, cuts);
    PhiEntries entries;
    cmpbep_block_iter blocks;
    cmpbep_block_iter_init_rpo(pass.function, blocks);
    while (Block* block = cmpbep_block_iter_next(blocks)) {
      cuts.apply(block);
      if (cmpbep_stamp_carries(block, reached)) {
        fold_outgoing_values(folder, entries, block);
        fold_condition(folder, block);
        fold_constant_branch(block);
        for (Block* successor : block->successors()) cmpbep_stamp_mark(successor, reached);
        remove_trivial_phis(block);
      } else {
        // Its phis stay until the block goes: in code that nothing reaches, a phi's one value may depend on the phi.
        cut_edges(cuts, block);
      }
    }
    cuts.apply_all();
  }
  cmpbep_function_legalize(pass.function);
  cmpbep_block_iter blocks;
  cmpbep_block_iter_init_rpo(pass.function, blocks);
  while (Block* block = cmpbep_block_iter_next(blocks)) remove_trivial_phis(block);
  return true;
}

}  // namespace quor
