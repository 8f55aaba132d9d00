// The common and the integer functions.

#include "compiler/shader/lowering/builtin_functions.h"

namespace quor {

using namespace lir;

namespace {

// Brings a bit position or count to the shape of the value that it is about.
Node* shaped_like(const Builder& b, Node* count, const Node* value) {
  return b.resize_lanes(b.resize(count, value->type.size), value->type.lanes);
}

Node* flag_as_integer(const Builder& b, Node* flag) {
  return b.convert(CMPBE_OP_B2I, cmpbep_type_with_kind(flag->type, lir::Kind::Int), flag);
}

Node* bit_index(const Builder& b, Node* leading_bits, bool narrow) {
  Node* index = b.isub(cmpbep_const_splat(b, leading_bits->type, leading_bits->type.lane_bits() - 1), leading_bits);
  return narrow ? b.resize(index, Size::B16, true) : index;
}

// The 128-bit product, from those of the 32-bit halves.
std::pair<Node*, Node*> multiply_64_bit(const Builder& b, bool is_signed, Node* x, Node* y) {
  constexpr unsigned kHalfBits = 32;
  const auto high = [&](Node* value) { return b.int_op(CMPBE_OP_LSR, value, kHalfBits); };
  const auto low = [&](Node* value) { return b.int_op(CMPBE_OP_AND, value, UINT32_MAX); };
  const auto raise = [&](Node* value) { return b.int_op(CMPBE_OP_SHL, value, kHalfBits); };

  Node* lowest = b.imul(low(x), low(y));
  Node* first_carry = nullptr;
  Node* second_carry = nullptr;
  Node* middle = cmpbep_lower_uadd_carry(b, b.imul(high(x), low(y)), b.imul(low(x), high(y)), first_carry);
  middle = cmpbep_lower_uadd_carry(b, middle, high(lowest), second_carry);
  Node* msb = b.iadd(b.iadd(b.imul(high(x), high(y)), raise(b.iadd(first_carry, second_carry))), high(middle));
  if (is_signed) {
    Node* zero = cmpbep_const_zero_like(b, x);
    msb = b.isub(msb, b.select(b.compare(Condition::SignedLt, x, zero), y, zero));
    msb = b.isub(msb, b.select(b.compare(Condition::SignedLt, y, zero), x, zero));
  }
  return {msb, b.bit_or(raise(middle), low(lowest))};
}

}  // namespace

void cmpbep_store_out_param(const Builder& b, bool widen_signed, Node* value, Node*& slot) {
  if (slot) {
    b.store(cmpbep_node_get_operand(slot, 0), b.resize(value, slot->type.size, widen_signed), 1);
  } else {
    slot = value;
  }
}

Node* cmpbep_lower_min_max(const Builder& b, bool is_max, bool is_signed, Node* x, Node* y) {
  Opcode op = is_max ? CMPBE_OP_FMAX_NUM : CMPBE_OP_FMIN_NUM;
  if (x->type.is_int())
    op = is_signed ? (is_max ? CMPBE_OP_SMAX : CMPBE_OP_SMIN) : (is_max ? CMPBE_OP_UMAX : CMPBE_OP_UMIN);
  const unsigned lanes = std::max(x->type.lanes, y->type.lanes);
  return b.op(op, b.resize_lanes(x, lanes), b.resize_lanes(y, lanes));
}

Node* cmpbep_lower_clamp(const Builder& b, bool is_signed, Node* x, Node* low, Node* high) {
  const Opcode op = !x->type.is_int() ? CMPBE_OP_FCLAMP : is_signed ? CMPBE_OP_SCLAMP : CMPBE_OP_UCLAMP;
  const unsigned lanes = std::max(x->type.lanes, low->type.lanes);
  return b.op(op, b.resize_lanes(x, lanes), b.resize_lanes(low, lanes), b.resize_lanes(high, lanes));
}

Node* cmpbep_lower_mix(const Builder& b, Node* x, Node* y, Node* weight) {
  if (weight->type.is_bool()) return b.select(weight, y, x);
  return b.op(CMPBE_OP_FMIX, x, y, b.resize(weight, x->type.size));
}

Node* cmpbep_lower_smoothstep(const Builder& b, Node* edge0, Node* edge1, Node* x) {
  edge0 = b.resize_lanes(edge0, x->type.lanes);
  edge1 = b.resize_lanes(edge1, x->type.lanes);
  Node* t = cmpbep_build_fclamp_consts(b, b.fdiv(b.fsub(x, edge0), b.fsub(edge1, edge0)), 0, 1);
  return b.fmul(b.fmul(t, t), b.fsub(cmpbep_const_float(b, x->type, 3), b.float_op(CMPBE_OP_FMUL, t, 2)));
}

Node* cmpbep_lower_isnan(const Builder& b, Node* x) {
  return b.node(CMPBE_OP_IS_NAN, cmpbep_type_with_kind(x->type, lir::Kind::Bool), {x});
}

Node* cmpbep_lower_fma(const Builder& b, Node* x, Node* y, Node* z) { return b.op(CMPBE_OP_FMADD, x, y, z); }

Node* cmpbep_lower_bitfield_reverse(const Builder& b, Node* x) { return b.op(CMPBE_OP_BITREV, x); }

Node* cmpbep_lower_pow(const Builder& b, Node* x, Node* y) { return b.op(CMPBE_OP_FPOW, x, y); }

Node* cmpbep_lower_sqrt(const Builder& b, Node* x) { return b.op(CMPBE_OP_FSQRT, x); }

Node* cmpbep_lower_frexp(const Builder& b, Node* x, Node*& exponent) {
  cmpbep_store_out_param(b, true, b.node(CMPBE_OP_FREXP_EXP, cmpbep_type_with_kind(x->type, lir::Kind::Int), {x}),
                         exponent);
  return b.op(CMPBE_OP_FREXP_MANT, x);
}

Node* cmpbep_lower_ldexp(const Builder& b, Node* x, Node* exponent, bool toward_zero) {
  return b.op(toward_zero ? CMPBE_OP_LDEXP_RTZ : CMPBE_OP_LDEXP, x, b.resize(exponent, x->type.size, true));
}

Node* cmpbep_lower_uadd_carry(const Builder& b, Node* x, Node* y, Node*& carry) {
  Node* sum = b.iadd(x, y);
  cmpbep_store_out_param(b, false, flag_as_integer(b, b.compare(Condition::UnsignedLt, sum, x)), carry);
  return sum;
}

Node* cmpbep_lower_usub_borrow(const Builder& b, Node* x, Node* y, Node*& borrow) {
  cmpbep_store_out_param(b, false, flag_as_integer(b, b.compare(Condition::UnsignedLt, x, y)), borrow);
  return b.isub(x, y);
}

void cmpbep_lower_mul_extended(const Builder& b, bool is_signed, Node* x, Node* y, Node*& msb, Node*& lsb) {
  std::pair<Node*, Node*> halves;
  if (x->type.size == Size::B64) {
    halves = multiply_64_bit(b, is_signed, x, y);
  } else {
    const Size wide = wider(x->type.size);
    Node* product = b.imul(b.resize(x, wide, is_signed), b.resize(y, wide, is_signed));
    halves = {b.convert(CMPBE_OP_NARROW_HIGH, x->type, product), b.resize(product, x->type.size)};
  }
  cmpbep_store_out_param(b, is_signed, halves.first, msb);
  cmpbep_store_out_param(b, is_signed, halves.second, lsb);
}

Node* cmpbep_lower_bitfield_extract(const Builder& b, bool is_signed, Node* value, Node* offset, Node* bits) {
  offset = shaped_like(b, offset, value);
  bits = shaped_like(b, bits, value);
  Node* zero = cmpbep_const_zero_like(b, value);
  Node* bits_above = b.isub(cmpbep_const_splat(b, value->type, value->type.lane_bits()), b.iadd(offset, bits));
  Node* at_top = b.op(CMPBE_OP_SHL, value, bits_above);
  Node* field = b.op(is_signed ? CMPBE_OP_ASR : CMPBE_OP_LSR, at_top, b.iadd(bits_above, offset));
  return b.select(b.compare(Condition::Equal, bits, zero), zero, field);
}

Node* cmpbep_lower_bitfield_insert(const Builder& b, Node* base, Node* insert, Node* offset, Node* bits) {
  offset = shaped_like(b, offset, base);
  bits = shaped_like(b, bits, base);
  Node* one = cmpbep_const_splat(b, base->type, 1);
  Node* mask = b.isub(b.op(CMPBE_OP_SHL, one, bits), one);
  Node* field = b.op(CMPBE_OP_SHL, b.bit_and(insert, mask), offset);
  Node* kept = b.bit_and(base, b.bit_not(b.op(CMPBE_OP_SHL, mask, offset)));
  Node* is_whole = b.compare(Condition::Equal, bits, cmpbep_const_splat(b, base->type, base->type.lane_bits()));
  return b.select(is_whole, insert, b.bit_or(kept, field));
}

Node* cmpbep_lower_find_lsb(const Builder& b, Node* x, bool narrow) {
  return bit_index(b, b.op(CMPBE_OP_CLZ, b.bit_and(x, b.op(CMPBE_OP_INEG, x))), narrow);
}

Node* cmpbep_lower_find_msb(const Builder& b, bool is_signed, Node* x, bool narrow) {
  return bit_index(b, b.op(is_signed ? CMPBE_OP_CLS : CMPBE_OP_CLZ, x), narrow);
}

}  // namespace quor
