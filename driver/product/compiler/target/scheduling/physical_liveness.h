// The liveness of physical registers that the renaming after allocation reads, as LLVM's liveness of physical registers
// finds it, over sets of registers with one bit a register: the lists of registers live into each block. LLVM walks the
// register file's lists of aliases and sub-registers for every operand; here each register's sets are found once in the
// process.

#pragma once

#include <llvm/CodeGen/MachineFunction.h>

namespace llvm::Vestrel {

// Replaces the list of registers live into each block by the registers live into it, as LLVM recomputes the lists
// block by block, from the last, until none changes: each block's list is computed from the lists that its
// successors have at that moment, its own forgotten first. Lists come out sorted.
void recomputeLiveInLists(MachineFunction& MF);

}  // namespace llvm::Vestrel
