// The inverse trigonometric and the hyperbolic functions.

#include "compiler/shader/lowering/builtin_functions.h"

namespace quor {

using namespace lir;

namespace {

Node* into_domain(const Builder& b, Node* x, double bound) {
  return b.context().clamp_arguments ? cmpbep_build_fclamp_consts(b, x, -bound, bound) : x;
}

Node* halve(const Builder& b, Node* x) { return b.float_op(CMPBE_OP_FMUL, x, 0.5); }

// e^x and e^-x.
std::pair<Node*, Node*> exponentials(const Builder& b, Node* x) {
  Node* growing = b.op(CMPBE_OP_FEXPE, x);
  return {growing, b.op(CMPBE_OP_FEXPE, b.fneg(x))};
}

// log(sqrt(x * x + addend) + x)
Node* area_function(const Builder& b, Node* x, double addend) {
  return b.op(CMPBE_OP_FLOG, b.fadd(b.op(CMPBE_OP_FSQRT, b.float_op(CMPBE_OP_FADD, b.fmul(x, x), addend)), x));
}

}  // namespace

Node* cmpbep_expand_asin(const Builder& b, Node* x) { return b.op(CMPBE_OP_FASIN, into_domain(b, x, 1)); }
Node* cmpbep_expand_acos(const Builder& b, Node* x) { return b.op(CMPBE_OP_FACOS, into_domain(b, x, 1)); }

Node* cmpbep_expand_sinh(const Builder& b, Node* x) {
  const auto [growing, decaying] = exponentials(b, x);
  return halve(b, b.fsub(growing, decaying));
}

Node* cmpbep_expand_cosh(const Builder& b, Node* x) {
  const auto [growing, decaying] = exponentials(b, x);
  return halve(b, b.fadd(growing, decaying));
}

Node* cmpbep_expand_tanh(const Builder& b, Node* x) {
  // The result has long been 1 at this bound, and beyond it the quotient would be infinity over infinity.
  const double bound = x->type.size == Size::B16 ? 9 : 80;
  // The bounds are taken by the forms of min and max that keep a NaN, which stays NaN.
  Node* bounded = b.float_op(CMPBE_OP_FMIN, b.float_op(CMPBE_OP_FMAX, x, -bound), bound);
  const auto [growing, decaying] = exponentials(b, bounded);
  Node* difference = b.fsub(growing, decaying);
  return b.op(CMPBE_OP_FDIV_RCP, difference, b.fadd(growing, decaying));
}

// asinh is odd. Taken on |x|, the root and |x| add without cancelling, which for a negative x would lose every digit.
Node* cmpbep_expand_asinh(const Builder& b, Node* x) {
  Node* wide = b.resize(x, std::max(x->type.size, Size::B32));
  Node* magnitude = area_function(b, b.op(CMPBE_OP_FABS, wide), 1);
  return b.resize(b.fmul(b.op(CMPBE_OP_SIGN, wide), magnitude), x->type.size);
}

// In 16 bits x * x would overflow from 256 on, where the result is about 6.2.
Node* cmpbep_expand_acosh(const Builder& b, Node* x) {
  Node* wide = b.resize(x, std::max(x->type.size, Size::B32));
  if (b.context().clamp_arguments) wide = b.float_op(CMPBE_OP_FMAX_NUM, wide, 1);
  return b.resize(area_function(b, wide, -1), x->type.size);
}

Node* cmpbep_expand_atanh(const Builder& b, Node* x) {
  const Size size = x->type.size;
  x = into_domain(b, x, cmpbep_float_bits_to_double(cmpbep_double_to_float_bits(1, size) - 1, size));
  Node* one = cmpbep_const_float(b, x->type, 1);
  Node* below = b.fsub(one, x);
  return halve(b, b.op(CMPBE_OP_FLOG, b.fdiv(b.fadd(one, x), below)));
}

}  // namespace quor
