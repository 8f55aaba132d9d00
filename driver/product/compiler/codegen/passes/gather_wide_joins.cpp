// Gathers the predecessors of a join of thousands of branches into a tree of joins of a bounded width, each a block of
// phis that branches to the next:
//
//   p1..pN: br %join                             p1..p64: br %join.gather   (and so on for each run of 64)
//   join:   %x = phi [%x1, %p1], ..., [%xN, %pN]   =>   join.gather: %x.gather = phi [%x1, %p1], ..., [%x64, %p64]
//                                                                    br %join
//                                                       join: %x = phi [%x.gather, %join.gather], ...
//
// The combining of instructions, for each instruction that a phi reads, walks every entry of that phi: the square of
// the number of cases of a switch whose cases join after it.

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
void gatherOneLevel(BasicBlock& join, ArrayRef<BasicBlock*> movable) {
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
}

bool gatherJoin(BasicBlock& join) {
  bool changed = false;
  for (;;) {
    SmallVector<BasicBlock*, 0> movable = findMovablePredecessors(join);
    if (movable.size() <= kMaxJoinPredecessors) return changed;
    gatherOneLevel(join, movable);
    changed = true;
  }
}

}  // namespace

bool gatherWideJoins(Function& function, const LoopInfo* loops) {
  SmallVector<BasicBlock*, 4> joins;
  for (BasicBlock& block : function) {
    if (block.phis().empty() || !block.hasNPredecessorsOrMore(kMaxJoinPredecessors + 1)) continue;
    // The blocks of the tree would have to join the loop.
    if (loops && loops->getLoopFor(&block)) continue;
    joins.push_back(&block);
  }
  bool changed = false;
  for (BasicBlock* join : joins) changed |= gatherJoin(*join);
  return changed;
}

}  // namespace quor
