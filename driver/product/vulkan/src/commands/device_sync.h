// What the queues of a device share for synchronisation: one mutex, under which every submission, every deferred
// batch and every timeline operation runs, and the wake-ups of host waits for timeline values.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

#include "cutils/result.h"
#include "vulkan/src/api.h"
#include "vulkan/src/commands/fence_payload.h"

namespace quor::vulkan {

struct device;
struct fence;
struct semaphore;
struct timeline_signal;

// A host wait that sleeps on fences, woken also when timeline values may have changed.
struct timeline_sleeper {
  fence_payload woken;
  timeline_sleeper* next = nullptr;
};

struct device_sync_state {
  vulkan::device* device = nullptr;
  uint32_t queue_count = 0;
  std::mutex mutex;
  // Notified whenever deferred work was submitted or a value was signalled. Waits on it use the monotonic clock.
  std::condition_variable changed;
  timeline_sleeper* sleepers = nullptr;
};

namespace device_sync_ops {

// Under the mutex: wakes every host wait, so that it looks at the timelines again.
void notify_changed(device_sync_state& sync);

}  // namespace device_sync_ops

namespace timeline {

// Under the mutex: moves the value on over the signal records whose work has completed, oldest first, and retires
// those that no host wait holds.
void refresh(semaphore& object);
// Under the mutex: the first signal record, oldest first, that reaches `value`; null when none has been submitted.
timeline_signal* earliest_signal(const semaphore& object, uint64_t value);
// A record for a later signal of the semaphore, which add_signal appends, so that a submission can take its memory
// before any of its work goes to a queue. Null when memory ran out.
timeline_signal* reserve_signal(semaphore& object);
// Frees a reserved record that was never added. Null is ignored.
void discard_signal(timeline_signal* record);
// Under the mutex: appends the reserved record as a signal of `value` whose work the fence follows, and raises the
// pending value. The caller signals the record's payload.
void add_signal(timeline_signal& record, uint64_t value, fence& submission);
// Under the mutex: frees every record.
void release_signals(semaphore& object);
// Under the mutex, which it releases while it sleeps: waits until every value (or, without `wait_all`, one of them)
// is reached. VK_TIMEOUT, VK_ERROR_DEVICE_LOST or out of host memory.
VkResult wait(device_sync_state& sync, std::unique_lock<std::mutex>& lock, std::span<semaphore* const> semaphores,
              const uint64_t* values, bool wait_all, uint64_t timeout_ns);

}  // namespace timeline
}  // namespace quor::vulkan
