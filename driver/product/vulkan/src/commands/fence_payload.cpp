/*
 * Keeps a fence's state either as a flag or as a file descriptor that becomes readable, the
 * descriptor taking precedence, and waits for one, all or any of several fences. Waiters on a flag
 * register an eventfd with the fence, and signalling writes to it; waiters on a descriptor poll it
 * directly. The mutex of each fence guards its state and its waiter list, and is released while a
 * thread sleeps. After each wake-up the state is checked again, as it may have changed in between.
 */
#include "vulkan/src/commands/fence_payload.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace quor::vulkan {
namespace {

using clock = std::chrono::steady_clock;

// When a wait of `timeout_ns` that starts now runs out; none for a wait without end.
struct deadline {
  // A limit of 2^62 ns, about 146 years, keeps the value within the signed 64-bit count of
  // nanoseconds. `end` is not set for an endless wait, so left() may be called only when `forever`
  // is false.
  explicit deadline(uint64_t timeout_ns) : forever(timeout_ns == kWaitForever || timeout_ns > kLongest) {
    if (!forever) end = clock::now() + std::chrono::nanoseconds(timeout_ns);
  }
  // The time that is left, never below 0.
  std::chrono::nanoseconds left() const {
    // The clamp matters because ppoll rejects a negative time.
    return std::max(std::chrono::nanoseconds(0),
                    std::chrono::duration_cast<std::chrono::nanoseconds>(end - clock::now()));
  }

  static constexpr uint64_t kLongest = uint64_t{1} << 62;  // Beyond what any clock reaches: the same as forever.
  bool forever;
  clock::time_point end;
};

// Ok when one of the descriptors became readable, kWaitTimedOut when time ran out first.
Result poll_readable(std::span<pollfd> fds, const deadline& until) {
  for (pollfd& fd : fds) fd.events = POLLIN;
  for (;;) {
    timespec remaining{};
    if (!until.forever) {
      // Computed anew on each pass, so a signal that interrupts the call does not lengthen the
      // wait. 2.5 s left becomes 2 s and 500,000,000 ns.
      const auto left = until.left();
      remaining.tv_sec = time_t(left.count() / 1'000'000'000);
      remaining.tv_nsec = long(left.count() % 1'000'000'000);
    }
    const int ready = ppoll(fds.data(), fds.size(), until.forever ? nullptr : &remaining, nullptr);
    if (ready > 0) return Result::Ok;
    if (ready == 0) return kWaitTimedOut;
    if (errno != EINTR) return Result::Failure;
  }
}

bool fd_readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  // poll also reports errors and hang-ups, which do not count as signalled, hence the test for
  // POLLIN.
  return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
}

// Under the fence's mutex.
bool is_signalled(const fence_payload& payload) {
  return payload.fd >= 0 ? fd_readable(payload.fd) : payload.signalled;
}

// An eventfd that the fences write to when they are signalled; closed at the end of the wait.
class wake_up {
 public:
  // Non-blocking, so that draining an eventfd nobody wrote to returns at once. Creation can fail,
  // which callers see as a negative fd().
  wake_up() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~wake_up() {
    if (fd_ >= 0) close(fd_);
  }
  wake_up(const wake_up&) = delete;
  int fd() const { return fd_; }
  void drain() const {
    uint64_t count;
    // One read resets the counter to 0, however many fences have written.
    [[maybe_unused]] ssize_t read_bytes = read(fd_, &count, sizeof count);
  }

 private:
  int fd_;
};

void add_waiter(fence_payload& payload, int fd) { payload.waiters.push_back(fd); }
// Removes every entry of the descriptor, and does nothing when there is none, so callers need not
// remember whether they registered.
void remove_waiter(fence_payload& payload, int fd) { std::erase(payload.waiters, fd); }

// Waits for one fence until the deadline.
Result wait_one(fence_payload& payload, const wake_up& wake, const deadline& until) {
  for (;;) {
    int sync_file;
    {
      std::lock_guard lock(payload.mutex);
      // Check and registration share one lock, so a signal cannot fall between them unnoticed.
      if (is_signalled(payload)) return Result::Ok;
      sync_file = payload.fd;
      if (sync_file < 0) add_waiter(payload, wake.fd());
    }
    pollfd fds[] = {{sync_file < 0 ? wake.fd() : sync_file, 0, 0}};
    const Result result = poll_readable(fds, until);
    {
      std::lock_guard lock(payload.mutex);
      remove_waiter(payload, wake.fd());
    }
    // Comes after the removal, when this fence can no longer write, so no old wake-up is left for
    // the next wait.
    wake.drain();
    if (result != Result::Ok) return result;
  }
}

}  // namespace

void fence_payload_setup(fence_payload& payload, bool signalled, bool exportable) {
  payload.signalled = signalled;
  payload.exportable = exportable;
}

// Takes no lock, as reset and import call it with the mutex held. Setting -1 keeps the descriptor
// from being closed twice.
void fence_payload_term(fence_payload& payload) {
  if (payload.fd >= 0) close(payload.fd);
  payload.fd = -1;
}

void fence_payload_signal(fence_payload& payload) {
  std::lock_guard lock(payload.mutex);
  payload.signalled = true;
  const uint64_t one = 1;
  // Written under the mutex: a waiter must take it to remove itself before it closes its eventfd,
  // so the descriptors in the list are still open.
  for (int fd : payload.waiters) [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
}

void fence_payload_reset(fence_payload& payload) {
  std::lock_guard lock(payload.mutex);
  fence_payload_term(payload);
  payload.signalled = false;
}

void fence_payload_import_fd(fence_payload& payload, int fd) {
  std::lock_guard lock(payload.mutex);
  fence_payload_term(payload);
  // The payload owns the descriptor from here on and closes it at the next reset, import or
  // termination.
  payload.fd = fd;
  if (!payload.exportable) payload.signalled = false;
}

// Hands the descriptor and the duty to close it to the caller, and leaves the fence unsignalled.
// Returns -1 when the fence holds none.
int fence_payload_export_fd(fence_payload& payload) {
  std::lock_guard lock(payload.mutex);
  const int fd = payload.fd;
  payload.fd = -1;
  payload.signalled = false;
  return fd;
}

Result fence_payload_poll(fence_payload& payload, uint64_t timeout_ns) {
  if (timeout_ns == 0) {
    std::lock_guard lock(payload.mutex);
    return is_signalled(payload) ? Result::Ok : kWaitTimedOut;
  }
  fence_payload* const single[] = {&payload};
  return fence_payload_wait_all(single, timeout_ns);
}

Result fence_payload_wait_all(std::span<fence_payload* const> fences, uint64_t timeout_ns) {
  // A mere look needs no eventfd, so it cannot fail for lack of one.
  if (timeout_ns == 0) {
    for (fence_payload* payload : fences) {
      if (fence_payload_poll(*payload, 0) != Result::Ok) return kWaitTimedOut;
    }
    return Result::Ok;
  }
  const wake_up wake;
  if (wake.fd() < 0) return Result::OutOfMemory;
  // One deadline covers all fences: with 10 ms and a first fence that takes 7 ms, 3 ms remain for
  // the others.
  const deadline until(timeout_ns);
  for (fence_payload* payload : fences) {
    if (Result result = wait_one(*payload, wake, until); result != Result::Ok) return result;
  }
  return Result::Ok;
}

// Returns the lowest position among the signalled fences; `index` is written only on success.
Result fence_payload_wait_any(std::span<fence_payload* const> fences, uint64_t timeout_ns, uint32_t& index) {
  const auto first_signalled = [&]() {
    for (uint32_t each = 0; each < fences.size(); ++each) {
      std::lock_guard lock(fences[each]->mutex);
      if (is_signalled(*fences[each])) {
        index = each;
        return true;
      }
    }
    return false;
  };
  if (first_signalled()) return Result::Ok;
  if (timeout_ns == 0) return kWaitTimedOut;
  const wake_up wake;
  if (wake.fd() < 0) return Result::OutOfMemory;
  const deadline until(timeout_ns);
  for (;;) {
    // Rebuilt on every round, since a fence can gain or lose its descriptor between rounds. The
    // eventfd is there even if every fence has a descriptor.
    std::vector<pollfd> fds{{wake.fd(), 0, 0}};
    for (fence_payload* payload : fences) {
      std::lock_guard lock(payload->mutex);
      if (payload->fd >= 0)
        fds.push_back({payload->fd, 0, 0});
      else
        add_waiter(*payload, wake.fd());
    }
    // A fence signalled between the first look and the registration has written nothing: look again.
    Result result = first_signalled() ? Result::Ok : poll_readable(fds, until);
    for (fence_payload* payload : fences) {
      std::lock_guard lock(payload->mutex);
      remove_waiter(*payload, wake.fd());
    }
    wake.drain();
    if (result != Result::Ok) return result;
    // If the fence that woke the thread has been reset meanwhile, nothing is found and the wait
    // goes on with the time left.
    if (first_signalled()) return Result::Ok;
  }
}

}  // namespace quor::vulkan
