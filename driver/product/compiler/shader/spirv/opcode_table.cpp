// Looks up the generated rows of the SPIR-V instructions and the names of opcodes and operand kinds.

#include "compiler/shader/spirv/opcode_table.h"

#include <algorithm>

namespace quor {
namespace {

#include "compiler/shader/spirv/opcodes.inc"

// Answers questions about SPIR-V opcodes and operand kinds from constant, generated tables. An
// opcode is found by binary search, so the rows have to be sorted by opcode, which this assertion
// checks at compile time. Operand lists are spans into one shared table, so nothing is copied or
// owned.
static_assert(std::ranges::is_sorted(kSpirvOpcodes, {}, &spirv_opcode_info::opcode));

}  // namespace

std::span<const spirv_operand> spirv_opcode_info::operands() const {
  return std::span(kSpirvOperands).subspan(first_operand, operand_count);
}

const spirv_opcode_info* spirv_opcode_find(uint32_t opcode) {
  // The search stops at the first row that is not below the opcode, which for a gap in the table
  // is a later opcode's row; hence the equality test.
  auto found = std::ranges::lower_bound(kSpirvOpcodes, opcode, {}, &spirv_opcode_info::opcode);
  if (found == std::end(kSpirvOpcodes) || found->opcode != opcode) return nullptr;
  return found;
}

const char* spirv_opcode_name(uint32_t opcode) {
  const spirv_opcode_info* info = spirv_opcode_find(opcode);
  return info != nullptr ? info->name : "an unknown opcode";
}

bool spirv_enum_is_bit(uint16_t enum_kind) {
  // The range test comes first, so a kind beyond the table reads as not being a bit enumeration.
  return enum_kind < std::size(kSpirvEnumIsBit) && kSpirvEnumIsBit[enum_kind];
}

std::span<const spirv_operand> spirv_enum_parameter_operands(uint16_t enum_kind, uint32_t value) {
  for (const spirv_enum_parameters& row : kSpirvEnumParameters) {
    if (row.enum_kind == enum_kind && row.value == value) {
      return std::span(kSpirvOperands).subspan(row.first, row.count);
    }
  }
  return {};
}

}  // namespace quor
