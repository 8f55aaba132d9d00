#include "compiler/target/machine/pipe_classes.h"

#include <llvm/ADT/Hashing.h>

#include "compiler/target/machine/modifier_state.h"

namespace llvm::Vestrel {

size_t PipeClassMemo::KeyHash::operator()(const Key& Each) const {
  return hash_combine_range(Each.begin(), Each.end());
}

const PipeClassMemo::Layout& PipeClassMemo::layoutOf(const MCInstrDesc& Desc) {
  auto [Place, Added] = Layouts.try_emplace(Desc.getOpcode());
  if (Added) {
    for (VestrelOperandCursor Cursor(Desc, VestrelRoleGroup::AllModifiers); !Cursor.atEnd(); Cursor.next())
      Place->second.emplace_back(Cursor.Role - VestrelOperandRole::FirstSourceModifiers, Cursor.OperandIndex);
  }
  return Place->second;
}

// The key holds the lists as VestrelModifierState::initFromMachineInstr reads them; only a new key has the state
// built and checked.
PipeClass PipeClassMemo::classOf(const MachineInstr& MI, ISA::Features Features) {
  std::optional<ISA::Opcode> Opcode = toIsaOpcode(MI.getOpcode());
  if (!Opcode) return PipeClass::None;
  Key Entry{};
  Entry[0] = uint64_t(*Opcode);
  for (auto [Slot, Index] : layoutOf(MI.getDesc()))
    Entry[1 + Slot] = Modifiers::from_bits(MI.getOperand(Index).getImm()).bits();
  auto [Place, Added] = Classes.try_emplace(Entry, PipeClass::None);
  if (Added) {
    VestrelModifierState State;
    State.initFromMachineInstr(MI);
    Place->second = State.getPipeClass(Features);
  }
  return Place->second;
}

}  // namespace llvm::Vestrel
