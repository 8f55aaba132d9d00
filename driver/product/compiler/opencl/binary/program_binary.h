// A job as a program binary container, and a job made again from one or from an LLVM IR file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quor {

struct clcc_compiler;

// Writes the job's container into its `binary`: the kernels of an executable, or the module of a compiled object or
// library. 0.
int32_t clcc_write_program_binary(clcc_compiler& job);

// Makes the job from a container of clcc_write_program_binary or from LLVM IR for a GPU triple; `state` receives the
// job's state. 0, 2, or 31 for bytes that are neither, or that hold nothing for the job's device.
int32_t clcc_read_program_binary(clcc_compiler& job, std::span<const uint8_t> bytes, uint32_t* state);

// Makes the job an executable of the driver's built-in kernels that `names` names, ';' between names. 0, 2, or 31
// when the job's device has none or none of them is named.
int32_t clcc_read_builtin_kernels(clcc_compiler& job, std::string_view names);

}  // namespace quor
