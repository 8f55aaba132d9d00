// Removes the blocks that the entry of a function no longer reaches, as the simplification of the CFG does before
// anything else, but with each phi of a block that keeps its place rebuilt once.
//
// The simplification walks the blocks from the entry, folds each terminator on its way, and then takes the
// blocks that it did not reach out one at a time: for each, every phi of each block after it loses that entry by a
// walk of all its entries, and is then walked again to see whether it still chooses. After a switch whose cases value
// numbering found dead, each case's dead block leads to the join of all the cases: the square of their number. Here
// the terminators are folded on the same walk, and each phi that keeps its place loses all the dead entries at once; it
// stands for the value that all its other entries bring where they bring one, as it would after the last removal.
// The simplification then finds every block reached and goes on as it would have.

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/Transforms/Utils/Local.h>

#include <optional>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

// Whether the simplification would change an instruction of `block` before its terminator on its walk: a call that
// does not return, a call of no function or of an assumption or guard, a store to no address, or an invoke. The walk
// here stops before such a block and leaves the rest to it, which then goes on as if it had made the walk alone.
bool changesOnItsWalk(const BasicBlock& block) {
  for (const Instruction& instruction : block) {
    if (const auto* call = dyn_cast<CallInst>(&instruction)) {
      const Function* callee = call->getCalledFunction();
      if (!callee || call->doesNotReturn()) return true;
      const Intrinsic::ID id = callee->getIntrinsicID();
      if (id == Intrinsic::assume || id == Intrinsic::experimental_guard) return true;
    } else if (const auto* store = dyn_cast<StoreInst>(&instruction)) {
      if (isa<UndefValue, ConstantPointerNull>(store->getPointerOperand())) return true;
    }
  }
  return isa<InvokeInst, CatchSwitchInst>(block.getTerminator());
}

// Whether a block is left that the entry does not reach once each branch and switch on a constant takes only its one
// way: a walk of the blocks alone, which finds most functions whole before the walk below would look at every
// instruction. Other terminators that the walk below folds keep the blocks that they lead to.
bool leavesDeadBlocks(Function& function) {
  SmallPtrSet<const BasicBlock*, 16> reached;
  SmallVector<const BasicBlock*, 128> worklist{&function.getEntryBlock()};
  reached.insert(&function.getEntryBlock());
  auto reach = [&](const BasicBlock* block) {
    if (reached.insert(block).second) worklist.push_back(block);
  };
  while (!worklist.empty()) {
    const Instruction* terminator = worklist.pop_back_val()->getTerminator();
    const auto* branch = dyn_cast<BranchInst>(terminator);
    const auto* switchInst = dyn_cast<SwitchInst>(terminator);
    if (branch && branch->isConditional()) {
      if (const auto* condition = dyn_cast<ConstantInt>(branch->getCondition())) {
        reach(branch->getSuccessor(condition->isZero() ? 1 : 0));
        continue;
      }
    } else if (switchInst) {
      if (auto* condition = dyn_cast<ConstantInt>(switchInst->getCondition())) {
        reach(switchInst->findCaseValue(condition)->getCaseSuccessor());
        continue;
      }
    }
    for (const BasicBlock* successor : successors(terminator)) reach(successor);
  }
  return reached.size() != function.size();
}

// The blocks that the entry reaches, each terminator folded on the way as in the simplification's own walk; or none
// where the walk stopped.
std::optional<SmallPtrSet<BasicBlock*, 16>> reachFolding(Function& function, bool& changed) {
  SmallPtrSet<BasicBlock*, 16> reached;
  SmallVector<BasicBlock*, 128> worklist{&function.getEntryBlock()};
  reached.insert(&function.getEntryBlock());
  while (!worklist.empty()) {
    BasicBlock* block = worklist.pop_back_val();
    if (changesOnItsWalk(*block)) return std::nullopt;
    changed |= ConstantFoldTerminator(block, /*DeleteDeadConditions=*/true);
    for (BasicBlock* successor : successors(block)) {
      if (reached.insert(successor).second) worklist.push_back(successor);
    }
  }
  return reached;
}

// `phi` without its entries from `dead`, in the order of the rest; or, where the rest all bring one value, that value
// in its place.
void dropDeadEntries(PHINode& phi, const SmallPtrSetImpl<BasicBlock*>& dead) {
  PHINode* kept = PHINode::Create(phi.getType(), phi.getNumIncomingValues(), "", &phi);
  for (auto [value, block] : zip(phi.incoming_values(), phi.blocks())) {
    if (!dead.contains(block)) kept->addIncoming(value, block);
  }
  kept->copyIRFlags(&phi);
  kept->copyMetadata(phi);
  kept->setDebugLoc(phi.getDebugLoc());
  kept->takeName(&phi);
  phi.replaceAllUsesWith(kept);
  phi.eraseFromParent();
  if (Value* only = kept->hasConstantValue()) {
    kept->replaceAllUsesWith(only);
    kept->eraseFromParent();
  }
}

}  // namespace

bool removeDeadBlocks(Function& function) {
  if (function.empty() || !leavesDeadBlocks(function)) return false;
  bool changed = false;
  const std::optional<SmallPtrSet<BasicBlock*, 16>> walked = reachFolding(function, changed);
  if (!walked || walked->size() == function.size()) return changed;
  const SmallPtrSet<BasicBlock*, 16>& reached = *walked;

  SmallVector<BasicBlock*, 0> dead;
  SmallPtrSet<BasicBlock*, 16> deadSet;
  for (BasicBlock& block : function) {
    if (reached.contains(&block)) continue;
    dead.push_back(&block);
    deadSet.insert(&block);
  }
  SmallPtrSet<BasicBlock*, 16> joins;  // The reached blocks that lose an entry.
  SmallVector<BasicBlock*, 0> joinOrder;
  for (BasicBlock* block : dead) {
    for (BasicBlock* successor : successors(block)) {
      if (reached.contains(successor) && joins.insert(successor).second) joinOrder.push_back(successor);
    }
  }
  for (BasicBlock* join : joinOrder) {
    SmallVector<PHINode*, 8> phis(make_pointer_range(join->phis()));
    for (PHINode* phi : phis) dropDeadEntries(*phi, deadSet);
  }
  // What a dead block computes can only be read in dead blocks, and in the entries that are gone.
  for (BasicBlock* block : dead) {
    for (Instruction& instruction : *block) {
      if (!instruction.use_empty()) instruction.replaceAllUsesWith(PoisonValue::get(instruction.getType()));
    }
  }
  for (BasicBlock* block : dead) block->dropAllReferences();
  for (BasicBlock* block : dead) block->eraseFromParent();
  return true;
}

}  // namespace quor
