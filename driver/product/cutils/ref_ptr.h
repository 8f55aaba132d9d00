#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace quor {

// An atomic reference count that starts at one.
class RefCount {
 public:
  void retain() { count_.fetch_add(1, std::memory_order_relaxed); }
  // True for the caller that dropped the last reference.
  [[nodiscard]] bool release() { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  uint32_t count() const { return count_.load(std::memory_order_acquire); }
  // For a record that is reused after its count reached zero.
  void reset() { count_.store(1, std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> count_{1};
};

// Owns one reference to a `T`, for which argument-dependent lookup finds `ref_retain(T*)` and `ref_release(T*)`.
// Declaring those two is enough: `T` itself may be incomplete.
template <typename T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  // Takes a reference of its own.
  explicit RefPtr(T* object) : object_(object) {
    if (object_) ref_retain(object_);
  }
  // Takes over a reference that the caller holds.
  static RefPtr adopt(T* object) {
    RefPtr owner;
    owner.object_ = object;
    return owner;
  }

  RefPtr(const RefPtr& other) : RefPtr(other.object_) {}
  RefPtr(RefPtr&& other) noexcept : object_(other.leak()) {}
  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~RefPtr() { reset(); }

  void reset() {
    if (T* object = leak()) ref_release(object);
  }
  // Hands the reference to the caller.
  [[nodiscard]] T* leak() { return std::exchange(object_, nullptr); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool operator==(const RefPtr&) const = default;
  bool operator==(const T* other) const { return object_ == other; }

 private:
  T* object_ = nullptr;
};

}  // namespace quor
