// What the reader does with each opcode: whether it skips it, how many words it may have, where its result lies, which
// class of id it defines, which validator runs and whether the translator sees it. One row for each opcode of
// 0 to 366, 400 to 403 and 4421 to 4432, made from the grammar's rows with this driver's departures.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/shader/spirv/opcode_table.h"
#include "compiler/shader/spirv/translator.h"

namespace quor {

enum spirv_row_flag : uint32_t {
  SPIRV_ROW_RESULT_MASK = 0x3,  // 1: operand word 0 is the result; 2: operand word 1, after the result type.
  SPIRV_ROW_TRANSLATE = 0x20,
  SPIRV_ROW_IGNORE = 0x100,
};

using spirv_validator = bool (*)(spirv_reader& reader, std::span<const uint32_t> operands);

struct spirv_reader_row {
  uint32_t opcode;
  uint32_t flags;  // Of spirv_row_flag.
  spirv_id_class id_class;
  uint16_t least_words;     // 0: no check.
  uint16_t greatest_words;  // 0: no limit.
  spirv_validator validator;
  uint32_t translate_as;             // The opcode that the translator is given.
  const spirv_opcode_info* grammar;  // Null for a number that the grammar does not assign.

  uint32_t result_position() const { return flags & SPIRV_ROW_RESULT_MASK; }
  bool ignored() const { return (flags & SPIRV_ROW_IGNORE) != 0; }
  bool translated() const { return (flags & SPIRV_ROW_TRANSLATE) != 0; }
};

// The row of an opcode, or null for one outside the three ranges.
const spirv_reader_row* cmpbep_spirv_reader_row(uint32_t opcode);

}  // namespace quor
