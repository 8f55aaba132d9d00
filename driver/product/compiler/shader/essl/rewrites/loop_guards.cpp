// Has `while` and `for` loops test their condition on entry and then at the bottom.
#include "compiler/shader/essl/rewrites/rewrites.h"

namespace quor::essl {

// Rewrites loops from the inside out into GuardedLoop nodes, whose children are the initialiser,
// the entry test, the body, the step and the bottom test. A `while` loop has no initialiser or
// step and leaves those null.
void _essl_loop_guard_statement(essl_mempool& arena, essl_node* statement) {
  if (!statement || statement->is_expression() || statement->is(NodeKind::Switch)) return;
  for (essl_node* child : statement->children) _essl_loop_guard_statement(arena, child);
  if (statement->is(NodeKind::While)) {
    // The test now occurs twice, so the entry gets a clone and the two places share no nodes.
    essl_node* condition = statement->child(0);
    statement->children.assign(
        arena, {nullptr, _essl_node_clone_tree(arena, condition), statement->child(1), nullptr, condition});
  } else if (statement->is(NodeKind::For)) {
    essl_node* condition = statement->child(1);
    statement->children.assign(arena, {statement->child(0), _essl_node_clone_tree(arena, condition),
                                       statement->child(3), statement->child(2), condition});
  } else {
    return;
  }
  statement->kind = NodeKind::GuardedLoop;
}

void _essl_loop_guard_function(essl_mempool& arena, essl_symbol& function) {
  _essl_loop_guard_statement(arena, function.body);
}

}  // namespace quor::essl
