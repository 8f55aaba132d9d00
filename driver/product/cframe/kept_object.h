#pragma once

#include <utility>

#include "cutils/ref_ptr.h"

namespace quor {

// One reference to a counted object of any type, held only to keep it alive.
class cframe_kept_object {
 public:
  cframe_kept_object() = default;
  template <typename T>
  cframe_kept_object(RefPtr<T> object)
      : object_(object.leak()), release_([](void* opaque) { ref_release(static_cast<T*>(opaque)); }) {}
  cframe_kept_object(cframe_kept_object&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), release_(other.release_) {}
  cframe_kept_object& operator=(cframe_kept_object other) noexcept {
    std::swap(object_, other.object_);
    std::swap(release_, other.release_);
    return *this;
  }
  ~cframe_kept_object() {
    if (object_) release_(object_);
  }

  const void* get() const { return object_; }

 private:
  void* object_ = nullptr;
  void (*release_)(void*) = nullptr;
};

}  // namespace quor
