// Constants, and the operations that only move lanes.

#include <llvm/Analysis/VectorUtils.h>

#include "compiler/shader/to_llvm/translator.h"

using namespace llvm;

namespace quor::to_llvm {
namespace {

// Builds the lanes one at a time through getConstantLane. One lane is returned as a bare scalar,
// since a vector of one lane is a different type in LLVM.
Constant* translateConstant(Translator& translator, Node* node) {
  Type* element = translator.typeOf(node)->getScalarType();
  SmallVector<Constant*, 4> lanes;
  for (unsigned lane = 0; lane < node->type.lanes; ++lane)
    lanes.push_back(getConstantLane(translator, node, lane, element));
  return lanes.size() == 1 ? lanes.front() : ConstantVector::get(lanes);
}

Value* translateSwizzle(Translator& translator, Node* node) {
  QuorIntrinsicBuilder& builder = translator.builder;
  const lir::Lanes& selectors = node->payload.lanes;
  Value* source = translator.operand(node, 0);
  // A scalar has no lanes to pick from, so the selectors are not consulted and conform brings it
  // to the type of the result.
  if (!source->getType()->isVectorTy()) return translator.conform(source, translator.typeOf(node));

  SmallVector<int, lir::kMaxLanes> mask;
  for (unsigned lane = 0; lane < node->type.lanes; ++lane) {
    // A selector past the end of the source leaves its lane undefined. From a source of two lanes
    // the selectors 1, 0, 5 give the mask 1, 0, undefined.
    mask.push_back(selectors[lane] < getLaneCount(source->getType()) ? selectors[lane] : UndefMaskElem);
  }
  // The length of the mask sets the number of result lanes, which may differ from the source's. A
  // single lane is extracted below instead, because a shuffle would give a vector of one lane and
  // not a scalar.
  if (mask.size() > 1) return builder.CreateShuffleVector(source, UndefValue::get(source->getType()), mask);
  return mask.front() == UndefMaskElem ? UndefValue::get(translator.typeOf(node))
                                       : translator.lane(source, mask.front());
}

// Each selector names the operand that supplies a lane; the position of the lane stays the same.
// The operands are merged one after the other, each shuffle adding the lanes of one more source.
Value* translateCombine(Translator& translator, Node* node) {
  const lir::Lanes& selectors = node->payload.lanes;
  unsigned lanes = node->type.lanes;
  // With one lane there is nothing to merge: the chosen operand is the result, and operand 0
  // stands in when the selector is undefined.
  if (lanes == 1) return translator.operand(node, selectors.defined(0) ? selectors[0] : 0);

  Type* type = translator.typeOf(node);
  Value* result = translator.conform(translator.operand(node, 0), type);
  for (unsigned source = 1; source < node->operands.size(); ++source) {
    SmallVector<int, lir::kMaxLanes> mask;
    for (unsigned lane = 0; lane < lanes; ++lane) {
      // Indices from `lanes` upward refer to the second vector of the shuffle. For selectors 0, 1,
      // 0, 2 the mask for source 1 is 0, 5, 2, undefined, and the one for source 2 is 0, 1, 2, 7.
      // Lanes of later sources stay undefined until their turn.
      mask.push_back(selectors[lane] > source ? UndefMaskElem : lane + (selectors[lane] == source ? lanes : 0));
    }
    result = translator.builder.CreateShuffleVector(result, translator.conform(translator.operand(node, source), type),
                                                    mask);
  }
  return result;
}

// An index outside the vector gives one of its lanes.
Value* translateDynamicLane(Translator& translator, Node* node) {
  constexpr unsigned kMostSelected = 4;
  QuorIntrinsicBuilder& builder = translator.builder;
  Value* vector = translator.operand(node, 0);
  Value* index = translator.lane(translator.operand(node, 1), 0);
  unsigned lanes = getLaneCount(vector->getType());
  if (lanes == 1) return vector;
  auto constant = [&](unsigned value) { return ConstantInt::get(index->getType(), value); };

  // Four bytes fit in one word, so the lane is shifted down and cut off. Index 6 wraps to 6 & 3 =
  // 2 and shifts by 16 bits. This counts on lane 0 being the lowest byte of the word.
  if (lanes == kMostSelected && vector->getType()->isIntOrIntVectorTy(8)) {
    Value* shift = builder.CreateMul(builder.CreateAnd(index, lanes - 1), constant(8));
    Value* word = builder.CreateBitCast(vector, builder.getInt32Ty());
    return builder.CreateTrunc(builder.CreateLShr(word, builder.CreateZExtOrTrunc(shift, word->getType())),
                               builder.getInt8Ty());
  }
  if (lanes > kMostSelected) {
    // Repeating lanes up to a power of two lets a mask keep the index in range, as extracting past
    // the end gives poison. Six lanes become 0 to 5, 0, 1, so index 7 reads lane 1 and index 9
    // wraps to lane 1 too.
    unsigned padded = PowerOf2Ceil(lanes);
    SmallVector<int, lir::kMaxLanes> mask;
    for (unsigned lane = 0; lane < padded; ++lane) mask.push_back(lane % lanes);
    return builder.CreateExtractElement(builder.CreateShuffleVector(vector, mask),
                                        builder.CreateAnd(index, padded - 1));
  }

  auto choose = [&](unsigned lane, Value* otherwise) {
    return builder.CreateSelect(builder.CreateICmpEQ(index, constant(lane)), translator.lane(vector, lane), otherwise);
  };
  // For two or three lanes, lane 1 is the fallback for indices that match no other lane: with
  // three lanes, index 7 gives lane 1.
  Value* low = choose(0, translator.lane(vector, 1));
  if (lanes < kMostSelected) return lanes == 2 ? low : choose(2, low);
  Value* high = choose(2, translator.lane(vector, 3));
  // Four lanes take two levels of selects. The signed comparison sends a negative index to the low
  // half, so -1 gives lane 1, while 9 goes to the high half and gives lane 3.
  return builder.CreateSelect(builder.CreateICmpSLT(index, constant(2)), low, high);
}

}  // namespace

// A float lane is made from its bits directly: a bitcast of an integer constant would fold to the same value, through
// the constant folder and its uniquing tables for each lane.
Constant* getConstantLane(Translator& translator, Node* constant, unsigned lane, Type* type) {
  // A node that is no constant gives an undefined lane, so callers need not check first.
  if (!constant->is_constant()) return UndefValue::get(type);
  uint64_t bits = cmpbep_const_get_lane_int(constant, lane);
  // Any bit that is set means true; cutting the value to one bit would turn 2 into false.
  if (type->isIntegerTy(1)) return translator.builder.getInt1(bits != 0);
  if (type->isIntegerTy()) return ConstantInt::get(type, bits);
  const unsigned width = constant->type.lane_bits();
  // The bits can be taken over as they are just when the float is as wide as the constant's lanes;
  // other types go through an integer of the lane's width below.
  if (type->isFloatingPointTy() && type->getPrimitiveSizeInBits() == width) return translator.floatConstant(type, bits);
  Constant* integer = translator.builder.getIntN(width, bits);
  return type->isPointerTy() ? ConstantExpr::getIntToPtr(integer, type) : ConstantExpr::getBitCast(integer, type);
}

Value* translateLanes(Translator& translator, Node* node) {
  switch (node->op) {
    case CMPBE_OP_CONSTANT: return translateConstant(translator, node);
    case CMPBE_OP_UNDEFINED:
      // LLVM has no undefined value of type void, so a node without a type gets an i32 in its
      // place.
      return UndefValue::get(node->type.is_none() ? translator.builder.getInt32Ty() : translator.typeOf(node));
    case CMPBE_OP_SWIZZLE: return translateSwizzle(translator, node);
    case CMPBE_OP_COMBINE: return translateCombine(translator, node);
    case CMPBE_OP_EXTRACT: return translateDynamicLane(translator, node);
    default: return nullptr;
  }
}

}  // namespace quor::to_llvm
