// The jobs of the transfer commands that run as frames of their own (blits, resolves): the destination described for
// the frame, and one fragment job a batch.
#pragma once

#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/commands/barrier.h"
#include "vulkan/src/commands/meta/internal_draw_context.h"

namespace quor::vulkan {

struct image;
struct subresource_record;

// One aspect of a subresource as a frame writes it back, at `slice` of a 3D level.
internal_target internal_target_of(const image& object, const subresource_record& record, format_id format,
                                   uint32_t aspect, uint32_t slice);

// A batch of its own for a job of transfer work that runs on the fragment side, behind the work of the classes that it
// waits for; the next job of the command buffer starts another.
job_batch& internal_job_batch(command_buffer_backend& backend, command_allocation& allocation, stage_mask waits = 0);

// The synchronisation word of the layer that a frame writes; 0 when it has none.
uint64_t synchronisation_word_of(const subresource_record* record);

// The synchronisation word of the layer that a description writes, when it names one.
template <typename Desc>
uint64_t destination_word_of(const Desc& desc) {
  if constexpr (requires { desc.destination_record; }) return synchronisation_word_of(desc.destination_record);
  if constexpr (requires { desc.destination_side.synchronisation_word; })
    return desc.destination_side.synchronisation_word;
  return 0;
}

// Prepares the builder for the description, reserves what it needs and records its frame and job, which runs behind
// the work of the classes that it waits for. A destination written outside a render pass has its synchronisation
// word cleared behind the job, for its tile signatures no longer describe it.
template <typename Builder, typename Desc>
Result internal_job_emit(command_buffer_backend& backend, Builder& builder, const Desc& desc, stage_mask waits = 0) {
  TRY(builder.prepare(desc));
  const uint64_t word = destination_word_of(desc);
  command_memory_request request = builder.memory_needs();
  if (word) request.combine(barrier_transitions_request(1));
  command_allocation allocation{.memory = backend.memory};
  const Result result = command_memory_allocate(allocation, request);
  if (result == Result::Ok) {
    frame_result frame;
    builder.record(allocation, desc, frame);
    job_batch& batch = internal_job_batch(backend, allocation, waits);
    internal_fragment_job_append(allocation, batch, frame);
    builder.context().append_flush_job(allocation, batch);
    write_zero_jobs_for(batch, allocation, {&word, 1});
    backend.list.current = nullptr;
  }
  command_memory_commit_allocation(allocation);
  return result;
}

}  // namespace quor::vulkan
