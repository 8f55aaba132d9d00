// Sums, products and shifts. Constants move outwards, and a shift left by a constant is written as a product.

#include <bit>

#include "compiler/shader/passes/rewrite/rewriter.h"

namespace quor::lir {

namespace {

// The floor of the base-2 logarithm; 0 for 0 and 1.
unsigned cmpbep_highest_bit(uint64_t x) { return x < 2 ? 0 : std::bit_width(x) - 1; }

// The node returned has its lanes in their own order, so a caller that uses its operands must
// replay the swizzles, as cmpbep_reassoc_path_rebuild does.
Node* through_swizzles(Node* node) {
  while (node->op == CMPBE_OP_SWIZZLE) node = cmpbep_node_get_operand(node, 0);
  return node;
}

// Zero is no power of two here. The unnamed parameter is the lane index that every_lane passes
// along.
bool is_power_of_two(uint64_t bits, unsigned) { return std::has_single_bit(bits); }

// Whether operand 1 may be other than a factor by which the addressing modes scale an index: 0 or a power of two up to
// 128.
bool cmpbep_not_small_power_of_two(const Node* node) {
  constexpr uint64_t kMaxScale = 128;
  const Node* factor = cmpbep_node_get_operand(node, 1);
  if (!factor->is_constant()) return true;
  // Lane 0 alone is read. A factor of 64 gives false; 12 and 256 give true.
  const uint64_t scale = lane_of(factor, 0);
  return scale > kMaxScale || (scale != 0 && !std::has_single_bit(scale));
}

// Such an offset is left as it is by rewrite_pointer_add, so that the addressing mode can take up
// the factor.
bool is_scaled_index(const Node* offset) {
  return offset->op == CMPBE_OP_IMUL && !cmpbep_not_small_power_of_two(offset);
}

// No buffer is so large that an offset needs 64-bit arithmetic.
Node* recompute_in_32_bits(const Builder& b, Node* offset) {
  // The value is cut to 32 bits and then extended with its sign, so an offset of -4 is still -4 at
  // full width.
  return b.resize(b.resize(offset, Size::B32), offset->type.size, true);
}

// Sorts the terms of an address: constants move to the outermost sum, scaled indices stay apart,
// and other offsets are added up at 32 bits.
Node* rewrite_pointer_add(const Rewrite& r) {
  Node* base = r.x();
  Node* offset = r.y();
  if (!base->type.is_pointer()) return nullptr;
  if (cmpbep_const_is_splat_by_kind(offset, 0)) return base;
  // `inner` is the offset that the base already carries, as i in (p + i) + offset. It is null when
  // the base is no such sum or the two offsets differ in type.
  Node* inner = base->op == CMPBE_OP_IADD && cmpbep_node_get_operand(base, 0)->type.is_pointer()
                    ? cmpbep_node_get_operand(base, 1)
                    : nullptr;
  if (inner && inner->type != offset->type) inner = nullptr;
  // Pointers of other widths just get their two offsets added together; the steps below are for 64
  // bits.
  if (r.type.size != Size::B64)
    return inner ? r.b.iadd(cmpbep_node_get_operand(base, 0), r.b.iadd(inner, offset)) : nullptr;
  if (offset->type != kI64) return nullptr;

  // p + (a + b) is split into (p + a) + b, so that each term can be sorted on its own.
  if (offset->op == CMPBE_OP_IADD)
    return r.b.iadd(r.b.iadd(base, cmpbep_node_get_operand(offset, 0)), cmpbep_node_get_operand(offset, 1));
  // Two constants merge, (p + 8) + 16 into p + 24. A constant and a variable change places, (p +
  // 8) + i into (p + i) + 8.
  if (inner && inner->is_constant()) {
    return offset->is_constant() ? r.b.iadd(cmpbep_node_get_operand(base, 0), r.b.iadd(inner, offset))
                                 : r.b.iadd(r.b.iadd(cmpbep_node_get_operand(base, 0), offset), inner);
  }
  // These offsets are already in their final form and place.
  if (offset->is_constant() || is_scaled_index(offset)) return nullptr;
  if (inner && !is_scaled_index(inner))
    return r.as_is().iadd(cmpbep_node_get_operand(base, 0), recompute_in_32_bits(r.b, r.as_is().iadd(inner, offset)));
  // An offset that was widened from a smaller type is left alone. This also keeps the rewrite from
  // being applied again to its own sign-extended result.
  if (offset->op == CMPBE_OP_SEXT || offset->op == CMPBE_OP_ZEXT) return nullptr;
  return r.as_is().iadd(base, recompute_in_32_bits(r.b, offset));
}

// The count modulo the lane width, as the GPU takes it.
uint64_t shift_count(const Node* shift, unsigned lane) {
  return lane_of(cmpbep_node_get_operand(shift, 1), lane) % shift->type.lane_bits();
}

template <typename Predicate>
bool for_all_lanes(const Rewrite& r, Predicate holds) {
  for (unsigned i = 0; i < r.type.lanes; ++i) {
    if (!holds(i)) return false;
  }
  return true;
}

// Whether the node moves a value left by the count of the shift under rewriting.
bool shifts_left_alike(const Rewrite& r, const Node* node) {
  if (has_constant_operand(CMPBE_OP_SHL, node))
    return for_all_lanes(r, [&](unsigned i) { return shift_count(node, i) == shift_count(r.node, i); });
  // Left shifts are also written as products by rewrite_shift_left, so a factor of 256 has to
  // match a count of 8.
  return has_constant_operand(CMPBE_OP_IMUL, node) && for_all_lanes(r, [&](unsigned i) {
           return lane_of(cmpbep_node_get_operand(node, 1), i) == uint64_t{1} << shift_count(r.node, i);
         });
}

Node* rewrite_shift_left(const Rewrite& r) {
  const Node* x = r.x();
  // Shifting right and back left by the same count just clears the low bits: for a count of 4 the
  // mask ends in 0xf0. The kind of right shift is irrelevant, as the bits it brings in are pushed
  // out again.
  if ((x->op == CMPBE_OP_ASR || x->op == CMPBE_OP_LSR) &&
      cmpbep_const_lanes_equal(cmpbep_node_get_operand(x, 1), r.y())) {
    return r.b.bit_and(cmpbep_node_get_operand(x, 0), cmpbep_const_from_lanes(r.b, r.type, [&](unsigned i) {
                         return ~uint64_t{0} << shift_count(r.node, i);
                       }));
  }
  // cmpbep_rewrite_imul turns 8-bit products by powers of two into shifts, so making a product
  // here would have the two undo each other forever.
  if (r.type.size == Size::B8) return nullptr;
  // A shift by 3 becomes a product with 8, which the rules for products and common factors can
  // then work on.
  return r.b.imul(
      r.x(), cmpbep_const_from_lanes(r.b, r.type, [&](unsigned i) { return uint64_t{1} << shift_count(r.node, i); }));
}

Node* rewrite_shift_right(const Rewrite& r) {
  const Node* x = r.x();
  const bool is_signed = r.node->op == CMPBE_OP_ASR;
  const unsigned width = r.type.lane_bits();
  // A shift by half the width takes the upper half of the value, which a narrowing and a widening
  // can express. There has to be a narrower type for that, so 8 bits are left out.
  if (r.type.size != Size::B8 && is_splat(r.y(), width / 2)) {
    const Type half = cmpbep_type_with_size_class(r.type, narrower(r.type.size));
    // If the value had just been shifted left by the same count, its upper half is the lower half
    // of the original, and a plain narrowing will do.
    Node* part = shifts_left_alike(r, x) ? r.b.resize(cmpbep_node_get_operand(x, 0), half.size)
                                         : r.b.convert(CMPBE_OP_NARROW_HIGH, half, r.x());
    return r.b.resize(part, r.type.size, is_signed);
  }
  // (a << k) >> k copies a sign bit downwards when the shift is signed, which no mask can do.
  if (is_signed) return nullptr;
  // Unsigned, the pair just clears the high bits: a count of 8 at 32 bits leaves the mask
  // 0x00ffffff.
  if (shifts_left_alike(r, x))
    return r.b.bit_and(cmpbep_node_get_operand(x, 0), cmpbep_const_from_lanes(r.b, r.type, [&](unsigned i) {
                         return r.type.lane_ones() >> shift_count(r.node, i);
                       }));
  // The last shift leaves the top bit alone, and an arithmetic shift does not change that bit, so
  // the inner one can be skipped whatever its count.
  return x->op == CMPBE_OP_ASR && is_splat(r.y(), width - 1)
             ? r.b.op(CMPBE_OP_LSR, cmpbep_node_get_operand(x, 0), r.y())
             : nullptr;
}

}  // namespace

Node* cmpbep_rewrite_iadd(const Rewrite& r) {
  if (r.type.is_pointer()) return rewrite_pointer_add(r);
  Node* x = r.x();
  Node* y = r.y();
  if (cmpbep_const_is_splat_by_kind(y, 0)) return x;
  if (x->type != r.type || y->type != r.type) return nullptr;

  // A uniform's own offset stays the first operand of the outermost sum.
  if (y->op == CMPBE_OP_SYMBOL_OFFSET && x->op != CMPBE_OP_SYMBOL_OFFSET) return r.b.iadd(y, x);
  // (offset + a) + y becomes offset + (a + y), so terms that are added later gather behind the
  // uniform's offset.
  if (x->op == CMPBE_OP_IADD && cmpbep_node_get_operand(x, 0)->op == CMPBE_OP_SYMBOL_OFFSET)
    return r.b.iadd(cmpbep_node_get_operand(x, 0), r.b.iadd(cmpbep_node_get_operand(x, 1), y));

  const Node* difference = through_swizzles(x);
  // (10 - a) + 5 becomes 15 - a. The difference may lie below swizzles, which the rebuild applies
  // to both of its operands.
  if (y->is_constant() && difference->op == CMPBE_OP_ISUB && cmpbep_node_get_operand(difference, 0)->is_constant()) {
    Node* minuend = nullptr;
    Node* subtrahend = nullptr;
    cmpbep_reassoc_path_rebuild(r.b, x, minuend, subtrahend);
    return r.b.isub(r.b.iadd(minuend, y), subtrahend);
  }
  if (Node* negated = integer_negated(x)) return r.b.isub(y, negated);
  if (Node* negated = integer_negated(y)) return r.b.isub(x, negated);
  return cmpbep_factor_common_operand(r, CMPBE_OP_IMUL, CMPBE_OP_IADD);
}

Node* cmpbep_rewrite_isub(const Rewrite& r) {
  Node* x = r.x();
  Node* y = r.y();
  // Subtracting a constant becomes adding its negation, so other rules need to look for constants
  // in sums only.
  if (y->is_constant()) return r.b.iadd(x, r.b.op(CMPBE_OP_INEG, y));
  if (x->type != r.type || y->type != r.type) return nullptr;

  const Node* inner = through_swizzles(y);
  const bool subtracts_from_constant = inner->op == CMPBE_OP_ISUB && cmpbep_node_get_operand(inner, 0)->is_constant();
  // 10 - (3 - a) becomes a + 7, and 10 - (a + 3) becomes 7 - a. In both cases the two constants
  // meet in one subtraction.
  if (x->is_constant() && (subtracts_from_constant || has_constant_operand(CMPBE_OP_IADD, inner))) {
    Node* first = nullptr;
    Node* second = nullptr;
    cmpbep_reassoc_path_rebuild(r.b, y, first, second);
    // k - (k1 - a)  =>  a + (k - k1);   k - (a + k1)  =>  (k - k1) - a
    if (subtracts_from_constant) return r.b.iadd(second, r.b.isub(x, first));
    return r.b.isub(r.b.isub(x, second), first);
  }
  if (Node* negated = integer_negated(y)) return r.b.iadd(x, negated);
  return cmpbep_factor_common_operand(r, CMPBE_OP_IMUL, CMPBE_OP_ISUB);
}

Node* cmpbep_rewrite_imul(const Rewrite& r) {
  Node* x = r.x();
  Node* factor = r.y();
  if (!factor->is_constant() || x->type != r.type) return nullptr;
  if (cmpbep_const_is_splat_by_kind(factor, 0)) return factor;
  if (is_splat(factor, 1)) return x;
  if (cmpbep_const_is_splat_by_kind(factor, -1)) return r.b.op(CMPBE_OP_INEG, x);
  // At 8 bits a power of two is written as a shift, 16 as a count of 4. The test covers all lanes,
  // so the floor of the logarithm is exact.
  if (r.type.size == Size::B8 && every_lane(factor, is_power_of_two)) {
    return r.b.op(CMPBE_OP_SHL, x, cmpbep_const_from_lanes(r.b, r.type, [&](unsigned i) {
                    return cmpbep_highest_bit(lane_of(factor, i));
                  }));
  }
  // A factor of 2 to the narrow width moves the value into the upper half, as 65536 does for 16
  // bits widened to 32. The extension bits fall out at the top, so SEXT and ZEXT are treated
  // alike.
  if ((x->op == CMPBE_OP_SEXT || x->op == CMPBE_OP_ZEXT) &&
      r.type.size == wider(cmpbep_node_get_operand(x, 0)->type.size) &&
      is_splat(factor, uint64_t{1} << cmpbep_node_get_operand(x, 0)->type.lane_bits())) {
    return r.b.convert(CMPBE_OP_WIDEN_HIGH, r.type, cmpbep_node_get_operand(x, 0));
  }
  // (a + k) * c  =>  a * c + k * c; an index that is widened for an address does not overflow.
  const Node* sum = x->op == CMPBE_OP_SEXT && r.type.size == Size::B64 ? cmpbep_node_get_operand(x, 0) : x;
  if (!has_constant_operand(CMPBE_OP_IADD, sum) || !sum->type.is_int()) return nullptr;
  // (a + 3) * 8 becomes a * 8 + 24. The constant is now in the outer sum, where
  // rewrite_pointer_add can move it further out.
  Node* scaled = r.b.imul(r.b.resize(cmpbep_node_get_operand(sum, 0), r.type.size, true), factor);
  return r.b.iadd(scaled, r.b.imul(r.b.resize(cmpbep_node_get_operand(sum, 1), r.type.size, true), factor));
}

Node* cmpbep_rewrite_shift(const Rewrite& r) {
  Node* x = r.x();
  const Node* count = r.y();
  const unsigned width = r.type.lane_bits();
  if (cmpbep_const_is_splat_by_kind(x, 0)) return x;
  if (x->type != r.type) return nullptr;
  if (!count->is_constant()) {
    // The count is taken modulo the width, so a mask that keeps all its low bits does nothing: at
    // 32 bits 31, 63 and 255 qualify, but 15 does not.
    const bool is_idle_mask =
        count->op == CMPBE_OP_AND && every_lane(cmpbep_node_get_operand(count, 1),
                                                [&](uint64_t mask, unsigned) { return mask % width == width - 1; });
    return is_idle_mask ? r.b.op(r.node->op, x, cmpbep_node_get_operand(count, 0)) : nullptr;
  }
  // A count equal to the width is also 0 after the modulo and leaves the value as it is.
  if (for_all_lanes(r, [&](unsigned i) { return shift_count(r.node, i) == 0; })) return x;
  const auto total = [&](unsigned i) { return shift_count(r.node, i) + shift_count(x, i); };
  // (a >> 3) >> 4 becomes a >> 7. The total has to stay below the width, or the modulo would
  // shorten it: 20 + 20 at 32 bits would shift by 8.
  if (has_constant_operand(r.node->op, x) && for_all_lanes(r, [&](unsigned i) { return total(i) < width; })) {
    return r.b.op(r.node->op, cmpbep_node_get_operand(x, 0), cmpbep_const_from_lanes(r.b, r.type, total));
  }
  return r.node->op == CMPBE_OP_SHL ? rewrite_shift_left(r) : rewrite_shift_right(r);
}

}  // namespace quor::lir
