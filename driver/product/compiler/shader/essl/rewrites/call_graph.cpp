// Finds functions that reach themselves through a chain of calls, which the language forbids.
#include <array>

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

// Starts listing the callees of a function that the walk has not reached yet. Out of memory, it throws
// std::bad_alloc as the arena does.
void _essl_callgraph_visit(std::vector<Visit>& path, essl_ptrset& on_path, const essl_ptrset& listed,
                           essl_symbol* function) {
  if (_essl_ptrset_contains(on_path, function) || _essl_ptrset_contains(listed, function)) return;
  if (!_essl_ptrset_insert(on_path, function)) throw std::bad_alloc();
  path.push_back(_essl_callgraph_collect_calls(function));
}

}  // namespace

bool _essl_find_static_recursion(essl_translation_unit& unit) {
  // A function is listed once all its callees are, so the list puts callees first; a call to a function that is still
  // on the path closes a cycle.
  essl_ptrset on_path;
  essl_ptrset listed;
  _essl_ptrset_init(on_path, unit.arena);
  _essl_ptrset_init(listed, unit.arena);
  std::vector<Visit> path;
  _essl_callgraph_visit(path, on_path, listed, unit.entries[0]);
  bool recursive = false;
  while (!path.empty()) {
    Visit& visit = path.back();
    if (visit.next == visit.callees.size()) {
      _essl_ptrset_remove(on_path, visit.function);
      if (!_essl_ptrset_insert(listed, visit.function)) throw std::bad_alloc();
      path.pop_back();
      continue;
    }
    essl_symbol* callee = visit.callees[visit.next++];
    recursive |= _essl_ptrset_contains(on_path, callee);
    _essl_callgraph_visit(path, on_path, listed, callee);
  }
  const std::array<essl_symbol*, 2> called_by_the_driver = {unit.entries[1], unit.store_vertex};
  unit.functions.reserve(_essl_ptrset_count(listed) + called_by_the_driver.size());
  essl_ptrset_iter order;
  _essl_ptrset_iter_init(order, listed);
  while (void* function = _essl_ptrset_iter_next(order)) unit.functions.push_back(static_cast<essl_symbol*>(function));
  for (essl_symbol* function : called_by_the_driver) {
    if (function) unit.functions.push_back(function);
  }
  return recursive;
}

}  // namespace quor::essl
