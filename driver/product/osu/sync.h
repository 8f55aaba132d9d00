// The OS layer's locks and descriptors as objects that clean up after themselves.
#pragma once

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "osu/osu.h"

namespace quor {

inline constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;

// Nanoseconds of the monotonic clock.
uint64_t osup_monotonic_time();

// Holds one of the static mutexes for a scope.
class [[nodiscard]] StaticLock {
 public:
  explicit StaticLock(osup_static_mutex index) : mutex_(osup_mutex_static_get(index)) { osup_mutex_lock(mutex_); }
  StaticLock(const StaticLock&) = delete;
  ~StaticLock() { osup_mutex_unlock(mutex_); }

 private:
  pthread_mutex_t* mutex_;
};

class Semaphore {
 public:
  explicit Semaphore(unsigned value = 0) { osup_sem_init(&semaphore_, value); }
  Semaphore(const Semaphore&) = delete;
  ~Semaphore() { osup_sem_term(&semaphore_); }

  void post() { osup_sem_post(&semaphore_); }
  void wait() { osup_sem_wait(&semaphore_); }
  // Both say whether a unit was taken.
  bool try_wait() { return osup_sem_trywait(&semaphore_) == 0; }
  bool wait_for(uint64_t timeout_ns) { return osup_sem_timedwait(&semaphore_, timeout_ns) == 0; }

 private:
  sem_t semaphore_;
};

// A sync object whose waits outlast spurious wake-ups.
class SyncObject {
 public:
  SyncObject() { osup_sync_object_init(&object_); }
  SyncObject(const SyncObject&) = delete;
  ~SyncObject() { osup_sync_object_term(&object_); }

  void set() { osup_sync_object_set_and_broadcast(&object_); }
  void clear() { osup_sync_object_clear(&object_); }
  bool is_set();
  void wait();
  // False when the time ran out first.
  bool wait_for(uint64_t timeout_ns);

 private:
  osup_sync_object object_;
};

// A flag that is set once, for good, and waited for: one word, where a sync object holds a mutex and a condition, and
// made without a call. Setting it calls the kernel only when a thread sleeps on it.
class OnceFlag {
 public:
  OnceFlag() = default;
  OnceFlag(const OnceFlag&) = delete;

  void set();
  bool is_set() const { return word_.load(std::memory_order_acquire) == kSet; }
  void wait();
  // False when the time ran out first.
  bool wait_for(uint64_t timeout_ns);

 private:
  static constexpr uint32_t kClear = 0, kSleepers = 1, kSet = 2;

  // Sleeps until the flag is set or, with a deadline of the monotonic clock, until then.
  bool wait_until(const timespec* deadline);

  std::atomic<uint32_t> word_ = kClear;
};

// A thread that is joined when it goes out of scope.
class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  ~Thread() { join(); }

  // Runs `kMain(argument)` on a new thread. False when none can be made.
  template <auto kMain, typename Argument>
  [[nodiscard]] bool start(Argument& argument) {
    auto trampoline = [](void* opaque) -> void* {
      kMain(*static_cast<Argument*>(opaque));
      return nullptr;
    };
    return running_ = osup_thread_create(&thread_, trampoline, &argument) == 0;
  }
  void join() {
    if (std::exchange(running_, false)) pthread_join(thread_, nullptr);
  }

  bool running() const { return running_; }
  pthread_t handle() const { return thread_; }

 private:
  pthread_t thread_{};
  bool running_ = false;
};

// The process that made a record. A forked child inherits the record, but none of the threads and devices behind it.
class OwnerProcess {
 public:
  // Whether the calling process is a forked child of the one that made the record.
  bool is_inherited() const { return process_ != getpid(); }

 private:
  pid_t process_ = getpid();
};

// For a forked child: makes a lock or a condition anew, in place, without destroying the one inherited. A thread of
// the parent, which is not here, may have held it or been waiting on it, and would stall it for good.
template <typename T>
void remake_in_child(T& object) {
  new (&object) T;
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.leak()) {}
  UniqueFd& operator=(UniqueFd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~UniqueFd() {
    if (fd_ >= 0) osup_close_fd(fd_);
  }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor to the caller.
  [[nodiscard]] int leak() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace quor
