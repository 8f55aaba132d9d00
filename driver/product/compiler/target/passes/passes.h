// The back-end's own passes. Each has one row here, from which its factory and its registration follow.

#pragma once

#include <llvm/CodeGen/MachineFunctionPass.h>
#include <llvm/PassRegistry.h>

namespace llvm::Vestrel {

// PASS(class, registry argument). The pass `Name` has the identity `NameID` and the factory `createNamePass`.
#define VESTREL_PASSES(PASS)                                   \
  PASS(VestrelHWIssues, "VestrelHWIssues")                     \
  PASS(VestrelTexelFetchYUV, "VestrelTexelFetchYUV")           \
  PASS(VestrelPreISel, "VestrelPreISel")                       \
  PASS(VestrelPilotOffset, "VestrelPilotOffset")               \
  PASS(VestrelConstCSE, "VestrelConstCSE")                     \
  PASS(VestrelGlobalModifiers, "VestrelGlobalModifiers")       \
  PASS(QuorPreRegAlloc, "QuorPreRegAlloc")                     \
  PASS(VestrelGlobalConstProp, "VestrelGlobalConstProp")       \
  PASS(VestrelUpdateMode, "VestrelUpdateMode")                 \
  PASS(VestrelFPBranchFixup, "vestrel-fp-branch-fixup")        \
  PASS(VestrelSplitPhiUses, "VestrelSplitPhiUses")             \
  PASS(VestrelSink, "vestrel-sink")                            \
  PASS(VestrelNoATestVariant, "VestrelNoATestVariant")         \
  PASS(VestrelIndependentSubregs, "VestrelIndependentSubregs") \
  PASS(VestrelPipeBalancer, "vestrel-pipe-balancer")           \
  PASS(QuorConvergence, "QuorConvergence")                     \
  PASS(VestrelInstrPatcher, "VestrelInstrPatcher")             \
  PASS(VestrelPostRAScheduler, "VestrelPostRAScheduler")       \
  PASS(VestrelClauseDepAnalysis, "VestrelClauseDepAnalysis")   \
  PASS(VestrelFinalize, "VestrelFinalize")                     \
  PASS(VestrelLateInstrPatcher, "VestrelLateInstrPatcher")     \
  PASS(VestrelStaticInstrCount, "VestrelStaticInstrCount")

#define VESTREL_DECLARE_PASS(Name, Argument) \
  extern char Name##ID;                      \
  Pass* create##Name##Pass();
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

void registerPasses(PassRegistry& Registry);

}  // namespace llvm::Vestrel
