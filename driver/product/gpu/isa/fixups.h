#pragma once

#include <cstdint>
#include <span>

#include "gpu/isa/clause.h"

namespace quor::gpu::isa {

// Which bits of a value go into which bits of a 64-bit word of code. A clause's constant is stored in several pieces.
enum class FixupKind : uint32_t {
  FK_Data_4 = 3,
  FK_Data_8 = 4,
  // The two 60-bit slots of a constant quadword, as pairs of words and as 64-bit values.
  fixup_R_VESTREL_LL28 = 128,
  fixup_R_VESTREL_M_7_3,
  fixup_R_VESTREL_LH28,
  fixup_R_VESTREL_LH04,
  fixup_R_VESTREL_HL28,
  fixup_R_VESTREL_HH32,
  fixup_R_VESTREL_L56,
  fixup_R_VESTREL_L04,
  fixup_R_VESTREL_H60,
  // The constant that is embedded in a clause of five or eight tuples.
  fixup_R_VESTREL_EC0_H15,
  fixup_R_VESTREL_EC0_HL13,
  fixup_R_VESTREL_EC0_HH32,
  fixup_R_VESTREL_EC0_H45,
  // The low four bits, in the FAU byte of a tuple: one kind for each of the eight tuples.
  fixup_R_VESTREL_T0_32_RRB = 141,
  fixup_R_VESTREL_T1_32_RRB,
  fixup_R_VESTREL_T2_32_RRB,
  fixup_R_VESTREL_T3_32_RRB,
  fixup_R_VESTREL_T4_32_RRB,
  fixup_R_VESTREL_T5_32_RRB,
  fixup_R_VESTREL_T6_32_RRB,
  fixup_R_VESTREL_T7_32_RRB,
  fixup_R_VESTREL_T0_64_RRB,
  fixup_R_VESTREL_T1_64_RRB,
  fixup_R_VESTREL_T2_64_RRB,
  fixup_R_VESTREL_T3_64_RRB,
  fixup_R_VESTREL_T4_64_RRB,
  fixup_R_VESTREL_T5_64_RRB,
  fixup_R_VESTREL_T6_64_RRB,
  fixup_R_VESTREL_T7_64_RRB,
  // From here on, each of the kinds from LL28 has a twin for a distance from the clause, which has 28 bits.
  fixup_R_VESTREL_PCREL_PCREL_LL28 = 157,
  fixup_R_VESTREL_PCREL_M_7_3,
  fixup_R_VESTREL_PCREL_LH28,
  fixup_R_VESTREL_PCREL_LH04,
  fixup_R_VESTREL_PCREL_HL28,
  fixup_R_VESTREL_PCREL_HH32,
  fixup_R_VESTREL_PCREL_L56,
  fixup_R_VESTREL_PCREL_L04,
  fixup_R_VESTREL_PCREL_H60,
  fixup_R_VESTREL_PCREL_EC0_H15,
  fixup_R_VESTREL_PCREL_EC0_HL13,
  fixup_R_VESTREL_PCREL_EC0_HH32,
  fixup_R_VESTREL_PCREL_EC0_H45,
  fixup_R_VESTREL_PCREL_T0_32_RRB,
  fixup_R_VESTREL_PCREL_T1_32_RRB,
  fixup_R_VESTREL_PCREL_T2_32_RRB,
  fixup_R_VESTREL_PCREL_T3_32_RRB,
  fixup_R_VESTREL_PCREL_T4_32_RRB,
  fixup_R_VESTREL_PCREL_T5_32_RRB,
  fixup_R_VESTREL_PCREL_T6_32_RRB,
  fixup_R_VESTREL_PCREL_T7_32_RRB,
  fixup_R_VESTREL_PCREL_T0_64_RRB,
  fixup_R_VESTREL_PCREL_T1_64_RRB,
  fixup_R_VESTREL_PCREL_T2_64_RRB,
  fixup_R_VESTREL_PCREL_T3_64_RRB,
  fixup_R_VESTREL_PCREL_T4_64_RRB,
  fixup_R_VESTREL_PCREL_T5_64_RRB,
  fixup_R_VESTREL_PCREL_T6_64_RRB,
  fixup_R_VESTREL_PCREL_T7_64_RRB,
  End,
};

constexpr FixupKind operator+(FixupKind kind, unsigned offset) { return FixupKind(to_underlying(kind) + offset); }

static_assert(FixupKind::fixup_R_VESTREL_T7_64_RRB + 1 == FixupKind::fixup_R_VESTREL_PCREL_PCREL_LL28);
static_assert(FixupKind::fixup_R_VESTREL_PCREL_T7_64_RRB + 1 == FixupKind::End && to_underlying(FixupKind::End) == 186);

// The kind that puts the low four bits of a constant into the FAU byte of `tuple`, in a 32-bit or a 64-bit clause.
constexpr FixupKind tupleFauByteFixup(unsigned tuple, bool is64) {
  using enum FixupKind;
  constexpr FixupKind kOf32[] = {fixup_R_VESTREL_T0_32_RRB, fixup_R_VESTREL_T1_32_RRB, fixup_R_VESTREL_T2_32_RRB,
                                 fixup_R_VESTREL_T3_32_RRB, fixup_R_VESTREL_T4_32_RRB, fixup_R_VESTREL_T5_32_RRB,
                                 fixup_R_VESTREL_T6_32_RRB, fixup_R_VESTREL_T7_32_RRB};
  constexpr FixupKind kOf64[] = {fixup_R_VESTREL_T0_64_RRB, fixup_R_VESTREL_T1_64_RRB, fixup_R_VESTREL_T2_64_RRB,
                                 fixup_R_VESTREL_T3_64_RRB, fixup_R_VESTREL_T4_64_RRB, fixup_R_VESTREL_T5_64_RRB,
                                 fixup_R_VESTREL_T6_64_RRB, fixup_R_VESTREL_T7_64_RRB};
  return is64 ? kOf64[tuple] : kOf32[tuple];
}

inline constexpr unsigned kPcRelativeKindOffset =
    to_underlying(FixupKind::fixup_R_VESTREL_PCREL_PCREL_LL28) - to_underlying(FixupKind::fixup_R_VESTREL_LL28);

static_assert(FixupKind::fixup_R_VESTREL_EC0_H45 + kPcRelativeKindOffset == FixupKind::fixup_R_VESTREL_PCREL_EC0_H45);

constexpr bool isPcRelative(FixupKind kind) { return kind >= FixupKind::fixup_R_VESTREL_PCREL_PCREL_LL28; }

// Where a target kind puts its piece of a value: `width` bits from bit `first` of the word, taken from bit `valueShift`
// of the value. A width of 0 leaves the word as it is.
struct FixupField {
  unsigned first;
  unsigned width;
  unsigned valueShift;
};

// For a kind from fixup_R_VESTREL_LL28 to fixup_R_VESTREL_PCREL_T7_64_RRB.
FixupField fixupField(FixupKind kind);

struct Fixup {
  uint32_t offset;  // Of the word, in bytes.
  FixupKind kind;
  SymbolId symbol;
  int64_t addend;
  bool high;  // The upper word of the value is meant.

  bool operator==(const Fixup&) const = default;
};

// `word` with the piece of `value` that the target kind `kind` names.
uint64_t applyWordFixup(FixupKind kind, uint64_t word, uint64_t value);

// Patches `code` at `offset`. Fails, changing nothing, for an unknown kind or a place outside the code.
[[nodiscard]] bool applyFixup(FixupKind kind, std::span<uint8_t> code, uint64_t offset, uint64_t value);

// Completes a place of loaded code that refers to a symbol that only the loader places, `address`: the place takes
// the address plus `addend`, or the upper word of that sum when it is `high`. Fails as applyFixup fails.
[[nodiscard]] bool applySymbolReference(FixupKind kind, std::span<uint8_t> code, uint64_t offset, uint64_t address,
                                        uint32_t addend, bool high);

}  // namespace quor::gpu::isa
