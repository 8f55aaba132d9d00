#include "gpu/isa/modifiers.h"

#include <algorithm>

namespace quor::gpu::isa {

unsigned VestrelModifierFamily::find(ModId modifier) const {
  unsigned index = firstMember;
  while (index < firstMember + memberCount && getModifierEntry(index).modifier != modifier) ++index;
  return index;
}

bool VestrelModifierFamily::has(ModId modifier) const { return find(modifier) != firstMember + memberCount; }

uint8_t VestrelModifierFamily::valueOf(ModId modifier) const {
  unsigned index = find(modifier);
  QUOR_ASSERT(index != firstMember + memberCount);
  return getModifierEntry(index).value;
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
