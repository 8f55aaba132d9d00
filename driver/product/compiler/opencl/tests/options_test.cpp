/*
 * Checks how option strings are parsed for compile, link and build: the status returned, the lines
 * logged and the fields set in the `clcc_options` record. A table of cases drives the first test,
 * which parses each string into a fresh record. The tests after it look at what a record holds
 * before any parse, after a successful one and after a failed one. The same mistake gives a
 * different status in each mode: 59 for compile, 57 for link and 32 for build.
 */
#include <gmock/gmock.h>

#include "compiler/opencl/clcc.h"
#include "compiler/opencl/options.h"
#include "gpu/products/products.h"

namespace quor {
namespace {

using testing::HasSubstr;

// Short names that keep the rows of the table narrow.
constexpr clcc_option_mode kCompile = clcc_option_mode::Compile;
constexpr clcc_option_mode kLink = clcc_option_mode::Link;
constexpr clcc_option_mode kBuild = clcc_option_mode::Build;

// One row of the table. A row checks a single log line, so a text that logs two messages takes two
// rows: the bare `-D` in build mode is reported both as missing its parameter and as an unknown
// option. A status of 0 may still come with a line, since ignored options such as `-Ofast` only
// warn.
struct Case {
  const char* text;
  clcc_option_mode mode;
  int32_t status;
  const char* log_line;  // A line the log must hold; empty for none.
};

// Every option in the modes that accept it and in one that does not, with the messages of the failures.
const Case kCases[] = {
    {"", kBuild, 0, ""},
    {"-I.", kCompile, 0, ""},
    {"-I.", kLink, 57, "error: unknown link option '-I.'"},
    {"-D", kBuild, 32, "error: -D parameter missing"},
    {"-D", kBuild, 32, "error: unknown build option '-D'"},
    // No statistics file and no printed module: the statistics are measured only for the kernel transformations.
    {"-kernel-stats=stats.json", kBuild, 32, "error: unknown build option '-kernel-stats=stats.json'"},
    {"-emit=transforms", kBuild, 32, "error: unknown build option '-emit=transforms'"},
    {"-DX=1 -D Y", kCompile, 0, ""},
    {"-w -Werror -Wall", kCompile, 0, ""},
    {"-Werror", kLink, 57, "error: unknown link option '-Werror'"},
    {"-Werror", kBuild, 0, ""},
    {"-create-library", kCompile, 59, "error: unknown compile option '-create-library'"},
    {"-create-library -cl-std=CL1.2", kLink, 57, "error: unknown OpenCL C option '-cl-std=CL1.2'"},
    {"-create-library", kBuild, 0, ""},
    {"-create-library", kLink, 0, ""},
    {"-enable-link-options", kLink, 0, ""},
    {"-g", kCompile, 0, ""},
    {"-O2", kBuild, 0, ""},
    {"-O 2", kBuild, 0, ""},
    {"-Ofast", kBuild, 0, "warning: ignoring invalid optimization level 'fast'"},
    {"-O", kCompile, 59, "error: -O parameter missing"},
    {"-cl-single-precision-constant -cl-denorms-are-zero -cl-opt-disable", kBuild, 0, ""},
    {"-cl-mad-enable -cl-no-signed-zeros -cl-unsafe-math-optimizations", kCompile, 0, ""},
    {"-cl-finite-math-only -cl-fast-relaxed-math", kCompile, 0, ""},
    {"-cl-denorms-are-zero", kLink, 0, ""},
    {"-cl-mad-enable", kLink, 57, "error: unknown OpenCL C option '-cl-mad-enable'"},
    {"-cl-strict-aliasing", kCompile, 0, "warning: ignoring deprecated OpenCL C option '-cl-strict-aliasing'"},
    {"-cl-std=CL2.0 -cl-uniform-work-group-size", kBuild, 0, ""},
    {"-cl-std=CL1.2 -cl-uniform-work-group-size", kBuild, 32,
     "error: OpenCL C option '-cl-uniform-work-group-size' requires at least OpenCL C 2.0"},
    {"-cl-std=CL1.1", kCompile, 0, ""},
    {"-cl-std=", kCompile, 59,
     "error: unsupported OpenCL C version '' (currently supported: 'CL1.1', 'CL1.2' and 'CL2.0')"},
    {"-cl-std", kCompile, 59, "error: unknown OpenCL C option '-cl-std'"},
    {"-cl-oxu-non-uniform-work-group-size -cl-oxu-svm -cl-kernel-arg-info", kCompile, 0, ""},
    {"-cl-unknown", kBuild, 32, "error: unknown OpenCL C option '-cl-unknown'"},
    {"file.cl", kBuild, 32, "error: unknown build option 'file.cl'"},
    {"-fkernel-unroller -fkernel-unroller=x4", kBuild, 32,
     "error: invalid kernel unroller option 'x4' (or multiple kernel unroller options specified)"},
    {"-fkernel-unroller -fno-kernel-unroller -fkernel-unroller", kBuild, 0, ""},
    {"-fkernel-unroller -fkernel-unroller", kBuild, 32, "error: multiple kernel unroller options specified"},
    {"-fkernel-unroller=y0", kBuild, 32,
     "error: invalid kernel unroller option 'y0' (or multiple kernel unroller options specified)"},
    {"-fkernel-unroller-stride=z2", kCompile, 0, ""},
    {"-fkernel-vectorizer=y3", kBuild, 32,
     "error: invalid kernel vectorizer option 'y3' (or multiple kernel vectorizer options specified)"},
    {"-fkernel-vectorizer=y8", kBuild, 0, ""},
    {"-fkernel-vectorizer=z", kBuild, 0, ""},
    {"-fkernel-vectorizer=", kBuild, 0, ""},
    {"-fkernel-vectorizer -fkernel-vectorizer", kCompile, 59, "error: multiple kernel vectorizer options specified"},
    {"-fdim-interchange -fno-dim-interchange -fno-kernel-vectorizer", kCompile, 0, ""},
    {"-O0 -fkernel-unroller", kBuild, 0,
     "warning: Kernel transformations are only enabled at optimization level '-O1' and higher"},
    {"-cl-opt-disable -fkernel-vectorizer", kBuild, 0,
     "warning: Kernel transformations are disabled when '-cl-opt-disable' is enabled"},
    {"-pass-sequence=licm,,gvn -pass-sequence-from-file=passes.txt", kCompile, 0, ""},
    {"-pass-sequence=licm", kLink, 57, "error: unknown link option '-pass-sequence=licm'"},
    {"-w\n-bogus", kBuild, 0, ""},
    {"  -w   -Wall  ", kBuild, 0, ""},
};

// The target that the options are parsed for: a 64-bit GPU of the default product, the same device
// that the link tests compile for.
clcc_target_desc default_target() {
  clcc_target_desc target;
  clcc_make_target_desc({CLCC_DEVICE_KIND_GPU, 64, CLCC_DEFAULT_PRODUCT}, target);
  return target;
}

TEST(OptionsTest, EachOptionInEachMode) {
  for (const Case& test : kCases) {
    // A new record for each row, so that neither the log nor the "multiple options specified"
    // checks see anything from the row before.
    clcc_options options(default_target());
    // An expectation rather than an assertion: one wrong row does not keep the rows after it from
    // running.
    EXPECT_EQ(clcc_parse_options(options, test.text, test.mode), test.status) << '"' << test.text << '"';
    // The messages go through a stream, which may still hold text back, so it is flushed before
    // `build_log` is read.
    options.log_stream.flush();
    if (*test.log_line) {
      // The added newline pins the end of the message: a log that went on after "-D parameter
      // missing" would not match. The start is not pinned, and other lines may stand around it.
      EXPECT_THAT(options.build_log, HasSubstr(std::string(test.log_line) + "\n")) << test.text;
    } else {
      // A row without a line demands an entirely empty log, so an unexpected warning fails it even
      // when the status is right.
      EXPECT_EQ(options.build_log, "") << test.text;
    }
  }
}

TEST(OptionsTest, RecordsWhatTheBinaryKeeps) {
  clcc_options options(default_target());
  ASSERT_EQ(clcc_parse_options(options, "-DX=1 -D Y -pass-sequence=licm -cl-std=CL2.0 -O 3", kBuild), 0);
  // The text is rebuilt from what was parsed, not copied: `-D Y` becomes `-DY` and `-O 3` becomes
  // `-O3`, while `-pass-sequence=licm` is accepted but left out.
  EXPECT_EQ(clcc_options_text(options), "-DX=1 -DY -cl-std=CL2.0 -O3");
  // The user's definitions come first, in the order given, and the predefined ones follow.
  // ElementsAre also fails on an extra or reordered entry.
  EXPECT_THAT(options.define_list, testing::ElementsAre("X=1", "Y", "__ENDIAN_LITTLE__", "__IMAGE_SUPPORT__"));
  EXPECT_EQ(options.opencl_c_version, kOpenClC20);
  EXPECT_EQ(options.opt_level, 3);
  // Both flags come from parsing in build mode; a fresh record has `keep_llvm_ir` off, as the next
  // test shows.
  EXPECT_TRUE(options.keep_llvm_ir);
  EXPECT_TRUE(options.keep_binaries);
}

TEST(OptionsTest, FreshRecordKeepsNothingAndFailsAsACompile) {
  clcc_options options(default_target());
  EXPECT_FALSE(options.keep_llvm_ir);
  EXPECT_TRUE(options.gpu_binary_wanted);
  // No parse has set a mode yet, and the failure status is already 60, that of a compile.
  EXPECT_EQ(clcc_options_failure_status(options), 60);
  EXPECT_EQ(options.opt_level, kNoOptLevel);
}

TEST(OptionsTest, FailedParseKeepsTheContainerFlags) {
  clcc_options options(default_target());
  ASSERT_EQ(clcc_parse_options(options, "", kBuild), 0);
  // The second parse reuses the record, in link mode, and fails on the unknown option.
  // `keep_llvm_ir` from the build parse stays set, yet the failure status is now 58, that of a
  // link, so even a failed parse takes over the mode.
  EXPECT_EQ(clcc_parse_options(options, "-bogus", kLink), 57);
  EXPECT_TRUE(options.keep_llvm_ir);
  EXPECT_EQ(clcc_options_failure_status(options), 58);
}

TEST(OptionsTest, BadTransitValidationFailsEveryParse) {
  // The variable is set only while the record is made, so its value must be picked up then and
  // remembered until the parse. Removing it straight afterwards also keeps it from the tests that
  // follow in this process.
  setenv("SPIRV_TRANSIT_VALIDATE", "sometimes", 1);
  clcc_options options(default_target());
  unsetenv("SPIRV_TRANSIT_VALIDATE");
  // An empty string parses with status 0 otherwise, so the 59 can come only from the rejected
  // variable, although the log calls it a warning.
  EXPECT_EQ(clcc_parse_options(options, "", kCompile), 59);
  options.log_stream.flush();
  EXPECT_THAT(options.build_log, HasSubstr("warning: SPIR-V transit validation mode sometimes not supported"));
}

TEST(OptionsTest, FastRelaxedMathImpliesTheOthers) {
  clcc_options options(default_target());
  ASSERT_EQ(clcc_parse_options(options, "-cl-fast-relaxed-math", kCompile), 0);
  EXPECT_TRUE(options.finite_math_only && options.unsafe_math && options.mad_enable && options.no_signed_zeros);
  // The macro that the option brings stands ahead of the other definitions in the list.
  EXPECT_EQ(options.define_list.front(), "__FAST_RELAXED_MATH__");
}

}  // namespace
}  // namespace quor
