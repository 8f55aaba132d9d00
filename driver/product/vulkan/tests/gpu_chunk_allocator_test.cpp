/*
 * Checks how GPU memory is handed out front to back from fixed-size chunks and how chunks are
 * given back. Each allocation extends the caller's range, which holds every chunk it runs into
 * until it is released. A chunk that no range holds is freed, except that the last one stays for
 * reuse.
 */
#include "vulkan/src/resources/gpu_chunk_allocator.h"

#include <gtest/gtest.h>

#include "cctx/tests/test_context.h"

namespace quor::vulkan {
namespace {

using Chunks = gpu_chunk_allocator;

class ChunkAllocator : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(chunks.init(*context), Result::Ok); }
  void TearDown() override { chunks.term(); }

  // Works because a chunk starts at a multiple of its size.
  uint64_t chunk_of(uint64_t address) { return align_down(address, Chunks::kChunkBytes); }

  TestContext context;
  Chunks chunks;
};

TEST_F(ChunkAllocator, RangesThatShareAChunkBothHoldIt) {
  gpu_chunk_range a, b;
  uint64_t first = chunks.alloc(100, 16, a);
  uint64_t second = chunks.alloc(100, 64, b);
  // Range a now reaches across b's bytes in the same chunk, which is fine since ranges hold
  // chunks, not bytes.
  uint64_t third = chunks.alloc(8, 8, a);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(first % 16, 0u);
  EXPECT_EQ(second % 64, 0u);
  EXPECT_GE(second, first + 100);
  EXPECT_GE(third, second + 100);
  EXPECT_EQ(chunk_of(first), chunk_of(third));
  chunks.release(a);
  EXPECT_TRUE(a.empty());
  // Still held by b: the next allocation continues behind it.
  gpu_chunk_range c;
  EXPECT_GT(chunks.alloc(8, 8, c), third);
  chunks.release(b);
  chunks.release(c);
  // Nobody holds the only chunk: it starts again from its beginning.
  gpu_chunk_range d;
  EXPECT_EQ(chunks.alloc(100, 16, d), first);
  EXPECT_EQ(chunks.chunk_count(), 1u);
  chunks.release(d);
}

TEST_F(ChunkAllocator, ARangeHoldsEveryChunkThatItRunsInto) {
  gpu_chunk_range spanning;
  // Leaves 8 usable bytes, too few for the 16 asked for next.
  uint64_t start = chunks.alloc(Chunks::kUsableBytes - 8, 8, spanning);
  ASSERT_NE(start, 0u);
  // A few bytes short: a new chunk, and the rest of the old one stays unused.
  uint64_t second = chunks.alloc(16, 8, spanning);
  uint64_t third = chunks.alloc(Chunks::kUsableBytes, 8, spanning);
  ASSERT_NE(third, 0u);
  EXPECT_NE(chunk_of(second), chunk_of(start));
  EXPECT_NE(chunk_of(third), chunk_of(second));
  // One range covers all three chunks, from the first allocation to the end of the last.
  EXPECT_EQ(spanning.start, start);
  EXPECT_EQ(spanning.end, third + Chunks::kUsableBytes);
  EXPECT_EQ(chunks.chunk_count(), 3u);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(third);
  bytes[0] = 1;
  Chunks::flush(spanning);
  chunks.release(spanning);
  EXPECT_EQ(chunks.chunk_count(), 1u);
}

TEST_F(ChunkAllocator, UnusedChunksBehindAHeldOneAreFreed) {
  gpu_chunk_range old_range, middle, newest;
  ASSERT_NE(chunks.alloc(Chunks::kUsableBytes, 8, old_range), 0u);
  ASSERT_NE(chunks.alloc(Chunks::kUsableBytes, 8, middle), 0u);
  ASSERT_NE(chunks.alloc(64, 8, newest), 0u);
  ASSERT_EQ(chunks.chunk_count(), 3u);
  chunks.release(middle);
  // The middle chunk goes at once, although an older one is still held.
  EXPECT_EQ(chunks.chunk_count(), 2u);
  chunks.release(old_range);
  EXPECT_EQ(chunks.chunk_count(), 1u);
  chunks.release(newest);
  // The chunk in use stays even when nobody holds it.
  EXPECT_EQ(chunks.chunk_count(), 1u);
}

TEST_F(ChunkAllocator, RefusesWhatNoChunkCanHold) {
  gpu_chunk_range range;
  EXPECT_EQ(chunks.alloc(Chunks::kUsableBytes + 1, 8, range), 0u);
  // The header leaves the first aligned place of a fresh chunk 0x100 bytes in.
  EXPECT_EQ(chunks.alloc(Chunks::kUsableBytes, 0x100, range), 0u);
  EXPECT_EQ(chunks.alloc(64, 2 * Chunks::kChunkBytes, range), 0u);
  // Refused allocations leave the range untouched, so there is nothing to release.
  EXPECT_TRUE(range.empty());
  // The largest size that fits at this alignment: it starts 0x100 bytes in and ends with the
  // chunk.
  EXPECT_NE(chunks.alloc(Chunks::kChunkBytes - 0x100, 0x100, range), 0u);
  chunks.release(range);
}

}  // namespace
}  // namespace quor::vulkan
