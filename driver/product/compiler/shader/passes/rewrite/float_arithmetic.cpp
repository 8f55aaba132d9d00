// Float sums, products and dot products, as far as the options on zeros, infinities and rounding allow.

#include <algorithm>
#include <cmath>

#include "compiler/shader/lir/equivalence.h"
#include "compiler/shader/passes/rewrite/rewriter.h"

namespace quor::lir {

namespace {

// (s + t) + -t  =>  s            -(s + t) + s  =>  -t
Node* cancel_terms(const Rewrite& r, const Node* plain, const Node* negation) {
  // `negated` is null if the second term is no negation, and then the loop does not run.
  const Node* negated = under(CMPBE_OP_FNEG, negation);
  for (unsigned i = 0; negated && i < 2; ++i) {
    // With `plain` as 5 + 3 and the other term as -3, the addend that is left is 5. Rounding could
    // have changed the original sum, which is why the caller asks for unsafe_math.
    if (plain->op == CMPBE_OP_FADD && cmpbep_node_get_operand(plain, i) == negated)
      return cmpbep_node_get_operand(plain, 1 - i);
    if (negated->op == CMPBE_OP_FADD && cmpbep_node_get_operand(negated, i) == plain)
      return r.b.fneg(cmpbep_node_get_operand(negated, 1 - i));
  }
  return nullptr;
}

// x + -x, where x is one of two constants
Node* cancel_select(const Rewrite& r, const Node* x, const Node* negation) {
  if (under(CMPBE_OP_FNEG, negation) != x || x->op != CMPBE_OP_BITSELECT ||
      !cmpbep_node_get_operand(x, 0)->is_constant() || !cmpbep_node_get_operand(x, 1)->is_constant())
    return nullptr;
  // Each constant is subtracted from itself rather than replaced by zero, so an infinity still
  // gives a NaN: a choice of 2 or infinity becomes a choice of 0 or NaN. This keeps the rewrite
  // valid without any option.
  Node* if_true = r.b.fsub(cmpbep_node_get_operand(x, 0), cmpbep_node_get_operand(x, 0));
  return r.b.clone(x, {if_true, r.b.fsub(cmpbep_node_get_operand(x, 1), cmpbep_node_get_operand(x, 1)),
                       cmpbep_node_get_operand(x, 2)});
}

// float(c) * a + (1 - float(c)) * l * g  =>  c ? a : l * g
Node* boolean_mix(const Rewrite& r) {
  // Operand 0 is followed on both sides: to float(c) in the first product, and through two nested
  // products to 1 - float(c) in the second. Factors in another order are not matched.
  const Node* weight = under(CMPBE_OP_FMUL, r.x());
  const Node* scaled = under(CMPBE_OP_FMUL, r.y());
  const Node* other_weight = scaled ? under(CMPBE_OP_FMUL, scaled) : nullptr;
  // Both weights have to be the same swizzle, so that one set of lanes can select for both terms.
  if (!weight || !other_weight || weight->op != CMPBE_OP_SWIZZLE || !cmpbep_node_same_operation(weight, other_weight))
    return nullptr;
  Node* condition = under(CMPBE_OP_B2F, cmpbep_node_get_operand(weight, 0));
  const Node* complement = cmpbep_node_get_operand(other_weight, 0);
  if (!condition || complement->op != CMPBE_OP_FADD || !is_float(cmpbep_node_get_operand(complement, 1), 1))
    return nullptr;
  const Node* negated = under(CMPBE_OP_FNEG, cmpbep_node_get_operand(complement, 0));
  // Both weights must come from the very same condition node.
  if (!negated || under(CMPBE_OP_B2F, negated) != condition) return nullptr;
  // The swizzle moves from the float weight to the condition, to give one bool for each lane of
  // the result.
  Node* lanes = cmpbep_node_new_swizzle(r.b, cmpbep_type_with_lanes(condition->type, r.type.lanes),
                                        weight->payload.lanes, condition);
  return r.b.select(lanes, cmpbep_node_get_operand(r.x(), 1),
                    r.b.fmul(cmpbep_node_get_operand(scaled, 1), cmpbep_node_get_operand(r.y(), 1)));
}

// (p * rcp(a)) * rcp(b)  =>  p * rcp(a * b)
Node* merge_reciprocals(const Rewrite& r) {
  const Node* product = r.x();
  // The divisors get multiplied, which a small format bears badly: at 16 bits 300 * 300 is beyond
  // 65504, although both reciprocals are representable.
  if (r.type.size != Size::B32 || product->op != CMPBE_OP_FMUL) return nullptr;
  Node* first = under(CMPBE_OP_FRCP, cmpbep_node_get_operand(product, 1));
  Node* second = under(CMPBE_OP_FRCP, r.y());
  if (!first || !second || first->type != r.type || second->type != r.type) return nullptr;
  // One reciprocal replaces two: with a = 2 and b = 4, p * 0.5 * 0.25 becomes p * rcp(8).
  return r.b.fmul(cmpbep_node_get_operand(product, 0), r.b.op(CMPBE_OP_FRCP, r.b.fmul(first, second)));
}

// (p * rcp(v.xxxx)) * k  =>  p * (rcp(v.x) * k).xxxx
Node* scalar_reciprocal(const Rewrite& r) {
  const std::optional<uint64_t> factor = cmpbep_const_get_splat(r.y());
  if (r.type.lanes == 1 || r.x()->op != CMPBE_OP_FMUL || !factor) return nullptr;
  // The reciprocal may be either factor of the inner product; `1 - i` is then the other one, p.
  for (unsigned i = 0; i < 2; ++i) {
    const Node* splat = under(CMPBE_OP_FRCP, cmpbep_node_get_operand(r.x(), i));
    if (!splat || splat->op != CMPBE_OP_SWIZZLE || !splat->payload.lanes.defined(0)) continue;
    const unsigned lane = splat->payload.lanes[0];
    // All lanes must repeat lane 0, since one scalar reciprocal is going to serve them all.
    if (splat->payload.lanes != cmpbep_lanes_splat(lane, r.type.lanes)) continue;
    // The reciprocal and its product with the factor are done on one lane, and the result is
    // spread only for the last product.
    Node* scale = r.b.fmul(r.b.op(CMPBE_OP_FRCP, r.b.lane(cmpbep_node_get_operand(splat, 0), lane)),
                           cmpbep_const_splat(r.b, cmpbep_type_with_lanes(r.type, 1), *factor));
    return r.b.fmul(cmpbep_node_get_operand(r.x(), 1 - i), r.b.resize_lanes(scale, r.type.lanes));
  }
  return nullptr;
}

// saturate(v) * infinity  =>  v > 0 ? infinity : NaN
Node* infinity_times_clamped(const Rewrite& r) {
  const Node* clamp = through_swizzle(r.x());
  const bool has_bounds =
      clamp->op == CMPBE_OP_FCLAMP && cmpbep_const_all_positive_finite(cmpbep_node_get_operand(clamp, 2));
  // With both bounds positive and finite the clamped value is too, and its product with infinity
  // is infinity in each lane.
  if (has_bounds && cmpbep_const_all_positive_finite(cmpbep_node_get_operand(clamp, 1))) return r.y();
  // What remains must be able to reach zero but not go below it: zero times infinity is a NaN, and
  // a value above zero gives infinity.
  if (clamp->op != CMPBE_OP_FSAT && !(has_bounds && is_float(cmpbep_node_get_operand(clamp, 1), 0))) return nullptr;
  Node* value = cmpbep_node_get_operand(clamp, 0);
  if (value->op == CMPBE_OP_FMUL && cmpbep_const_all_positive_finite(cmpbep_node_get_operand(value, 1)))
    value = cmpbep_node_get_operand(value, 0);
  // The comparison looks at the value below the clamp, so the swizzle above the clamp has to be
  // applied to it again.
  value = cmpbep_reassoc_path_apply(r.b, r.x(), clamp, value);
  return r.b.select(r.b.compare(Condition::FloatGt, value, cmpbep_const_zero_like(r.b, value)), r.y(),
                    cmpbep_const_float(r.b, r.type, NAN));
}

// Follows one lane to the node that supplies it, and on through absolute values, since |0| is 0. A
// lane whose source cannot be traced counts as not zero. The test is by value, so -0 passes as
// well.
bool cmpbep_lane_is_constant_zero(Node* node, unsigned lane) {
  const cmpbep_lane_source source = cmpbep_node_trace_lane(node, lane);
  if (!source.node) return false;
  if (source.node->op == CMPBE_OP_FABS)
    return cmpbep_lane_is_constant_zero(cmpbep_node_get_operand(source.node, 0), source.lane);
  return source.node->is_constant() && cmpbep_const_get_lane_double(source.node, source.lane) == 0;
}

// The dot product of the operands' lanes that have their bit in the mask.
Node* cmpbep_dot_product_masked(const Rewrite& r, uint32_t mask) {
  if (!mask) return cmpbep_const_zero(r.b, r.type);
  Lanes kept;
  unsigned count = 0;
  // The mask 0b1011 keeps lanes 0, 1 and 3 and gives a product of three lanes. Both operands use
  // the same list, so the pairs stay together.
  for (unsigned i = 0; i < r.x()->type.lanes; ++i) {
    if (mask >> i & 1) kept[count++] = i;
  }
  Node* first = cmpbep_node_new_swizzle(r.b, cmpbep_type_with_lanes(r.x()->type, count), kept, r.x());
  return r.b.dot(first, cmpbep_node_new_swizzle(r.b, first->type, kept, r.y()));
}

Node* drop_zero_lanes(const Rewrite& r) {
  uint32_t mask = 0;
  for (unsigned i = 0; i < r.x()->type.lanes; ++i) {
    if (!cmpbep_lane_is_constant_zero(r.x(), i) && !cmpbep_lane_is_constant_zero(r.y(), i)) mask |= 1u << i;
  }
  // A full mask returns null, so that cmpbep_rewrite_dot can go on to its other rewrites.
  return mask == r.x()->type.all_lanes() ? nullptr : cmpbep_dot_product_masked(r, mask);
}

// Whether the user gives the same for both zeros.
bool ignores_sign_of_zero(const Node* user) {
  return user->op == CMPBE_OP_FSAT || user->op == CMPBE_OP_FSAT_POS ||
         (user->op == CMPBE_OP_FCLAMP && cmpbep_const_is_splat_by_kind(cmpbep_node_get_operand(user, 1), 0));
}

}  // namespace

Node* cmpbep_rewrite_fadd(const Rewrite& r) {
  // The sign bit alone: at 16 bits 0xffff >> 1 is 0x7fff, and one more is 0x8000.
  const uint64_t negative_zero = (r.type.lane_ones() >> 1) + 1;
  // x + -0 is x for both zeros, but -0 + +0 is +0, so only -0 may go when signs count.
  if (r.options.signed_zeros ? is_splat(r.y(), negative_zero) : is_float(r.y(), 0)) return r.x();
  if (r.x()->type != r.type || r.y()->type != r.type) return nullptr;
  // Either term may be the negated one, so both orders are tried.
  for (const auto& [plain, negation] : {std::pair(r.x(), r.y()), std::pair(r.y(), r.x())}) {
    if (Node* result = r.options.unsafe_math ? cancel_terms(r, plain, negation) : nullptr) return result;
    if (Node* result = cancel_select(r, plain, negation)) return result;
  }
  // Chains of sums grow on the left.
  if (r.x()->op != CMPBE_OP_FADD && r.y()->op == CMPBE_OP_FADD) cmpbep_node_swap_operands(r.node);
  Node* result = cmpbep_rewrite_float_special_values(r);
  return result ? result : boolean_mix(r);
}

Node* cmpbep_rewrite_fmul(const Rewrite& r) {
  // Both options are needed: infinity * 0 is a NaN, and -2 * 0 is -0.
  if (is_float(r.y(), 0) && r.options.finite_math && !r.options.signed_zeros) return r.y();
  if (is_float(r.y(), 1)) return r.x();
  if (is_float(r.y(), -1)) return r.b.fneg(r.x());
  // The rules below build new nodes from both operands, so a scalar that stands for all lanes is
  // turned away here. Those above merely pass an operand on or negate it.
  if (r.x()->type != r.type || r.y()->type != r.type) return nullptr;
  Node* result = is_float(r.y(), INFINITY) ? infinity_times_clamped(r) : nullptr;
  // A constant factor can be folded into a scalar reciprocal; any other factor may itself be a
  // reciprocal to merge.
  if (!result && r.options.unsafe_math) result = r.y()->is_constant() ? scalar_reciprocal(r) : merge_reciprocals(r);
  return result ? result : cmpbep_rewrite_float_special_values(r);
}

Node* cmpbep_rewrite_dot(const Rewrite& r) {
  Node* x = r.x();
  Node* y = r.y();
  if (x->type.lanes == 1) return r.b.fmul(x, y);
  if (Node* result = drop_zero_lanes(r)) return result;
  // The factor moves over to the constant side, where the two constants meet: dot(a * 2, 3)
  // becomes dot(a, 6). The products round differently, hence unsafe_math.
  if (r.options.unsafe_math && y->is_constant() && has_constant_operand(CMPBE_OP_FMUL, x))
    return r.b.dot(cmpbep_node_get_operand(x, 0), r.b.fmul(y, cmpbep_node_get_operand(x, 1)));

  Node* negated_x = under(CMPBE_OP_FNEG, x);
  Node* negated_y = under(CMPBE_OP_FNEG, y);
  // The two signs cancel in each product, so this needs no option.
  if (negated_x && negated_y) return r.b.dot(negated_x, negated_y);
  if (!negated_x && !negated_y) return nullptr;
  // When the terms cancel, -1 + 1 is +0, but -(1 + -1) is -0. With signed zeros all users must
  // therefore ignore the sign. A node without users is refused explicitly, because all_of is true
  // for an empty list.
  if (r.options.signed_zeros &&
      (r.node->users().empty() || !std::ranges::all_of(r.node->users(), ignores_sign_of_zero)))
    return nullptr;
  // The negation moves from the operand to the result.
  return r.b.fneg(negated_x ? r.b.dot(negated_x, y) : r.b.dot(x, negated_y));
}

}  // namespace quor::lir
