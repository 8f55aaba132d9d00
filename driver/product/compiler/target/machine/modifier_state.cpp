// Reads the modifiers of an instruction from a machine node or instruction, and tells the pipes that can encode it
// with the modifiers that a pass has set.

#include "compiler/target/machine/modifier_state.h"

namespace llvm::Vestrel {

void VestrelModifierState::initFromNode(const SDNode& N, const MCInstrDesc& Desc) {
  IsaOpcode = toIsaOpcode(Desc.getOpcode());
  initFromLists(IsaOpcode.value_or(ISA::Opcode{}), {}, {});
  // A node's operands leave out the results that an instruction's operands begin with.
  for (VestrelOperandCursor Cursor(Desc, VestrelRoleGroup::AllModifiers); !Cursor.atEnd(); Cursor.next()) {
    unsigned Index = Cursor.OperandIndex - Desc.getNumDefs();
    if (Index < N.getNumOperands()) setRole(Cursor.Role, Modifiers::from_bits(N.getConstantOperandVal(Index)));
  }
}

void VestrelModifierState::initFromMachineInstr(const MachineInstr& MI) {
  IsaOpcode = toIsaOpcode(MI.getOpcode());
  initFromLists(IsaOpcode.value_or(ISA::Opcode{}), {}, {});
  for (VestrelOperandCursor Cursor(MI.getDesc(), VestrelRoleGroup::AllModifiers); !Cursor.atEnd(); Cursor.next())
    setRole(Cursor.Role, Modifiers::from_bits(MI.getOperand(Cursor.OperandIndex).getImm()));
}

PipeClass VestrelModifierState::getPipeClass(ISA::Features Features) const {
  if (!IsaOpcode) return PipeClass::None;
  // The twin is described by the same lists under its own slots.
  auto RunsOn = [&](ISA::Pipe Pipe) {
    std::optional<ISA::Opcode> Form = ISA::formOnPipe(*IsaOpcode, Pipe, Features);
    if (!Form) return false;
    ISA::VestrelModifierState Trial = *this;
    Trial.opcode = *Form;
    return Trial.checkCombination() == ISA::CombinationCheck::Valid;
  };
  if (RunsOn(ISA::Pipe::Fma)) return RunsOn(ISA::Pipe::Add) ? PipeClass::Either : PipeClass::FmaOnly;
  return RunsOn(ISA::Pipe::Add) ? PipeClass::AddOnly : PipeClass::None;
}

}  // namespace llvm::Vestrel
