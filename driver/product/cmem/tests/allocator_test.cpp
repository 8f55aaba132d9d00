#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <thread>

#include "cctx/tests/test_context.h"
#include "cmem/batch.h"
#include "cmem/gpu_pool.h"
#include "cmem/linear.h"
#include "cmem/module.h"
#include "cmem/src/allocator.h"
#include "simulator/kernel/control.h"
#include "tests/background_threads.h"

namespace quor {
namespace {

constexpr MemChannel kChannel = MemChannel::Buffer;
constexpr cmem_flags kGpuMemory{kChannel, MemFlag::ReadWrite};

// Memory filled with one byte, which shows when two allocations overlap.
struct Filled {
  Filled(void* memory, size_t size, uint8_t byte) : bytes(static_cast<uint8_t*>(memory), size), byte(byte) {
    std::ranges::fill(bytes, byte);
  }
  bool is_intact() const { return size_t(std::ranges::count(bytes, byte)) == bytes.size(); }

  std::span<uint8_t> bytes;
  uint8_t byte;
};

// Runs `body` on `count` threads at once, each with a random sequence of its own.
template <typename Body>
void on_threads(unsigned count, Body body) {
  std::vector<std::jthread> threads;
  for (unsigned seed = 0; seed < count; ++seed) {
    threads.emplace_back([&body, seed] {
      std::mt19937 random(seed);
      body(random);
    });
  }
}

class Allocators : public testing::Test {
 protected:
  ~Allocators() override {
    EXPECT_EQ(charged(), 0u);
    sim::control::reset();
  }
  uint64_t charged() { return cutils_memusage_total(*context->channel(kChannel)); }

  TestContext context;
  std::mt19937 random;
};

TEST_F(Allocators, HeapBlocksAreAlignedAndApartOnManyThreads) {
  cmem_heap heap;
  ASSERT_EQ(cmem_heap_init(heap, *context, 16, {kChannel}), Result::Ok);
  on_threads(4, [&heap](std::mt19937& random) {
    std::vector<Filled> live;
    for (int step = 0; step < 4000; ++step) {
      size_t size = 1 + random() % (size_t{2} << random() % 17), alignment = size_t{8} << random() % 8;
      void* memory = cmem_heap_alloc(heap, size, alignment);
      ASSERT_EQ(reinterpret_cast<uintptr_t>(memory) % alignment, 0u);
      live.emplace_back(memory, size, step);
      if (live.size() < 50) continue;
      auto victim = live.begin() + random() % live.size();
      ASSERT_TRUE(victim->is_intact());
      cmem_heap_free(victim->bytes.data());
      live.erase(victim);
    }
  });
}

// The block freed last waits for the next allocation of its size, but never keeps a region that has nothing else.
TEST_F(Allocators, FreeingTheLastBlocksOfARegionGivesItBack) {
  struct Case {
    const char* name;
    std::vector<int> steps;  // A positive step allocates a block of that many bytes, a negative one frees block -step.
  };
  const Case cases[] = {
      {"in the order made", {64, 64, -1, -2}},
      {"in the other order", {64, 64, -2, -1}},
      {"after reusing the block set aside", {64, 64, -1, 64, -2, -3}},
      {"after an allocation of another size", {64, 64, -1, 200, -2, -3}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    cmem_heap heap;
    ASSERT_EQ(cmem_heap_init(heap, *context, 12, {kChannel}), Result::Ok);
    std::vector<void*> blocks;
    for (int step : test.steps) {
      if (step > 0) {
        blocks.push_back(cmem_heap_alloc(heap, step));
        ASSERT_NE(blocks.back(), nullptr);
        EXPECT_NE(charged(), 0u);
      } else {
        cmem_heap_free(blocks[-step - 1]);
      }
    }
    EXPECT_EQ(charged(), 0u);
  }
}

// Blocks of one size go from thread to thread through the one set aside, and blocks of another size push it out. When
// each thread holds one block at most, the region is given back and taken again all the time.
TEST_F(Allocators, HeapBlocksOfOneSizeStayApartOnManyThreads) {
  for (unsigned most_held : {3u, 1u}) {
    SCOPED_TRACE(most_held);
    cmem_heap heap;
    ASSERT_EQ(cmem_heap_init(heap, *context, 12, {kChannel}), Result::Ok);
    on_threads(8, [&heap, most_held](std::mt19937& random) {
      std::deque<Filled> live;
      for (int step = 0; step < 20000; ++step) {
        size_t size = random() % 8 ? 64 : 24;
        live.emplace_back(cmem_heap_alloc(heap, size), size, step);
        ASSERT_NE(live.back().bytes.data(), nullptr);
        if (live.size() < 1 + random() % most_held) continue;
        ASSERT_TRUE(live.front().is_intact());
        cmem_heap_free(live.front().bytes.data());
        live.pop_front();
      }
      for (Filled& block : live) cmem_heap_free(block.bytes.data());
    });

    // Two threads that freed a region's last two blocks at once may have left one of them aside, until the next call.
    cmem_heap_free(cmem_heap_alloc(heap, 64));
    EXPECT_EQ(charged(), 0u);
  }
}

TEST_F(Allocators, MarksRecycleChunksInAnyOrder) {
  cmem_linear allocator;
  ASSERT_EQ(cmem_linear_init(allocator, *context, 12, {kChannel}), Result::Ok);
  std::deque<std::pair<cmem_mark*, Filled>> work;
  for (int step = 0; step < 5000; ++step) {
    cmem_mark* mark = cmem_linear_mark(allocator);
    size_t size = 1 + random() % 3000;
    work.emplace_back(mark, Filled(cmem_linear_alloc(allocator, size), size, step));
    if (work.size() < 8) continue;
    auto done = work.begin() + random() % 3;
    ASSERT_TRUE(done->second.is_intact());
    cmem_linear_release(done->first);
    work.erase(done);
  }
  EXPECT_LT(charged(), kMiB);

  cmem_mark* mark = cmem_linear_mark(allocator);
  void* first = cmem_linear_alloc(allocator, 8);
  cmem_linear_rewind(*mark);
  EXPECT_EQ(cmem_linear_alloc(allocator, 8), first);
}

// Objects made and freed one at a time take no slab from the backing store each time; slabs beyond the one kept go
// back as they empty.
TEST_F(Allocators, APoolKeepsOneEmptySlab) {
  constexpr size_t kObjectSize = 64, kSlabsUsed = 3, kObjectsPerSlab = 64;
  cmem_pool pool;
  ASSERT_EQ(cmem_pool_init(pool, *context, kObjectSize, {kChannel}), Result::Ok);
  void* first = cmem_pool_alloc(pool);
  ASSERT_NE(first, nullptr);
  const uint64_t one_slab = charged();
  cmem_pool_free(first);
  EXPECT_EQ(charged(), one_slab);

  std::vector<void*> objects;
  for (size_t index = 0; index < kSlabsUsed * kObjectsPerSlab; ++index) objects.push_back(cmem_pool_alloc(pool));
  ASSERT_EQ(std::ranges::count(objects, nullptr), 0);
  EXPECT_GE(charged(), kSlabsUsed * one_slab);
  for (void* object : objects) cmem_pool_free(object);
  EXPECT_EQ(charged(), one_slab);
}

TEST_F(Allocators, ARetiredBatchStaysUntilItIsReleased) {
  cmem_gpu_batch allocator;
  ASSERT_EQ(cmem_gpu_batch_init(allocator, *context, 12, kGpuMemory), Result::Ok);
  std::deque<std::pair<cmem_batch_set*, Filled>> retired;
  for (int step = 0; step < 1000; ++step) {
    size_t size = 1 + random() % 20000;
    retired.emplace_back(allocator.current, Filled(cmem_batch_alloc(allocator, size, 6), size, step));
    ASSERT_TRUE(cmem_gpu_batch_begin(allocator));
    if (retired.size() < 4) continue;
    ASSERT_TRUE(retired.front().second.is_intact());
    cmem_gpu_batch_release(retired.front().first);
    retired.pop_front();
  }
  EXPECT_LT(charged(), kMiB);
}

TEST_F(Allocators, ExhaustedGpuMemoryIsAFailureThatPasses) {
  cmem_gpu_heap heap;
  ASSERT_EQ(cmem_gpu_heap_init(heap, *context, 18, kGpuMemory), Result::Ok);
  sim::control::set_memory_limit(32 * kMiB);
  cmem_gpu_handle first, second;
  ASSERT_EQ(cmem_gpu_alloc(heap, first, 20 * kMiB, 6), Result::Ok);
  EXPECT_EQ(cmem_gpu_alloc(heap, second, 20 * kMiB, 6), Result::Failure);
  cmem_gpu_free(first);
  EXPECT_EQ(cmem_gpu_alloc(heap, second, 20 * kMiB, 6), Result::Ok);
}

// A region whose memory the kernel refused to take back is offered again, so the memory is not lost to the context
// until its device file closes. Shader code has CPU windows of its own, so the kernel is asked to free it (memory at
// one address is freed by unmapping it); its region waits in the cache until data that does not fit beside it pushes
// it out. Each round fails another request of that free and of the allocations around it.
TEST_F(Allocators, MemoryWhoseFreeFailedIsFreedLater) {
  constexpr uint64_t kLimit = 32 * kMiB, kSize = 20 * kMiB;
  constexpr cmem_flags kShaderCode{kChannel, MemFlag::CpuReadWrite | MemFlag::GpuRead | MemFlag::GpuExecute};
  cmem_gpu_heap code_heap, data_heap;
  ASSERT_EQ(cmem_gpu_heap_init(code_heap, *context, 18, kShaderCode), Result::Ok);
  ASSERT_EQ(cmem_gpu_heap_init(data_heap, *context, 18, kGpuMemory), Result::Ok);
  for (unsigned request = 1;; ++request) {
    SCOPED_TRACE(request);
    sim::control::set_memory_limit(kLimit);
    cmem_gpu_handle code, data;
    ASSERT_EQ(cmem_gpu_alloc(code_heap, code, kSize, 6), Result::Ok);
    cmem_gpu_free(code);
    sim::control::fail_request(request, EIO, test::kBackgroundThreads);
    if (cmem_gpu_alloc(data_heap, data, kSize, 6) == Result::Ok) cmem_gpu_free(data);
    const bool reached = !sim::control::request_failure_is_pending();
    sim::control::reset();
    sim::control::set_memory_limit(kLimit);
    ASSERT_EQ(cmem_gpu_alloc(data_heap, data, kSize, 6), Result::Ok);
    cmem_gpu_free(data);
    if (!reached) break;
  }
}

// What the Vulkan back-end calls resetting a heap.
TEST_F(Allocators, FreeingAllOfAGpuHeapGivesEveryBlockBack) {
  cmem_gpu_heap heap;
  ASSERT_EQ(cmem_gpu_heap_init(heap, *context, 18, kGpuMemory), Result::Ok);
  sim::control::set_memory_limit(32 * kMiB);
  cmem_gpu_handle blocks[3];
  for (cmem_gpu_handle& block : blocks) ASSERT_EQ(cmem_gpu_alloc(heap, block, 8 * kMiB, 6), Result::Ok);
  cmem_gpu_handle large;
  EXPECT_EQ(cmem_gpu_alloc(heap, large, 20 * kMiB, 6), Result::Failure);
  cmem_gpu_heap_free_all(heap);
  ASSERT_EQ(cmem_gpu_alloc(heap, large, 20 * kMiB, 6), Result::Ok);
  cmem_gpu_free(large);
}

// A client that gives back all it holds and takes it again at once, as a command buffer does between two recordings,
// finds it in the cache even when it is far more than a busy driver keeps: the purge round that follows the give-back
// leaves it alone, and only memory that stays unused through a whole round is trimmed.
TEST_F(Allocators, MemoryGivenBackJustNowIsNotTrimmed) {
  constexpr unsigned kChunkLog2 = 16;
  constexpr uint64_t kChunkBytes = uint64_t{1} << kChunkLog2, kChunks = 640;  // Beyond what is always kept.
  cmem_stop_purging(*context);
  cmem_hoard& hoard = context->cmem->hoard;
  {
    HoardLock lock(hoard);
    cmem_hoard_shrink(hoard, kUnlimitedBudget);
  }
  cmem_linear linear;
  ASSERT_EQ(cmem_linear_init(linear, *context, kChunkLog2, {kChannel}), Result::Ok);
  auto record = [&] {
    for (uint64_t chunk = 0; chunk < kChunks; ++chunk) ASSERT_NE(cmem_linear_alloc(linear, kChunkBytes - 8), nullptr);
  };
  record();
  const uint64_t committed = hoard.committed_bytes;
  cmem_linear_reset(linear);
  cmem_purge_round(hoard);
  EXPECT_EQ(hoard.committed_bytes, committed);
  record();
  EXPECT_EQ(hoard.committed_bytes, committed) << "regions were made again";
  EXPECT_EQ(hoard.reclaimable_bytes, 0u);

  cmem_linear_reset(linear);
  for (int round = 0; round < 3; ++round) cmem_purge_round(hoard);
  EXPECT_LT(hoard.committed_bytes, committed) << "the excess stayed";
  cmem_linear_term(linear);
}

}  // namespace
}  // namespace quor
