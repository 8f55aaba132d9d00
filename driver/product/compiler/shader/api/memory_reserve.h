// A reserve of memory that lets a compile finish, and fail, when operator new runs out inside LLVM.
#pragma once

#include <cstddef>

namespace quor {

// LLVM is not exception-safe: a std::bad_alloc thrown through it leaves its structures broken, and destroying its
// context then crashes. While one of these lives on a thread, the first operator new on that thread that finds no
// memory releases the reserve and retries, instead of throwing; the compile goes on, and `exhausted` tells the caller
// to report it as out of memory. A second failure throws as usual.
//
// It works through the process's new-handler, which is ours only while some thread holds a reserve, and which hands
// every other failure to the handler that was installed before (or throws std::bad_alloc); the one in place when the
// last reserve goes is put back, unless the application has installed another since. It cannot help where LLVM
// allocates with malloc itself, nor while a new-handler that the application installed during a compile is in place.
class cmpbep_memory_reserve {
 public:
  cmpbep_memory_reserve();
  ~cmpbep_memory_reserve();
  cmpbep_memory_reserve(const cmpbep_memory_reserve&) = delete;
  cmpbep_memory_reserve& operator=(const cmpbep_memory_reserve&) = delete;

  // Whether an allocation found no memory while the reserve was held, or the reserve could not be had at all.
  bool exhausted() const { return exhausted_; }

 private:
  static void install_handler();
  static void remove_handler();
  static void on_allocation_failure();
  // For a forked child, which has none of its parent's compiles.
  static void forget_in_child();
  void release();

  void* block_;
  cmpbep_memory_reserve* outer_;  // The reserve that was active on this thread before this one.
  bool exhausted_;
};

}  // namespace quor
