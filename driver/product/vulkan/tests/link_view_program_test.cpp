// The program that joins a secondary command buffer's jobs to a view of the primary, run on the simulator over a
// hand-made table of entries and compared with a model of its contract: each entry's word takes the view's value of
// the entry's kind, entries of no kind are passed over, and no other word changes.
#include <gtest/gtest.h>

#include <vector>

#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

constexpr uint64_t kUntouched = 0x5a5a5a5a5a5a5a5a;

// What the table of entries makes of the words, by the contract.
std::vector<uint64_t> model(std::vector<uint64_t> words, const std::vector<link_entry>& entries,
                            const link_view_record& view, uint64_t base) {
  for (uint32_t n = 0; n < view.entry_count; ++n) {
    const link_entry& entry = entries[n];
    if (to_underlying(entry.value) < kLinkValues)
      words[(entry.address - base) / sizeof(uint64_t)] = view.values[to_underlying(entry.value)];
  }
  return words;
}

TEST(LinkViewProgram, EachEntrysWordTakesTheViewsValue) {
  struct Case {
    const char* name;
    uint32_t entries;
    uint32_t counted;  // The record's count, which may be below the table's size.
    uint32_t kind_step;
  };
  const Case cases[] = {
      {"none", 4, 0, 1},
      {"one of each kind", 3, 3, 1},
      {"more entries than threads", 150, 150, 1},
      {"kinds past the last are passed over", 40, 40, 2},
      {"only the counted entries", 20, 7, 1},
  };
  test::InternalProgramMachine machine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t word_count = 2 * c.entries + 1;
    std::span<uint64_t> words = machine.allocate<uint64_t>(word_count);
    std::ranges::fill(words, kUntouched);
    const uint64_t base = test::InternalProgramMachine::address_of(words);
    std::vector<link_entry> table(c.entries);
    for (uint32_t n = 0; n < c.entries; ++n) {
      // Every other word, from the end, so that neither order nor neighbours tell.
      table[n].address = base + (word_count - 1 - 2 * n) * sizeof(uint64_t);
      table[n].value = link_value((n * c.kind_step) % (kLinkValues + 2));
    }
    link_view_record view{.values = {0x1122334455667788, 0x123456789abc0, 0xfedcba9876543210},
                          .entry_count = c.counted};
    const std::vector<uint64_t> expected = model(std::vector<uint64_t>(words.begin(), words.end()), table, view, base);

    std::vector<uint64_t> arguments(2);
    arguments[to_underlying(link_view_binding::view)] = machine.upload_one(view);
    arguments[to_underlying(link_view_binding::entries)] = machine.upload(std::span<const link_entry>(table));
    ASSERT_EQ(machine.run(internal_program::LINK_VIEW_DEFAULT, {1, 1, 1}, {.arguments = arguments}), "");
    EXPECT_EQ(std::vector<uint64_t>(words.begin(), words.end()), expected);
  }
}

}  // namespace
}  // namespace quor::vulkan
