// Words of the fast-access uniform RAM, and how machine operands name them.

#pragma once

#include <llvm/CodeGen/MachineOperand.h>

#include <optional>

#include "compiler/target/machine/options.h"
#include "gpu/isa/fau.h"

namespace llvm::Vestrel {

namespace ISA = quor::gpu::isa;

// How the compiler writes the names of uniform registers under the options of this compile.
inline ISA::FauNameForm getFauNameForm() {
  return Options::DecorateFau ? ISA::FauNameForm::Decorated : ISA::FauNameForm::Plain;
}

// The target flag of an operand that stands for one word of a 64-bit value: an FAU slot or an address.
enum OperandFlag : unsigned { MO_WholeValue, MO_LowWord, MO_HighWord };

constexpr unsigned FauSlotBytes = 8;
constexpr unsigned FauWordBytes = 4;
constexpr unsigned FauSlotCount = ISA::kUniformSlotCount;

// As an operand, it is an external symbol that names the slot, with the flag of the word.
struct FauWord {
  ISA::FauSlot Slot;
  bool IsHigh = false;

  static constexpr FauWord atByte(unsigned Offset) {
    return {ISA::uniformSlot(Offset / FauSlotBytes), Offset % FauSlotBytes >= FauWordBytes};
  }
  static std::optional<FauWord> fromOperand(const MachineOperand& Operand) {
    if (!Operand.isSymbol()) return std::nullopt;
    std::optional<ISA::FauSlot> Slot = ISA::parseFAUName(Operand.getSymbolName(), getFauNameForm());
    if (!Slot) return std::nullopt;
    return FauWord{*Slot, Operand.getTargetFlags() == MO_HighWord};
  }

  unsigned byteOffset() const { return ISA::getFAULocationIndex(Slot) * FauSlotBytes + (IsHigh ? FauWordBytes : 0); }
  OperandFlag flag() const { return IsHigh ? MO_HighWord : MO_LowWord; }
  // The name is the slot's own, so that the name's identity tells the slot.
  const char* name() const { return ISA::getFAUSlotName(Slot).data(); }
  MachineOperand toOperand() const { return MachineOperand::CreateES(name(), flag()); }

  bool operator==(const FauWord&) const = default;
};

// The render target whose blend descriptor `Name` names, or nothing for another name. The name is compared by its
// identity, not its text: a symbol that only reads like a descriptor's name is no descriptor.
inline std::optional<unsigned> blendDescriptorIndex(const char* Name) {
  for (unsigned Target = 0; Target < ISA::kBlendDescriptorCount; ++Target) {
    if (Name == FauWord{ISA::blendDescriptorSlot(Target)}.name()) return Target;
  }
  return std::nullopt;
}

}  // namespace llvm::Vestrel
