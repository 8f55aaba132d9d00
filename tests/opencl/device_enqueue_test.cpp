// Kernels that enqueue kernels on the device's default queue: the children run once their parent has, in the order
// of their enqueues, and the parent's event completes after the last of them.
#include <utility>

#include "tests/opencl/cl_test.h"

namespace quor::test {
namespace {

constexpr const char* kEnqueueingKernels = R"(
kernel void parent(global int* out, int base) {
  size_t i = get_global_id(0);
  out[i] = -1;
  if (i != 0) return;
  queue_t queue = get_default_queue();
  clk_event_t first;
  int status = enqueue_kernel(queue, CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(8, 4), 0, 0, &first,
                              ^{ out[get_global_id(0)] = base + (int)get_global_id(0); });
  status |= enqueue_kernel(queue, CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(8, 8, 4), 1, &first, 0,
                           ^{ out[get_global_id(0)] = out[get_global_id(0) - 8] * 2; });
  release_event(first);
  out[16] = status;
}

kernel void many(global int* out, int count) {
  if (get_global_id(0) != 0) return;
  for (int i = 0; i < count; ++i)
    enqueue_kernel(get_default_queue(), CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(1), ^{ out[i] = i + 1; });
}

kernel void generations(global int* out) {
  if (get_global_id(0) != 0) return;
  out[0] = enqueue_kernel(get_default_queue(), CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(1), ^{
    out[1] = enqueue_kernel(get_default_queue(), CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(1), ^{
      out[2] = enqueue_kernel(get_default_queue(), CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(1), ^{ out[3] = 3; });
    });
  });
}

kernel void too_wide(global int* out) {
  if (get_global_id(0) == 0)
    out[0] = enqueue_kernel(get_default_queue(), CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(1024, 1024),
                            ^{ out[1] = 1; });
}
)";

class DeviceEnqueue : public DeviceQueueTest {
 protected:
  void SetUp() override {
    DeviceQueueTest::SetUp();
    build(kEnqueueingKernels, "-cl-std=CL2.0");
  }
};

TEST_F(DeviceEnqueue, ChildrenRunAfterTheirParentAndBeforeItsEventCompletes) {
  cl_kernel launched = kernel("parent");
  cl_mem out = buffer(std::vector<int>(17, 0));
  const int base = 100;
  ASSERT_EQ(clSetKernelArg(launched, 0, sizeof out, &out), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(launched, 1, sizeof base, &base), CL_SUCCESS);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(run_parent(launched, 4), CL_COMPLETE);
    std::vector<int> expected(17, 0);
    for (int i = 0; i < 8; ++i) {
      expected[i] = base + i;
      expected[8 + i] = 2 * (base + i);
    }
    EXPECT_EQ(read<int>(out, 17), expected) << round;
  }
}

// A child that the runtime cannot launch fails its parent's event instead of leaving it for good.
TEST_F(DeviceEnqueue, AChildThatCannotBeLaunchedFailsItsParent) {
  cl_kernel launched = kernel("too_wide");
  cl_mem out = buffer(std::vector<int>(2, -1));
  ASSERT_EQ(clSetKernelArg(launched, 0, sizeof out, &out), CL_SUCCESS);
  EXPECT_LT(run_parent(launched, 1), 0);
  // The parent enqueued it (0 is success), and the child never ran.
  EXPECT_EQ(read<int>(out, 2), (std::vector<int>{0, -1}));
}

// A child's children, and theirs, run before the first parent's event completes; a default queue made after another
// one was released starts empty, whatever its memory held before.
TEST_F(DeviceEnqueue, GrandchildrenRunBeforeTheFirstParentCompletes) {
  cl_kernel launched = kernel("generations");
  for (int round = 0; round < 3; ++round) {
    if (round > 0) {
      ASSERT_EQ(clReleaseCommandQueue(std::exchange(device_queue_, nullptr)), CL_SUCCESS);
      make_device_queue();
    }
    cl_mem out = buffer(std::vector<int>(4, -1));
    ASSERT_EQ(clSetKernelArg(launched, 0, sizeof out, &out), CL_SUCCESS);
    EXPECT_EQ(run_parent(launched, 1), CL_COMPLETE);
    EXPECT_EQ(read<int>(out, 4), (std::vector<int>{0, 0, 0, 3})) << round;
  }
}

// More children than may be in flight at once all run: the later ones when earlier ones have completed.
TEST_F(DeviceEnqueue, MoreChildrenThanRunAtOnceAllRun) {
  constexpr int kChildren = 300;
  cl_kernel launched = kernel("many");
  cl_mem out = buffer(std::vector<int>(kChildren, 0));
  ASSERT_EQ(clSetKernelArg(launched, 0, sizeof out, &out), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(launched, 1, sizeof kChildren, &kChildren), CL_SUCCESS);
  const size_t global = 1;
  // What follows in the queue, the read too, waits for the children.
  ASSERT_EQ(clEnqueueNDRangeKernel(queue_, launched, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
  std::vector<int> expected(kChildren);
  for (int i = 0; i < kChildren; ++i) expected[i] = i + 1;
  EXPECT_EQ(read<int>(out, kChildren), expected);
}

// A queue whose every entry has been taken, while no kernel that may enqueue runs, has its room again: a queue of a few
// entries serves many launches.
TEST_F(DeviceEnqueue, AQueueHasItsRoomAgainOnceItsEntriesAreTaken) {
  constexpr int kEntries = 4;
  constexpr cl_uint kHeaderBytes = 24;
  constexpr cl_uint kEntryBytes = 400;
  ASSERT_EQ(clReleaseCommandQueue(std::exchange(device_queue_, nullptr)), CL_SUCCESS);
  make_device_queue(kHeaderBytes + kEntries * kEntryBytes);
  cl_kernel launched = kernel("many");
  ASSERT_EQ(clSetKernelArg(launched, 1, sizeof kEntries, &kEntries), CL_SUCCESS);
  for (int round = 0; round < 3; ++round) {
    cl_mem out = buffer(std::vector<int>(kEntries, 0));
    ASSERT_EQ(clSetKernelArg(launched, 0, sizeof out, &out), CL_SUCCESS);
    const size_t global = 1;
    ASSERT_EQ(clEnqueueNDRangeKernel(queue_, launched, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
    EXPECT_EQ(read<int>(out, kEntries), (std::vector<int>{1, 2, 3, 4})) << round;
  }
}

}  // namespace
}  // namespace quor::test
