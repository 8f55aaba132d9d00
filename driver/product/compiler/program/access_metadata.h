// The marks that memory accesses carry for alias analysis and for the clause dependency analysis.

#pragma once

#include <llvm/IR/Instruction.h>

namespace quor {

// Copies the type-based tag, the alias scopes and the invariant-load mark.
void copyAliasMetadata(llvm::Instruction& destination, const llvm::Instruction& source);

// The type-based alias tag of the attribute at `offset`.
llvm::MDNode* getAttributeAccessTag(llvm::LLVMContext& context, uint64_t offset, bool constant);

// Tells the clause dependency analysis that an access need not wait on dependency slot 7 (or 6).
void markOmitDependencySlot(llvm::Instruction& access, bool forSlot7);
// `scopes` is the access's list of alias scopes, or null.
bool hasOmitDependencySlotMark(const llvm::MDNode* scopes, bool forSlot7);

}  // namespace quor
