// The storage in which a channel's messages are composed, so that printing needs neither a heap nor a large stack.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>

#include "cutils/result.h"

namespace quor {

// Slots return to use in the order in which they were taken.
struct cdbg_slot_pool {
  std::unique_ptr<char[]> storage;
  size_t slot_size = 0;
  unsigned slot_count = 0;  // At most 32.

  std::mutex mutex;
  std::condition_variable slot_freed;
  unsigned next_slot = 0;
  uint32_t busy_slots = 0;
};

Result cdbg_slot_pool_init(cdbg_slot_pool& pool, unsigned slot_count_log2, size_t slot_size);
// Waits while the next slot is still being written.
std::span<char> cdbg_slot_acquire(cdbg_slot_pool& pool);
void cdbg_slot_release(cdbg_slot_pool& pool, std::span<char> slot);
// For a forked child, under the mutex: the slots that were taken belong to threads that are not there.
void cdbg_slot_pool_forget_writers(cdbg_slot_pool& pool);

}  // namespace quor
