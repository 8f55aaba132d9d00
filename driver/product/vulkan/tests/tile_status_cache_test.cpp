/*
 * Takes tile-status areas for two keys from an open device's cache, then releases one key step by
 * step to show that its users share one area, which goes with the last of them.
 */
#include <gtest/gtest.h>

#include "vulkan/src/resources/tile_status_cache.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

TEST(TileStatusCache, SharesOneAreaForEachKeyUntilItsLastUserLetsGo) {
  test::OpenDevice device;
  // The reference below is bound through this pointer, so a null one has to end the test here.
  ASSERT_NE(device->tile_status_cache, nullptr);
  tile_status_cache& cache = *device->tile_status_cache;
  const format_id rgba8 = format_id_of(VK_FORMAT_R8G8B8A8_UNORM);
  uint64_t first = 0, second = 0, other = 0;
  ASSERT_EQ(device_tile_status_get(cache, 7, rgba8, 100, 40, first), Result::Ok);
  ASSERT_EQ(device_tile_status_get(cache, 7, rgba8, 100, 40, second), Result::Ok);
  ASSERT_EQ(device_tile_status_get(cache, 8, rgba8, 100, 40, other), Result::Ok);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  EXPECT_EQ(first % kTileStatusAlignment, 0u);
  auto* entry = cutils_ptrdict_find<tile_status_entry>(cache.entries, 7);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->users, 2u);
  EXPECT_EQ(entry->area.size, 320u);

  // The first release takes the users from 2 to 1 and has to leave the entry; the second takes
  // them to 0 and removes it.
  tile_status_cache_release(cache, 7);
  EXPECT_TRUE(cutils_ptrdict_contains(cache.entries, 7));
  tile_status_cache_release(cache, 7);
  EXPECT_FALSE(cutils_ptrdict_contains(cache.entries, 7));
  tile_status_cache_release(cache, 99);  // Unknown: nothing changes.
  EXPECT_EQ(cutils_ptrdict_count(cache.entries), 1u);
  // Key 8 is still held: the device's teardown frees it.
}

}  // namespace
}  // namespace quor::vulkan
