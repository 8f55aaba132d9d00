#pragma once

#include <pthread.h>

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

}  // namespace quor
