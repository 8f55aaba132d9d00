// Simplifies every node once, operands before their users, and takes the width conversions off branch conditions.

#include "compiler/shader/lir/constant_fold.h"
#include "compiler/shader/lir/node_prefetch.h"
#include "compiler/shader/passes/passes.h"
#include "compiler/shader/passes/simplify.h"
#include "cutils/scope_guard.h"

namespace quor {

using namespace lir;

Node* cmpbep_node_simplify(Node* node) {
  // Rewrites simplify what they build, and a long chain of them must not exhaust the stack.
  constexpr unsigned kMaxNesting = 24;
  thread_local unsigned nesting = 0;
  ++nesting;
  const ScopeGuard leave([] { --nesting; });

  Node* result = cmpbep_node_canonicalize(node);
  if (result == node) result = cmpbep_fold_constant_node(node);
  if (result == node && nesting <= kMaxNesting) result = cmpbep_rewrite_node(node);
  cmpbep_node_replace_uses(node, result);
  return result;
}

bool simplify_nodes(cmpbep_pass_context& pass) {
  cmpbep_context_stage_flag_set(pass.context, Stage::AfterLateExpand, false);
  cmpbep_block_iter blocks;
  cmpbep_block_iter_init_rpo(pass.function, blocks);
  cmpbep_block_node_arrays arrays(blocks);
  while (Block* block = cmpbep_block_iter_next(blocks)) {
    for (Node* node : prefetched(arrays.of(blocks))) {
      if (!node->block) continue;
      if (!node->users().empty() || node->pinned) cmpbep_node_simplify(node);
      // The rewrites go by use counts, so the dead must not linger.
      cmpbep_node_delete_if_dead(node);
    }
    if (!block->is_conditional()) continue;
    Node* condition = cmpbep_block_get_terminator_node(block);
    while (condition->op == CMPBE_OP_BWIDEN || condition->op == CMPBE_OP_BNARROW)
      condition = cmpbep_node_get_operand(condition, 0);
    cmpbep_block_set_terminator_node(block, condition);
  }
  cmpbep_context_stage_flag_set(pass.context, Stage::AfterLateExpand, pass.context.late_expansion);
  return true;
}

}  // namespace quor
