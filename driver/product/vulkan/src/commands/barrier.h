// Pipeline barriers. The work before and after a barrier shares a batch where it can, with a barrier job between them
// in the batch's chain; where it cannot, the work after goes into a new batch, which submission makes wait for the
// classes of work that the barrier's source names.
//
//   compute dispatch, barrier (compute -> compute), compute dispatch
//   =>  one batch: [compute job] [barrier job] [compute job]
//   compute dispatch, barrier (compute -> transfer)
//   =>  the batch stays; a later transfer batch waits for the compute class
#pragma once

#include "vulkan/src/commands/backend_command_buffer.h"

namespace quor::vulkan {

// What a barrier needs besides its stage masks and accesses.
struct barrier_info {
  const barrier_desc* desc = nullptr;
  bool hazard = false;  // A write before is read after.
  uint8_t view = 0;     // Of the current subpass; 0 outside a render pass.
};

// The memory that recording the barrier takes.
command_memory_request barrier_request(const command_buffer_backend& backend, const barrier_info& info);
// Records the barrier into the allocation that barrier_request asked for. BadInput for a barrier between fragment
// stages inside a render pass that makes shader writes visible, which needs an internal draw of its own.
Result barrier_record(command_buffer_backend& backend, command_allocation& allocation, const barrier_info& info);
// The memory of the jobs that clear the tile status of `count` layers, and the jobs, appended to the batch.
command_memory_request barrier_transitions_request(uint32_t count);
void barrier_append_transitions(job_batch& batch, command_allocation& allocation, std::span<const layer_pair> layers);
// A layer's synchronisation word is the head of its tile status area: zero says that the tile signatures kept there
// no longer describe what the layer's memory holds. Appends to the batch, for each word's GPU address that is not 0, a
// write-value job that zeroes it behind all earlier jobs of the batch; the memory is that of
// barrier_transitions_request for as many words.
void write_zero_jobs_for(job_batch& batch, command_allocation& allocation, std::span<const uint64_t> words);
// The back-end of vkCmdPipelineBarrier, and of the barriers that render passes imply.
Result pipeline_barrier(command_buffer_backend& backend, const barrier_desc& desc);

}  // namespace quor::vulkan
