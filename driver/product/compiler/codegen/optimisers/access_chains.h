// The two halves of QuorLoadStoreVectorizer: finding accesses that may be merged, and merging them.

#pragma once

#include <llvm/Analysis/TargetTransformInfo.h>

#include "compiler/codegen/passes/pass_support.h"

namespace quor {

// A load, a store, a uniform load or a pilot's output.
struct AccessRecord {
  llvm::Instruction* instruction;
  int64_t offset;  // In bytes, from an origin that the accesses of a chain share.
  // Of the instruction in its block when the accesses were collected. Merging accesses only adds and removes
  // instructions, so this orders the others without numbering the block again after every merge.
  uint32_t position;

  // Null for an access that reads.
  llvm::Value* storedValue() const;
  llvm::Type* getAccessValueType() const { return storedValue() ? storedValue()->getType() : instruction->getType(); }
  int64_t size() const { return getAccessValueType()->getPrimitiveSizeInBits() / CHAR_BIT; }
};

// Replaces each run of neighbours in a chain, which is sorted by offset, by accesses that are as wide as possible.
// Reads move up to the first of their run and writes down to the last. Where `target` cannot access memory misaligned,
// the runs keep to the 16-byte blocks of an object whose alignment is known.
void vectorizeAccessChain(llvm::ArrayRef<AccessRecord> chain, const llvm::TargetTransformInfo& target);

}  // namespace quor
