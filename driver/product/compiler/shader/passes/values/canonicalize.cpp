// Leaves the later steps fewer forms to know:
//
//   a - b  =>  a + (-b)         a / b  =>  a * rcp(b)         -i  =>  0 - i
//
// and mod, mix, step, smoothstep, cross, distance, faceforward, reflect and refract become their formulas.

#include <numbers>

#include "compiler/shader/passes/simplify.h"

namespace quor {

using namespace lir;

namespace {

// The division is done in double and rounded to float once, giving about 57.29578.
constexpr float kDegreesPerRadian = 180 / std::numbers::pi;
constexpr float kRadiansPerDegree = std::numbers::pi / 180;

// Works on one node: `run` returns the node that should stand in its place, or the node itself
// when no rule applies. Nothing here redirects the uses; that is left to whoever receives the
// result.
class Canonicalizer {
 public:
  explicit Canonicalizer(Node* node) : b(simplifying_builder(node)), node_(node), type_(node->type) {}

  Node* run() const {
    switch (node_->op) {
      // The reciprocal is taken at the divisor's own lane count and spread afterwards, so a
      // four-lane value divided by a scalar needs one reciprocal, not four. The negation for a
      // subtraction is spread late in the same way.
      case CMPBE_OP_FDIV: return b.fmul(wide(0), spread(b.op(CMPBE_OP_FRCP, at(1))));
      case CMPBE_OP_FSUB: return b.fadd(wide(0), spread(b.fneg(at(1))));
      case CMPBE_OP_INEG: return b.isub(cmpbep_const_zero(b, type_), at(0));
      case CMPBE_OP_FACOS:
      case CMPBE_OP_FASIN:
      case CMPBE_OP_FATAN:
      // Only the 16-bit forms are rewritten. The 32-bit node that replaces one does not match
      // again, so the rule cannot repeat itself.
      case CMPBE_OP_FATAN2: return type_.size == Size::B16 ? at_single_precision() : node_;
      case CMPBE_OP_DEGREES: return b.float_op(CMPBE_OP_FMUL, at(0), kDegreesPerRadian);
      case CMPBE_OP_RADIANS: return b.float_op(CMPBE_OP_FMUL, at(0), kRadiansPerDegree);
      case CMPBE_OP_FMOD: return modulo(wide(0), wide(1));
      case CMPBE_OP_FMIX: return mix(at(0), at(1), wide(2));
      case CMPBE_OP_STEP: return step(wide(0), at(1));
      case CMPBE_OP_SMOOTHSTEP: return smoothstep(wide(0), wide(1), at(2));
      case CMPBE_OP_CROSS: return cross(at(0), at(1));
      case CMPBE_OP_DISTANCE: return b.node(CMPBE_OP_LENGTH, type_, {b.fsub(at(0), at(1))});
      case CMPBE_OP_FACEFORWARD: return faceforward(at(0), at(1), at(2));
      case CMPBE_OP_REFLECT: return reflect(at(0), at(1));
      case CMPBE_OP_REFRACT: return refract(at(0), at(1), b.resize(b.lane(at(2), 0), type_.size));
      default: return node_;
    }
  }

 private:
  Node* at(unsigned index) const { return cmpbep_node_get_operand(node_, index); }
  Node* spread(Node* value) const { return b.resize_lanes(value, type_.lanes); }
  Node* wide(unsigned index) const { return spread(at(index)); }
  Node* is_negative(Node* value) const {
    return b.compare(Condition::FloatLt, value, cmpbep_const_zero_like(b, value));
  }

  Node* at_single_precision() const {
    std::vector<Node*> operands;
    for (Node* operand : node_->operands) operands.push_back(b.resize(operand, Size::B32));
    return b.resize(b.node(node_->op, cmpbep_type_with_size_class(type_, Size::B32), operands), type_.size);
  }

  // Flooring gives the result the sign of y: for x = -1 and y = 3 the floor of -1/3 is -1, and -1
  // - (-1 * 3) = 2.
  Node* modulo(Node* x, Node* y) const { return b.fsub(x, b.fmul(b.op(CMPBE_OP_FFLOOR, b.fdiv(x, y)), y)); }

  Node* mix(Node* x, Node* y, Node* weight) const { return b.fadd(b.fmul(weight, b.fsub(y, x)), x); }

  Node* step(Node* edge, Node* x) const {
    Node* is_below = b.compare(Condition::FloatLt, x, edge);
    // NAND of a value with itself is its negation, so x equal to the edge is not below it and
    // gives 1.
    return b.convert(CMPBE_OP_B2F, type_, b.op(CMPBE_OP_NAND, is_below, is_below));
  }

  Node* smoothstep(Node* edge0, Node* edge1, Node* x) const {
    // The quotient is formed with at least 32 bits even for a 16-bit result; the differences are
    // widened before the division, and t returns to the result's size. With edges 0 and 4 and x =
    // 1, t is 0.25 and the result 0.0625 * (3 - 0.5) = 0.15625.
    const Size size = std::max(type_.size, Size::B32);
    Node* distance = b.resize(b.fsub(x, edge0), size);
    Node* t = cmpbep_build_fclamp_consts(
        b, b.resize(b.fdiv(distance, b.resize(b.fsub(edge1, edge0), size)), type_.size), 0, 1);
    Node* slope = b.fsub(cmpbep_const_float(b, type_, 3), b.float_op(CMPBE_OP_FMUL, t, 2));
    return b.fmul(b.fmul(t, t), slope);
  }

  Node* cross(Node* x, Node* y) const {
    Node* forward = b.fmul(cmpbep_node_new_swizzle(b, x, {1, 2, 0}), cmpbep_node_new_swizzle(b, y, {2, 0, 1}));
    return b.fsub(forward, b.fmul(cmpbep_node_new_swizzle(b, x, {2, 0, 1}), cmpbep_node_new_swizzle(b, y, {1, 2, 0})));
  }

  // The comparison is strict, so a dot product of exactly zero yields the negated normal.
  Node* faceforward(Node* normal, Node* incident, Node* reference) const {
    Node* faces = is_negative(b.dot(reference, incident));
    return b.select(faces, normal, b.fneg(normal));
  }

  // The normal is not normalized here, so the formula mirrors correctly only for one of unit
  // length. Incident (1, -1) on normal (0, 1) has dot product -1 and becomes (1, 1).
  Node* reflect(Node* incident, Node* normal) const {
    return b.fsub(incident, b.float_op(CMPBE_OP_FMUL, b.fmul(spread(b.dot(normal, incident)), normal), 2));
  }

  Node* refract(Node* incident, Node* normal, Node* eta) const {
    Node* cosine = b.dot(normal, incident);
    Node* one = cmpbep_const_float(b, eta->type, 1);
    Node* sine_squared = b.fsub(one, b.fmul(cosine, cosine));
    // A negative k means total internal reflection: with eta 1.5 and cosine 0, k is 1 - 2.25 =
    // -1.25. The root is still built for that case, but the final select discards it and yields
    // zero.
    Node* k = b.fsub(one, b.fmul(b.fmul(eta, eta), sine_squared));
    Node* root = b.op(CMPBE_OP_FSQRT, k);
    Node* along_normal = b.fmul(normal, spread(b.fadd(root, b.fmul(cosine, eta))));
    Node* refracted = b.fsub(b.fmul(spread(eta), incident), along_normal);
    return b.select(is_negative(k), cmpbep_const_zero(b, type_), refracted);
  }

  const Builder b;
  Node* const node_;
  const Type type_;
};

}  // namespace

Node* cmpbep_node_canonicalize(Node* node) { return Canonicalizer(node).run(); }

}  // namespace quor
