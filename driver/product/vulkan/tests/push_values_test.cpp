// Push-value templates filled at record time, baked at creation when they hold immediates alone, and the thread
// storage that a job's stacks take.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vulkan/src/commands/push_values.h"
#include "vulkan/src/commands/thread_storage.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/scratch_allocator.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

// Fills a table of the given size from three fixed sources: eight bytes, one with a null pointer
// and no length, and four bytes. The table starts as 0xee, so a byte that no entry wrote stays
// recognisable.
std::vector<uint8_t> filled(std::vector<push_value_entry> entries, size_t size) {
  const uint8_t first[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t second[] = {0xa0, 0xa1, 0xa2, 0xa3};
  const push_source sources[] = {{first, sizeof(first)}, {nullptr, 0}, {second, sizeof(second)}};
  std::vector<uint8_t> table(size, 0xee);
  push_values_fill(entries, table.data(), table.size(), sources);
  return table;
}

TEST(PushValues, EachEntryCopiesItsSourceOrStoresItsImmediate) {
  struct Case {
    const char* what;
    push_value_entry entry;
    std::vector<uint8_t> expected;
  };
  // An entry reads as source or immediate kind, then source offset or immediate value, then table
  // offset and size. {2, 1, 3, 2} takes two bytes from offset 1 of the third source, a1 a2, to
  // table bytes 3 and 4. Bytes missing from a source become zero, while a write that passes the
  // table's end is cut short: at offset 6 of 8, only two of four bytes land.
  const Case cases[] = {
      {"words", {0, 4, 0, 4}, {5, 6, 7, 8, 0xee, 0xee, 0xee, 0xee}},
      {"bytes at odd places", {2, 1, 3, 2}, {0xee, 0xee, 0xee, 0xa1, 0xa2, 0xee, 0xee, 0xee}},
      {"32-bit immediate", {kPushImmediate32, 7, 4, 4}, {0xee, 0xee, 0xee, 0xee, 7, 0, 0, 0}},
      {"16-bit immediate", {kPushImmediate16, 0x1234, 2, 2}, {0xee, 0xee, 0x34, 0x12, 0xee, 0xee, 0xee, 0xee}},
      {"beyond its source", {0, 6, 0, 4}, {7, 8, 0, 0, 0xee, 0xee, 0xee, 0xee}},
      {"a source without memory", {1, 0, 0, 4}, {0, 0, 0, 0, 0xee, 0xee, 0xee, 0xee}},
      {"a source that is not given", {9, 0, 4, 4}, {0xee, 0xee, 0xee, 0xee, 0, 0, 0, 0}},
      {"beyond the table", {0, 0, 6, 4}, {0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(filled({c.entry}, 8), c.expected) << c.what;
}

TEST(PushValues, ATemplateOfImmediatesIsBakedAtItsSpan) {
  scratch_allocator scratch;
  const allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  scratch.init_host(callbacks, callbacks);
  // The entries cover table bytes 8 to 11 and 18 to 19, so the baked span starts at 8 and is 20 -
  // 8 = 12 bytes long.
  const push_value_entry immediates[] = {{kPushImmediate32, 7, 8, 4}, {kPushImmediate16, 9, 18, 2}};
  stage_facts facts;
  facts.push_template = immediates;
  stage_program program;
  ASSERT_EQ(push_values_bake(program, facts, scratch), Result::Ok);
  ASSERT_NE(program.baked, nullptr);
  EXPECT_EQ(program.baked_offset, 8u);
  EXPECT_EQ(program.baked_size, 12u);
  // The gap between the entries is zeroed, and the 9 sits at 18 - 8 = 10, relative to the span and
  // not to the table.
  const uint8_t expected[12] = {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0};
  EXPECT_EQ(std::memcmp(program.baked, expected, sizeof(expected)), 0);
  // A template that reads a source is walked at each dispatch.
  const push_value_entry mixed[] = {immediates[0], {10, 0, 0, 8}};
  facts.push_template = mixed;
  // A fresh program, so that a null baked pointer can't be confused with the earlier result. One
  // entry with a source is enough to prevent baking, and that still counts as Ok.
  stage_program walked;
  ASSERT_EQ(push_values_bake(walked, facts, scratch), Result::Ok);
  EXPECT_EQ(walked.baked, nullptr);
}

TEST(ThreadStorage, SmallClassesShareTheDevicesAreasAndLargeOnesHaveTheirOwn) {
  test::OpenDevice device;
  const job_state& state = *device->job_state;
  struct Case {
    uint32_t bytes;
    uint8_t size_class;
    bool shared;
  };
  // The class is the exponent of the smallest power of two that holds the bytes: 16 gives 4, 32768
  // gives 15, and one byte more gives 16, the first class here without a shared area.
  const Case cases[] = {{1, 0, true}, {16, 4, true}, {32768, 15, true}, {32769, 16, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(thread_storage_class(c.bytes), c.size_class) << c.bytes;
    const command_memory_request request = thread_storage_request(storage_target::heap, c.bytes, state, true);
    // A job uses one way or the other: a shared class sets its mask bit and takes no heap bytes,
    // while an own area leaves the mask empty and pays for the area plus kOwnStorageAlignment.
    EXPECT_EQ(request.size_class_mask, c.shared ? 1u << c.size_class : 0u) << c.bytes;
    EXPECT_EQ(request.heap_bytes, c.shared ? 0u : thread_storage_bytes(state, c.size_class) + kOwnStorageAlignment)
        << c.bytes;
    // A protected job never shares, and takes its area from kept pages.
    const command_memory_request kept = thread_storage_request(storage_target::sticky, c.bytes, state, false);
    EXPECT_EQ(kept.size_class_mask, 0u);
    EXPECT_EQ(kept.sticky_bytes, thread_storage_bytes(state, c.size_class) + kOwnStorageAlignment);
  }
  // No stacks means no storage, which differs from class 0, the class of a single byte.
  EXPECT_EQ(thread_storage_request(storage_target::heap, 0, state, true).heap_bytes, 0u);
}

}  // namespace
}  // namespace quor::vulkan
