#include "compiler/shader/essl/node.h"

namespace quor::essl {

essl_symbol* _essl_node_root_symbol(const essl_node& node) {
  const essl_node* root = &node;
  while (root->is_access()) root = root->child(0);
  return root->is(NodeKind::Variable) ? root->symbol : nullptr;
}

essl_node* NodeBuilder::node(NodeKind kind, int32_t position, std::initializer_list<essl_node*> children) {
  essl_node* result = arena_.make<essl_node>(arena_, kind, position);
  result->children = children;
  return result;
}

essl_node* NodeBuilder::operation(NodeKind kind, Op op, const essl_type* type,
                                  std::initializer_list<essl_node*> operands) {
  essl_node* result = node(kind, operands.size() ? (*operands.begin())->source_position : 0, operands);
  result->op = op;
  result->type = type;
  return result;
}

essl_node* NodeBuilder::variable(essl_symbol* symbol, int32_t position) {
  essl_node* result = node(NodeKind::Variable, position);
  result->symbol = symbol;
  result->type = symbol->type;
  return result;
}

essl_node* NodeBuilder::constant(const essl_type* type, std::span<const essl_value> values, int32_t position) {
  essl_node* result = node(NodeKind::Constant, position);
  result->type = type;
  result->values = values;
  return result;
}

essl_node* NodeBuilder::scalar_constant(const essl_type* type, essl_value value, int32_t position) {
  return constant(type, {arena_.make<essl_value>(value), 1}, position);
}

essl_node* NodeBuilder::int_constant(int64_t value, int32_t position) {
  return scalar_constant(essl_type_store::int_type(), essl_value::from_int(value), position);
}

essl_node* NodeBuilder::part(essl_node* aggregate, uint32_t index) {
  const essl_type* type = aggregate->type->part(index);
  if (aggregate->type->element) return binary(Op::Index, type, aggregate, int_constant(index));
  essl_node* result = operation(NodeKind::Unary, Op::Member, type, {aggregate});
  result->member = index;
  return result;
}

essl_node* NodeBuilder::splat(essl_node* vector, uint8_t component, unsigned count) {
  const essl_type* type = essl_type_store::with_vector_size(vector->type, count);
  essl_node* result = operation(NodeKind::Unary, Op::Swizzle, type, {vector});
  result->lanes.fill(component);
  return result;
}

essl_node* NodeBuilder::clone_tree(const essl_node* node) {
  if (!node) return nullptr;
  essl_node* result = arena_.make<essl_node>(*node);
  for (essl_node*& child : result->children) child = clone_tree(child);
  return result;
}

}  // namespace quor::essl
