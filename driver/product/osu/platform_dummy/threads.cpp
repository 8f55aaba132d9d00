// Threads, semaphores, mutexes and sync objects over POSIX.

#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>

#include "osu/sync.h"

namespace {

using quor::kNanosecondsPerSecond;

// The kernel's 15 characters and the terminating null.
constexpr size_t kThreadNameSize = 16;

// An absolute deadline. Both nanosecond parts are below one second, so their sum carries at most
// one. At 0.7 s past a second, a timeout of 1,500,000,000 gives 700,000,000 + 500,000,000 =
// 1,200,000,000: the seconds grow by 1 + 1 and 200,000,000 ns remain. UINT64_MAX adds about 18
// billion seconds, which a 64-bit time_t holds.
timespec deadline_after(clockid_t clock, uint64_t timeout_ns) {
  timespec deadline;
  clock_gettime(clock, &deadline);
  uint64_t nanoseconds = deadline.tv_nsec + timeout_ns % kNanosecondsPerSecond;
  deadline.tv_sec += timeout_ns / kNanosecondsPerSecond + nanoseconds / kNanosecondsPerSecond;
  deadline.tv_nsec = nanoseconds % kNanosecondsPerSecond;
  return deadline;
}

// The layer lies beneath the utilities, so its scope guards are unique pointers with the call that undoes a step.
template <typename T>
using Undo = std::unique_ptr<T, int (*)(T*)>;

// The caller must keep the result in a named variable: the mutex is unlocked when that goes out of
// scope.
Undo<pthread_mutex_t> hold(osup_sync_object& object) {
  pthread_mutex_lock(&object.mutex);
  return {&object.mutex, pthread_mutex_unlock};
}

// A timed wait of a sync object, until a deadline of the monotonic clock. The condition names the clock at each wait,
// not in attributes, so that a sync object is made without a call: every command-runtime event holds one.
int wait_until(osup_sync_object& object, const timespec& deadline) {
  // The mutex must be held, and is held again on return. Zero means woken, perhaps spuriously, so
  // it does not prove that the object is set.
  return pthread_cond_clockwait(&object.condition, &object.mutex, CLOCK_MONOTONIC, &deadline);
}

}  // namespace

int osup_thread_create(pthread_t* thread, void* (*start)(void*), void* argument) {
  return pthread_create(thread, nullptr, start, argument) != 0;
}

int osup_thread_setname(const char* name) { return prctl(PR_SET_NAME, name) != 0; }

void osup_thread_getname(char* buffer, size_t size) {
  // Size 0 has to leave here: below, 0 - 1 would wrap to a huge length.
  if (!buffer || size == 0) return;
  char name[kThreadNameSize] = {};
  prctl(PR_GET_NAME, name);
  // One byte is kept for the null: a buffer of 8 gets at most 7 characters, one of 64 at most 15.
  size_t length = strnlen(name, std::min(size, kThreadNameSize) - 1);
  std::memcpy(buffer, name, length);
  buffer[length] = '\0';
}

void osup_thread_setdeferrability(bool, int (*)(void*)) {}

int osup_sem_init(sem_t* semaphore, unsigned value) { return sem_init(semaphore, 0, value) != 0; }
void osup_sem_term(sem_t* semaphore) { sem_destroy(semaphore); }
int osup_sem_trywait(sem_t* semaphore) { return sem_trywait(semaphore) != 0; }
int osup_sem_post(sem_t* semaphore) { return sem_post(semaphore); }

int osup_sem_wait(sem_t* semaphore) {
  // A signal handler can interrupt the wait without a unit being taken, so EINTR waits again.
  while (sem_wait(semaphore) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int osup_sem_timedwait(sem_t* semaphore, uint64_t timeout_ns) {
  // sem_timedwait measures against the realtime clock, so the deadline must come from it too.
  // Being absolute, it is not extended by a retry after a signal.
  timespec deadline = deadline_after(CLOCK_REALTIME, timeout_ns);
  while (sem_timedwait(semaphore, &deadline) != 0) {
    if (errno != EINTR) return 1;
  }
  return 0;
}

void osup_mutex_lock(pthread_mutex_t* mutex) { pthread_mutex_lock(mutex); }
void osup_mutex_unlock(pthread_mutex_t* mutex) { pthread_mutex_unlock(mutex); }
void osup_d_mutex_term(pthread_mutex_t* mutex) { pthread_mutex_destroy(mutex); }
void osup_spinlock_lock(pthread_mutex_t* spinlock) { osup_mutex_lock(spinlock); }
void osup_spinlock_unlock(pthread_mutex_t* spinlock) { osup_mutex_unlock(spinlock); }
void osup_spinlock_term(pthread_mutex_t* spinlock) { osup_d_mutex_term(spinlock); }

// Static initialisers only, so this cannot fail. With the error-checking mutex, a thread that
// locks it twice gets an error back where a normal mutex would hang.
int osup_sync_object_init(osup_sync_object* object) {
  *object = {.condition = PTHREAD_COND_INITIALIZER, .mutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP, .is_set = false};
  return 0;
}

void osup_sync_object_term(osup_sync_object* object) {
  pthread_cond_destroy(&object->condition);
  pthread_mutex_destroy(&object->mutex);
}

void osup_sync_object_wait(osup_sync_object* object) {
  auto lock = hold(*object);
  // The flag is tested under the mutex that the setter also takes, so a set cannot slip in between
  // the test and the sleep and be missed.
  if (!object->is_set) pthread_cond_wait(&object->condition, &object->mutex);
}

int osup_sync_object_timedwait(osup_sync_object* object, uint64_t timeout_ns) {
  auto lock = hold(*object);
  if (object->is_set) return 0;
  timespec deadline = deadline_after(CLOCK_MONOTONIC, timeout_ns);
  return wait_until(*object, deadline) != 0;
}

void osup_sync_object_set_and_broadcast(osup_sync_object* object) {
  auto lock = hold(*object);
  // Only the change from clear to set broadcasts. Threads sleep only while the flag is clear, so a
  // repeated set has nobody new to wake.
  if (!std::exchange(object->is_set, true)) pthread_cond_broadcast(&object->condition);
}

// A SyncObject waiter that has been woken but has not yet retaken the mutex finds the flag clear
// again and goes on sleeping.
void osup_sync_object_clear(osup_sync_object* object) {
  auto lock = hold(*object);
  object->is_set = false;
}

namespace quor {

uint64_t osup_monotonic_time() {
  timespec now = deadline_after(CLOCK_MONOTONIC, 0);
  return now.tv_sec * kNanosecondsPerSecond + now.tv_nsec;
}

// The old value tells whether a system call is needed: kClear means that nobody sleeps. kSleepers
// does not say how many do, so all are woken. The release half of the exchange lets a waiter that
// reads kSet see what the setter wrote before.
void OnceFlag::set() {
  if (word_.exchange(kSet, std::memory_order_acq_rel) == kSleepers)
    syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void OnceFlag::wait() { wait_until(nullptr); }

bool OnceFlag::wait_for(uint64_t timeout_ns) {
  const timespec deadline = deadline_after(CLOCK_MONOTONIC, timeout_ns);
  return wait_until(&deadline);
}

// A sleeper marks the word first, so that the setter knows to wake it. The bitset wait takes an absolute deadline of
// the monotonic clock.
bool OnceFlag::wait_until(const timespec* deadline) {
  uint32_t value = word_.load(std::memory_order_acquire);
  while (value != kSet) {
    // A failed exchange reloads `value`: kSet ends the loop, kSleepers goes on to sleep, and a
    // spurious failure tries again.
    if (value == kClear && !word_.compare_exchange_weak(value, kSleepers, std::memory_order_acquire)) continue;
    // The kernel sleeps only if the word is still kSleepers, so a set just before this call makes
    // it return at once. Other early returns, such as a signal, read the word again. After a
    // timeout the flag is read once more, so a set that raced with the deadline still counts.
    if (syscall(SYS_futex, &word_, FUTEX_WAIT_BITSET_PRIVATE, kSleepers, deadline, nullptr, FUTEX_BITSET_MATCH_ANY) !=
            0 &&
        errno == ETIMEDOUT)
      return is_set();
    value = word_.load(std::memory_order_acquire);
  }
  return true;
}

bool SyncObject::is_set() {
  auto lock = hold(object_);
  return object_.is_set;
}

void SyncObject::wait() {
  auto lock = hold(object_);
  while (!object_.is_set) pthread_cond_wait(&object_.condition, &object_.mutex);
}

// The deadline is taken before the lock, so time spent waiting for the mutex counts too. Spurious
// wake-ups return to the same deadline.
bool SyncObject::wait_for(uint64_t timeout_ns) {
  timespec deadline = deadline_after(CLOCK_MONOTONIC, timeout_ns);
  auto lock = hold(object_);
  while (!object_.is_set && wait_until(object_, deadline) == 0) {
  }
  // Read under the mutex after the loop, so an object set just as the time ran out still gives
  // true.
  return object_.is_set;
}

}  // namespace quor
