// Renaming of registers after allocation, before the clause former, so that an instruction that writes a register
// need not wait for the earlier readers of its old value:
//
//   r1 = a + b      r1 = a + b
//   c  = r1 * 2     c  = r1 * 2
//   r1 = d + e  =>  r5 = d + e     (may now move above the multiplication)
//   f  = r1 * 3     f  = r5 * 3

#pragma once

#include <llvm/ADT/BitVector.h>
#include <llvm/ADT/STLFunctionalExtras.h>
#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/CodeGen/AntiDepBreaker.h>
#include <llvm/CodeGen/MachineFunction.h>
#include <llvm/CodeGen/RegisterClassInfo.h>
#include <llvm/CodeGen/TargetRegisterInfo.h>

#include <memory>
#include <vector>

#include "compiler/target/scheduling/renaming_breaker.h"

namespace llvm::Vestrel {

// After allocation, the regions in which instructions are weighed against each other, for renaming and for forming
// clauses, are at most this long: within a region the cost grows with its square. A cut ends a clause.
constexpr unsigned MaxRegionInstructions = 256;

// Whether the function's code ends at `Block` by a branch through a register.
bool endsInIndirectBranch(const MachineBasicBlock& Block);
// Whether every block of the function goes on only to blocks that follow it in the function's order: no loop, and no
// branch back.
bool flowsOnlyDown(const MachineFunction& MF);
// Whether code beyond the function may read any register after `Block`: it jumps out of the function, or it ends a
// function that returns values in registers.
bool passesRegistersOut(const MachineBasicBlock& Block);

// The value that a register unit holds within a region: made by operand `Operand` of the region's instruction
// `Position`, of whose units it is number `UnitOfOperand`; or, for a value from before the region, the one that
// arrived in unit `UnitOfOperand` (`Position` is `Arrived`).
struct HeldValue {
  static constexpr unsigned Arrived = ~0u;
  static HeldValue arrivedIn(unsigned Unit) { return {Arrived, 0, Unit}; }

  unsigned Position;
  unsigned Operand;
  unsigned UnitOfOperand;
  bool operator==(const HeldValue&) const = default;
};

// For each register read of [Begin, End) in program order and each unit of the register, then for each unit of
// `LiveAfter`, the value that it holds. Renaming that leaves these unchanged leaves the meaning of the code.
std::vector<HeldValue> getValuesRead(MachineBasicBlock::iterator Begin, MachineBasicBlock::iterator End,
                                     const BitVector& LiveAfter, const TargetRegisterInfo& TRI);

// Makes the breaker that renames, for a function whose classes of registers are given.
using BreakerMaker = std::unique_ptr<RegionBreaker> (*)(MachineFunction& MF, const RegisterClassInfo& Classes);

// What is done with each block once the breaker is done with it.
using FinishedBlock = function_ref<void(MachineBasicBlock& Block)>;

// Renames, by the breaker that `Make` makes, the registers of the values that are defined and read within one
// scheduling region (cut to MaxRegionInstructions), where another register is free over the whole value. Returns how
// many dependences it broke. Values that live beyond a region, or that leave the function, keep their registers. On a
// GPU that trades registers for threads, a function that names none of R16 to R47 gets none of them.
//
// `Finished` is called with each block, from the function's last to its first, as soon as the breaker is done with the
// block, while its instructions are still near in memory: they then name the registers that they keep, and nothing
// that the breaker adds for its own walk. A block comes after the blocks below it, so that a caller can follow what
// is live from the blocks that a block goes on to. The breaker changes nothing of a block after that but the list of
// registers live into it, which it puts back as it was.
unsigned breakAntiDependencies(MachineFunction& MF, AAResults* Aliases, BreakerMaker Make = createRenamingBreaker,
                               FinishedBlock Finished = {});

}  // namespace llvm::Vestrel
