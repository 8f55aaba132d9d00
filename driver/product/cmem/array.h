#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "cmem/heap.h"

namespace quor {

// A growable array on a heap. Whatever can grow it reports OutOfMemory and then leaves it unchanged.
template <typename T>
class cmem_array {
 public:
  // Growth doubles the capacity, but by no more than this many elements.
  static constexpr size_t kNoGrowthLimit = SIZE_MAX;

  cmem_array() = default;
  explicit cmem_array(cmem_heap& heap) : heap_(&heap) {}
  cmem_array(cmem_array&& other) noexcept { swap(other); }
  cmem_array& operator=(cmem_array&& other) noexcept {
    cmem_array(std::move(other)).swap(*this);
    return *this;
  }
  ~cmem_array() {
    clear();
    cmem_heap_free(items_);
  }

  [[nodiscard]] Result reserve(size_t wanted, size_t growth_limit = kNoGrowthLimit) {
    if (wanted <= capacity_) return Result::Ok;
    size_t capacity = capacity_ + std::max(wanted - capacity_, std::min(capacity_, growth_limit));
    if (capacity > SIZE_MAX / sizeof(T)) return Result::OutOfMemory;
    auto* items = static_cast<T*>(cmem_heap_alloc(*heap_, capacity * sizeof(T), alignof(T)));
    if (!items) return Result::OutOfMemory;
    std::uninitialized_move_n(items_, count_, items);
    std::destroy_n(items_, count_);
    cmem_heap_free(std::exchange(items_, items));
    capacity_ = capacity;
    return Result::Ok;
  }

  [[nodiscard]] Result push_back(T item) {
    TRY(reserve(count_ + 1));
    new (items_ + count_++) T(std::move(item));
    return Result::Ok;
  }

  // New elements are value-initialised.
  [[nodiscard]] Result resize(size_t count) {
    TRY(reserve(count));
    if (count > count_)
      std::uninitialized_value_construct(end(), items_ + count);
    else
      std::destroy(items_ + count, end());
    count_ = count;
    return Result::Ok;
  }

  void pop_back() { std::destroy_at(items_ + --count_); }
  void erase(T* position) {
    std::move(position + 1, end(), position);
    pop_back();
  }
  // Keeps the storage.
  void clear() { std::destroy_n(items_, std::exchange(count_, 0)); }

  size_t size() const { return count_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return count_ == 0; }
  T* data() const { return items_; }
  T* begin() const { return items_; }
  T* end() const { return items_ + count_; }
  T& operator[](size_t index) const { return items_[index]; }
  T& back() const { return items_[count_ - 1]; }

  void swap(cmem_array& other) noexcept {
    std::swap(heap_, other.heap_);
    std::swap(items_, other.items_);
    std::swap(count_, other.count_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  cmem_heap* heap_ = nullptr;
  T* items_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

template <typename T>
[[nodiscard]] Result cmem_array_init(cmem_array<T>& array, cmem_heap& heap, size_t capacity = 0) {
  array = cmem_array<T>(heap);
  return array.reserve(capacity);
}

template <typename T>
[[nodiscard]] Result cmem_array_reserve(cmem_array<T>& array, size_t wanted, size_t growth_limit) {
  return array.reserve(wanted, growth_limit);
}

template <typename T>
void cmem_array_term(cmem_array<T>& array) {
  array = {};
}

}  // namespace quor
