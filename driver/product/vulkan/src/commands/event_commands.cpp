// Events in command buffers. Setting or resetting one is a batch without jobs, which submission turns into the
// runtime's operation on the event word, behind the work of the classes that the command's stages name.
#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/objects/sync_objects.h"

namespace quor::vulkan {

namespace {

constexpr stage_mask kHost = static_cast<stage_mask>(stage_class::host);

// A batch without jobs of the host class, appended; the next command starts a batch of its own.
job_batch& append_event_batch(command_buffer_backend& backend, command_allocation& allocation,
                              batch_submission submission, VkEvent event) {
  job_batch& batch = *job_batch_create(allocation, batch_kind::compute);
  batch.kind_mask = kHost;
  batch.source_mask = kHost;
  batch.submission = submission;
  if (event) batch.event_address = from_handle<vulkan::event>(event)->word.address;
  batch.sealed = true;
  backend.list.append_batch(batch);
  backend.list.current = nullptr;
  return batch;
}

Result reserve_batches(command_buffer_backend& backend, command_allocation& allocation, uint32_t count) {
  if (!backend.memory) return Result::OutOfMemory;
  allocation.memory = backend.memory;
  const command_memory_request request{.host_bytes = uint32_t(count * (sizeof(job_batch) + alignof(job_batch))),
                                       .host_alignment = alignof(job_batch)};
  return command_memory_allocate(allocation, request);
}

}  // namespace

Result set_event(command_buffer_backend& backend, const set_event_desc& desc) {
  command_allocation allocation;
  TRY(reserve_batches(backend, allocation, 1));
  job_batch& batch = append_event_batch(
      backend, allocation, desc.set ? batch_submission::set_event : batch_submission::reset_event, desc.event);
  batch.source_mask |= desc.stages;
  command_memory_commit_allocation(allocation);
  return Result::Ok;
}

Result wait_events(command_buffer_backend& backend, const wait_desc& desc) {
  // Inside a render pass the waits belong in front of the pass's own batches, which recording does not place yet.
  if (backend.current_subpass) return Result::BadInput;
  const uint32_t events = desc.events.count;
  if (events == 0) return Result::Ok;
  command_allocation allocation;
  TRY(reserve_batches(backend, allocation, events + (desc.from_host ? 1 : 0)));
  job_batch* last = nullptr;
  for (VkEvent event : desc.events.span())
    last = &append_event_batch(backend, allocation, batch_submission::wait_event, event);
  // A wait after host writes goes through a batch of its own, which later work waits for.
  if (desc.from_host) {
    last->destination_mask = kHost;
    last = &append_event_batch(backend, allocation, batch_submission::chain, VK_NULL_HANDLE);
    last->kind_mask = 0;
  }
  last->destination_mask = desc.barrier.destination;
  command_memory_commit_allocation(allocation);
  return Result::Ok;
}

}  // namespace quor::vulkan
