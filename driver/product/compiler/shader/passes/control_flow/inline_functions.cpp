// Replaces every call by a copy of its callee. Only the entry points are left.

#include <algorithm>
#include <ranges>

#include "compiler/shader/lir/call_order.h"
#include "compiler/shader/lir/clone.h"
#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/passes/control_flow/block_edits.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

void inline_call(Node* call) {
  Block* block = call->block;
  Function* callee = call->payload.callee;
  Block* continuation = cmpbep_block_split(block, call->next);

  cmpbep_clone_map map;
  const std::vector<Node*> body = cmpbep_function_node_array(callee);
  for (const Node* node : body) {
    if (node->op == CMPBE_OP_PARAMETER) map.nodes[node] = cmpbep_node_get_operand(call, node->payload.index);
  }
  cmpbep_function_compute_dominators(callee);
  cmpbep_block_clone_region(map, cmpbep_function_dominator_children(callee), callee->entry, block->function);
  Builder(block).jump(map(callee->entry));
  Builder(map(callee->exit)).jump(continuation);

  Block* entry = block->function->entry;
  for (Node* node : body) {
    if (node->op == CMPBE_OP_ALLOCA) cmpbep_node_move_to_block_end(map(node), entry);
  }
  while (!call->users().empty()) {
    Node* result = call->users().back();
    cmpbep_node_replace(
        result, map(cmpbep_node_get_operand(cmpbep_block_get_terminator_node(callee->exit), result->payload.index)));
  }
  cmpbep_node_delete(call);
  if (Block* first = block->successors()[0]; first->predecessors().size() == 1) absorb_successor(block);
}

}  // namespace

bool inline_functions(cmpbep_pass_context& pass) {
  if (!cmpbep_module_order_functions(pass.context)) return false;
  // Callees come first, so each is free of calls by the time it is copied.
  for (Function* function : pass.context.module->functions) {
    // From the end, so that splitting at a call moves only the nodes up to the next one.
    const std::vector<Node*> nodes = cmpbep_function_node_array(function);
    std::vector<Node*> calls;
    std::ranges::copy_if(nodes, std::back_inserter(calls), [](const Node* node) { return node->op == CMPBE_OP_CALL; });
    for (Node* call : calls | std::views::reverse) inline_call(call);
  }
  for (Function* function : pass.context.module->functions) {
    if (!function->is_entry_point) cmpbep_function_free_nodes(function);
  }
  return cmpbep_module_order_functions(pass.context);
}

}  // namespace quor
