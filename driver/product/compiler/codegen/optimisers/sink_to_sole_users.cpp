// Moves an instruction that has one user, in a block that runs at most as often as its own, to the top of that block:
//
//   entry:                                    entry:
//     %w = fmul float %a, %b                    br i1 %c, label %loop, label %exit
//     br i1 %c, label %loop, label %exit      exit:
//   exit:                                =>     %w = fmul float %a, %b
//     %s = fadd float %w, 2.0                   %s = fadd float %w, 2.0
//     ret void                                  ret void
//
// This is the sinking of LLVM's combiner, which runs next; made here, the combiner finds the code where it would put
// it, and can finish with the function in its first walk. Lanes that the scalarizer split from a vector are what it
// mostly moves: a lane that only the code after a loop reads. So the instructions are taken in the combiner's order,
// and each that moves is followed at once by its operands, last first, as the combiner's worklist gives them back.

#include <llvm/ADT/SetVector.h>

#include "compiler/codegen/optimisers/node_rewrites.h"

using namespace llvm;

namespace quor {
namespace {

// The blocks that the entry reaches, depth first, the last successor first, and only the one way of a branch or
// switch on a constant: the order in which the combiner first takes the instructions.
SmallVector<BasicBlock*, 8> getCombinerOrder(Function& function) {
  SmallVector<BasicBlock*, 8> order;
  SmallPtrSet<const BasicBlock*, 8> visited;
  SmallVector<BasicBlock*, 8> pending = {&function.getEntryBlock()};
  while (!pending.empty()) {
    BasicBlock* block = pending.pop_back_val();
    if (!visited.insert(block).second) continue;
    order.push_back(block);
    Instruction* terminator = block->getTerminator();
    if (auto* branch = dyn_cast<BranchInst>(terminator);
        branch && branch->isConditional() && isa<ConstantInt>(branch->getCondition())) {
      pending.push_back(branch->getSuccessor(cast<ConstantInt>(branch->getCondition())->isZero() ? 1 : 0));
      continue;
    }
    if (auto* choice = dyn_cast<SwitchInst>(terminator)) {
      if (auto* condition = dyn_cast<ConstantInt>(choice->getCondition())) {
        pending.push_back(choice->findCaseValue(condition)->getCaseSuccessor());
        continue;
      }
    }
    append_range(pending, successors(terminator));
  }
  return order;
}

// Whether an instruction of `block` that `user` uses stays in the block whatever its other users: most do.
bool staysForUser(const User* user, const BasicBlock* block) {
  const auto* instruction = cast<Instruction>(user);
  return instruction->getParent() == block && !isa<PHINode>(instruction) && !instruction->isDroppable();
}

// The block that `instruction` moves to, or null. Its one user stands in another block, which only its block leads
// to, or which ends the function; a phi uses it in the block of its entries.
BasicBlock* getSinkBlock(Instruction& instruction, const SmallPtrSetImpl<const BasicBlock*>& reached) {
  if (instruction.use_empty() || staysForUser(*instruction.user_begin(), instruction.getParent())) return nullptr;
  auto* user = dyn_cast_or_null<Instruction>(instruction.getUniqueUndroppableUser());
  if (!user) return nullptr;
  BasicBlock* target = user->getParent();
  // The entries of the phi that bring `instruction` are its uses there: found by its own uses rather than by a walk of
  // every entry, which after a wide switch is one an entry for each case's value.
  if (auto* phi = dyn_cast<PHINode>(user)) {
    target = nullptr;
    for (const Use& use : instruction.uses()) {
      if (use.getUser() != phi) continue;
      BasicBlock* entryBlock = phi->getIncomingBlock(use);
      if (target && target != entryBlock) return nullptr;
      target = entryBlock;
    }
  }
  BasicBlock* block = instruction.getParent();
  if (target == block || !reached.contains(target)) return nullptr;
  const Instruction* end = target->getTerminator();
  return target->getUniquePredecessor() == block || isa<ReturnInst, UnreachableInst>(end) ? target : nullptr;
}

// Whether `instruction` may move to `target`: it has no effect, and memory that it reads is written by nothing
// between it and the end of its block, the one way into `target`.
bool maySink(Instruction& instruction, BasicBlock& target) {
  if (isa<PHINode, AllocaInst>(instruction) || instruction.isEHPad() || instruction.mayHaveSideEffects() ||
      instruction.isTerminator() || isa<CatchSwitchInst>(target.getTerminator())) {
    return false;
  }
  if (auto* call = dyn_cast<CallInst>(&instruction); call && call->isConvergent()) return false;
  if (!instruction.mayReadFromMemory()) return true;
  if (target.getUniquePredecessor() != instruction.getParent()) return false;
  return none_of(make_range(std::next(instruction.getIterator()), instruction.getParent()->end()),
                 [](const Instruction& later) { return later.mayWriteToMemory(); });
}

}  // namespace

bool sinkToSoleUsers(Function& function) {
  if (function.size() == 1) return false;
  const SmallVector<BasicBlock*, 8> blocks = getCombinerOrder(function);
  const SmallPtrSet<const BasicBlock*, 8> reached(blocks.begin(), blocks.end());
  bool changed = false;
  // The operands of moved instructions that wait for their turn, last pushed first.
  SmallSetVector<Instruction*, 8> waiting;
  auto sink = [&](Instruction& instruction) {
    BasicBlock* target = getSinkBlock(instruction, reached);
    if (!target || !maySink(instruction, *target)) return;
    instruction.moveBefore(&*target->getFirstInsertionPt());
    changed = true;
    for (Value* operand : instruction.operands()) {
      if (auto* defined = dyn_cast<Instruction>(operand)) waiting.insert(defined);
    }
  };
  for (BasicBlock* block : blocks) {
    // The combiner passes over debug instructions, which have no users, so that none moves here.
    for (Instruction& instruction : make_early_inc_range(*block)) {
      sink(instruction);
      while (!waiting.empty()) sink(*waiting.pop_back_val());
    }
  }
  return changed;
}

}  // namespace quor
