// What a binary semaphore carries between the submission that signals it and the one that waits for it: the runtime
// event of the signalling work, or a kernel sync file for a semaphore that is exported or imported.
#pragma once

#include "base/base.h"
#include "cmar/event.h"
#include "cutils/ref_ptr.h"

namespace quor::vulkan {

struct job_state;

struct semaphore_payload {
  job_state* state = nullptr;
  RefPtr<cmar_event> event;  // The pending signal, or null.
  gpu::FenceRecord fence{kClosedFence, kClosedFence};
  bool has_fence = false;
  bool exportable = false;  // Signals make a sync file.
};

void semaphore_payload_init(semaphore_payload& payload, job_state& state, bool exportable);
// Drops the event and closes the sync file.
void semaphore_payload_release(semaphore_payload& payload);
// Replaces the pending signal.
void semaphore_payload_set_event(semaphore_payload& payload, RefPtr<cmar_event> event);
RefPtr<cmar_event> semaphore_payload_take_event(semaphore_payload& payload);
// The payload owns the record's sync file from now on; one that it held is closed.
void semaphore_import_fd(semaphore_payload& payload, const gpu::FenceRecord& record);
// The caller owns the returned sync file; the payload holds none afterwards.
gpu::FenceRecord semaphore_export_fd(semaphore_payload& payload);

}  // namespace quor::vulkan
