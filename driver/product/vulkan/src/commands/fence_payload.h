// What a fence is beneath its handle: a signalled flag that submissions set, or a sync file that the kernel signals,
// and the eventfds of the threads that wait for it.
//
// Waiters register an eventfd under the fence's mutex; signalling writes to each of them. A fence with a sync file is
// signalled when the file is readable.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "cutils/result.h"

namespace quor::vulkan {

// The result of a wait that ran out of time.
inline constexpr Result kWaitTimedOut = Result::Busy;
// A timeout that never runs out.
inline constexpr uint64_t kWaitForever = UINT64_MAX;

struct fence_payload {
  bool exportable = false;
  bool signalled = false;
  int fd = -1;  // A sync file that the fence owns, or -1.
  std::mutex mutex;
  std::vector<int> waiters;  // Eventfds, each written once the fence is signalled.
};

void fence_payload_setup(fence_payload& payload, bool signalled, bool exportable);
// Closes the sync file.
void fence_payload_term(fence_payload& payload);
// Signals the fence and wakes its waiters. Called by the submission that the fence waits for.
void fence_payload_signal(fence_payload& payload);
// Back to unsignalled, without a sync file.
void fence_payload_reset(fence_payload& payload);
// The fence takes `fd` as its sync file; one that is not exportable is then unsignalled until the file is readable.
// The previous file, if any, is closed.
void fence_payload_import_fd(fence_payload& payload, int fd);
// Takes the sync file out of the fence (-1 for none) and leaves it unsignalled.
int fence_payload_export_fd(fence_payload& payload);
// Ok when signalled, kWaitTimedOut when not within the timeout, Failure when the sync file cannot be polled.
Result fence_payload_poll(fence_payload& payload, uint64_t timeout_ns);
// Waits for all of the fences, or for any one, within one timeout. OutOfMemory when no eventfd can be made. A wait for
// any one gives the index of a signalled fence.
Result fence_payload_wait_all(std::span<fence_payload* const> fences, uint64_t timeout_ns);
Result fence_payload_wait_any(std::span<fence_payload* const> fences, uint64_t timeout_ns, uint32_t& index);

}  // namespace quor::vulkan
