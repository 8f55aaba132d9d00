// Comparisons and selects.

#include "compiler/shader/lir/equivalence.h"
#include "compiler/shader/passes/rewrite/rewriter.h"

namespace quor::lir {

namespace {

using enum Condition;

// The lane-wise comparisons with their reductions over all lanes and over any.
struct ComparisonFamily {
  Opcode lanewise;
  Opcode all;
  Opcode any;
};
constexpr ComparisonFamily kFamilies[] = {{CMPBE_OP_IEQ, CMPBE_OP_IEQ_ALL, CMPBE_OP_IEQ_ANY},
                                          {CMPBE_OP_FCMP, CMPBE_OP_FCMP_ALL, CMPBE_OP_FCMP_ANY},
                                          {CMPBE_OP_ICMP, CMPBE_OP_ICMP_ALL, CMPBE_OP_ICMP_ANY}};

const ComparisonFamily& comparison_family(Opcode op) {
  return kFamilies[op >= CMPBE_OP_ICMP ? 2 : op >= CMPBE_OP_FCMP ? 1 : 0];
}

// -x < 0  =>  x > 0            a + -b < 0  =>  a < b
Node* cmpbep_rewrite_negated_compare(const Rewrite& r) {
  const Condition condition = r.node->payload.condition;
  const Node* x = r.x();
  if (!is_zero(r.y())) return nullptr;
  // The most negative integer is its own negation, so only equality survives.
  if (Node* negated = condition <= NotEqual ? integer_negated(x) : nullptr) return r.b.clone(r.node, {negated, r.y()});
  if (Node* negated = under(CMPBE_OP_FNEG, x))
    return r.b.node(r.node->op, r.type, {negated, r.y()}, mirrored(condition));
  Node* subtrahend = x->op == CMPBE_OP_FADD && (condition == FloatGt || condition == FloatLt)
                         ? under(CMPBE_OP_FNEG, x->operand(1))
                         : nullptr;
  return subtrahend && subtrahend->type == x->operand(0)->type ? r.b.clone(r.node, {x->operand(0), subtrahend})
                                                               : nullptr;
}

// The booleans that a comparison gives for its lanes, if it only tests one: b == true, int(b) > 0.
Node* tested_boolean(const Rewrite& r) {
  const Condition condition = r.node->payload.condition;
  Node* x = r.x();
  if (x->type.is_bool()) {
    if ((!is_zero(r.y()) && !is_all_ones(r.y())) || condition > NotEqual) return nullptr;
    return (condition == Equal) == is_all_ones(r.y()) ? x : r.invert(x);
  }
  const bool is_mask = x->op == CMPBE_OP_BITCAST && x->operand(0)->type == x->type.as_bool() && x->type.is_int();
  if ((x->op != CMPBE_OP_B2I && !is_mask) || !is_zero(r.y())) return nullptr;
  const Condition is_set = is_mask ? SignedLt : SignedGt;
  if (condition == NotEqual || condition == UnsignedGt || condition == is_set) return x->operand(0);
  return condition == Equal || condition == UnsignedLe || condition == inverted(is_set, false) ? r.invert(x->operand(0))
                                                                                               : nullptr;
}

Node* rewrite_boolean_test(const Rewrite& r) {
  Node* lanes = tested_boolean(r);
  const ComparisonFamily& own = comparison_family(r.node->op);
  if (!lanes) return nullptr;
  if (r.node->op == own.lanewise) return r.b.resize(lanes, r.type.size);

  // all((a < b) == true)  =>  all(a < b)
  while (lanes->op == CMPBE_OP_BWIDEN || lanes->op == CMPBE_OP_BNARROW) lanes = lanes->operand(0);
  if (!cmpbep_opcode_is_comparison(lanes->op) || lanes->op != comparison_family(lanes->op).lanewise) return nullptr;
  const ComparisonFamily& inner = comparison_family(lanes->op);
  Node* reduced = r.b.node(r.node->op == own.all ? inner.all : inner.any, lanes->type.with_lanes(r.type.lanes),
                           lanes->operands, lanes->payload);
  return r.b.resize(reduced, r.type.size);
}

// a > b ? a : b  =>  max(a, b)
Node* select_as_bound(const Rewrite& r, const Node* comparison) {
  constexpr unsigned kDepth = 5;
  const auto matches = [&](unsigned first) {
    return cmpbep_node_equivalent(comparison->operand(first), r.x(), kDepth) &&
           cmpbep_node_equivalent(comparison->operand(1 - first), r.y(), kDepth);
  };
  if (!matches(0) && !matches(1)) return nullptr;
  const auto bound = [&](Opcode op) {
    return r.type.is_float() && !r.options.finite_math ? nullptr : r.b.op(op, r.x(), r.y());
  };
  switch (matches(0) ? comparison->payload.condition : mirrored(comparison->payload.condition)) {
    case Equal: return r.y();
    case NotEqual: return r.x();
    case FloatEq: return r.options.signed_zeros ? nullptr : r.y();
    case FloatNe: return r.options.signed_zeros ? nullptr : r.x();
    case SignedGe:
    case SignedGt: return bound(CMPBE_OP_SMAX);
    case SignedLe:
    case SignedLt: return bound(CMPBE_OP_SMIN);
    case UnsignedGe:
    case UnsignedGt: return bound(CMPBE_OP_UMAX);
    case UnsignedLe:
    case UnsignedLt: return bound(CMPBE_OP_UMIN);
    case FloatGe:
    case FloatGt: return bound(CMPBE_OP_FMAX_NUM);
    default: return bound(CMPBE_OP_FMIN_NUM);
  }
}

// x == x  =>  true        x < x  =>  false
Node* cmpbep_compare_self_fold(const Rewrite& r) {
  if (r.x() != r.y() || r.x()->type.is_float()) return nullptr;
  const Condition c = r.node->payload.condition;
  return r.b.boolean(r.type, c == Equal || c == SignedGe || c == SignedLe || c == UnsignedGe || c == UnsignedLe);
}

}  // namespace

Condition mirrored(Condition condition) {
  constexpr Condition kMirrors[] = {Equal,      NotEqual,   SignedLe,   SignedLt,   SignedGe, SignedGt,
                                    UnsignedLe, UnsignedLt, UnsignedGe, UnsignedGt, FloatEq,  FloatNe,
                                    FloatLe,    FloatLt,    FloatGe,    FloatGt};
  return kMirrors[static_cast<size_t>(condition)];
}

std::optional<Condition> inverted(Condition condition, bool ignore_nans) {
  constexpr Condition kOpposites[] = {NotEqual,   Equal,      SignedLt,   SignedLe,   SignedGt, SignedGe,
                                      UnsignedLt, UnsignedLe, UnsignedGt, UnsignedGe, FloatNe,  FloatEq,
                                      FloatLt,    FloatLe,    FloatGt,    FloatGe};
  if (condition >= FloatGe && !ignore_nans) return std::nullopt;
  return kOpposites[static_cast<size_t>(condition)];
}

Node* cmpbep_rewrite_comparison(const Rewrite& r) {
  if (Node* constant = cmpbep_compare_self_fold(r)) return constant;
  Node* result = cmpbep_rewrite_negated_compare(r);
  return result ? result : rewrite_boolean_test(r);
}

Node* cmpbep_rewrite_select(const Rewrite& r) {
  Node* condition = r.node->operand(2);
  Node* x = r.x();
  Node* y = r.y();
  if (x == y || cmpbep_const_lanes_equal(x, y)) return y;
  if (x->type != r.type || y->type != r.type) return nullptr;
  if (condition->op == CMPBE_OP_BITCAST && condition->operand(0)->type == condition->type.as_bool())
    return r.b.select(condition->operand(0), x, y);
  if (!condition->type.is_bool()) return nullptr;

  // c ? y + g : y  =>  y + (c ? g : 0)
  const bool adds = x->op == CMPBE_OP_IADD || (x->op == CMPBE_OP_FADD && !r.options.signed_zeros);
  if (adds && x->operand(0) == y && x->operand(1)->type == r.type)
    return r.b.op(x->op, y, r.b.select(condition, x->operand(1), r.b.zero(r.type)));
  if (condition->is_constant()) {
    Lanes sources;
    for (unsigned i = 0; i < r.type.lanes; ++i) sources[i] = !lane_of(condition, i);
    return r.b.combine(r.type, sources, {x, y});
  }
  return (condition->op == CMPBE_OP_FCMP || condition->op == CMPBE_OP_ICMP) && !r.type.is_pointer()
             ? select_as_bound(r, condition)
             : nullptr;
}

}  // namespace quor::lir
