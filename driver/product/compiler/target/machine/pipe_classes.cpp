#include "compiler/target/machine/pipe_classes.h"

#include "compiler/target/machine/modifier_state.h"
#include "cutils/golden_ratio_mixer.h"

namespace llvm::Vestrel {
namespace {

// The map keeps its two largest keys for its empty and removed places; a hash with its top bit clear is neither.
constexpr uint64_t KeyBits = ~(uint64_t(1) << 63);

}  // namespace

// The key holds the lists as VestrelModifierState::initFromMachineInstr reads them; only a new key has the state
// built and checked.
PipeClass PipeClassMemo::classOf(const MachineInstr& MI, ISA::Features Features) {
  std::optional<ISA::Opcode> Opcode = toIsaOpcode(MI.getOpcode());
  if (!Opcode) return PipeClass::None;
  // The modifier words stand where the description puts them; an instruction of the target needs no cursor to find
  // them.
  const MCInstrDesc& Desc = MI.getDesc();
  Key Words{};
  Words[0] = uint64_t(*Opcode);
  Words[1] = uint64_t(Features.bits());
  // Most words are zero, and one pass over them is all that a lookup costs beside the comparison.
  quor::GoldenRatioMixer Hash;
  Hash.mix(Words[0]).mix(Words[1]);
  auto Take = [&](unsigned Slot, unsigned Index) {
    Words[kFirstSlotWord + Slot] = Modifiers::from_bits(MI.getOperand(Index).getImm()).bits();
    Hash.mix(Words[kFirstSlotWord + Slot]);
  };
  for (unsigned Source = 0, Count = getDescribedSourceCount(Desc); Source < Count; ++Source) {
    if (hasDescribedSourceModifiers(Desc, Source)) Take(Source, getSourceIndex(MI, Source) + 1);
  }
  if (hasDescribedInstructionModifiers(Desc)) Take(ISA::kInstructionSlot, getModifiersIndex(MI));
  if (KnownCount == kMaxKnown) {
    Classes.clear();
    KnownCount = 0;
  }
  SmallVector<Known, 1>& Same = Classes[Hash.value() & KeyBits];
  for (const Known& Each : Same) {
    if (Each.Words == Words) return Each.Class;
  }
  VestrelModifierState State;
  State.initFromMachineInstr(MI);
  PipeClass Class = State.getPipeClass(Features);
  Same.push_back({Words, Class});
  ++KnownCount;
  return Class;
}

}  // namespace llvm::Vestrel
