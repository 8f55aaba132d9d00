#include "compiler/target/machine/pipe_classes.h"

#include "compiler/target/machine/modifier_state.h"

namespace llvm::Vestrel {

// Multiplies by an odd constant with well-mixed bits, word by word: most words are zero, and one pass over them is
// all that a lookup costs beside the comparison.
unsigned PipeClassMemo::KeyInfo::getHashValue(const Key& Each) {
  constexpr uint64_t Mixer = 0x9e37'79b9'7f4a'7c15;
  uint64_t Hash = 0;
  for (uint64_t Word : Each) Hash = (Hash ^ Word) * Mixer;
  return unsigned(Hash ^ Hash >> 32);
}

// The key holds the lists as VestrelModifierState::initFromMachineInstr reads them; only a new key has the state
// built and checked.
PipeClass PipeClassMemo::classOf(const MachineInstr& MI, ISA::Features Features) {
  std::optional<ISA::Opcode> Opcode = toIsaOpcode(MI.getOpcode());
  if (!Opcode) return PipeClass::None;
  // The modifier words stand where the description puts them; an instruction of the target needs no cursor to find
  // them.
  const MCInstrDesc& Desc = MI.getDesc();
  Key Entry{};
  Entry[0] = uint64_t(*Opcode);
  auto Take = [&](unsigned Slot, unsigned Index) {
    Entry[1 + Slot] = Modifiers::from_bits(MI.getOperand(Index).getImm()).bits();
  };
  for (unsigned Source = 0, Count = getDescribedSourceCount(Desc); Source < Count; ++Source) {
    if (hasDescribedSourceModifiers(Desc, Source)) Take(Source, getSourceIndex(MI, Source) + 1);
  }
  if (hasDescribedInstructionModifiers(Desc)) Take(ISA::kInstructionSlot, getModifiersIndex(MI));
  if (auto Found = Classes.find(Entry); Found != Classes.end()) return Found->second;
  VestrelModifierState State;
  State.initFromMachineInstr(MI);
  PipeClass Class = State.getPipeClass(Features);
  Classes.try_emplace(Entry, Class);
  return Class;
}

}  // namespace llvm::Vestrel
