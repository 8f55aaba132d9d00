// The liveness of physical registers that the renaming after allocation reads and leaves behind, as LLVM's liveness of
// physical registers finds it, over sets of registers with one bit a register: the lists of registers live into each
// block, and the kill flags of a block's reads. LLVM walks the register file's lists of aliases and sub-registers for
// every operand; here each register's sets are found once in the process.

#pragma once

#include <llvm/CodeGen/MachineFunction.h>

#include <memory>

namespace llvm::Vestrel {

// Replaces the list of registers live into each block by the registers live into it, as LLVM recomputes the lists
// block by block, from the last, until none changes: each block's list is computed from the lists that its
// successors have at that moment, its own forgotten first. Lists come out sorted.
void recomputeLiveInLists(MachineFunction& MF);

// The lists of a function whose blocks each go on only to blocks below them, recomputed one block at a time from the
// function's last block up, as recomputeLiveInLists recomputes them: there each block's list is computed from the
// lists of its successors other than itself, which lie below it and come out first, so that one round computes every
// list and the next changes none. A block's list is computed from its successors' lists as they are when it is asked
// for, which must be those recomputed before it.
class LiveInListsFromBelow {
 public:
  explicit LiveInListsFromBelow(MachineFunction& MF);
  ~LiveInListsFromBelow();

  void recompute(MachineBasicBlock& Block);

 private:
  class Maker;
  std::unique_ptr<Maker> Lists;
};

// Sets the kill flag of each read of `Block` as LLVM's scheduling graph sets them when it fixes a block's kills: a read
// kills its register when no register that overlaps it is live after the instruction, from the lists of the block's
// successors up, and the register is not reserved. Returns false, and changes nothing, for a block that holds a
// bundle, whose flags are LLVM's to fix.
bool fixupKillFlags(MachineBasicBlock& Block);

}  // namespace llvm::Vestrel
