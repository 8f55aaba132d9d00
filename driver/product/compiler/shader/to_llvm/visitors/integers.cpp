// Integer arithmetic, bit logic, comparisons and selection.

#include "compiler/shader/to_llvm/translator.h"

using namespace llvm;

namespace quor::to_llvm {
namespace {

// In the order of lir::Condition.
constexpr CmpInst::Predicate kPredicates[] = {
    CmpInst::ICMP_EQ,  CmpInst::ICMP_NE,  CmpInst::ICMP_SGE, CmpInst::ICMP_SGT, CmpInst::ICMP_SLE, CmpInst::ICMP_SLT,
    CmpInst::ICMP_UGE, CmpInst::ICMP_UGT, CmpInst::ICMP_ULE, CmpInst::ICMP_ULT, CmpInst::FCMP_OEQ, CmpInst::FCMP_UNE,
    CmpInst::FCMP_OGE, CmpInst::FCMP_OGT, CmpInst::FCMP_OLE, CmpInst::FCMP_OLT};

// The predicate comes straight from the table by the condition's number, so a new condition has to
// be added at the same place in both lists. The second operand is brought to the type of the
// first, because LLVM compares values of one type.
Value* translateCompare(Translator& translator, Node* node) {
  QuorIntrinsicBuilder& builder = translator.builder;
  CmpInst::Predicate predicate = kPredicates[to_underlying(node->payload.condition)];
  Value* a = translator.operand(node, 0);
  Value* b = translator.conform(translator.operand(node, 1), a->getType());
  // Integer predicates take integers or pointers and floating-point ones take floats; a mix such
  // as ICMP_EQ on two floats is reported here instead of reaching the builder, which would make an
  // invalid instruction.
  if (CmpInst::isFPPredicate(predicate) != a->getType()->isFPOrFPVectorTy()) {
    return translator.fail(node, "its condition does not suit its operands");
  }
  // SPIR-V says what a comparison with a NaN gives.
  IRBuilderBase::FastMathFlagGuard guard(builder);
  // With the no-NaNs flag set, a comparison that meets a NaN yields poison. Without it the
  // predicates keep their meaning: the ordered ones give false and FCMP_UNE gives true. The guard
  // puts the old flags back on return.
  if (translator.context.is_spirv()) builder.getFastMathFlags().setNoNaNs(false);
  return builder.CreateCmp(predicate, a, b);
}

// Addition has three forms, chosen by the result type: pointers become a GEP, image and sampler
// handles go through HandleAdd, and plain integers go to addIntegers.
Value* translateAdd(Translator& translator, Node* node) {
  QuorIntrinsicBuilder& builder = translator.builder;
  Value* base = translator.operand(node, 0);
  Value* offset = translator.operand(node, 1);
  // A GEP needs the pointer as its base, and the node may hold it on either side. Swapping is
  // harmless because the sum does not depend on the order.
  if (offset->getType()->isPointerTy() && !base->getType()->isPointerTy()) std::swap(base, offset);
  Type* type = translator.typeOf(node);
  base = translator.conform(base, type);
  // Indexing over i8 makes the offset count bytes, whatever the pointer is later used for. An
  // inbounds GEP that leaves its object gives poison, which is why the Global space goes without
  // that promise.
  if (type->isPointerTy()) {
    // An offset into a buffer may be out of range on purpose, for robust access.
    return node->type.space == lir::Space::Global ? builder.CreateGEP(builder.getInt8Ty(), base, offset)
                                                  : builder.CreateInBoundsGEP(builder.getInt8Ty(), base, offset);
  }
  // This has to wait until the pointer case has returned: there the offset must stay an integer
  // and not take the pointer type of the result.
  offset = translator.conform(offset, type);
  bool isHandle =
      node->type.is_pointer() && (node->type.space == lir::Space::Image || node->type.space == lir::Space::Sampler);
  return isHandle ? translator.call(Id::HandleAdd, {base, offset}) : translator.addIntegers(base, offset);
}

// GLSL leaves the result of a division by zero open, but no more than that.
Value* createDivision(IRBuilderBase& builder, Instruction::BinaryOps opcode, Value* dividend, Value* divisor) {
  return builder.CreateFreeze(builder.CreateBinOp(opcode, dividend, divisor));
}

// Folds the lanes from left to right, starting with lane 0, so a single lane comes back as it is.
// For ALL over the lanes 1, 1, 0, 1 the running value is 1, 1, 0, 0.
Value* reduceLanes(Translator& translator, Value* vector, Instruction::BinaryOps opcode) {
  Value* result = translator.lane(vector, 0);
  for (unsigned lane = 1; lane < getLaneCount(vector->getType()); ++lane) {
    result = translator.builder.CreateBinOp(opcode, result, translator.lane(vector, lane));
  }
  return result;
}

Value* translateSelect(Translator& translator, Node* node) {
  QuorIntrinsicBuilder& builder = translator.builder;
  Type* type = translator.typeOf(node);
  Value* a = translator.conform(translator.operand(node, 0), type);
  Value* b = translator.conform(translator.operand(node, 1), type);
  Node* maskNode = cmpbep_node_get_operand(node, 2);
  Value* mask = translator.operand(node, 2);

  // A mask of integers as wide as the result chooses bit by bit: set bits take a, clear bits take
  // b. With mask 0xFF00, a = 0x1234 and b = 0x5678, the parts are 0x1200 and 0x0078, which give
  // 0x1278.
  if (maskNode->type.is_int() && mask->getType()->getPrimitiveSizeInBits() == type->getPrimitiveSizeInBits()) {
    // The values may be floats or have other lanes than the mask, and LLVM's bit logic wants
    // integers of one type, so both are recast to the mask's type and the result is cast back.
    Value* fromA = builder.CreateAnd(builder.CreateBitCast(a, mask->getType()), mask);
    Value* fromB = builder.CreateAnd(builder.CreateBitCast(b, mask->getType()), builder.CreateNot(mask));
    return builder.CreateBitCast(builder.CreateOr(fromA, fromB), type);
  }
  // A mask that repeats one scalar in each lane is replaced by that scalar, so that one condition
  // chooses between the whole vectors.
  if (maskNode->op == CMPBE_OP_SWIZZLE && cmpbep_node_get_operand(maskNode, 0)->type.lanes == 1)
    mask = translator.operand(maskNode, 0);
  // A scalar mask stays a single i1 and selects a or b as a whole; a vector mask needs one i1 for
  // each lane of the result.
  unsigned lanes = mask->getType()->isVectorTy() ? getLaneCount(type) : 1;
  // The value that is not chosen may well be a NaN.
  IRBuilderBase::FastMathFlagGuard guard(builder);
  // Under the no-NaNs flag a select is poison as soon as either value is a NaN, even the one not
  // taken.
  builder.clearFastMathFlags();
  return builder.CreateSelect(translator.conform(mask, withLanes(builder.getInt1Ty(), lanes)), a, b);
}

// Serves as minimum or maximum depending on the predicate, lane by lane for vectors. On a tie the
// strict predicates used here pick b, which is the same value.
Value* createExtreme(IRBuilderBase& builder, CmpInst::Predicate predicate, Value* a, Value* b) {
  return builder.CreateSelect(builder.CreateICmp(predicate, a, b), a, b);
}

}  // namespace

// Raises x to low first and then cuts the outcome at high, so high wins if the bounds cross. With
// bounds 0 and 255, a signed -5 is raised to 0 and stays there, while 300 passes the first step
// and becomes 255.
Value* createIntegerClamp(IRBuilderBase& builder, Value* x, Value* low, Value* high, bool isSigned) {
  Value* raised = createExtreme(builder, isSigned ? CmpInst::ICMP_SGT : CmpInst::ICMP_UGT, x, low);
  return createExtreme(builder, isSigned ? CmpInst::ICMP_SLT : CmpInst::ICMP_ULT, raised, high);
}

// Returns null for an operation that has no case here. Operands pass through op() where they share
// the type of the result, and are taken as they are where the two may differ, as for bit counts
// and comparisons.
Value* translateInteger(Translator& translator, Node* node) {
  QuorIntrinsicBuilder& builder = translator.builder;
  auto op = [&](unsigned index) {
    return translator.conform(translator.operand(node, index), translator.typeOf(node));
  };
  // getSigned extends the value by its sign, so -1 has all bits set at any width; for a vector
  // type it fills each lane.
  auto constant = [&](int64_t value) { return ConstantInt::getSigned(translator.typeOf(node), value); };
  // LLVM makes a shift by the full width or more poison, so the count wraps instead: for 32-bit
  // lanes a count of 33 becomes 33 & 31 = 1. The mask works because lane widths are powers of two.
  auto shiftCount = [&] { return builder.CreateAnd(op(1), node->type.lane_bits() - 1); };
  auto unary = [&](Intrinsic::ID id, Value* x) { return translator.callLlvm(id, x->getType(), {x}); };
  // The false operand makes ctlz defined for zero, where it gives the width of the lane, such as
  // 32.
  auto leadingZeros = [&](Value* x) {
    return translator.callLlvm(Intrinsic::ctlz, x->getType(), {x, builder.getFalse()});
  };

  switch (node->op) {
    case CMPBE_OP_IADD: return translateAdd(translator, node);
    case CMPBE_OP_ISUB: return builder.CreateSub(op(0), op(1));
    case CMPBE_OP_IMUL: return builder.CreateMul(op(0), op(1));
    case CMPBE_OP_INEG: return builder.CreateNeg(op(0));
    case CMPBE_OP_SDIV: return createDivision(builder, Instruction::SDiv, op(0), op(1));
    case CMPBE_OP_UDIV: return createDivision(builder, Instruction::UDiv, op(0), op(1));
    case CMPBE_OP_IABS: return translator.call(Id::Abs, op(0));
    case CMPBE_OP_SMAX: return createExtreme(builder, CmpInst::ICMP_SGT, op(0), op(1));
    case CMPBE_OP_SMIN: return createExtreme(builder, CmpInst::ICMP_SLT, op(0), op(1));
    case CMPBE_OP_UMAX: return createExtreme(builder, CmpInst::ICMP_UGT, op(0), op(1));
    case CMPBE_OP_UMIN: return createExtreme(builder, CmpInst::ICMP_ULT, op(0), op(1));
    case CMPBE_OP_SCLAMP: return createIntegerClamp(builder, op(0), op(1), op(2), /*isSigned=*/true);
    case CMPBE_OP_UCLAMP: return createIntegerClamp(builder, op(0), op(1), op(2), /*isSigned=*/false);
    // Clamping to -1 and 1 gives the sign of an integer: 7 becomes 1, -3 becomes -1 and 0 stays 0.
    case CMPBE_OP_SIGN: return createIntegerClamp(builder, op(0), constant(-1), constant(1), /*isSigned=*/true);

    case CMPBE_OP_AND: return builder.CreateAnd(op(0), op(1));
    case CMPBE_OP_OR: return builder.CreateOr(op(0), op(1));
    case CMPBE_OP_XOR: return builder.CreateXor(op(0), op(1));
    case CMPBE_OP_NOT: return builder.CreateNot(op(0));
    case CMPBE_OP_ANDN: return builder.CreateAnd(op(0), builder.CreateNot(op(1)));
    case CMPBE_OP_ORN: return builder.CreateOr(op(0), builder.CreateNot(op(1)));
    case CMPBE_OP_NAND: return builder.CreateNot(builder.CreateAnd(op(0), op(1)));
    case CMPBE_OP_NOR: return builder.CreateNot(builder.CreateOr(op(0), op(1)));
    case CMPBE_OP_XNOR: return builder.CreateNot(builder.CreateXor(op(0), op(1)));
    case CMPBE_OP_SHL: return builder.CreateShl(op(0), shiftCount());
    case CMPBE_OP_LSR: return builder.CreateLShr(op(0), shiftCount());
    case CMPBE_OP_ASR: return builder.CreateAShr(op(0), shiftCount());
    case CMPBE_OP_BITREV: return unary(Intrinsic::bitreverse, op(0));
    case CMPBE_OP_POPCOUNT: return unary(Intrinsic::ctpop, translator.operand(node, 0));
    case CMPBE_OP_CLZ: return leadingZeros(translator.operand(node, 0));
    case CMPBE_OP_CLS: {
      Value* x = translator.operand(node, 0);
      // The exclusive or sets a bit wherever two neighbouring bits differ, so the leading zeros
      // measure the run of bits equal to the sign, the sign bit included. For a 32-bit 1 the value
      // is 1 ^ 0 = 1, which has 31 leading zeros.
      return leadingZeros(builder.CreateXor(x, builder.CreateAShr(x, 1)));
    }

    // The condition in the payload decides the predicate for all three, not the operation.
    case CMPBE_OP_IEQ:
    case CMPBE_OP_ICMP:
    case CMPBE_OP_FCMP: return translateCompare(translator, node);
    case CMPBE_OP_ALL: return reduceLanes(translator, translator.operand(node, 0), Instruction::And);
    case CMPBE_OP_ANY: return reduceLanes(translator, translator.operand(node, 0), Instruction::Or);
    case CMPBE_OP_BITSELECT: return translateSelect(translator, node);
    default: return nullptr;
  }
}

}  // namespace quor::to_llvm
