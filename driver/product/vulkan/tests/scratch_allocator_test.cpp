/*
 * Exercises the scratch allocator through two counting allocators, one behind tracked blocks and
 * one behind untracked ones, so that each test can tell from the live counts what was freed. Host
 * blocks are taken first, then a reset or term is expected to return the tracked ones. The last
 * test needs a device context, since GPU memory is only there after the full init.
 */
#include "vulkan/src/resources/scratch_allocator.h"

#include <gtest/gtest.h>

#include "cctx/tests/test_context.h"
#include "vulkan/tests/failing_allocator.h"

namespace quor::vulkan {
namespace {

allocation_callbacks callbacks_of(test::FailingAllocator& allocator) {
  return callbacks_or(allocator.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, system_callbacks(kInternalScope));
}

TEST(ScratchAllocator, TracksEveryBlockUntilReset) {
  test::FailingAllocator tracked, untracked;
  scratch_allocator scratch;
  scratch.init_host(callbacks_of(tracked), callbacks_of(untracked));
  for (unsigned i = 0; i < 65; ++i) ASSERT_NE(scratch.alloc(24), nullptr);
  // The 65th block does not fit the first array's 64 entries, so a larger array replaces it; were
  // the old one kept, 67 would be live below.
  EXPECT_EQ(scratch.capacity(), 128u);
  EXPECT_EQ(tracked.live(), 66u);  // The blocks and the tracking array.
  void* own = scratch.alloc_untracked(40);
  ASSERT_NE(own, nullptr);
  scratch.reset();
  EXPECT_EQ(scratch.tracked_count(), 0u);
  EXPECT_EQ(scratch.capacity(), 128u);
  EXPECT_EQ(tracked.live(), 1u);
  EXPECT_EQ(untracked.live(), 1u);  // Untracked blocks outlive a reset.
  scratch.free_untracked(own);
  scratch.term();
  EXPECT_EQ(tracked.live(), 0u);
  EXPECT_EQ(untracked.live(), 0u);
}

TEST(ScratchAllocator, LeavesNoBlockUntrackedWhenTheArrayCannotGrow) {
  // The 65th block comes first, then the larger array, which fails.
  test::FailingAllocator tracked(1 + 64 + 1 + 1), untracked;
  scratch_allocator scratch;
  scratch.init_host(callbacks_of(tracked), callbacks_of(untracked));
  for (unsigned i = 0; i < 64; ++i) ASSERT_NE(scratch.alloc(8), nullptr);
  EXPECT_EQ(scratch.alloc(8), nullptr);
  EXPECT_EQ(scratch.tracked_count(), 64u);
  // The first array and its 64 blocks: the 65th block was already allocated, so it must be freed
  // before null is returned.
  EXPECT_EQ(tracked.live(), 65u);
  scratch.term();
  EXPECT_EQ(tracked.live(), 0u);
}

TEST(ScratchAllocator, GpuMemoryGoesBackWithAReset) {
  TestContext context;
  test::FailingAllocator tracked, untracked;
  scratch_allocator scratch;
  ASSERT_EQ(scratch.init(*context, callbacks_of(tracked), callbacks_of(untracked), true), Result::Ok);
  uint64_t first = scratch.alloc_gpu(100, 64);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(first % 64, 0u);
  uint64_t second = scratch.alloc_gpu(8, 1);
  EXPECT_GE(second, first + 100);
  *reinterpret_cast<uint8_t*>(second) = 7;
  scratch.flush();
  scratch.reset();
  // The same request gets the same address again, which shows that the reset rewound the GPU
  // memory.
  EXPECT_EQ(scratch.alloc_gpu(100, 64), first);

  scratch_allocator host_only;
  host_only.init_host(callbacks_of(tracked), callbacks_of(untracked));
  EXPECT_EQ(host_only.alloc_gpu(16, 16), 0u);
}

}  // namespace
}  // namespace quor::vulkan
