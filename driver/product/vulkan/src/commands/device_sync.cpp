/*
 * Tracks the completion of timeline semaphore signals and puts host threads to sleep until the
 * values they ask for are reached. Each semaphore keeps a list of signal records in submission
 * order, each holding a reference to the fence of its submission; refresh turns finished fences
 * into the current value and frees the records. A record is reserved first and then either added
 * or discarded. The wait loop looks at the timelines under the device mutex, then sleeps on fences
 * if the values have records, or else on the condition variable, which notify_changed wakes
 * together with the sleepers on fences.
 */
#include "vulkan/src/commands/device_sync.h"

#include <chrono>
#include <optional>

#include "vulkan/src/device.h"
#include "vulkan/src/objects/semaphore.h"
#include "vulkan/src/objects/sync_objects.h"
#include "vulkan/src/queue.h"

namespace quor::vulkan {
namespace {

using clock = std::chrono::steady_clock;

// Any poll result other than Ok counts as not done, so refresh leaves the value where it is.
bool fence_done(fence& object) { return fence_payload_poll(object.payload, 0) == Result::Ok; }
bool fence_lost(const fence& object) { return object.queue && queue::is_lost(*object.queue); }

// For records that went through add_signal: it drops the fence reference taken there, so
// `submission` must be set. The record must already be out of its semaphore's list.
void free_signal(const allocation_callbacks& callbacks, timeline_signal* record) {
  semaphore_payload_release(record->signal);
  fence_release(*record->submission);
  destroy(callbacks, record);
}

// The time left of a wait, or none for a wait without end.
struct wait_deadline {
  explicit wait_deadline(uint64_t timeout_ns) {
    constexpr uint64_t kLongest = uint64_t{1} << 62;  // Beyond any clock: the same as forever.
    // Without `end` the wait has no deadline, and a near-endless timeout is kept from overflowing
    // the clock's arithmetic.
    if (timeout_ns != kWaitForever && timeout_ns < kLongest) end = clock::now() + std::chrono::nanoseconds(timeout_ns);
  }
  bool passed() const { return end && clock::now() >= *end; }
  uint64_t left_ns() const {
    if (!end) return kWaitForever;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*end - clock::now()).count();
    // A deadline that has passed gives 0; a negative count cast to unsigned would become a very
    // long wait.
    return left > 0 ? uint64_t(left) : 0;
  }
  std::optional<clock::time_point> end;
};

// The signal records that a wait sleeps on, with their fences.
class collected_signals {
 public:
  collected_signals(const allocation_callbacks& callbacks, size_t capacity) : callbacks_(callbacks) {
    records_ = static_cast<timeline_signal**>(allocate(callbacks, capacity * sizeof(timeline_signal*)));
    // One more fence: a wait-any's own wake-up.
    fences_ = static_cast<fence_payload**>(allocate(callbacks, (capacity + 1) * sizeof(fence_payload*)));
  }
  ~collected_signals() {
    release(callbacks_, records_);
    release(callbacks_, fences_);
  }
  collected_signals(const collected_signals&) = delete;

  bool ok() const { return records_ && fences_; }
  void clear() { count_ = 0; }
  // There is no bounds check: the wait clears the set on each pass and adds at most one record per
  // semaphore, which is the capacity it asked for.
  void add(timeline_signal& record) {
    records_[count_] = &record;
    fences_[count_] = &record.submission->payload;
    ++count_;
  }
  size_t count() const { return count_; }
  // A count and not a flag, because several host waits can sleep on the same record at once.
  void hold(int change) {
    for (size_t index = 0; index < count_; ++index) records_[index]->host_waiters += change;
  }
  bool any_lost(std::optional<uint32_t> only = {}) const {
    for (size_t index = 0; index < count_; ++index) {
      if ((!only || *only == index) && fence_lost(*records_[index]->submission)) return true;
    }
    return false;
  }
  // The extra fence goes behind the last record's, so its index equals count(), and that is how
  // sleep_on_fences recognises it.
  std::span<fence_payload* const> fences(fence_payload* extra = nullptr) {
    if (extra) fences_[count_] = extra;
    return {fences_, count_ + (extra ? 1 : 0)};
  }

 private:
  const allocation_callbacks& callbacks_;
  timeline_signal** records_ = nullptr;
  fence_payload** fences_ = nullptr;
  size_t count_ = 0;
};

VkResult fence_result(Result result) {
  switch (result) {
    case Result::Ok: return VK_SUCCESS;
    case kWaitTimedOut: return VK_TIMEOUT;
    case Result::OutOfMemory: return VK_ERROR_OUT_OF_HOST_MEMORY;
    default: return VK_ERROR_DEVICE_LOST;
  }
}

// Sleeps on the collected fences with the mutex released. A wait for any one also wakes when the timelines change, and
// then gives VK_NOT_READY: look again.
VkResult sleep_on_fences(device_sync_state& sync, std::unique_lock<std::mutex>& lock, collected_signals& collected,
                         bool wait_all, const wait_deadline& deadline) {
  timeline_sleeper sleeper;
  if (!wait_all) {
    sleeper.next = sync.sleepers;
    sync.sleepers = &sleeper;
  }
  // Must come before the unlock: while the mutex is free, another thread's refresh may find these
  // fences done and would free records that this thread still reads after waking.
  collected.hold(+1);
  lock.unlock();
  Result result;
  uint32_t index = 0;
  if (wait_all) {
    result = fence_payload_wait_all(collected.fences(), deadline.left_ns());
  } else {
    result = fence_payload_wait_any(collected.fences(&sleeper.woken), deadline.left_ns(), index);
  }
  lock.lock();
  collected.hold(-1);
  if (!wait_all) {
    // Searched from the head, since other waits may have pushed their sleepers in front while the
    // mutex was released.
    timeline_sleeper** link = &sync.sleepers;
    while (*link != &sleeper) link = &(*link)->next;
    *link = sleeper.next;
  }
  // Only after the unlinking, still under the mutex: notify_changed signals every sleeper in the
  // list.
  fence_payload_term(sleeper.woken);
  if (result != Result::Ok) return fence_result(result);
  if (!wait_all && index == collected.count()) return VK_NOT_READY;
  // A completed fence does not mean that the work succeeded, so the queue is checked too: of every
  // record in a wait for all, of the one that woke it otherwise.
  const bool lost = wait_all ? collected.any_lost() : collected.any_lost(index);
  return lost ? VK_ERROR_DEVICE_LOST : VK_SUCCESS;
}

}  // namespace

namespace device_sync_ops {

// Waits sleep in two places: on `changed` while too few values have been submitted, and on fences
// otherwise. Both must be woken, or a wait for any would miss a change to a semaphore that has no
// record yet.
void notify_changed(device_sync_state& sync) {
  sync.changed.notify_all();
  for (timeline_sleeper* sleeper = sync.sleepers; sleeper; sleeper = sleeper->next)
    fence_payload_signal(sleeper->woken);
}

}  // namespace device_sync_ops

namespace timeline {

void refresh(semaphore& object) {
  const allocation_callbacks& callbacks = object.device->default_allocator();
  timeline_signal** link = &object.signals;
  while (timeline_signal* oldest = *link) {
    // Stops at the first unfinished record, so a later one that finished early does not move the
    // value yet.
    if (!fence_done(*oldest->submission)) return;
    // The maximum matters because held records are visited again. With 5 held and 8 finished, the
    // value becomes 8 and stays 8 when the next refresh meets 5 once more.
    object.current = std::max(object.current, oldest->value);
    // A record that a host wait sleeps on stays until the wait lets go; the value has moved on all the same.
    if (oldest->host_waiters) {
      link = &oldest->next;
      continue;
    }
    *link = oldest->next;
    free_signal(callbacks, oldest);
  }
}

// With records for 3 and 7, a wait for 5 gets the record of 7.
timeline_signal* earliest_signal(const semaphore& object, uint64_t value) {
  for (timeline_signal* record = object.signals; record; record = record->next) {
    if (record->value >= value) return record;
  }
  return nullptr;
}

timeline_signal* reserve_signal(semaphore& object) {
  auto* record = create<timeline_signal>(object.device->default_allocator());
  if (!record) return nullptr;
  // Set at reservation already, since add_signal and discard_signal both find the semaphore
  // through it.
  record->owner = &object;
  semaphore_payload_init(record->signal, *object.device->backend.job_state, false);
  return record;
}

void discard_signal(timeline_signal* record) {
  if (record) destroy(record->owner->device->default_allocator(), record);
}

void add_signal(timeline_signal& record, uint64_t value, fence& submission) {
  semaphore& object = *record.owner;
  record.value = value;
  // Keeps the fence alive for as long as the record refers to it; free_signal gives the reference
  // back.
  fence_retain(submission);
  record.submission = &submission;
  record.next = nullptr;
  timeline_signal** tail = &object.signals;
  while (*tail) tail = &(*tail)->next;
  *tail = &record;
  object.pending = std::max(object.pending, value);
}

// Looks neither at the fences nor at `host_waiters`, so no host wait may still sleep on a record
// of this semaphore.
void release_signals(semaphore& object) {
  while (timeline_signal* record = object.signals) {
    object.signals = record->next;
    free_signal(object.device->default_allocator(), record);
  }
}

VkResult wait(device_sync_state& sync, std::unique_lock<std::mutex>& lock, std::span<semaphore* const> semaphores,
              const uint64_t* values, bool wait_all, uint64_t timeout_ns) {
  const wait_deadline deadline(timeout_ns);
  collected_signals collected(sync.device->default_allocator(), semaphores.size());
  if (!collected.ok()) return VK_ERROR_OUT_OF_HOST_MEMORY;
  for (;;) {
    // A zero timeout has passed from the start but must still look at the values once, so it is
    // left to the check after the loop over the semaphores.
    if (timeout_ns != 0 && deadline.passed()) return VK_TIMEOUT;
    if (semaphores.empty()) return VK_SUCCESS;
    collected.clear();
    size_t satisfied = 0;
    for (size_t index = 0; index < semaphores.size(); ++index) {
      semaphore& object = *semaphores[index];
      refresh(object);
      if (object.current >= values[index]) {
        if (!wait_all) return VK_SUCCESS;
        ++satisfied;
      } else if (timeline_signal* record = earliest_signal(object, values[index])) {
        // A value that is neither reached nor submitted adds nothing, which leaves the sum below
        // short and sends a wait for all to `changed`.
        collected.add(*record);
      }
    }
    if (wait_all && satisfied == semaphores.size()) return VK_SUCCESS;
    if (timeout_ns == 0) return VK_TIMEOUT;
    // A wait for all sleeps on fences once every value has been submitted; a wait for any as soon as one has, and
    // wakes for the others when they change.
    const bool sleep_on_fences_now =
        wait_all ? satisfied + collected.count() == semaphores.size() : collected.count() > 0;
    // For a wait for all on three semaphores, one reached and two with records give 1 + 2 = 3, so
    // it sleeps on fences. If one of the two had no record, 1 + 1 = 2 would send it to the
    // condition variable.
    if (sleep_on_fences_now) {
      const VkResult result = sleep_on_fences(sync, lock, collected, wait_all, deadline);
      if (result != VK_NOT_READY) return result;
      continue;
    }
    // The reason for waking is not examined: the loop checks the deadline and the values again, so
    // a spurious wake-up does no harm.
    if (deadline.end) {
      sync.changed.wait_until(lock, *deadline.end);
    } else {
      sync.changed.wait(lock);
    }
  }
}

}  // namespace timeline
}  // namespace quor::vulkan
