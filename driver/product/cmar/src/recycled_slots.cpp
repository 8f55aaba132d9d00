#include "cmar/src/recycled_slots.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <mutex>

namespace quor {

void cmar_recycled_slots::init(cmem_pool& pool, size_t object_size) {
  static_assert(alignof(freed_slot) <= kHeapAlignment);
  pool_ = &pool;
  object_size_ = std::max(object_size, sizeof(freed_slot));
}

cmar_recycled_slots::freed_slot* cmar_recycled_slots::take_freed() {
  std::lock_guard lock(taking_mutex_);
  freed_slot* slot = taken_.load(std::memory_order_relaxed);
  if (!slot) slot = freed_.exchange(nullptr, std::memory_order_acquire);
  if (!slot) return nullptr;
  // The slot's line is read for its link, a miss that the next take is spared by asking for its slot now.
  freed_slot* next = slot->next;
  taken_.store(next, std::memory_order_relaxed);
  if (next) ask_for_line(reinterpret_cast<const char*>(next), LineUse::Write);
  return slot;
}

void* cmar_recycled_slots::take() {
  freed_slot* slot = take_freed();
  if (!slot) return cmem_pool_alloc(*pool_);
  ASAN_UNPOISON_MEMORY_REGION(slot, object_size_);
  return slot;
}

void cmar_recycled_slots::give(void* object) {
  if (!object) return;
  auto* slot = new (object) freed_slot{freed_.load(std::memory_order_relaxed)};
  // What lies beyond the link is freed memory until the slot is taken again.
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(object) + sizeof(freed_slot), object_size_ - sizeof(freed_slot));
  while (!freed_.compare_exchange_weak(slot->next, slot, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

void cmar_recycled_slots::ask_ahead() const {
  ask_for(taking_mutex_, LineUse::Write);
  ask_for(freed_, LineUse::Write);
  if (const freed_slot* first = taken_.load(std::memory_order_relaxed)) ask_for(*first, LineUse::Write);
}

}  // namespace quor
