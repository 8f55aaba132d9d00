// The tile status areas that images bound to one memory share: one area for each key (the memory's handle), made on
// first use and freed when its last user gives it back. Every operation takes the cache's mutex.
#pragma once

#include <cstdint>
#include <mutex>

#include "cutils/dictionary.h"
#include "vulkan/src/resources/format_table.h"
#include "vulkan/src/resources/image_layout.h"
#include "vulkan/src/resources/memory_object.h"

namespace quor::vulkan {

struct device_backend;

struct tile_status_entry {
  memory_object memory;
  uint32_t users = 0;
  tile_status_area area;
};

struct tile_status_cache {
  device_backend* device = nullptr;
  cutils_ptrdict entries;  // Key to tile_status_entry.
  std::mutex mutex;
};

Result tile_status_cache_init(tile_status_cache& cache, device_backend& device);
// Frees the areas that are still held, and the dictionary.
void tile_status_cache_term(tile_status_cache& cache);
// The dictionary's memory comes from the device's callbacks, each block headed by the device that it came from.
void* tile_status_cache_alloc(void* device, size_t size);
void tile_status_cache_free(void* memory);

// The GPU address of the area of `key`, made for the extent on first use with its header cleared; each call counts
// one user more. OutOfMemory when the entry or its memory cannot be had; nothing is then kept.
Result device_tile_status_get(tile_status_cache& cache, uintptr_t key, format_id id, uint32_t width, uint32_t height,
                              uint64_t& address);
// One user of the key's area fewer; the last frees it. An unknown key is ignored.
void tile_status_cache_release(tile_status_cache& cache, uintptr_t key);

// The device's service that makes the cache and frees it.
Result tile_status_cache_start(device_backend& device);
void tile_status_cache_stop(device_backend& device);

}  // namespace quor::vulkan
