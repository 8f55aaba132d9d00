#pragma once

#include "cutils/list.h"
#include "cutils/ref_ptr.h"
#include "osu/sync.h"

namespace quor {

// Counts who is using an object. The last user does not destroy it, but wakes the thread that is waiting to do so.
// It starts at one, for the owner.
class UseCount {
 public:
  void retain() { count_.retain(); }
  void release() {
    if (count_.release()) unused_.post();
  }
  // Gives up the owner's use, and waits for all others. The count is then at one again.
  void drain() {
    release();
    unused_.wait();
    count_.reset();
  }
  // For a forked child, whose other users were its parent's threads: it is back at the owner's one use.
  void forget_others() {
    count_.reset();
    while (unused_.try_wait()) {
    }
  }

 private:
  RefCount count_;
  Semaphore unused_;
};

// The item that an application's handle names, or null. The handle itself is never dereferenced.
template <typename T, ListLink<T> T::*kLink>
T* find_handle(const IntrusiveList<T, kLink>& list, const void* handle) {
  for (T& item : list) {
    if (&item == handle) return &item;
  }
  return nullptr;
}

}  // namespace quor
