// What the functions of a module need of the GPU, for the driver and for the statistics.

#pragma once

#include <llvm/CodeGen/MachineFunction.h>

namespace llvm::Vestrel {

// The named metadata that lists each entry point with the figures of its whole code, shortest path and longest path.
inline constexpr StringLiteral StatisticsName = "vestrel.static.alt.cycle.count";

struct FunctionResourceInfo {
  uint64_t stackSize = 0;
  uint64_t usedWorkRegisters = 0;  // bit n for Rn
  bool isEntry = false;

  static FunctionResourceInfo of(const MachineFunction& MF);
  unsigned workRegisterCount() const;
};

using ResourceTable = SmallDenseMap<const Function*, FunctionResourceInfo, 4>;

// Folds into the figures of each function of the table those of the functions that it calls, directly or not: its
// stack grows by that of its deepest callee, and it uses the registers that they use. A function that calls itself
// counts once.
void accumulateCallCosts(ResourceTable& Table, const Module& M);

// Writes what each entry point needs, together with the functions that it calls, into its payload and its statistics.
// Without `TradesRegistersForThreads` every thread has all registers.
void recordStaticCycleCounts(const ResourceTable& Table, Module& M, bool TradesRegistersForThreads);

}  // namespace llvm::Vestrel
