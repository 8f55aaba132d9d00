#include "vulkan/src/resources/shader_code_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

class ShaderCodeCache : public ::testing::Test {
 protected:
  shader_code_cache& cache() { return *backend.binary_cache; }
  // What the test's uploads added: a device holds the code of its prebuilt programs from the start.
  size_t added_entries() { return cache().entry_count() - prebuilt_entries; }

  shader_code_entry* upload(const std::vector<uint8_t>& code) {
    Result result = Result::BadInput;
    shader_code_entry* entry = cache().upload(content_key_of(code), code, result);
    EXPECT_EQ(result, Result::Ok);
    return entry;
  }

  static std::vector<uint8_t> gpu_copy(const shader_code_entry& entry, size_t size) {
    cmem_mapping mapping;
    EXPECT_EQ(cmem_gpu_map(entry.memory, mapping), Result::Ok);
    return {mapping.data, mapping.data + size};
  }

  test::OpenDevice device;
  const size_t prebuilt_entries = device->binary_cache->entry_count();
  device_backend& backend = *device;
};

// Pipelines of the same code share one GPU copy, which lives until the last of them lets it go.
TEST_F(ShaderCodeCache, SameCodeIsUploadedOnceAndCounted) {
  const std::vector<uint8_t> code = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const content_key key = content_key_of(code);
  EXPECT_EQ(cache().find(key), nullptr);
  shader_code_entry* first = upload(code);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->address() % (1u << shader_code_cache::kCodeAlignmentLog2), 0u);
  EXPECT_EQ(gpu_copy(*first, code.size()), code);

  shader_code_entry* found = cache().find(key);
  EXPECT_EQ(found, first);
  // A second upload of the same code, as from a thread that missed meanwhile, gets the first copy.
  shader_code_entry* again = upload(code);
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->references.load(), 3);
  EXPECT_EQ(added_entries(), 1u);

  shader_code_entry_release(found);
  shader_code_entry_release(again);
  EXPECT_EQ(cache().find(key), first);
  shader_code_entry_release(first);
  shader_code_entry_release(first);
  EXPECT_EQ(added_entries(), 0u);
  EXPECT_EQ(cache().find(key), nullptr);

  // Once gone, the code is uploaded again.
  shader_code_entry* later = upload(code);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(gpu_copy(*later, code.size()), code);
  shader_code_entry_release(later);
  shader_code_entry_release(nullptr);
}

TEST_F(ShaderCodeCache, DifferentCodeHasEntriesOfItsOwn) {
  shader_code_entry* one = upload({1, 2, 3});
  shader_code_entry* two = upload({3, 2, 1});
  ASSERT_TRUE(one && two);
  EXPECT_NE(one, two);
  EXPECT_NE(one->address(), two->address());
  EXPECT_EQ(added_entries(), 2u);
  shader_code_entry_release(one);
  shader_code_entry_release(two);
}

}  // namespace
}  // namespace quor::vulkan
