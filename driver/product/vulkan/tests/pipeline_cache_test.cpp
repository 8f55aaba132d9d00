#include "vulkan/src/resources/pipeline_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vulkan/tests/failing_allocator.h"

namespace quor::vulkan {
namespace {

using Bytes = std::vector<uint8_t>;

allocation_callbacks callbacks_of(test::FailingAllocator& memory) {
  return callbacks_or(memory.callbacks(), VK_SYSTEM_ALLOCATION_SCOPE_CACHE, {});
}

pipeline_cache_header test_header(uint8_t uuid_byte) {
  pipeline_cache_header header{};
  header[0] = kPipelineCacheHeaderSize;
  header[4] = VK_PIPELINE_CACHE_HEADER_VERSION_ONE;
  header.back() = uuid_byte;
  return header;
}

const pipeline_cache_header kHeader = test_header(1);

struct Cache {
  explicit Cache(const allocation_callbacks& callbacks, std::span<const uint8_t> initial = {}) {
    EXPECT_EQ(pipeline_cache::create(callbacks, kHeader, initial, cache), VK_SUCCESS);
  }
  ~Cache() { pipeline_cache::destroy(cache); }

  void store(std::string_view key, const Bytes& data) { cache->store_interface().store(key, data); }
  Bytes lookup(std::string_view key) {
    Bytes data(cache->store_interface().load(key, {}));
    if (data.empty()) return data;
    EXPECT_EQ(cache->store_interface().load(key, data), data.size());
    return data;
  }
  Bytes saved() {
    size_t size = 0;
    EXPECT_EQ(cache->get_data(kHeader, &size, nullptr), VK_SUCCESS);
    Bytes bytes(size);
    EXPECT_EQ(cache->get_data(kHeader, &size, bytes.data()), VK_SUCCESS);
    return bytes;
  }

  pipeline_cache* cache = nullptr;
};

Bytes blob(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// What an application does: save a cache, load the bytes into a new one, and find every blob under its key. The
// loaded entries count no uses, so the copy saves to the same bytes in the same order.
TEST(PipelineCache, SavedDataRestoresEveryEntry) {
  test::FailingAllocator memory;
  Cache first(callbacks_of(memory));
  first.store("three", blob(40, 3));
  first.store("one", blob(8, 1));
  first.store("two", blob(0, 2));
  first.lookup("three");
  Bytes saved = first.saved();
  EXPECT_EQ(saved.size(), kPipelineCacheHeaderSize + 3 * 24 + 6 + 4 + 4 + 40 + 8);

  Cache second(callbacks_of(memory), saved);
  EXPECT_EQ(second.cache->entry_count(), 3u);
  EXPECT_EQ(second.lookup("three"), blob(40, 3));
  EXPECT_EQ(second.lookup("one"), blob(8, 1));
  EXPECT_EQ(second.cache->store_interface().load("two", {}), 0u);
  EXPECT_EQ(Cache(callbacks_of(memory), saved).saved(), saved);

  Cache other_device(callbacks_of(memory), {});
  pipeline_cache::destroy(other_device.cache);
  ASSERT_EQ(pipeline_cache::create(callbacks_of(memory), test_header(2), saved, other_device.cache), VK_SUCCESS);
  EXPECT_EQ(other_device.cache->entry_count(), 0u);
}

// Saved bytes come from outside. Whatever an entry's head claims, the loader reads only what it was given, and an
// entry that does not fit, or whose key is not text of its stated length, ends the load with the entries before it.
TEST(PipelineCache, ABadEntryEndsTheLoad) {
  test::FailingAllocator memory, loads;
  Cache source(callbacks_of(memory));
  source.store("first", blob(16, 1));
  source.store("second", blob(16, 2));
  Bytes saved = source.saved();
  const size_t second = kPipelineCacheHeaderSize + 24 + 6 + 16;

  // Every cut loads the whole entries before it.
  for (size_t length = 0; length <= saved.size(); ++length) {
    SCOPED_TRACE(length);
    Bytes cut(saved.begin(), saved.begin() + length);  // Its own allocation, so that a read past it is seen.
    Cache loaded(callbacks_of(loads), cut);
    size_t whole = length < second ? 0 : length < saved.size() ? 1 : 2;
    EXPECT_EQ(loaded.cache->entry_count(), length < kPipelineCacheHeaderSize ? 0 : whole);
  }

  auto put_u64 = [](Bytes& bytes, size_t offset, uint64_t value) { std::memcpy(&bytes[offset], &value, 8); };
  struct Corruption {
    const char* name;
    size_t offset;  // From the start of the second entry.
    uint64_t value;
  };
  const Corruption corruptions[] = {
      {"no key", 0, 0},
      {"a key longer than the data", 0, 1000},
      {"a key length that wraps", 0, ~uint64_t{0}},
      {"a key without its zero", 0, 3},
      {"data past the end", 8, 17},
      {"data that wraps the sum", 8, ~uint64_t{0} - 6},
  };
  for (const Corruption& corruption : corruptions) {
    SCOPED_TRACE(corruption.name);
    Bytes bad = saved;
    put_u64(bad, second + corruption.offset, corruption.value);
    Cache loaded(callbacks_of(loads), bad);
    EXPECT_EQ(loaded.cache->entry_count(), 1u);
    EXPECT_EQ(loaded.lookup("first"), blob(16, 1));
  }

  // A key as long as a key can be loads; one longer does not, nor an empty one, which no store makes.
  for (size_t key_length : {size_t{0}, pipeline_cache_entry::kMaxKeyLength, pipeline_cache_entry::kMaxKeyLength + 1}) {
    Bytes bytes(kHeader.begin(), kHeader.end());
    bytes.resize(kPipelineCacheHeaderSize + 24 + key_length + 1, 'k');
    put_u64(bytes, kPipelineCacheHeaderSize, key_length + 1);
    put_u64(bytes, kPipelineCacheHeaderSize + 8, 0);
    bytes.back() = 0;
    Cache loaded(callbacks_of(loads), bytes);
    EXPECT_EQ(loaded.cache->entry_count(),
              key_length != 0 && key_length <= pipeline_cache_entry::kMaxKeyLength ? 1u : 0u);
  }
  EXPECT_EQ(loads.live(), 0u);
}

TEST(PipelineCache, LookupsCountUsesAndStoresReplace) {
  test::FailingAllocator memory;
  Cache cache(callbacks_of(memory));
  cache.store("key", blob(100, 1));
  cache.store("key", blob(10, 2));
  EXPECT_EQ(cache.cache->entry_count(), 1u);
  EXPECT_EQ(cache.cache->total_size(), 24u + 4 + 10);
  EXPECT_EQ(cache.lookup("key"), blob(10, 2));

  Bytes small(4);
  EXPECT_EQ(cache.cache->store_interface().load("key", small), 0u);
  EXPECT_EQ(cache.cache->store_interface().load("absent", small), 0u);
  cache.store("empty", {});
  EXPECT_EQ(cache.cache->store_interface().load("empty", small), 0u);

  // "key" has been used twice, "other" once more, so "other" is saved first.
  cache.store("other", blob(10, 3));
  for (int i = 0; i < 3; ++i) cache.lookup("other");
  Bytes saved = cache.saved();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&saved[kPipelineCacheHeaderSize + 24])), "other");
  uint64_t use_count;
  std::memcpy(&use_count, &saved[kPipelineCacheHeaderSize + 16], 8);
  EXPECT_EQ(use_count, 0u);
}

// Only whole entries are written, most used first, and the first that does not fit ends the writing.
TEST(PipelineCache, AShortBufferKeepsTheMostUsedEntries) {
  test::FailingAllocator memory;
  Cache cache(callbacks_of(memory));
  cache.store("large", blob(200, 1));
  cache.store("small", blob(4, 2));
  cache.lookup("large");

  struct Case {
    size_t size;
    VkResult result;
    size_t written;
  };
  const size_t large = 24 + 6 + 200, small = 24 + 6 + 4;
  const Case cases[] = {
      {31, VK_INCOMPLETE, 0},
      {32, VK_INCOMPLETE, 32},
      {32 + small, VK_INCOMPLETE, 32},  // The smaller entry behind the large one is not tried.
      {32 + large, VK_INCOMPLETE, 32 + large},
      {32 + large + small, VK_SUCCESS, 32 + large + small},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.size);
    Bytes bytes(test.size);
    size_t size = test.size;
    EXPECT_EQ(cache.cache->get_data(kHeader, &size, bytes.data()), test.result);
    EXPECT_EQ(size, test.written);
  }
}

TEST(PipelineCache, MergingReplacesEntriesOfTheSameKey) {
  test::FailingAllocator memory;
  Cache destination(callbacks_of(memory)), first(callbacks_of(memory)), second(callbacks_of(memory));
  destination.store("shared", blob(8, 1));
  first.store("shared", blob(12, 2));
  second.store("own", blob(4, 3));
  pipeline_cache* sources[] = {first.cache, second.cache};
  EXPECT_EQ(destination.cache->merge({}), VK_SUCCESS);
  EXPECT_EQ(destination.cache->merge(sources), VK_SUCCESS);
  EXPECT_EQ(destination.cache->entry_count(), 2u);
  EXPECT_EQ(destination.lookup("shared"), blob(12, 2));
  EXPECT_EQ(destination.lookup("own"), blob(4, 3));
  EXPECT_EQ(destination.cache->total_size(), 24u + 7 + 12 + 24 + 4 + 4);
}

// Failing each allocation in turn: creation reports it and leaves nothing behind, and a store leaves the cache as
// it was.
TEST(PipelineCache, RunningOutOfMemoryLeavesNothingBehind) {
  test::FailingAllocator source_memory;
  Cache source(callbacks_of(source_memory));
  for (int i = 0; i < 40; ++i) source.store("key" + std::to_string(i), blob(i, i));
  Bytes saved = source.saved();

  for (int fail_at = 1;; ++fail_at) {
    test::FailingAllocator memory(fail_at);
    pipeline_cache* cache = nullptr;
    VkResult result = pipeline_cache::create(callbacks_of(memory), kHeader, saved, cache);
    if (result != VK_SUCCESS) {
      EXPECT_EQ(result, VK_ERROR_OUT_OF_HOST_MEMORY);
      EXPECT_EQ(memory.live(), 0u) << fail_at;
      continue;
    }
    EXPECT_EQ(cache->entry_count(), 40u);
    int before = memory.allocations();
    cache->store_interface().store("new", blob(8, 1));
    bool store_fails = fail_at > before && fail_at <= memory.allocations();
    EXPECT_EQ(cache->entry_count(), store_fails ? 40u : 41u);
    pipeline_cache::destroy(cache);
    EXPECT_EQ(memory.live(), 0u);
    if (memory.allocations() < fail_at) break;
  }
}

}  // namespace
}  // namespace quor::vulkan
