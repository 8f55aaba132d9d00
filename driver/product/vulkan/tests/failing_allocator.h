// Application allocation callbacks that count what is live and fail the n-th allocation.
#pragma once

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "vulkan/src/api.h"

namespace quor::vulkan::test {

class FailingAllocator {
 public:
  // The allocation numbered `fail_at` (from 1) fails; 0 fails none.
  explicit FailingAllocator(int fail_at = 0) : fail_at_(fail_at) {}

  const VkAllocationCallbacks* callbacks() { return &callbacks_; }
  int allocations() const { return allocations_; }
  size_t live() const { return live_.size(); }
  // Whether every allocation asked for at least this alignment and had this scope.
  bool all_aligned(size_t alignment) const { return smallest_alignment_ >= alignment; }
  VkSystemAllocationScope last_scope() const { return last_scope_; }
  // Whether a call came from a thread other than the one that made the allocator, as no call may.
  bool called_elsewhere() const { return called_elsewhere_; }

 private:
  static void* allocate(void* user, size_t size, size_t alignment, VkSystemAllocationScope scope) {
    auto& self = *static_cast<FailingAllocator*>(user);
    self.note_thread();
    self.last_scope_ = scope;
    if (alignment < self.smallest_alignment_) self.smallest_alignment_ = alignment;
    if (++self.allocations_ == self.fail_at_) return nullptr;
    void* memory = nullptr;
    if (posix_memalign(&memory, alignment < sizeof(void*) ? sizeof(void*) : alignment, size) != 0) return nullptr;
    self.live_.insert(memory);
    return memory;
  }

  static void* reallocate(void*, void*, size_t, size_t, VkSystemAllocationScope) { return nullptr; }

  static void release(void* user, void* memory) {
    if (!memory) return;
    auto& self = *static_cast<FailingAllocator*>(user);
    self.note_thread();
    self.live_.erase(memory);
    std::free(memory);
  }

  void note_thread() {
    if (std::this_thread::get_id() != owner_) called_elsewhere_ = true;
  }

  int fail_at_;
  int allocations_ = 0;
  size_t smallest_alignment_ = ~size_t{0};
  VkSystemAllocationScope last_scope_ = VK_SYSTEM_ALLOCATION_SCOPE_MAX_ENUM;
  std::set<void*> live_;
  const std::thread::id owner_ = std::this_thread::get_id();
  std::atomic<bool> called_elsewhere_ = false;
  VkAllocationCallbacks callbacks_{this, allocate, reallocate, release, nullptr, nullptr};
};

}  // namespace quor::vulkan::test
