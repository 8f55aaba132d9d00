// Functions that undo or repeat one another, clamps to the ranges that are free on the GPU, and small powers.

#include <algorithm>
#include <cmath>

#include "compiler/shader/lir/fold.h"
#include "compiler/shader/passes/rewrite/rewriter.h"

namespace quor::lir {

namespace {

// rcp(sqrt(x))  =>  rsqrt(x), also through a swizzle and a clamp at zero
Node* rewrite_reciprocal(const Rewrite& r) {
  const Node* root = through_swizzle(r.x());
  // Marks where the swizzle path from r.x() ends. `root` may go one step further, past the clamp,
  // but the path that is replayed has to stop here.
  const Node* swizzled = root;
  const bool is_clamped = root->op == CMPBE_OP_FSAT_POS;
  if (is_clamped) root = cmpbep_node_get_operand(root, 0);
  if (root->op != CMPBE_OP_FSQRT) return nullptr;
  Node* result =
      cmpbep_reassoc_path_apply(r.b, r.x(), swizzled, r.b.op(CMPBE_OP_FRSQ, cmpbep_node_get_operand(root, 0)));
  return is_clamped ? r.b.op(CMPBE_OP_FSAT_POS, result) : result;
}

// Tells whether the node's operation yields whole numbers, which a further rounding leaves as they
// are.
bool is_integral(const Node* node) {
  constexpr Opcode kIntegral[] = {CMPBE_OP_B2F,   CMPBE_OP_S2F,    CMPBE_OP_U2F,  CMPBE_OP_FROUND, CMPBE_OP_FROUNDEVEN,
                                  CMPBE_OP_FCEIL, CMPBE_OP_FFLOOR, CMPBE_OP_SIGN, CMPBE_OP_FTRUNC};
  return std::ranges::count(kIntegral, node->op);
}

Node* rewrite_rounding(const Rewrite& r) {
  Node* source = through_swizzle(r.x());
  // floor(ceil(v)) is ceil(v), also with a swizzle in between. r.x() is returned rather than
  // `source`, to keep that swizzle.
  if (is_integral(source)) return r.x();
  // Without a swizzle there is nothing to move, and a source with more lanes than the result would
  // make the rounding wider.
  if (source == r.x() || source->type.lanes > r.type.lanes) return cmpbep_rewrite_float_special_values(r);
  // Rounds before the swizzle: floor(v.xxyy) becomes floor(v).xxyy, which rounds two lanes in
  // place of four.
  return cmpbep_node_new_swizzle(r.b, r.type, r.x()->payload.lanes, r.b.op(r.node->op, source));
}

// The caller has already found the upper bound 1, so the lower bound picks the clamp: 0 gives the
// range 0 to 1, and -1 gives -1 to 1. Any other bound returns null.
Node* clamp_below_one(const Rewrite& r, Node* value, const Node* low) {
  return is_float(low, 0)    ? r.b.op(CMPBE_OP_FSAT, value)
         : is_float(low, -1) ? r.b.op(CMPBE_OP_FSAT_SIGNED, value)
                             : nullptr;
}

Node* rewrite_maximum(const Rewrite& r) {
  const Node* x = r.x();
  // For a NaN the order of the two bounds can decide the outcome, so this form, with the minimum
  // innermost, requires finite_math.
  const bool is_below_one =
      r.options.finite_math && x->op == CMPBE_OP_FMIN_NUM && is_float(cmpbep_node_get_operand(x, 1), 1);
  if (Node* result = is_below_one ? clamp_below_one(r, cmpbep_node_get_operand(x, 0), r.y()) : nullptr) return result;
  // A maximum with zero becomes FSAT_POS, and this is the form in which rewrite_minimum meets it
  // again.
  return is_float(r.y(), 0) ? r.b.op(CMPBE_OP_FSAT_POS, r.x()) : nullptr;
}

Node* rewrite_minimum(const Rewrite& r) {
  const Node* x = r.x();
  if (!is_float(r.y(), 1)) return nullptr;
  // min(max(v, 0), 1) arrives here with its inner part already written as FSAT_POS, so that is
  // matched besides the plain maximum.
  if (x->op == CMPBE_OP_FSAT_POS) return r.b.op(CMPBE_OP_FSAT, cmpbep_node_get_operand(x, 0));
  return x->op == CMPBE_OP_FMAX_NUM ? clamp_below_one(r, cmpbep_node_get_operand(x, 0), cmpbep_node_get_operand(x, 1))
                                    : nullptr;
}

// Raises x by repeated squaring. The exponent must be at least 1, since 0 would recurse without
// end. For 6 it builds x * x, then that times x, then the square of the result: three products.
Node* whole_power(const Builder& b, Node* x, unsigned exponent) {
  if (exponent == 1) return x;
  if (exponent % 2) return b.fmul(whole_power(b, x, exponent - 1), x);
  // The half power is built once and used for both factors; two calls would double the work at
  // each level.
  Node* root = whole_power(b, x, exponent / 2);
  return b.fmul(root, root);
}

Node* cmpbep_rewrite_power(const Rewrite& r) {
  if (is_float(r.x(), 1) && (r.options.finite_math || r.b.context().kind() != ShaderKind::Compute)) return r.x();
  // The power with exponent 0 is 1 whatever the base is, so the base is not looked at.
  if (is_float(r.y(), 0)) return cmpbep_const_float(r.b, r.type, 1);
  // Those that take at most four products.
  for (unsigned exponent : {1, 2, 3, 4, 5, 6, 8, 16}) {
    // Exponent 1 returns the base itself and builds no product.
    if (is_float(r.y(), exponent)) return whole_power(r.b, r.x(), exponent);
  }
  return nullptr;
}

// Only the interpolator can divide for free, and it needs the whole varying.
Node* rewrite_projection(const Rewrite& r) {
  const Node* swizzle = r.x();
  Node* load = under(CMPBE_OP_SWIZZLE, swizzle);
  // Both nodes must have a single use, because another user would still need the load without the
  // division. The swizzle may cut off trailing lanes but not move any.
  if (!load || load->op != CMPBE_OP_VARYING_LOAD_F || load->type.lanes < r.type.lanes || !load->has_one_use() ||
      !swizzle->has_one_use() || !cmpbep_lanes_is_identity(swizzle->payload.lanes)) {
    return nullptr;
  }
  // The operation goes onto the whole load, and the swizzle then narrows its result.
  return cmpbep_node_new_swizzle(r.b, r.type, swizzle->payload.lanes, r.b.op(r.node->op, load));
}

// Collects what a value that is made of constants can be. False when it may be finite and not zero.
bool cmpbep_float_value_classes(const Node* node, unsigned depth, std::vector<double>& values) {
  switch (node->op) {
    case CMPBE_OP_FNARROW:
    case CMPBE_OP_FWIDEN:
    // Zero, infinity and NaN survive a change of width, and a swizzle merely reorders lanes, so
    // the walk goes on without using up depth.
    case CMPBE_OP_SWIZZLE: return cmpbep_float_value_classes(cmpbep_node_get_operand(node, 0), depth, values);
    case CMPBE_OP_BITSELECT:
    case CMPBE_OP_COMBINE: {
      // The last operand of a select is its condition, which is no possible value, so just the
      // first two are visited. A combine has all its sources visited.
      const auto sources = std::span(node->operands).first(node->op == CMPBE_OP_BITSELECT ? 2 : node->operands.size());
      // The depth bounds the walk, since nested selects can double the number of leaves at each
      // level.
      return depth > 0 && std::ranges::all_of(sources, [&](const Node* source) {
               return cmpbep_float_value_classes(source, depth - 1, values);
             });
    }
    default:
      return node->type.is_float() && every_lane(node, [&](uint64_t, unsigned lane) {
               // The value is stored before it is judged. This does no harm, as the caller drops
               // the list when the walk fails.
               const double value = values.emplace_back(cmpbep_const_get_lane_double(node, lane));
               return value == 0 || !std::isfinite(value);
             });
  }
}

}  // namespace

// An operation goes when its operand can only be zero, infinite or a NaN, and it leaves each of those as it is.
Node* cmpbep_rewrite_float_special_values(const Rewrite& r) {
  // Selects and combines both count towards this limit; with two sources each, five levels give at
  // most 32 leaves.
  constexpr unsigned kMaxSelects = 5;
  // Tested before anything is gathered: nearly every operation that comes here fails them.
  const std::span<Node* const> others = std::span(r.node->operands).subspan(1);
  if (!std::ranges::all_of(others, &Node::is_constant)) return nullptr;
  std::vector<double> probes;
  if (!cmpbep_float_value_classes(r.x(), kMaxSelects, probes)) return nullptr;
  // Operand 0 is a slot that takes each probe in turn, while the other operands keep their
  // constant values.
  std::vector<cmpbep_value> operands{{r.type}};
  for (const Node* operand : others) operands.push_back(cmpbep_value::of(operand));
  for (double probe : probes) {
    for (unsigned i = 0; i < r.type.lanes; ++i) operands[0].set(i, cmpbep_double_to_float_bits(probe, r.type.size));
    // Runs the operation itself on the probe. If x is zero or infinity, x * 4 gives both back and
    // can go, but x + 1 turns 0 into 1 and stays.
    const std::optional<cmpbep_value> result = cmpbep_eval_node(r.node, operands);
    // The comparison below cannot tell -0 from +0, so a zero probe ends the rewrite when signs
    // matter.
    if (!result || (probe == 0 && r.options.signed_zeros)) return nullptr;
    for (unsigned i = 0; i < r.type.lanes; ++i) {
      const double lane = cmpbep_float_bits_to_double((*result)[i], r.type.size);
      // A NaN is unequal to itself and needs a test of its own.
      if (lane != probe && !(std::isnan(lane) && std::isnan(probe))) return nullptr;
    }
  }
  return r.x();
}

Node* cmpbep_rewrite_float_function(const Rewrite& r) {
  Node* x = r.x();
  // Looks past a swizzle, because reordering lanes does not change the range they lie in.
  const Opcode source = through_swizzle(x)->op;
  switch (r.node->op) {
    case CMPBE_OP_FNEG:
      return x->op == CMPBE_OP_FNEG ? cmpbep_node_get_operand(x, 0) : cmpbep_rewrite_float_special_values(r);
    case CMPBE_OP_FABS:
      // The sign below an absolute value has no effect, so an inner negation or absolute value is
      // skipped.
      return x->op == CMPBE_OP_FABS || x->op == CMPBE_OP_FNEG ? r.b.fabs(cmpbep_node_get_operand(x, 0)) : nullptr;
    case CMPBE_OP_FRCP: return rewrite_reciprocal(r);
    case CMPBE_OP_FCEIL:
    case CMPBE_OP_FFLOOR:
    case CMPBE_OP_FROUND:
    case CMPBE_OP_FTRUNC: return rewrite_rounding(r);
    case CMPBE_OP_FMAX_NUM: return rewrite_maximum(r);
    case CMPBE_OP_FMIN_NUM: return rewrite_minimum(r);
    case CMPBE_OP_FPOW: return cmpbep_rewrite_power(r);
    // Signs and converted bools are already among -1, 0 and 1, which a second sign leaves alone.
    case CMPBE_OP_SIGN: return source == CMPBE_OP_SIGN || source == CMPBE_OP_B2F ? x : nullptr;
    case CMPBE_OP_FSAT:
    case CMPBE_OP_FSAT_POS:
    // A value from 0 to 1 passes through all three clamps unchanged, so an inner FSAT makes any of
    // them redundant. Otherwise only a repeat of the same clamp can go.
    case CMPBE_OP_FSAT_SIGNED: return source == CMPBE_OP_FSAT || source == r.node->op ? x : nullptr;
    case CMPBE_OP_PROJECT_Y:
    case CMPBE_OP_PROJECT_Z:
    case CMPBE_OP_PROJECT_W: return rewrite_projection(r);
    default: return nullptr;
  }
}

}  // namespace quor::lir
