/*
 * Gives a subpass, ahead of its first draw, the varying memory and tiler heaps that its draws
 * share. Both entry points test the pass's draws_begun flag: the request sizes the first draw's
 * allocation while the flag is clear, and the begin step sets the flag and takes its records and
 * jobs out of that allocation. The request must therefore come first, and a record or job added to
 * one has to be added to the other.
 */
#include "vulkan/src/commands/subpass_draws.h"

#include <new>

#include "vulkan/src/commands/draw_job_lists.h"
#include "vulkan/src/commands/program_jobs.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/internal_program_records.h"

namespace quor::vulkan {
namespace {

constexpr uint64_t kRecordAlignment = 64;
constexpr unsigned kStartArguments = 3;

// A view's own records of its tiler heap: the request that the kernel fills in, and the heap that the tiler context
// takes its lists from.
struct alignas(kRecordAlignment) view_heap_records {
  tiler_heap_request request;
  gpu::TilerHeap heap;
};

// Frames, main batches and fragment batches are indexed by the same view number, so this count
// bounds all three.
uint32_t view_count_of(const command_buffer_backend& backend) { return backend.pass.frame_count; }

// Clears the count of varying bytes handed out, before the first group of the subpass takes any.
gpu::JobHeader& clear_job(command_allocation& allocation, uint64_t used) {
  auto& job = *reinterpret_cast<gpu::WriteValueJob*>(
      job_place(allocation, sizeof(gpu::WriteValueJob), gpu::JobType::WriteValue));
  // Assigning a default job first gives the fields not set below a defined value. The target is an
  // address: the GPU stores the zero when the chain runs, not the CPU here.
  job = gpu::WriteValueJob{};
  job.target = used;
  job.kind = gpu::WriteValueKind::Immediate32;
  job.immediate = 0;
  return job.header;
}

// The start program's arguments: the view's heap records and its tiler context.
stage_resource_table start_arguments(command_allocation& allocation, const frame_result& frame,
                                     const view_heap_records& records) {
  const program_argument arguments[kStartArguments] = {
      {gpu_address_of(&records.request), sizeof(records.request)},
      {frame.view_tiler_block, sizeof(gpu::TilerContext)},
      {gpu_address_of(&records.heap), sizeof(records.heap)},
  };
  static_assert(to_underlying(begin_subpass_binding::local_block) == 0 &&
                to_underlying(begin_subpass_binding::tiler_context) == 1 &&
                to_underlying(begin_subpass_binding::tiler_heap) == 2);
  return program_arguments_init(allocation, arguments);
}

}  // namespace

command_memory_request subpass_draws_request(const command_buffer_backend& backend, const program_record& start) {
  if (backend.pass.draws_begun) return {};
  const uint32_t views = view_count_of(backend);
  // Each view adds a full alignment to its record's size to cover the worst padding: two views
  // take two records and 128 spare bytes, besides the one write-value job and a start job each.
  command_memory_request request{.gpu_bytes = uint32_t(sizeof(gpu::WriteValueJob) + kJobPlacementSlack +
                                                       views * (sizeof(view_heap_records) + kRecordAlignment)),
                                 .gpu_alignment = uint32_t(kRecordAlignment)};
  const program_job job = program_job_init(start, kStartArguments, storage_target::heap);
  for (uint32_t view = 0; view < views; ++view) program_job_request(job, request, backend.device->job_state);
  return request;
}

// Needs at least one view and a subpass record already placed, whose address is used here directly
// as a CPU pointer.
void subpass_draws_begin(command_buffer_backend& backend, command_allocation& allocation, const program_record& start) {
  pass_instance& pass = backend.pass;
  if (pass.draws_begun) return;
  pass.draws_begun = true;
  varying_memory_record& varyings = reinterpret_cast<subpass_sync_record*>(pass.subpass_record)->varyings;
  varyings.bytes = uint32_t(batch_memory_bytes(batch_memory::varyings));
  // The views share one block of varyings, so only view 0's batch asks for it; tiler heaps are
  // asked for view by view below.
  pass.main_batches[0]->request_memory(batch_memory::varyings, gpu_address_of(&varyings.memory));
  backend.draw_lists.add_list0_job(clear_job(allocation, gpu_address_of(&varyings.used)));
  // The fragment jobs read the varyings and the tiler's lists.
  pass.fragment_batches[view_count_of(backend) - 1]->frees_memory = true;
  for (uint32_t view = 0; view < view_count_of(backend); ++view) {
    const frame_result& frame = pass.frames[view];
    auto& records = *new (place_gpu_bytes(allocation, kRecordAlignment, sizeof(view_heap_records))) view_heap_records{};
    records.request.bytes = uint32_t(batch_memory_bytes(batch_memory::tiler_heap));
    pass.main_batches[view]->request_memory(batch_memory::tiler_heap, gpu_address_of(&records.request.memory));
    frame_tiler_context_write(frame, gpu_address_of(&records.heap));
    stage_resource_table resources = start_arguments(allocation, frame, records);
    constexpr gpu::Invocation::Size kOne = {1, 1, 1};
    // View 0's start job follows the clearing job through the draw-job lists; the other views'
    // jobs go straight into their own main batches.
    if (view == 0) {
      compute_job_schedule(backend.draw_lists, start, allocation, kOne, resources, false, true);
    } else {
      gpu::ComputeJob& job = compute_job_build(start, allocation, kOne, resources, false, true);
      job_batch_append(*pass.main_batches[view], job.header, false);
    }
  }
}

}  // namespace quor::vulkan
