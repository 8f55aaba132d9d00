// Makes the variant of a tessellation control shader for draws without indices: each vertex is its own index.

#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

bool reads_builtin(const Node* load, Opcode address_op, BuiltinId builtin) {
  return cmpbep_node_get_operand(load, 0)->op == address_op &&
         cmpbep_node_get_operand(load, 0)->payload.symbol->builtin == builtin;
}

// Null for a node that does not depend on the indices.
Node* without_indices(Node* node) {
  if (node->op == CMPBE_OP_INPUT_LOAD_INDEXED_U && reads_builtin(node, CMPBE_OP_SYMBOL_REF, BuiltinId::IndexBuffer))
    return cmpbep_node_get_operand(node, 1);
  if (node->op == CMPBE_OP_UNIFORM_LOAD && reads_builtin(node, CMPBE_OP_SYMBOL_BASE, BuiltinId::NonRmuBuffer) &&
      cmpbep_const_is_int_splat(cmpbep_node_get_operand(node, 1), static_cast<uint32_t>(DriverWord::IndexBias))) {
    return cmpbep_const_zero(Builder::before(node), node->type);
  }
  return nullptr;
}

}  // namespace

bool no_index_buffer_variant(cmpbep_pass_context& pass) {
  for (Node* node : cmpbep_function_node_array(pass.function)) {
    Node* replacement = node->block ? without_indices(node) : nullptr;
    if (!replacement) continue;
    cmpbep_node_replace(node, replacement);
    pass.changed = true;
  }
  return true;
}

}  // namespace quor
