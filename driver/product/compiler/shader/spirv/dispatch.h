// The translators of the instructions of function bodies, one row for each opcode.
//
// `cmpbep_spirv_translate_instruction` finds the row of the opcode and calls its translator. A family of instructions
// lives in a file of its own and gives its rows as a table (`spirv_dispatch_rows`); dispatch.cpp joins the tables. An
// opcode that the reader lets through but that has no row yet fails with "Instruction %s is not built\n".
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "compiler/shader/spirv/translator.h"

namespace quor {

// `operands` are the words after the instruction's first: result type and result first, for an instruction that has
// them. True to go on; a false has been reported.
using spirv_translate_function = bool (*)(spirv_translator& translator, uint32_t opcode,
                                          std::span<const uint32_t> operands);

struct spirv_dispatch_row {
  uint32_t opcode;
  spirv_translate_function translate;
};

using spirv_dispatch_rows = std::span<const spirv_dispatch_row>;

// The row of an opcode, or null when none is built.
const spirv_dispatch_row* cmpbep_spirv_dispatch_row(uint32_t opcode);

// Calls the opcode's translator; fails with a message naming the opcode when it has none.
bool cmpbep_spirv_dispatch(spirv_translator& translator, uint32_t opcode, std::span<const uint32_t> operands);

// The extended instruction sets that OpExtInstImport may name, or null for a set that the front-end does not take. A
// set whose translator is not built yet has a null `translate`.
const spirv_extended_set* cmpbep_spirv_find_extended_set(std::string_view name);

}  // namespace quor
