// Renaming of registers after allocation, before the clause former, so that an instruction that writes a register
// need not wait for the earlier readers of its old value:
//
//   r1 = a + b      r1 = a + b
//   c  = r1 * 2     c  = r1 * 2
//   r1 = d + e  =>  r5 = d + e     (may now move above the multiplication)
//   f  = r1 * 3     f  = r5 * 3

#pragma once

#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/CodeGen/MachineFunction.h>

namespace llvm::Vestrel {

// After allocation, the regions in which instructions are weighed against each other, for renaming and for forming
// clauses, are at most this long: within a region the cost grows with its square. A cut ends a clause.
constexpr unsigned MaxRegionInstructions = 256;

// Whether the function's code ends at `Block` by a branch through a register.
bool endsInIndirectBranch(const MachineBasicBlock& Block);
// Whether code beyond the function may read any register after `Block`: it jumps out of the function, or it ends a
// function that returns values in registers.
bool passesRegistersOut(const MachineBasicBlock& Block);

// Renames, by LLVM's aggressive anti-dependency breaker, the registers of the values that are defined and read within
// one scheduling region (cut to MaxRegionInstructions), where another register is free over the whole value. Returns
// how many dependences it broke. Values that live beyond a region, or that leave the function, keep their registers. On
// a GPU that trades registers for threads, a function that names none of R16 to R47 gets none of them.
unsigned breakAntiDependencies(MachineFunction& MF, AAResults* Aliases);

}  // namespace llvm::Vestrel
