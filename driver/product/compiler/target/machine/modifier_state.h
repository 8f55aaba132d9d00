// The modifiers of one instruction, taken from a selected machine node or from a machine instruction, so that a pass
// can try other modifiers in a slot and ask whether the GPU can still encode the instruction.

#pragma once

#include <llvm/CodeGen/SelectionDAGNodes.h>

#include "compiler/target/machine/operands.h"

namespace llvm::Vestrel {

struct VestrelModifierState {
  // The modifier words of the sources, then that of the instruction: roles FirstSourceModifiers to
  // InstructionModifiers.
  static constexpr unsigned SlotCount = ISA::kMaxSources + 1;

  // An instruction without modifier words has empty lists.
  void initFromNode(const SDNode& N, const MCInstrDesc& Desc);
  void initFromMachineInstr(const MachineInstr& MI);

  Modifiers& slot(unsigned Role) { return slotValues[Role - VestrelOperandRole::FirstSourceModifiers]; }

  // The pipes on which a GPU with `Features` runs the instruction, as it is or as its twin, with these modifiers.
  PipeClass getPipeClass(ISA::Features Features) const;

  unsigned opcode = 0;
  std::array<Modifiers, SlotCount> slotValues{};
};

}  // namespace llvm::Vestrel
