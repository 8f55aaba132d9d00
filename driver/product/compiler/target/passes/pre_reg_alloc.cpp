// Fixes the set of reserved registers anew. Selection froze it before the special inputs, calls and frame objects of
// the function were all known.

#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

class QuorPreRegAlloc : public MachineFunctionPass {
 public:
  QuorPreRegAlloc() : MachineFunctionPass(QuorPreRegAllocID) {}

  StringRef getPassName() const override { return "Quor Pre-RegAlloc"; }

  void getAnalysisUsage(AnalysisUsage& Usage) const override {
    Usage.setPreservesAll();
    MachineFunctionPass::getAnalysisUsage(Usage);
  }

  bool runOnMachineFunction(MachineFunction& MF) override {
    MF.getRegInfo().freezeReservedRegs(MF);
    return false;
  }
};

}  // namespace

char QuorPreRegAllocID;
Pass* createQuorPreRegAllocPass() { return new QuorPreRegAlloc(); }

}  // namespace llvm::Vestrel
