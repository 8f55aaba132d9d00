// The walk over an instruction's operands that spirv_for_each_id does. Included by opcode_table.h.
#pragma once

#include <bit>
#include <cstdint>
#include <span>

namespace quor {
namespace spirv_walk {

// The number of words of a literal string that starts at `position`, or 0 when it is not terminated in time.
inline uint32_t string_words(std::span<const uint32_t> words, uint32_t position) {
  // Bytes are tested from the lowest of each word upwards. "abc" ends in the top byte of its first
  // word and takes one word; "main" fills a word, so its zero byte lies in the next and it takes
  // two.
  for (uint32_t at = position; at < words.size(); ++at) {
    uint32_t word = words[at];
    for (int byte = 0; byte < 4; ++byte) {
      if (((word >> (8 * byte)) & 0xFF) == 0) return at - position + 1;
    }
  }
  return 0;
}

// Walks one operand at `*position`; false when it runs past the words.
template <typename Visit>
bool operand(const spirv_operand& operand, std::span<const uint32_t> words, uint32_t* position, uint32_t depth,
             Visit& visit);

template <typename Visit>
bool enum_parameters(const spirv_operand& operand, std::span<const uint32_t> words, uint32_t value, uint32_t* position,
                     uint32_t depth, Visit& visit) {
  // Parameters of parameters do not occur in the grammar; a deeper nesting is a fault of the table.
  constexpr uint32_t kMaxDepth = 2;
  // Operands of the instruction itself are walked at depth 0, and each level of parameters adds
  // one.
  if (depth > kMaxDepth) return false;
  // The parameters share `position`, so each starts where the one before it ended.
  auto walk = [&](uint32_t one_value) {
    for (const spirv_operand& parameter : spirv_enum_parameter_operands(operand.enum_kind, one_value)) {
      if (!spirv_walk::operand(parameter, words, position, depth + 1, visit)) return false;
    }
    return true;
  };
  if (!spirv_enum_is_bit(operand.enum_kind)) return walk(value);
  // Clearing the lowest set bit on each turn visits the bits in ascending order: 0b1010 looks up
  // 2, then 8. A value of zero has no parameters.
  for (uint32_t rest = value; rest != 0; rest &= rest - 1) {
    if (!walk(uint32_t{1} << std::countr_zero(rest))) return false;
  }
  return true;
}

template <typename Visit>
bool operand(const spirv_operand& operand, std::span<const uint32_t> words, uint32_t* position, uint32_t depth,
             Visit& visit) {
  uint32_t at = *position;
  auto need = [&](uint32_t count) { return at + count <= words.size(); };
  switch (operand.operand_class) {
    case spirv_operand_class::Id:
      if (!need(1)) return false;
      visit(at);
      *position = at + 1;
      return true;
    case spirv_operand_class::Literal:
      if (!need(1)) return false;
      *position = at + 1;
      return true;
    case spirv_operand_class::String: {
      uint32_t count = string_words(words, at);
      if (count == 0) return false;
      *position = at + count;
      return true;
    }
    // Takes all the words that are left, so a further required operand would fail.
    case spirv_operand_class::Number:
      if (!need(1)) return false;
      *position = static_cast<uint32_t>(words.size());
      return true;
    case spirv_operand_class::LiteralId:
    case spirv_operand_class::IdLiteral:
    case spirv_operand_class::IdId:
      if (!need(2)) return false;
      // IdId passes both tests and visits two words; LiteralId visits just the second, IdLiteral
      // just the first.
      if (operand.operand_class != spirv_operand_class::LiteralId) visit(at);
      if (operand.operand_class != spirv_operand_class::IdLiteral) visit(at + 1);
      *position = at + 2;
      return true;
    case spirv_operand_class::Enum:
      if (!need(1)) return false;
      *position = at + 1;
      // The position is already past the enumeration's own word, which is where its parameters
      // begin.
      return enum_parameters(operand, words, words[at], position, depth, visit);
  }
  return false;
}

}  // namespace spirv_walk

template <typename Visit>
bool spirv_for_each_id(const spirv_opcode_info& info, std::span<const uint32_t> instruction, Visit&& visit) {
  // Word 0 holds the opcode and the length, so the operands start at 1.
  uint32_t position = 1;
  for (const spirv_operand& operand : info.operands()) {
    bool at_end = position == instruction.size();
    // An operand that may be absent is skipped once the words are used up. A required one goes on
    // to the walk, which fails for lack of words.
    if (operand.quantifier != spirv_quantifier::One && at_end) continue;
    if (!spirv_walk::operand(operand, instruction, &position, 0, visit)) return false;
    // This ends because an operand that succeeds moves the position by at least one word.
    while (operand.quantifier == spirv_quantifier::Many && position < instruction.size()) {
      if (!spirv_walk::operand(operand, instruction, &position, 0, visit)) return false;
    }
  }
  // Words left over make the result false, though `visit` has by then been called for the ids
  // found.
  return position == instruction.size();
}

}  // namespace quor
