// The slots of a pool of the runtime whose objects have been freed, kept for the next objects of the pool.
//
// The back end frees most of the runtime's events and commands, as it completes commands, while clients make them as
// they enqueue. Were both to go through the pool, a client's enqueue would lock the pool's mutex and write the slab
// headers that the back end freed into last, each line a miss after the back end has run. Here whoever frees an
// object pushes its slot onto a list of freed slots without a lock, and clients take slots from a list of their own:
// only once that is empty do they take over the whole freed list in one exchange. So a client makes its objects in
// lines that clients write, and the back end frees in a line of its own.
//
// The slots stay the pool's: they go with it when the runtime stops. A client asks the pool for a slot only when it
// finds both lists empty, so the pool holds about as many slots as it would without the lists.
#pragma once

#include <atomic>

#include "cmem/heap.h"
#include "cutils/mutex.h"
#include "cutils/prefetch.h"

namespace quor {

class cmar_recycled_slots {
 public:
  // Slots of `pool`, whose objects are `object_size` bytes. The pool must outlive the lists.
  void init(cmem_pool& pool, size_t object_size);

  // Memory for an object of the pool: a freed slot, else one from the pool. Null when memory ran out. Any thread.
  void* take();
  // Gives back the memory of an object that has been destroyed, which `take` gave. Any thread, without a lock.
  void give(void* object);

  // Asks ahead for the lines that the next `take` writes first. Locks nothing.
  void ask_ahead() const;

 private:
  struct freed_slot {
    freed_slot* next;
  };

  freed_slot* take_freed();

  cmem_pool* pool_ = nullptr;
  size_t object_size_ = 0;
  // Pushed onto by whoever frees, most often the back end.
  alignas(kCacheLineBytes) std::atomic<freed_slot*> freed_ = nullptr;
  // Written by the threads that make objects only.
  alignas(kCacheLineBytes) cutils_light_mutex taking_mutex_;
  // Written under taking_mutex_; read without it only to ask ahead.
  std::atomic<freed_slot*> taken_ = nullptr;
};

}  // namespace quor
