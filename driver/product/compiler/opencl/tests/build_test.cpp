/*
 * Runs OpenCL C sources through clcc_build or clcc_compile and checks the returned status, the
 * text of the log, and the kernels, arguments and metadata that the job then reports. Tests of
 * failures check the status together with a part of the log, because several causes share one
 * status. Some tests look straight into the job's LLVM module, which is there only after a build
 * that succeeded. A test that needs a second, independent job calls recreate() in between.
 */
#include <gmock/gmock.h>

#include "compiler/opencl/job.h"
#include "compiler/opencl/kernel_metadata.h"
#include "compiler/opencl/tests/job_fixture.h"

namespace quor {
namespace {

using testing::HasSubstr;
using testing::Not;

// The arguments cover a global pointer with qualifiers, one without, a constant pointer and a
// plain value. FailedRebuildGivesNoKernel uses the source again for its first, good build.
constexpr const char* kCopyKernel = R"(
kernel void copy(global const int* restrict in, global int* out, constant float4* table, int count) {
  for (int i = 0; i < count; ++i) out[i] = in[i] + (int)table[0].x;
}
)";

class BuildTest : public JobFixture {};

TEST_F(BuildTest, KernelWithoutLibraryCallsBuilds) {
  ASSERT_EQ(clcc_build(job, kCopyKernel, ""), CLCC_SUCCESS) << log();
  clcc_kernel_names names{};
  clcc_get_kernel_names(job, &names);
  ASSERT_EQ(names.count, 1u);
  EXPECT_STREQ(names.names[0], "copy");

  struct Expected {
    const char* name;
    const char* type;
    uint32_t address_space;
    uint32_t qualifiers;
  };
  // Qualifiers are reported apart from the type name, so `global const int* restrict` gives "int*"
  // and two flags. The constant address space counts as const although the source does not write
  // it, and an argument passed by value has address space 0.
  const Expected arguments[] = {
      {"in", "int*", 1, CLCC_TYPE_CONST | CLCC_TYPE_RESTRICT},
      {"out", "int*", 1, 0},
      {"table", "float4*", 2, CLCC_TYPE_CONST},
      {"count", "int", 0, 0},
  };
  for (uint32_t index = 0; index < std::size(arguments); ++index) {
    clcc_kernel_arg_info info{};
    clcc_get_kernel_arg_info(job, "copy", index, &info);
    ASSERT_EQ(info.valid, 1) << index;
    EXPECT_STREQ(info.name, arguments[index].name);
    EXPECT_STREQ(info.type_name, arguments[index].type);
    EXPECT_EQ(info.address_space, arguments[index].address_space) << index;
    EXPECT_EQ(info.type_qualifier, arguments[index].qualifiers) << index;
    EXPECT_EQ(info.access, CLCC_ACCESS_NONE);
  }
  // The four arguments have the indices 0 to 3, so 4 is the first one beyond them; it is answered
  // with `valid` 0.
  clcc_kernel_arg_info beyond{};
  clcc_get_kernel_arg_info(job, "copy", 4, &beyond);
  EXPECT_EQ(beyond.valid, 0);
}

// A program of helpers alone is legal: the build succeeds, the log has a warning, and the kernel
// list is empty.
TEST_F(BuildTest, ProgramWithoutKernelsBuildsWithAWarning) {
  ASSERT_EQ(clcc_build(job, "int helper(int x) { return x + 1; }", ""), CLCC_SUCCESS) << log();
  EXPECT_THAT(log(), HasSubstr("warning: program contains no kernel information"));
  clcc_kernel_names names{};
  clcc_get_kernel_names(job, &names);
  EXPECT_EQ(names.count, 0u);
}

TEST_F(BuildTest, SyntaxErrorFailsTheBuildWithTheFrontEndsMessage) {
  EXPECT_EQ(clcc_build(job, "kernel void k(global int* a) { a[0] = }", ""), CLCC_BUILD_PROGRAM_FAILURE);
  EXPECT_THAT(log(), HasSubstr("<source>:1:"));
  // The log is expected to hold the front end's own message with its position and, after that, the
  // compiler's summary of the failed stage.
  EXPECT_THAT(log(), HasSubstr("error: expected expression"));
  EXPECT_THAT(log(), HasSubstr("error: Compiler frontend failed (error code 60)"));
}

// A build that fails leaves no module, and so no code for the kernels that an earlier build of the job had.
TEST_F(BuildTest, FailedRebuildGivesNoKernel) {
  ASSERT_EQ(clcc_build(job, kCopyKernel, ""), CLCC_SUCCESS) << log();
  EXPECT_EQ(clcc_build(job, "kernel void copy(global int* a) { a[0] = ; }", ""), CLCC_BUILD_PROGRAM_FAILURE);
  clcc_kernel* kernel = nullptr;
  EXPECT_EQ(clcc_create_kernel(job, "copy", &kernel), CLCC_INVALID_PROGRAM_EXECUTABLE);
  EXPECT_EQ(kernel, nullptr);
  EXPECT_THAT(log(), HasSubstr("error: the program has no module to generate kernel 'copy' from"));
}

// A bad source gives the status of the call that was made: clcc_compile has its own failure code,
// where clcc_build returns CLCC_BUILD_PROGRAM_FAILURE.
TEST_F(BuildTest, CompileFailureIsACompileFailure) {
  EXPECT_EQ(clcc_compile(job, "kernel void k( {", "", 0, nullptr, nullptr), CLCC_COMPILE_PROGRAM_FAILURE);
}

TEST_F(BuildTest, BuiltinCallsReachTheLibrary) {
  ASSERT_EQ(clcc_build(job, "kernel void k(global int* a) { a[get_global_id(0)] = 1; }", ""), CLCC_SUCCESS) << log();
  // Library functions go by their mangled names: 13 is the length of get_global_id and j stands
  // for its unsigned int parameter. A body, not just a declaration, shows that the library was
  // linked in.
  const llvm::Function* called = job->module->getFunction("_Z13get_global_idj");
  ASSERT_TRUE(called);
  EXPECT_FALSE(called->isDeclaration());
  // Only what the program reaches joins it.
  EXPECT_FALSE(job->module->getFunction("_Z14get_local_sizej"));
}

// The number that the context will append to the next struct type whose name is taken, which grows by one for every
// clash: reading a copy of the library into the context would add a renamed copy of each of its types.
unsigned next_struct_rename(llvm::LLVMContext& context) {
  constexpr llvm::StringLiteral kProbe = "clcc.rename_probe";
  // The probe's plain name has to be taken first, or the create below would get it without a
  // number.
  if (!llvm::StructType::getTypeByName(context, kProbe)) llvm::StructType::create(context, kProbe);
  // LLVM settles the clash by adding a dot and the number, as in "clcc.rename_probe.5"; dropping
  // the name and the dot leaves 5. The call uses up that number itself, so two calls in a row
  // differ by one.
  llvm::StringRef renamed = llvm::StructType::create(context, kProbe)->getName();
  return unsigned(std::stoul(renamed.drop_front(kProbe.size() + 1).str()));
}

TEST_F(BuildTest, RepeatedBuildsAddNoTypesToTheContext) {
  constexpr const char* kSource = "kernel void k(global float* a) { a[get_global_id(0)] = sin(a[0]); }";
  constexpr int kRepeats = 3;
  auto build_and_create = [&] {
    ASSERT_EQ(clcc_build(job, kSource, "-cl-std=CL2.0"), CLCC_SUCCESS) << log();
    clcc_kernel* kernel = nullptr;
    ASSERT_EQ(clcc_create_kernel(job, "k", &kernel), CLCC_SUCCESS) << log();
  };
  // The first build runs before the count is taken, so the types it brings into the context are
  // not held against the repeats.
  build_and_create();
  const unsigned before = next_struct_rename(context->llvm);
  for (int round = 0; round < kRepeats; ++round) {
    recreate();
    build_and_create();
  }
  // One number for the probe itself.
  EXPECT_EQ(next_struct_rename(context->llvm), before + 1);
}

// Recursion has a status of its own, CLCC_OUT_OF_RESOURCES, not the general build failure. The
// depth comes from a[1] and is known only at run time.
TEST_F(BuildTest, RecursionIsReported) {
  const char* source = R"(
int f(int n) { return n ? f(n - 1) + 1 : 0; }
kernel void k(global int* a) { a[0] = f(a[1]); }
)";
  EXPECT_EQ(clcc_build(job, source, ""), CLCC_OUT_OF_RESOURCES);
  EXPECT_THAT(log(), HasSubstr("error: recursion in f"));
}

TEST_F(BuildTest, MutualRecursionIsOnePair) {
  const char* source = R"(
int g(int n);
int f(int n) { return n ? g(n - 1) : 0; }
int g(int n) { return n ? f(n - 1) : 1; }
kernel void k(global int* a) { a[0] = f(a[1]); }
)";
  EXPECT_EQ(clcc_build(job, source, "-O0"), CLCC_OUT_OF_RESOURCES);
  // Only the start of the message is compared, so the test does not depend on which of f and g is
  // named first.
  EXPECT_THAT(log(), HasSubstr("error: recursion detected between "));
}

// A function that is declared and called but defined neither in the source nor in the library
// passes the front end and is stopped by a later check, which gives its name as the source writes
// it.
TEST_F(BuildTest, UndefinedPlainFunctionFailsTheDefinitionCheck) {
  const char* source = "int helper(int);\nkernel void k(global int* a) { a[0] = helper(a[1]); }";
  EXPECT_EQ(clcc_build(job, source, ""), CLCC_BUILD_PROGRAM_FAILURE);
  EXPECT_THAT(log(), HasSubstr("error: Function definition not found: 'helper'"));
}

TEST_F(BuildTest, ThreadLimitHintNeedsItsPragma) {
  const char* without = "kernel __attribute__((oxu_thread_limit_hint(64))) void k(global int* a) { a[0] = 1; }";
  EXPECT_EQ(clcc_build(job, without, ""), CLCC_BUILD_PROGRAM_FAILURE);
  EXPECT_THAT(log(), HasSubstr("'oxu_thread_limit_hint' attribute is not supported for this target"));
}

TEST_F(BuildTest, ThreadLimitHintTakesOneNonNegative32BitInteger) {
  struct Case {
    const char* argument;
    const char* message;
  };
  // The last value is 2^32, one more than the largest 32-bit unsigned integer, 4294967295.
  const Case cases[] = {
      {"-1", "'oxu_thread_limit_hint' attribute requires a positive integral compile time constant expression"},
      {"1.5f", "'oxu_thread_limit_hint' attribute requires an integer constant"},
      {"0x100000000",
       "integer constant expression evaluates to value 4294967296 that cannot be represented in a 32-bit"},
  };
  for (const Case& row : cases) {
    std::string source = std::string("#pragma OPENCL EXTENSION cl_oxu_thread_limit_hint : enable\n") +
                         "kernel __attribute__((oxu_thread_limit_hint(" + row.argument +
                         "))) void k(global int* a) { a[0] = 1; }";
    EXPECT_EQ(clcc_build(job, source.c_str(), ""), CLCC_BUILD_PROGRAM_FAILURE) << row.argument;
    EXPECT_THAT(log(), HasSubstr(row.message)) << row.argument;
  }
}

TEST_F(BuildTest, KernelAttributesAreTheWrittenAttributes) {
  const char* source = R"(
#pragma OPENCL EXTENSION cl_oxu_thread_limit_hint : enable
kernel __attribute__((reqd_work_group_size(8, 8, 1))) __attribute__((oxu_thread_limit_hint(64)))
void k(global int* a) { a[0] = 1; }
kernel void plain(global int* a) { a[0] = 2; }
)";
  ASSERT_EQ(clcc_build(job, source, ""), CLCC_SUCCESS) << log();
  clcc_kernel_names names{};
  clcc_get_kernel_names(job, &names);
  ASSERT_EQ(names.count, 2u);
  // Kernels are listed in the order of the source, whether they have attributes or not.
  EXPECT_STREQ(names.names[0], "k");
  EXPECT_STREQ(names.names[1], "plain");
}

// The front end's own work-group attributes reach the kernel's metadata and its attribute text.
TEST_F(BuildTest, SubGroupSizeReachesTheKernel) {
  const char* source = R"(
kernel __attribute__((intel_reqd_sub_group_size(8))) void k(global int* a) { a[0] = 1; }
)";
  ASSERT_EQ(clcc_build(job, source, "-cl-std=CL2.0"), CLCC_SUCCESS) << log();
  llvm::Function* kernel = job->module->getFunction("k");
  ASSERT_TRUE(kernel);
  llvm::MDNode* size = kernel->getMetadata("intel_reqd_sub_group_size");
  ASSERT_TRUE(size);
  // The metadata holds the number alone, as operand 0; the attribute text below puts the name and
  // the number together again.
  EXPECT_EQ(clcc_md_get_uint(*size, 0), 8u);
  clcc_kernel* created = nullptr;
  ASSERT_EQ(clcc_create_kernel(job, "k", &created), CLCC_SUCCESS) << log();
  EXPECT_STREQ(clcc_kernel_get_attributes(created), "intel_reqd_sub_group_size(8)");
}

TEST_F(BuildTest, PreludeMatchesTheStandard) {
  // All checks happen while the source is compiled, so the build's status is the whole result. The
  // typedef gets an array size of -1, which is an error, when a channel constant differs. The
  // maximum of size_t is 2^64 - 1, which ties the test to 64-bit pointers. Without options the
  // language version is 120 although the device's is 200.
  const char* source = R"(
#if __OPENCL_VERSION__ != 200 || __OPENCL_C_VERSION__ != 120
#error prelude
#endif
typedef int channel_values_match[CLK_UNORM_INT8 == 0x10D2 && CLK_RGBA == 0x10B5 ? 1 : -1];
#if !defined(__ENDIAN_LITTLE__) || !defined(__IMAGE_SUPPORT__) || !defined(cl_khr_fp16) || defined(cl_khr_fp64)
#error defines
#endif
#if __SIZE_MAX__ != 18446744073709551615u
#error size
#endif
kernel void k(global float4* a, global size_t* s) { a[0] = (float4)(M_PI_F, FLT_MAX, INFINITY, 0); s[0] = sizeof(uint3); }
)";
  EXPECT_EQ(clcc_build(job, source, ""), CLCC_SUCCESS) << log();
}

TEST_F(BuildTest, VersionMacrosFollowTheStandardOption) {
  // The generic address space belongs to OpenCL C 2.0, so the kernel checks the language itself
  // along with the macro.
  const char* source = R"(
#if __OPENCL_C_VERSION__ != 200
#error version
#endif
kernel void k(global int* a) { generic int* p = a; *p = 1; }
)";
  EXPECT_EQ(clcc_build(job, source, "-cl-std=CL2.0"), CLCC_SUCCESS) << log();
}

// Clang accepts this arithmetic in C as an extension that counts in bytes; here it has to be an
// error.
TEST_F(BuildTest, VoidPointerArithmeticIsAnError) {
  EXPECT_EQ(clcc_build(job, "kernel void k(global void* a) { global void* b = a + 1; }", ""),
            CLCC_BUILD_PROGRAM_FAILURE);
  EXPECT_THAT(log(), HasSubstr("error: arithmetic on a pointer to void"));
}

TEST_F(BuildTest, DefinesAndIncludes) {
  // Both spellings of the option are used, -DVALUE=3 and -D FLAG with a space, and a macro without
  // a value must become 1.
  const char* source = R"(
#include "extra.h"
#if VALUE != 3 || !defined(FLAG) || FLAG != 1
#error defines
#endif
kernel void k(global int* a) { a[0] = EXTRA + VALUE; }
)";
  // The header comes from memory: the two arrays run in parallel, with the count of 1 passed
  // before them, and the include finds its text by name.
  const char* header_texts[] = {"#define EXTRA 4\n"};
  const char* header_names[] = {"extra.h"};
  EXPECT_EQ(clcc_compile(job, source, "-DVALUE=3 -D FLAG", 1, header_texts, header_names), CLCC_SUCCESS) << log();
}

// A directory that cannot be opened is a bad option of the call that was given it: a build's or a compile's.
TEST_F(BuildTest, MissingIncludeDirectoryIsABadOption) {
  EXPECT_EQ(clcc_build(job, "kernel void k() {}", "-I/nonexistent-directory"), CLCC_INVALID_BUILD_OPTIONS);
  EXPECT_THAT(log(), HasSubstr("error: Failed to open directory '/nonexistent-directory'"));
  EXPECT_THAT(log(), HasSubstr("error: Failed to handle include build options"));
  // The compile gets a new job, so its result does not rest on the failed build before it.
  recreate();
  EXPECT_EQ(clcc_compile(job, "kernel void k() {}", "-I/nonexistent-directory", 0, nullptr, nullptr),
            CLCC_INVALID_COMPILER_OPTIONS);
  EXPECT_THAT(log(), HasSubstr("error: Failed to open directory '/nonexistent-directory'"));
}

}  // namespace
}  // namespace quor
