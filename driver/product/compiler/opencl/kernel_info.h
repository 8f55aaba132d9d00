// What a job knows of each kernel of its program before the kernel's code exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace llvm {
class Module;
}

namespace quor {

struct clcc_compiler;

struct clcc_work_group_size {
  uint64_t x = 1;
  uint64_t y = 1;
  uint64_t z = 1;
  bool operator==(const clcc_work_group_size&) const = default;
};

struct clcc_kernel_info {
  std::optional<clcc_work_group_size> required_size;
  std::optional<clcc_work_group_size> required_size_multiple;
  std::optional<clcc_work_group_size> size_hint;
  std::optional<uint32_t> thread_limit_hint;
  std::string attributes;  // CL_KERNEL_ATTRIBUTES
};

// Enters `info` under `name`, replacing an earlier entry; names with a "." are variants and are not listed.
void clcc_record_kernel_info(clcc_compiler& job, const std::string& name, const clcc_kernel_info& info);
void clcc_clear_kernel_info(clcc_compiler& job);

// Records the kernel information of the kernels that "opencl.kernels" lists, over any of the same name; a node that
// names no value is passed over. 0; a module that lists none gives a warning; 58 for malformed information, which
// empties the job's kernel information.
int32_t clcc_read_kernel_info(clcc_compiler& job);

}  // namespace quor
