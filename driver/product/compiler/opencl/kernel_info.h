// What a job knows of each kernel of its program before the kernel's code exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quor {

struct clcc_work_group_size {
  uint64_t x = 1;
  uint64_t y = 1;
  uint64_t z = 1;
};

struct clcc_kernel_info {
  std::string attributes;  // CL_KERNEL_ATTRIBUTES
  std::optional<clcc_work_group_size> required_size_multiple;
};

}  // namespace quor
