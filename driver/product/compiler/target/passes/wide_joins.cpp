// LLVM's passes that weigh each predecessor of a join against the others, held back in a function that joins more
// branches in one block than they can weigh: a switch of thousands of cases would cost the square of their number.
//
// - Block placement, for each block that it places before such a join, weighs every other predecessor of the join.
//   It is left out: the layout is only a first guess, and the convergence pass lays the blocks out again after
//   register allocation.
// - Branch folding merges tails a bounded number of a join's predecessors at a time, and after each round that merges
//   it optimises the whole function again. It runs without tail merging; the rest of the folding is as before.

#include <llvm/ADT/ScopeExit.h>
#include <llvm/CodeGen/Passes.h>
#include <llvm/PassInfo.h>

#include "compiler/target/machine/pass_config.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

// A machine pass of LLVM's, which the target runs itself so that it can choose for each function whether and how.
class WrappedMachinePass : public MachineFunctionPass {
 public:
  WrappedMachinePass(char& ID, const void* WrappedID)
      : MachineFunctionPass(ID), Wrapped(PassRegistry::getPassRegistry()->getPassInfo(WrappedID)->createPass()) {}
  // The resolver is only lent, and a pass deletes the one that it holds.
  ~WrappedMachinePass() override { Wrapped->setResolver(nullptr); }

  StringRef getPassName() const override { return Wrapped->getPassName(); }

  void getAnalysisUsage(AnalysisUsage& Usage) const override {
    static_cast<const Pass&>(*Wrapped).getAnalysisUsage(Usage);
  }

 protected:
  bool runWrapped(MachineFunction& MF) {
    if (!Wrapped->getResolver()) Wrapped->setResolver(getResolver());
    return static_cast<FunctionPass&>(*Wrapped).runOnFunction(MF.getFunction());
  }

 private:
  std::unique_ptr<Pass> Wrapped;
};

// Whether a block of `MF` joins more than `Limit` branches.
bool hasJoinWiderThan(const MachineFunction& MF, unsigned Limit) {
  return any_of(MF, [&](const MachineBasicBlock& Block) { return Block.pred_size() > Limit; });
}

// A join of more predecessors is too wide for both.
constexpr unsigned MaxWeighedJoinPredecessors = 256;

class QuorBlockPlacement : public WrappedMachinePass {
 public:
  QuorBlockPlacement() : WrappedMachinePass(QuorBlockPlacementID, &MachineBlockPlacementID) {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    return !hasJoinWiderThan(MF, MaxWeighedJoinPredecessors) && runWrapped(MF);
  }
};

class QuorBranchFolding : public WrappedMachinePass {
 public:
  QuorBranchFolding() : WrappedMachinePass(QuorBranchFoldingID, &BranchFolderPassID) {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    if (!hasJoinWiderThan(MF, MaxWeighedJoinPredecessors)) return runWrapped(MF);
    auto& Config = static_cast<VestrelPassConfigBase&>(getAnalysis<TargetPassConfig>());
    const bool TailMerge = Config.getEnableTailMerge();
    Config.setTailMergeOfNextFunction(false);
    auto Restore = make_scope_exit([&] { Config.setTailMergeOfNextFunction(TailMerge); });
    return runWrapped(MF);
  }
};

}  // namespace

char QuorBlockPlacementID;
Pass* createQuorBlockPlacementPass() { return new QuorBlockPlacement(); }

char QuorBranchFoldingID;
Pass* createQuorBranchFoldingPass() { return new QuorBranchFolding(); }

}  // namespace llvm::Vestrel
