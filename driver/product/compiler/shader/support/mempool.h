// The arenas of a compile. Nothing in an arena is freed or destroyed by itself, and none is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "cutils/bits.h"

namespace quor {

using essl_alloc_function = void* (*)(uint32_t bytes);
using essl_free_function = void (*)(void* memory);

// The C library's heap, for callers that have no allocator of their own; an LLVM context's pool is fed from it.
void* contextPoolMalloc(uint32_t bytes);
void contextPoolFree(void* memory);

// Shared by all arenas of one compile: once one allocation has failed, all later ones do.
struct essl_mempool_tracker {
  essl_alloc_function alloc = contextPoolMalloc;
  essl_free_function free = contextPoolFree;
  bool out_of_memory = false;
};

struct essl_mempool;

void _essl_mempool_tracker_init(essl_mempool_tracker& tracker, essl_alloc_function alloc, essl_free_function free);

// Obtains the first block. A `block_size` of 0 means the default.
[[nodiscard]] bool _essl_mempool_init(essl_mempool& pool, size_t block_size, essl_mempool_tracker& tracker);

// Zero-filled and aligned to 8 bytes, or null.
inline void* _essl_mempool_alloc(essl_mempool& pool, size_t size);

// The same, but not filled when the current block serves it: for a record whose constructor writes every field.
inline void* _essl_mempool_alloc_unfilled(essl_mempool& pool, size_t size);

// What _essl_mempool_alloc does when the current block cannot serve the request, or an allocation has failed.
void* _essl_mempool_alloc_new_block(essl_mempool& pool, size_t size);

// Frees every block and starts again with an empty one.
[[nodiscard]] bool _essl_mempool_clear(essl_mempool& pool);

// Frees every block. May be called more than once, and with null.
void _essl_mempool_destroy(essl_mempool* pool);

// The typed members throw std::bad_alloc where _essl_mempool_alloc gives null, so that the code of a phase need not
// test each allocation. The entry point of the phase catches it.
struct essl_mempool {
  static constexpr size_t kDefaultBlockSize = 4096;
  static constexpr size_t kAlignment = 8;

  // The payload follows the header.
  struct Block {
    Block* next;
    size_t capacity;
    size_t used;  // A multiple of kAlignment, which may pass `capacity` in a block of one odd-sized request.

    void* take_unfilled(size_t size) {
      void* memory = reinterpret_cast<char*>(this + 1) + used;
      used += align_up(size, kAlignment);
      return memory;
    }
    void* take(size_t size) { return std::memset(take_unfilled(size), 0, size); }
  };

  Block* current = nullptr;
  size_t block_size = 0;
  essl_mempool_tracker* tracker = nullptr;

  essl_mempool() = default;
  essl_mempool(const essl_mempool&) = delete;
  essl_mempool& operator=(const essl_mempool&) = delete;
  ~essl_mempool() { _essl_mempool_destroy(this); }

  void* allocate(size_t size);

  // The destructor of T never runs: it may own nothing but arena memory.
  template <typename T, typename... Args>
  T* make(Args&&... args) {
    static_assert(alignof(T) <= kAlignment);
    return new (allocate(sizeof(T))) T(std::forward<Args>(args)...);
  }

  template <typename T>
  std::span<T> make_array(size_t count) {
    static_assert(alignof(T) <= kAlignment);
    if (count > UINT32_MAX) count = UINT32_MAX;  // Too large either way, but the product must not wrap.
    T* first = static_cast<T*>(allocate(count * sizeof(T)));
    std::uninitialized_default_construct_n(first, count);
    return {first, count};
  }

  template <typename T>
  std::span<T> copy_array(std::span<const T> from) {
    T* first = static_cast<T*>(allocate(from.size_bytes()));
    std::uninitialized_copy(from.begin(), from.end(), first);
    return {first, from.size()};
  }
};

// A copy of `text` in the arena, followed by a NUL. Out of memory, it throws std::bad_alloc as the typed members do.
std::string_view _essl_string_dup(essl_mempool& arena, std::string_view text);

// Inline, as every node, edge and symbol of a compile comes from here: the bump and the zeroing of a size known to the
// caller cost a few instructions.
inline void* _essl_mempool_alloc(essl_mempool& pool, size_t size) {
  essl_mempool::Block* current = pool.current;
  if (current && !pool.tracker->out_of_memory && size <= current->capacity && current->used + size <= current->capacity)
    return current->take(size);
  return _essl_mempool_alloc_new_block(pool, size);
}

inline void* _essl_mempool_alloc_unfilled(essl_mempool& pool, size_t size) {
  essl_mempool::Block* current = pool.current;
  if (current && !pool.tracker->out_of_memory && size <= current->capacity && current->used + size <= current->capacity)
    return current->take_unfilled(size);
  return _essl_mempool_alloc_new_block(pool, size);
}

inline void* essl_mempool::allocate(size_t size) {
  void* memory = _essl_mempool_alloc(*this, size);
  if (!memory) throw std::bad_alloc();
  return memory;
}

inline essl_mempool_tracker* _essl_mempool_get_tracker(const essl_mempool& pool) { return pool.tracker; }

// Lets a standard container live in an arena: `ArenaVector<Node*> nodes{pool};`
template <typename T>
struct ArenaAllocator {
  using value_type = T;
  essl_mempool* pool;

  ArenaAllocator(essl_mempool& pool) : pool(&pool) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>& other) : pool(other.pool) {}

  T* allocate(size_t count) { return static_cast<T*>(pool->allocate(count * sizeof(T))); }
  void deallocate(T*, size_t) {}
  bool operator==(const ArenaAllocator&) const = default;
};

template <typename T>
using ArenaVector = std::vector<T, ArenaAllocator<T>>;

}  // namespace quor
