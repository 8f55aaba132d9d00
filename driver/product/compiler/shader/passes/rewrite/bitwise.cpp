// Bit logic on integers and booleans. Not x is written nand(x, x).

#include "compiler/shader/passes/rewrite/rewriter.h"

namespace quor::lir {

namespace {

// The result can have another type than `node`, so callers either compare it by identity or
// rebuild the casts afterwards.
Node* through_bitcasts(Node* node) {
  while (node->op == CMPBE_OP_BITCAST) node = cmpbep_node_get_operand(node, 0);
  return node;
}

// The x of not(x). Bitcasts keep the bits, so nand(x, (t)(u)x) is one too.
Node* under_not(const Node* node) {
  // Both operands are compared with their bitcasts stripped, but operand 0 is returned with its
  // own still on, so it has the type that the nand sees. A nand of two different values gives
  // null.
  return node->op == CMPBE_OP_NAND && through_bitcasts(cmpbep_node_get_operand(node, 0)) ==
                                          through_bitcasts(cmpbep_node_get_operand(node, 1))
             ? cmpbep_node_get_operand(node, 0)
             : nullptr;
}

// The value under the same bitcasts as `top`, innermost first: (t1)(t2)n  =>  (t1)(t2)value
Node* cmpbep_rebuild_bitcast_chain(const Builder& b, const Node* top, Node* value) {
  // The recursion goes down to the first node that is no bitcast, puts `value` there and wraps it
  // again on the way out. If `top` is no bitcast, `value` comes back unchanged.
  if (top->op != CMPBE_OP_BITCAST) return value;
  return b.bitcast(top->type, cmpbep_rebuild_bitcast_chain(b, cmpbep_node_get_operand(top, 0), value));
}

// The results for the operand bits (0, 0), (0, 1), (1, 0) and (1, 1), from the lowest bit up.
unsigned truth_table(Opcode op) {
  // Bit i of kX is the high bit of i and bit i of kY the low bit, so applying the operation to the
  // two constants evaluates all four cases at once. AND gives 0b1000: one only for (1, 1).
  constexpr unsigned kX = 0b1100;
  constexpr unsigned kY = 0b1010;
  switch (op) {
    case CMPBE_OP_AND: return kX & kY;
    case CMPBE_OP_ANDN: return kX & ~kY;
    // The complement also sets the bits above the four entries, so readers of the table must mask
    // the entry they want.
    case CMPBE_OP_NAND: return ~(kX & kY);
    case CMPBE_OP_NOR: return ~(kX | kY);
    case CMPBE_OP_OR: return kX | kY;
    case CMPBE_OP_ORN: return kX | ~kY;
    case CMPBE_OP_XNOR: return ~(kX ^ kY);
    // XOR lands here, and so would any opcode not named above, so callers must pass a two-operand
    // bit operation.
    default: return kX ^ kY;
  }
}

// With one operand all zeros or all ones, the result is a constant, the other operand or its inverse.
Node* with_uniform_operand(const Rewrite& r, unsigned index) {
  const Node* constant = cmpbep_node_get_operand(r.node, index);
  Node* other = cmpbep_node_get_operand(r.node, 1 - index);
  const bool is_ones = cmpbep_const_is_splat_by_kind(constant, -1);
  if (!is_ones && !cmpbep_const_is_splat_by_kind(constant, 0)) return nullptr;
  const auto result_for = [&](unsigned bit) {
    const unsigned known = is_ones;
    // Operand 0 is the high bit of the table index and operand 1 the low bit. For andn(ones, y),
    // the table is 0b0100 and the entries read are 2 and 3: y = 0 gives 1 and y = 1 gives 0, so
    // the result is the inverse of y.
    return truth_table(r.node->op) >> (index == 0 ? 2 * known + bit : 2 * bit + known) & 1;
  };
  // Equal entries mean that the other operand has no influence.
  if (result_for(0) == result_for(1)) return cmpbep_const_bool_splat(r.b, r.type, result_for(0));
  return result_for(1) ? other : r.invert(other);
}

// By De Morgan, not(all(c)) is any(not(c)), so an inverted reduction must change its kind along
// with its condition. A lane-wise opcode is in no pair and comes back as it is, since inverting
// its condition is enough.
Opcode with_other_reduction(Opcode op) {
  constexpr std::pair<Opcode, Opcode> kPairs[] = {{CMPBE_OP_IEQ_ALL, CMPBE_OP_IEQ_ANY},
                                                  {CMPBE_OP_FCMP_ALL, CMPBE_OP_FCMP_ANY},
                                                  {CMPBE_OP_ICMP_ALL, CMPBE_OP_ICMP_ANY}};
  for (const auto& [all, any] : kPairs) {
    if (op == all || op == any) return op == all ? any : all;
  }
  return op;
}

// not(x), which is nand(x, x)
Node* cmpbep_rewrite_nand(const Rewrite& r) {
  // The caller has checked that both operands are the same node, so looking at x is enough.
  Node* x = r.x();
  if (Node* original = under_not(x)) return original;
  if (cmpbep_opcode_is_comparison(x->op)) {
    // A comparison that asks about a NaN is meant to see it, whatever the options say.
    const std::optional<Condition> opposite = inverted(
        x->payload.condition, r.options.finite_math && cmpbep_node_get_operand(x, 0) != cmpbep_node_get_operand(x, 1));
    // With ICMP_ALL, not(all(a < b)) becomes any(a >= b). When the condition has no opposite, the
    // not stays.
    return opposite ? r.b.node(with_other_reduction(x->op), x->type, x->operands, *opposite) : nullptr;
  }
  if (x->op != CMPBE_OP_AND && x->op != CMPBE_OP_OR && x->op != CMPBE_OP_XOR) return nullptr;
  return r.b.node(x->op == CMPBE_OP_AND  ? CMPBE_OP_NAND
                  : x->op == CMPBE_OP_OR ? CMPBE_OP_NOR
                                         : CMPBE_OP_XNOR,
                  x->type, x->operands);
}

// x op not(y)  =>  fused(x, y)
Node* absorb_not(const Rewrite& r, Opcode fused) {
  // The fused operation inverts its second operand, so a not found in x swaps the operands: not(a)
  // | b becomes orn(b, a). That is valid only for a commutative operation.
  if (Node* inverse = under_not(r.y())) return r.b.op(fused, r.x(), inverse);
  if (Node* inverse = under_not(r.x())) return r.b.op(fused, r.y(), inverse);
  return nullptr;
}

// x & (t)not(y)  =>  and_not(x, (t)y)
Node* absorb_not_under_bitcasts(const Rewrite& r) {
  // Either side may hold the not, as AND is commutative. The casts between the AND and the not are
  // put back around the bare value, so the new operand keeps the type of the side it replaces.
  for (unsigned index : {1, 0}) {
    Node* side = cmpbep_node_get_operand(r.node, index);
    if (Node* inverse = under_not(through_bitcasts(side)))
      return r.b.op(CMPBE_OP_ANDN, cmpbep_node_get_operand(r.node, 1 - index),
                    cmpbep_rebuild_bitcast_chain(r.b, side, inverse));
  }
  return nullptr;
}

Node* factor_shifts(const Rewrite& r) {
  const Opcode shift = r.x()->op;
  // The bits that a logical shift brings in stay zero only if the operation makes zero of two zeros.
  const bool keeps_zeros = !(truth_table(r.node->op) & 1);
  // XOR has the table 0b0110, whose lowest bit is 0, so (a >> 3) ^ (b >> 3) can become (a ^ b) >>
  // 3. NAND makes one of two zeros: it would fill the vacated bits with ones where the factored
  // shift leaves zeros. An arithmetic shift brings in copies of the sign, which the operation
  // combines just as it does the signs themselves, so it suits every table.
  const bool applies = shift == CMPBE_OP_ASR || ((shift == CMPBE_OP_LSR || shift == CMPBE_OP_SHL) && keeps_zeros);
  return applies ? cmpbep_factor_common_operand(r, shift, r.node->op) : nullptr;
}

// (a == 0) & (b == 0)  =>  (a | b) == 0, and the like for all ones and for the sign
Node* merge_tests(const Rewrite& r) {
  const Node* x = r.x();
  const Node* y = r.y();
  // One comparison has to stand for both, so the condition and the constant must agree.
  if (x->op != CMPBE_OP_ICMP || y->op != CMPBE_OP_ICMP || x->payload != y->payload ||
      !cmpbep_const_lanes_equal(cmpbep_node_get_operand(x, 1), cmpbep_node_get_operand(y, 1)))
    return nullptr;
  if (!cmpbep_node_get_operand(x, 0)->type.is_int() ||
      cmpbep_node_get_operand(x, 0)->type != cmpbep_node_get_operand(y, 0)->type)
    return nullptr;
  const Condition condition = x->payload.condition;
  // The sign bit of a | b is clear only if both signs are clear, so `>= 0` merges like `== 0`.
  // With a = 4 and b = -2, a | b is -2 and fails as b does. For all ones the merge is an AND,
  // because a & b is -1 only if both are.
  const bool tests_zero = cmpbep_const_is_splat_by_kind(cmpbep_node_get_operand(x, 1), 0) &&
                          (condition == Condition::Equal || condition == Condition::SignedGe);
  if (!tests_zero &&
      !(cmpbep_const_is_splat_by_kind(cmpbep_node_get_operand(x, 1), -1) && condition == Condition::Equal))
    return nullptr;
  return r.b.clone(
      x, {r.b.op(tests_zero ? CMPBE_OP_OR : CMPBE_OP_AND, cmpbep_node_get_operand(x, 0), cmpbep_node_get_operand(y, 0)),
          cmpbep_node_get_operand(x, 1)});
}

Node* cmpbep_rewrite_and(const Rewrite& r) {
  // A mask of the lower half, such as 0xFFFF for 32-bit lanes, equals narrowing and widening back
  // with zeros. Lanes of 8 bits are left out before `narrower` is asked for a smaller size.
  if (r.type.is_int() && r.type.size != Size::B8 && is_splat(r.y(), r.type.lane_ones() >> r.type.lane_bits() / 2)) {
    return r.b.resize(r.b.resize(r.x(), narrower(r.type.size)), r.type.size);
  }
  if (Node* result = absorb_not_under_bitcasts(r)) return result;
  if (Node* result = merge_tests(r)) return result;
  // By distributivity, (a | c) & (b | c) is (a & b) | c.
  return cmpbep_factor_common_operand(r, CMPBE_OP_OR, CMPBE_OP_AND);
}

// ---- The reversal of 32 bits in five exchanges of neighbouring groups

constexpr unsigned kExchangeLevels = 4;
// Level n exchanges neighbouring groups of 1 << n bits, and its mask selects the lower group of
// each pair. The fifth exchange, of the 16-bit halves, has another shape and is matched by
// under_half_exchange.
constexpr uint32_t kLowGroups[kExchangeLevels] = {0x55555555, 0x33333333, 0x0F0F0F0F, 0x00FF00FF};

// The first operand, if the node is this operation with this constant.
Node* with_constant(Opcode op, const Node* node, uint32_t constant) {
  // A null node is accepted and gives null, so calls can be nested and a mismatch at any depth
  // carries through to the end.
  return node && node->op == op && is_splat(cmpbep_node_get_operand(node, 1), constant)
             ? cmpbep_node_get_operand(node, 0)
             : nullptr;
}

// The value whose groups a node exchanges, or null. The shift up is matched as a multiplication,
// by 16 for level 2, and must be operand 0 of the OR. In nested calls the inner one peels the
// outermost operation: the first form is (x & low) * 16 | (x & ~low) >> 4, the second masks after
// shifting. Both halves must lead to the same x.
Node* under_group_exchange(const Node* node, unsigned level) {
  if (!node || node->op != CMPBE_OP_OR) return nullptr;
  const uint32_t distance = 1 << level;
  const uint32_t low = kLowGroups[level];
  Node* up =
      with_constant(CMPBE_OP_AND, with_constant(CMPBE_OP_IMUL, cmpbep_node_get_operand(node, 0), 1 << distance), low);
  if (up &&
      up == with_constant(CMPBE_OP_AND, with_constant(CMPBE_OP_LSR, cmpbep_node_get_operand(node, 1), distance), ~low))
    return up;
  up = with_constant(CMPBE_OP_IMUL, with_constant(CMPBE_OP_AND, cmpbep_node_get_operand(node, 0), ~low), 1 << distance);
  return up == with_constant(CMPBE_OP_LSR, with_constant(CMPBE_OP_AND, cmpbep_node_get_operand(node, 1), low), distance)
             ? up
             : nullptr;
}

// Matches x * 65536 | zext(high 16 bits of x), which swaps the two halves of x.
Node* under_half_exchange(const Node* node) {
  if (!node || node->op != CMPBE_OP_OR) return nullptr;
  Node* up = with_constant(CMPBE_OP_IMUL, cmpbep_node_get_operand(node, 0), UINT16_MAX + 1);
  const Node* high = under(CMPBE_OP_ZEXT, cmpbep_node_get_operand(node, 1));
  return high && high->type == kI16 && under(CMPBE_OP_NARROW_HIGH, high) == up ? up : nullptr;
}

// Peels the exchanges from the last one done to the first. If the halves were swapped last, the
// groups follow from 8 bits down to 1; otherwise they are peeled from 1 bit up to 8 and the halves
// come at the end. Other orders are not recognised. A failed step yields null, which the later
// steps pass on.
Node* under_bit_reversal(Node* node) {
  const bool halves_last = under_half_exchange(node);
  if (halves_last) node = under_half_exchange(node);
  for (unsigned i = 0; i < kExchangeLevels; ++i)
    node = under_group_exchange(node, halves_last ? kExchangeLevels - 1 - i : i);
  return halves_last ? node : under_half_exchange(node);
}

Node* cmpbep_rewrite_or(const Rewrite& r) {
  if (Node* result = absorb_not(r, CMPBE_OP_ORN)) return result;
  if (Node* source = r.type == kI32 ? under_bit_reversal(r.node) : nullptr) return r.b.op(CMPBE_OP_BITREV, source);
  // `factor & -factor` is the lowest set bit of the factor, and the product has only zeros below
  // it. In a * 24 | 5 that bit is 8 and 5 < 8, so no bits overlap and the OR equals a * 24 + 5. A
  // factor of zero gives a bound of 0, which nothing is below.
  const auto lies_below_factor = [&](uint64_t bits, unsigned lane) {
    const uint64_t factor = lane_of(cmpbep_node_get_operand(r.x(), 1), lane);
    return bits < (factor & -factor);
  };
  if (has_constant_operand(CMPBE_OP_IMUL, r.x()) && every_lane(r.y(), lies_below_factor)) return r.b.iadd(r.x(), r.y());
  return cmpbep_factor_common_operand(r, CMPBE_OP_AND, CMPBE_OP_OR);
}

}  // namespace

Node* cmpbep_rewrite_bitwise(const Rewrite& r) {
  const Opcode op = r.node->op;
  // This comes first because the lines below read a second operand.
  if (op == CMPBE_OP_NOT) return r.invert(r.x());
  // The rewrites below can return an operand in place of the node, so both must have its type.
  if (r.x()->type != r.type || r.y()->type != r.type) return nullptr;
  // This returns even without a result. For nand(ones, ones), with_uniform_operand would only ask
  // for the inverse of ones again.
  if (op == CMPBE_OP_NAND && r.x() == r.y()) return cmpbep_rewrite_nand(r);
  for (unsigned index : {1, 0}) {
    if (Node* result = with_uniform_operand(r, index)) return result;
  }
  Node* result = op == CMPBE_OP_AND ? cmpbep_rewrite_and(r) : op == CMPBE_OP_OR ? cmpbep_rewrite_or(r) : nullptr;
  return result ? result : factor_shifts(r);
}

}  // namespace quor::lir
