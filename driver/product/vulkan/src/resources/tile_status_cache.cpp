/*
 * Keeps one user-counted GPU memory area for each key in a dictionary. A get either finds the
 * entry and adds a user, or allocates, clears and inserts a new one under the same lock, so two
 * threads that ask for one new key cannot both make an area. A release takes a user away and frees
 * the entry at zero. Start must come before the first get and stop after the last use, since stop
 * destroys the cache together with its mutex.
 */
#include "vulkan/src/resources/tile_status_cache.h"

#include <cstring>

#include "vulkan/src/resources/device_backend.h"

namespace quor::vulkan {
namespace {

// Ahead of each of the dictionary's blocks: the device whose callbacks made it.
constexpr size_t kBlockHeader = sizeof(device_backend*);

// Also cleans up after make_entry fails halfway, so the entry's memory may not have been allocated
// when this runs.
void free_entry(device_backend& device, tile_status_entry* entry) {
  memory_object_release(entry->memory);
  destroy(device.device_callbacks, entry);
}

Result make_entry(device_backend& device, uint32_t width, uint32_t height, tile_status_entry*& made) {
  auto* entry = create<tile_status_entry>(device.device_callbacks);
  if (!entry) return Result::OutOfMemory;
  entry->area = tile_status_area_size(width, height);
  Result result = device_memory_alloc(device, memory_allocator_kind::coherent, entry->area.size, kTileStatusAlignment,
                                      entry->memory);
  cmem_mapping mapping;
  // Each step runs only while the result is still good, so the one block below undoes them all. A
  // map that succeeds without an address is turned into OutOfMemory, because the memset needs a
  // pointer.
  if (!failed(result)) result = memory_object_map(entry->memory, 0, kTileStatusHeaderBytes, mapping);
  if (!failed(result) && !mapping.data) result = Result::OutOfMemory;
  if (failed(result)) {
    free_entry(device, entry);
    return result;
  }
  std::memset(mapping.data, 0, kTileStatusHeaderBytes);
  // The zeros come from the CPU, so they must be synced while the mapping still exists, and before
  // any caller learns the address.
  cmem_mapping_sync_range_to_gpu(mapping, mapping.data, kTileStatusHeaderBytes);
  cmem_mapping_unmap(mapping);
  made = entry;
  return Result::Ok;
}

}  // namespace

void* tile_status_cache_alloc(void* device, size_t size) {
  auto& owner = *static_cast<device_backend*>(device);
  auto* block = static_cast<uint8_t*>(allocate(owner.device_callbacks, size + kBlockHeader, kObjectAlignment));
  if (!block) return nullptr;
  // The free callback receives nothing but the pointer, so the block itself has to remember its
  // device.
  std::memcpy(block, &device, kBlockHeader);
  return block + kBlockHeader;
}

void tile_status_cache_free(void* memory) {
  if (!memory) return;
  uint8_t* block = static_cast<uint8_t*>(memory) - kBlockHeader;
  device_backend* owner;
  std::memcpy(&owner, block, kBlockHeader);
  release(owner->device_callbacks, block);
}

Result tile_status_cache_init(tile_status_cache& cache, device_backend& device) {
  cache.device = &device;
  cutils_ptrdict_init(cache.entries, {&device, tile_status_cache_alloc, tile_status_cache_free});
  return Result::Ok;
}

void tile_status_cache_term(tile_status_cache& cache) {
  std::lock_guard lock(cache.mutex);
  cutils_ptrdict_iter entries = cutils_ptrdict_iter_init(cache.entries);
  void* value;
  // Entries go whatever their user count is. The dictionary is only read during the walk and is
  // torn down after it, so the iterator stays valid.
  while (!failed(cutils_ptrdict_iter_next(entries, nullptr, &value)))
    free_entry(*cache.device, static_cast<tile_status_entry*>(value));
  cutils_ptrdict_term(cache.entries);
}

Result device_tile_status_get(tile_status_cache& cache, uintptr_t key, format_id, uint32_t width, uint32_t height,
                              uint64_t& address) {
  std::lock_guard lock(cache.mutex);
  if (auto* entry = cutils_ptrdict_find<tile_status_entry>(cache.entries, key)) {
    ++entry->users;
    address = entry->memory.address;
    return Result::Ok;
  }
  tile_status_entry* entry = nullptr;
  TRY(make_entry(*cache.device, width, height, entry));
  // An entry that did not get into the dictionary can be reached by nobody else, so it is freed
  // here.
  if (Result result = cutils_ptrdict_insert(cache.entries, key, entry); failed(result)) {
    free_entry(*cache.device, entry);
    return result;
  }
  entry->users = 1;
  address = entry->memory.address;
  return Result::Ok;
}

void tile_status_cache_release(tile_status_cache& cache, uintptr_t key) {
  std::lock_guard lock(cache.mutex);
  auto* entry = cutils_ptrdict_find<tile_status_entry>(cache.entries, key);
  // With two users the first release leaves 1 and returns; the second reaches 0 and goes on. The
  // key is removed before the entry is freed, so the dictionary does not keep a dead pointer.
  if (!entry || --entry->users > 0) return;
  cutils_ptrdict_remove(cache.entries, key);
  free_entry(*cache.device, entry);
}

Result tile_status_cache_start(device_backend& device) {
  device.tile_status_cache = create<tile_status_cache>(device.device_callbacks);
  if (!device.tile_status_cache) return Result::OutOfMemory;
  return tile_status_cache_init(*device.tile_status_cache, device);
}

void tile_status_cache_stop(device_backend& device) {
  if (!device.tile_status_cache) return;
  tile_status_cache_term(*device.tile_status_cache);
  destroy(device.device_callbacks, device.tile_status_cache);
  // Clearing the pointer makes a second stop return at once.
  device.tile_status_cache = nullptr;
}

}  // namespace quor::vulkan
