// A kernel enqueued on the device with local memory of three sizes, and a marker after it; a block too large for an
// entry is refused where it is enqueued.
#include "tests/opencl/cl_test.h"

namespace quor::test {
namespace {

// The child has four work items in one group. Item i fills slot i of each local array and, after
// the barrier, reads slot 3 - i, which another item wrote, so out[i] is 111 * (3 - i): item 1
// gives 2 + 20 + 200 = 222.
constexpr const char* kNestedKernels = R"(
kernel void parent(global int* out) {
  if (get_global_id(0) != 0) return;
  queue_t queue = get_default_queue();
  clk_event_t child, marker;
  int status = enqueue_kernel(queue, CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(4, 4), 0, 0, &child,
      ^(local void* first, local void* second, local void* third) {
        local int* ones = (local int*)first;
        local int* tens = (local int*)second;
        local int* hundreds = (local int*)third;
        int i = (int)get_local_id(0);
        ones[i] = i;
        tens[i] = 10 * i;
        hundreds[i] = 100 * i;
        work_group_barrier(CLK_LOCAL_MEM_FENCE);
        out[i] = ones[3 - i] + tens[3 - i] + hundreds[3 - i];
      }, 4 * sizeof(int), 4 * sizeof(int), 4 * sizeof(int));
  status |= enqueue_marker(queue, 1, &child, &marker);
  release_event(child);
  release_event(marker);
  out[9] = status;
  int16 wide = (int16)(5), wider = wide + 1;
  out[10] = enqueue_kernel(queue, CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(1), ^{ out[11] = wide.s0 + wider.s1; });
}
)";

class DeviceEnqueueLocals : public DeviceQueueTest {
 protected:
  void SetUp() override {
    DeviceQueueTest::SetUp();
    // Blocks, queue_t and enqueue_kernel belong to OpenCL C 2.0, so the kernels do not build
    // without this option.
    build(kNestedKernels, "-cl-std=CL2.0");
  }
};

TEST_F(DeviceEnqueueLocals, AChildGetsLocalMemoryOfEachSizeAndAMarkerFollowsIt) {
  cl_kernel launched = kernel("parent");
  // Starting from -1 tells untouched slots from a written 0: slots 4 to 8 lie past the child's
  // range and must keep it.
  cl_mem out = buffer(std::vector<int>(12, -1));
  ASSERT_EQ(clSetKernelArg(launched, 0, sizeof out, &out), CL_SUCCESS);
  ASSERT_EQ(run_parent(launched, 2), CL_COMPLETE);
  constexpr int kEnqueueFailure = -1;
  // Slot 9 is the OR of two results, so 0 means that the child and the marker were both accepted.
  std::vector<int> expected = {333, 222, 111, 0, -1, -1, -1, -1, -1, 0, kEnqueueFailure, -1};
  EXPECT_EQ(read<int>(out, 12), expected);
}

}  // namespace
}  // namespace quor::test
