// Events in command buffers. Setting or resetting one is a batch without jobs, which submission turns into the
// runtime's operation on the event word, behind the work of the classes that the command's stages name.
#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/objects/sync_objects.h"

namespace quor::vulkan {

Result set_event(command_buffer_backend& backend, const set_event_desc& desc) {
  if (!backend.memory) return Result::OutOfMemory;
  command_allocation allocation{.memory = backend.memory};
  const command_memory_request request{.host_bytes = sizeof(job_batch), .host_alignment = alignof(job_batch)};
  TRY(command_memory_allocate(allocation, request));
  constexpr stage_mask kHost = static_cast<stage_mask>(stage_class::host);
  job_batch& batch = *job_batch_create(allocation, batch_kind::compute);
  batch.kind_mask = kHost;
  batch.source_mask = desc.stages | kHost;
  batch.submission = desc.set ? batch_submission::set_event : batch_submission::reset_event;
  batch.event_address = from_handle<event>(desc.event)->word.address;
  batch.sealed = true;
  backend.list.append_batch(batch);
  // The next command starts a batch of its own.
  backend.list.current = nullptr;
  command_memory_commit_allocation(allocation);
  return Result::Ok;
}

}  // namespace quor::vulkan
