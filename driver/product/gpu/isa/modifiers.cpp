#include "gpu/isa/modifiers.h"

#include <algorithm>
#include <array>
#include <bitset>

namespace quor::gpu::isa {

bool VestrelModifierFamily::has(ModId modifier) const {
  return std::ranges::count(members(), modifier, &VestrelModifierEntry::modifier) != 0;
}

ModId VestrelModifierFamily::modifierWithValue(uint8_t value) const {
  auto found = std::ranges::lower_bound(members(), value, {}, &VestrelModifierEntry::value);
  return found != members().end() && found->value == value ? found->modifier : ModId::none;
}

unsigned findNonDefaultModifier(PackedModifierList list, FamId family) {
  const VestrelModifierFamily& members = getModifierFamily(family);
  unsigned position = 0;
  while (position < list.size() && !members.has(list[position])) ++position;
  return position;
}

ModId getNonDefaultModifier(PackedModifierList list, FamId family) {
  unsigned position = findNonDefaultModifier(list, family);
  return position < list.size() ? list[position] : ModId::none;
}

ModId getDefaultModifier(FamId family) {
  const VestrelModifierFamily& members = getModifierFamily(family);
  return members.defaultValue == kNoDefaultValue ? ModId::none : members.modifierWithValue(members.defaultValue);
}

ModId getModifier(PackedModifierList list, FamId family) {
  ModId chosen = getNonDefaultModifier(list, family);
  return chosen != ModId::none ? chosen : getDefaultModifier(family);
}

PackedModifierList setModifier(PackedModifierList list, FamId family, ModId modifier) {
  return list.without(getNonDefaultModifier(list, family)).add(modifier);
}

bool ModifierSlot::accepts(FamId family) const {
  return std::ranges::count(families(), family, &VestrelSlotFamily::family) != 0;
}

const VestrelSlotModifier* ModifierSlot::findAccepted(ModId modifier) const {
  std::span accepted(slotModifiersBegin(), slotModifiersEnd());
  auto found = std::ranges::lower_bound(accepted, modifier, {}, &VestrelSlotModifier::modifier);
  return found != accepted.end() && found->modifier == modifier ? &*found : nullptr;
}

std::optional<FamId> ModifierSlot::familyOfModifier(ModId modifier) const {
  const VestrelSlotModifier* accepted = findAccepted(modifier);
  return accepted ? std::optional(accepted->family) : std::nullopt;
}

std::optional<unsigned> ModifierSlot::encodeModifiers(PackedModifierList list) const {
  if (list == combinations.front()) return 0;

  // A list names at most one member of each of the slot's families.
  std::bitset<kMaxSlotFamilies> seen;
  std::array<ModId, PackedModifierList::kCapacity> chosen{};
  unsigned count = 0;
  for (ModId modifier : list) {
    const VestrelSlotModifier* accepted = findAccepted(modifier);
    if (!accepted || seen.test(accepted->familyIndex)) return std::nullopt;
    seen.set(accepted->familyIndex);
    if (modifier != getDefaultModifier(accepted->family)) chosen[count++] = modifier;
  }
  std::sort(chosen.begin(), chosen.begin() + count);

  PackedModifierList canonical;
  for (unsigned index = 0; index < count; ++index) canonical.add(chosen[index]);
  auto found = std::ranges::find(combinations, canonical);
  if (found == combinations.end()) return std::nullopt;
  return found - combinations.begin();
}

ModifiedName parseModifiedName(std::string_view text) {
  ModifiedName name{text, {}};
  for (size_t dot; (dot = name.base.rfind('.')) != std::string_view::npos && dot != 0;) {
    ModId modifier = lookupModifierName(name.base.substr(dot + 1));
    if (modifier == ModId::none) break;
    std::erase(name.modifiers, modifier);
    name.modifiers.insert(name.modifiers.begin(), modifier);
    name.base = name.base.substr(0, dot);
  }
  return name;
}

}  // namespace quor::gpu::isa
