// The modifiers of one instruction, and whether the GPU can encode them together.
//
// A slot holds its packed list until the check encodes it into its fields; a slot that a pass changes is packed again
// and encoded anew by the next check. The check merges every slot's fields into one encoding word, each slot supplying
// the bits of its shared-bit mask, and derives the condition fields from it: an instruction is encodable when every
// slot's list encodes and every condition finds a member that holds.

#pragma once

#include <string>

#include "gpu/isa/modifier_slots.h"

namespace quor::gpu::isa {

// The message for modifiers that the GPU cannot encode together.
inline constexpr std::string_view kInvalidModifiers = "Invalid combination of modifiers";

enum class CombinationCheck : int32_t { Valid = 0, Invalid = 2 };

struct VestrelModifierState {
  // The forms of a slot's value: its packed list, or the fields that it encodes to.
  static constexpr uint32_t kPackedForm = 0;
  static constexpr uint32_t kEncodedForm = 1;

  // `sources` may be shorter than the opcode's sources: the rest have empty lists.
  void initFromLists(Opcode to, std::span<const PackedModifierList> sources, PackedModifierList instruction);
  // A changed slot is encoded again by the next check.
  void setSlot(unsigned slot, PackedModifierList list);

  // Encodes every slot of the opcode whose value is not in the form `key`. A slot whose list does not encode gets 0,
  // and the instruction is then invalid.
  void encodeSlots(uint32_t key);
  // On Invalid, `message` (if any) becomes kInvalidModifiers.
  CombinationCheck checkCombination(std::string* message = nullptr);
  // Over encoded slots.
  CombinationCheck checkDerived(const VestrelOpcodeRecord& description, const VestrelInstrRecord& record) const;
  // The encoding word of encoded slots, with the condition fields derived; nothing when a condition finds no member.
  std::optional<uint64_t> deriveWord(const VestrelOpcodeRecord& description, const VestrelInstrRecord& record) const;

  Opcode opcode{};
  uint32_t formKey = kPackedForm;
  std::array<uint64_t, kModifierSlotCount> slotValues{};
  std::array<uint32_t, kModifierSlotCount> slotKeys{};
  // Bit s: the list of slot s did not encode.
  uint8_t unencodableSlots = 0;
};

// The slots that an instruction of `description` has: those of its sources, and its own.
template <typename Visit>
void forEachModifierSlot(const VestrelOpcodeRecord& description, Visit visit) {
  for (unsigned slot = 0; slot < description.sourceDescCount; ++slot) visit(slot);
  visit(kInstructionSlot);
}

}  // namespace quor::gpu::isa
