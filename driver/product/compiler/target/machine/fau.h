// Words of the fast-access uniform RAM, and how machine operands name them.

#pragma once

#include <llvm/CodeGen/MachineOperand.h>

#include <optional>

#include "gpu/isa/fau.h"

namespace llvm::Vestrel {

namespace ISA = quor::gpu::isa;

// The target flag of an operand that stands for one word of a 64-bit value: an FAU slot or an address.
enum OperandFlag : unsigned { MO_WholeValue, MO_LowWord, MO_HighWord };

constexpr unsigned FauSlotBytes = 8;
constexpr unsigned FauWordBytes = 4;
constexpr unsigned FauSlotCount = ISA::kUniformSlotCount;

// As an operand, it is a target index whose index is the slot.
struct FauWord {
  ISA::FauSlot Slot;
  bool IsHigh = false;

  static constexpr FauWord atByte(unsigned Offset) {
    return {ISA::uniformSlot(Offset / FauSlotBytes), Offset % FauSlotBytes >= FauWordBytes};
  }
  static std::optional<FauWord> fromOperand(const MachineOperand& Operand) {
    if (!Operand.isTargetIndex()) return std::nullopt;
    return FauWord{ISA::FauSlot(Operand.getIndex()), Operand.getTargetFlags() == MO_HighWord};
  }

  unsigned byteOffset() const { return ISA::getFAULocationIndex(Slot) * FauSlotBytes + (IsHigh ? FauWordBytes : 0); }
  OperandFlag flag() const { return IsHigh ? MO_HighWord : MO_LowWord; }
  MachineOperand toOperand() const { return MachineOperand::CreateTargetIndex(unsigned(Slot), /*Offset=*/0, flag()); }

  bool operator==(const FauWord&) const = default;
};

// The render target whose blend descriptor `Slot` holds, or nothing for another slot.
constexpr std::optional<unsigned> blendDescriptorIndex(ISA::FauSlot Slot) {
  constexpr unsigned First = unsigned(ISA::FauSlot::BlendDescriptor0);
  if (unsigned(Slot) < First || unsigned(Slot) >= First + ISA::kBlendDescriptorCount) return std::nullopt;
  return unsigned(Slot) - First;
}

}  // namespace llvm::Vestrel
