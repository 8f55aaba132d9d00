/*
 * Runs small kernels on the fixture's machine to check that barriers make writes visible between
 * work-items and that get_fence reports the address space of a pointer. Each test builds its
 * source, allocates buffers, launches one range and compares the results on the host. An empty
 * string from launch means success, so it is asserted before any result is read.
 */
#include <gtest/gtest.h>

#include "compiler/opencl/library/tests/launch_fixture.h"

namespace quor {
namespace {

// Each work-item reads what its neighbour wrote before the barrier, through the work group's memory and through
// global memory, with each form of the barrier.
constexpr const char* kNeighbours = R"(
kernel void neighbours(global uint* scratch, global uint* out) {
  local uint shared[64];
  uint i = get_local_id(0);
  uint n = get_local_size(0);
  uint base = get_group_id(0) * n;
  shared[i] = 3 * (base + i);
  scratch[base + i] = 5 * (base + i);
  barrier(CLK_LOCAL_MEM_FENCE);
  uint from_shared = shared[(i + 1) % n];
  work_group_barrier(CLK_GLOBAL_MEM_FENCE);
  uint from_scratch = scratch[base + (i + n - 1) % n];
  work_group_barrier(CLK_LOCAL_MEM_FENCE | CLK_GLOBAL_MEM_FENCE, memory_scope_work_group);
  shared[i] = from_shared + from_scratch;
  mem_fence(CLK_LOCAL_MEM_FENCE);
  atomic_work_item_fence(CLK_GLOBAL_MEM_FENCE, memory_order_seq_cst, memory_scope_device);
  barrier(CLK_LOCAL_MEM_FENCE);
  out[base + i] = shared[(i + 2) % n];
}
)";

// Four groups share scratch, and each uses its own 64 elements from base, so a value from another
// group would not match.
TEST_F(LaunchFixture, BarriersShowEachWorkItemWhatTheOthersWroteBefore) {
  build(kNeighbours);
  constexpr uint32_t kGroup = 64;
  constexpr uint32_t kItems = 4 * kGroup;
  std::span<uint32_t> scratch = machine.allocate<uint32_t>(kItems);
  std::span<uint32_t> out = machine.allocate<uint32_t>(kItems);
  NdRange range{1, {kItems, 1, 1}, {kGroup, 1, 1}, {0, 0, 0}};
  ASSERT_EQ(launch("neighbours", {bytes_of(machine.address_of(scratch)), bytes_of(machine.address_of(out))}, range),
            "");
  for (uint32_t item = 0; item < kItems; ++item) {
    uint32_t base = item / kGroup * kGroup;
    // The host walks the kernel backwards. Work-item 63 reads shared[1], which work-item 1 filled
    // from its right neighbour 2 and its left neighbour 0, so 3 * 2 + 5 * 0 = 6 is expected. Both
    // modulos keep the neighbours inside the group.
    uint32_t reader = base + (item % kGroup + 2) % kGroup;
    uint32_t right = base + (reader % kGroup + 1) % kGroup;
    uint32_t left = base + (reader % kGroup + kGroup - 1) % kGroup;
    EXPECT_EQ(out[item], 3 * right + 5 * left) << item;
  }
}

// The fence of a pointer follows the memory that it points into.
TEST_F(LaunchFixture, APointersFenceIsThatOfItsMemory) {
  build(R"(
kernel void fences(global int* out) {
  local int shared[1];
  private int own[1];
  out[0] = get_fence(out);
  out[1] = get_fence(shared);
  out[2] = get_fence(own);
})");
  std::span<int32_t> out = machine.allocate<int32_t>(3);
  NdRange range{1, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}};
  ASSERT_EQ(launch("fences", {bytes_of(machine.address_of(out))}, range), "");
  // These are the values of CLK_LOCAL_MEM_FENCE and CLK_GLOBAL_MEM_FENCE in OpenCL C. Private
  // memory has no fence flag, hence the 0.
  constexpr int32_t kLocalFence = 1, kGlobalFence = 2;
  EXPECT_EQ(out[0], kGlobalFence);
  EXPECT_EQ(out[1], kLocalFence);
  EXPECT_EQ(out[2], 0);
}

}  // namespace
}  // namespace quor
