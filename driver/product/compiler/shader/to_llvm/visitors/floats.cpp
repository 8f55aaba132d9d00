// Floating-point arithmetic and functions.

#include "compiler/shader/to_llvm/translator.h"

using namespace llvm;

namespace quor::to_llvm {
namespace {

// Translates one floating-point node into LLVM instructions, choosing by its operation and giving
// null for an operation it does not handle. Simple operations map to one builder instruction or
// intrinsic call, while the compound ones, such as tangent, power and normalisation, are assembled
// by private helpers from the same few wrappers. Operands usually arrive converted to the node's
// type; helpers whose operand has another shape read it unconverted. Instructions go in at the
// translator's shared insertion point with its current fast-math flags, so a helper that changes
// the flags must restore them.
class FloatVisitor {
 public:
  FloatVisitor(Translator& translator, Node* node)
      : translator_(translator), builder_(translator.builder), node_(node) {}

  Value* visit() {
    switch (node_->op) {
      case CMPBE_OP_FADD: return translator_.addFloats(op(0), op(1));
      case CMPBE_OP_FSUB: return builder_.CreateFSub(op(0), op(1));
      case CMPBE_OP_FMUL: return translator_.commutative(Instruction::FMul, op(0), op(1));
      case CMPBE_OP_FNEG: return builder_.CreateFNeg(op(0));
      case CMPBE_OP_FMADD: return translator_.callLlvm(Intrinsic::fma, type(), {op(0), op(1), op(2)});
      case CMPBE_OP_FADD_RTZ: return call(Id::AddTowardZero, {op(0), op(1)});
      // Negation is exact, so the one rounding, toward zero, is that of the addition.
      case CMPBE_OP_FSUB_RTZ: return call(Id::AddTowardZero, {op(0), builder_.CreateFNeg(op(1))});
      case CMPBE_OP_FMUL_RTZ: return call(Id::MulTowardZero, {op(0), op(1)});
      case CMPBE_OP_FDIV_RCP: return builder_.CreateFMul(op(0), call(Id::ReciprocalPrecise, op(1)));
      case CMPBE_OP_FRCP: return call(Id::Reciprocal, op(0));
      case CMPBE_OP_FRSQ: return call(Id::Rsqrt, op(0));
      case CMPBE_OP_FSQRT: return call(Id::Sqrt, op(0));

      case CMPBE_OP_FABS: return unary(Intrinsic::fabs);
      case CMPBE_OP_FCEIL: return unary(Intrinsic::ceil);
      case CMPBE_OP_FFLOOR: return unary(Intrinsic::floor);
      case CMPBE_OP_FTRUNC: return unary(Intrinsic::trunc);
      // Both operations send ties to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
      case CMPBE_OP_FROUND:
      case CMPBE_OP_FROUNDEVEN: return call(Id::RoundEven, op(0));
      case CMPBE_OP_FFRACT: return fraction();
      case CMPBE_OP_FLUSH_DENORM: return call(Id::FlushDenormal, op(0));
      // The result stays a half until it is given the node's type, by which time the precision is
      // gone: 2049.0 has become 2048.0.
      case CMPBE_OP_QUANTIZE_F16:
        return call(Id::NarrowNearest, op(0), cmpbep_type_with_size_class(node_->type, lir::Size::B16));
      case CMPBE_OP_SIGN: return node_->type.is_float() ? sign(constant(0)) : nullptr;

      // With one NaN operand, maxnum and minnum return the other operand, whereas maximum and
      // minimum below return NaN.
      case CMPBE_OP_FMAX_NUM: return binary(Intrinsic::maxnum, op(0), op(1));
      case CMPBE_OP_FMIN_NUM: return binary(Intrinsic::minnum, op(0), op(1));
      case CMPBE_OP_FMAX: return binary(Intrinsic::maximum, op(0), op(1));
      case CMPBE_OP_FMIN: return binary(Intrinsic::minimum, op(0), op(1));
      case CMPBE_OP_FCLAMP: return clamp(op(1), op(2));
      case CMPBE_OP_FSAT: return clamp(constant(0), constant(1));
      case CMPBE_OP_FSAT_SIGNED: return clamp(constant(-1), constant(1));
      case CMPBE_OP_FSAT_POS: return binary(Intrinsic::maxnum, op(0), constant(0));

      case CMPBE_OP_FREXP_MANT: return call(Id::FrexpMantissa, op(0));
      case CMPBE_OP_FREXP_EXP: return builder_.CreateSExtOrTrunc(integerOf(Id::FrexpExponent), type());
      case CMPBE_OP_IS_NAN: return isNan();
      // The exponent is read without op(), which would convert it to the node's floating-point
      // type.
      case CMPBE_OP_LDEXP: return call(Id::Ldexp, {op(0), translator_.operand(node_, 1)});
      case CMPBE_OP_LDEXP_RTZ: return call(Id::LdexpTowardZero, {op(0), translator_.operand(node_, 1)});

      case CMPBE_OP_FACOS: return call(Id::Acos, wide(0));
      case CMPBE_OP_FASIN: return call(Id::Asin, wide(0));
      case CMPBE_OP_FATAN: return call(Id::Atan, wide(0));
      case CMPBE_OP_FATAN2: return call(Id::Atan2, {wide(0), wide(1)});
      case CMPBE_OP_FCOS: return transcendental(Id::Cos, Id::CosFast);
      case CMPBE_OP_FSIN: return transcendental(Id::Sin, Id::SinFast);
      case CMPBE_OP_FTAN: return tangent();
      case CMPBE_OP_FEXP2: return transcendental(Id::Exp2, Id::Exp2Fast);
      case CMPBE_OP_FEXP:
      case CMPBE_OP_FEXPE: return transcendental(Id::Exp, Id::ExpFast);
      case CMPBE_OP_FLOG: return transcendental(Id::Log, Id::LogFast);
      case CMPBE_OP_FLOG2: return transcendental(Id::Log2, Id::Log2Fast);
      case CMPBE_OP_FPOW: return power();

      // The node is a scalar, so op() would cut the vector down to one lane before it was
      // measured.
      case CMPBE_OP_LENGTH: return length(translator_.operand(node_, 0));
      case CMPBE_OP_NORMALIZE: return normalize();
      case CMPBE_OP_PROJECT_Y: return project(1);
      case CMPBE_OP_PROJECT_Z: return project(2);
      case CMPBE_OP_PROJECT_W: return project(3);
      default: return nullptr;
    }
  }

 private:
  Translator& translator_;
  QuorIntrinsicBuilder& builder_;
  Node* node_;

  Type* type() { return translator_.typeOf(node_); }
  bool isHalf() const { return node_->type.size == lir::Size::B16; }
  Value* op(unsigned index) { return translator_.conform(translator_.operand(node_, index), type()); }
  // The transcendental functions exist for floats only. The result is narrowed again when it is given the node's type.
  Value* wide(unsigned index) {
    return builder_.CreateFPCast(op(index),
                                 translator_.typeOf(cmpbep_type_with_size_class(node_->type, lir::Size::B32)));
  }
  Constant* constant(double value) { return ConstantFP::get(type(), value); }
  Value* unary(Intrinsic::ID id) { return unaryOf(id, op(0)); }
  Value* unaryOf(Intrinsic::ID id, Value* x) { return translator_.callLlvm(id, x->getType(), {x}); }
  Value* binary(Intrinsic::ID id, Value* x, Value* y) { return translator_.callLlvm(id, x->getType(), {x, y}); }
  Value* call(Id id, ArrayRef<Value*> operands) { return translator_.call(id, operands); }
  Value* call(Id id, Value* operand, cmpbep_type result) {
    return translator_.call(id, operand, translator_.typeOf(result));
  }
  // The result takes the operand's lanes and width, not the node's, whose type may be a boolean or
  // an integer of another size.
  Value* integerOf(Id id) {
    return call(id, translator_.operand(node_, 0),
                cmpbep_type_with_kind(cmpbep_node_get_operand(node_, 0)->type, lir::Kind::Int));
  }
  Value* transcendental(Id precise, Id fast) { return call(isHalf() ? fast : precise, wide(0)); }
  // The lower bound comes first, so NaN becomes `low`: saturating it to 0 and 1 gives 0. If the
  // bounds cross, `high` wins.
  Value* clamp(Value* low, Value* high) {
    return binary(Intrinsic::minnum, binary(Intrinsic::maxnum, op(0), low), high);
  }

  Value* isNan() { return builder_.CreateTrunc(integerOf(Id::IsNan), type()); }

  Value* fraction() {
    // Made before the guard, so it keeps the current flags; only the subtraction goes without
    // them. For -1.25 the floor is -2 and the result 0.75.
    Value* floor = unary(Intrinsic::floor);
    // Contracted with the multiplication that made the operand, the result could leave [0, 1].
    IRBuilderBase::FastMathFlagGuard guard(builder_);
    builder_.clearFastMathFlags();
    return builder_.CreateFSub(op(0), floor);
  }

  // `otherwise` where the operand is neither above nor below zero: zero or NaN.
  Value* sign(Value* otherwise) {
    // Both comparisons are false for NaN. For -3 this select yields `otherwise`, which the next
    // one replaces with -1.
    Value* positive = builder_.CreateSelect(builder_.CreateFCmpOGT(op(0), constant(0)), constant(1), otherwise);
    return builder_.CreateSelect(builder_.CreateFCmpOGT(constant(0), op(0)), constant(-1), positive);
  }

  Value* tangent() {
    Value* sine = builder_.CreateFPCast(transcendental(Id::Sin, Id::SinFast), type());
    Value* cosine = builder_.CreateFPCast(transcendental(Id::Cos, Id::CosFast), type());
    return builder_.CreateFMul(sine, call(Id::Reciprocal, cosine));
  }

  Value* power() {
    // Computes x to the y as 2 to the y * log2(x): for 8 squared, the logarithm 3 doubles to 6 and
    // 2 to the 6 is 64.
    Value* logarithm = transcendental(Id::Log2, Id::Log2Fast);
    if (isHalf() && translator_.context.has_feature(gpu::Feature::ISA_implements_instructions_table2)) {
      return call(Id::Exp2OfProductFast, {logarithm, wide(1)});
    }
    return call(isHalf() ? Id::Exp2Fast : Id::Exp2, builder_.CreateFMul(logarithm, wide(1)));
  }

  Value* sumOfSquares(Value* vector) {
    // Null marks the first lane, whose square starts the sum without an addition to zero.
    Value* sum = nullptr;
    for (unsigned index = 0; index < getLaneCount(vector->getType()); ++index) {
      Value* square = translator_.square(translator_.lane(vector, index));
      sum = sum ? builder_.CreateFAdd(square, sum) : square;
    }
    return sum;
  }

  Value* length(Value* vector) {
    if (!vector->getType()->isVectorTy()) return unaryOf(Intrinsic::fabs, vector);
    // The test is on the operand, and the half form takes the whole vector in one call; float
    // lanes 3 and 4 instead sum to 25, whose root is 5.
    if (vector->getType()->getScalarType()->isHalfTy())
      return call(Id::LengthHalf, vector, cmpbep_type_with_lanes(node_->type, 1));
    return call(Id::Sqrt, sumOfSquares(vector));
  }

  Value* normalize() {
    // A scalar over its length is its sign, but NaN stays NaN as the quotient would.
    if (node_->type.lanes == 1) return sign(op(0));
    if (isHalf()) return call(Id::NormalizeHalf, op(0));
    // A zero vector has an infinite reciprocal length, and an ordinary product of zero and
    // infinity would be NaN; here zero wins and the lanes stay zero.
    return call(Id::MulZeroWins,
                {op(0), builder_.CreateVectorSplat(node_->type.lanes, call(Id::Rsqrt, sumOfSquares(op(0))))});
  }

  // Divides all lanes by one of them.
  Value* project(unsigned divisor) {
    // Read at its full width, since the divisor may lie in a lane that the node's type lacks.
    Value* vector = translator_.operand(node_, 0);
    Value* scale = call(Id::Reciprocal, translator_.lane(vector, divisor));
    Value* scaled = builder_.CreateFMul(vector, builder_.CreateVectorSplat(getLaneCount(vector->getType()), scale));
    // Written as exactly 1, because a value times its rounded reciprocal can miss it. Dividing (2,
    // 4, 6, 2) by the last lane gives (1, 2, 3, 1).
    return builder_.CreateInsertElement(scaled, ConstantFP::get(scale->getType(), 1), builder_.getInt32(divisor));
  }
};

}  // namespace

Value* translateFloat(Translator& translator, Node* node) { return FloatVisitor(translator, node).visit(); }

}  // namespace quor::to_llvm
