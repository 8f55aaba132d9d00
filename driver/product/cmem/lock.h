// The lock of each allocator. A block's allocation and free take it once each, so it must cost little when nobody
// waits: a locked instruction to take it, another to let go, and the kernel only when a thread has to sleep.
#pragma once

#include <atomic>
#include <cstdint>

namespace quor {

class cmem_lock {
 public:
  cmem_lock() = default;
  cmem_lock(const cmem_lock&) = delete;

  void lock() {
    State expected = State::Free;
    if (!state_.compare_exchange_strong(expected, State::Held, std::memory_order_acquire)) wait_for(expected);
  }

  void unlock() {
    if (state_.exchange(State::Free, std::memory_order_release) == State::Contended) state_.notify_one();
  }

 private:
  enum class State : uint32_t { Free, Held, Contended };

  // Marks the lock contended, so that whoever holds it wakes a sleeper when it lets go.
  void wait_for(State seen) {
    if (seen != State::Contended) seen = state_.exchange(State::Contended, std::memory_order_acquire);
    while (seen != State::Free) {
      state_.wait(State::Contended, std::memory_order_relaxed);
      seen = state_.exchange(State::Contended, std::memory_order_acquire);
    }
  }

  std::atomic<State> state_ = State::Free;
};

}  // namespace quor
