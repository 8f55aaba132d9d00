// The program that joins a secondary command buffer's jobs to a view of the primary, run on the simulator over a
// hand-made table of entries and compared with a model of its contract: each entry's word takes the view's value of
// the entry's kind, entries of no kind are passed over, and no other word changes.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

constexpr uint32_t kUntouched = 0x5a5a5a5a;

// What the table of entries makes of the words, by the contract.
std::vector<uint32_t> model(std::vector<uint32_t> words, const std::vector<link_entry>& entries,
                            const link_view_record& view, uint64_t base) {
  for (uint32_t n = 0; n < view.entry_count; ++n) {
    const link_entry& entry = entries[n];
    if (to_underlying(entry.value) >= kLinkValues || entry.first_word + entry.words > 2) continue;
    const uint64_t value = view.values[to_underlying(entry.value)];
    for (uint32_t word = 0; word < entry.words; ++word)
      words[(entry.address - base) / sizeof(uint32_t) + word] = uint32_t(value >> (32 * (entry.first_word + word)));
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
    const uint32_t word_count = 6 * c.entries + 2;
    std::span<uint32_t> words = machine.allocate<uint32_t>(word_count);
    std::ranges::fill(words, kUntouched);
    const uint64_t base = test::InternalProgramMachine::address_of(words);
    // The parts of a value that an entry takes: all of it, either half, and one that reaches past its end.
    constexpr std::pair<uint16_t, uint16_t> kParts[] = {{0, 2}, {0, 1}, {1, 1}, {1, 2}};
    std::vector<link_entry> table(c.entries);
    for (uint32_t n = 0; n < c.entries; ++n) {
      // Three words apart, from the end, so that neither order nor neighbours tell.
      table[n].address = base + (word_count - 2 - 3 * n) * sizeof(uint32_t);
      table[n].value = link_value((n * c.kind_step) % (kLinkValues + 2));
      std::tie(table[n].first_word, table[n].words) = kParts[n / 2 % std::size(kParts)];
    }
    link_view_record view{.values = {0x1122334455667788, 0x123456789abc0, 0xfedcba9876543210},
                          .entry_count = c.counted};
    const std::vector<uint32_t> expected = model(std::vector<uint32_t>(words.begin(), words.end()), table, view, base);

    std::vector<uint64_t> arguments(2);
    arguments[to_underlying(link_view_binding::view)] = machine.upload_one(view);
    arguments[to_underlying(link_view_binding::entries)] = machine.upload(std::span<const link_entry>(table));
    ASSERT_EQ(machine.run(internal_program::LINK_VIEW_DEFAULT, {1, 1, 1}, {.arguments = arguments}), "");
    EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.end()), expected);
  }
}

}  // namespace
}  // namespace quor::vulkan
