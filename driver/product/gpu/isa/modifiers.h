#pragma once

#include <cstdint>
#include <initializer_list>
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
  constexpr ModId operator[](unsigned index) const {
    return static_cast<ModId>((bits_ >> shift_of(index)) & kEntryMask);
  }

  constexpr bool has(ModId modifier) const {
    for (ModId each : *this) {
      if (each == modifier) return true;
    }
    return false;
  }

  constexpr PackedModifierList& add(ModId modifier) {
    if (modifier == ModId::none || has(modifier)) return *this;
    QUOR_ASSERT(size() < kCapacity && static_cast<uint64_t>(modifier) <= kEntryMask);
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
  static constexpr uint64_t kEntryMask = 0xff;
  static constexpr unsigned shift_of(unsigned index) { return 8 * (index + 1); }

  uint64_t bits_ = 0;
};

// A modifier that stands for a condition on the indicator bits of an encoding word, rather than for a name. Packed
// lists hold only named modifiers.
inline constexpr uint16_t kFirstConditionModifier = 192;

// A member of a family, with its value: its number among the family's choices, which is what its field holds. The
// default has the value 0; an unnamed default is the member none.
struct VestrelModifierEntry {
  ModId modifier;
  uint8_t value;
};

inline constexpr uint8_t kNoDefaultValue = 255;

enum class FamilyKind : uint8_t {
  Plain = 0,      // chosen by name in a packed list
  Condition = 1,  // set from the indicator bits by the first member whose condition holds
};

// Modifiers that exclude each other, and the bit field of an encoding word that holds the value of the one chosen. The
// members are a run of the table of entries: those of a plain family sorted by value, which counts from 0 without gaps.
struct VestrelModifierFamily {
  std::string_view name;
  FamilyKind kind;
  uint8_t fieldWidth;
  uint8_t defaultValue;  // kNoDefaultValue when a member must be chosen.
  uint16_t firstMember;
  uint8_t memberCount;

  std::span<const VestrelModifierEntry> members() const;
  uint64_t fieldMask() const { return (uint64_t{1} << fieldWidth) - 1; }
  bool has(ModId modifier) const;
  // The index in the table of entries of the member `modifier`; the end of the family's run when it has none.
  unsigned find(ModId modifier) const;
  // The value of the member `modifier`, which must be one.
  uint8_t valueOf(ModId modifier) const;
  // The member with `value`; none when no member has it.
  ModId modifierWithValue(uint8_t value) const;
};

const VestrelModifierFamily& getModifierFamily(FamId family);
const VestrelModifierEntry& getModifierEntry(unsigned index);

// The condition of a condition modifier: it holds for a 16-bit indicator word w when (w & mask) == value, with the mask
// in the low 16 bits and the value in the high 16 bits.
uint32_t getModifierCondition(ModId condition);
inline constexpr unsigned kConditionValueShift = 16;
// The indicator bits that a condition can test, which are also its mask.
inline constexpr uint32_t kConditionMask = (uint32_t{1} << kConditionValueShift) - 1;
inline bool conditionHolds(uint32_t condition, uint32_t indicators) {
  return (indicators & condition & kConditionMask) == condition >> kConditionValueShift;
}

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

// A family of a slot, and where its field lies in the instruction's encoding word: bits below 32 are the hardware's,
// bits from 32 on are indicator bits that only conditions read.
struct VestrelSlotFamily {
  FamId family;
  uint8_t position;
  uint8_t defaultValue;
};

// A modifier that a slot accepts by name, and the family in which it does: the `familyIndex`th of the slot.
struct VestrelSlotModifier {
  ModId modifier;
  FamId family;
  uint8_t familyIndex;
  uint8_t position;
};

// A slot has at most as many families as a set of seen family indices can hold.
inline constexpr unsigned kMaxSlotFamilies = 64;

// What one source, or an instruction as a whole, accepts: its families, the plain ones first, and the modifiers that
// they accept, sorted by ModId, as runs of two companion tables; and the bits of the encoding word that its fields
// cover, as an index into the table of shared-bit masks. `VestrelModifierRef` reads them.
struct ModifierSlot {
  uint16_t slotFamilyFirst;
  uint8_t slotFamilyCount;
  uint16_t slotModifierFirst;
  uint8_t slotModifierCount;
  uint8_t slotMaskIndex;
};

// The bits of an encoding word that a slot with this mask index supplies.
uint64_t getSharedBitMask(unsigned index);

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
