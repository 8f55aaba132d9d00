// Calls functions after a time, on a thread of its own.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "osu/sync.h"

namespace quor {

struct cinstr_timer_slot {
  enum class State { Free, Idle, Launched };

  State state = State::Free;
  bool is_periodic = false;
  std::chrono::milliseconds period{};
  std::chrono::steady_clock::time_point deadline;
  void (*callback)(void* data) = nullptr;
  void* data = nullptr;
};

struct cinstr_timer {
  ~cinstr_timer();

  std::mutex mutex;
  std::condition_variable changed;
  std::array<cinstr_timer_slot, 32> slots;
  const cinstr_timer_slot* firing = nullptr;
  bool stopping = false;
  Thread thread;
};

// Null on failure.
std::unique_ptr<cinstr_timer> cinstr_timer_start();
void cinstr_timer_stop(cinstr_timer& timer);

// Waits for a free slot.
cinstr_timer_slot& cinstr_timer_add(cinstr_timer& timer, uint32_t period_ms, bool periodic, void (*callback)(void*),
                                    void* data);
// The first period starts now, unless the slot has been launched already. A callback may call these two.
void cinstr_timer_launch(cinstr_timer& timer, cinstr_timer_slot& slot);
void cinstr_timer_halt(cinstr_timer& timer, cinstr_timer_slot& slot);
// Its callback is not running when this returns.
void cinstr_timer_remove(cinstr_timer& timer, cinstr_timer_slot& slot);

}  // namespace quor
