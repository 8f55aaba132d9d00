#include "compiler/shader/essl/rewrites/rewrites.h"

namespace quor::essl {
namespace {

// A function whose callees are being listed. The search keeps its own stack, since a chain of calls has no bound.
struct Visit {
  essl_symbol* function;
  std::vector<essl_symbol*> callees;
  size_t next = 0;
};

Visit _essl_callgraph_collect_calls(essl_symbol* function) {
  Visit visit = {function};
  for_each_node(function->body, [&](const essl_node& node) {
    if (node.is(NodeKind::Call)) visit.callees.push_back(node.symbol);
  });
  return visit;
}

}  // namespace

bool _essl_find_static_recursion(essl_translation_unit& unit) {
  enum class State { InProgress, Listed };
  std::unordered_map<const essl_symbol*, State> states;
  std::vector<Visit> path = {_essl_callgraph_collect_calls(unit.entries[0])};
  bool recursive = false;
  while (!path.empty()) {
    Visit& visit = path.back();
    if (visit.next == visit.callees.size()) {
      states[visit.function] = State::Listed;
      unit.functions.push_back(visit.function);
      path.pop_back();
      continue;
    }
    essl_symbol* callee = visit.callees[visit.next++];
    auto [entry, is_new] = states.emplace(callee, State::InProgress);
    if (is_new) path.push_back(_essl_callgraph_collect_calls(callee));
    recursive |= !is_new && entry->second == State::InProgress;
  }
  for (essl_symbol* function : {unit.entries[1], unit.store_vertex}) {
    if (function) unit.functions.push_back(function);
  }
  return recursive;
}

}  // namespace quor::essl
