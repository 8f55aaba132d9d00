// Vectors of narrow elements are not split into scalars, so a lane that is constant goes unnoticed. This pass finds it:
//
//   extractelement(fadd(insertelement(x, 1.0, 1), <2.0, 2.0>), 1)   =>   3.0

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {
namespace {

// Depths 1 to 5 are examined. An operation has up to three operands that are each searched in
// turn, so the limit also bounds a search that branches at every level.
constexpr unsigned kMaxDepth = 5;

// The lane as a constant, or as a new operation on constants; null when it is not constant.
Value* getElement(Value* value, unsigned lane, unsigned depth) {
  if (depth > kMaxDepth) return nullptr;
  if (auto* constant = dyn_cast<Constant>(value)) {
    // A scalar operand of a lanewise call is the same for every lane.
    if (!constant->getType()->isVectorTy()) return constant;
    return isa<UndefValue>(constant) ? nullptr : constant->getAggregateElement(lane);
  }
  Value *vector, *scalar;
  uint64_t index;
  if (match(value, m_InsertElt(m_Value(vector), m_Value(scalar), m_ConstantInt(index)))) {
    // An insertion into this lane hides whatever the vector held there, so a scalar that is not
    // constant ends the search.
    return index == lane ? dyn_cast<Constant>(scalar) : getElement(vector, lane, depth + 1);
  }
  if (auto* shuffle = dyn_cast<ShuffleVectorInst>(value)) {
    int chosen = shuffle->getMaskValue(lane);
    if (chosen == UndefMaskElem) return UndefValue::get(value->getType()->getScalarType());
    // The mask counts through both operands, whose width may differ from the result's: with two
    // lanes each, 3 means lane 1 of the second.
    unsigned width = getLaneCount(shuffle->getOperand(0)->getType());
    return getElement(shuffle->getOperand(chosen / width), chosen % width, depth + 1);
  }

  auto* call = dyn_cast<CallInst>(value);
  if (!isa<BinaryOperator, UnaryOperator, CmpInst>(value) && !(isLanewiseCall(value) && !call->isConvergent()))
    return nullptr;
  auto& operation = *cast<Instruction>(value);
  SmallVector<Value*, 3> operands;
  for (Value* operand : call ? call->args() : operation.operands()) {
    if (!operands.emplace_back(getElement(operand, lane, depth + 1))) return nullptr;
  }
  // Building at the original operation, not at the extraction, keeps the new value ahead of all
  // that the original dominates.
  IRBuilder<> builder(&operation);
  return createLike(builder, operation, operation.getType()->getScalarType(), operands);
}

struct VectElemConstProp : QuorPass<VectElemConstProp, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override { usage.setPreservesCFG(); }

  bool runOnFunction(Function& function) override {
    bool changed = false;
    for (ExtractElementInst* extraction : collectInstructions<ExtractElementInst>(function)) {
      auto* index = dyn_cast<ConstantInt>(extraction->getIndexOperand());
      // The range test comes before the index is narrowed to 64 bits and then to a lane number.
      // Pointers need their own test because their scalar size reads as 0, which would pass as
      // narrow.
      if (!index || index->uge(getLaneCount(extraction->getVectorOperandType())) ||
          extraction->getType()->isPointerTy() || extraction->getType()->getScalarSizeInBits() >= kRegisterBits) {
        continue;
      }
      if (Value* scalar = getElement(extraction->getVectorOperand(), index->getZExtValue(), 1)) {
        extraction->replaceAllUsesWith(scalar);
        changed = true;
      }
    }
    return changed;
  }
};

}  // namespace

Pass* createQuorVectElemConstPropPass() { return new VectElemConstProp; }

}  // namespace quor
