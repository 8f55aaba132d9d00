// The peephole rewrites. Each returns what is to replace the node, or null when none of its rules applies. By the time
// they run, the constant operand of a commutative operation or a comparison is the second.
#pragma once

#include <optional>

#include "compiler/shader/passes/simplify.h"

namespace quor::lir {

// One node under rewriting.
struct Rewrite {
  explicit Rewrite(Node* node)
      : node(node), type(node->type), b(simplifying_builder(node)), options(node->context().options) {}

  Node* x() const { return cmpbep_node_get_operand(node, 0); }
  Node* y() const { return cmpbep_node_get_operand(node, 1); }
  // For a result that its own rule would rewrite again.
  Builder as_is() const { return Builder::before(node); }
  // The canonical form of a bitwise not.
  Node* invert(Node* value) const { return b.op(CMPBE_OP_NAND, value, value); }
  Node* const node;
  const Type type;
  const Builder b;
  const cmpbe_options& options;
};

// A constant of the type whose lane i is `lane(i)`, cut to the lane width.
template <typename Lane>
Node* cmpbep_const_from_lanes(const Builder& b, Type type, Lane lane) {
  uint64_t lanes[kMaxLanes];
  for (unsigned i = 0; i < type.lanes; ++i) lanes[i] = lane(i);
  return cmpbep_const_from_lanes64(b, type, lanes);
}

inline bool is_float(const Node* node, double value) { return cmpbep_const_is_float_splat(node, value); }
inline bool is_splat(const Node* node, uint64_t bits) { return cmpbep_const_get_splat(node) == bits; }
// A scalar constant serves every lane.
inline uint64_t lane_of(const Node* constant, unsigned lane) {
  return cmpbep_const_get_lane_int(constant, constant->type.lanes == 1 ? 0 : lane);
}

// Whether the node is a constant and `holds(bits, lane)` for all its lanes.
template <typename Predicate>
bool every_lane(const Node* node, Predicate holds) {
  if (!node->is_constant()) return false;
  for (unsigned i = 0; i < node->type.lanes; ++i) {
    if (!holds(cmpbep_const_get_lane_int(node, i), i)) return false;
  }
  return true;
}

// Whether the node is a constant all of whose lanes are `value`, read sign-extended from their width; for a boolean,
// whether every lane is true when `value` is not 0, and false when it is. The rules test for 0 and for -1 (all ones).
inline bool cmpbep_const_is_splat_by_kind(const Node* node, int64_t value) {
  if (!node->type.is_bool()) return cmpbep_const_is_int_splat(node, value);
  return every_lane(node, [&](uint64_t bits, unsigned) { return (bits != 0) == (value != 0); });
}

// The first operand of the node if it is this operation, else null.
inline Node* under(Opcode op, const Node* node) { return node->op == op ? cmpbep_node_get_operand(node, 0) : nullptr; }
inline bool has_constant_operand(Opcode op, const Node* node) {
  return node->op == op && cmpbep_node_get_operand(node, 1)->is_constant();
}
inline Node* through_swizzle(Node* node) {
  return node->op == CMPBE_OP_SWIZZLE ? cmpbep_node_get_operand(node, 0) : node;
}
// The y of 0 - y.
inline Node* integer_negated(const Node* node) {
  return node->op == CMPBE_OP_ISUB && cmpbep_const_is_splat_by_kind(cmpbep_node_get_operand(node, 0), 0)
             ? cmpbep_node_get_operand(node, 1)
             : nullptr;
}

// Whether a load or a store of the type moves its bits as they are, in one piece.
inline bool is_plain_memory_type(Type type) {
  return (type.is_int() || type.is_float()) && (type.lanes <= 4 || (type.lanes & (type.lanes - 1)) == 0);
}

// Applies to `value` the swizzles that lie between `top` and `bottom`; negations on the way are passed over.
Node* cmpbep_reassoc_path_apply(const Builder& b, const Node* top, const Node* bottom, Node* value);
// Walks from `top` through swizzles and negations to the first other node, and gives that node; its two operands,
// brought up through the path's swizzles, go to `a` and `c`.
const Node* cmpbep_reassoc_path_rebuild(const Builder& b, const Node* top, Node*& a, Node*& c);

// op(inner(a, c), inner(b, c))  =>  inner(outer(a, b), c)
Node* cmpbep_factor_common_operand(const Rewrite& r, Opcode inner, Opcode outer);
// The same with c at one place in each operand: at 1 - `position` in the first, at 1 - `twin_position` in the second.
Node* cmpbep_factor_common_operand_at(const Rewrite& r, Opcode inner, Opcode outer, unsigned position,
                                      unsigned twin_position);

// An operation on a combine with an identity or absorbing constant is done on the other lanes only.
Node* cmpbep_rewrite_combine_distribution(const Rewrite& r);

// The condition for exchanged operands, and the one for the opposite result where there is one.
Condition mirrored(Condition condition);
std::optional<Condition> inverted(Condition condition, bool ignore_nans);

Node* cmpbep_rewrite_conversion(const Rewrite& r);
Node* cmpbep_rewrite_bitcast(const Rewrite& r);
Node* cmpbep_rewrite_phi(const Rewrite& r);

Node* cmpbep_rewrite_iadd(const Rewrite& r);
Node* cmpbep_rewrite_isub(const Rewrite& r);
Node* cmpbep_rewrite_imul(const Rewrite& r);
Node* cmpbep_rewrite_shift(const Rewrite& r);
Node* cmpbep_rewrite_bitwise(const Rewrite& r);

Node* cmpbep_rewrite_fadd(const Rewrite& r);
Node* cmpbep_rewrite_fmul(const Rewrite& r);
Node* cmpbep_rewrite_dot(const Rewrite& r);
// Of the float operations with one value operand, and minimum, maximum and power.
Node* cmpbep_rewrite_float_function(const Rewrite& r);
Node* cmpbep_rewrite_float_special_values(const Rewrite& r);

Node* cmpbep_rewrite_comparison(const Rewrite& r);
Node* cmpbep_rewrite_select(const Rewrite& r);

Node* cmpbep_rewrite_swizzle(const Rewrite& r);
Node* cmpbep_rewrite_combine(const Rewrite& r);
Node* cmpbep_rewrite_extract(const Rewrite& r);
Node* cmpbep_rewrite_insert(const Rewrite& r);

}  // namespace quor::lir
