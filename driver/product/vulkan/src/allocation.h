// Allocation callbacks, as the driver carries them: by value, with the scope that every allocation made with them is
// given.
//
// Three kinds of record exist. The application's callbacks; the system allocator, for the instance and the objects
// that an application makes without a device and without callbacks; and a device's own host heap, which every
// device-level object without callbacks of its own uses. A record's functions are never null once it is chosen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "vulkan/src/api.h"

namespace quor {
struct cmem_heap;
}

namespace quor::vulkan {

struct device;

// The scope of a record whose functions are the driver's own.
inline constexpr VkSystemAllocationScope kInternalScope = VK_SYSTEM_ALLOCATION_SCOPE_MAX_ENUM;
// Records of objects and arrays are aligned so; strings need none.
inline constexpr size_t kObjectAlignment = 8;
inline constexpr size_t kStringAlignment = 1;

struct allocation_callbacks {
  PFN_vkAllocationFunction allocate = nullptr;
  PFN_vkFreeFunction free = nullptr;
  void* user_data = nullptr;
  VkSystemAllocationScope scope = kInternalScope;

  bool has_functions() const { return allocate != nullptr; }
};
// The name under which the entry layer knows the same record.
using allocator_record = allocation_callbacks;

// Memory of the C library's allocator. Every allocation of the driver that no application callback or device heap
// serves goes through these two, so that a test can make any of them fail.
void* system_allocate(void* user_data, size_t size, size_t alignment, VkSystemAllocationScope scope);
void system_free(void* user_data, void* memory);
// Sends every allocation and free of the two above through `callbacks` from now on; null sends them back to the C
// library. For tests that fail the driver's own allocations one by one, as they fail an application's.
void route_system_allocations(const VkAllocationCallbacks* callbacks);

// The system allocator with the given scope.
allocation_callbacks system_callbacks(VkSystemAllocationScope scope);
// Over a device's host heap: the heap is the user data; alignment is the heap's own, at least 8.
allocation_callbacks heap_callbacks(cmem_heap& heap);
// The application's callbacks with the given scope, or the fallback with that scope when `callbacks` is null.
allocation_callbacks callbacks_or(const VkAllocationCallbacks* callbacks, VkSystemAllocationScope scope,
                                  const allocation_callbacks& fallback);
// The record that a device-level object uses: the application's when given, else the device's default record, each
// with the requested scope.
allocation_callbacks choose_allocator(const device& owner, const VkAllocationCallbacks* callbacks,
                                      VkSystemAllocationScope scope);

// Null when memory ran out. `size` 0 gives null without calling the application.
void* allocate(const allocation_callbacks& callbacks, size_t size, size_t alignment = kObjectAlignment);
// Zero-filled.
void* allocate_zeroed(const allocation_callbacks& callbacks, size_t size, size_t alignment = kObjectAlignment);
// Null is ignored.
void release(const allocation_callbacks& callbacks, void* memory);

// `new` and `delete` through callbacks. Null when memory ran out.
template <typename T, typename... Arguments>
T* create(const allocation_callbacks& callbacks, Arguments&&... arguments) {
  void* memory = allocate(callbacks, sizeof(T), alignof(T) > kObjectAlignment ? alignof(T) : kObjectAlignment);
  return memory ? new (memory) T(std::forward<Arguments>(arguments)...) : nullptr;
}

// Null is ignored.
template <typename T>
void destroy(const allocation_callbacks& callbacks, T* object) {
  if (!object) return;
  object->~T();
  release(callbacks, object);
}

// Arrays that a command or a creation builds for its own use live on the stack up to this many entries.
inline constexpr uint32_t kStackEntries = 16;

// An array of `count` value-initialised entries, on the stack for a few, else from the callbacks. Only the entries
// in use are made, so that a short array touches only as much of the stack as it holds.
template <typename T>
class small_array {
 public:
  small_array(const allocation_callbacks& callbacks, size_t count) : callbacks_(callbacks), count_(count) {
    if (count > kStackEntries) data_ = static_cast<T*>(allocate_zeroed(callbacks_, count * sizeof(T), alignof(T)));
    if (data_) std::uninitialized_value_construct_n(data_, count);
  }
  ~small_array() {
    if (!data_) return;
    std::destroy_n(data_, count_);
    if (data_ != on_stack()) release(callbacks_, data_);
  }
  small_array(const small_array&) = delete;
  small_array& operator=(const small_array&) = delete;

  // Null when memory ran out.
  T* data() const { return data_; }
  size_t size() const { return count_; }
  T& operator[](size_t index) const { return data_[index]; }

 private:
  T* on_stack() { return reinterpret_cast<T*>(on_stack_.data()); }

  const allocation_callbacks& callbacks_;
  size_t count_;
  alignas(T) std::array<std::byte, kStackEntries * sizeof(T)> on_stack_;
  T* data_ = on_stack();
};

}  // namespace quor::vulkan
