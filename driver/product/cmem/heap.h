// Host memory: heaps for blocks of any size, pools for objects of one size. Both lock, and charge a usage channel.
//
// Every allocator of this component is embedded in its owner and must not move. Its destructor calls its term, which is
// harmless on one that is not initialised. Memory that is still allocated then is gone with it.
#pragma once

#include <mutex>
#include <new>
#include <utility>

#include "cmem/heap_core.h"
#include "cutils/dictionary.h"
#include "cutils/mutex.h"

namespace quor {

// What all allocators have.
struct cmem_allocator {
  cctx_context* context = nullptr;
  cutils_light_mutex mutex;
  cmem_client_ptr bookkeeping;
  cmem_client_ptr memory;
};

struct cmem_heap : cmem_heap_core, cmem_allocator {
  ~cmem_heap();
};

inline constexpr size_t kHeapAlignment = 8;

Result cmem_heap_init(cmem_heap& heap, cctx_context& context, unsigned region_size_log2, cmem_flags flags);
void cmem_heap_term(cmem_heap& heap);
// Null when memory ran out. The alignment is a power of two.
void* cmem_heap_alloc(cmem_heap& heap, size_t size, size_t alignment = kHeapAlignment);
// Finds the heap by itself. Null is ignored.
void cmem_heap_free(void* memory);

// The context's heap for whoever has none of their own.
cmem_heap& cmem_default_heap(cctx_context& context);

// Lets a dictionary live on the heap.
cutils_allocator cmem_heap_allocator(cmem_heap& heap);

struct cmem_pool : cmem_slab_core, cmem_allocator {
  ~cmem_pool();
};

// Without `MemFlag::Keep`, a pool gives back a slab of its objects when the last of them is freed, but for one empty
// slab that it keeps for the next.
Result cmem_pool_init(cmem_pool& pool, cctx_context& context, size_t object_size, cmem_flags flags);
void cmem_pool_term(cmem_pool& pool);
void* cmem_pool_alloc(cmem_pool& pool);
void cmem_pool_free(void* object);

// `new` and `delete` on a heap or a pool. Without arguments the object is value-initialised. Null when memory ran out.
template <typename T, typename... Arguments>
T* cmem_new(cmem_heap& heap, Arguments&&... arguments) {
  void* memory = cmem_heap_alloc(heap, sizeof(T), alignof(T));
  return memory ? new (memory) T(std::forward<Arguments>(arguments)...) : nullptr;
}

template <typename T>
void cmem_delete(T* object) {
  if (object) object->~T();
  cmem_heap_free(const_cast<std::remove_const_t<T>*>(object));
}

template <typename T, typename... Arguments>
T* cmem_pool_new(cmem_pool& pool, Arguments&&... arguments) {
  void* memory = cmem_pool_alloc(pool);
  return memory ? new (memory) T(std::forward<Arguments>(arguments)...) : nullptr;
}

template <typename T>
void cmem_pool_delete(T* object) {
  if (object) object->~T();
  cmem_pool_free(object);
}

struct cmem_deleter {
  template <typename T>
  void operator()(T* object) const {
    cmem_delete(object);
  }
};

// Owns an object on a heap.
template <typename T>
using cmem_ptr = std::unique_ptr<T, cmem_deleter>;

template <typename T, typename... Arguments>
cmem_ptr<T> cmem_make(cmem_heap& heap, Arguments&&... arguments) {
  return cmem_ptr<T>(cmem_new<T>(heap, std::forward<Arguments>(arguments)...));
}

}  // namespace quor
