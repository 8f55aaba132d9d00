// The modifier slots of an instruction, and how a slot's choices become bit fields of the instruction's 64-bit encoding
// word.
//
// Every family of a slot has a field at its position in the word. The low half holds the hardware fields: a plain
// family's value, or the value that a condition family derives from the indicator bits in the high half. A family that
// shares a hardware field with others keeps its own value there, as an indicator, so that a condition can tell which of
// them was chosen:
//
//   FMA_F32 with round_up   =>   indicators: clamp = 0 at bit 32, round = 1 at bit 34
//                                hardware:   clamp|round = 4, the member whose condition "clamp 0, round 1" holds

#pragma once

#include <array>
#include <optional>

#include "gpu/isa/opcodes.h"

namespace quor::gpu::isa {

// The modifier slots: one for each source, then the instruction's own.
inline constexpr unsigned kModifierSlotCount = kMaxSources + 1;
inline constexpr unsigned kInstructionSlot = kMaxSources;

struct VestrelInstrRecord;

// Names one modifier slot, of an opcode or of an instruction record.
struct VestrelModifierRef {
  union {
    Opcode opcode;
    const VestrelInstrRecord* record;
  };
  uint32_t slot;  // a source's number, or kInstructionSlot
  bool fromRecord;

  const VestrelSlotModifier* slotModifiersBegin() const;
  const VestrelSlotModifier* slotModifiersEnd() const;
  bool accepts(FamId family) const;
  // The family in which this slot knows `modifier`.
  std::optional<FamId> familyOfModifier(ModId modifier) const;
  // The fields of `modifiers`, at their positions; with `withDefaults`, every plain family that the list leaves out
  // holds its default. Nothing when the list names two members of one family, a modifier that the slot does not accept,
  // or, with defaults, leaves out a family that must be chosen.
  std::optional<uint64_t> encodeModifiers(std::span<const ModId> modifiers, bool withDefaults) const;
  std::optional<uint64_t> encodeModifiers(PackedModifierList list, bool withDefaults) const;
  // Sets the field of each condition family of the slot from the indicator bits of `word`. False when a family has no
  // member whose condition holds: the combination cannot be encoded, and the field is 0.
  bool deriveFamilies(uint64_t& word) const;
  // The slot's hardware fields in `word`, read as one number whose digits are the fields, the lowest first.
  uint32_t hardwareValue(uint64_t word) const;
  // How many values `hardwareValue` can give: the number of the slot's combinations.
  uint32_t hardwareValueCount() const;
  // The list whose fields read as `value`, sorted by ModId and without defaults: each hardware field's member, and of
  // a condition family's, the members of the families that its condition names.
  PackedModifierList decodeModifiers(uint32_t value) const;
  // The bits of the encoding word that the slot's fields cover.
  uint64_t sharedBits() const;
  // The slot's runs of the companion tables.
  ModifierSlot runs() const;
};

void initModifierRef(VestrelModifierRef& reference, Opcode opcode, unsigned slot);
void initModifierRef(VestrelModifierRef& reference, const VestrelInstrRecord& record, unsigned slot);

// The slot's first family, and the end of its families with their count.
const VestrelSlotFamily* getModifierSlotInfo(const VestrelModifierRef& reference);
struct SlotFamilyEnd {
  const VestrelSlotFamily* end;
  unsigned count;
};
SlotFamilyEnd getModifierSlotEntry(const VestrelModifierRef& reference);

// A writable copy of an opcode's slot tables, so that an instruction can be described while its opcode changes.
struct VestrelInstrRecord {
  Opcode opcode;
  std::array<uint16_t, kModifierSlotCount> slotFamilyFirst;
  std::array<uint8_t, kModifierSlotCount> slotFamilyCount;
  std::array<uint16_t, kModifierSlotCount> slotModifierFirst;
  std::array<uint8_t, kModifierSlotCount> slotModifierCount;
  std::array<uint8_t, kModifierSlotCount> slotMaskIndex;

  // Takes the slots of `opcode`; a source that it does not have has an empty slot.
  void setOpcode(Opcode opcode);
};

// The slot of `opcode` for a source (which it may not have) or for the instruction.
const ModifierSlot& getModifierSlot(Opcode opcode, unsigned slot);

}  // namespace quor::gpu::isa
