// The option record of a compile job: its device, its build log, and what the option strings of its calls set.
#pragma once

#include <llvm/Support/raw_ostream.h>

#include <cstdint>
#include <string>

#include "compiler/opencl/diagnostics.h"
#include "compiler/opencl/target_desc.h"

namespace quor {

// Which call an option string belongs to; it decides the status of a rejected string and of a failure.
enum class clcc_option_mode : uint32_t { Compile = 0, Link = 1, Build = 2 };

struct clcc_options {
  explicit clcc_options(const clcc_target_desc& target) : target(target) {}
  clcc_options(const clcc_options&) = delete;
  clcc_options& operator=(const clcc_options&) = delete;

  clcc_target_desc target;
  std::string build_log;
  llvm::raw_string_ostream log_stream{build_log};
  clcc_diag_consumer diagnostics{log_stream};

  int32_t opencl_c_version = 120;  // 100, 110, 120 or 200
  bool il_input = false;
  bool uniform_work_group_size = false;      // -cl-uniform-work-group-size
  bool non_uniform_work_group_size = false;  // -cl-oxu-non-uniform-work-group-size
  bool keep_llvm_ir = false;                 // Both set once an option string has been accepted.
  bool keep_binaries = false;
  bool create_library = false;  // -create-library
  clcc_option_mode mode = clcc_option_mode::Compile;
};

// The status of a failure in `mode`: 60 compile, 58 link, 14 build.
int32_t clcc_mode_failure_status(clcc_option_mode mode);

}  // namespace quor
