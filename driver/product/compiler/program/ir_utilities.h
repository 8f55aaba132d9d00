// Small recognisers and rewrites that the translation, the IR passes and the back-end share.

#pragma once

#include <llvm/ADT/SmallBitVector.h>

#include "compiler/program/intrinsics.h"

namespace llvm {
class DominatorTree;
}

namespace quor {

struct IntrinsicOffset {
  llvm::CallInst* call = nullptr;
  uint32_t offset = 0;

  explicit operator bool() const { return call != nullptr; }
};
// Sees `value` as a call of one of `ids` plus a constant, possibly computed in 16 bits.
IntrinsicOffset matchIntrinsicOffset(const llvm::Value* value, llvm::ArrayRef<VestrelIntrinsic> ids);

// Copies the type-based tag, the alias scopes and the invariant-load mark.
void copyAliasMetadata(llvm::Instruction& destination, const llvm::Instruction& source);

// The type-based alias tag of the attribute at `offset`.
llvm::MDNode* getAttributeAccessTag(llvm::LLVMContext& context, uint64_t offset, bool constant);

// Tells the clause dependency analysis that an access need not wait on dependency slot 7 (or 6).
void markOmitDependencySlot(llvm::Instruction& access, bool forSlot7);
// `scopes` is the access's list of alias scopes, or null.
bool hasOmitDependencySlotMark(const llvm::MDNode* scopes, bool forSlot7);

// Rounds to nearest even.
float toSingleFloat(llvm::APFloat value);

// 1 for a scalar.
inline unsigned getLaneCount(const llvm::Type* type) {
  auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(type);
  return vector ? vector->getNumElements() : 1;
}
// `element` itself for one lane.
inline llvm::Type* withLanes(llvm::Type* element, unsigned lanes) {
  return lanes == 1 ? element : llvm::FixedVectorType::get(element, lanes);
}

// The elements of a vector that its users read.
llvm::SmallBitVector markDemandedElements(const llvm::Value& vector);

// The scalar that constants, insertions and shuffles put into a lane of `vector`, or null.
llvm::Value* findInsertedLane(llvm::Value* vector, unsigned lane);
// A lane of `vector`, without a new instruction where it is at hand. A scalar is its own lane 0.
llvm::Value* extractVectorLane(llvm::IRBuilderBase& builder, llvm::Value* vector, unsigned lane);
// The vector of `lanes`; the value itself when there is one.
llvm::Value* buildVector(llvm::IRBuilderBase& builder, llvm::ArrayRef<llvm::Value*> lanes,
                         const llvm::Twine& name = "");
// `count` lanes from `first` on; those beyond the end of `vector` are undefined.
llvm::Value* extractLanes(llvm::IRBuilderBase& builder, llvm::Value* vector, unsigned first, unsigned count);

// Replaces `instruction` by one guarded copy for each lane of a warp, so that the lanes execute it in turn:
//
//   r = op(x)   =>   if (lane == 0) r0 = op(x);  if (lane == 1) r1 = op(x);  ...
//
// With `masked` the lanes are those of a quad. A compare-exchange may have one user only, an `extractvalue`.
// `dominators`, when given, is kept up to date.
void serialiseOverLanes(llvm::Instruction& instruction, unsigned lanes, bool masked, llvm::DominatorTree* dominators);

}  // namespace quor
