// Splits the edges into the first level of a tree of a wide join that global value numbering may split itself, all at
// once before it runs, and joins again after it those that it would not have split:
//
//   p: br i1 %c, label %a, label %join.gather        p: br i1 %c, label %a, label %p.join.gather_crit_edge
//                                               =>   p.join.gather_crit_edge:
//                                                      br label %join.gather
//
// Value numbering finds a branch constant where, say, a case of a switch fixes its condition, and marks dead the way
// that it does not take. Where that way is an edge into a block of several predecessors, it splits the edge first, and
// brings the dominator tree up to date. A block of the tree gathers the ways out of many cases, so its immediate
// dominator is the switch: the update computes the tree of the whole switch again, for each edge, the square of the
// number of cases. Split here, with the dominator tree computed once after them all, the way that it finds dead is a
// block of a single predecessor already, which it marks dead as it stands and splits nothing.
//
// Only the edges that it may find untaken are split: from a branch on a condition that is known and does not take the
// edge, or that reads what a way above it fixes, such as the value that the switch chooses on. On the way into a block
// of its own, value numbering also keeps what the branch's condition tells, which it then searches through at each
// later use of the values compared: a split edge that it finds live costs it more than it saves.
//
// Over the join itself, value numbering splits an edge into it where it finds the branch at its start constant and
// taking the other way, or the block at its start dead and the join not, though the block of the tree on the edge may
// die with all its predecessors. Which blocks it found dead is found again from the function that it leaves, by its
// own rules: the way that a branch on a constant does not take is dead where it has a single predecessor, what a dead
// block dominates is dead, and so is a block all of whose predecessors are. Each split edge that it would not have
// split is joined again, and the function is the one that it would have left.

#include <llvm/ADT/DenseSet.h>
#include <llvm/Analysis/InstructionSimplify.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

// The way that `branch` does not take, where it is a choice on a constant.
BasicBlock* findUntakenWay(const BranchInst& branch) {
  if (!branch.isConditional() || branch.getSuccessor(0) == branch.getSuccessor(1)) return nullptr;
  const auto* condition = dyn_cast<ConstantInt>(branch.getCondition());
  if (!condition) return nullptr;
  return branch.getSuccessor(condition->isZero() ? 0 : 1);
}

BasicBlock* findUntakenWay(const BasicBlock& block) {
  const auto* branch = dyn_cast<BranchInst>(block.getTerminator());
  return branch ? findUntakenWay(*branch) : nullptr;
}

// The blocks that value numbering finds dead, by its rules, in the function that it leaves. It marks only what the
// entry reaches.
DenseSet<const BasicBlock*> findDeadBlocks(Function& function, const DominatorTree& dominators) {
  DenseSet<const BasicBlock*> dead;
  SmallVector<BasicBlock*, 16> unvisited;  // Dead blocks whose successors are yet to be seen.
  auto markDominated = [&](BasicBlock& root) {
    if (dead.contains(&root)) return;
    SmallVector<BasicBlock*, 8> dominated;
    dominators.getDescendants(&root, dominated);
    for (BasicBlock* block : dominated) {
      if (dead.insert(block).second) unvisited.push_back(block);
    }
  };
  for (BasicBlock& block : function) {
    if (!dominators.isReachableFromEntry(&block)) continue;
    BasicBlock* untaken = findUntakenWay(block);
    if (untaken && untaken->getSinglePredecessor()) markDominated(*untaken);
  }
  auto isDead = [&](const BasicBlock* block) { return dead.contains(block); };
  while (!unvisited.empty()) {
    for (BasicBlock* successor : successors(unvisited.pop_back_val())) {
      if (!isDead(successor) && all_of(predecessors(successor), isDead)) markDominated(*successor);
    }
  }
  return dead;
}

// Whether `split` is still a block of one predecessor that only branches on.
bool isSplitEdge(const BasicBlock& split) {
  return split.size() == 1 && split.getSinglePredecessor() && split.getSingleSuccessor();
}

// The block that the edge through `split` leads to once the scattering has taken out the dead blocks of the tree on
// its way: over the join itself, an edge from a dead block is split where the join stays live, though every
// predecessor of the block of the tree that gathered it is dead.
const BasicBlock* findEndPastDeadTree(const BasicBlock& split, const DenseSet<const BasicBlock*>& dead,
                                      const DenseSet<const Value*>& tree) {
  const BasicBlock* end = split.getSingleSuccessor();
  while (end && dead.contains(end) && tree.contains(end)) end = end->getSingleSuccessor();
  return end;
}

// Where the join dies with its last live predecessor, value numbering has split the edges from the dead ones before
// that but not those that died with it, and a branch found constant in a block that died after it was seen had its
// way split too: here those edges are all joined, or all kept. Either way they lead only from dead blocks, which the
// simplification of the CFG takes out.
bool wouldBeSplit(const BasicBlock& split, const DenseSet<const BasicBlock*>& dead,
                  const DenseSet<const Value*>& tree) {
  const BasicBlock& start = *split.getSinglePredecessor();
  if (dead.contains(&start)) {
    const BasicBlock* end = findEndPastDeadTree(split, dead, tree);
    return end && !dead.contains(end);
  }
  return findUntakenWay(start) == &split;
}

void joinEdge(BasicBlock& split) {
  BasicBlock& start = *split.getSinglePredecessor();
  BasicBlock& end = *split.getSingleSuccessor();
  start.getTerminator()->replaceSuccessorWith(&split, &end);
  end.replacePhiUsesWith(&split, &start);
  split.eraseFromParent();
}

// How far above a branch the ways that fix a value are looked for, and how many operations deep into its condition.
constexpr unsigned kWaysAbove = 32;
constexpr unsigned kConditionDepth = 3;

// Whether `left` and `right` compute the same, as value numbering would find them to: the same value, or the same
// operation that writes no memory on operands that compute the same, at most `depth` operations deep.
bool computesSame(const Value* left, const Value* right, unsigned depth) {
  if (left == right) return true;
  const auto* leftOperation = dyn_cast<Instruction>(left);
  const auto* rightOperation = dyn_cast<Instruction>(right);
  if (!leftOperation || !rightOperation || depth == 0 || isa<PHINode>(leftOperation) ||
      leftOperation->mayWriteToMemory() || !leftOperation->isSameOperationAs(rightOperation))
    return false;
  return all_of(zip(leftOperation->operands(), rightOperation->operands()), [&](const auto& operands) {
    return computesSame(std::get<0>(operands), std::get<1>(operands), depth - 1);
  });
}

// The values that the ways into `block` and into the blocks above it fix, as value numbering takes them from a way
// into a block that only it enters: the value that a switch chooses on, the condition of a branch, and the two sides
// of a comparison for equality on the way where they are equal.
SmallVector<const Value*, 16> findFixedValues(const BasicBlock& block, const DominatorTree& dominators) {
  SmallVector<const Value*, 16> fixed;
  auto add = [&](const Value* value) {
    if (!isa<Constant>(value)) fixed.push_back(value);
  };
  const DomTreeNode* node = dominators.getNode(&block);
  for (unsigned step = 0; node && step < kWaysAbove; ++step, node = node->getIDom()) {
    const BasicBlock* entered = node->getBlock();
    const BasicBlock* start = entered->getSinglePredecessor();
    if (!start) continue;
    if (const auto* choice = dyn_cast<SwitchInst>(start->getTerminator())) {
      add(choice->getCondition());
      continue;
    }
    const auto* branch = dyn_cast<BranchInst>(start->getTerminator());
    if (!branch || !branch->isConditional()) continue;
    add(branch->getCondition());
    const auto* comparison = dyn_cast<ICmpInst>(branch->getCondition());
    if (!comparison || !comparison->isEquality()) continue;
    const bool equalOnTheWay = (comparison->getPredicate() == CmpInst::ICMP_EQ) == (branch->getSuccessor(0) == entered);
    if (!equalOnTheWay) continue;
    add(comparison->getOperand(0));
    add(comparison->getOperand(1));
  }
  return fixed;
}

// The condition of `branch` where it is a constant already or simplifies to one.
const Constant* findKnownCondition(const BranchInst& branch) {
  Value* condition = branch.getCondition();
  if (auto* operation = dyn_cast<Instruction>(condition))
    condition = SimplifyInstruction(operation, SimplifyQuery(operation->getModule()->getDataLayout(), operation));
  return dyn_cast_or_null<Constant>(condition);
}

// Whether value numbering may find `branch` constant and not taking the way to `end`: where its condition is known
// and does not take it, or reads, within a few operations, a value that a way above it fixes. A guess, which only
// chooses the edges to split here.
bool mayLeaveUntaken(const BranchInst& branch, const BasicBlock& end, const DominatorTree& dominators) {
  if (const Constant* known = findKnownCondition(branch)) {
    const auto* choice = dyn_cast<ConstantInt>(known);
    return choice && branch.getSuccessor(choice->isZero() ? 0 : 1) == &end;
  }
  const SmallVector<const Value*, 16> fixed = findFixedValues(*branch.getParent(), dominators);
  if (fixed.empty()) return false;
  SmallVector<std::pair<const Value*, unsigned>, 16> reads{{branch.getCondition(), kConditionDepth}};
  while (!reads.empty()) {
    auto [value, depth] = reads.pop_back_val();
    if (isa<Constant>(value)) continue;
    if (any_of(fixed, [&](const Value* known) { return computesSame(value, known, kConditionDepth); })) return true;
    const auto* operation = dyn_cast<Instruction>(value);
    if (!operation || depth == 0 || isa<PHINode>(operation)) continue;
    for (const Value* operand : operation->operands()) reads.emplace_back(operand, depth - 1);
  }
  return false;
}

// Whether value numbering, splitting the edge from `start` into `gathering`, would split nothing more. Where the edge
// leaves a loop for a block whose other predecessors all lie in that loop, it would also give them an exit block of
// their own, to keep the loop's exits dedicated; the blocks of the tree lie in no loop.
bool splitsAlone(const BasicBlock& start, const GatheredJoin::Gathering& gathering, const LoopInfo& loops) {
  const Loop* loop = loops.getLoopFor(&start);
  return !loop || any_of(gathering.predecessors, [&](const WeakTrackingVH& other) {
    return loops.getLoopFor(cast<BasicBlock>(other)) != loop;
  });
}

}  // namespace

SmallVector<WeakVH, 0> splitEdgesIntoTrees(const GatheredJoins& gathered, const LoopInfo& loops,
                                           const DominatorTree& dominators) {
  SmallVector<WeakVH, 0> splits;
  for (const GatheredJoin& tree : gathered) {
    if (tree.levels.empty()) continue;
    for (const GatheredJoin::Gathering& gathering : tree.levels.front()) {
      auto* block = cast<BasicBlock>(gathering.block);
      for (const WeakTrackingVH& handle : gathering.predecessors) {
        auto* start = cast<BasicBlock>(handle);
        const auto* branch = dyn_cast<BranchInst>(start->getTerminator());
        if (!branch || !branch->isConditional() || !splitsAlone(*start, gathering, loops) ||
            !mayLeaveUntaken(*branch, *block, dominators))
          continue;
        if (BasicBlock* split = SplitCriticalEdge(start, block)) splits.emplace_back(split);
      }
    }
  }
  return splits;
}

void joinEdgesLeftLive(ArrayRef<WeakVH> splits, const GatheredJoins& gathered, const DominatorTree& dominators) {
  SmallVector<BasicBlock*, 0> unchanged;
  for (const WeakVH& handle : splits) {
    if (auto* split = cast_or_null<BasicBlock>(handle); split && isSplitEdge(*split)) unchanged.push_back(split);
  }
  if (unchanged.empty()) return;
  const DenseSet<const BasicBlock*> dead = findDeadBlocks(*unchanged.front()->getParent(), dominators);
  DenseSet<const Value*> tree;
  for (const GatheredJoin& join : gathered) {
    for (const GatheredJoin::Level& level : join.levels) {
      for (const GatheredJoin::Gathering& gathering : level) tree.insert(gathering.block);
    }
  }
  SmallVector<BasicBlock*, 0> joined;
  for (BasicBlock* split : unchanged) {
    if (!wouldBeSplit(*split, dead, tree)) joined.push_back(split);
  }
  for (BasicBlock* split : joined) joinEdge(*split);
}

}  // namespace quor
