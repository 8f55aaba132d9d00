/*
 * One thread sleeps until the earliest deadline among a fixed set of slots and runs that slot's
 * callback. A slot goes from Free to Idle when added, to Launched when started, and back. The
 * timer's mutex guards the slots but is released during a callback, and one condition variable
 * announces changes to the thread and to those waiting for a slot or a callback.
 */
#include "cinstr/src/timer.h"

#include <algorithm>

namespace quor {
namespace {

using State = cinstr_timer_slot::State;
using Clock = std::chrono::steady_clock;

cinstr_timer_slot* earliest_launched(cinstr_timer& timer) {
  cinstr_timer_slot* earliest = nullptr;
  for (cinstr_timer_slot& slot : timer.slots) {
    if (slot.state == State::Launched && (!earliest || slot.deadline < earliest->deadline)) earliest = &slot;
  }
  return earliest;
}

// Called and left with the lock held. State and deadline are set before the callback, so that it
// may launch or halt its own slot. A periodic deadline moves on from the old one and not from now:
// one due at 100 with a period of 50 is next due at 150, however late it ran.
void fire(cinstr_timer& timer, cinstr_timer_slot& slot, std::unique_lock<std::mutex>& lock) {
  if (!slot.is_periodic) slot.state = State::Idle;
  slot.deadline += slot.period;
  timer.firing = &slot;
  lock.unlock();
  slot.callback(slot.data);
  lock.lock();
  timer.firing = nullptr;
  timer.changed.notify_all();
}

void timer_thread(cinstr_timer& timer) {
  osup_thread_setname("quor-cinstr-timer-core");
  // Scans again after each wake-up, since a slot launched meanwhile may be due sooner.
  for (std::unique_lock lock(timer.mutex); !timer.stopping;) {
    cinstr_timer_slot* next = earliest_launched(timer);
    if (!next)
      timer.changed.wait(lock);
    else if (Clock::time_point deadline = next->deadline; deadline > Clock::now())
      timer.changed.wait_until(lock, deadline);
    else
      fire(timer, *next, lock);
  }
}

}  // namespace

cinstr_timer::~cinstr_timer() { cinstr_timer_stop(*this); }

std::unique_ptr<cinstr_timer> cinstr_timer_start() {
  std::unique_ptr<cinstr_timer> timer(new (std::nothrow) cinstr_timer);
  return timer && timer->thread.start<timer_thread>(*timer) ? std::move(timer) : nullptr;
}

void cinstr_timer_stop(cinstr_timer& timer) {
  std::unique_lock lock(timer.mutex);
  timer.stopping = true;
  timer.changed.notify_all();
  // The thread needs the mutex to see the stop, so joining with it held would deadlock.
  lock.unlock();
  timer.thread.join();
}

cinstr_timer_slot& cinstr_timer_add(cinstr_timer& timer, uint32_t period_ms, bool periodic, void (*callback)(void*),
                                    void* data) {
  std::unique_lock lock(timer.mutex);
  auto find_free = [&] { return std::ranges::find(timer.slots, State::Free, &cinstr_timer_slot::state); };
  timer.changed.wait(lock, [&] { return find_free() != timer.slots.end(); });
  // The period is at least 1 ms, as a periodic deadline would not move on with 0.
  return *find_free() = {State::Idle, periodic, std::chrono::milliseconds(std::max(period_ms, 1u)), {}, callback, data};
}

void cinstr_timer_launch(cinstr_timer& timer, cinstr_timer_slot& slot) {
  std::lock_guard lock(timer.mutex);
  if (slot.state != State::Idle) return;
  slot.state = State::Launched;
  slot.deadline = Clock::now() + slot.period;
  // Wakes the thread, which may be sleeping until a later deadline or without one.
  timer.changed.notify_all();
}

// Does not wait for a callback that is already running. No wake-up is needed: at worst the thread
// wakes at the old deadline and finds nothing due.
void cinstr_timer_halt(cinstr_timer& timer, cinstr_timer_slot& slot) {
  std::lock_guard lock(timer.mutex);
  if (slot.state == State::Launched) slot.state = State::Idle;
}

// Must not be called from the slot's own callback, nor with a lock which that callback takes, as
// the wait would not end.
void cinstr_timer_remove(cinstr_timer& timer, cinstr_timer_slot& slot) {
  std::unique_lock lock(timer.mutex);
  timer.changed.wait(lock, [&] { return timer.firing != &slot; });
  slot.state = State::Free;
  timer.changed.notify_all();
}

}  // namespace quor
