#include "compiler/shader/lir/pointer_map.h"

#include <gtest/gtest.h>

#include <array>
#include <unordered_map>

namespace quor::lir {
namespace {

// Against the standard map, over keys next to each other in memory as records of one arena are, through the growths
// from the first slots to thousands.
TEST(PointerMap, FindsWhatWasPutThroughEveryGrowth) {
  static std::array<uint64_t, 5000> records;
  PointerMap<uint64_t, int> map;
  std::unordered_map<const uint64_t*, int> expected;
  for (size_t i = 0; i < records.size(); i += 1 + i % 3) {
    map[&records[i]] = static_cast<int>(i);
    expected[&records[i]] = static_cast<int>(i);
    ++map[&records[i / 2]];
    ++expected[&records[i / 2]];
  }
  EXPECT_EQ(map.size(), expected.size());
  for (const uint64_t& record : records) {
    const auto found = expected.find(&record);
    const int* value = map.find(&record);
    ASSERT_EQ(value != nullptr, found != expected.end()) << &record - records.data();
    if (value) {
      EXPECT_EQ(*value, found->second);
    }
  }
}

// Against the standard map cleared at each round, over rounds of many entries and of few, where the slots that the
// rounds before left stale are taken again.
TEST(RoundPointerMap, KeepsOnlyTheEntriesOfItsRound) {
  static std::array<uint64_t, 3000> records;
  RoundPointerMap<uint64_t, int> map;
  for (const size_t round_size : {size_t{2000}, size_t{3}, size_t{700}, size_t{0}, size_t{1500}, size_t{40}}) {
    map.forget_all();
    std::unordered_map<const uint64_t*, int> expected;
    const size_t offset = round_size % 7;
    for (size_t i = 0; i < round_size; ++i) {
      const uint64_t* key = &records[(i * 5 + offset) % records.size()];
      map[key] += static_cast<int>(i);
      expected[key] += static_cast<int>(i);
    }
    EXPECT_EQ(map.size(), expected.size());
    for (const uint64_t& record : records) {
      const auto found = expected.find(&record);
      const int* value = map.find(&record);
      ASSERT_EQ(value != nullptr, found != expected.end()) << round_size << " " << &record - records.data();
      if (value) {
        EXPECT_EQ(*value, found->second);
      }
    }
  }
}

TEST(PointerMap, HoldsNoNullKeyAndMakesRoomAhead) {
  PointerMap<int, int*> map;
  EXPECT_FALSE(map.contains(nullptr));
  int key = 0;
  EXPECT_EQ(map.find(&key), nullptr);
  map.reserve(100);
  map[&key] = &key;
  EXPECT_FALSE(map.contains(nullptr));
  ASSERT_TRUE(map.contains(&key));
  EXPECT_EQ(*map.find(&key), &key);
}

}  // namespace
}  // namespace quor::lir
