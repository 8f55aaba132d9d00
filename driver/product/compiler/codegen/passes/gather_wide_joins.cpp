// Gathers the predecessors of a join of thousands of branches into a tree of joins of a bounded width, each a block of
// phis that branches to the next:
//
//   p1..pN: br %join                             p1..p64: br %join.gather   (and so on for each run of 64)
//   join:   %x = phi [%x1, %p1], ..., [%xN, %pN]   =>   join.gather: %x.gather = phi [%x1, %p1], ..., [%x64, %p64]
//                                                                    br %join
//                                                       join: %x = phi [%x.gather, %join.gather], ...
//
// The combining of instructions, for each instruction that a phi reads, walks every entry of that phi: the square of
// the number of cases of a switch whose cases join after it. Afterwards the blocks of the tree that still only pass
// their phis on are taken out again, and the join's phis take back their entries in their places, so that the
// simplification of the CFG need not take them out one by one, each time walking the whole join.

#include <llvm/ADT/DenseMap.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/Instructions.h>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

// Wider joins are gathered; no shader of common size has one.
constexpr unsigned kMaxJoinPredecessors = 256;
// The predecessors of one block of the tree.
constexpr unsigned kGatheredPredecessors = 64;

// Only a branch or a switch can be pointed at the new block.
bool canBranchElsewhere(const BasicBlock* predecessor) {
  return isa<BranchInst, SwitchInst>(predecessor->getTerminator());
}

// The predecessors of `join` that may move to a block of the tree, in the order of its first phi: those that a branch
// or a switch leaves by one edge.
SmallVector<BasicBlock*, 0> findMovablePredecessors(BasicBlock& join) {
  PHINode& first = *join.phis().begin();
  DenseMap<BasicBlock*, unsigned> edges;
  for (BasicBlock* block : first.blocks()) ++edges[block];
  SmallVector<BasicBlock*, 0> movable;
  for (BasicBlock* block : first.blocks()) {
    if (edges.lookup(block) == 1 && canBranchElsewhere(block)) movable.push_back(block);
  }
  return movable;
}

// One level of the tree: each run of `kGatheredPredecessors` movable predecessors branches to a block of its own,
// whose phis take their entries, and each phi of the join takes one entry from that block in the place of the first.
GatheredJoin::Level gatherOneLevel(BasicBlock& join, ArrayRef<BasicBlock*> movable) {
  LLVMContext& context = join.getContext();
  const size_t groups = (movable.size() + kGatheredPredecessors - 1) / kGatheredPredecessors;
  DenseMap<BasicBlock*, unsigned> groupOf;
  for (size_t index = 0; index < movable.size(); ++index) groupOf[movable[index]] = index / kGatheredPredecessors;
  SmallVector<BasicBlock*, 0> gathering(groups);
  for (BasicBlock*& block : gathering) {
    block = BasicBlock::Create(context, join.getName() + ".gather", join.getParent(), &join);
    BranchInst::Create(&join, block);
  }

  SmallVector<PHINode*, 8> phis(make_pointer_range(join.phis()));
  for (PHINode* phi : phis) {
    SmallVector<SmallVector<std::pair<Value*, BasicBlock*>, 0>, 0> entries(groups);
    SmallVector<std::pair<Value*, BasicBlock*>, 0> kept;
    SmallVector<size_t, 0> groupPlaces;  // Of each group's entry in `kept`.
    groupPlaces.assign(groups, SIZE_MAX);
    for (auto [value, block] : zip(phi->incoming_values(), phi->blocks())) {
      auto found = groupOf.find(block);
      if (found == groupOf.end()) {
        kept.emplace_back(value, block);
        continue;
      }
      if (groupPlaces[found->second] == SIZE_MAX) {
        groupPlaces[found->second] = kept.size();
        kept.emplace_back(nullptr, gathering[found->second]);
      }
      entries[found->second].emplace_back(value, block);
    }
    for (size_t group = 0; group < groups; ++group) {
      auto& own = entries[group];
      const bool alike = all_of(own, [&](const auto& entry) { return entry.first == own.front().first; });
      Value* value = own.front().first;
      if (!alike) {
        PHINode* gathered = PHINode::Create(phi->getType(), own.size(), phi->getName() + ".gather",
                                            &*gathering[group]->getFirstInsertionPt());
        for (auto [incoming, block] : own) gathered->addIncoming(incoming, block);
        value = gathered;
      }
      kept[groupPlaces[group]].first = value;
    }
    PHINode* replacement = PHINode::Create(phi->getType(), kept.size(), "", phi);
    for (auto [value, block] : kept) replacement->addIncoming(value, block);
    replacement->takeName(phi);
    phi->replaceAllUsesWith(replacement);
    phi->eraseFromParent();
  }
  for (BasicBlock* block : movable) block->getTerminator()->replaceSuccessorWith(&join, gathering[groupOf[block]]);

  GatheredJoin::Level level;
  for (size_t group = 0; group < groups; ++group) {
    const size_t start = group * kGatheredPredecessors;
    ArrayRef<BasicBlock*> members =
        movable.slice(start, std::min<size_t>(kGatheredPredecessors, movable.size() - start));
    level.emplace_back(gathering[group], SmallVector<BasicBlock*, 0>(members.begin(), members.end()));
  }
  return level;
}

GatheredJoin gatherJoin(BasicBlock& join) {
  GatheredJoin gathered{&join, {}, SmallVector<BasicBlock*, 0>(predecessors(&join))};
  for (;;) {
    SmallVector<BasicBlock*, 0> movable = findMovablePredecessors(join);
    if (movable.size() <= kMaxJoinPredecessors) return gathered;
    gathered.levels.push_back(gatherOneLevel(join, movable));
  }
}

// Whether `block` of the tree only passes on to the join what its predecessors bring.
bool onlyPassesOn(const BasicBlock& block, const BasicBlock& join) {
  for (const Instruction& instruction : block) {
    if (instruction.isTerminator()) return instruction.getNumSuccessors() == 1 && instruction.getSuccessor(0) == &join;
    if (!isa<PHINode>(instruction)) return false;
    for (const User* user : instruction.users()) {
      if (!isa<PHINode>(user) || cast<Instruction>(user)->getParent() != &join) return false;
    }
  }
  return false;
}

// Takes the blocks of one level of the tree of `join` that only pass on what they gather out again. Returns whether
// all are gone.
bool scatterLevel(BasicBlock& join, const GatheredJoin::Level& level) {
  DenseMap<BasicBlock*, ArrayRef<BasicBlock*>> scattered;
  for (const auto& [block, predecessors] : level) {
    if (onlyPassesOn(*block, join)) scattered[block] = predecessors;
  }
  if (scattered.empty()) return false;
  SmallVector<PHINode*, 8> phis(make_pointer_range(join.phis()));
  for (PHINode* phi : phis) {
    PHINode* replacement = PHINode::Create(phi->getType(), phi->getNumIncomingValues(), "", phi);
    for (auto [value, block] : zip(phi->incoming_values(), phi->blocks())) {
      auto found = scattered.find(block);
      if (found == scattered.end()) {
        replacement->addIncoming(value, block);
        continue;
      }
      auto* gathered = dyn_cast<PHINode>(value);
      if (gathered && gathered->getParent() != block) gathered = nullptr;
      for (BasicBlock* predecessor : found->second)
        replacement->addIncoming(gathered ? gathered->getIncomingValueForBlock(predecessor) : value, predecessor);
    }
    replacement->takeName(phi);
    phi->replaceAllUsesWith(replacement);
    phi->eraseFromParent();
  }
  for (auto& [block, predecessors] : scattered) {
    for (BasicBlock* predecessor : predecessors) predecessor->getTerminator()->replaceSuccessorWith(block, &join);
    block->eraseFromParent();
  }
  return scattered.size() == level.size();
}

// The predecessors of `join` in the order of `before`, which holds them all.
void restorePredecessorOrder(BasicBlock& join, ArrayRef<BasicBlock*> before) {
  DenseMap<const BasicBlock*, size_t> places;
  for (size_t place = 0; place < before.size(); ++place) places.try_emplace(before[place], place);
  auto placeOf = [&](const Use& use) {
    const auto* branch = dyn_cast<Instruction>(use.getUser());
    return branch ? places.lookup(branch->getParent()) : before.size();
  };
  join.sortUseList([&](const Use& left, const Use& right) { return placeOf(left) < placeOf(right); });
}

}  // namespace

GatheredJoins gatherWideJoins(Function& function, const LoopInfo* loops) {
  SmallVector<BasicBlock*, 4> joins;
  for (BasicBlock& block : function) {
    if (block.phis().empty() || !block.hasNPredecessorsOrMore(kMaxJoinPredecessors + 1)) continue;
    // The blocks of the tree would have to join the loop.
    if (loops && loops->getLoopFor(&block)) continue;
    joins.push_back(&block);
  }
  GatheredJoins gathered;
  for (BasicBlock* join : joins) {
    GatheredJoin tree = gatherJoin(*join);
    if (!tree.levels.empty()) gathered.push_back(std::move(tree));
  }
  return gathered;
}

void scatterGatheredJoins(const GatheredJoins& gathered) {
  for (const GatheredJoin& tree : gathered) {
    bool whole = true;
    for (const GatheredJoin::Level& level : reverse(tree.levels)) whole &= scatterLevel(*tree.join, level);
    if (whole) restorePredecessorOrder(*tree.join, tree.predecessors);
  }
}

}  // namespace quor
