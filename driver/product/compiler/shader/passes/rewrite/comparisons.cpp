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
// The order of the rows is the order that comparison_family indexes.
constexpr ComparisonFamily kFamilies[] = {{CMPBE_OP_IEQ, CMPBE_OP_IEQ_ALL, CMPBE_OP_IEQ_ANY},
                                          {CMPBE_OP_FCMP, CMPBE_OP_FCMP_ALL, CMPBE_OP_FCMP_ANY},
                                          {CMPBE_OP_ICMP, CMPBE_OP_ICMP_ALL, CMPBE_OP_ICMP_ANY}};

const ComparisonFamily& comparison_family(Opcode op) {
  // Relies on the opcodes of the three families following one another in the order IEQ, FCMP,
  // ICMP. Nothing checks that `op` is a comparison: whatever lies below FCMP counts as IEQ, so
  // callers must test first.
  return kFamilies[op >= CMPBE_OP_ICMP ? 2 : op >= CMPBE_OP_FCMP ? 1 : 0];
}

// -x < 0  =>  x > 0            a + -b < 0  =>  a < b
Node* cmpbep_rewrite_negated_compare(const Rewrite& r) {
  const Condition condition = r.node->payload.condition;
  const Node* x = r.x();
  if (!cmpbep_const_is_splat_by_kind(r.y(), 0)) return nullptr;
  // The most negative integer is its own negation, so only equality survives.
  if (Node* negated = condition <= NotEqual ? integer_negated(x) : nullptr) return r.b.clone(r.node, {negated, r.y()});
  // Negating both sides turns the order around, and zero stays equal to its negation. The opcode
  // is kept, so a reduction stays the same reduction.
  if (Node* negated = under(CMPBE_OP_FNEG, x))
    return r.b.node(r.node->op, r.type, {negated, r.y()}, mirrored(condition));
  // Only the strict orders survive infinities. For a = b = infinity the sum is a NaN, so `< 0` is
  // false, just as a < b is; `<= 0` would be false too, while a <= b is true. The condition is not
  // mirrored here, since b moves to the other side without a change of sign for a.
  Node* subtrahend = x->op == CMPBE_OP_FADD && (condition == FloatGt || condition == FloatLt)
                         ? under(CMPBE_OP_FNEG, cmpbep_node_get_operand(x, 1))
                         : nullptr;
  return subtrahend && subtrahend->type == cmpbep_node_get_operand(x, 0)->type
             ? r.b.clone(r.node, {cmpbep_node_get_operand(x, 0), subtrahend})
             : nullptr;
}

// The booleans that a comparison tests, and whether it asks for them or for their opposites.
struct TestedBooleans {
  Node* booleans;
  bool is_inverted;
};

// b == true, b != false.
std::optional<TestedBooleans> tested_boolean(const Rewrite& r) {
  const Condition condition = r.node->payload.condition;
  const bool is_true = cmpbep_const_is_splat_by_kind(r.y(), -1);
  // Equal and NotEqual are the first two conditions, so `> NotEqual` rules out all the orderings.
  if (!r.x()->type.is_bool() || (!is_true && !cmpbep_const_is_splat_by_kind(r.y(), 0)) || condition > NotEqual)
    return std::nullopt;
  // `== true` and `!= false` ask for the booleans themselves, `== false` and `!= true` for their
  // opposites. For `!= true`, the comparison is false != true, hence inverted.
  return TestedBooleans{r.x(), (condition == Equal) != is_true};
}

// int(b) > 0, (b as int) < 0: a converted boolean against zero.
std::optional<TestedBooleans> converted_boolean(const Rewrite& r) {
  const Condition condition = r.node->payload.condition;
  const Node* x = r.x();
  // A boolean reinterpreted as an integer with the same lanes and lane size is a mask, whose true
  // lanes are all ones.
  const bool is_mask = x->op == CMPBE_OP_BITCAST &&
                       cmpbep_node_get_operand(x, 0)->type == cmpbep_type_with_kind(x->type, lir::Kind::Bool) &&
                       x->type.is_int();
  if ((x->op != CMPBE_OP_B2I && !is_mask) || !cmpbep_const_is_splat_by_kind(r.y(), 0)) return std::nullopt;
  // A true mask lane reads as -1 and lies below zero, while B2I makes it 1, above zero. This
  // decides which signed order means "set".
  const Condition is_set = is_mask ? SignedLt : SignedGt;
  if (condition == NotEqual || condition == UnsignedGt || condition == is_set)
    return TestedBooleans{cmpbep_node_get_operand(x, 0), false};
  // Nothing unsigned lies below zero, so UnsignedLe is the same as Equal here. `inverted` has an
  // answer for each integer condition, so the optional it returns is not empty.
  if (condition == Equal || condition == UnsignedLe || condition == inverted(is_set, false))
    return TestedBooleans{cmpbep_node_get_operand(x, 0), true};
  // The remaining conditions do not depend on the boolean, such as B2I(b) < 0, and are left alone.
  return std::nullopt;
}

// The booleans can have another lane size than the comparison's result, so they are resized to it.
// An empty optional becomes null, which lets callers pass on what the matchers return.
Node* lanewise_tested(const Rewrite& r, std::optional<TestedBooleans> tested) {
  if (!tested) return nullptr;
  return r.b.resize(tested->is_inverted ? r.invert(tested->booleans) : tested->booleans, r.type.size);
}

// The reduction of the lane-wise comparison that gives the tested booleans, over the reduced comparison's lanes:
//
//   all((a < b) == true)  =>  all(a < b)        all((a < b) == false)  =>  all(a >= b)
Node* reduce_tested_comparison(const Rewrite& r, std::optional<TestedBooleans> tested) {
  if (!tested) return nullptr;
  Node* lanes = tested->booleans;
  while (lanes->op == CMPBE_OP_BWIDEN || lanes->op == CMPBE_OP_BNARROW) lanes = cmpbep_node_get_operand(lanes, 0);
  // A comparison that is already a reduction is refused, since its operands have lanes that its
  // result no longer tells apart.
  if (!cmpbep_opcode_is_comparison(lanes->op) || lanes->op != comparison_family(lanes->op).lanewise) return nullptr;
  // An ordered float comparison has no opposite among the conditions: NaNs fail both.
  const std::optional<Condition> condition =
      tested->is_inverted ? inverted(lanes->payload.condition, false) : lanes->payload.condition;
  if (!condition) return nullptr;
  const ComparisonFamily& inner = comparison_family(lanes->op);
  const bool is_all = r.node->op == comparison_family(r.node->op).all;
  // Whether it is all or any comes from the outer comparison, the family from the inner one:
  // all(int(a < b) != 0) on floats is an ICMP_ALL that becomes an FCMP_ALL. Unlike in a not around
  // a reduction, all and any are not exchanged, because the inversion happens inside, lane by
  // lane.
  Node* reduced = r.b.node(is_all ? inner.all : inner.any, cmpbep_type_with_lanes(lanes->type, r.type.lanes),
                           lanes->operands, *condition);
  return r.b.resize(reduced, r.type.size);
}

// x == x  =>  true        x < x  =>  false
Node* cmpbep_compare_self_fold(const Rewrite& r) {
  if (r.x() != r.y()) return nullptr;
  const Condition c = r.node->payload.condition;
  // The conditions that include equality hold for a value against itself, and the rest fail. This
  // is wrong for a NaN, so floats must be kept out by the caller.
  return cmpbep_const_bool_splat(r.b, r.type,
                                 c == Equal || c == SignedGe || c == SignedLe || c == UnsignedGe || c == UnsignedLe);
}

// A float is not equal to itself when it is a NaN, so only integers and booleans fold.
Node* cmpbep_rewrite_compare_self(const Rewrite& r) {
  return r.x()->type.is_float() ? nullptr : cmpbep_compare_self_fold(r);
}

// b == true  =>  b        b == false  =>  !b
Node* rewrite_boolean_compare(const Rewrite& r) { return lanewise_tested(r, tested_boolean(r)); }

Node* cmpbep_rewrite_reduced_bool_compare(const Rewrite& r) { return reduce_tested_comparison(r, tested_boolean(r)); }

// int(b) != 0  =>  b        int(b) == 0  =>  !b
Node* cmpbep_rewrite_icmp_of_bool(const Rewrite& r) { return lanewise_tested(r, converted_boolean(r)); }

// all(int(a < b) != 0)  =>  all(a < b)        all(int(a < b) == 0)  =>  all(a >= b)
Node* cmpbep_rewrite_reduced_int_compare(const Rewrite& r) { return reduce_tested_comparison(r, converted_boolean(r)); }

// a > b ? a : b  =>  max(a, b)
Node* select_as_bound(const Rewrite& r, const Node* comparison) {
  // Limits how deep the structural comparison of two nodes goes.
  constexpr unsigned kDepth = 5;
  // `first` is the operand of the comparison that matches the select's true value; the other
  // operand must match the false value.
  const auto matches = [&](unsigned first) {
    return cmpbep_node_equivalent(cmpbep_node_get_operand(comparison, first), r.x(), kDepth) &&
           cmpbep_node_equivalent(cmpbep_node_get_operand(comparison, 1 - first), r.y(), kDepth);
  };
  if (!matches(0) && !matches(1)) return nullptr;
  const auto bound = [&](Opcode op) {
    // With a NaN in b, a > b ? a : b gives b, which a numeric maximum need not do, so float bounds
    // need finite_math.
    return r.type.is_float() && !r.options.finite_math ? nullptr : r.b.op(op, r.x(), r.y());
  };
  // If the operands are crossed, as in b < a ? a : b, the mirrored condition reads a > b and the
  // cases below need handle just one order.
  switch (matches(0) ? comparison->payload.condition : mirrored(comparison->payload.condition)) {
    // For a == b ? a : b, either the values are equal or b is chosen, so the result is b both
    // times.
    case Equal: return r.y();
    case NotEqual: return r.x();
    // 0.0 and -0.0 compare equal but differ in sign, so one can stand for the other only when
    // signed zeros do not matter.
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

}  // namespace

// The condition that holds for (b, a) when this one holds for (a, b). It is not the opposite:
// SignedGe gives SignedLe, not SignedLt. The table is indexed by the value of the condition, so
// its order must follow the enumeration.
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
  // FloatEq and FloatNe are exact opposites even for NaNs and come before FloatGe. From there on,
  // 1 < NaN and 1 >= NaN are both false, so the opposite exists only if NaNs may be ignored.
  if (condition >= FloatGe && !ignore_nans) return std::nullopt;
  return kOpposites[static_cast<size_t>(condition)];
}

// The general rewrites for all comparisons go first, then those that see through booleans. IEQ
// compares booleans directly, while ICMP meets them converted to integers. Float comparisons have
// nothing further to try.
Node* cmpbep_rewrite_comparison(const Rewrite& r) {
  if (Node* constant = cmpbep_rewrite_compare_self(r)) return constant;
  if (Node* negated = cmpbep_rewrite_negated_compare(r)) return negated;
  switch (r.node->op) {
    case CMPBE_OP_IEQ: return rewrite_boolean_compare(r);
    case CMPBE_OP_IEQ_ALL:
    case CMPBE_OP_IEQ_ANY: return cmpbep_rewrite_reduced_bool_compare(r);
    case CMPBE_OP_ICMP: return cmpbep_rewrite_icmp_of_bool(r);
    case CMPBE_OP_ICMP_ALL:
    case CMPBE_OP_ICMP_ANY: return cmpbep_rewrite_reduced_int_compare(r);
    default: return nullptr;
  }
}

Node* cmpbep_rewrite_select(const Rewrite& r) {
  Node* condition = cmpbep_node_get_operand(r.node, 2);
  Node* x = r.x();
  Node* y = r.y();
  if (x == y || cmpbep_const_lanes_equal(x, y)) return y;
  if (x->type != r.type || y->type != r.type) return nullptr;
  // The condition is a boolean seen as an integer mask, so the boolean itself can choose.
  if (condition->op == CMPBE_OP_BITCAST &&
      cmpbep_node_get_operand(condition, 0)->type == cmpbep_type_with_kind(condition->type, lir::Kind::Bool))
    return r.b.select(cmpbep_node_get_operand(condition, 0), x, y);
  // Any other integer condition may mix bits of x and y within a lane, which the rewrites below do
  // not allow for.
  if (!condition->type.is_bool()) return nullptr;

  // c ? y + g : y  =>  y + (c ? g : 0)
  const bool adds = x->op == CMPBE_OP_IADD || (x->op == CMPBE_OP_FADD && !r.options.signed_zeros);
  // y must be the first operand of the sum; y as the second operand is not matched.
  if (adds && cmpbep_node_get_operand(x, 0) == y && cmpbep_node_get_operand(x, 1)->type == r.type)
    return r.b.op(x->op, y, r.b.select(condition, cmpbep_node_get_operand(x, 1), cmpbep_const_zero(r.b, r.type)));
  if (condition->is_constant()) {
    Lanes sources;
    // The negation turns true into 0, the index of x in {x, y}, and false into 1, the index of y.
    // A condition of (true, false) gives the sources (0, 1).
    for (unsigned i = 0; i < r.type.lanes; ++i) sources[i] = !lane_of(condition, i);
    return cmpbep_node_new_combine(r.b, r.type, sources, {x, y});
  }
  return (condition->op == CMPBE_OP_FCMP || condition->op == CMPBE_OP_ICMP) && !r.type.is_pointer()
             ? select_as_bound(r, condition)
             : nullptr;
}

}  // namespace quor::lir
