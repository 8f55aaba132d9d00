// A build gives the same code whatever floating-point environment the caller's thread is in, and gives the caller
// back that environment as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "compiler/opencl/tests/job_fixture.h"
#include "compiler/shader/support/tests/caller_float_environment.h"

namespace quor {
namespace {

using test::CallerEnvironment;
using test::InCallerEnvironment;
using test::kCallerEnvironments;
using test::ThreadEnvironment;

// Literals that read differently when the host rounds them in another mode, and a quotient that the front end folds.
constexpr char kRoundedKernel[] = R"(
kernel void rounded(global float* out, float x) {
  out[0] = x * 0.1f;
  out[1] = x * 1e-40f;
  out[2] = x + 3.4028235e38f;
  out[3] = x * (1.0f / 3.0f);
}
)";

class FloatEnvironmentTest : public JobFixture {
 protected:
  // The code of the kernel, each entry checked to give the caller's environment back. Empty on failure.
  std::vector<uint8_t> built_code() {
    const ThreadEnvironment before;
    const int32_t built = clcc_build(job, kRoundedKernel, "");
    EXPECT_EQ(ThreadEnvironment(), before) << "after the build";
    if (built != CLCC_SUCCESS) return {};
    clcc_kernel* kernel = nullptr;
    const int32_t created = clcc_create_kernel(job, "rounded", &kernel);
    EXPECT_EQ(ThreadEnvironment(), before) << "after the kernel's code generation";
    clcc_code_buffer code{};
    if (created != CLCC_SUCCESS || clcc_kernel_get_binary(kernel, &code) != CLCC_SUCCESS) return {};
    const auto* bytes = static_cast<const uint8_t*>(code.code);
    std::vector<uint8_t> copy(bytes, bytes + code.size);
    if (code.release) code.release(code.owner);
    return copy;
  }
};

TEST_F(FloatEnvironmentTest, CodeIsTheSameWhateverTheCallersEnvironment) {
  const std::vector<uint8_t> expected = built_code();
  ASSERT_FALSE(expected.empty()) << log();
  for (const CallerEnvironment& environment : kCallerEnvironments) {
    SCOPED_TRACE(environment.name);
    recreate();
    const InCallerEnvironment caller(environment);
    EXPECT_EQ(built_code(), expected) << log();
  }
}

TEST_F(FloatEnvironmentTest, AFailedBuildGivesTheCallersEnvironmentBack) {
  for (const CallerEnvironment& environment : kCallerEnvironments) {
    SCOPED_TRACE(environment.name);
    recreate();
    const InCallerEnvironment caller(environment);
    const ThreadEnvironment before;
    EXPECT_NE(clcc_build(job, "kernel void broken(global float* out) { out[0] = 0.1f + ; }", ""), CLCC_SUCCESS);
    EXPECT_EQ(ThreadEnvironment(), before);
  }
}

}  // namespace
}  // namespace quor
