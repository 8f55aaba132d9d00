// Conversions that undo one another go, and narrowings move towards the sources of a value.

#include <algorithm>
#include <bit>
#include <unordered_set>

#include "compiler/shader/passes/rewrite/rewriter.h"

namespace quor::lir {

namespace {

bool is_bool_resize(const Node* node) { return node->op == CMPBE_OP_BWIDEN || node->op == CMPBE_OP_BNARROW; }
bool is_extension(const Node* node) { return node->op == CMPBE_OP_SEXT || node->op == CMPBE_OP_ZEXT; }

// False means unknown, not that a bit is set.
bool cmpbep_low_bits_known_zero(const Node* node, unsigned bits) {
  // The operand moves to the top of each wider lane and leaves zeros beneath, 16 of them when
  // going from 16 to 32 bits.
  if (node->op == CMPBE_OP_WIDEN_HIGH)
    return node->type.lane_bits() - cmpbep_node_get_operand(node, 0)->type.lane_bits() >= bits;
  // A factor with n trailing zero bits makes a product with at least n. A factor of zero counts as
  // 64 trailing zeros and passes, rightly, as the product is zero.
  return node->op == CMPBE_OP_IMUL && every_lane(cmpbep_node_get_operand(node, 1), [&](uint64_t factor, unsigned) {
           return static_cast<unsigned>(std::countr_zero(factor)) >= bits;
         });
}

// widen(narrow(x)) is x: a lower precision is allowed, never demanded.
Node* rewrite_float_widen(const Rewrite& r) {
  Node* source = under(CMPBE_OP_FNARROW, through_swizzle(r.x()));
  // The value before narrowing must have the very size asked for, otherwise a conversion would
  // still be needed.
  if (!source || source->type.size != r.type.size) return nullptr;
  // Where a swizzle stood between the two conversions, its lane choice is applied to the original
  // value instead.
  return r.x()->op == CMPBE_OP_SWIZZLE ? cmpbep_node_new_swizzle(r.b, r.type, r.x()->payload.lanes, source) : source;
}

Node* rewrite_float_narrow(const Rewrite& r) {
  // Widening loses nothing, so narrowing back to the same type gives the source exactly.
  const auto unwidened = [&](const Node* node) {
    Node* source = under(CMPBE_OP_FWIDEN, node);
    return source && source->type == r.type ? source : nullptr;
  };
  const Node* x = r.x();
  if (x->op != CMPBE_OP_BITSELECT) return unwidened(x);
  Node* if_true = unwidened(cmpbep_node_get_operand(x, 0));
  Node* if_false = unwidened(cmpbep_node_get_operand(x, 1));
  // Both arms must lose their widening, or a conversion would remain. The condition must be
  // boolean, since an integer mask is laid out for the bits of the wide lanes.
  return if_true && if_false && cmpbep_node_get_operand(x, 2)->type.is_bool()
             ? r.b.select(cmpbep_node_get_operand(x, 2), if_true, if_false)
             : nullptr;
}

// The low half of 64-bit arithmetic needs only the low halves of its operands.
Node* narrow_64_bit_work(const Rewrite& r) {
  Node* x = r.x();
  const auto narrow = [&](Node* value) { return r.b.resize(value, Size::B32); };
  // A 64-bit shift by 40 clears the low half, but 40 is out of range for a 32-bit lane. Each count
  // must therefore be below the narrow width.
  const bool is_short_shift =
      x->op == CMPBE_OP_SHL &&
      every_lane(cmpbep_node_get_operand(x, 1), [&](uint64_t count, unsigned) { return count < r.type.lane_bits(); });
  // In sums, products and left shifts, information moves only upwards, so the high halves cannot
  // reach the low result. Right shifts do not qualify.
  if ((x->op == CMPBE_OP_IADD || x->op == CMPBE_OP_IMUL || is_short_shift) &&
      cmpbep_node_get_operand(x, 0)->type.is_int()) {
    Node* first = narrow(cmpbep_node_get_operand(x, 0));
    return r.b.node(x->op, r.type, {first, narrow(cmpbep_node_get_operand(x, 1))});
  }
  // Narrowing first and then choosing lanes gives the same lanes as the other way round.
  if (x->op == CMPBE_OP_SWIZZLE && !cmpbep_type_wider_than_128_bits(cmpbep_node_get_operand(x, 0)->type)) {
    return cmpbep_node_new_swizzle(r.b, r.type, x->payload.lanes, narrow(cmpbep_node_get_operand(x, 0)));
  }
  if (x->op != CMPBE_OP_UNIFORM_LOAD || cmpbep_type_wider_than_128_bits(x->type)) return nullptr;
  // Seen as 32-bit lanes, a 64-bit lane i has its low half in lane 2 * i. A load of at most 128
  // bits holds no more than two such lanes, so 0 and 2 cover it.
  return cmpbep_node_new_swizzle(r.b, r.type, {0, 2}, r.b.bitcast(cmpbep_type_with_lanes(r.type, 2 * r.type.lanes), x));
}

Node* rewrite_truncation(const Rewrite& r) {
  const Node* x = r.x();
  // One resize replaces the pair. The signedness matters if the result is still wider than the
  // source: an 8-bit value sign-extended to 32 bits and cut to 16 must be sign-extended to 16.
  if (is_extension(x)) return r.b.resize(cmpbep_node_get_operand(x, 0), r.type.size, x->op == CMPBE_OP_SEXT);
  // An operand whose kept bits are all zero adds nothing to the OR: the low 16 bits of a * 65536 |
  // b are those of b.
  for (unsigned i = 0; x->op == CMPBE_OP_OR && i < 2; ++i) {
    if (cmpbep_low_bits_known_zero(cmpbep_node_get_operand(x, i), r.type.lane_bits()))
      return r.b.resize(cmpbep_node_get_operand(x, 1 - i), r.type.size);
  }
  // Shifting right by exactly half the width and cutting leaves the upper half. The logical and
  // arithmetic shifts differ only in bits that the cut removes.
  if ((x->op == CMPBE_OP_LSR || x->op == CMPBE_OP_ASR) && x->type.size == wider(r.type.size) &&
      is_splat(cmpbep_node_get_operand(x, 1), r.type.lane_bits())) {
    return r.b.convert(CMPBE_OP_NARROW_HIGH, r.type, cmpbep_node_get_operand(x, 0));
  }
  return r.type.size == Size::B32 && x->type.is_int() ? narrow_64_bit_work(r) : nullptr;
}

// zext(a * 8 + 3)  =>  zext(a * 8) + 3, where the sum cannot carry; an address can then take the constant
Node* rewrite_zero_extension(const Rewrite& r) {
  const Node* sum = r.x();
  if (r.type.lanes != 1 || !has_constant_operand(CMPBE_OP_IADD, sum) ||
      !has_constant_operand(CMPBE_OP_IMUL, cmpbep_node_get_operand(sum, 0)))
    return nullptr;
  // With a factor of 24, the lowest set bit is 8, so the product ends in three zero bits even if
  // it wraps. An addend below 8 fills just those bits, and adding before or after the extension
  // gives the same value.
  const uint64_t factor = lane_of(cmpbep_node_get_operand(cmpbep_node_get_operand(sum, 0), 1), 0);
  const uint64_t addend = lane_of(cmpbep_node_get_operand(sum, 1), 0);
  return addend < (factor & -factor)
             ? r.b.int_op(CMPBE_OP_IADD, r.b.resize(cmpbep_node_get_operand(sum, 0), r.type.size), addend)
             : nullptr;
}

Node* rewrite_bool_resize(const Rewrite& r) {
  const Node* x = r.x();
  // A boolean means the same at every size, so just the first source and the last size count.
  if (is_bool_resize(x)) return r.b.resize(cmpbep_node_get_operand(x, 0), r.type.size);
  // With another user the old select would stay alive beside the new one.
  if (x->op != CMPBE_OP_BITSELECT || !x->has_one_use()) return nullptr;
  const auto comes_from_own_size = [&](const Node* value) {
    return value->is_constant() || (is_bool_resize(value) && cmpbep_node_get_operand(value, 0)->type == r.type);
  };
  // Runs over every operand, the condition included. A constant qualifies as well as a value that
  // was resized from the result's own type.
  if (!std::ranges::all_of(x->operands, comes_from_own_size)) return nullptr;
  Node* if_true = r.b.resize(cmpbep_node_get_operand(x, 0), r.type.size);
  return r.b.select(cmpbep_node_get_operand(x, 2), if_true, r.b.resize(cmpbep_node_get_operand(x, 1), r.type.size));
}

Node* rewrite_float_to_integer(const Rewrite& r) {
  const Node* x = r.x();
  if (r.node->payload.rounding != Rounding::TowardZero || (x->op != CMPBE_OP_FFLOOR && x->op != CMPBE_OP_FCEIL))
    return nullptr;
  // After the floor nothing is left to round, so both steps become one conversion: -1.5 gives -2
  // either way. Plain rounding toward zero would give -1.
  return r.b.convert(r.node->op, r.type, cmpbep_node_get_operand(x, 0),
                     x->op == CMPBE_OP_FFLOOR ? Rounding::Down : Rounding::Up);
}

// float(int(x))  =>  trunc(x)
Node* rewrite_integer_to_float(const Rewrite& r) {
  const Node* x = r.x();
  // The two conversions must agree on signedness, or negative values would be read differently on
  // the way back.
  const Opcode inverse = r.node->op == CMPBE_OP_S2F ? CMPBE_OP_F2S : CMPBE_OP_F2U;
  // FTRUNC drops the fraction, as in -2.7 to -2.0, so the inner conversion must have rounded
  // toward zero.
  if (x->op != inverse || x->payload.rounding != Rounding::TowardZero ||
      cmpbep_node_get_operand(x, 0)->type != r.type || x->type.size != r.type.size)
    return nullptr;
  return r.b.op(CMPBE_OP_FTRUNC, cmpbep_node_get_operand(x, 0));
}

// Whether only 16 bits of the phi, and of all phis connected to it, ever matter.
bool cmpbep_phi_can_narrow(const Node* first) {
  if (first->type.size != Size::B32 || !(first->type.is_int() || first->type.is_float())) return false;
  // Phis of a loop can refer to one another, and `seen` keeps each from being queued twice, so the
  // walk ends.
  std::unordered_set<const Node*> seen{first};
  std::vector<const Node*> pending{first};
  // True for every phi, even one not yet checked: it is queued, and the loop below gives the
  // verdict on it.
  const auto is_connected_phi = [&](const Node* node) {
    if (node->is_phi() && seen.insert(node).second) pending.push_back(node);
    return node->is_phi();
  };
  // A constant passes whatever its value, since the uses narrow the phi anyway.
  const auto is_narrow_source = [&](const Node* value) {
    const bool widens = value->op == CMPBE_OP_FWIDEN || is_extension(value);
    return is_connected_phi(value) || value->is_constant() ||
           (widens && cmpbep_node_get_operand(value, 0)->type.size == Size::B16);
  };
  // Any user that could see more than 16 bits, even a plain copy to another operation, rules the
  // phi out.
  const auto is_narrow_use = [&](const Node* user) {
    const bool narrows =
        user->op == CMPBE_OP_TRUNC || (user->op == CMPBE_OP_FNARROW && user->payload.rounding == Rounding::Nearest);
    return is_connected_phi(user) || (narrows && user->type.size == Size::B16);
  };
  while (!pending.empty()) {
    const Node* phi = pending.back();
    pending.pop_back();
    // One unfit phi rejects the whole connected group, because its wide value could flow into the
    // others or theirs into it.
    if (!std::ranges::all_of(phi->operands, is_narrow_source) || !std::ranges::all_of(phi->users(), is_narrow_use))
      return false;
  }
  return true;
}

}  // namespace

Node* cmpbep_rewrite_conversion(const Rewrite& r) {
  if (r.x()->type == r.type) return r.x();
  switch (r.node->op) {
    case CMPBE_OP_FWIDEN: return rewrite_float_widen(r);
    case CMPBE_OP_FNARROW: return rewrite_float_narrow(r);
    case CMPBE_OP_TRUNC: return rewrite_truncation(r);
    case CMPBE_OP_ZEXT: return rewrite_zero_extension(r);
    case CMPBE_OP_BWIDEN:
    case CMPBE_OP_BNARROW: return rewrite_bool_resize(r);
    case CMPBE_OP_F2S:
    case CMPBE_OP_F2U: return rewrite_float_to_integer(r);
    case CMPBE_OP_S2F:
    case CMPBE_OP_U2F: return rewrite_integer_to_float(r);
    case CMPBE_OP_NARROW_HIGH: {
      const Node* source = under(CMPBE_OP_ZEXT, r.x());
      // The high part is zero if the source does not reach up to it: 8 bits extended to 32 leave
      // the upper 16 bits clear, as 8 + 16 <= 32.
      return source && source->type.lane_bits() + r.type.lane_bits() <= r.x()->type.lane_bits()
                 ? cmpbep_const_zero(r.b, r.type)
                 : nullptr;
    }
    case CMPBE_OP_B2I:
      // The integer depends only on the truth value, so the resize in between can be skipped,
      // though not once late_expansion is set.
      return is_bool_resize(r.x()) && !r.b.context().late_expansion
                 ? r.b.convert(CMPBE_OP_B2I, r.type, cmpbep_node_get_operand(r.x(), 0))
                 : nullptr;
    default: return nullptr;
  }
}

Node* cmpbep_rewrite_bitcast(const Rewrite& r) {
  Node* x = r.x();
  if (x->type == r.type) return x;
  // Only the final type of a chain matters, since no cast changes the bits.
  if (x->op == CMPBE_OP_BITCAST) return r.b.bitcast(r.type, cmpbep_node_get_operand(x, 0));
  const bool is_load = x->op == CMPBE_OP_UNIFORM_LOAD || x->op == CMPBE_OP_LOAD || x->op == CMPBE_OP_VOLATILE_LOAD;
  // The load is issued anew with the wanted type. Another user would keep the old one alive and
  // memory would be read twice, which is accepted for uniform loads alone.
  if (is_load && !x->pinned && is_plain_memory_type(x->type) && is_plain_memory_type(r.type) &&
      (x->has_one_use() || x->op == CMPBE_OP_UNIFORM_LOAD)) {
    return r.b.node(x->op, r.type, x->operands, x->payload);
  }
  // The mask is all ones but the top bit, 0x7FFFFFFF for 32 bits. As lanes and sizes match those
  // of the float type, it clears exactly the sign of each float.
  if (r.type.is_float() && x->op == CMPBE_OP_AND && x->type == cmpbep_type_with_kind(r.type, lir::Kind::Int) &&
      is_splat(cmpbep_node_get_operand(x, 1), r.type.lane_ones() >> 1)) {
    return r.b.fabs(r.b.bitcast(r.type, cmpbep_node_get_operand(x, 0)));
  }
  return nullptr;
}

Node* cmpbep_rewrite_phi(const Rewrite& r) {
  if (!cmpbep_phi_can_narrow(r.node)) return nullptr;
  // The new phi has 16 bits, so cmpbep_phi_can_narrow turns it down at once and the rewrite does
  // not repeat on it.
  Node* narrow = r.b.phi(cmpbep_type_with_size_class(r.type, Size::B16));
  for (size_t i = 0; i < r.node->operands.size(); ++i) {
    // Each incoming value is narrowed in the block it arrives from, where it is available. The
    // simplifying builder can cancel the narrowing against the widening that cmpbep_phi_can_narrow
    // found there.
    Block* predecessor = r.node->incoming[i];
    cmpbep_phi_add_incoming(
        narrow,
        Builder(predecessor).simplifying(cmpbep_node_simplify).resize(cmpbep_node_get_operand(r.node, i), Size::B16),
        predecessor);
  }
  // The users still expect the old type, so the result is widened again. Their own narrowings then
  // cancel with it, and a connected phi sees a widened 16-bit value, which is_narrow_source
  // accepts.
  return r.as_is().resize(narrow, r.type.size);
}

}  // namespace quor::lir
