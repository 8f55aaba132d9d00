// Gives a value that hundreds of a join's predecessors bring to one of its phis a single entry there, through a block
// that those predecessors branch to instead; the join's other phis take what those predecessors bring them from a phi
// of that block, or from its one value where they all bring the same:
//
//   p1..pN: br %join                              p1..pN: br %join.shared
//   q:      br %join                              join.shared: %x.shared = phi [%x1, %p1], ..., [%xN, %pN]
//   join:   %x = phi [%x1, %p1], ..., [%xq, %q]   =>            br %join
//           %y = phi [%v, %p1], ..., [%w, %q]     join:  %x = phi [%x.shared, %join.shared], [%xq, %q]
//                                                        %y = phi [%v, %join.shared], [%w, %q]
//
// Instruction selection, the lowering of phis and the register coalescer weigh all the uses of such a value for each
// entry that names it: the square of the number of cases of a switch whose cases leave a component of a vector as it
// was.

#include <llvm/ADT/DenseMap.h>
#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/ValueHandle.h>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

// A value may come to a phi from this many predecessors before they are gathered.
constexpr unsigned kMaxSharedEntries = 256;

// The predecessors that bring one value to one phi of the join.
struct SharedValue {
  PHINode* phi = nullptr;
  Value* value = nullptr;
  SmallPtrSet<BasicBlock*, 16> predecessors;
};

// Only a branch or a switch can be pointed at the new block.
bool canBranchElsewhere(const BasicBlock* predecessor) {
  return isa<BranchInst, SwitchInst>(predecessor->getTerminator());
}

// The value of the join's phis that the most predecessors bring, where they are more than the bound.
std::optional<SharedValue> findSharedValue(BasicBlock& join) {
  std::optional<SharedValue> widest;
  for (PHINode& phi : join.phis()) {
    DenseMap<Value*, SmallPtrSet<BasicBlock*, 16>> bringing;
    for (auto [value, block] : zip(phi.incoming_values(), phi.blocks())) {
      if (canBranchElsewhere(block)) bringing[value].insert(block);
    }
    for (auto& [value, predecessors] : bringing) {
      if (predecessors.size() <= kMaxSharedEntries) continue;
      if (widest && widest->predecessors.size() >= predecessors.size()) continue;
      widest = SharedValue{&phi, value, std::move(predecessors)};
    }
  }
  return widest;
}

// What the predecessors bring to the phi, now from `shared`: their one value, or a new phi there.
Value* gather(PHINode& phi, const SmallPtrSetImpl<BasicBlock*>& predecessors, BasicBlock& shared) {
  SmallVector<std::pair<Value*, BasicBlock*>, 0> entries;
  for (auto [value, block] : zip(phi.incoming_values(), phi.blocks())) {
    if (predecessors.contains(block)) entries.emplace_back(value, block);
  }
  const bool alike = all_of(entries, [&](const auto& entry) { return entry.first == entries.front().first; });
  if (alike) return entries.front().first;
  PHINode* gathered = PHINode::Create(phi.getType(), entries.size(), phi.getName() + ".shared", &shared);
  for (auto [value, block] : entries) gathered->addIncoming(value, block);
  return gathered;
}

// The phi again, with the predecessors' entries replaced by one from `shared` in the place of their first.
void replaceEntries(PHINode& phi, const SmallPtrSetImpl<BasicBlock*>& predecessors, BasicBlock& shared,
                    Value* fromShared) {
  PHINode* kept = PHINode::Create(phi.getType(), 0, "", &phi);
  bool sharedAdded = false;
  for (auto [value, block] : zip(phi.incoming_values(), phi.blocks())) {
    if (!predecessors.contains(block)) {
      kept->addIncoming(value, block);
    } else if (!sharedAdded) {
      kept->addIncoming(fromShared, &shared);
      sharedAdded = true;
    }
  }
  kept->takeName(&phi);
  phi.replaceAllUsesWith(kept);
  phi.eraseFromParent();
}

// Makes the block for one shared value; returns it.
BasicBlock* shareValue(BasicBlock& join, const SharedValue& shared) {
  BasicBlock* block = BasicBlock::Create(join.getContext(), join.getName() + ".shared", join.getParent(), &join);
  SmallVector<PHINode*, 8> phis(make_pointer_range(join.phis()));
  // A phi of the join that the predecessors all bring stays gathered as the phi that replaces it.
  SmallVector<WeakTrackingVH, 8> gathered;
  for (PHINode* phi : phis) gathered.emplace_back(gather(*phi, shared.predecessors, *block));
  BranchInst::Create(&join, block);
  for (auto [phi, value] : zip(phis, gathered)) replaceEntries(*phi, shared.predecessors, *block, value);
  for (BasicBlock* predecessor : shared.predecessors) predecessor->getTerminator()->replaceSuccessorWith(&join, block);
  return block;
}

struct ShareJoinValues : QuorPass<ShareJoinValues, FunctionPass> {
  bool runOnFunction(Function& function) override {
    SmallVector<BasicBlock*, 8> joins;
    for (BasicBlock& block : function) {
      if (block.hasNPredecessorsOrMore(kMaxSharedEntries + 1) && !block.phis().empty()) joins.push_back(&block);
    }
    bool changed = false;
    while (!joins.empty()) {
      BasicBlock* join = joins.pop_back_val();
      std::optional<SharedValue> shared = findSharedValue(*join);
      if (!shared) continue;
      // Both may still bring a shared value of another phi.
      joins.push_back(shareValue(*join, *shared));
      joins.push_back(join);
      changed = true;
    }
    return changed;
  }
};

}  // namespace

Pass* createQuorShareJoinValuesPass() { return new ShareJoinValues; }

}  // namespace quor
