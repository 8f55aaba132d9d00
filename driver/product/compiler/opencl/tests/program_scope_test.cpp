#include <gmock/gmock.h>

#include "compiler/opencl/tests/kernel_run_fixture.h"

namespace quor {
namespace {

class ProgramScopeRunTest : public KernelRunFixture {
 protected:
  // A grid whose launches find the program's variables, `size` bytes of them, placed for `kernel` and kept between
  // launches.
  KernelGrid grid_with_variables(const cmpbe_chunk_QBS2& kernel, uint64_t size) {
    std::span<u8> variables = place_program_scope(kernel, size);
    KernelGrid grid;
    grid.addresses["__vesl_psv_struct_ptr"] = machine.address_of(variables);
    return grid;
  }
};

// Two kernels of one program share its variables: what one launch writes, the next launch and the other kernel read.
// A pointer among them points at another of them.
constexpr const char* kCounters = R"(
global int count = 5;
global float history[4] = {1.0f, 2.0f, 3.0f, 4.0f};
global char tag = 'q';
global long step = 0x100000001L;
global int* global current = &count;

kernel void bump(global int* out) {
  int before = *current;
  *current = before + 1;
  history[before % 4] += (float)(step >> 32) / 2;
  step += 1L << 32;
  out[0] = before;
  out[1] = tag;
}

kernel void report(global float* out) {
  for (int i = 0; i < 4; ++i) out[i] = history[i];
  out[4] = count;
}
)";

TEST_F(ProgramScopeRunTest, VariablesKeepTheirValuesAcrossLaunchesAndKernels) {
  ASSERT_EQ(clcc_build(job, kCounters, "-cl-std=CL2.0"), CLCC_SUCCESS) << log();
  uint64_t size = 0;
  ASSERT_EQ(clcc_get_program_scope_init_data(job, &size), CLCC_SUCCESS);
  // count at 0, history at 4, tag at 20, step at 24 and current at 32.
  EXPECT_EQ(size, 40u);
  const cmpbe_chunk_QBS2* bump = compile("bump");
  ASSERT_TRUE(bump && bump->ccom && bump->ccom->cmmn.nof_ebin);
  KernelGrid grid = grid_with_variables(*bump, size);
  std::span<int> counts = machine.allocate<int>(2);
  for (int launch = 0; launch < 2; ++launch) {
    ASSERT_EQ(run(*bump, {bytes_of(machine.address_of(counts))}, grid), "");
    EXPECT_EQ(counts[0], 5 + launch);
    EXPECT_EQ(counts[1], 'q');
  }
  const cmpbe_chunk_QBS2* report = compile("report");
  ASSERT_TRUE(report && report->ccom && report->ccom->cmmn.nof_ebin);
  std::span<float> out = machine.allocate<float>(5);
  ASSERT_EQ(run(*report, {bytes_of(machine.address_of(out))}, grid), "");
  EXPECT_THAT(std::vector<float>(out.begin(), out.end()), testing::ElementsAre(1.0f, 2.5f, 4.0f, 4.0f, 7.0f));
}

// A program made again from its binary tells the runtime as much program-scope data as the build did, whether the
// binary kept the program's module (a kernel was not created yet) or the kernels' code alone.
TEST_F(ProgramScopeRunTest, ReloadedProgramKeepsTheSizeOfItsVariables) {
  for (bool all_created : {true, false}) {
    SCOPED_TRACE(all_created ? "code alone" : "code and module");
    recreate();
    ASSERT_EQ(clcc_build(job, kCounters, "-cl-std=CL2.0"), CLCC_SUCCESS) << log();
    clcc_kernel* kernel = nullptr;
    ASSERT_EQ(clcc_create_kernel(job, "bump", &kernel), CLCC_SUCCESS) << log();
    if (all_created) {
      ASSERT_EQ(clcc_create_kernel(job, "report", &kernel), CLCC_SUCCESS) << log();
    }
    clcc_binary binary{};
    ASSERT_EQ(clcc_get_binary(job, &binary), CLCC_SUCCESS) << log();
    std::vector<uint8_t> bytes(binary.data, binary.data + binary.size);
    recreate();
    ASSERT_EQ(clcc_load_binary(job, bytes.data(), bytes.size(), nullptr), CLCC_SUCCESS) << log();
    uint64_t size = 0;
    ASSERT_EQ(clcc_get_program_scope_init_data(job, &size), CLCC_SUCCESS);
    EXPECT_EQ(size, 40u);
    const cmpbe_chunk_QBS2* report = compile("report");
    ASSERT_TRUE(report && report->ccom && report->ccom->cmmn.nof_ebin);
    KernelGrid grid = grid_with_variables(*report, size);
    std::span<float> out = machine.allocate<float>(5);
    ASSERT_EQ(run(*report, {bytes_of(machine.address_of(out))}, grid), "");
    EXPECT_THAT(std::vector<float>(out.begin(), out.end()), testing::ElementsAre(1.0f, 2.0f, 3.0f, 4.0f, 5.0f));
  }
}

// Before OpenCL C 2.0 there are no program-scope variables, and constant data stays with the code.
TEST_F(ProgramScopeRunTest, OpenClC12ProgramHasNoStructure) {
  const char* source = R"(
constant int table[2] = {3, 4};
kernel void read(global int* out, int index) { out[0] = table[index]; }
)";
  ASSERT_EQ(clcc_build(job, source, ""), CLCC_SUCCESS) << log();
  uint64_t size = 1;
  ASSERT_EQ(clcc_get_program_scope_init_data(job, &size), CLCC_SUCCESS);
  EXPECT_EQ(size, 0u);
  const cmpbe_chunk_QBS2* root = compile("read");
  ASSERT_TRUE(root && root->ccom);
  for (const cmpbe_chunk_SYMB& symbol : root->ccom->cmmn.suni.symbols())
    EXPECT_FALSE(symbol.name.view().starts_with("__vesl_psv")) << symbol.name.view();
}

}  // namespace
}  // namespace quor
