/*
 * Links separately compiled OpenCL sources and checks the status, the resulting state and the
 * build log. A test queues compiled jobs with `add_input`, then `link` hands all of them to the
 * fixture's `job` and records what it became in `state`. Inputs share the fixture's context with
 * `job`, so two of the tests also check that the context's diagnostic handler is the same after
 * the link.
 */
#include <gmock/gmock.h>

#include "compiler/opencl/job.h"
#include "compiler/opencl/tests/kernel_run_fixture.h"

namespace quor {
namespace {

using testing::HasSubstr;

constexpr const char* kCaller = R"(
float sum(float x, float y);
kernel void add(global float* out, global const float* a, global const float* b, int count) {
  for (int i = 0; i < count; ++i) out[i] = sum(a[i], b[i]);
}
)";
constexpr const char* kCallee = "float sum(float x, float y) { return x + y; }";

class LinkTest : public KernelRunFixture {
 protected:
  // The inputs go before the base fixture is torn down, so they never outlive the context they
  // were created in.
  ~LinkTest() override {
    for (clcc_compiler* input : inputs) clcc_compiler_destroy(input);
  }

  // A job of the same context that compiled `source`.
  void add_input(const char* source, const char* options = "") {
    const clcc_device_desc device{CLCC_DEVICE_KIND_GPU, 64, CLCC_DEFAULT_PRODUCT};
    clcc_compiler* input = nullptr;
    ASSERT_EQ(clcc_compiler_create(&device, context, &input), CLCC_SUCCESS);
    // Stored before compiling, so that the destructor also frees an input whose source fails to
    // compile.
    inputs.push_back(input);
    ASSERT_EQ(clcc_compile(input, source, options, 0, nullptr, nullptr), CLCC_SUCCESS) << clcc_get_build_log(input);
  }

  int32_t link(const char* options = "") {
    return clcc_link(job, options, static_cast<uint32_t>(inputs.size()), inputs.data(), &state);
  }

  std::vector<clcc_compiler*> inputs;
  uint32_t state = CLCC_STATE_NONE;
};

TEST_F(LinkTest, ObjectsLinkIntoAnExecutable) {
  add_input(kCaller);
  // The callee is built as CL2.0 and the caller with default options: inputs need not share their
  // options to link.
  add_input(kCallee, "-cl-std=CL2.0");
  const llvm::DiagnosticHandler* handler = context->llvm.getDiagHandlerPtr();
  ASSERT_EQ(link(), CLCC_SUCCESS) << log();
  EXPECT_EQ(state, CLCC_STATE_EXECUTABLE);
  // The shared context reports to no job once the link is over.
  EXPECT_EQ(context->llvm.getDiagHandlerPtr(), handler);
  expect_vector_add();
}

TEST_F(LinkTest, MissingDefinitionFailsTheLink) {
  add_input(kCaller);
  EXPECT_EQ(link(), CLCC_LINK_PROGRAM_FAILURE);
  EXPECT_EQ(state, CLCC_STATE_NONE);
  EXPECT_THAT(log(), HasSubstr("error: Function definition not found: 'sum'"));
  EXPECT_THAT(log(), HasSubstr("error: Linking failed (error code 58)"));
}

TEST_F(LinkTest, TwoDefinitionsAreALinkerError) {
  add_input(kCallee);
  add_input(kCallee);
  const llvm::DiagnosticHandler* handler = context->llvm.getDiagHandlerPtr();
  EXPECT_EQ(link(), CLCC_LINK_PROGRAM_FAILURE);
  EXPECT_THAT(log(), HasSubstr("error: Linking globals named 'sum': symbol multiply defined!"));
  EXPECT_THAT(log(), HasSubstr("error: Linker failed."));
  EXPECT_EQ(context->llvm.getDiagHandlerPtr(), handler);
}

TEST_F(LinkTest, LibraryNeedsNoDefinitions) {
  add_input(kCaller);
  EXPECT_EQ(link("-create-library"), CLCC_SUCCESS) << log();
  EXPECT_EQ(state, CLCC_STATE_LIBRARY);
}

TEST_F(LinkTest, BadOptionLeavesTheStateUnwritten) {
  add_input(kCallee);
  // `state` starts as CLCC_STATE_NONE, which could not tell an untouched state from one reset to
  // it, so a marker value is put there first.
  state = 77;
  EXPECT_EQ(link("-cl-mad-enable"), CLCC_INVALID_LINKER_OPTIONS);
  EXPECT_EQ(state, 77u);
}

}  // namespace
}  // namespace quor
