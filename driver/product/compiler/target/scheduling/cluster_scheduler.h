// The cluster machine scheduler: LLVM's machine scheduler run with the DAG that the target's pass configuration
// supplies through `createMachineClusterScheduler`, and which may decline to visit the regions of a function.

#pragma once

#include <llvm/CodeGen/MachineScheduler.h>

namespace llvm::Vestrel {

// A live scheduling DAG that decides per function whether its regions are worth visiting. When it declines, only
// `finalizeSchedule` runs.
class ClusterScheduleDAG : public ScheduleDAGMILive {
 public:
  using ScheduleDAGMILive::ScheduleDAGMILive;

  virtual bool shouldScheduleRegions() { return true; }
};

// The pre-allocation DAG, which reorders only the regions of blocks close to the register budget. The caller owns it.
ClusterScheduleDAG* createVestrelPreRASchedDAG(MachineSchedContext* Context);

}  // namespace llvm::Vestrel
