#include "compiler/shader/essl/rewrites/rewrites.h"
#include "compiler/shader/essl/tree/ptrset.h"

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

// Starts listing the callees of a function that the walk has not entered yet. Out of memory, it throws std::bad_alloc
// as the arena does.
void _essl_callgraph_visit(std::vector<Visit>& path, essl_ptrset& entered, essl_symbol* function) {
  if (_essl_ptrset_contains(entered, function)) return;
  if (!_essl_ptrset_insert(entered, function)) throw std::bad_alloc();
  path.push_back(_essl_callgraph_collect_calls(function));
}

}  // namespace

bool _essl_find_static_recursion(essl_translation_unit& unit) {
  // A function that is entered but not listed yet is on the path.
  essl_ptrset entered;
  essl_ptrset listed;
  _essl_ptrset_init(entered, unit.arena);
  _essl_ptrset_init(listed, unit.arena);
  std::vector<Visit> path;
  _essl_callgraph_visit(path, entered, unit.entries[0]);
  bool recursive = false;
  while (!path.empty()) {
    Visit& visit = path.back();
    if (visit.next == visit.callees.size()) {
      if (!_essl_ptrset_insert(listed, visit.function)) throw std::bad_alloc();
      unit.functions.push_back(visit.function);
      path.pop_back();
      continue;
    }
    essl_symbol* callee = visit.callees[visit.next++];
    recursive |= _essl_ptrset_contains(entered, callee) && !_essl_ptrset_contains(listed, callee);
    _essl_callgraph_visit(path, entered, callee);
  }
  for (essl_symbol* function : {unit.entries[1], unit.store_vertex}) {
    if (function) unit.functions.push_back(function);
  }
  return recursive;
}

}  // namespace quor::essl
