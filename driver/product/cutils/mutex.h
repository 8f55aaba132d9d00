#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace quor {

// A mutex for records that come and go by the thousand. Its end is told to the system, so that a checker of lock order
// forgets it rather than taking a later record's mutex at the same address for the same one, and reporting cycles that
// no two live records form. Meets the standard's Lockable, for `std::unique_lock` and `std::scoped_lock`.
class cutils_mutex {
 public:
  cutils_mutex() = default;
  cutils_mutex(const cutils_mutex&) = delete;
  cutils_mutex& operator=(const cutils_mutex&) = delete;
  ~cutils_mutex() { pthread_mutex_destroy(&mutex_); }

  void lock() { pthread_mutex_lock(&mutex_); }
  bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

// A mutex whose lock and unlock, while no other thread holds it or waits for it, are one atomic instruction each and
// stay inline: for a lock that every draw takes. A thread that finds it held sleeps until it is released. Meets the
// standard's Lockable.
class cutils_light_mutex {
 public:
  cutils_light_mutex() = default;
  cutils_light_mutex(const cutils_light_mutex&) = delete;
  cutils_light_mutex& operator=(const cutils_light_mutex&) = delete;

  void lock() {
    uint32_t expected = kFree;
    if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire)) [[unlikely]]
      lock_contended();
  }
  bool try_lock() {
    uint32_t expected = kFree;
    return state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire);
  }
  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kWaitedFor) [[unlikely]]
      state_.notify_one();
  }

 private:
  enum : uint32_t { kFree, kHeld, kWaitedFor };

  // A thread that takes it over from here leaves it marked as waited for, which may be so still: its unlock then wakes
  // one sleeper more than needed, who finds it held or takes it.
  [[gnu::noinline]] void lock_contended() {
    while (state_.exchange(kWaitedFor, std::memory_order_acquire) != kFree)
      state_.wait(kWaitedFor, std::memory_order_relaxed);
  }

  std::atomic<uint32_t> state_ = kFree;
};

}  // namespace quor
