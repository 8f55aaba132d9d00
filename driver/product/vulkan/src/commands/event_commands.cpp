// Events in command buffers. Setting or resetting one is a batch without jobs, which submission turns into the
// runtime's operation on the event word, behind the work of the classes that the command's stages name.
#include "cdbg/cdbg.h"
#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/commands/barrier.h"
#include "vulkan/src/objects/sync_objects.h"

namespace quor::vulkan {

namespace {

constexpr stage_mask kHost = static_cast<stage_mask>(stage_class::host);
constexpr stage_mask kVertex = static_cast<stage_mask>(stage_class::vertex);

// A batch without jobs of the host class, which the caller links into the list.
job_batch& event_batch(command_allocation& allocation, batch_submission submission, VkEvent event) {
  job_batch& batch = *job_batch_create(allocation, batch_kind::compute);
  batch.kind_mask = kHost;
  batch.source_mask = kHost;
  batch.submission = submission;
  if (event) batch.event_address = from_handle<vulkan::event>(event)->word.address;
  batch.sealed = true;
  return batch;
}

// Appended; the next command starts a batch of its own.
job_batch& append_event_batch(command_buffer_backend& backend, command_allocation& allocation,
                              batch_submission submission, VkEvent event) {
  job_batch& batch = event_batch(allocation, submission, event);
  backend.list.append_batch(batch);
  backend.list.current = nullptr;
  return batch;
}

Result reserve(command_buffer_backend& backend, command_allocation& allocation, uint32_t batches,
               uint32_t transitions = 0) {
  if (!backend.memory) return Result::OutOfMemory;
  allocation.memory = backend.memory;
  command_memory_request request{.host_bytes = uint32_t(batches * (sizeof(job_batch) + alignof(job_batch))),
                                 .host_alignment = alignof(job_batch)};
  if (transitions) request.combine(barrier_transitions_request(transitions));
  return command_memory_allocate(allocation, request);
}

// Inside a render pass the waits go in front of the pass's batches that do the work that waits: its first
// vertex-and-tiler batch when vertex work waits, else its first fragment batch. Null when the pass's batches are not
// this command buffer's.
job_batch* pass_batch_that_waits(const command_buffer_backend& backend, stage_mask destination) {
  const pass_instance& pass = backend.pass;
  job_batch* before = (destination & kVertex) ? pass.main_batches[0] : pass.fragment_batches[0];
  for (const job_batch* batch = backend.list.first; batch; batch = batch->next) {
    if (batch == before) return before;
  }
  return nullptr;
}

void insert_before(backend_command_list& list, job_batch& before, job_batch& batch) {
  batch.previous = before.previous;
  batch.next = &before;
  (before.previous ? before.previous->next : list.first) = &batch;
  before.previous = &batch;
  ++list.batch_count;
}

Result wait_in_pass(command_buffer_backend& backend, const wait_desc& desc) {
  job_batch* before = pass_batch_that_waits(backend, desc.barrier.destination);
  if (!before) {
    CDBG_ERROR(Vk,
               "a wait for events inside a render pass that this command buffer did not begin is not built in "
               "this driver");
    return Result::BadInput;
  }
  command_allocation allocation;
  TRY(reserve(backend, allocation, desc.events.count + (desc.from_host ? 1 : 0)));
  job_batch* last = nullptr;
  for (VkEvent event : desc.events.span()) {
    last = &event_batch(allocation, batch_submission::wait_event, event);
    insert_before(backend.list, *before, *last);
  }
  if (desc.from_host) {
    last->destination_mask = kHost;
    last = &event_batch(allocation, batch_submission::chain, VK_NULL_HANDLE);
    last->kind_mask = 0;
    insert_before(backend.list, *before, *last);
  }
  last->destination_mask = desc.barrier.destination;
  command_memory_commit_allocation(allocation);
  return Result::Ok;
}

}  // namespace

Result set_event(command_buffer_backend& backend, const set_event_desc& desc) {
  command_allocation allocation;
  TRY(reserve(backend, allocation, 1));
  job_batch& batch = append_event_batch(
      backend, allocation, desc.set ? batch_submission::set_event : batch_submission::reset_event, desc.event);
  batch.source_mask |= desc.stages;
  command_memory_commit_allocation(allocation);
  return Result::Ok;
}

Result wait_events(command_buffer_backend& backend, const wait_desc& desc) {
  const uint32_t events = desc.events.count;
  if (events == 0) return Result::Ok;
  if (backend.current_subpass) return wait_in_pass(backend, desc);
  const uint32_t transitions = desc.barrier.layers.count;
  command_allocation allocation;
  TRY(reserve(backend, allocation, events + (desc.from_host ? 1 : 0) + (transitions ? 1 : 0), transitions));
  job_batch* last = nullptr;
  for (VkEvent event : desc.events.span())
    last = &append_event_batch(backend, allocation, batch_submission::wait_event, event);
  // A wait after host writes goes through a batch of its own, which later work waits for.
  if (desc.from_host) {
    last->destination_mask = kHost;
    last = &append_event_batch(backend, allocation, batch_submission::chain, VK_NULL_HANDLE);
    last->kind_mask = 0;
  }
  // The layers that the image barriers take out of the tile buffer's form are cleared once the events are set, before
  // the work that waits.
  if (transitions) {
    last->destination_mask = kHost;
    last = &append_event_batch(backend, allocation, batch_submission::chain, VK_NULL_HANDLE);
    barrier_append_transitions(*last, allocation, desc.barrier.layers.span());
  }
  last->destination_mask = desc.barrier.destination;
  command_memory_commit_allocation(allocation);
  return Result::Ok;
}

}  // namespace quor::vulkan
