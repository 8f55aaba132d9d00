// The anti-dependency breaker that renames registers after allocation: LLVM's aggressive breaker, decision for
// decision, over tables of each register's aliases, sub-registers and super-registers that are made once in the
// process, for each register that a compile names. LLVM's breaker walks the register file's lists for every operand,
// which for a run of eight words of this register file is over a hundred aliases, each tested for being a
// super-register by a walk of its own.
//
// It renames the group of registers that a value's definition, its reads and the registers that overlap them form,
// bottom up, to a register that is free over the whole group:
//
//   r1 = a + b      r1 = a + b
//   c  = r1 * 2     c  = r1 * 2
//   r1 = d + e  =>  r5 = d + e
//   f  = r1 * 3     f  = r5 * 3
//
// It breaks anti-dependences anywhere, not only on the critical path: it takes no classes of critical-path registers.

#pragma once

#include <llvm/ADT/STLFunctionalExtras.h>
#include <llvm/CodeGen/AntiDepBreaker.h>
#include <llvm/CodeGen/RegisterClassInfo.h>

#include <memory>

namespace llvm::Vestrel {

// The dependence graph of a region, as a breaker reads it.
struct BreakerRegionGraph {
  const std::vector<SUnit>& Units;
  AntiDepBreaker::DbgValueVector& DbgValues;
};

// What a breaker asks of the region that it breaks, each when it first needs it.
struct BreakerRegionSource {
  // Told once, before the breaker first renames a register of the region or asks for its graph.
  function_ref<void()> KeepRegisters;
  // The graph of the region as it came, whatever the breaker renamed in it since it kept its registers.
  function_ref<BreakerRegionGraph()> BuildGraph;
};

// A breaker that asks for the graph of a region only when it weighs an instruction that the graph could let it rename.
class RegionBreaker : public AntiDepBreaker {
 public:
  // As `BreakAntiDependencies`, with the graph of the region from `Region`, when the breaker first needs it. A region
  // whose registers the breaker never keeps keeps its names.
  virtual unsigned breakRegion(MachineBasicBlock::iterator Begin, MachineBasicBlock::iterator End, unsigned EndIndex,
                               BreakerRegionSource Region) = 0;
};

// `Classes` must be run on `MF` and outlive the breaker; the function's reserved registers must not change while it
// lives.
std::unique_ptr<RegionBreaker> createRenamingBreaker(MachineFunction& MF, const RegisterClassInfo& Classes);

}  // namespace llvm::Vestrel
