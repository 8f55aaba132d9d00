// Replaces every call by a copy of its callee. Only the entry points are left.
//
// Calls are copied into the entry points alone, callers first: the calls that a copied body makes are copied in their
// turn. No other function grows on the way, so a chain of functions, each calling the next, costs its length rather
// than its square. What a shader asks for can still grow without bound, a call made twice in each of many nested
// functions, so the copying stops at a budget.
//
// The last call of a function takes the body itself: its blocks and nodes move into the caller, which then holds what a
// copy would have given, and the function is left empty. A shader's main function, called once by its entry point,
// costs no copy at all.

#include <algorithm>
#include <ranges>
#include <unordered_map>

#include "compiler/shader/lir/call_order.h"
#include "compiler/shader/lir/clone.h"
#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/passes/control_flow/block_edits.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

// The nodes that an entry point may reach through its calls, about 200 MB of them.
constexpr uint64_t kMaxInlinedNodes = uint64_t{1} << 20;

// The calls that each function's body holds still, over the whole module: a function whose last call is being
// inlined is needed no longer, so its body moves into the caller instead of being copied.
using CallCounts = std::unordered_map<const Function*, uint64_t>;

// Whether the copy would take every block: a body with blocks that its entry block does not reach is copied.
bool reaches_every_block(const Function* function) {
  return std::ranges::none_of(function->blocks,
                              [](const Block* block) { return block->postorder == Block::kUnreachable; });
}

// Appends the calls that the inlined body makes, so that its last one comes off the back first.
void inline_call(Node* call, std::vector<Node*>& calls, CallCounts& counts) {
  Block* block = call->block;
  Function* callee = call->payload.callee;
  Block* continuation = cmpbep_block_split(block, call->next);

  cmpbep_clone_map map;
  // Of the body, only these are handled one by one; the rest moves or is copied with its blocks.
  constexpr Opcode kHandled[] = {CMPBE_OP_PARAMETER, CMPBE_OP_CALL, CMPBE_OP_ALLOCA};
  const std::vector<Node*> handled = cmpbep_function_nodes_of(callee, kHandled);
  for (const Node* node : handled) {
    if (node->op == CMPBE_OP_PARAMETER) map.nodes[node] = cmpbep_node_get_operand(call, node->payload.index);
  }
  std::vector<Node*> results;
  if (const Node* returned = cmpbep_block_get_terminator_node(callee->exit)) {
    results.assign(returned->operands.begin(), returned->operands.end());
  }
  Block* const callee_entry = callee->entry;
  Block* const callee_exit = callee->exit;
  cmpbep_function_compute_dominators(callee);
  const bool last_call = --counts[callee] == 0 && !callee->is_entry_point && reaches_every_block(callee);
  if (last_call) {
    cmpbep_block_move_region(map, cmpbep_function_dominator_children(callee), callee_entry, block->function);
  } else {
    // A body of hundreds of thousands of nodes would have the map grow a few dozen times.
    map.nodes.reserve(cmpbep_function_node_array(callee).size());
    cmpbep_block_clone_region(map, cmpbep_function_dominator_children(callee), callee_entry, block->function);
  }
  for (Node* node : handled) {
    if (node->op != CMPBE_OP_CALL) continue;
    calls.push_back(map(node));
    if (!last_call) ++counts[node->payload.callee];
  }
  Builder(block).jump(map(callee_entry));
  Builder(map(callee_exit)).jump(continuation);

  Block* entry = block->function->entry;
  for (Node* node : handled) {
    if (node->op == CMPBE_OP_ALLOCA) cmpbep_node_move_to_block_end(map(node), entry);
  }
  while (!call->users().empty()) {
    Node* result = call->users().back();
    cmpbep_node_replace(result, map(results[result->payload.index]));
  }
  cmpbep_node_delete(call);
  if (Block* first = block->successors()[0]; first->predecessors().has_size(1)) absorb_successor(block);
}

std::vector<Node*> calls_of(Function* function) {
  constexpr Opcode kCall[] = {CMPBE_OP_CALL};
  return cmpbep_function_nodes_of(function, kCall);
}

uint64_t node_count(const Function* function) {
  uint64_t count = 0;
  for (const Block* block : function->blocks) count += block->node_count;
  return count;
}

// The last call first, so that splitting at a call moves only the nodes up to the next one.
bool inline_into(Function* entry, CallCounts& counts) {
  std::vector<Node*> calls = calls_of(entry);
  uint64_t nodes = node_count(entry);
  while (!calls.empty()) {
    Node* call = calls.back();
    calls.pop_back();
    nodes += node_count(call->payload.callee);
    if (nodes > kMaxInlinedNodes) return false;
    inline_call(call, calls, counts);
  }
  return true;
}

}  // namespace

bool inline_functions(cmpbep_pass_context& pass) {
  if (!cmpbep_module_order_functions(pass.context)) return false;
  CallCounts counts;
  for (Function* function : pass.context.module->functions) {
    for (const Node* call : calls_of(function)) ++counts[call->payload.callee];
  }
  for (Function* function : pass.context.module->functions) {
    if (function->is_entry_point && !inline_into(function, counts)) {
      _essl_error(pass.context.log, ErrorCode::InternalError, 0,
                  "Internal compiler error: with its calls replaced by their functions, the shader has more than %u "
                  "operations\n",
                  static_cast<unsigned>(kMaxInlinedNodes));
      return false;
    }
  }
  for (Function* function : pass.context.module->functions) {
    if (!function->is_entry_point) cmpbep_function_free_nodes(function);
  }
  return cmpbep_module_order_functions(pass.context);
}

}  // namespace quor
