// Chooses the rewrites for a node, and holds those that many operations share.

#include <algorithm>

#include "compiler/shader/passes/rewrite/rewriter.h"
#include "gpu/arith/soft_float.h"

namespace quor {
namespace lir {
namespace {

// Takes one node of the shader graph and returns its replacement, or the node itself when no
// rewrite applies or it was changed in place. cmpbep_rewrite_node moves a lone constant to the
// right, tries to merge the constants of nested operations, then picks a rewrite by opcode, and
// last narrows an operation on a combine that has a neutral or absorbing constant. The first of
// these three to return a node wins; null hands over to the next. The constant has to move first,
// because later steps look for it in operand 1. The path helpers replay the swizzles that a match
// has looked through.
bool is_min_or_max(Opcode op) {
  return op == CMPBE_OP_SMAX || op == CMPBE_OP_SMIN || op == CMPBE_OP_UMAX || op == CMPBE_OP_UMIN ||
         (op >= CMPBE_OP_FMAX_NUM && op <= CMPBE_OP_FMIN);
}

// 2 + x  =>  x + 2, in place. Operands of different types, such as a pointer and its offset, keep their places.
bool cmpbep_move_constant_right(Node* node) {
  // Two constants stay where they are, so a second visit to the node does not swap them back.
  if (!cmpbep_node_get_operand(node, 0)->is_constant() || cmpbep_node_get_operand(node, 1)->is_constant() ||
      cmpbep_node_get_operand(node, 0)->type != cmpbep_node_get_operand(node, 1)->type)
    return false;
  cmpbep_node_swap_operands(node);
  return true;
}

// 2 < x  =>  x > 2
void cmpbep_canonical_operand_order(Node* node) {
  const bool is_comparison = cmpbep_opcode_is_comparison(node->op);
  if (!is_comparison && !is_min_or_max(node->op) && !has_trait(node->op, trait::Commutative)) return;
  // A swapped comparison goes on to have its condition changed; a commutative operation is
  // finished after the swap.
  if (!cmpbep_move_constant_right(node) || !is_comparison) return;
  Payload payload = node->payload;
  // Mirrored is not negated: 2 < x becomes x > 2, whereas the negation would be x <= 2.
  payload.condition = mirrored(payload.condition);
  cmpbep_node_set_payload(node, payload);
}

// Two constants that are in range may have a sum or a product that is not, at 16 bits above all.
bool stays_in_range(const Node* merged, Opcode op) {
  // At 16 bits 60000 + 60000 passes the largest finite value, 65504, and is refused. A product
  // must also have a non-zero exponent field: 2^-10 * 2^-10 is 2^-20, below the smallest normal
  // 2^-14, and would lose precision or vanish. A sum may be zero, so it is spared that test.
  const gpu::FloatFormat format = gpu::float_format(merged->type.lane_bits());
  return every_lane(merged, [&](uint64_t bits, unsigned) {
    return format.is_finite(bits) && (op == CMPBE_OP_FADD || format.biased_exponent(bits));
  });
}

// (a op c1) op c2  =>  a op (c1 op c2), also through swizzles and negations
Node* reassociate_constants(const Rewrite& r) {
  const Opcode op = r.node->op;
  const bool is_float_arithmetic = op == CMPBE_OP_FADD || op == CMPBE_OP_FMUL;
  // Integer sums and products wrap, so regrouping them gives the same bits. Float sums and
  // products round at each step and therefore wait for unsafe_math.
  const bool is_exact = op == CMPBE_OP_IADD || op == CMPBE_OP_IMUL || op == CMPBE_OP_AND || op == CMPBE_OP_OR ||
                        op == CMPBE_OP_XOR || is_min_or_max(op);
  // Pointer sums are left to cmpbep_rewrite_iadd, which has its own order for offsets.
  if (!(is_float_arithmetic ? r.options.unsafe_math : is_exact) || !r.y()->is_constant() || r.type.is_pointer())
    return nullptr;

  // The walk goes down operand 0 to the nested operation. It passes a negation only for float sums
  // and products, and only if the sign of a zero does not matter.
  Node* inner = r.x();
  bool is_negated = false;
  for (;
       inner->op == CMPBE_OP_SWIZZLE || (inner->op == CMPBE_OP_FNEG && is_float_arithmetic && !r.options.signed_zeros);
       inner = cmpbep_node_get_operand(inner, 0)) {
    // Two negations on the path cancel, so the parity is all that has to be kept.
    is_negated ^= inner->op == CMPBE_OP_FNEG;
  }
  // The inner constant must have the full type of its operation, since a scalar operand may stand
  // for all lanes and would not fit the swizzles that are replayed on it.
  if (!has_constant_operand(op, inner) || cmpbep_node_get_operand(inner, 1)->type != inner->type ||
      r.y()->type != r.type)
    return nullptr;

  // The walk above passed every negation and swizzle, so the rebuilt path ends at `inner`.
  Node* value = nullptr;
  Node* constant = nullptr;
  cmpbep_reassoc_path_rebuild(r.b, r.x(), value, constant);
  // A negated product needs the sign on one factor, a negated sum on both terms: -(a * 3) * 5
  // becomes a * -15, and -(a + 3) + 5 becomes -a + 2.
  if (is_negated) constant = r.b.fneg(constant);
  if (is_negated && op == CMPBE_OP_FADD) value = r.b.fneg(value);
  Node* merged = r.b.op(op, r.y(), constant);
  if (is_float_arithmetic && !stays_in_range(merged, op)) return nullptr;
  return r.b.op(op, value, merged);
}

Node* rewrite_division(const Rewrite& r) {
  const Opcode op = r.node->op;
  // The divisor 1 is matched by float value for FDIV_RCP and as an integer for the other two
  // divisions.
  if (op == CMPBE_OP_FDIV_RCP ? is_float(r.y(), 1) : is_splat(r.y(), 1)) return r.x();
  if (op == CMPBE_OP_FDIV_RCP && is_float(r.x(), 1)) return r.b.op(CMPBE_OP_FRCP, r.y());
  // All ones is -1 only to a signed division. To UDIV it is the largest divisor, so the rule must
  // not spread there.
  if (op == CMPBE_OP_SDIV && cmpbep_const_is_splat_by_kind(r.y(), -1)) return r.b.op(CMPBE_OP_INEG, r.x());
  return nullptr;
}

Node* load_from_constant_data(const Rewrite& r) {
  const Node* address = r.x();
  uint64_t offset = 0;
  // std::exchange steps `address` down to the base of the sum and hands back the sum itself, whose
  // operand 1 is the offset. Without a constant offset the load starts at byte 0.
  if (has_constant_operand(CMPBE_OP_IADD, address))
    offset = cmpbep_const_get_lane_int(
        cmpbep_node_get_operand(std::exchange(address, cmpbep_node_get_operand(address, 0)), 1));
  // Only the constant space qualifies, since the values of the symbol can stand in for memory only
  // if no store changes them.
  if (address->op != CMPBE_OP_SYMBOL_REF || address->type.space != Space::Constant || r.type.is_pointer())
    return nullptr;

  // Bytes that the values of the symbol do not reach stay zero.
  uint8_t bytes[kMaxLanes * sizeof(uint64_t)] = {};
  uint64_t start = 0;
  // The values lie end to end, and `start` counts bytes across all of them. One value that is not
  // constant stops the rewrite, even if the load does not touch it.
  for (const Node* piece : address->payload.symbol->values) {
    if (!piece->is_constant()) return nullptr;
    for (unsigned i = 0; i < cmpbep_type_size_bytes(piece->type); ++i, ++start) {
      // The subtraction is unsigned, so a byte before the offset wraps to a huge number and fails
      // the test. With offset 4 and a load of 4 bytes, bytes 4 to 7 land in 0 to 3, while byte 3
      // is skipped.
      if (start - offset < cmpbep_type_size_bytes(r.type)) bytes[start - offset] = piece->payload.data[i];
    }
  }
  // Memory may hold any pattern but zero for true.
  Node* loaded =
      cmpbep_node_new_constant(r.b, r.type.is_bool() ? cmpbep_type_with_kind(r.type, lir::Kind::Int) : r.type, bytes);
  return r.b.convert(CMPBE_OP_I2B, r.type, loaded);
}

// Memory takes any type, so a store needs no bitcast. It changes in place, to keep its order.
Node* store_without_bitcast(const Rewrite& r) {
  Node* value = under(CMPBE_OP_BITCAST, r.y());
  if (!value || !is_plain_memory_type(value->type) || !is_plain_memory_type(r.y()->type)) return nullptr;
  cmpbep_node_replace_operand(r.node, 1, value);
  // The type of the store has to follow its new value, or the two would disagree about what is
  // written.
  cmpbep_node_set_type(r.node, value->type);
  return r.node;
}

Node* rewrite_by_opcode(const Rewrite& r) {
  switch (r.node->op) {
    case CMPBE_OP_IADD: return cmpbep_rewrite_iadd(r);
    case CMPBE_OP_ISUB: return cmpbep_rewrite_isub(r);
    case CMPBE_OP_IMUL: return cmpbep_rewrite_imul(r);
    case CMPBE_OP_FADD: return cmpbep_rewrite_fadd(r);
    case CMPBE_OP_FMUL: return cmpbep_rewrite_fmul(r);
    case CMPBE_OP_FDOT: return cmpbep_rewrite_dot(r);
    case CMPBE_OP_FDIV_RCP:
    case CMPBE_OP_SDIV:
    case CMPBE_OP_UDIV: return rewrite_division(r);
    case CMPBE_OP_ASR:
    case CMPBE_OP_LSR:
    case CMPBE_OP_SHL: return cmpbep_rewrite_shift(r);
    // The constant is sought only on the right, where cmpbep_canonical_operand_order has put it.
    // Zero is the smallest unsigned value, so it is neutral for the maximum and is itself the
    // minimum.
    case CMPBE_OP_UMAX: return cmpbep_const_is_splat_by_kind(r.y(), 0) ? r.x() : nullptr;
    case CMPBE_OP_UMIN: return cmpbep_const_is_splat_by_kind(r.y(), 0) ? r.y() : nullptr;
    case CMPBE_OP_BITCAST: return cmpbep_rewrite_bitcast(r);
    case CMPBE_OP_PHI: return cmpbep_rewrite_phi(r);
    case CMPBE_OP_SWIZZLE: return cmpbep_rewrite_swizzle(r);
    case CMPBE_OP_COMBINE: return cmpbep_rewrite_combine(r);
    case CMPBE_OP_EXTRACT: return cmpbep_rewrite_extract(r);
    case CMPBE_OP_INSERT: return cmpbep_rewrite_insert(r);
    case CMPBE_OP_BITSELECT: return cmpbep_rewrite_select(r);
    case CMPBE_OP_LOAD: return load_from_constant_data(r);
    case CMPBE_OP_STORE: return store_without_bitcast(r);
    default: break;
  }
  // These groups are tested after the switch, and conversions and comparisons come before the last
  // line, so a conversion with a float result does not reach the float functions.
  const Opcode op = r.node->op;
  if (cmpbep_opcode_is_conversion(op)) return cmpbep_rewrite_conversion(r);
  if (cmpbep_opcode_is_comparison(op)) return cmpbep_rewrite_comparison(r);
  if (op >= CMPBE_OP_AND && op <= CMPBE_OP_XOR) return cmpbep_rewrite_bitwise(r);
  return r.type.is_float() && !r.node->pinned ? cmpbep_rewrite_float_function(r) : nullptr;
}

// With an identity the result is the other operand, as in x + 0. With an absorbing constant it is
// the constant itself, as in x & 0.
enum class Role { None, Identity, Absorbing };

// What a constant does to an operation when it is its first or its second operand.
Role role_of(const Rewrite& r, const Node* constant, bool is_second) {
  const auto role = [](bool is_identity, bool is_absorbing) {
    return is_identity ? Role::Identity : is_absorbing ? Role::Absorbing : Role::None;
  };
  const bool float_zero_absorbs = r.options.finite_math && is_float(constant, 0);
  const bool is_zeros = cmpbep_const_is_splat_by_kind(constant, 0);
  const bool is_ones = cmpbep_const_is_splat_by_kind(constant, -1);
  switch (r.node->op) {
    case CMPBE_OP_IADD:
    case CMPBE_OP_XOR: return role(is_zeros, false);
    // -0 + 0 is +0, so zero is no identity when the sign of a zero counts.
    case CMPBE_OP_FADD: return role(is_float(constant, 0) && !r.options.signed_zeros, false);
    case CMPBE_OP_FMUL: return role(is_float(constant, 1), float_zero_absorbs);
    case CMPBE_OP_FDIV_RCP: return role(is_second && is_float(constant, 1), !is_second && float_zero_absorbs);
    case CMPBE_OP_IMUL: return role(is_splat(constant, 1), is_zeros);
    case CMPBE_OP_SDIV:
    // The side matters: x / 1 is x, but 1 / x is not; 0 / x is 0, but x / 0 is not.
    case CMPBE_OP_UDIV: return role(is_second && is_splat(constant, 1), !is_second && is_zeros);
    case CMPBE_OP_ISUB:
    case CMPBE_OP_ANDN: return role(is_second && is_zeros, false);
    case CMPBE_OP_AND: return role(is_ones, is_zeros);
    case CMPBE_OP_OR: return role(is_zeros, is_ones);
    case CMPBE_OP_ORN: return role(is_second && is_ones, false);
    default: return Role::None;
  }
}

}  // namespace

// Replays on `value` the swizzles between `top` and `bottom`, the innermost first, because the
// recursion reaches `bottom` before it builds anything. `bottom` must be reachable through first
// operands. Negations on the way are dropped, so the caller has to account for their sign.
Node* cmpbep_reassoc_path_apply(const Builder& b, const Node* top, const Node* bottom, Node* value) {
  if (top == bottom) return value;
  value = cmpbep_reassoc_path_apply(b, cmpbep_node_get_operand(top, 0), bottom, value);
  // Only the lane count comes from the path; the element type stays that of `value`.
  return top->op == CMPBE_OP_SWIZZLE ? cmpbep_node_new_swizzle(b, cmpbep_type_with_lanes(value->type, top->type.lanes),
                                                               top->payload.lanes, value)
                                     : value;
}

// Splits the operation below a path into its two operands, each with the swizzles of the path
// applied. It passes negations whatever the options say, so a caller must have checked beforehand
// that they may be moved.
const Node* cmpbep_reassoc_path_rebuild(const Builder& b, const Node* top, Node*& a, Node*& c) {
  const Node* bottom = top;
  while (bottom->op == CMPBE_OP_SWIZZLE || bottom->op == CMPBE_OP_FNEG) bottom = cmpbep_node_get_operand(bottom, 0);
  a = cmpbep_reassoc_path_apply(b, top, bottom, cmpbep_node_get_operand(bottom, 0));
  c = cmpbep_reassoc_path_apply(b, top, bottom, cmpbep_node_get_operand(bottom, 1));
  return bottom;
}

// Turns (a * c) + (b * c) into (a + b) * c, with `inner` the product and `outer` the sum. The
// positions name the operands that differ; the common one is at the other index. The term from
// r.x() stays first, which keeps a subtraction the right way round.
Node* cmpbep_factor_common_operand_at(const Rewrite& r, Opcode inner, Opcode outer, unsigned position,
                                      unsigned twin_position) {
  if (r.x()->op != inner || r.y()->op != inner) return nullptr;
  Node* common = cmpbep_node_get_operand(r.x(), 1 - position);
  const Node* twin = cmpbep_node_get_operand(r.y(), 1 - twin_position);
  // Two separate constant nodes with equal lanes count as the same operand.
  if (common != twin && !cmpbep_const_lanes_equal(common, twin)) return nullptr;
  if (cmpbep_node_get_operand(r.x(), position)->type != r.type ||
      cmpbep_node_get_operand(r.y(), twin_position)->type != r.type)
    return nullptr;
  return r.as_is().op(
      inner,
      r.as_is().op(outer, cmpbep_node_get_operand(r.x(), position), cmpbep_node_get_operand(r.y(), twin_position)),
      common);
}

Node* cmpbep_factor_common_operand(const Rewrite& r, Opcode inner, Opcode outer) {
  if (r.x()->op != inner || r.y()->op != inner) return nullptr;
  // An inner operation that is not commutative can share only its operand 1. A commutative one has
  // four pairings to try.
  const unsigned positions = has_trait(inner, trait::Commutative) ? 2 : 1;
  for (unsigned i = 0; i < positions; ++i) {
    for (unsigned j = 0; j < positions; ++j) {
      if (Node* factored = cmpbep_factor_common_operand_at(r, inner, outer, i, j)) return factored;
    }
  }
  return nullptr;
}

// Computes only the lanes that need it. For x * combine(y, 1) with the lanes 0, 1, 0, 1, lanes 1
// and 3 are simply x, so a product of two lanes is enough, and a new combine puts both parts
// together.
Node* cmpbep_rewrite_combine_distribution(const Rewrite& r) {
  if (r.node->operands.size() != 2 || r.x()->type != r.type || r.y()->type != r.type) return nullptr;
  const bool is_second = r.x()->op != CMPBE_OP_COMBINE;
  const Node* combine = cmpbep_node_get_operand(r.node, is_second);
  Node* other = cmpbep_node_get_operand(r.node, !is_second);
  if (combine->op != CMPBE_OP_COMBINE || combine->operands.size() != 2) return nullptr;
  // `known` is the index of the source with a role: 0 if the first source has one, otherwise 1,
  // which the next line then has to confirm.
  const unsigned known = role_of(r, cmpbep_node_get_operand(combine, 0), is_second) == Role::None;
  const Role role = role_of(r, cmpbep_node_get_operand(combine, known), is_second);
  if (role == Role::None) return nullptr;

  Lanes gather;
  Lanes scatter;
  unsigned count = 0;
  // `gather` packs the lanes still to be computed, and `scatter` sends them back. In the example
  // above gather is 0, 2, and scatter maps lane 0 to 0 and lane 2 to 1.
  for (unsigned i = 0; i < r.type.lanes; ++i) {
    if (combine->payload.lanes[i] == known) continue;
    gather[count] = i;
    scatter[i] = count++;
  }
  // Unless some lanes drop out and some remain, there is nothing to narrow.
  if (count == 0 || count == r.type.lanes) return nullptr;
  const Type narrow = cmpbep_type_with_lanes(r.type, count);
  Node* operands[2];
  // Each operand keeps its side, which matters for divisions and subtractions.
  operands[is_second] = cmpbep_node_new_swizzle(r.b, narrow, gather, cmpbep_node_get_operand(combine, !known));
  operands[!is_second] = cmpbep_node_new_swizzle(r.b, narrow, gather, other);
  Node* sources[2];
  sources[known] = role == Role::Identity ? other : cmpbep_node_get_operand(combine, known);
  sources[!known] = cmpbep_node_new_swizzle(r.b, r.type, scatter, r.b.node(r.node->op, narrow, operands));
  return cmpbep_node_new_combine(r.b, r.type, combine->payload.lanes, sources);
}

}  // namespace lir

lir::Node* cmpbep_rewrite_node(lir::Node* node) {
  using namespace lir;
  if (node->operands.empty()) return node;
  const Rewrite r(node);
  const Opcode op = node->op;
  const bool spreads_undefined =
      cmpbep_opcode_is_conversion(op) || op == CMPBE_OP_FCLAMP || op == CMPBE_OP_BITCAST || op == CMPBE_OP_SWIZZLE;
  if (spreads_undefined && r.x()->op == CMPBE_OP_UNDEFINED) return cmpbep_node_new0(r.b, CMPBE_OP_UNDEFINED, r.type);

  cmpbep_canonical_operand_order(node);
  Node* result = reassociate_constants(r);
  if (!result) result = rewrite_by_opcode(r);
  // Distribution comes last, so the rewrites made for the opcode get the whole operation first.
  if (!result) result = cmpbep_rewrite_combine_distribution(r);
  // A scalar operand may stand for all lanes, but a result may not.
  return !result                      ? node
         : result->type == node->type ? result
                                      : r.b.bitcast(node->type, r.b.resize_lanes(result, node->type.lanes));
}

}  // namespace quor
