// The order in which the functions of a module are compiled: callees first.
#include "compiler/shader/lir/call_order.h"

#include <unordered_map>
#include <vector>

#include "compiler/shader/lir/node_prefetch.h"

namespace quor {

using namespace lir;

namespace {

struct CallOrder {
  std::unordered_map<const Function*, bool> finished;  // False while the function's callees are being visited.
  std::vector<Function*> order;
};

// Appends the function after everything that it calls. False when the function is reached from itself.
bool cmpbep_function_order_visit(CallOrder& calls, Function* function) {
  if (const auto [entry, is_new] = calls.finished.try_emplace(function, false); !is_new) return entry->second;
  bool acyclic = true;
  // The count of calls tells without a walk that a function has no callees.
  if (cmpbep_function_holds(function, CMPBE_OP_CALL)) {
    // The lists of many blocks are followed at once: a function of many copied nodes has them far apart.
    cmpbep_block_iter blocks{{function->blocks.begin(), function->blocks.end()}, 0};
    for (const Node* node : prefetched(cmpbep_block_iter_node_array(blocks))) {
      if (node->op == CMPBE_OP_CALL) acyclic &= cmpbep_function_order_visit(calls, node->payload.callee);
    }
  }
  calls.finished[function] = true;
  calls.order.push_back(function);
  return acyclic;
}

}  // namespace

bool cmpbep_module_order_functions(Context& context) {
  CallOrder calls;
  bool acyclic = true;
  for (Function* function : context.module->functions) {
    if (function->is_entry_point) acyclic &= cmpbep_function_order_visit(calls, function);
  }
  context.module->functions.assign(calls.order.begin(), calls.order.end());
  return acyclic;
}

}  // namespace quor
