// The option record of a compile job: its device, its build log, and what the option strings of its calls set. The
// record only grows: a second option string adds to what the first one set.
#pragma once

#include <llvm/Support/raw_ostream.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/opencl/diagnostics.h"
#include "compiler/opencl/kernel_transform_options.h"
#include "compiler/opencl/target_desc.h"

namespace quor {

// Which call an option string belongs to; it decides the status of a rejected string and of a failure.
enum class clcc_option_mode : uint32_t { Compile = 0, Link = 1, Build = 2 };

enum class clcc_transit_validation : uint32_t { Disabled = 0, Enabled = 1, Warn = 2 };

inline constexpr int32_t kNoOptLevel = -1;
inline constexpr uint32_t kOpenClC11 = 110;
inline constexpr uint32_t kOpenClC12 = 120;
inline constexpr uint32_t kOpenClC20 = 200;

struct clcc_options {
  // Reads the compiler's environment switches.
  explicit clcc_options(const clcc_target_desc& target);
  clcc_options(const clcc_options&) = delete;
  clcc_options& operator=(const clcc_options&) = delete;

  clcc_target_desc target;
  std::string build_log;
  llvm::raw_string_ostream log_stream{build_log};
  clcc_diag_consumer diagnostics{log_stream};

  std::vector<std::string> include_dirs;  // -I
  std::vector<std::string> define_list;   // -D, and the names that the parser defines itself
  clcc_kernel_transform_options kernel_transforms;
  int32_t opt_level = kNoOptLevel;  // -O
  std::string pass_sequence;        // -pass-sequence=
  std::string pass_sequence_file;   // -pass-sequence-from-file=

  bool single_precision_constant = false;            // -cl-single-precision-constant
  bool denorms_are_zero = false;                     // -cl-denorms-are-zero
  bool opt_disable = false;                          // -cl-opt-disable
  bool spirv_transit = false;                        // SPIRV_TRANSIT: every module goes through SPIR-V and back.
  std::string transit_validation_text = "disabled";  // SPIRV_TRANSIT_VALIDATE
  clcc_transit_validation transit_validation_mode = clcc_transit_validation::Disabled;

  bool dump_llvm = false;      // DUMP_LLVM
  bool reinject_llvm = false;  // REINJECT_LLVM
  bool mad_enable = false;     // These three change no code.
  bool no_signed_zeros = false;
  bool unsafe_math = false;
  bool finite_math_only = false;
  bool fast_relaxed_math = false;

  uint32_t opencl_c_version = kOpenClC12;
  bool il_input = false;
  bool uniform_work_group_size = false;      // -cl-uniform-work-group-size
  bool non_uniform_work_group_size = false;  // -cl-oxu-non-uniform-work-group-size
  bool suppress_warnings = false;            // -w
  bool warnings_are_errors = false;          // -Werror
  bool all_warnings = false;                 // -Wall

  // What a program binary keeps. Both set once an option string has been accepted.
  bool keep_llvm_ir = false;
  bool keep_binaries = false;
  bool gpu_binary_wanted = true;

  bool debug_info = false;           // -g, read by nothing
  bool create_library = false;       // -create-library
  bool enable_link_options = false;  // -enable-link-options
  bool svm = false;                  // -cl-oxu-svm
  // Set by the build of the built-in library alone, never by an option: its sources see Clang's own built-ins.
  bool builtin_library = false;
  clcc_option_mode mode = clcc_option_mode::Compile;
  std::vector<std::string> recorded_options;
};

// The status of a failure in the mode of the last parse: 60 compile, 58 link, 14 build.
int32_t clcc_options_failure_status(const clcc_options& options);
// The status of a rejected option string in `mode`: 59 compile, 57 link, 32 build.
int32_t clcc_options_invalid_status(clcc_option_mode mode);

// Cuts `text` at its first newline, splits it at blanks and parses the words in `mode`. 0 or the mode's
// invalid-options status, with the reasons in the build log.
int32_t clcc_parse_options(clcc_options& options, std::string_view text, clcc_option_mode mode);

// The accepted options, joined by blanks: the build options that a program binary keeps.
std::string clcc_options_text(const clcc_options& options);

}  // namespace quor
