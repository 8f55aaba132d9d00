#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cutils/assert.h"
#include "gpu/isa/enumerations.h"

namespace quor::gpu::isa {

// The modifiers chosen for one source or for an instruction, at most one of each family; a family that is not mentioned
// takes its default. In the compiler it is the immediate of a modifier operand: the count in bits 4 to 7, then one byte
// for each modifier.
class PackedModifierList {
 public:
  static constexpr unsigned kCapacity = 7;

  constexpr PackedModifierList() = default;
  // ModId::none is left out, so a modifier can be given conditionally.
  constexpr PackedModifierList(std::initializer_list<ModId> modifiers) {
    for (ModId modifier : modifiers) add(modifier);
  }
  static constexpr PackedModifierList from_bits(uint64_t bits) {
    PackedModifierList list;
    list.bits_ = bits;
    return list;
  }

  constexpr uint64_t bits() const { return bits_; }
  constexpr unsigned size() const { return (bits_ & kCountMask) / kCountUnit; }
  constexpr bool empty() const { return size() == 0; }
  constexpr ModId operator[](unsigned index) const { return static_cast<ModId>(bits_ >> shift_of(index)); }

  constexpr bool has(ModId modifier) const {
    for (ModId each : *this) {
      if (each == modifier) return true;
    }
    return false;
  }

  constexpr PackedModifierList& add(ModId modifier) {
    if (modifier == ModId::none || has(modifier)) return *this;
    QUOR_ASSERT(size() < kCapacity);
    bits_ += (static_cast<uint64_t>(modifier) << shift_of(size())) + kCountUnit;
    return *this;
  }

  constexpr PackedModifierList without(ModId modifier) const {
    PackedModifierList rest;
    for (ModId each : *this) rest.add(each == modifier ? ModId::none : each);
    return rest;
  }

  struct Iterator {
    const PackedModifierList* list;
    unsigned index;
    constexpr ModId operator*() const { return (*list)[index]; }
    constexpr void operator++() { ++index; }
    constexpr bool operator==(const Iterator&) const = default;
  };
  constexpr Iterator begin() const { return {this, 0}; }
  constexpr Iterator end() const { return {this, size()}; }

  constexpr bool operator==(const PackedModifierList&) const = default;

 private:
  static constexpr uint64_t kCountUnit = 0x10;
  static constexpr uint64_t kCountMask = 0xf0;
  static constexpr unsigned shift_of(unsigned index) { return 8 * (index + 1); }

  uint64_t bits_ = 0;
};

// A member of a family, with its value: its number among the family's choices. The default is the choice 0; when it
// has no name, no member has the value 0.
struct VestrelModifierEntry {
  ModId modifier;
  uint8_t value;
};

inline constexpr uint8_t kNoDefaultValue = 255;

// Modifiers that exclude each other. The members are a run of the table of entries, sorted by value.
struct VestrelModifierFamily {
  std::string_view name;
  uint8_t defaultValue;  // kNoDefaultValue when a member must be chosen.
  uint16_t firstMember;
  uint8_t memberCount;

  std::span<const VestrelModifierEntry> members() const;
  bool has(ModId modifier) const;
  // The member with `value`; none when no member has it.
  ModId modifierWithValue(uint8_t value) const;
};

const VestrelModifierFamily& getModifierFamily(FamId family);

// The member that stands for `family` when a list names none of its members; none if that member has no name.
ModId getDefaultModifier(FamId family);
// The position in `list` of its member of `family`; the size of the list when it holds none.
unsigned findNonDefaultModifier(PackedModifierList list, FamId family);
// The member of `family` that `list` holds, or none.
ModId getNonDefaultModifier(PackedModifierList list, FamId family);
// The same, but the family's default in place of none.
ModId getModifier(PackedModifierList list, FamId family);
// `list` with `modifier` in place of its member of `family`.
PackedModifierList setModifier(PackedModifierList list, FamId family, ModId modifier);
// Whether a source with `list` reads the high half of its register, as a half or widened from one.
inline bool selectsHighHalf(PackedModifierList list) { return list.has(ModId::h1); }

// A family of a slot.
struct VestrelSlotFamily {
  FamId family;
};

// A modifier that a slot accepts by name, and the family in which it does: the `familyIndex`th of the slot.
struct VestrelSlotModifier {
  ModId modifier;
  FamId family;
  uint8_t familyIndex;
};

// A slot has at most as many families as `familyIndex` can count.
inline constexpr unsigned kMaxSlotFamilies = std::numeric_limits<decltype(VestrelSlotModifier::familyIndex)>::max() + 1;

// What one source, or an instruction as a whole, accepts: its families, and the modifiers that they accept, sorted by
// ModId, as runs of two companion tables.
struct ModifierSlot {
  uint16_t slotFamilyFirst;
  uint8_t slotFamilyCount;
  uint16_t slotModifierFirst;
  uint8_t slotModifierCount;
  // The legal lists, sorted by ModId and without defaults. A list's position is its encoding.
  std::span<const PackedModifierList> combinations;

  std::span<const VestrelSlotFamily> families() const;
  const VestrelSlotModifier* slotModifiersBegin() const;
  const VestrelSlotModifier* slotModifiersEnd() const { return slotModifiersBegin() + slotModifierCount; }
  bool accepts(FamId family) const;
  // The family in which this slot knows `modifier`.
  std::optional<FamId> familyOfModifier(ModId modifier) const;
  // The position of `list`, in whatever order and with or without defaults, among the combinations.
  std::optional<unsigned> encodeModifiers(PackedModifierList list) const;
  bool allows(PackedModifierList list) const { return encodeModifiers(list).has_value(); }

 private:
  // The entry of `modifier` among those that this slot accepts; null when it accepts none.
  const VestrelSlotModifier* findAccepted(ModId modifier) const;
};

// Gives none for an unknown name.
ModId lookupModifierName(std::string_view name);
std::string_view getModifierName(ModId modifier);

// Splits the trailing `.modifier` suffixes off a name: "u12.w0" is "u12" with the modifier w0.
struct ModifiedName {
  std::string_view base;
  std::vector<ModId> modifiers;
};
ModifiedName parseModifiedName(std::string_view text);

}  // namespace quor::gpu::isa
