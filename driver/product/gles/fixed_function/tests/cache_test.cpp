#include <gtest/gtest.h>

#include "gles/fixed_function/state.h"

namespace quor {
namespace {

struct Entry {
  int key = 0;
  bool is_in_use = false;  // As a pending draw would keep it.
};
bool gles1_entry_is_in_use(const Entry& entry) { return entry.is_in_use; }
using Cache = gles1_cache<Entry>;
constexpr size_t kEntries = 16;

Entry* find(Cache& cache, uint32_t hash, int key) {
  return cache.lookup(hash, [key](const Entry& entry) { return entry.key == key; });
}

// Two keys under one hash: the later one is found, the earlier one is not taken for it.
TEST(FixedFunctionCache, AHashThatCollidesComparesTheWholeKey) {
  Cache cache;
  cache.insert(7, {1});
  cache.insert(7, {2});
  EXPECT_EQ(find(cache, 7, 1), nullptr);
  ASSERT_NE(find(cache, 7, 2), nullptr);
  EXPECT_EQ(find(cache, 7, 2)->key, 2);
}

// Entries are reused least recently used first, and one that an equal hash shadowed goes without taking the hash
// along.
TEST(FixedFunctionCache, ReusesTheLeastRecentlyUsedAndKeepsTheHashOfTheNewer) {
  Cache cache;
  cache.reserve(kEntries);
  cache.insert(7, {-1});
  cache.insert(7, {-2});
  for (int key = 0; key + 2 < int{kEntries}; ++key) cache.insert(100 + key, {key});
  ASSERT_NE(find(cache, 7, -2), nullptr);
  ASSERT_NE(find(cache, 100, 0), nullptr);

  cache.insert(1000, {1000});
  EXPECT_NE(find(cache, 7, -2), nullptr) << "the shadowed entry went, and its hash still finds the other";
  cache.insert(1001, {1001});
  EXPECT_EQ(cache.size(), kEntries) << "nothing was in use, so nothing grew";
  EXPECT_EQ(find(cache, 101, 1), nullptr) << "the least recently used went next";
  for (int key : {0, 2, 1000, 1001}) EXPECT_NE(find(cache, key < 1000 ? 100 + key : key, key), nullptr) << key;
}

// With every entry in use, a new key doubles the list and keeps them all; once they are free again, the least
// recently used is reused and the list stays as it grew.
TEST(FixedFunctionCache, GrowsWhileEveryEntryIsInUse) {
  Cache cache;
  cache.reserve(kEntries);
  for (int key = 0; key < int{kEntries}; ++key) cache.insert(key, {key, true});
  cache.insert(100, {100});
  EXPECT_EQ(cache.size(), 2 * kEntries);
  for (int key = 0; key < int{kEntries}; ++key) {
    Entry* entry = find(cache, key, key);
    ASSERT_NE(entry, nullptr) << "an entry in use was taken for a new key: " << key;
    entry->is_in_use = false;
  }
  // The 15 empty entries go first, then the one that has been used least recently: 100, found before the others.
  for (int key = 0; key + 1 < int{kEntries}; ++key) cache.insert(200 + key, {200 + key});
  EXPECT_NE(find(cache, 100, 100), nullptr);
  cache.insert(300, {300});
  EXPECT_EQ(find(cache, 0, 0), nullptr) << "the least recently used entry was reused";
  EXPECT_NE(find(cache, 100, 100), nullptr);
  EXPECT_EQ(cache.size(), 2 * kEntries);
}

}  // namespace
}  // namespace quor
