// Reading, building and counting the lanes of vector values.

#pragma once

#include <llvm/ADT/SmallBitVector.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/IRBuilder.h>

#include <array>

namespace quor {

// 1 for a scalar.
inline unsigned getLaneCount(const llvm::Type* type) {
  auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
  return vector ? vector->getNumElements() : 1;
}
// `element` itself for one lane.
inline llvm::Type* withLanes(llvm::Type* element, unsigned lanes) {
  return lanes == 1 ? element : llvm::FixedVectorType::get(element, lanes);
}

// Lane indices are `i64` constants, the type that LLVM's combiner gives every constant index: one of another type it
// would rewrite, a change at each extraction and insertion that keeps the combiner from finding a function finished.
inline llvm::ConstantInt* getLaneIndex(llvm::IRBuilderBase& builder, unsigned lane) { return builder.getInt64(lane); }

// The constants that name the first lanes, each looked up in the context once: the lookup costs about as much as the
// instruction that takes the index. One object serves one run of a pass, so one context; the constants live as long as
// the context and never change, so nothing invalidates them.
class LaneIndices {
 public:
  llvm::ConstantInt* get(llvm::IRBuilderBase& builder, unsigned lane) {
    if (lane >= indices_.size()) return getLaneIndex(builder, lane);
    llvm::ConstantInt*& index = indices_[lane];
    if (!index) index = getLaneIndex(builder, lane);
    return index;
  }

 private:
  std::array<llvm::ConstantInt*, 16> indices_{};
};

// The elements of a vector that its users read.
llvm::SmallBitVector markDemandedElements(const llvm::Value& vector);

// The scalar that constants, insertions and shuffles put into a lane of `vector`, or null.
llvm::Value* findInsertedLane(llvm::Value* vector, unsigned lane);
// The scalar that an extraction of a constant lane reads, as `findInsertedLane` finds it; null otherwise.
llvm::Value* findInsertedLaneOfExtract(llvm::ExtractElementInst& extract);
// A lane of `vector`, without a new instruction where it is at hand. A scalar is its own lane 0. A new extraction takes
// its index from `indices` where they are given.
llvm::Value* extractVectorLane(llvm::IRBuilderBase& builder, llvm::Value* vector, unsigned lane,
                               LaneIndices* indices = nullptr);
// The same, with `extract` making the extraction of a lane of a vector where one is needed.
llvm::Value* extractVectorLane(llvm::Value* vector, unsigned lane,
                               llvm::function_ref<llvm::Value*(llvm::Value* vector, unsigned lane)> extract);
// The vector of `lanes`; the value itself when there is one.
llvm::Value* buildVector(llvm::IRBuilderBase& builder, llvm::ArrayRef<llvm::Value*> lanes,
                         const llvm::Twine& name = "");
// `count` lanes from `first` on; those beyond the end of `vector` are undefined.
llvm::Value* extractLanes(llvm::IRBuilderBase& builder, llvm::Value* vector, unsigned first, unsigned count);

}  // namespace quor
