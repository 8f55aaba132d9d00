#include "compiler/shader/essl/rewrites/rewrites.h"

namespace quor::essl {

void _essl_loop_guard_statement(NodeBuilder& build, essl_node* statement) {
  if (!statement || statement->is_expression() || statement->is(NodeKind::Switch)) return;
  for (essl_node* child : statement->children) _essl_loop_guard_statement(build, child);
  if (statement->is(NodeKind::While)) {
    essl_node* condition = statement->child(0);
    statement->children = {nullptr, build.clone_tree(condition), statement->child(1), nullptr, condition};
  } else if (statement->is(NodeKind::For)) {
    essl_node* condition = statement->child(1);
    statement->children = {statement->child(0), build.clone_tree(condition), statement->child(3), statement->child(2),
                           condition};
  } else {
    return;
  }
  statement->kind = NodeKind::GuardedLoop;
}

void _essl_loop_guard_function(NodeBuilder& build, essl_symbol& function) {
  _essl_loop_guard_statement(build, function.body);
}

}  // namespace quor::essl
