// The back-end's own passes. Each has one row here, from which its factory and its registration follow.

#pragma once

#include <llvm/CodeGen/MachineFunctionPass.h>
#include <llvm/PassRegistry.h>

namespace llvm::Vestrel {

// PASS(name, registry argument)
#define VESTREL_PASSES(PASS)                                 \
  PASS(HWIssues, "VestrelHWIssues")                          \
  PASS(PreISel, "VestrelPreISel")                            \
  PASS(PilotOffset, "VestrelPilotOffset")                    \
  PASS(ConstCSE, "VestrelConstCSE")                          \
  PASS(GlobalModifiers, "VestrelGlobalModifiers")            \
  PASS(PreRegAlloc, "QuorPreRegAlloc")                       \
  PASS(GlobalConstProp, "VestrelGlobalConstProp")            \
  PASS(UpdateMode, "VestrelUpdateMode")                      \
  PASS(FPBranchFixup, "vestrel-fp-branch-fixup")             \
  PASS(SplitPhiUses, "VestrelSplitPhiUses")                  \
  PASS(Sink, "vestrel-sink")                                 \
  PASS(NoATestVariant, "VestrelNoATestVariant")              \
  PASS(IndependentSubregs, "VestrelIndependentSubregs")      \
  PASS(PipeBalancer, "vestrel-pipe-balancer")                \
  PASS(MachineSchedulerCluster, "machine-scheduler-cluster") \
  PASS(Convergence, "QuorConvergence")                       \
  PASS(InstrPatcher, "VestrelInstrPatcher")                  \
  PASS(PostRAScheduler, "VestrelPostRAScheduler")            \
  PASS(ClauseDepAnalysis, "VestrelClauseDepAnalysis")        \
  PASS(Finalize, "VestrelFinalize")                          \
  PASS(LateInstrPatcher, "VestrelLateInstrPatcher")          \
  PASS(StaticInstrCount, "VestrelStaticInstrCount")

#define VESTREL_DECLARE_PASS(Name, Argument) \
  extern char Name##ID;                      \
  Pass* create##Name##Pass();
VESTREL_PASSES(VESTREL_DECLARE_PASS)
#undef VESTREL_DECLARE_PASS

// Defines the identity and the factory of the pass `Name`, whose class is `Name##Pass`.
#define VESTREL_DEFINE_PASS(Name) \
  char Name##ID;                  \
  Pass* create##Name##Pass() { return new Name##Pass(); }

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
