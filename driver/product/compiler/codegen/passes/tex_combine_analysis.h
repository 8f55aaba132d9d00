// The analysis that finds texture lookups with a shorter form, or that could share a message with another lookup or a
// varying load, if their indices are small enough.
#pragma once

#include "compiler/codegen/passes/pass_support.h"

namespace quor {

// Finds the texture lookups that have a shorter form, or can share a message, if their indices come out small enough.
// The lists point at instructions: they hold until the lookups are changed.
struct TexCombineAnalysis : QuorPass<TexCombineAnalysis, llvm::ModulePass> {
  using Group = llvm::SmallVector<llvm::CallInst*, 4>;

  llvm::SmallVector<llvm::CallInst*, 10> indexedLookups;  // Simple 2D lookups.
  llvm::SmallVector<llvm::CallInst*, 10> cubeLookups;     // Simple cube map lookups.
  llvm::SmallVector<Group, 4> groups;                     // Simple 2D lookups at the same coordinates.
  llvm::SmallVector<CombinableFetch, 10> fusions;         // Lookups at the coordinates of a varying.

  TexCombineAnalysis();

  llvm::StringRef getPassName() const override { return "QuorTexCombineAnalysis Pass"; }
  void getAnalysisUsage(llvm::AnalysisUsage& usage) const override;
  bool runOnModule(llvm::Module& module) override;
  void releaseMemory() override;

 private:
  void analyse(llvm::Function& function, uint32_t varyingModes);
};

}  // namespace quor
