// Program-scope variables: one structure of a program on the device, which every kernel of the program shares and
// which keeps its values from one launch to the next.
#include <vector>

#include "cl_test.h"

namespace quor::test {
namespace {

const char* kCounters = R"(
global int counter = 5;
global int table[3] = {1, 2, 3};
global int* pointer = &table[1];
kernel void bump(global int* out) {
  counter += 1;
  *pointer += 10;
  out[0] = counter;
}
kernel void look(global int* out) {
  out[0] = counter;
  out[1] = table[0] + table[1] + table[2];
  out[2] = *pointer;
  out[3] = pointer == &table[1];
}
)";

class ProgramScope : public ProgramTest {
 protected:
  std::vector<int> run(const char* name) {
    cl_kernel launched = kernel(name);
    cl_mem out = buffer(std::vector<int>(4, -1));
    EXPECT_EQ(clSetKernelArg(launched, 0, sizeof out, &out), CL_SUCCESS);
    EXPECT_EQ(clEnqueueTask(queue_, launched, 0, nullptr, nullptr), CL_SUCCESS);
    return read<int>(out, 4);
  }
  void release_kernels() {
    for (cl_kernel made : kernels_) clReleaseKernel(made);
    kernels_.clear();
  }
};

TEST_F(ProgramScope, KernelsShareTheVariablesAndTheirValuesPersist) {
  build(kCounters, "-cl-std=CL2.0");
  EXPECT_EQ(run("look"), (std::vector<int>{5, 6, 2, 1}));
  EXPECT_EQ(run("bump")[0], 6);
  EXPECT_EQ(run("bump")[0], 7);
  // The pointer points into the structure on the GPU: its writes reached the table.
  EXPECT_EQ(run("look"), (std::vector<int>{7, 26, 22, 1}));
}

TEST_F(ProgramScope, RebuildingTheSameProgramResetsItsValues) {
  build(kCounters, "-cl-std=CL2.0");
  EXPECT_EQ(run("bump")[0], 6);
  release_kernels();
  ASSERT_EQ(clBuildProgram(program_, 0, nullptr, "-cl-std=CL2.0", nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(run("look"), (std::vector<int>{5, 6, 2, 1}));
}

}  // namespace
}  // namespace quor::test
