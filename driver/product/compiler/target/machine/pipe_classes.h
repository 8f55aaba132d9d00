// The pipes that each opcode runs on with each set of modifiers, as far as a function has asked: the passes that
// balance the pipes ask it of every instruction, each answer costs a check of the modifiers on both pipes, and few
// sets recur.

#pragma once

#include <llvm/ADT/DenseMap.h>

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
  // No opcode is all ones, which marks the empty and the removed places.
  struct KeyInfo {
    static Key getEmptyKey() { return {~uint64_t(0)}; }
    static Key getTombstoneKey() { return {~uint64_t(1)}; }
    static unsigned getHashValue(const Key& Each);
    static bool isEqual(const Key& A, const Key& B) { return A == B; }
  };
  DenseMap<Key, PipeClass, KeyInfo> Classes;
};

}  // namespace llvm::Vestrel
