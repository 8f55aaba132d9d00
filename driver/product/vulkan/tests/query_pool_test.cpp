/*
 * Checks query pools on an opened device: their layout for each query type tried, and what the
 * host reads back. The fixture creates pools through query_pool_init and writes query memory
 * directly through the mapping, in place of a GPU. query_pool_get_results then turns that memory
 * into values, availability words and a VkResult. Events attached to the slots stand for submitted
 * work and matter only to reads that wait.
 */
#include "vulkan/src/resources/query_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vulkan/src/entry/query_entries.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

constexpr VkQueryResultFlags k64 = VK_QUERY_RESULT_64_BIT;
constexpr VkQueryResultFlags kAvailability = VK_QUERY_RESULT_WITH_AVAILABILITY_BIT;
constexpr VkQueryResultFlags kPartial = VK_QUERY_RESULT_PARTIAL_BIT;

class QueryPools : public ::testing::Test {
 protected:
  // This body runs before the members are destroyed, so the pools are released while the device is
  // still open.
  ~QueryPools() override {
    for (query_pool* pool : pools) {
      query_pool_destroy(*pool);
      delete pool;
    }
  }

  // The pool joins the list before it is initialised, so the destructor also cleans up one whose
  // initialisation failed. Pools are allocated singly, so a returned reference stays valid when
  // later calls grow the list.
  query_pool& make(VkQueryType type, uint32_t count) {
    auto* pool = new query_pool(system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    pools.push_back(pool);
    EXPECT_EQ(query_pool_init(*pool, backend, type, count), Result::Ok);
    return *pool;
  }

  // Writes as the GPU would.
  static void put(query_pool& pool, uint32_t query, uint64_t offset, uint64_t value) {
    std::memcpy(pool.mapping.data + pool.stride * query + offset, &value, sizeof(value));
  }

  // Must be declared before backend, which is initialised from it.
  test::OpenDevice device;
  device_backend& backend = *device;
  std::vector<query_pool*> pools;
};

TEST_F(QueryPools, EachTypeTakesItsStride) {
  const uint32_t cores = gpu_core_count(backend);
  ASSERT_GT(cores, 0u);
  struct Case {
    VkQueryType type;
    query_type internal;
    uint64_t stride;
  };
  // Occlusion takes 64 bytes plus 8 for each core, rounded up to a multiple of 64: one core needs
  // 72 and gets 128. A stream's 24 bytes are two values and an availability word. The types with
  // stride 0 still initialise, but without memory.
  const Case cases[] = {
      {VK_QUERY_TYPE_OCCLUSION, query_type::occlusion, (64 + 8 * cores + 63) / 64 * 64},
      {VK_QUERY_TYPE_TIMESTAMP, query_type::timestamp, 8},
      {VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT, query_type::transform_feedback_stream, 24},
      {VK_QUERY_TYPE_PIPELINE_STATISTICS, query_type::pipeline_statistics, 0},
      {VK_QUERY_TYPE_PERFORMANCE_QUERY_KHR, query_type::other, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.type);
    const query_pool& pool = make(test.type, 3);
    EXPECT_EQ(pool.type, test.internal);
    EXPECT_EQ(pool.stride, test.stride);
    EXPECT_EQ(pool.memory.size, test.stride * 3);
  }
  // A pool of no queries is valid and has neither slots nor memory.
  const query_pool& empty = make(VK_QUERY_TYPE_OCCLUSION, 0);
  EXPECT_EQ(empty.slots, nullptr);
  EXPECT_EQ(empty.memory.size, 0u);
}

// An occlusion query sums its cores' counters once available; unavailable queries are written only when partial
// results are asked for, and a 32-bit result saturates.
TEST_F(QueryPools, ResultsFollowAvailabilityAndWidth) {
  query_pool& pool = make(VK_QUERY_TYPE_OCCLUSION, 2);
  const uint32_t cores = gpu_core_count(backend);
  put(pool, 0, kOcclusionAvailabilityOffset, 1);
  for (uint32_t core = 0; core < cores; ++core) put(pool, 0, kOcclusionCountersOffset + 8 * core, 5);

  std::vector<uint64_t> wide(4, 0xAA);
  EXPECT_EQ(query_pool_get_results(pool, 0, 2, wide.data(), 16, k64 | kAvailability), VK_NOT_READY);
  // Query 1 is unavailable: its value keeps the old 0xAA, but its availability word is still
  // written as 0.
  EXPECT_EQ(wide, (std::vector<uint64_t>{5u * cores, 1, 0xAA, 0}));
  EXPECT_EQ(query_pool_get_results(pool, 0, 2, wide.data(), 16, k64 | kPartial), VK_SUCCESS);
  // The partial read replaces 0xAA with the sum so far, here 0, and succeeds although query 1 is
  // not available.
  EXPECT_EQ(wide[2], 0u);
  // Only the queries in the range count, so the unavailable query 1 doesn't affect this result.
  EXPECT_EQ(query_pool_get_results(pool, 0, 1, wide.data(), 8, k64), VK_SUCCESS);

  put(pool, 1, kOcclusionAvailabilityOffset, 1);
  // The low 32 bits of this value are zero, so plain truncation would give 0 where saturation
  // gives 0xFFFFFFFF.
  put(pool, 1, kOcclusionCountersOffset, uint64_t{1} << 32);
  std::vector<uint32_t> narrow(4);
  EXPECT_EQ(query_pool_get_results(pool, 0, 2, narrow.data(), 8, kAvailability), VK_SUCCESS);
  EXPECT_EQ(narrow, (std::vector<uint32_t>{5u * cores, 1, 0xFFFFFFFF, 1}));

  // A host reset makes the range unavailable.
  query_pool_reset(pool, 1, 1);
  EXPECT_EQ(query_pool_get_results(pool, 0, 2, narrow.data(), 8, kAvailability), VK_NOT_READY);
  // The previous read left a 1 here, so the 0 shows that the word was written again after the
  // reset.
  EXPECT_EQ(narrow[3], 0u);
}

TEST_F(QueryPools, StreamsGiveTwoValuesAndTimestampsTheirOwn) {
  query_pool& streams = make(VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT, 1);
  put(streams, 0, 0, 7);
  put(streams, 0, 8, 9);
  std::vector<uint64_t> out(3);
  // The values are already in memory, but without the availability word the stream is not ready.
  EXPECT_EQ(query_pool_get_results(streams, 0, 1, out.data(), 24, k64 | kAvailability), VK_NOT_READY);
  put(streams, 0, kTransformFeedbackAvailabilityOffset, 1);
  EXPECT_EQ(query_pool_get_results(streams, 0, 1, out.data(), 24, k64 | kAvailability), VK_SUCCESS);
  EXPECT_EQ(out, (std::vector<uint64_t>{7, 9, 1}));

  query_pool& timestamps = make(VK_QUERY_TYPE_TIMESTAMP, 1);
  // A timestamp's value is its own availability: zero reads as not ready, and any other value,
  // such as 1234 below, as the result.
  EXPECT_EQ(query_pool_get_results(timestamps, 0, 1, out.data(), 8, k64), VK_NOT_READY);
  put(timestamps, 0, 0, 1234);
  EXPECT_EQ(query_pool_get_results(timestamps, 0, 1, out.data(), 8, k64), VK_SUCCESS);
  EXPECT_EQ(out[0], 1234u);

  // Types without memory read as unavailable.
  query_pool& statistics = make(VK_QUERY_TYPE_PIPELINE_STATISTICS, 1);
  EXPECT_EQ(query_pool_get_results(statistics, 0, 1, out.data(), 8, k64 | kAvailability), VK_NOT_READY);
  // The stream's second value, 9, was still in this element, so the 0 is a freshly written
  // availability word.
  EXPECT_EQ(out[1], 0u);
}

// A wait reads the result of the work last submitted for the query; a failed one loses the device.
TEST_F(QueryPools, AWaitFollowsThePendingWork) {
  query_pool& pool = make(VK_QUERY_TYPE_TIMESTAMP, 2);
  // Both timestamps are nonzero and so available in memory; the differences between the reads
  // below come from the events alone.
  put(pool, 0, 0, 1);
  put(pool, 1, 0, 1);
  RefPtr<cmar_event> done = cmar_event_create(*backend.context);
  RefPtr<cmar_event> failed = cmar_event_create(*backend.context);
  ASSERT_TRUE(done && failed);
  // Both events are signalled before any read, so the waits below have nothing left to block on.
  cmar_event_signal(*done, EventStatus::Complete);
  cmar_event_signal(*failed, EventStatus::Failed);
  pool.slots[0].set_pending(done.get());
  pool.slots[1].set_pending(failed.get());
  std::vector<uint64_t> out(2);
  EXPECT_EQ(query_pool_get_results(pool, 0, 1, out.data(), 8, k64 | VK_QUERY_RESULT_WAIT_BIT), VK_SUCCESS);
  // The range now reaches slot 1, and its failed event outweighs the valid value in memory.
  EXPECT_EQ(query_pool_get_results(pool, 0, 2, out.data(), 8, k64 | VK_QUERY_RESULT_WAIT_BIT), VK_ERROR_DEVICE_LOST);
  // Without the wait the memory alone decides.
  EXPECT_EQ(query_pool_get_results(pool, 0, 2, out.data(), 8, k64), VK_SUCCESS);
  // The slot's reference keeps the event; replacing it drops that reference.
  pool.slots[1].set_pending(nullptr);
  // With no pending event left in slot 1, the same waiting read succeeds on the value in memory.
  EXPECT_EQ(query_pool_get_results(pool, 0, 2, out.data(), 8, k64 | VK_QUERY_RESULT_WAIT_BIT), VK_SUCCESS);
}

}  // namespace
}  // namespace quor::vulkan
