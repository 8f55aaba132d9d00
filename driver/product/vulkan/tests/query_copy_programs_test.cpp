// The query copy programs, run on the simulator over hand-made query memory, against the host's own read of the same
// queries as vkGetQueryPoolResults gives it: both write the same bytes into buffers that start alike.
#include <gtest/gtest.h>

#include <memory>

#include "vulkan/src/commands/query_copy_jobs.h"
#include "vulkan/src/resources/query_pool.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

constexpr uint8_t kUntouched = 0xA5;
constexpr uint32_t kQueries = 5;
constexpr uint64_t kStride = 40;  // Room for two 64-bit values and their availability, and more.
constexpr uint64_t kBeyond32Bits = uint64_t{1} << 32;

// The core count matters to occlusion queries alone, which keep one counter for each core; the
// other types pass 0.
struct pool_case {
  query_type type;
  uint32_t cores;
};

class QueryCopyPrograms : public ::testing::TestWithParam<pool_case> {
 protected:
  // Queries 1 and 3 are unavailable; query 2 has a value beyond 32 bits.
  void fill_queries(std::span<uint8_t> memory, uint64_t stride) {
    // Queries 0, 1, 3 and 4 hold 100, 200, 400 and 500 as their base value. Unavailable occlusion
    // and stream queries keep real values too, so a copy that ignores availability shows up as a
    // difference.
    for (uint32_t query = 0; query < kQueries; ++query) {
      uint8_t* base = memory.data() + query * stride;
      const bool available = query % 2 == 0;
      const uint64_t value = query == 2 ? kBeyond32Bits + 7 : 100 * (query + 1);
      switch (GetParam().type) {
        // Each core's counter differs, so a skipped or repeated core changes the sum: with three
        // cores, query 0 adds up to 100 + 101 + 102 = 303.
        case query_type::occlusion:
          for (uint32_t core = 0; core < GetParam().cores; ++core)
            put(base + kOcclusionCountersOffset + 8 * core, value + core);
          put(base + kOcclusionAvailabilityOffset, available);
          break;
        // A timestamp has no availability word of its own; zero in its value marks it unavailable.
        case query_type::timestamp: put(base, available ? value : 0); break;
        default:
          put(base, value);
          put(base + 8, value * 3);
          put(base + kTransformFeedbackAvailabilityOffset, available);
      }
    }
  }

  // The uint64_t parameter widens the bool availability to a full eight-byte word.
  static void put(uint8_t* at, uint64_t value) { std::memcpy(at, &value, sizeof value); }

  test::InternalProgramMachine machine;
};

TEST_P(QueryCopyPrograms, WriteWhatTheHostReadsOfTheQueries) {
  const pool_case pool_kind = GetParam();
  const bool stream = pool_kind.type == query_type::transform_feedback_stream;
  const uint64_t query_bytes = query_stride(pool_kind.type, pool_kind.cores);
  std::span<uint8_t> memory = machine.allocate<uint8_t>(query_bytes * kQueries);
  fill_queries(memory, query_bytes);

  allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  query_pool pool(callbacks);
  pool.type = pool_kind.type;
  pool.count = kQueries;
  pool.stride = query_bytes;
  const std::unique_ptr<query_slot[]> slots(new query_slot[kQueries]);
  for (uint32_t query = 0; query < kQueries; ++query) {
    slots[query].type = pool_kind.type;
    slots[query].cores = pool_kind.cores;
    // The host's slots point into the same memory that the program reads, so both sides work from
    // one set of queries.
    slots[query].base = memory.data() + query * query_bytes;
  }
  pool.slots = slots.get();

  // The 64-bit flag is 1, so this steps through all values of the four low flag bits. Skipping
  // those with the wait bit, which has no counterpart in the control bits below, leaves eight
  // combinations.
  for (VkQueryResultFlags flags = 0; flags < 16; flags += VK_QUERY_RESULT_64_BIT) {
    if (flags & VK_QUERY_RESULT_WAIT_BIT) continue;
    // Starting at query 1 checks that the first query lands at the start of the destination, and
    // makes that first one unavailable.
    constexpr uint32_t kFirst = 1, kCount = kQueries - kFirst;
    std::vector<uint8_t> expected(kStride * kCount, kUntouched);
    // The return value is not needed: the range holds unavailable queries, and only the bytes
    // written are compared.
    query_pool_get_results(pool, kFirst, kCount, expected.data(), kStride, flags);

    std::span<uint8_t> output = machine.allocate<uint8_t>(kStride * kCount + 12);
    std::ranges::fill(output, kUntouched);
    std::span<uint8_t> destination = output.subspan(12, kStride * kCount);  // Within a 64-byte block.
    const query_copy_table table = query_copy_table_of(test::InternalProgramMachine::address_of(destination), kStride,
                                                       kCount, query_bytes, stream);
    // The address already includes kFirst, so the program's query 0 is the pool's query 1, in line
    // with the host's read.
    query_copy_parameters parameters{.queries = gpu_address_of(memory.data() + kFirst * query_bytes),
                                     .query_bytes = static_cast<uint32_t>(query_bytes),
                                     .alignment = 8,
                                     .cores = pool_kind.cores};
    // The sense is reversed: Vulkan flags 64-bit results, while the control word flags 32-bit
    // ones.
    if (!(flags & VK_QUERY_RESULT_64_BIT)) parameters.control |= to_underlying(query_copy_control::results_32);
    if (flags & VK_QUERY_RESULT_WITH_AVAILABILITY_BIT)
      parameters.control |= to_underlying(query_copy_control::availability);
    if (flags & VK_QUERY_RESULT_PARTIAL_BIT) parameters.control |= to_underlying(query_copy_control::partial);
    if (pool_kind.type == query_type::occlusion) parameters.control |= to_underlying(query_copy_control::occlusion);

    const uint64_t tables = machine.upload_one(table);
    // Streams have a program of their own, while occlusion and timestamps share one and are told
    // apart by the occlusion control bit.
    const auto program =
        stream ? internal_program::COPY_QUERY_RESULTS_FEEDBACK_STREAM : internal_program::COPY_QUERY_RESULTS_DEFAULT;
    ASSERT_EQ(machine.run(program, {kCount, 1, 1},
                          {.uniform_buffers = {{kInlineRecordSlot, machine.upload_one(parameters), sizeof parameters}},
                           .attribute_buffers = tables + offsetof(query_copy_table, buffer),
                           .attributes = tables + offsetof(query_copy_table, elements)}),
              "");
    // Whole strides are compared, including bytes that the host left at 0xA5. A 32-bit value
    // without availability fills 4 of its 40 bytes, and the program must leave the other 36 alone.
    EXPECT_TRUE(std::ranges::equal(destination, expected)) << "flags " << flags;
    // The 12 bytes ahead of the destination catch a write that starts too early, such as one from
    // a rounded-down address.
    EXPECT_TRUE(std::ranges::all_of(output.first(12), [](uint8_t b) { return b == kUntouched; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Pools, QueryCopyPrograms,
                         testing::Values(pool_case{query_type::occlusion, 3}, pool_case{query_type::timestamp, 0},
                                         pool_case{query_type::transform_feedback_stream, 0}),
                         [](const testing::TestParamInfo<pool_case>& info) {
                           // The returned text becomes the suffix of the test's name, which
                           // GoogleTest requires to be unique and free of spaces.
                           switch (info.param.type) {
                             case query_type::occlusion: return "Occlusion";
                             case query_type::timestamp: return "Timestamp";
                             default: return "FeedbackStream";
                           }
                         });

}  // namespace
}  // namespace quor::vulkan
