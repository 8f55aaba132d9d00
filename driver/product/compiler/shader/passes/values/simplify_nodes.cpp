// Simplifies every node once, operands before their users, and takes the width conversions off branch conditions.

#include <atomic>
#include <string>

#include "compiler/shader/lir/constant_fold.h"
#include "compiler/shader/lir/node_prefetch.h"
#include "compiler/shader/lir/printer.h"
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

namespace {

std::atomic<bool> walks_unchanged_functions{false};

void simplify_every_node(Function* function) {
  cmpbep_block_iter blocks;
  cmpbep_block_iter_init_rpo(function, blocks);
  cmpbep_block_node_arrays arrays(blocks);
  while (Block* block = cmpbep_block_iter_next(blocks)) {
    for (Node* node : prefetched(arrays.of(blocks))) {
      if (!node->block) continue;
      if (!node->users().empty() || node->pinned) cmpbep_node_simplify(node);
      // The rewrites go by use counts, so the dead must not linger.
      cmpbep_node_delete_if_dead(node);
    }
    if (!block->is_conditional()) continue;
    Node* const branch_condition = cmpbep_block_get_terminator_node(block);
    Node* condition = branch_condition;
    while (condition->op == CMPBE_OP_BWIDEN || condition->op == CMPBE_OP_BNARROW)
      condition = cmpbep_node_get_operand(condition, 0);
    if (condition != branch_condition) cmpbep_block_set_terminator_node(block, condition);
  }
}

}  // namespace

void cmpbep_simplify_nodes_walk_unchanged_functions(bool walk) { walks_unchanged_functions = walk; }

// Simplifying every node decides by the nodes and the control flow, which the node and block functions count in the
// function's edits, and by the stage flags. So when neither has changed since a walk that changed nothing, another walk
// would change nothing either, and the function is left as it is.
bool simplify_nodes(cmpbep_pass_context& pass) {
  Function* const function = pass.function;
  cmpbep_context_stage_flag_set(pass.context, Stage::AfterLateExpand, false);
  const uint32_t stages = pass.context.cmpbep_stage_flags.bits();
  const bool unchanged = function->simplified_at == function->edits && function->simplified_under == stages;
  const bool walks = !unchanged || walks_unchanged_functions;
  const std::string before = unchanged && walks ? cmpbep_function_print(function) : std::string();
  const uint64_t edits = function->edits;
  if (walks) simplify_every_node(function);
  if (unchanged && walks && (function->edits != edits || cmpbep_function_print(function) != before)) {
    _essl_error(pass.context.log, ErrorCode::InternalError, 0,
                "Internal compiler error: a function changed without counting the change, and its simplification "
                "would have been skipped\n");
    return false;
  }
  if (function->edits == edits) {
    function->simplified_at = edits;
    function->simplified_under = stages;
  }
  cmpbep_context_stage_flag_set(pass.context, Stage::AfterLateExpand, pass.context.late_expansion);
  return true;
}

}  // namespace quor
