/*
 * Records pipeline barriers into a command buffer's list of job batches. pipeline_barrier sizes
 * the memory with barrier_request, allocates it, lets barrier_record write into it and then
 * commits; request and record branch on the same conditions, so a change to one needs the matching
 * change in the other. Outside a render pass, barrier_batch picks the batch that later work joins,
 * and the masks on the batches carry the dependency. Inside one, the most that is added is a
 * barrier job in the current batch. The jobs that zero a word are shared with other recorders
 * through write_zero_jobs_for.
 */
#include "vulkan/src/commands/barrier.h"

#include "cdbg/cdbg.h"

namespace quor::vulkan {
namespace {

using gpu::JobHeader;

constexpr stage_mask kVertex = static_cast<stage_mask>(stage_class::vertex);
constexpr stage_mask kFragment = static_cast<stage_mask>(stage_class::fragment);
constexpr uint32_t kBarrierJobBytes = sizeof(JobHeader) + kJobPlacementSlack;
constexpr uint32_t kTransitionJobBytes = sizeof(gpu::WriteValueJob) + kJobPlacementSlack;

// Needs both a current subpass and a current batch of the main kind: a subpass with no current
// batch takes the path for barriers outside a render pass.
bool in_render_pass(const command_buffer_backend& backend) {
  const job_batch* batch = backend.list.current;
  return backend.current_subpass && batch && (batch->kind_mask & static_cast<uint8_t>(batch_kind::main));
}

bool has_both(const barrier_desc& desc, stage_mask classes) {
  return (desc.source & classes) && (desc.destination & classes);
}

// Sized for the worst case, since the request does not know whether barrier_batch will reuse a
// batch or open one: a batch with its alignment slack, one barrier job and one clearing job per
// layer.
command_memory_request batch_and_jobs(uint32_t transitions) {
  return {.host_bytes = sizeof(job_batch) + alignof(job_batch),
          .host_alignment = alignof(job_batch),
          .gpu_bytes = kBarrierJobBytes + transitions * kTransitionJobBytes,
          .gpu_alignment = gpu::kJobAlignment};
}

void append_barrier_job(job_batch& batch, command_allocation& allocation) {
  JobHeader& job = *job_place(allocation, sizeof(JobHeader), gpu::JobType::CacheFlush);
  job = JobHeader::make(gpu::JobType::CacheFlush).set(JobHeader::kBarrier, true);
  job_batch_append(batch, job, false);
}

void write_zero_job(job_batch& batch, command_allocation& allocation, uint64_t word) {
  auto& job = *reinterpret_cast<gpu::WriteValueJob*>(
      job_place(allocation, sizeof(gpu::WriteValueJob), gpu::JobType::WriteValue));
  job = gpu::WriteValueJob{};
  // Without the barrier bit the write could run beside earlier jobs of the batch instead of behind
  // them.
  job.header.set(JobHeader::kBarrier, true);
  job.target = word;
  job.kind = gpu::WriteValueKind::Zero;
  job_batch_append(batch, job.header, false);
}

// The batch that the work after the barrier goes into: the current one where its classes allow, else a new one that
// waits for all earlier work of the source classes. A current batch that the destination's work does not join becomes
// what later work of those classes waits for.
job_batch& barrier_batch(command_buffer_backend& backend, command_allocation& allocation, const barrier_desc& desc) {
  backend_command_list& list = backend.list;
  if (job_batch* current = list.current) {
    const bool meets = current->kind_mask & desc.destination;
    if (!meets) current->destination_mask |= desc.destination;
    // The barrier job and a job for each layer.
    const uint32_t jobs = 1 + desc.layers.count;
    // A batch waits as a whole. If it holds compute work and a fragment-to-compute barrier
    // arrives, adding fragment to its source_mask would also hold back the compute work recorded
    // before the barrier, so a new batch has to carry that wait.
    if (meets && (desc.source & ~(current->kind_mask | current->source_mask))) {
      list.current = nullptr;  // Work of other classes must finish first: the batch closes.
    } else if (current->last_index + jobs > gpu::JobHeader::kLastIndex) {
      list.current = nullptr;  // The chain has no numbers left for the jobs.
    } else if (!current->sealed) {
      // Each source class is by now either in this batch or already waited for by it. Without a
      // destination class in the batch its own waits stay unchanged, because destination_mask has
      // taken the dependency.
      if (meets) current->source_mask |= desc.source;
      return *current;
    }
  }
  job_batch& batch = *job_batch_create(allocation, batch_kind::compute);
  // Cleared so that the batch counts as holding no class of work until some joins it;
  // barrier_record then finds nothing in it to separate and adds no barrier job.
  batch.kind_mask = 0;
  batch.source_mask = desc.source;
  list.append_batch(batch);
  return batch;
}

}  // namespace

command_memory_request barrier_transitions_request(uint32_t count) {
  return {.gpu_bytes = count * kTransitionJobBytes, .gpu_alignment = gpu::kJobAlignment};
}

// Each layer that leaves the tile buffer's form has its tile status cleared before the work after the barrier.
void barrier_append_transitions(job_batch& batch, command_allocation& allocation, std::span<const layer_pair> layers) {
  for (const layer_pair& layer : layers) write_zero_job(batch, allocation, layer.tile_status);
}

void write_zero_jobs_for(job_batch& batch, command_allocation& allocation, std::span<const uint64_t> words) {
  for (uint64_t word : words) {
    if (word) write_zero_job(batch, allocation, word);
  }
}

command_memory_request barrier_request(const command_buffer_backend& backend, const barrier_info& info) {
  const barrier_desc& desc = *info.desc;
  if (!in_render_pass(backend)) return batch_and_jobs(desc.layers.count);
  // The fragment case asks for no memory because barrier_record refuses it before writing
  // anything.
  if (!desc.access.shader_write || has_both(desc, kFragment)) return {};
  return has_both(desc, kVertex) ? batch_and_jobs(0) : command_memory_request{};
}

Result barrier_record(command_buffer_backend& backend, command_allocation& allocation, const barrier_info& info) {
  const barrier_desc& desc = *info.desc;
  if (in_render_pass(backend)) {
    if (!desc.access.shader_write) return Result::Ok;
    if (has_both(desc, kFragment)) {
      CDBG_ERROR(Vk, "a barrier between fragment stages inside a render pass is not built in this driver");
      return Result::BadInput;
    }
    if (has_both(desc, kVertex)) append_barrier_job(*backend.list.current, allocation);
    return Result::Ok;
  }
  // With one side empty there is nothing to order, but layers still need their tile status
  // cleared, so they keep the barrier going.
  if ((desc.source == 0 || desc.destination == 0) && desc.layers.count == 0) return Result::Ok;
  job_batch& batch = barrier_batch(backend, allocation, desc);
  // A barrier job orders jobs of one chain, so it is needed only where the batch holds work of
  // both sides. A compute-to-transfer barrier on a batch of compute work alone adds none.
  if (batch.head && (batch.kind_mask & desc.source) && (batch.kind_mask & desc.destination))
    append_barrier_job(batch, allocation);
  if (desc.layers.count != 0) {
    barrier_append_transitions(batch, allocation, desc.layers.span());
    // The clearing jobs have to run after the source's work and before the destination's, even in
    // a batch that holds neither, so the batch takes on both masks.
    batch.source_mask |= desc.source;
    batch.destination_mask |= desc.destination;
  }
  // Kept per destination class: a destination with bits 0 and 2 adds the source mask to entries 0
  // and 2 and leaves entry 1 alone.
  for (unsigned index = 0; index < kStageClasses; ++index) {
    if (desc.destination & (1u << index)) batch.sources_of_destination[index] |= desc.source;
  }
  batch.has_work = true;
  return Result::Ok;
}

Result pipeline_barrier(command_buffer_backend& backend, const barrier_desc& desc) {
  if (!backend.memory) return Result::OutOfMemory;
  const barrier_info info{.desc = &desc, .hazard = (desc.access.cache_bits & uint8_t(cache_flush::gpu_to_gpu)) != 0};
  command_allocation allocation{.memory = backend.memory};
  Result result = command_memory_allocate(allocation, barrier_request(backend, info));
  if (result == Result::Ok) result = barrier_record(backend, allocation, info);
  // Runs after a failure too, so both outcomes leave through the same commit.
  command_memory_commit_allocation(allocation);
  return result;
}

}  // namespace quor::vulkan
