#include "gpu/isa/modifier_state.h"

namespace quor::gpu::isa {

void VestrelModifierState::initFromLists(Opcode to, std::span<const PackedModifierList> sources,
                                         PackedModifierList instruction) {
  opcode = to;
  formKey = kPackedForm;
  slotValues.fill(0);
  slotKeys.fill(kPackedForm);
  unencodableSlots = 0;
  for (unsigned slot = 0; slot < sources.size() && slot < kMaxSources; ++slot) slotValues[slot] = sources[slot].bits();
  slotValues[kInstructionSlot] = instruction.bits();
}

void VestrelModifierState::setSlot(unsigned slot, PackedModifierList list) {
  slotValues[slot] = list.bits();
  slotKeys[slot] = kPackedForm;
  unencodableSlots &= ~(1u << slot);
}

void VestrelModifierState::encodeSlots(uint32_t key) {
  std::optional<VestrelInstrRecord> record;
  forEachModifierSlot(getOpcodeRecord(opcode), [&](unsigned slot) {
    if (slotKeys[slot] == key) return;
    if (!record) record.emplace().setOpcode(opcode);
    VestrelModifierRef reference;
    initModifierRef(reference, *record, slot);
    std::optional<uint64_t> bits = reference.encodeModifiers(PackedModifierList::from_bits(slotValues[slot]), true);
    slotValues[slot] = bits.value_or(0);
    slotKeys[slot] = key;
    if (!bits) unencodableSlots |= 1u << slot;
  });
}

std::optional<uint64_t> VestrelModifierState::deriveWord(const VestrelOpcodeRecord& description,
                                                         const VestrelInstrRecord& record) const {
  uint64_t word = 0;
  forEachModifierSlot(description, [&](unsigned slot) {
    VestrelModifierRef reference;
    initModifierRef(reference, record, slot);
    uint64_t shared = reference.sharedBits();
    word = (word & ~shared) | (slotValues[slot] & shared);
  });
  bool ok = true;
  forEachModifierSlot(description, [&](unsigned slot) {
    VestrelModifierRef reference;
    initModifierRef(reference, record, slot);
    ok &= reference.deriveFamilies(word);
  });
  return ok ? std::optional(word) : std::nullopt;
}

CombinationCheck VestrelModifierState::checkDerived(const VestrelOpcodeRecord& description,
                                                    const VestrelInstrRecord& record) const {
  return deriveWord(description, record) ? CombinationCheck::Valid : CombinationCheck::Invalid;
}

CombinationCheck VestrelModifierState::checkCombination(std::string* message) {
  if (formKey != kEncodedForm) encodeSlots(kEncodedForm);
  const VestrelOpcodeRecord& description = getOpcodeRecord(opcode);
  VestrelInstrRecord record;
  record.setOpcode(opcode);
  bool derives = false;
  forEachModifierSlot(description, [&](unsigned slot) {
    VestrelModifierRef reference;
    initModifierRef(reference, record, slot);
    const VestrelSlotFamily* end = getModifierSlotEntry(reference).end;
    for (const VestrelSlotFamily* family = getModifierSlotInfo(reference); family != end; ++family)
      derives |= getModifierFamily(family->family).kind == FamilyKind::Condition;
  });
  CombinationCheck result = unencodableSlots ? CombinationCheck::Invalid
                            : derives        ? checkDerived(description, record)
                                             : CombinationCheck::Valid;
  if (result == CombinationCheck::Invalid && message) *message = kInvalidModifiers;
  return result;
}

}  // namespace quor::gpu::isa
