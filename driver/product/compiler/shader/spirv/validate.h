// The checks of instructions that the opcode table cannot make (ids, labels, storage classes, entry points), each of
// which then hands the instruction to the translator. Each takes the operand words, the words after the
// instruction's first, whose number the reader has checked against the opcode's row.
#pragma once

#include <cstdint>
#include <span>

#include "compiler/shader/spirv/translator.h"

namespace quor {

bool cmpbep_spirv_validate_name(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_member_name(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_extension(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_ext_inst_import(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_ext_inst(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_memory_model(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_entry_point(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_type(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_forward_pointer(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_function(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_function_parameter(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_function_end(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_function_call(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_variable(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_access_chain(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_phi(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_label(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_branch(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_branch_conditional(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_switch(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_kill(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_return(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_return_value(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_spec_constant_op(spirv_reader& reader, std::span<const uint32_t> operands);
bool cmpbep_spirv_validate_unreachable(spirv_reader& reader, std::span<const uint32_t> operands);

// Whether the value's type is the type, by the opcodes and operands of the two type declarations.
bool cmpbep_spirv_check_value_type(spirv_reader& reader, uint32_t value, uint32_t type);
// Whether two defined type ids declare the same type.
bool cmpbep_spirv_same_type(const spirv_reader& reader, uint32_t a, uint32_t b);
// The check of an OpPhi in the final pass, which ends in cmpbep_spirv_complete_phi.
bool cmpbep_spirv_check_phi(spirv_reader& reader, std::span<const uint32_t> operands);

// The text of a literal string operand; the reader has checked that it ends inside the instruction.
const char* cmpbep_spirv_string(std::span<const uint32_t> words);
// The number of words that the string at the start of `words` takes.
uint32_t cmpbep_spirv_string_words(std::span<const uint32_t> words);

}  // namespace quor
