// A growable array in an arena that does not keep the arena: the caller hands it over where the array grows.
//
// An `ArenaVector` keeps a pointer to its arena in each array, which the records that hold many small arrays (a node
// holds its operands) pay for in every record. This one is a pointer and two counts, 16 bytes where the vector takes
// 32. Growing doubles the room into new arena memory; the old elements stay in the arena until it goes, as a vector's
// would.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "compiler/shader/support/mempool.h"
#include "cutils/assert.h"

namespace quor {

template <typename T>
class ArenaArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "the elements are moved by copying their bytes and never destroyed");

 public:
  using value_type = T;
  using size_type = size_t;
  using iterator = T*;
  using const_iterator = const T*;

  ArenaArray() = default;
  // Copies would share the elements; an array is the one record's.
  ArenaArray(const ArenaArray&) = delete;
  ArenaArray& operator=(const ArenaArray&) = delete;

  T* data() { return elements_; }
  const T* data() const { return elements_; }
  T* begin() { return elements_; }
  T* end() { return elements_ + size_; }
  const T* begin() const { return elements_; }
  const T* end() const { return elements_ + size_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

  // Unchecked, as a vector's: a node's operands are read at every step of every pass.
  T& operator[](size_t index) { return elements_[index]; }
  const T& operator[](size_t index) const { return elements_[index]; }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  // Room for `count` elements in all. Throws std::bad_alloc when the arena has none. The room past the elements is
  // never read, so the arena need not fill it.
  void reserve(essl_mempool& arena, size_t count) {
    if (count <= capacity_) return;
    T* room = static_cast<T*>(_essl_mempool_alloc_unfilled(arena, count * sizeof(T)));
    if (!room) throw std::bad_alloc();
    std::copy(begin(), end(), room);
    elements_ = room;
    capacity_ = static_cast<uint32_t>(count);
  }
  void push_back(essl_mempool& arena, const T& value) {
    if (size_ == capacity_) reserve(arena, capacity_ ? size_t{capacity_} * 2 : 1);
    elements_[size_++] = value;
  }
  // Takes out one element; those behind it move up by one.
  T* erase(const T* position) {
    T* at = elements_ + (position - elements_);
    QUOR_ASSERT(at >= begin() && at < end());
    std::copy(at + 1, end(), at);
    --size_;
    return at;
  }
  // Keeps the first `count` elements, and the room for the next ones.
  void truncate(size_t count) {
    QUOR_ASSERT(count <= size_);
    size_ = static_cast<uint32_t>(count);
  }
  // Keeps the room for the next elements.
  void clear() { size_ = 0; }

 private:
  T* elements_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

}  // namespace quor
