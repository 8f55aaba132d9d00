// Splits predecessors of blocks as LLVM's `SplitBlockPredecessors` does without analyses, with the phis of each block
// that is split rewritten once after all its splits rather than at each:
//
//   p1: br %exit   ...   pN: br %exit            p1: br %exit.loopexit     ...   pN: br %exit.loopexitN
//   exit: %x = phi [%v1, %p1], ..., [%vN, %pN]  =>  exit.loopexit: br %exit  ...
//                                                   exit: %x = phi ..., [%v1, %exit.loopexit], ...
//
// LLVM takes the split entries out of each phi of the block by a walk of all its entries and a shift of those after
// them: where a loop of each case of a switch leaves for the join after it, each loop's exit walks the whole join,
// the square of the number of cases. Here the entries of each phi are kept beside it, found by their block, and each
// split takes out its own; the block that the split makes, its phis and its branch are made at the split as LLVM makes
// them. So the entries come back in LLVM's order: those that stay in their places, and each split's after them in the
// order of the splits.
//
// A preheader is such a split of the loop's header, from the blocks outside the loop. Where those are a switch of
// thousands of cases, each a loop, LLVM looks through every operand of the switch for each loop's header: here the
// header's own uses are looked through where there are fewer of them.

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {

struct PredecessorSplits::KeptPhi {
  PHINode* phi;
  SmallVector<std::pair<Value*, BasicBlock*>, 0> entries;  // An entry taken out has no value.
  DenseMap<const BasicBlock*, SmallVector<unsigned, 1>> placesOf;

  explicit KeptPhi(PHINode& kept) : phi(&kept) {
    entries.reserve(kept.getNumIncomingValues());
    for (auto [value, block] : zip(kept.incoming_values(), kept.blocks())) add(value, block);
  }

  void add(Value* value, BasicBlock* block) {
    placesOf[block].push_back(entries.size());
    entries.emplace_back(value, block);
  }

  // What LLVM's split does to the phi: the entries from `predecessors` go to a phi of the new block, or, where they
  // all bring one value, that value comes from it.
  void split(ArrayRef<BasicBlock*> predecessors, const SmallPtrSetImpl<BasicBlock*>& moved, BasicBlock& made,
             BranchInst& branch) {
    SmallVector<unsigned, 8> places;
    for (BasicBlock* predecessor : moved) {
      auto found = placesOf.find(predecessor);
      if (found == placesOf.end()) continue;
      append_range(places, found->second);
      placesOf.erase(found);
    }
    sort(places);
    // LLVM reads the value of the first entry from the first predecessor named.
    Value* only = nullptr;
    for (unsigned place : places) {
      if (entries[place].second == predecessors.front()) {
        only = entries[place].first;
        break;
      }
    }
    if (any_of(places, [&](unsigned place) { return entries[place].first != only; })) only = nullptr;
    if (!only) {
      // LLVM moves the entries last first.
      PHINode* taken = PHINode::Create(phi->getType(), predecessors.size(), phi->getName() + ".ph", &branch);
      for (unsigned place : reverse(places)) taken->addIncoming(entries[place].first, entries[place].second);
      only = taken;
    }
    for (unsigned place : places) entries[place].first = nullptr;
    add(only, &made);
  }

  void writeBack() {
    unsigned written = 0;
    for (auto [value, block] : entries) {
      if (!value) continue;
      if (written < phi->getNumIncomingValues()) {
        phi->setIncomingValue(written, value);
        phi->setIncomingBlock(written, block);
      } else {
        phi->addIncoming(value, block);
      }
      ++written;
    }
    while (phi->getNumIncomingValues() > written)
      phi->removeIncomingValue(phi->getNumIncomingValues() - 1, /*DeletePHIIfEmpty=*/false);
  }
};

PredecessorSplits::PredecessorSplits(unsigned cheapWalk) : cheapWalk_(cheapWalk) {}
PredecessorSplits::~PredecessorSplits() { writeBackAll(); }

BasicBlock* PredecessorSplits::split(BasicBlock& block, ArrayRef<BasicBlock*> predecessors, const char* suffix) {
  if (predecessors.empty() || block.isLandingPad() || !block.canSplitPredecessors() ||
      isCheapForLLVM(block, predecessors)) {
    writeBack(block);
    return SplitBlockPredecessors(&block, predecessors, suffix, static_cast<DominatorTree*>(nullptr));
  }
  std::vector<KeptPhi>& phis = keptPhisOf(block);
  BasicBlock* made = BasicBlock::Create(block.getContext(), block.getName() + suffix, block.getParent(), &block);
  BranchInst* branch = BranchInst::Create(&block, made);
  branch->setDebugLoc(block.getFirstNonPHIOrDbg()->getDebugLoc());
  for (BasicBlock* predecessor : predecessors) retarget(*predecessor->getTerminator(), block, *made);
  const SmallPtrSet<BasicBlock*, 16> moved(predecessors.begin(), predecessors.end());
  for (KeptPhi& phi : phis) phi.split(predecessors, moved, *made, *branch);
  return made;
}

// Most blocks that are split have phis of a few entries, entered from branches.
bool PredecessorSplits::isCheapForLLVM(const BasicBlock& block, ArrayRef<BasicBlock*> predecessors) const {
  if (kept_.count(const_cast<BasicBlock*>(&block))) return false;
  const auto* phi = dyn_cast<PHINode>(&block.front());
  if (phi && phi->getNumIncomingValues() > cheapWalk_) return false;
  return all_of(predecessors, [&](const BasicBlock* predecessor) {
    return predecessor->getTerminator()->getNumOperands() <= cheapWalk_;
  });
}

// LLVM replaces each operand of the terminator that names `from`, first to last. A switch of thousands of cases has
// as many operands, where the block that each case enters is named only a few times: those uses are found from the
// block and set in the same order.
void PredecessorSplits::retarget(Instruction& terminator, BasicBlock& from, BasicBlock& to) {
  if (!from.hasNUsesOrMore(terminator.getNumOperands())) {
    SmallVector<Use*, 4> named;
    for (Use& use : from.uses()) {
      if (use.getUser() == &terminator) named.push_back(&use);
    }
    sort(named, [](const Use* left, const Use* right) { return left->getOperandNo() < right->getOperandNo(); });
    for (Use* use : named) use->set(&to);
    return;
  }
  terminator.replaceUsesOfWith(&from, &to);
}

BasicBlock* PredecessorSplits::insertPreheader(Loop& loop) {
  BasicBlock& header = *loop.getHeader();
  SmallVector<BasicBlock*, 8> outside;
  for (BasicBlock* predecessor : llvm::predecessors(&header)) {
    if (loop.contains(predecessor)) continue;
    if (predecessor->getTerminator()->isIndirectTerminator()) return nullptr;
    outside.push_back(predecessor);
  }
  // The entry reaches every loop that the loop information holds, so some block outside enters it.
  if (outside.empty()) return nullptr;
  BasicBlock* preheader = split(header, outside, ".preheader");
  if (preheader) placeAfterOutsideBlock(*preheader, outside, loop);
  return preheader;
}

// Where LLVM places a preheader: where it stands if that is after one of the blocks that it comes from, else after the
// first of them that a block of the loop follows, else after the first of them.
void PredecessorSplits::placeAfterOutsideBlock(BasicBlock& preheader, ArrayRef<BasicBlock*> outside, const Loop& loop) {
  const BasicBlock* before = preheader.getPrevNode();
  if (is_contained(outside, before)) return;
  BasicBlock* after = outside.front();
  for (BasicBlock* block : outside) {
    const BasicBlock* next = block->getNextNode();
    if (next && loop.contains(next)) {
      after = block;
      break;
    }
  }
  preheader.moveAfter(after);
}

void PredecessorSplits::writeBack(BasicBlock& block) {
  auto found = kept_.find(&block);
  if (found == kept_.end()) return;
  for (KeptPhi& phi : found->second) phi.writeBack();
  kept_.erase(found);
}

void PredecessorSplits::writeBackAll() {
  for (auto& [block, phis] : kept_) {
    for (KeptPhi& phi : phis) phi.writeBack();
  }
  kept_.clear();
}

std::vector<PredecessorSplits::KeptPhi>& PredecessorSplits::keptPhisOf(BasicBlock& block) {
  auto [found, added] = kept_.insert({&block, {}});
  if (added) {
    found->second.reserve(std::distance(block.phis().begin(), block.phis().end()));
    for (PHINode& phi : block.phis()) found->second.emplace_back(phi);
  }
  return found->second;
}

}  // namespace quor
