// The modifiers of one instruction, taken from a selected machine node or from a machine instruction, so that a pass
// can try other modifiers in a slot and ask whether the GPU can still encode the instruction.

#pragma once

#include <llvm/CodeGen/SelectionDAGNodes.h>

#include "compiler/target/machine/operands.h"
#include "gpu/isa/modifier_state.h"

namespace llvm::Vestrel {

struct VestrelModifierState : ISA::VestrelModifierState {
  // An instruction without modifier words has empty lists.
  void initFromNode(const SDNode& N, const MCInstrDesc& Desc);
  void initFromMachineInstr(const MachineInstr& MI);

  // The list of the modifier operand of `Role`, from FirstSourceModifiers to InstructionModifiers.
  void setRole(unsigned Role, Modifiers List) { setSlot(Role - VestrelOperandRole::FirstSourceModifiers, List); }

  // The pipes on which a GPU with `Features` runs the instruction, as it is or as its twin, with these modifiers.
  PipeClass getPipeClass(ISA::Features Features) const;

  // None for an opcode that the GPU does not have.
  std::optional<ISA::Opcode> IsaOpcode;
};

}  // namespace llvm::Vestrel
