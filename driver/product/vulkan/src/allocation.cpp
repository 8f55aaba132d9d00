/*
 * Serves the driver's host allocations through small records of two functions, user data and a
 * scope, so that callers need not know whether the application, a device's heap or the C library
 * stands behind them. A record is chosen first, the application's functions before a fallback, and
 * then passed to the helpers that allocate and release. Memory has to go back through a record
 * with the same source. The system functions also share one pointer that can redirect them.
 */
#include "vulkan/src/allocation.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "cmem/heap.h"
#include "vulkan/src/device.h"

namespace quor::vulkan {
namespace {

void* heap_allocate(void* heap, size_t size, size_t alignment, VkSystemAllocationScope) {
  return cmem_heap_alloc(*static_cast<cmem_heap*>(heap), size, std::max(alignment, kHeapAlignment));
}

void heap_free(void*, void* memory) { cmem_heap_free(memory); }

std::atomic<const VkAllocationCallbacks*> system_route{nullptr};

}  // namespace

void* system_allocate(void*, size_t size, size_t alignment, VkSystemAllocationScope scope) {
  // The acquire pairs with the release in route_system_allocations, so the callbacks' fields are
  // visible along with the pointer. Only the pointer is kept, so the structure must outlive the
  // route.
  if (const VkAllocationCallbacks* route = system_route.load(std::memory_order_acquire)) {
    return route->pfnAllocation(route->pUserData, size, alignment, scope);
  }
  void* memory = nullptr;
  // posix_memalign refuses alignments smaller than a pointer, so a string's 1 becomes 8 on a
  // 64-bit platform.
  return posix_memalign(&memory, std::max(alignment, sizeof(void*)), size) == 0 ? memory : nullptr;
}

void system_free(void*, void* memory) {
  // The route is read afresh, so a block must be freed under the route that allocated it.
  if (const VkAllocationCallbacks* route = system_route.load(std::memory_order_acquire)) {
    return route->pfnFree(route->pUserData, memory);
  }
  std::free(memory);
}

void route_system_allocations(const VkAllocationCallbacks* callbacks) {
  system_route.store(callbacks, std::memory_order_release);
}

allocation_callbacks system_callbacks(VkSystemAllocationScope scope) {
  return {system_allocate, system_free, nullptr, scope};
}

allocation_callbacks heap_callbacks(cmem_heap& heap) { return {heap_allocate, heap_free, &heap, kInternalScope}; }

allocation_callbacks callbacks_or(const VkAllocationCallbacks* callbacks, VkSystemAllocationScope scope,
                                  const allocation_callbacks& fallback) {
  // Callbacks without an allocation function count as none, which keeps a chosen record's
  // functions callable.
  if (callbacks && callbacks->pfnAllocation) {
    return {callbacks->pfnAllocation, callbacks->pfnFree, callbacks->pUserData, scope};
  }
  allocation_callbacks chosen = fallback;
  chosen.scope = scope;
  return chosen;
}

allocation_callbacks choose_allocator(const device& owner, const VkAllocationCallbacks* callbacks,
                                      VkSystemAllocationScope scope) {
  return callbacks_or(callbacks, scope, owner.default_allocator());
}

void* allocate(const allocation_callbacks& callbacks, size_t size, size_t alignment) {
  if (size == 0) return nullptr;
  return callbacks.allocate(callbacks.user_data, size, alignment, callbacks.scope);
}

void* allocate_zeroed(const allocation_callbacks& callbacks, size_t size, size_t alignment) {
  void* memory = allocate(callbacks, size, alignment);
  if (memory) std::memset(memory, 0, size);
  return memory;
}

void release(const allocation_callbacks& callbacks, void* memory) {
  if (memory) callbacks.free(callbacks.user_data, memory);
}

}  // namespace quor::vulkan
