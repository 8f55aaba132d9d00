/*
 * Checks a table of prebuilt programs before internal_programs_create adds the first one, so that
 * function can index its array by number without a test.
 */
#include "vulkan/src/resources/internal_programs.h"

namespace quor::vulkan {

bool internal_program_table_is_sound(std::span<const internal_program_entry> table) {
  // Starting below zero lets number 0 pass.
  int previous = -1;
  for (const internal_program_entry& entry : table) {
    const int number = static_cast<int>(entry.id);
    if (number <= previous || number >= static_cast<int>(kInternalProgramIds)) return false;
    if (entry.stage != shader_stage::fragment && entry.stage != shader_stage::compute) return false;
    previous = number;
  }
  return true;
}

}  // namespace quor::vulkan
