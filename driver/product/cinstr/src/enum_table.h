#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quor {

// Consecutive values of one argument.
struct cinstr_tl_enum_run {
  std::string_view argument;
  uint32_t first_value;
  std::string_view names;  // Separated by blanks.
};

std::span<const cinstr_tl_enum_run> cinstr_tl_enum_table();

}  // namespace quor
