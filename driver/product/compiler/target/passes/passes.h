// The back-end's own passes. Each has one row here, from which its factory and its registration follow.

#pragma once

#include <llvm/CodeGen/MachineFunctionPass.h>
#include <llvm/PassInfo.h>
#include <llvm/PassRegistry.h>

#include <memory>

namespace llvm {
class MachineLoopInfo;
class TailDuplicator;
}  // namespace llvm

namespace llvm::Vestrel {

// PASS(class, registry argument, factory). The pass `Name` has the identity `NameID`.
#define VESTREL_PASSES(PASS)                                                                        \
  PASS(VestrelHWIssues, "VestrelHWIssues", createVestrelHWIssuesPass)                               \
  PASS(VestrelTexelFetchYUV, "VestrelTexelFetchYUV", createVestrelTexelFetchYUVPass)                \
  PASS(VestrelPreISel, "VestrelPreISel", createVestrelPreISelPass)                                  \
  PASS(VestrelPilotOffset, "VestrelPilotOffset", createVestrelPilotOffsetPass)                      \
  PASS(QuorBlockPlacement, "QuorBlockPlacement", createQuorBlockPlacementPass)                      \
  PASS(QuorStackColoring, "QuorStackColoring", createQuorStackColoringPass)                         \
  PASS(QuorEarlyMachineLICM, "QuorEarlyMachineLICM", createQuorEarlyMachineLICMPass)                \
  PASS(VestrelConstCSE, "VestrelConstCSE", createVestrelConstCSEPass)                               \
  PASS(VestrelGlobalModifiers, "VestrelGlobalModifiers", createVestrelGlobalModifiersPass)          \
  PASS(QuorPreRegAlloc, "QuorPreRegAlloc", createQuorPreRegAllocPass)                               \
  PASS(VestrelGlobalConstProp, "VestrelGlobalConstProp", createVestrelGlobalConstPropPass)          \
  PASS(VestrelUpdateMode, "VestrelUpdateMode", createVestrelUpdateModePass)                         \
  PASS(VestrelFPBranchFixup, "vestrel-fp-branch-fixup", createVestrelFPBranchFixupPass)             \
  PASS(VestrelSplitPhiUses, "VestrelSplitPhiUses", createVestrelSplitPhiUsesPass)                   \
  PASS(VestrelSink, "vestrel-sink", createVestrelSinkPass)                                          \
  PASS(VestrelNoATestVariant, "VestrelNoATestVariant", createVestrelNoATestVariantPass)             \
  PASS(VestrelIndependentSubregs, "VestrelIndependentSubregs", createVestrelIndependentSubregsPass) \
  PASS(VestrelPipeBalancer, "vestrel-pipe-balancer", createVestrelPipeBalancerPass)                 \
  PASS(QuorWideValueCopies, "QuorWideValueCopies", createQuorWideValueCopiesPass)                   \
  PASS(QuorWideJoinCopies, "QuorWideJoinCopies", createQuorWideJoinCopiesPass)                      \
  PASS(QuorEarlyTailDuplication, "QuorEarlyTailDuplication", createQuorEarlyTailDuplicationPass)    \
  PASS(QuorBranchFolding, "QuorBranchFolding", createQuorBranchFoldingPass)                         \
  PASS(QuorConvergence, "QuorConvergence", createQuorConvergencePass)                               \
  PASS(VestrelInstrPatcher, "VestrelInstrPatcher", createVestrelInstrPatcherPass)                   \
  PASS(VestrelPostRAScheduler, "VestrelPostRAScheduler", createVestrelPostRASchedulerPass)          \
  PASS(VestrelClauseDepAnalysis, "VestrelClauseDepAnalysis", createVestrelClauseDepAnalysisPass)    \
  PASS(VestrelFinalize, "VestrelFinalize", createVestrelFinalize)                                   \
  PASS(VestrelLateInstrPatcher, "VestrelLateInstrPatcher", createVestrelLateInstrPatcherPass)       \
  PASS(VestrelStaticInstrCount, "VestrelStaticInstrCount", createVestrelStaticInstrCountPass)

#define VESTREL_DECLARE_PASS(Name, Argument, Factory) \
  extern char Name##ID;                               \
  Pass* Factory();
VESTREL_PASSES(VESTREL_DECLARE_PASS)
#undef VESTREL_DECLARE_PASS

// The machine scheduler with the DAG of the pass configuration's `createMachineClusterScheduler`,
// "machine-scheduler-cluster". It registers itself, once, after the analyses that it needs.
Pass* createVestrelMachineSchedulerClusterPass();
void initializeMachineSchedulerClusterPass(PassRegistry& Registry);

// A machine pass that leaves blocks and edges as they are.
class CFGPreservingPass : public MachineFunctionPass {
 public:
  CFGPreservingPass(char& ID, StringRef Name) : MachineFunctionPass(ID), Name(Name) {}

  StringRef getPassName() const override { return Name; }

  void getAnalysisUsage(AnalysisUsage& Usage) const override {
    Usage.setPreservesCFG();
    MachineFunctionPass::getAnalysisUsage(Usage);
  }

 private:
  StringRef Name;
};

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

// LLVM's machine passes that take the loops of a function one by one and, for each, look through the whole function or
// move the rest of it down the dominator tree cost the square of the number of loops. A function of more loops than
// this is spared that: each such pass says how.
constexpr unsigned MaxLoopsTakenOneByOne = 256;
bool hasMoreLoopsThan(const MachineLoopInfo& Loops, unsigned Limit);

// Merges each block of more successors than the branch folder weighs, which have no probabilities, into the block
// before it, as the folder would: where that block alone enters it, falling through or by an unconditional branch, and
// enters nothing else; and the merged block into the one before it in the same way, as far as it goes. The successors
// move all at once, to the first block, and keep their order; the folder would move each from the front of the list,
// at each merge. The blocks left empty stay for the folder to take out. Returns whether it merged one.
bool mergeWideBranchingBlocks(MachineFunction& MF);

// Merges `Tail`, which early tail duplication chose to duplicate, into the block before it as the duplicator would:
// where that block alone enters it, falling through or by an unconditional branch, and enters nothing else, `Tail` has
// no phis, and what it defines is read after it only by the phis on its edges. Its instructions are copied to the end
// of that block, each definition in a new register; its successors move all at once and keep their order; their phis
// take the new registers, and `Tail` is erased. The duplicator would move the successors one by one from the front of
// their list. Returns whether it merged `Tail`.
bool mergeAsTailDuplication(MachineBasicBlock& Tail);

// One round of early tail duplication by `Duplicator`, which is set up for `MF`: the duplicator's own walk of the
// blocks, but a block of more successors than the branch folder weighs, which have no probabilities, is merged by
// `mergeAsTailDuplication` where it can be. Returns whether anything changed.
bool duplicateTailsOnce(MachineFunction& MF, TailDuplicator& Duplicator);

void registerPasses(PassRegistry& Registry);

}  // namespace llvm::Vestrel
