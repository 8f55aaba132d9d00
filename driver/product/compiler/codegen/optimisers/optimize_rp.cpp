// Lowers register pressure by moving each read of memory down to the block that dominates its uses, when no write lies
// on the way.

#include <llvm/IR/Dominators.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Local.h>

#include "compiler/codegen/passes/pass_support.h"

using namespace llvm;

namespace quor {
namespace {

struct QuorSinkMove {
  Instruction* read;
  BasicBlock* target;
  BasicBlock* phiBlock;  // Where phis take the value on an edge out of the read's own block; or null.
};

BasicBlock* getUseBlock(const Use& use) {
  auto* phi = dyn_cast<PHINode>(use.getUser());
  return phi ? phi->getIncomingBlock(use) : cast<Instruction>(use.getUser())->getParent();
}

// Whether the read may pass through all blocks that lie between it and its target.
bool isWayClear(const QuorSinkMove& move, function_ref<bool(BasicBlock*)> writesMemory) {
  SmallSetVector<BasicBlock*, 8> region;
  region.insert(move.read->getParent());
  region.insert(pred_begin(move.target), pred_end(move.target));
  for (size_t i = 1; i < region.size(); ++i) region.insert(pred_begin(region[i]), pred_end(region[i]));
  return none_of(
      region, [&](BasicBlock* block) { return block == move.target || block == move.phiBlock || writesMemory(block); });
}

std::optional<QuorSinkMove> planMove(Instruction& read, const DominatorTree& dominators) {
  BasicBlock* home = read.getParent();
  QuorSinkMove move{&read, nullptr, nullptr};
  for (Use& use : read.uses()) {
    BasicBlock* block = getUseBlock(use);
    if (!dominators.isReachableFromEntry(block)) return std::nullopt;
    if (auto* phi = dyn_cast<PHINode>(use.getUser()); phi && block == home) {
      if (move.phiBlock && move.phiBlock != phi->getParent()) return std::nullopt;
      move.phiBlock = phi->getParent();
    } else {
      move.target = move.target ? dominators.findNearestCommonDominator(move.target, block) : block;
    }
  }
  if (!move.target || move.target == home || is_contained(successors(home), move.target)) return std::nullopt;
  if (move.phiBlock && (count(successors(home), move.phiBlock) != 1 || !isa<BranchInst>(home->getTerminator())))
    return std::nullopt;
  return move;
}

struct OptimizeRP : QuorPass<OptimizeRP, FunctionPass> {
  void getAnalysisUsage(AnalysisUsage& usage) const override {
    usage.addRequired<DominatorTreeWrapperPass>();
    usage.addPreserved<DominatorTreeWrapperPass>();
  }

  bool runOnFunction(Function& function) override {
    DominatorTree& dominators = getAnalysis<DominatorTreeWrapperPass>().getDomTree();
    writesMemoryCache.clear();
    SmallVector<QuorSinkMove, 8> moves;
    for (Instruction& read : instructions(function)) {
      std::optional<QuorSinkMove> move = read.mayReadFromMemory() ? planMove(read, dominators) : std::nullopt;
      if (move && isWayClear(*move, [this](BasicBlock* block) { return writesMemory(*block); })) {
        moves.push_back(*move);
      }
    }

    DenseMap<std::pair<BasicBlock*, BasicBlock*>, BasicBlock*> splitEdges;
    for (auto [read, target, phiBlock] : moves) {
      Instruction* copy = read->clone();
      copy->insertBefore(&*target->getFirstInsertionPt());
      // LLVM's replacement leaves the uses in the target block itself, where the copy stands before them.
      read->replaceUsesWithIf(copy, [target = target](Use& use) {
        auto* user = cast<Instruction>(use.getUser());
        return user->getParent() == target && !isa<PHINode>(user);
      });
      replaceDominatedUsesWith(read, copy, dominators, target);
      if (!phiBlock) {
        read->eraseFromParent();
        continue;
      }
      BasicBlock*& edge = splitEdges[{read->getParent(), phiBlock}];
      if (!edge) edge = SplitCriticalEdge(read->getParent(), phiBlock, &dominators);
      if (edge) read->moveBefore(edge->getTerminator());
    }
    return !moves.empty();
  }

  // Answered once a block, on first need.
  bool writesMemory(const BasicBlock& block) {
    auto [entry, isNew] = writesMemoryCache.try_emplace(&block);
    if (isNew)
      entry->second = any_of(block, [](const Instruction& instruction) { return instruction.mayWriteToMemory(); });
    return entry->second;
  }

  SmallDenseMap<const BasicBlock*, bool, 4> writesMemoryCache;
};

}  // namespace

Pass* createQuorOptimizeRPPass() { return new OptimizeRP; }

}  // namespace quor
