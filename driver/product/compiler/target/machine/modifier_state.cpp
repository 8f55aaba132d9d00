#include "compiler/target/machine/modifier_state.h"

namespace llvm::Vestrel {

void VestrelModifierState::initFromNode(const SDNode& N, const MCInstrDesc& Desc) {
  opcode = Desc.getOpcode();
  slotValues.fill({});
  // A node's operands leave out the results that an instruction's operands begin with.
  for (VestrelOperandCursor Cursor(Desc, VestrelRoleGroup::AllModifiers); !Cursor.atEnd(); Cursor.next()) {
    unsigned Index = Cursor.OperandIndex - Desc.getNumDefs();
    if (Index < N.getNumOperands()) slot(Cursor.Role) = Modifiers::from_bits(N.getConstantOperandVal(Index));
  }
}

void VestrelModifierState::initFromMachineInstr(const MachineInstr& MI) {
  opcode = MI.getOpcode();
  slotValues.fill({});
  for (VestrelOperandCursor Cursor(MI.getDesc(), VestrelRoleGroup::AllModifiers); !Cursor.atEnd(); Cursor.next())
    slot(Cursor.Role) = Modifiers::from_bits(MI.getOperand(Cursor.OperandIndex).getImm());
}

PipeClass VestrelModifierState::getPipeClass(ISA::Features Features) const {
  std::optional<ISA::Opcode> Isa = toIsaOpcode(opcode);
  if (!Isa) return PipeClass::None;
  std::span<const Modifiers> OfSources(slotValues.data(), ISA::kMaxSources);
  auto RunsOn = [&](ISA::Pipe Pipe) {
    std::optional<ISA::Opcode> Form = ISA::formOnPipe(*Isa, Pipe, Features);
    return Form && ISA::checkCombination(*Form, OfSources, slotValues.back());
  };
  if (RunsOn(ISA::Pipe::Fma)) return RunsOn(ISA::Pipe::Add) ? PipeClass::Either : PipeClass::FmaOnly;
  return RunsOn(ISA::Pipe::Add) ? PipeClass::AddOnly : PipeClass::None;
}

}  // namespace llvm::Vestrel
