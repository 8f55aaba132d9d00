#include "gpu/isa/modifier_slots.h"

#include <algorithm>

namespace quor::gpu::isa {
namespace {

// Fields from this bit on are indicators, outside the hardware word; conditions read the low kConditionMask of them.
constexpr unsigned kIndicatorBase = 32;

constexpr unsigned kMaxHardwareFields = 8;
constexpr unsigned kMaxSlotModifiers = 16;

uint64_t fieldAt(uint64_t value, const VestrelModifierFamily& family, unsigned position) {
  return (value & family.fieldMask()) << position;
}

}  // namespace

const ModifierSlot& getModifierSlot(Opcode opcode, unsigned slot) {
  static constexpr ModifierSlot kEmptySlot{};
  const VestrelOpcodeRecord& record = getOpcodeRecord(opcode);
  if (slot == kInstructionSlot) return record.modifiers;
  return slot < record.sourceDescCount ? record.sources()[slot].modifiers : kEmptySlot;
}

void initModifierRef(VestrelModifierRef& reference, Opcode opcode, unsigned slot) {
  reference.opcode = opcode;
  reference.slot = slot;
  reference.fromRecord = false;
}

void initModifierRef(VestrelModifierRef& reference, const VestrelInstrRecord& record, unsigned slot) {
  reference.record = &record;
  reference.slot = slot;
  reference.fromRecord = true;
}

void VestrelInstrRecord::setOpcode(Opcode to) {
  opcode = to;
  for (unsigned slot = 0; slot < kModifierSlotCount; ++slot) {
    const ModifierSlot& table = getModifierSlot(to, slot);
    slotFamilyFirst[slot] = table.slotFamilyFirst;
    slotFamilyCount[slot] = table.slotFamilyCount;
    slotModifierFirst[slot] = table.slotModifierFirst;
    slotModifierCount[slot] = table.slotModifierCount;
    slotMaskIndex[slot] = table.slotMaskIndex;
  }
}

ModifierSlot VestrelModifierRef::runs() const {
  if (!fromRecord) return getModifierSlot(opcode, slot);
  return {record->slotFamilyFirst[slot], record->slotFamilyCount[slot], record->slotModifierFirst[slot],
          record->slotModifierCount[slot], record->slotMaskIndex[slot]};
}

SlotFamilyEnd getModifierSlotEntry(const VestrelModifierRef& reference) {
  unsigned count = reference.runs().slotFamilyCount;
  return {getModifierSlotInfo(reference) + count, count};
}

const VestrelSlotModifier* VestrelModifierRef::slotModifiersEnd() const {
  return slotModifiersBegin() + runs().slotModifierCount;
}

uint64_t VestrelModifierRef::sharedBits() const { return getSharedBitMask(runs().slotMaskIndex); }

bool VestrelModifierRef::accepts(FamId family) const {
  return std::any_of(getModifierSlotInfo(*this), getModifierSlotEntry(*this).end,
                     [family](const VestrelSlotFamily& each) { return each.family == family; });
}

namespace {

// The entry of `modifier` among a slot's accepted modifiers, which are sorted by ModId; null when it has none.
const VestrelSlotModifier* findAccepted(const VestrelSlotModifier* begin, const VestrelSlotModifier* end,
                                        ModId modifier) {
  const VestrelSlotModifier* found = std::lower_bound(
      begin, end, modifier, [](const VestrelSlotModifier& each, ModId wanted) { return each.modifier < wanted; });
  return found != end && found->modifier == modifier ? found : nullptr;
}

}  // namespace

std::optional<FamId> VestrelModifierRef::familyOfModifier(ModId modifier) const {
  const VestrelSlotModifier* found = findAccepted(slotModifiersBegin(), slotModifiersEnd(), modifier);
  return found ? std::optional(found->family) : std::nullopt;
}

std::optional<uint64_t> VestrelModifierRef::encodeModifiers(std::span<const ModId> modifiers, bool withDefaults) const {
  const VestrelSlotModifier* begin = slotModifiersBegin();
  const VestrelSlotModifier* end = slotModifiersEnd();
  uint64_t bits = 0;
  uint64_t seen = 0;
  for (ModId modifier : modifiers) {
    if (modifier == ModId::none) continue;
    const VestrelSlotModifier* accepted = findAccepted(begin, end, modifier);
    if (!accepted) return std::nullopt;
    uint64_t family = uint64_t{1} << accepted->familyIndex;
    if (seen & family) return std::nullopt;
    seen |= family;
    const VestrelModifierFamily& members = getModifierFamily(accepted->family);
    bits |= fieldAt(members.valueOf(modifier), members, accepted->position);
  }
  if (!withDefaults) return bits;
  const VestrelSlotFamily* families = getModifierSlotInfo(*this);
  for (unsigned index = 0, count = getModifierSlotEntry(*this).count; index < count; ++index) {
    if (seen & uint64_t{1} << index) continue;
    const VestrelSlotFamily& family = families[index];
    const VestrelModifierFamily& members = getModifierFamily(family.family);
    // A plain family without a default must be chosen; a condition family's field is derived.
    if (members.kind == FamilyKind::Plain && family.defaultValue == kNoDefaultValue) return std::nullopt;
    bits |= fieldAt(family.defaultValue, members, family.position);
  }
  return bits;
}

std::optional<uint64_t> VestrelModifierRef::encodeModifiers(PackedModifierList list, bool withDefaults) const {
  std::array<ModId, PackedModifierList::kCapacity> modifiers;
  for (unsigned index = 0; index < list.size(); ++index) modifiers[index] = list[index];
  return encodeModifiers(std::span(modifiers).first(list.size()), withDefaults);
}

bool VestrelModifierRef::deriveFamilies(uint64_t& word) const {
  uint32_t indicators = (word >> kIndicatorBase) & kConditionMask;
  bool ok = true;
  const VestrelSlotFamily* end = getModifierSlotEntry(*this).end;
  for (const VestrelSlotFamily* family = getModifierSlotInfo(*this); family != end; ++family) {
    const VestrelModifierFamily& members = getModifierFamily(family->family);
    if (members.kind != FamilyKind::Condition) continue;
    auto holding = std::ranges::find_if(members.members(), [indicators](const VestrelModifierEntry& member) {
      return conditionHolds(getModifierCondition(member.modifier), indicators);
    });
    uint64_t value = holding != members.members().end() ? holding->value : 0;
    ok &= holding != members.members().end();
    word = (word & ~fieldAt(~uint64_t{0}, members, family->position)) | fieldAt(value, members, family->position);
  }
  return ok;
}

namespace {

struct HardwareField {
  uint8_t position;
  uint8_t radix;
  uint32_t value;
};

// The slot's fields below the indicators, in the order of their positions.
unsigned hardwareFields(const VestrelModifierRef& reference, uint64_t word,
                        std::array<HardwareField, kMaxHardwareFields>& fields) {
  unsigned count = 0;
  const VestrelSlotFamily* end = getModifierSlotEntry(reference).end;
  for (const VestrelSlotFamily* family = getModifierSlotInfo(reference); family != end; ++family) {
    if (family->position >= kIndicatorBase) continue;
    const VestrelModifierFamily& members = getModifierFamily(family->family);
    QUOR_ASSERT(count < kMaxHardwareFields);
    fields[count++] = {family->position, members.memberCount,
                       static_cast<uint32_t>((word >> family->position) & members.fieldMask())};
  }
  std::sort(fields.begin(), fields.begin() + count,
            [](const HardwareField& a, const HardwareField& b) { return a.position < b.position; });
  return count;
}

}  // namespace

uint32_t VestrelModifierRef::hardwareValue(uint64_t word) const {
  std::array<HardwareField, kMaxHardwareFields> fields;
  uint32_t value = 0;
  uint32_t weight = 1;
  for (unsigned index = 0, count = hardwareFields(*this, word, fields); index < count; ++index) {
    value += fields[index].value * weight;
    weight *= fields[index].radix;
  }
  return value;
}

uint32_t VestrelModifierRef::hardwareValueCount() const {
  std::array<HardwareField, kMaxHardwareFields> fields;
  uint32_t count = 1;
  for (unsigned index = 0, fieldCount = hardwareFields(*this, 0, fields); index < fieldCount; ++index)
    count *= fields[index].radix;
  return count;
}

PackedModifierList VestrelModifierRef::decodeModifiers(uint32_t value) const {
  std::array<HardwareField, kMaxHardwareFields> fields;
  uint64_t word = 0;
  for (unsigned index = 0, count = hardwareFields(*this, 0, fields); index < count; ++index) {
    word |= uint64_t{value % fields[index].radix} << fields[index].position;
    value /= fields[index].radix;
  }
  // A condition's member gives the indicator bits that it tests for.
  const VestrelSlotFamily* end = getModifierSlotEntry(*this).end;
  for (const VestrelSlotFamily* family = getModifierSlotInfo(*this); family != end; ++family) {
    const VestrelModifierFamily& members = getModifierFamily(family->family);
    if (members.kind != FamilyKind::Condition) continue;
    uint8_t held = (word >> family->position) & members.fieldMask();
    auto member = std::ranges::find(members.members(), held, &VestrelModifierEntry::value);
    if (member != members.members().end())
      word |= uint64_t{getModifierCondition(member->modifier) >> kConditionValueShift} << kIndicatorBase;
  }
  std::array<ModId, kMaxSlotModifiers> chosen;
  unsigned count = 0;
  for (const VestrelSlotFamily* family = getModifierSlotInfo(*this); family != end; ++family) {
    const VestrelModifierFamily& members = getModifierFamily(family->family);
    uint8_t held = (word >> family->position) & members.fieldMask();
    if (members.kind != FamilyKind::Plain || held == family->defaultValue) continue;
    chosen[count++] = members.modifierWithValue(held);
  }
  std::sort(chosen.begin(), chosen.begin() + count);
  PackedModifierList list;
  for (unsigned index = 0; index < count; ++index) list.add(chosen[index]);
  return list;
}

}  // namespace quor::gpu::isa
