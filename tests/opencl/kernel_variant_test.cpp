// Kernels that the compiler also makes in other code for some ranges: whichever code a range chooses, it sees the
// arguments as they were set and the launch's own values.
#include <vector>

#include "cl_test.h"

namespace quor::test {
namespace {

const char* kScaled = R"(
kernel void scaled(global const float* in, global float* out, float factor, local float* staged) {
  size_t i = get_global_id(0);
  staged[get_local_id(0)] = in[i] * factor;
  out[i] = staged[get_local_id(0)] + get_global_size(0) + 1000 * get_local_size(0);
}
)";

class KernelVariant : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // Work-items unrolled by four, for ranges that four divide.
    build(kScaled, "-cl-std=CL2.0 -fkernel-unroller=x4");
  }
};

TEST_F(KernelVariant, EveryRangeSeesTheArgumentsAndItsOwnSizes) {
  constexpr size_t kCount = 96;
  std::vector<float> in(kCount);
  for (size_t at = 0; at < kCount; ++at) in[at] = 0.25f * at;
  cl_mem source = buffer(in);
  cl_kernel scaled = kernel("scaled");
  struct Case {
    size_t offset;
    size_t global;
    size_t local;
    float factor;
  };
  // Ranges that four divide; one that it does not; one with an offset, which only the kernel's own code takes.
  const Case cases[] = {{0, 64, 16, 2}, {0, 96, 8, 0.5f}, {0, 62, 31, -1}, {8, 80, 16, 3}};
  for (const Case& test : cases) {
    cl_mem out = buffer(std::vector<float>(kCount, -1));
    ASSERT_EQ(clSetKernelArg(scaled, 0, sizeof source, &source), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(scaled, 1, sizeof out, &out), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(scaled, 2, sizeof test.factor, &test.factor), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(scaled, 3, test.local * sizeof(float), nullptr), CL_SUCCESS);
    ASSERT_EQ(clEnqueueNDRangeKernel(queue_, scaled, 1, &test.offset, &test.global, &test.local, 0, nullptr, nullptr),
              CL_SUCCESS);
    const std::vector<float> got = read<float>(out, kCount);
    for (size_t at = 0; at < kCount; ++at) {
      const bool inside = at >= test.offset && at < test.offset + test.global;
      const float expected =
          inside ? in[at] * test.factor + static_cast<float>(test.global) + 1000.0f * static_cast<float>(test.local)
                 : -1;
      EXPECT_EQ(got[at], expected) << "range " << &test - cases << " item " << at;
    }
  }
}

}  // namespace
}  // namespace quor::test
