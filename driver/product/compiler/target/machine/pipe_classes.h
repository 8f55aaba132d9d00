// The pipes that each opcode runs on with each set of modifiers, as far as a function has asked: the passes that
// balance the pipes ask it of every instruction, each answer costs a check of the modifiers on both pipes, and few
// sets recur.

#pragma once

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallVector.h>

#include <array>

#include "compiler/target/machine/operands.h"

namespace llvm::Vestrel {

class PipeClassMemo {
 public:
  // The pipe class of `MI` with the modifiers that it carries (VestrelModifierState::getPipeClass), on a GPU with
  // `Features`, which stay the same for the memo's life.
  PipeClass classOf(const MachineInstr& MI, ISA::Features Features);

 private:
  // The opcode, then the packed list of each modifier slot.
  using Key = std::array<uint64_t, ISA::kModifierSlotCount + 1>;
  struct Known {
    Key Words;
    PipeClass Class;
  };
  // By a hash of the key, worked out as the key is read, so that a lookup hashes and compares a word; keys whose
  // hashes agree share the list.
  DenseMap<uint64_t, SmallVector<Known, 1>> Classes;
};

}  // namespace llvm::Vestrel
