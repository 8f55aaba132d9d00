#include "gpu/isa/fixups.h"

namespace quor::gpu::isa {
namespace {

using enum FixupKind;

// The field of a word that an absolute kind fills, the width of its distance twin, and the lowest bit of the value that
// goes there.
struct ConstantField {
  unsigned first;
  unsigned width;
  unsigned pcRelativeWidth;
  unsigned valueShift;
};

constexpr ConstantField kConstantFields[] = {
    {8, 28, 24, 4},    // LL28
    {32, 4, 4, 28},    // M_7_3
    {36, 28, 28, 0},   // LH28
    {0, 4, 0, 28},     // LH04
    {4, 28, 24, 4},    // HL28
    {32, 32, 28, 0},   // HH32
    {8, 56, 56, 4},    // L56
    {0, 4, 0, 60},     // L04
    {4, 60, 56, 4},    // H60
    {49, 15, 15, 4},   // EC0_H15
    {19, 13, 13, 19},  // EC0_HL13
    {32, 32, 32, 0},   // EC0_HH32
    {19, 45, 45, 19},  // EC0_H45
};
constexpr unsigned kFauBytePositions[maxClauseTuples] = {8, 8, 19, 8, 8, 19, 8, 8};
constexpr unsigned kNibbleBits = 4;
constexpr uint64_t kM73Bias = 3;

// The row of the absolute kind, which also chooses what part of the value a distance twin takes.
unsigned absoluteRow(FixupKind kind) {
  return (to_underlying(kind) - to_underlying(fixup_R_VESTREL_LL28)) % kPcRelativeKindOffset;
}

}  // namespace

FixupField fixupField(FixupKind kind) {
  unsigned row = absoluteRow(kind);
  if (row >= std::size(kConstantFields))
    return {kFauBytePositions[(row - std::size(kConstantFields)) % maxClauseTuples], kNibbleBits, 0};
  const ConstantField& field = kConstantFields[row];
  return {field.first, isPcRelative(kind) ? field.pcRelativeWidth : field.width, field.valueShift};
}

uint64_t applyWordFixup(FixupKind kind, uint64_t word, uint64_t value) {
  FixupField field = fixupField(kind);
  if (field.width == 0) return word;
  BitField<uint64_t> target{field.first, field.width};
  uint64_t piece =
      (value >> field.valueShift) + (absoluteRow(kind) == absoluteRow(fixup_R_VESTREL_M_7_3) ? kM73Bias : 0);
  return (word & ~target.mask()) | target.encode(piece);
}

bool applyFixup(FixupKind kind, std::span<uint8_t> code, uint64_t offset, uint64_t value) {
  size_t size = kind == FK_Data_4 ? sizeof(uint32_t) : sizeof(uint64_t);
  if (offset > code.size() || code.size() - offset < size) return false;
  if (kind >= fixup_R_VESTREL_LL28 && kind < End) {
    value = applyWordFixup(kind, load_unaligned<uint64_t>(&code[offset]), value);
  } else if (kind != FK_Data_4 && kind != FK_Data_8) {
    return false;
  }
  std::memcpy(&code[offset], &value, size);
  return true;
}

bool applySymbolReference(FixupKind kind, std::span<uint8_t> code, uint64_t offset, uint64_t address, uint32_t addend,
                          bool high) {
  constexpr unsigned kWordBits = 32;
  uint64_t value = address + addend;
  return applyFixup(kind, code, offset, high ? value >> kWordBits : value);
}

}  // namespace quor::gpu::isa
