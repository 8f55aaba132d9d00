// The pipes that each opcode runs on with each set of modifiers, on each set of features, as far as a thread has asked:
// the passes that balance the pipes ask it of every instruction, each answer costs a check of the modifiers on both
// pipes, and few sets recur, from one shader to the next as within one.

#pragma once

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallVector.h>

#include <array>

#include "compiler/target/machine/operands.h"

namespace llvm::Vestrel {

class PipeClassMemo {
 public:
  // The pipe class of `MI` with the modifiers that it carries (VestrelModifierState::getPipeClass), on a GPU with
  // `Features`. The class follows from the key alone, so an answer never goes stale; the memo forgets all it knows
  // once it holds kMaxKnown answers, which bounds its memory.
  PipeClass classOf(const MachineInstr& MI, ISA::Features Features);

  static constexpr unsigned kMaxKnown = 1 << 12;

 private:
  // The opcode, the features, then the packed list of each modifier slot.
  static constexpr unsigned kFirstSlotWord = 2;
  using Key = std::array<uint64_t, kFirstSlotWord + ISA::kModifierSlotCount>;
  struct Known {
    Key Words;
    PipeClass Class;
  };
  // By a hash of the key, worked out as the key is read, so that a lookup hashes and compares a word; keys whose
  // hashes agree share the list.
  DenseMap<uint64_t, SmallVector<Known, 1>> Classes;
  unsigned KnownCount = 0;
};

}  // namespace llvm::Vestrel
