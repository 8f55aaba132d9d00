// What the assembly printer decides beside the clauses themselves.

#pragma once

#include <llvm/CodeGen/MachineBasicBlock.h>

namespace llvm::Vestrel {

// Whether `Block` is entered only by running on from the block laid out before it, so that no code names it and it
// needs no label. A block that its one predecessor names in an operand, as a branch or the return address of a call
// does, is not; neither is a block without predecessors or with several, a landing pad, a block whose address is
// taken, or one whose predecessor ends in a branch through a register.
bool isBlockOnlyReachableByFallthrough(const MachineBasicBlock& Block);

}  // namespace llvm::Vestrel
