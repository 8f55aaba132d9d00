// Collects the decorations of ids and members into their sets: bits for those without operands, pointers to the words
// for the others.

#include "compiler/shader/spirv/decorations.h"

#include <spirv/unified1/spirv.hpp11>

#include <algorithm>

#include "compiler/shader/spirv/spirv_ids.h"

namespace quor {
namespace {

constexpr uint16_t kGrowth = 4;

bool is_mask_decoration(uint32_t decoration) {
  return decoration < 64 && ((kSpirvMaskDecorations >> decoration) & 1) != 0;
}

}  // namespace

bool spirv_decoration_set_full(const spirv_decoration_set& set) {
  return set.capacity == UINT16_MAX && set.count + 1 >= set.capacity;
}

bool spirv_decoration_set_add(spirv_decoration_set& set, const uint32_t* words, essl_mempool& arena) {
  if (is_mask_decoration(words[0])) {
    set.mask |= uint64_t{1} << words[0];
    return true;
  }
  if (set.count + 1 >= set.capacity) {
    if (spirv_decoration_set_full(set)) return false;
    // Doubling keeps the copies, which the arena never gives back, to twice the words of the set.
    const auto capacity =
        static_cast<uint16_t>(std::min<uint32_t>(std::max<uint32_t>(kGrowth, uint32_t{set.capacity} * 2), UINT16_MAX));
    auto* grown = static_cast<const uint32_t**>(_essl_mempool_alloc(arena, sizeof(const uint32_t*) * capacity));
    if (grown == nullptr) return false;
    std::copy_n(set.words, set.count, grown);
    set.words = grown;
    set.capacity = capacity;
  }
  set.words[set.count++] = words;
  return true;
}

void spirv_decoration_set_add_mask(spirv_decoration_set& set, uint64_t mask) { set.mask |= mask; }

bool spirv_decoration_set_has(const spirv_decoration_set& set, uint32_t decoration) {
  if (is_mask_decoration(decoration)) return ((set.mask >> decoration) & 1) != 0;
  return std::ranges::any_of(spirv_decoration_set_words(set),
                             [&](const uint32_t* words) { return words[0] == decoration; });
}

bool spirv_decoration_set_find(const spirv_decoration_set& set, uint32_t decoration, uint32_t* value) {
  if (is_mask_decoration(decoration)) return false;
  for (const uint32_t* words : spirv_decoration_set_words(set)) {
    if (words[0] != decoration) continue;
    // The grammar check of the reader has made sure that a decoration with an operand has it.
    if (value != nullptr) *value = words[1];
    return true;
  }
  return false;
}

bool cmpbep_spirv_check_id(spirv_reader& reader, uint32_t id) {
  if (reader.id_in_bounds(id)) return true;
  return cmpbep_spirv_invalid(reader, "Node id too large (%d > %d)\n", static_cast<int>(id),
                              static_cast<int>(reader.bound));
}

bool cmpbep_spirv_check_defined(spirv_reader& reader, uint32_t id) {
  if (!cmpbep_spirv_check_id(reader, id)) return false;
  const spirv_id_entry& entry = reader.id(id);
  // A pointer that OpTypeForwardPointer names has no operands to read until its OpTypePointer comes.
  if (entry.opcode == static_cast<uint32_t>(spv::Op::OpTypePointer) && entry.operands == nullptr)
    return cmpbep_spirv_invalid(reader, "Pointer type %u is only declared forward\n", id);
  if (entry.opcode != 0) return true;
  return cmpbep_spirv_invalid(reader, "Node id %d is undefined\n", static_cast<int>(id));
}

bool cmpbep_spirv_check_member(spirv_reader& reader, uint32_t member) {
  if (member < kSpirvMaxMembers) return true;
  return cmpbep_spirv_invalid(reader, "Member index %u too large\n", member);
}

bool cmpbep_spirv_id_is(const spirv_reader& reader, uint32_t id, uint32_t opcode) {
  return reader.id_in_bounds(id) && reader.id(id).opcode == opcode;
}

}  // namespace quor
