/*
 * Finds the indirect branches with more than 256 targets and splits each one off behind a plain
 * branch, unless it already stands alone behind a single block, so that a second run changes
 * nothing.
 */
#include "compiler/target/selection/wide_indirect_branches.h"

#include <llvm/IR/Instructions.h>

namespace llvm::Vestrel {

bool endsInWideIndirectBranch(const BasicBlock& Block) {
  const auto* Branch = dyn_cast_or_null<IndirectBrInst>(Block.getTerminator());
  return Branch && Branch->getNumSuccessors() > MaxWeighedIndirectTargets;
}

bool precedesWideIndirectBranch(const BasicBlock& Block) {
  const BasicBlock* Next = Block.getSingleSuccessor();
  return Next && Next != &Block && Next->getSinglePredecessor() == &Block && endsInWideIndirectBranch(*Next);
}

bool isolateWideIndirectBranches(Function& F) {
  // Splitting adds blocks to the list being walked, so the branches are gathered first and split
  // afterwards.
  SmallVector<Instruction*, 2> Shared;
  for (BasicBlock& Block : F) {
    if (!endsInWideIndirectBranch(Block)) continue;
    const BasicBlock* Before = Block.getSinglePredecessor();
    if (!Before || !precedesWideIndirectBranch(*Before) || &Block.front() != Block.getTerminator())
      Shared.push_back(Block.getTerminator());
  }
  for (Instruction* Branch : Shared) {
    BasicBlock* Head = Branch->getParent();
    Head->splitBasicBlock(Branch, Head->getName() + ".dispatch");
  }
  return !Shared.empty();
}

}  // namespace llvm::Vestrel
