// The build options of clBuildProgram, clCompileProgram and clLinkProgram.
#include "compiler/opencl/options.h"

#include <cstdlib>
#include <span>

#include "compiler/opencl/clcc.h"

namespace quor {
namespace {

// Which calls accept an option.
enum class OptionClass { Compile, Link, Any, FrontEnd };

enum class Form {
  Flag,   // The whole word.
  Value,  // A prefix of the word: the value follows it, or is the next word when the name has no "=".
};

struct Parser;
// False when the option is refused; the handler has said why.
using Handler = bool (*)(Parser& parser, std::string_view value);

struct OptionRow {
  std::string_view name;
  Form form;
  OptionClass option_class;
  bool recorded;
  Handler handler;
};

struct VersionName {
  std::string_view name;
  uint32_t version;
};

constexpr VersionName kStandards[] = {{"CL1.1", kOpenClC11}, {"CL1.2", kOpenClC12}, {"CL2.0", kOpenClC20}};

struct TransitValidationName {
  std::string_view name;
  clcc_transit_validation mode;
};

constexpr TransitValidationName kTransitValidations[] = {
    {"enabled", clcc_transit_validation::Enabled},   {"enable", clcc_transit_validation::Enabled},
    {"disabled", clcc_transit_validation::Disabled}, {"disable", clcc_transit_validation::Disabled},
    {"warn", clcc_transit_validation::Warn},
};

constexpr std::string_view kClPrefix = "-cl-";
constexpr std::string_view kFastRelaxedMathDefine = "__FAST_RELAXED_MATH__";
constexpr std::string_view kEndianDefine = "__ENDIAN_LITTLE__";
constexpr std::string_view kImageSupportDefine = "__IMAGE_SUPPORT__";

struct Parser {
  clcc_options& options;
  std::span<const std::string_view> words;
  size_t cursor = 0;
  int32_t status = CLCC_SUCCESS;

  clcc_option_mode mode() const { return options.mode; }
  int32_t invalid_status() const { return clcc_options_invalid_status(mode()); }

  bool fail() {
    status = invalid_status();
    return false;
  }

  bool accepts(OptionClass option_class) const {
    switch (option_class) {
      case OptionClass::Compile: return mode() != clcc_option_mode::Link;
      case OptionClass::Link: return mode() != clcc_option_mode::Compile;
      case OptionClass::Any: return true;
      case OptionClass::FrontEnd: return mode() != clcc_option_mode::Link;
    }
    return false;
  }

  // Whether the current word is `row`, with its value; consumes a separate value word.
  bool match(const OptionRow& row, std::string_view& value) {
    if (!accepts(row.option_class)) return false;
    std::string_view word = words[cursor];
    if (row.form == Form::Flag) {
      value = {};
      return word == row.name;
    }
    if (!word.starts_with(row.name)) return false;
    if (row.name.ends_with('=') || word.size() > row.name.size()) {
      value = word.substr(row.name.size());
      return true;
    }
    if (cursor + 1 == words.size()) {
      clcc_diag_error(options.diagnostics) << row.name << " parameter missing";
      fail();
      return false;
    }
    value = words[++cursor];
    return true;
  }

  bool run(const OptionRow& row, std::string_view value) {
    if (row.recorded) options.recorded_options.push_back(std::string(row.name) + std::string(value));
    return row.handler(*this, value) || fail();
  }
};

template <bool clcc_options::*field>
bool set_flag(Parser& parser, std::string_view) {
  parser.options.*field = true;
  return true;
}

bool add_include_dir(Parser& parser, std::string_view value) {
  parser.options.include_dirs.emplace_back(value);
  return true;
}

bool add_define(Parser& parser, std::string_view value) {
  parser.options.define_list.emplace_back(value);
  return true;
}

bool set_opt_level(Parser& parser, std::string_view value) {
  std::string text(value);
  char* end = nullptr;
  long level = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) {
    clcc_diag_warning(parser.options.diagnostics) << "ignoring invalid optimization level '" << value << "'";
    parser.options.opt_level = kNoOptLevel;
    return true;
  }
  parser.options.opt_level = static_cast<int32_t>(level);
  return true;
}

bool set_pass_sequence(Parser& parser, std::string_view value) {
  parser.options.pass_sequence = value;
  return true;
}

bool set_pass_sequence_file(Parser& parser, std::string_view value) {
  parser.options.pass_sequence_file = value;
  return true;
}

template <bool enabled>
bool set_interchange(Parser& parser, std::string_view) {
  parser.options.kernel_transforms.interchange = enabled;
  return true;
}

bool disable_unroller(Parser& parser, std::string_view) {
  parser.options.kernel_transforms.unroller.enabled = false;
  return true;
}

bool disable_vectorizer(Parser& parser, std::string_view) {
  parser.options.kernel_transforms.vectorizer.enabled = false;
  return true;
}

template <bool stride>
bool enable_unroller(Parser& parser, std::string_view) {
  if (request_unroller(parser.options.kernel_transforms, stride)) return true;
  clcc_diag_error(parser.options.diagnostics) << "multiple kernel unroller options specified";
  return false;
}

template <bool stride>
bool enable_unroller_spec(Parser& parser, std::string_view spec) {
  if (request_unroller_with(parser.options.kernel_transforms, spec, stride)) return true;
  clcc_diag_error(parser.options.diagnostics)
      << "invalid kernel unroller option '" << spec << "' (or multiple kernel unroller options specified)";
  return false;
}

bool enable_vectorizer(Parser& parser, std::string_view) {
  if (request_vectorizer(parser.options.kernel_transforms)) return true;
  clcc_diag_error(parser.options.diagnostics) << "multiple kernel vectorizer options specified";
  return false;
}

bool enable_vectorizer_spec(Parser& parser, std::string_view spec) {
  if (request_vectorizer_with(parser.options.kernel_transforms, spec)) return true;
  clcc_diag_error(parser.options.diagnostics)
      << "invalid kernel vectorizer option '" << spec << "' (or multiple kernel vectorizer options specified)";
  return false;
}

bool set_unsafe_math(Parser& parser, std::string_view) {
  parser.options.mad_enable = true;
  parser.options.no_signed_zeros = true;
  parser.options.unsafe_math = true;
  return true;
}

bool set_fast_relaxed_math(Parser& parser, std::string_view value) {
  set_unsafe_math(parser, value);
  parser.options.finite_math_only = true;
  parser.options.fast_relaxed_math = true;
  parser.options.define_list.emplace_back(kFastRelaxedMathDefine);
  return true;
}

bool warn_deprecated_aliasing(Parser& parser, std::string_view) {
  clcc_diag_warning(parser.options.diagnostics) << "ignoring deprecated OpenCL C option '-cl-strict-aliasing'";
  return true;
}

bool accept(Parser&, std::string_view) { return true; }

bool set_standard(Parser& parser, std::string_view value) {
  for (const VersionName& standard : kStandards) {
    if (value != standard.name) continue;
    parser.options.opencl_c_version = standard.version;
    return true;
  }
  clcc_diag_error(parser.options.diagnostics)
      << "unsupported OpenCL C version '" << value << "' (currently supported: 'CL1.1', 'CL1.2' and 'CL2.0')";
  return false;
}

constexpr bool kRecorded = true;
constexpr bool kNotRecorded = false;

// Tried in order after -I and -D; every word that begins with "-cl-" goes to kClOptions instead.
constexpr OptionRow kIncludeDefineOptions[] = {
    {"-I", Form::Value, OptionClass::FrontEnd, kRecorded, add_include_dir},
    {"-D", Form::Value, OptionClass::FrontEnd, kRecorded, add_define},
};

constexpr OptionRow kOptions[] = {
    {"-w", Form::Flag, OptionClass::Compile, kRecorded, set_flag<&clcc_options::suppress_warnings>},
    {"-Werror", Form::Flag, OptionClass::Compile, kRecorded, set_flag<&clcc_options::warnings_are_errors>},
    {"-Wall", Form::Flag, OptionClass::Compile, kRecorded, set_flag<&clcc_options::all_warnings>},
    {"-fno-dim-interchange", Form::Flag, OptionClass::Compile, kRecorded, set_interchange<false>},
    {"-fno-kernel-unroller", Form::Flag, OptionClass::Compile, kRecorded, disable_unroller},
    {"-fno-kernel-vectorizer", Form::Flag, OptionClass::Compile, kRecorded, disable_vectorizer},
    {"-fkernel-unroller", Form::Flag, OptionClass::Compile, kRecorded, enable_unroller<false>},
    {"-fkernel-unroller=", Form::Value, OptionClass::FrontEnd, kRecorded, enable_unroller_spec<false>},
    {"-fkernel-unroller-stride", Form::Flag, OptionClass::Compile, kRecorded, enable_unroller<true>},
    {"-fkernel-unroller-stride=", Form::Value, OptionClass::FrontEnd, kRecorded, enable_unroller_spec<true>},
    {"-fkernel-vectorizer", Form::Flag, OptionClass::Compile, kRecorded, enable_vectorizer},
    {"-fkernel-vectorizer=", Form::Value, OptionClass::FrontEnd, kRecorded, enable_vectorizer_spec},
    {"-fdim-interchange", Form::Flag, OptionClass::Compile, kRecorded, set_interchange<true>},
    {"-pass-sequence-from-file=", Form::Value, OptionClass::Compile, kNotRecorded, set_pass_sequence_file},
    {"-pass-sequence=", Form::Value, OptionClass::Compile, kNotRecorded, set_pass_sequence},
    {"-O", Form::Value, OptionClass::FrontEnd, kRecorded, set_opt_level},
    {"-g", Form::Flag, OptionClass::Compile, kRecorded, set_flag<&clcc_options::debug_info>},
    {"-create-library", Form::Flag, OptionClass::Link, kRecorded, set_flag<&clcc_options::create_library>},
    {"-enable-link-options", Form::Flag, OptionClass::Link, kRecorded, set_flag<&clcc_options::enable_link_options>},
};

constexpr OptionRow kClOptions[] = {
    {"-cl-single-precision-constant", Form::Flag, OptionClass::Compile, kRecorded,
     set_flag<&clcc_options::single_precision_constant>},
    {"-cl-denorms-are-zero", Form::Flag, OptionClass::Any, kRecorded, set_flag<&clcc_options::denorms_are_zero>},
    {"-cl-opt-disable", Form::Flag, OptionClass::Compile, kRecorded, set_flag<&clcc_options::opt_disable>},
    {"-cl-mad-enable", Form::Flag, OptionClass::Compile, kRecorded, set_flag<&clcc_options::mad_enable>},
    {"-cl-no-signed-zeros", Form::Flag, OptionClass::Any, kRecorded, set_flag<&clcc_options::no_signed_zeros>},
    {"-cl-unsafe-math-optimizations", Form::Flag, OptionClass::Any, kRecorded, set_unsafe_math},
    {"-cl-finite-math-only", Form::Flag, OptionClass::Any, kRecorded, set_flag<&clcc_options::finite_math_only>},
    {"-cl-fast-relaxed-math", Form::Flag, OptionClass::Any, kRecorded, set_fast_relaxed_math},
    {"-cl-strict-aliasing", Form::Flag, OptionClass::Compile, kRecorded, warn_deprecated_aliasing},
    {"-cl-uniform-work-group-size", Form::Flag, OptionClass::Compile, kRecorded,
     set_flag<&clcc_options::uniform_work_group_size>},
    {"-cl-oxu-non-uniform-work-group-size", Form::Flag, OptionClass::Compile, kRecorded,
     set_flag<&clcc_options::non_uniform_work_group_size>},
    {"-cl-oxu-svm", Form::Flag, OptionClass::Compile, kRecorded, set_flag<&clcc_options::svm>},
    {"-cl-std=", Form::Value, OptionClass::FrontEnd, kRecorded, set_standard},
    {"-cl-kernel-arg-info", Form::Flag, OptionClass::Compile, kRecorded, accept},
};

// Tries each row on the current word; true when one handled it, whether it accepted it or not.
bool try_rows(Parser& parser, std::span<const OptionRow> rows) {
  for (const OptionRow& row : rows) {
    size_t start = parser.cursor;
    std::string_view value;
    if (parser.match(row, value)) {
      parser.run(row, value);
      return true;
    }
    parser.cursor = start;
  }
  return false;
}

std::string_view mode_word(clcc_option_mode mode) {
  switch (mode) {
    case clcc_option_mode::Compile: return "compile";
    case clcc_option_mode::Link: return "link";
    case clcc_option_mode::Build: break;
  }
  return "build";
}

// The "-cl-" group: true for every word that starts with "-cl-", whether it is accepted or not.
bool clcc_options_parse_cl_option(Parser& parser) {
  std::string_view word = parser.words[parser.cursor];
  if (!word.starts_with(kClPrefix)) return false;
  if (try_rows(parser, kClOptions)) return true;
  clcc_diag_error(parser.options.diagnostics) << "unknown OpenCL C option '" << word << "'";
  parser.fail();
  return true;
}

void parse_word(Parser& parser) {
  if (try_rows(parser, kIncludeDefineOptions)) return;
  if (clcc_options_parse_cl_option(parser)) return;
  if (try_rows(parser, kOptions)) return;
  clcc_diag_error(parser.options.diagnostics)
      << "unknown " << mode_word(parser.mode()) << " option '" << parser.words[parser.cursor] << "'";
  parser.fail();
}

int32_t clcc_options_parse_words(Parser& parser) {
  for (; parser.cursor < parser.words.size(); ++parser.cursor) {
    parse_word(parser);
    if (parser.status != CLCC_SUCCESS) break;
  }
  return parser.status;
}

struct VersionRequirement {
  std::string_view option;
  bool clcc_options::*given;
  uint32_t minimum;
};

constexpr VersionRequirement kCompileRequirements[] = {
    {"-cl-uniform-work-group-size", &clcc_options::uniform_work_group_size, kOpenClC20},
};

constexpr VersionRequirement kLinkRequirements[] = {
    {"-create-library", &clcc_options::create_library, kOpenClC12},
    {"-enable-link-options", &clcc_options::enable_link_options, kOpenClC12},
    {"-cl-denorms-are-zero", &clcc_options::denorms_are_zero, kOpenClC12},
    {"-cl-no-signed-zeros", &clcc_options::no_signed_zeros, kOpenClC12},
    {"-cl-unsafe-math-optimizations", &clcc_options::unsafe_math, kOpenClC12},
    {"-cl-finite-math-only", &clcc_options::finite_math_only, kOpenClC12},
    {"-cl-fast-relaxed-math", &clcc_options::fast_relaxed_math, kOpenClC12},
};

std::string_view version_text(uint32_t version) {
  switch (version) {
    case kOpenClC12: return "1.2";
    case kOpenClC20: return "2.0";
    default: return "1.1";
  }
}

bool clcc_options_check_versions(clcc_options& options) {
  std::span<const VersionRequirement> requirements = kCompileRequirements;
  if (options.mode == clcc_option_mode::Link) requirements = kLinkRequirements;
  bool ok = true;
  for (const VersionRequirement& requirement : requirements) {
    if (!(options.*requirement.given) || options.opencl_c_version >= requirement.minimum) continue;
    clcc_diag_error(options.diagnostics) << "OpenCL C option '" << requirement.option << "' requires at least OpenCL C "
                                         << version_text(requirement.minimum);
    ok = false;
  }
  return ok;
}

void clcc_options_add_target_defines(clcc_options& options) {
  if (options.target.little_endian) options.define_list.emplace_back(kEndianDefine);
  if (options.target.image_support) options.define_list.emplace_back(kImageSupportDefine);
}

void limit_kernel_transforms(clcc_options& options) {
  clcc_kernel_transform_options& transforms = options.kernel_transforms;
  if (!any_transform_enabled(transforms)) return;
  if (options.opt_disable) {
    if (transform_requested(transforms)) {
      clcc_diag_warning(options.diagnostics) << "Kernel transformations are disabled when '-cl-opt-disable' is enabled";
    }
    disable_all(transforms);
  }
  if (options.opt_level <= 0 && options.opt_level != kNoOptLevel) {
    if (transform_requested(transforms)) {
      clcc_diag_warning(options.diagnostics)
          << "Kernel transformations are only enabled at optimization level '-O1' and higher";
    }
    disable_all(transforms);
  }
}

bool clcc_options_parse_transit_validation(clcc_options& options) {
  for (const TransitValidationName& name : kTransitValidations) {
    if (options.transit_validation_text != name.name) continue;
    options.transit_validation_mode = name.mode;
    return true;
  }
  clcc_diag_warning(options.diagnostics) << "SPIR-V transit validation mode " << options.transit_validation_text
                                         << " not supported";
  return false;
}

int32_t clcc_options_parse(clcc_options& options, std::span<const std::string_view> words) {
  Parser parser{options, words};
  if (int32_t status = clcc_options_parse_words(parser); status != CLCC_SUCCESS) return status;
  if (!clcc_options_check_versions(options)) return parser.invalid_status();
  clcc_options_add_target_defines(options);
  options.keep_llvm_ir = true;
  options.keep_binaries = true;
  options.gpu_binary_wanted = true;
  limit_kernel_transforms(options);
  if (!clcc_options_parse_transit_validation(options)) return parser.invalid_status();
  return CLCC_SUCCESS;
}

std::vector<std::string_view> split_words(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  std::vector<std::string_view> words;
  while (!text.empty()) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    size_t end = std::min(text.find(' '), text.size());
    words.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return words;
}

}  // namespace

clcc_options::clcc_options(const clcc_target_desc& target) : target(target) {
  log_stream.SetUnbuffered();
  spirv_transit = std::getenv("SPIRV_TRANSIT") != nullptr;
  if (const char* validation = std::getenv("SPIRV_TRANSIT_VALIDATE")) transit_validation_text = validation;
  dump_llvm = std::getenv("DUMP_LLVM") != nullptr;
  reinject_llvm = std::getenv("REINJECT_LLVM") != nullptr;
}

int32_t clcc_options_invalid_status(clcc_option_mode mode) {
  switch (mode) {
    case clcc_option_mode::Compile: return CLCC_INVALID_COMPILER_OPTIONS;
    case clcc_option_mode::Link: return CLCC_INVALID_LINKER_OPTIONS;
    case clcc_option_mode::Build: break;
  }
  return CLCC_INVALID_BUILD_OPTIONS;
}

int32_t clcc_options_failure_status(const clcc_options& options) {
  switch (options.mode) {
    case clcc_option_mode::Compile: return CLCC_COMPILE_PROGRAM_FAILURE;
    case clcc_option_mode::Link: return CLCC_LINK_PROGRAM_FAILURE;
    case clcc_option_mode::Build: break;
  }
  return CLCC_BUILD_PROGRAM_FAILURE;
}

int32_t clcc_parse_options(clcc_options& options, std::string_view text, clcc_option_mode mode) {
  options.mode = mode;
  std::vector<std::string_view> words = split_words(text);
  return clcc_options_parse(options, words);
}

std::string clcc_options_text(const clcc_options& options) {
  std::string text;
  for (const std::string& option : options.recorded_options) {
    if (!text.empty()) text += ' ';
    text += option;
  }
  return text;
}

}  // namespace quor
