/*
 * Moves events and sync files in and out of a binary semaphore's payload, with has_fence deciding
 * who must close a file.
 */
#include "vulkan/src/commands/semaphore_payload.h"

namespace quor::vulkan {

void semaphore_payload_init(semaphore_payload& payload, job_state& state, bool exportable) {
  payload.state = &state;
  payload.exportable = exportable;
}

void semaphore_payload_release(semaphore_payload& payload) {
  payload.event.reset();
  // The flag, not the record, tells whether a file is held: `fence` keeps the old number after the
  // close, and clearing the flag prevents a second one.
  if (payload.has_fence) base_fence_close_checked(payload.fence.fd);
  payload.has_fence = false;
}

void semaphore_payload_set_event(semaphore_payload& payload, RefPtr<cmar_event> event) {
  payload.event = std::move(event);
}

RefPtr<cmar_event> semaphore_payload_take_event(semaphore_payload& payload) { return std::move(payload.event); }

void semaphore_import_fd(semaphore_payload& payload, const gpu::FenceRecord& record) {
  if (payload.has_fence) base_fence_close_checked(payload.fence.fd);
  payload.fence = record;
  payload.has_fence = true;
}

gpu::FenceRecord semaphore_export_fd(semaphore_payload& payload) {
  // Not checked here: callers test has_fence first.
  payload.has_fence = false;
  return std::exchange(payload.fence, {kClosedFence, kClosedFence});
}

}  // namespace quor::vulkan
