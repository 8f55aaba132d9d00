// The order of the passes of code generation, as hooks of LLVM's pass configuration.

#pragma once

#include <llvm/CodeGen/TargetPassConfig.h>

namespace llvm {

class VestrelTargetMachine;
namespace Vestrel {
class ClusterScheduleDAG;
}

// LLVM's pass configuration with the hook through which the cluster machine scheduler gets its DAG.
class VestrelPassConfigBase : public TargetPassConfig {
 public:
  using TargetPassConfig::TargetPassConfig;

  // The DAG of the cluster machine scheduler, or null for LLVM's generic one. The caller owns it.
  virtual Vestrel::ClusterScheduleDAG* createMachineClusterScheduler(MachineSchedContext*) const { return nullptr; }

  // LLVM's branch folder reads whether to merge tails from the configuration, for each function that it folds. A
  // pipeline folds one function at a time, so the target may choose for the function that it hands on next.
  void setTailMergeOfNextFunction(bool Enable) { EnableTailMerge = Enable; }
};

// The configuration of the target machine's code-generation variant: graphics variants 1 to 14 get the graphics
// configuration, OpenCL kernels (15) the kernel configuration, anything else the base configuration. The caller
// owns it; its `addISelPasses` and `addMachinePasses` fill `Manager`.
TargetPassConfig* createVestrelPassConfig(VestrelTargetMachine& TM, legacy::PassManagerBase& Manager);

}  // namespace llvm
