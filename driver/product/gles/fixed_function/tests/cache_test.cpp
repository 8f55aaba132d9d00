#include <gtest/gtest.h>

#include "gles/fixed_function/state.h"

namespace quor {
namespace {

struct Entry {
  int key;
};
using Cache = gles1_cache<Entry>;

const Entry* find(Cache& cache, uint32_t hash, int key) {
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

// Entries go least recently used first, and one that an equal hash shadowed goes without taking the hash along.
TEST(FixedFunctionCache, DropsTheLeastRecentlyUsedAndKeepsTheHashOfTheNewer) {
  Cache cache;
  cache.insert(7, {-1});
  cache.insert(7, {-2});
  for (int key = 0; cache.size() < Cache::kCapacity; ++key) cache.insert(100 + key, {key});
  ASSERT_NE(find(cache, 7, -2), nullptr);
  ASSERT_NE(find(cache, 100, 0), nullptr);

  cache.insert(1000, {1000});
  EXPECT_NE(find(cache, 7, -2), nullptr) << "the shadowed entry went, and its hash still finds the other";
  cache.insert(1001, {1001});
  EXPECT_EQ(cache.size(), Cache::kCapacity);
  EXPECT_EQ(find(cache, 101, 1), nullptr) << "the least recently used went next";
  for (int key : {0, 2, 1000, 1001}) EXPECT_NE(find(cache, key < 1000 ? 100 + key : key, key), nullptr) << key;
}

}  // namespace
}  // namespace quor
