// Reading, building and counting the lanes of vector values.
#include "compiler/program/vector_lanes.h"

#include <llvm/Analysis/VectorUtils.h>
#include <llvm/IR/PatternMatch.h>

using namespace llvm;
using namespace llvm::PatternMatch;

namespace quor {

// Works out which lanes of a vector are read, finds the scalar behind a lane, and takes vectors
// apart or builds them. Both forms of extractVectorLane share one walk back through insertions and
// shuffles, and make an extraction only where it ends without a scalar. Among a vector's users,
// extractions of constant lanes and shuffles mark single lanes, and any other user marks them all.
// Shuffle masks number both operands' lanes in one row, so mask element 5 reads lane 1 of a
// four-lane second operand.
SmallBitVector markDemandedElements(const Value& vector) {
  int count = getLaneCount(vector.getType());
  SmallBitVector demanded(count);
  for (const Use& use : vector.uses()) {
    uint64_t lane;
    if (match(use.getUser(), m_ExtractElt(m_Value(), m_ConstantInt(lane)))) {
      if (lane < demanded.size()) demanded.set(lane);
    } else if (auto* shuffle = dyn_cast<ShuffleVectorInst>(use.getUser())) {
      int first = use.getOperandNo() * count;
      for (int source : shuffle->getShuffleMask()) {
        if (source >= first && source < first + count) demanded.set(source - first);
      }
    } else {
      return demanded.set();
    }
  }
  return demanded;
}

Value* findInsertedLane(Value* vector, unsigned lane) { return findScalarElement(vector, lane); }

Value* findInsertedLaneOfExtract(ExtractElementInst& extract) {
  uint64_t lane;
  // The bound is tested on the 64-bit value, before the call below narrows it to unsigned.
  if (!match(extract.getIndexOperand(), m_ConstantInt(lane)) || lane >= getLaneCount(extract.getVectorOperandType()))
    return nullptr;
  return findInsertedLane(extract.getVectorOperand(), lane);
}

Value* extractVectorLane(Value* vector, unsigned lane, function_ref<Value*(Value* vector, unsigned lane)> extract) {
  if (!vector->getType()->isVectorTy()) return vector;
  Value* base;
  uint64_t insertedLane;
  // Comes before the shuffle case because findScalarElement also answers for an undefined mask
  // element, whose -1 would turn into a huge lane number below.
  if (Value* scalar = findInsertedLane(vector, lane)) return scalar;
  if (auto* shuffle = dyn_cast<ShuffleVectorInst>(vector)) {
    unsigned source = shuffle->getMaskValue(lane);
    unsigned count = getLaneCount(shuffle->getOperand(0)->getType());
    // With four-lane operands, mask value 6 leads to lane 2 of operand 1.
    return extractVectorLane(shuffle->getOperand(source / count), source % count, extract);
  }
  // The insertion is into another lane, or the search above would have returned its scalar. A
  // variable index might hit this lane, so the walk does not pass it.
  if (match(vector, m_InsertElt(m_Value(base), m_Value(), m_ConstantInt(insertedLane)))) {
    return extractVectorLane(base, lane, extract);
  }
  return extract(vector, lane);
}

Value* extractVectorLane(IRBuilderBase& builder, Value* vector, unsigned lane, LaneIndices* indices) {
  return extractVectorLane(vector, lane, [&](Value* source, unsigned index) {
    return builder.CreateExtractElement(source, indices ? indices->get(builder, index) : getLaneIndex(builder, index));
  });
}

Value* buildVector(IRBuilderBase& builder, ArrayRef<Value*> lanes, const Twine& name) {
  if (lanes.size() == 1) return lanes.front();
  Value* vector = UndefValue::get(withLanes(lanes.front()->getType(), lanes.size()));
  for (unsigned lane = 0; lane < lanes.size(); ++lane) {
    vector = builder.CreateInsertElement(vector, lanes[lane], getLaneIndex(builder, lane), name);
  }
  return vector;
}

Value* extractLanes(IRBuilderBase& builder, Value* vector, unsigned first, unsigned count) {
  unsigned available = getLaneCount(vector->getType());
  if (count == 1) return extractVectorLane(builder, vector, first);
  if (first == 0 && count == available) return vector;
  if (!vector->getType()->isVectorTy()) {
    return builder.CreateInsertElement(UndefValue::get(withLanes(vector->getType(), count)), vector,
                                       getLaneIndex(builder, 0));
  }
  // The subtraction is unsigned, so `first` must not exceed `available`. Two lanes from lane 3 of
  // four give one defined lane and one undefined.
  unsigned defined = std::min(count, available - first);
  return builder.CreateShuffleVector(vector, UndefValue::get(vector->getType()),
                                     createSequentialMask(first, defined, count - defined));
}

}  // namespace quor
