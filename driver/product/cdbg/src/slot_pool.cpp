/*
 * Hands out equal pieces of one allocation in ring order, with a bit for each busy one, so a
 * caller waits for the next slot even when others are free.
 */
#include "cdbg/src/slot_pool.h"

#include <utility>

#include "osu/sync.h"

namespace quor {

Result cdbg_slot_pool_init(cdbg_slot_pool& pool, unsigned slot_count_log2, size_t slot_size) {
  pool.slot_count = 1u << slot_count_log2;
  pool.slot_size = slot_size;
  pool.storage.reset(new (std::nothrow) char[pool.slot_count * slot_size]);
  return pool.storage ? Result::Ok : Result::BadInput;
}

std::span<char> cdbg_slot_acquire(cdbg_slot_pool& pool) {
  std::unique_lock lock(pool.mutex);
  pool.slot_freed.wait(lock, [&] { return !(pool.busy_slots >> pool.next_slot & 1); });
  unsigned slot = std::exchange(pool.next_slot, (pool.next_slot + 1) % pool.slot_count);
  pool.busy_slots |= 1u << slot;
  return {&pool.storage[slot * pool.slot_size], pool.slot_size};
}

void cdbg_slot_release(cdbg_slot_pool& pool, std::span<char> slot) {
  std::lock_guard lock(pool.mutex);
  pool.busy_slots &= ~(1u << (slot.data() - pool.storage.get()) / pool.slot_size);
  // Waking one waiter is not enough: when slot 1 was freed before slot 0, the thread that takes 0
  // makes 1 the next slot, and a second waiter can go on too.
  pool.slot_freed.notify_all();
}

void cdbg_slot_pool_forget_writers(cdbg_slot_pool& pool) {
  pool.busy_slots = 0;
  remake_in_child(pool.slot_freed);
}

}  // namespace quor
