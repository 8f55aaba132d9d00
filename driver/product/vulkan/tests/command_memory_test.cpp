/*
 * Checks how command memory hands out host bytes, GPU bytes, heap blocks and chunk parts. A
 * command allocates for the largest size it may need, moves the cursors in its command_allocation
 * past what it wrote, and commits, which lets the next command start where the cursors stopped.
 * The fixture's run does all three steps, and tests call it in sequence and compare the returned
 * start addresses with the state of the regions. Finish and reset end such a sequence and close
 * the regions.
 */
#include "vulkan/src/commands/command_memory.h"

#include <gtest/gtest.h>

#include "vulkan/src/resources/job_state.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

// TearDown frees the memory before gtest destroys the members, so the device outlives the memory
// made from it.
class CommandMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    memory = make_command_memory(*device, system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    ASSERT_NE(memory, nullptr);
  }
  void TearDown() override { free_command_memory(*memory); }

  // One command: request, write `written` bytes of each region, commit.
  command_allocation run(const command_memory_request& request, uint32_t host_written = 0, uint32_t gpu_written = 0) {
    command_allocation allocation{.memory = memory};
    EXPECT_EQ(command_memory_allocate(allocation, request), Result::Ok);
    // Copied before the cursors move, so the caller gets the start addresses while the commit sees
    // the ends. With the default counts of 0 the whole request is given back, and the same request
    // made again starts at the same address.
    command_allocation start = allocation;
    allocation.host += host_written;
    allocation.gpu += gpu_written;
    command_memory_commit_allocation(allocation);
    return start;
  }

  test::OpenDevice device;
  command_memory* memory = nullptr;
};

TEST_F(CommandMemory, AnEmptyRequestReservesNothing) {
  command_allocation allocation = run({});
  EXPECT_EQ(allocation.host, nullptr);
  EXPECT_EQ(allocation.gpu, nullptr);
  EXPECT_FALSE(memory->host_region.is_open());
  EXPECT_FALSE(memory->gpu_region.is_open());
}

TEST_F(CommandMemory, CommandsFollowOneAnotherAndGiveBackWhatTheyDidNotWrite) {
  // 40 of the 100 host bytes and 128 of the 256 GPU bytes are kept. Both are multiples of the
  // second request's alignments, 8 and 64, so the second command starts there without padding.
  command_allocation first =
      run({.host_bytes = 100, .host_alignment = 8, .gpu_bytes = 256, .gpu_alignment = 64}, 40, 128);
  ASSERT_NE(first.host, nullptr);
  ASSERT_NE(first.gpu, nullptr);
  EXPECT_EQ(gpu_address_of(first.gpu) % 4096, 0u);
  EXPECT_NE(first.gpu_chunk, nullptr);
  command_allocation second = run({.host_bytes = 8, .host_alignment = 8, .gpu_bytes = 16, .gpu_alignment = 64});
  EXPECT_EQ(second.host, first.host + 40);
  EXPECT_EQ(second.gpu, first.gpu + 128);
  EXPECT_EQ(memory->gpu_region.chunk_count, 1u);
}

TEST_F(CommandMemory, GpuBytesAreZeroed) {
  command_allocation first = run({.gpu_bytes = 64, .gpu_alignment = 16});
  // The first command kept nothing, so the second gets the same 64 bytes. Making them dirty in
  // between shows that the allocation clears them, not that a fresh chunk happened to be zero.
  std::memset(first.gpu, 0xff, 64);
  command_allocation again = run({.gpu_bytes = 64, .gpu_alignment = 16});
  EXPECT_EQ(again.gpu, first.gpu);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(again.gpu[i], 0) << i;
}

// Unfilled bytes lie behind the filled ones and keep what they held; the commit ends behind those placed.
TEST_F(CommandMemory, UnfilledBytesFollowTheFilledOnesAsTheyWere) {
  command_allocation first = run({.gpu_bytes = 256, .gpu_alignment = 64});
  std::memset(first.gpu, 0xff, 256);
  command_allocation again{.memory = memory};
  // Bytes 0 to 63 are the filled part and 64 to 191 the unfilled part, over bytes that the
  // previous request left at 0xff.
  ASSERT_EQ(command_memory_allocate(again, {.gpu_bytes = 64, .gpu_alignment = 64, .gpu_unfilled_bytes = 128}),
            Result::Ok);
  ASSERT_EQ(again.gpu, first.gpu);
  ASSERT_EQ(again.gpu_unfilled, first.gpu + 64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(again.gpu[i], 0) << i;
  for (int i = 64; i < 192; ++i) ASSERT_EQ(first.gpu[i], 0xff) << i;
  place_gpu_bytes(again, 16, 16);
  place_unfilled_gpu_bytes(again, 16, 32);
  command_memory_commit_allocation(again);
  command_allocation next = run({.gpu_bytes = 16, .gpu_alignment = 16});
  // The 32 unfilled bytes were placed from byte 64 on, so the commit ends at 64 + 32 = 96, not at
  // the 16 filled bytes and not at the reserved 192.
  EXPECT_EQ(next.gpu, first.gpu + 96);
}

// A request that the current chunk cannot hold opens a chunk of its own size or the chunk size, whichever is larger;
// the rest of the old chunk is not used again.
TEST_F(CommandMemory, ChunksAreAsLargeAsTheirRequests) {
  struct Case {
    uint32_t first, second, expected_chunk;
    bool gpu;
  };
  const Case cases[] = {
      {1000, 100, kHostChunkBytes, false},
      {1000, 2000, 2000, false},
      {kCommandChunkBytes - 8, 64, kCommandChunkBytes, true},
      {64, kCommandChunkBytes + 4096, kCommandChunkBytes + 4096, true},
  };
  for (const Case& c : cases) {
    // Without the reset, the count of 2 below would include the chunks of the cases before.
    command_memory_reset(*memory, false);
    const command_memory_request first = c.gpu ? command_memory_request{.gpu_bytes = c.first, .gpu_alignment = 8}
                                               : command_memory_request{.host_bytes = c.first, .host_alignment = 8};
    command_memory_request second = first;
    (c.gpu ? second.gpu_bytes : second.host_bytes) = c.second;
    // The first request is written in full, so only the rest of its chunk remains: in the third
    // case 8 bytes, too few for the 64 that follow.
    run(first, c.gpu ? 0 : c.first, c.gpu ? c.first : 0);
    command_allocation next = run(second);
    const command_region& region = c.gpu ? memory->gpu_region : memory->host_region;
    EXPECT_EQ(region.chunk_count, 2u) << c.first << " then " << c.second;
    // The second command kept nothing, so after its commit the whole new chunk remains and the
    // cursor is back at its start.
    EXPECT_EQ(region.remaining, c.expected_chunk) << c.first << " then " << c.second;
    EXPECT_EQ(region.cursor, gpu_address_of(c.gpu ? next.gpu : next.host));
  }
}

TEST_F(CommandMemory, AlignmentThatLeavesNoRoomOpensAChunk) {
  run({.host_bytes = kHostChunkBytes - 4, .host_alignment = 8}, kHostChunkBytes - 4);
  // 4 bytes remain, which an 8-byte alignment uses up.
  command_allocation next = run({.host_bytes = 4, .host_alignment = 8});
  // By size alone the 4 bytes would fit into the 4 that remain, so the padding has to be counted
  // before the comparison.
  EXPECT_EQ(memory->host_region.chunk_count, 2u);
  EXPECT_EQ(gpu_address_of(next.host) % 8, 0u);
}

TEST_F(CommandMemory, FinishClosesTheRegionsAndKeepsTheChunks) {
  command_allocation first = run({.host_bytes = 64, .host_alignment = 8, .gpu_bytes = 64, .gpu_alignment = 64}, 64, 64);
  first.gpu[0] = 7;
  // Each request is as large as a whole chunk and the first chunk has 64 bytes in use, so all five
  // open a chunk: 1 + 5 = 6.
  for (int chunk = 0; chunk < 5; ++chunk)
    run({.gpu_bytes = kCommandChunkBytes, .gpu_alignment = 64}, 0, kCommandChunkBytes);
  EXPECT_EQ(memory->gpu_region.chunk_count, 6u);
  EXPECT_EQ(command_memory_finish(*memory), Result::Ok);
  EXPECT_FALSE(memory->gpu_region.is_open());
  EXPECT_EQ(memory->gpu_region.chunk_count, 0u);
  // The next recording starts in a fresh chunk and the earlier one's data stays.
  command_allocation next = run({.gpu_bytes = 64, .gpu_alignment = 64});
  EXPECT_NE(next.gpu, first.gpu);
  EXPECT_EQ(first.gpu[0], 7);
}

TEST_F(CommandMemory, HeapChunkAndSizeClassParts) {
  command_allocation allocation = run(
      {.heap_bytes = 300, .heap_alignment = 256, .size_class_mask = 1u << 3, .chunk_bytes = 96, .chunk_alignment = 32});
  EXPECT_TRUE(allocation.heap_block);
  EXPECT_EQ(allocation.heap_block.address % 256, 0u);
  EXPECT_NE(allocation.chunk_address, 0u);
  EXPECT_EQ(allocation.chunk_address % 32, 0u);
  EXPECT_FALSE(memory->chunk_range.empty());
  // Bit 3 of the mask is recorded in the job state of the device, not in the command memory.
  EXPECT_TRUE(device->job_state->size_classes[3]);
  command_memory_reset(*memory, true);
  EXPECT_TRUE(memory->chunk_range.empty());
}

// Sticky pages are protected memory, which this platform lacks: the request fails, and what it reserved before them
// stays until the reset.
TEST_F(CommandMemory, AFailedPartKeepsTheEarlierOnes) {
  command_allocation allocation{.memory = memory};
  EXPECT_EQ(command_memory_allocate(allocation, {.host_bytes = 16, .host_alignment = 8, .sticky_bytes = 4097}),
            Result::OutOfMemory);
  EXPECT_NE(allocation.host, nullptr);
  EXPECT_EQ(memory->sticky_first, nullptr);
  EXPECT_EQ(allocation.sticky_address, 0u);
  // The cursors have not moved, so this commit after a failed request gives the 16 host bytes
  // back.
  command_memory_commit_allocation(allocation);
  command_memory_reset(*memory, false);
  EXPECT_FALSE(memory->host_region.is_open());
}

TEST_F(CommandMemory, CallbacksServeFromTheHostAllocatorAndFreeNothing) {
  const allocation_callbacks callbacks = command_memory_callbacks(*memory);
  EXPECT_EQ(callbacks.scope, kInternalScope);
  void* record = allocate(callbacks, 40, 16);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(gpu_address_of(record) % 16, 0u);
  release(callbacks, record);
  // If release gave the bytes back, this request could get the same address again.
  EXPECT_NE(allocate(callbacks, 40), record);
}

// Byte counts add up, alignments take the larger value and the mask is a union: 8 + 16 = 24 host
// bytes, 128 out of 64 and 128, and 1 | 4 = 5. What one side leaves out counts as 0, so
// chunk_bytes is 0 + 12.
TEST(CommandMemoryRequest, PartsCombineWordByWord) {
  command_memory_request a{.host_bytes = 8,
                           .host_alignment = 8,
                           .gpu_bytes = 64,
                           .gpu_alignment = 64,
                           .gpu_unfilled_bytes = 8,
                           .size_class_mask = 1,
                           .chunk_alignment = 4};
  const command_memory_request b{.host_bytes = 16,
                                 .host_alignment = 4,
                                 .gpu_bytes = 32,
                                 .gpu_alignment = 128,
                                 .gpu_unfilled_bytes = 24,
                                 .size_class_mask = 4,
                                 .chunk_bytes = 12,
                                 .chunk_alignment = 16};
  a.combine(b);
  EXPECT_EQ(a.host_bytes, 24u);
  EXPECT_EQ(a.host_alignment, 8u);
  EXPECT_EQ(a.gpu_bytes, 96u);
  EXPECT_EQ(a.gpu_alignment, 128u);
  EXPECT_EQ(a.gpu_unfilled_bytes, 32u);
  EXPECT_EQ(a.size_class_mask, 5u);
  EXPECT_EQ(a.chunk_bytes, 12u);
  EXPECT_EQ(a.chunk_alignment, 16u);
}

}  // namespace
}  // namespace quor::vulkan
