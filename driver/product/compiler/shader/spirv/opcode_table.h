// The SPIR-V instructions: one row for each opcode, generated from the grammar of the SPIR-V headers. The reader checks
// lengths and records results from it, the validation finds the id operands with it, and renumbering rewrites them.
#pragma once

#include <cstdint>
#include <span>

namespace quor {

// How many words an operand takes, and whether they are ids.
enum class spirv_operand_class : uint8_t {
  Id,
  Literal,    // One word.
  String,     // Words up to and including the one that holds the terminating zero byte.
  Number,     // The rest of the instruction: a literal as wide as the result type.
  LiteralId,  // A literal, then an id.
  IdLiteral,
  IdId,
  Enum,  // One word; some values are followed by parameters (spirv_enum_parameters).
};

enum class spirv_quantifier : uint8_t { One, Optional, Many };

struct spirv_operand {
  spirv_operand_class operand_class;
  spirv_quantifier quantifier;
  uint16_t enum_kind;  // Enum: which enumeration, an index shared with spirv_enum_parameters.
};

// The parameters that follow one value of an enumeration. A bit enumeration's set bits each bring their own, in the
// order of the bits.
struct spirv_enum_parameters {
  uint16_t enum_kind;
  uint32_t value;
  bool is_bit;
  uint16_t first;  // In the operand table.
  uint16_t count;
};

struct spirv_opcode_info {
  uint32_t opcode;
  const char* name;
  uint16_t least_words;     // The first word included.
  uint16_t greatest_words;  // 0: no limit.
  uint8_t result_type;      // Position of the result type among the words, the first word being 0; 0 for none.
  uint8_t result;           // The same for the result id.
  uint16_t first_operand;   // In the operand table.
  uint16_t operand_count;

  std::span<const spirv_operand> operands() const;
};

// The row of an opcode, or null for an opcode that the grammar does not know.
const spirv_opcode_info* spirv_opcode_find(uint32_t opcode);

// "OpIAdd", or "an unknown opcode".
const char* spirv_opcode_name(uint32_t opcode);

// The parameters of an enumeration's value, empty when it takes none.
std::span<const spirv_operand> spirv_enum_parameter_operands(uint16_t enum_kind, uint32_t value);

// True for an enumeration of bits, whose set bits each bring their own parameters.
bool spirv_enum_is_bit(uint16_t enum_kind);

// Calls `visit(position)` for each word of the instruction that the grammar gives as an id, the result type and result
// included. Positions count from the instruction's first word. False when the words end before the operands do, or an
// operand does not end where the instruction does.
template <typename Visit>
bool spirv_for_each_id(const spirv_opcode_info& info, std::span<const uint32_t> instruction, Visit&& visit);

}  // namespace quor

#include "compiler/shader/spirv/opcode_walk.h"
