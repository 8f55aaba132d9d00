// The pre-allocation machine scheduler of the back-end.
#pragma once

#include <llvm/CodeGen/MachineScheduler.h>

namespace llvm::Vestrel {

// LLVM's scheduler for register pressure, told to discard early and to send the messages that wait for older fragments
// late. The caller owns it.
ScheduleDAGInstrs* createVestrelMachineScheduler(MachineSchedContext* Context);

}  // namespace llvm::Vestrel
