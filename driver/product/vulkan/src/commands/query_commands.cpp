#include "vulkan/src/commands/query_commands.h"

#include <algorithm>

#include "cdbg/cdbg.h"

#include "vulkan/src/resources/query_pool.h"

namespace quor::vulkan {
namespace {

using gpu::JobHeader;
using gpu::WriteValueJob;

constexpr uint32_t kWriteJobBytes = sizeof(WriteValueJob) + kJobPlacementSlack;

// A batch of its own, after the current one, that waits for the work of `after`; outside a render pass the next
// command starts another, inside one the pass goes on where it was.
job_batch& query_batch(command_buffer_backend& backend, command_allocation& allocation, stage_mask after,
                       uint32_t slots) {
  job_batch* current = backend.list.current;
  job_batch& batch = *job_batch_create(allocation, batch_kind::compute);
  batch.kind_mask = 0;
  batch.source_mask = after;
  batch.sealed = true;
  auto* kept = reinterpret_cast<query_slot**>(align_up(gpu_address_of(allocation.host), alignof(query_slot*)));
  allocation.host = reinterpret_cast<uint8_t*>(kept + slots);
  batch.query_slots = kept;
  backend.list.append_batch(batch);
  backend.list.current = backend.current_subpass ? current : nullptr;
  return batch;
}

command_memory_request query_request(uint32_t jobs, uint32_t slots) {
  return {.host_bytes = uint32_t(sizeof(job_batch) + alignof(job_batch) + slots * sizeof(query_slot*) + 8),
          .host_alignment = alignof(job_batch),
          .gpu_bytes = jobs * kWriteJobBytes,
          .gpu_alignment = gpu::kJobAlignment};
}

void append_write(job_batch& batch, command_allocation& allocation, uint64_t target, gpu::WriteValueKind kind,
                  uint64_t immediate = 0) {
  auto& job = *reinterpret_cast<WriteValueJob*>(job_place(allocation, sizeof(WriteValueJob), gpu::JobType::WriteValue));
  job = WriteValueJob{};
  job.header.set(JobHeader::kBarrier, true);
  job.target = target;
  job.kind = kind;
  job.immediate = immediate;
  job_batch_append(batch, job.header, false);
}

// The query's memory as the GPU addresses it.
uint64_t address_of(const query_pool& pool, const query_slot& slot) {
  return pool.mapping.gpu_address + uint64_t(slot.base - pool.mapping.data);
}

}  // namespace

Result write_timestamp(command_buffer_backend& backend, const write_timestamp_desc& desc) {
  if (backend.current_subpass || !backend.memory) return Result::BadInput;
  query_pool& pool = *from_handle<query_pool>(desc.pool);
  if (desc.query >= pool.count || !pool.slots[desc.query].base) return Result::BadInput;
  command_allocation allocation{.memory = backend.memory};
  Result result = command_memory_allocate(allocation, query_request(1, 1));
  if (result == Result::Ok) {
    query_slot& slot = pool.slots[desc.query];
    job_batch& batch = query_batch(backend, allocation, desc.stages, 1);
    append_write(batch, allocation, address_of(pool, slot), gpu::WriteValueKind::Timestamp);
    batch.query_slots[batch.query_slot_count++] = &slot;
  }
  command_memory_commit_allocation(allocation);
  return result;
}

Result reset_query_pool(command_buffer_backend& backend, const reset_query_pool_desc& desc) {
  if (backend.current_subpass || !backend.memory) return Result::BadInput;
  query_pool& pool = *from_handle<query_pool>(desc.pool);
  if (desc.first >= pool.count || pool.stride == 0) return Result::Ok;
  const uint32_t count = std::min(desc.count, pool.count - desc.first);
  const auto words = uint32_t(pool.stride / sizeof(uint64_t));
  command_allocation allocation{.memory = backend.memory};
  Result result = command_memory_allocate(allocation, query_request(count * words, count));
  if (result == Result::Ok) {
    job_batch& batch = query_batch(backend, allocation, kAllStageClasses, count);
    for (uint32_t query = desc.first; query < desc.first + count; ++query) {
      query_slot& slot = pool.slots[query];
      for (uint32_t word = 0; word < words; ++word)
        append_write(batch, allocation, address_of(pool, slot) + word * sizeof(uint64_t), gpu::WriteValueKind::Zero);
      batch.query_slots[batch.query_slot_count++] = &slot;
    }
  }
  command_memory_commit_allocation(allocation);
  return result;
}

Result begin_query(command_buffer_backend& backend, const query_desc& desc) {
  if (desc.kind != counted_query::occlusion) {
    CDBG_ERROR(Vk, "transform-feedback stream queries are not built in this driver");
    return Result::BadInput;
  }
  query_pool& pool = *from_handle<query_pool>(desc.pool);
  if (desc.query >= pool.count || !pool.slots[desc.query].base) return Result::BadInput;
  query_slot& slot = pool.slots[desc.query];
  occlusion_state& occlusion = backend.state.occlusion;
  occlusion.slot = &slot;
  occlusion.counters = address_of(pool, slot) + kOcclusionCountersOffset;
  occlusion.views = 1;
  occlusion.mode = desc.precise ? gpu::OcclusionMode::Counter : gpu::OcclusionMode::Predicate;
  occlusion.changed = true;
  return Result::Ok;
}

Result end_query(command_buffer_backend& backend, const query_desc& desc) {
  if (desc.kind != counted_query::occlusion || !backend.memory) return Result::BadInput;
  query_pool& pool = *from_handle<query_pool>(desc.pool);
  occlusion_state& occlusion = backend.state.occlusion;
  const uint32_t views = std::max(occlusion.views, 1u);
  if (desc.query + views > pool.count || !pool.slots[desc.query].base) return Result::BadInput;
  command_allocation allocation{.memory = backend.memory};
  Result result = command_memory_allocate(allocation, query_request(views, views));
  if (result == Result::Ok) {
    // Consecutive queries take the views of a multiview pass.
    job_batch& batch = query_batch(backend, allocation, kAllStageClasses, views);
    for (uint32_t view = 0; view < views; ++view) {
      query_slot& slot = pool.slots[desc.query + view];
      append_write(batch, allocation, address_of(pool, slot) + kOcclusionAvailabilityOffset,
                   gpu::WriteValueKind::Immediate64, 1);
      batch.query_slots[batch.query_slot_count++] = &slot;
    }
    occlusion = {.changed = true};
  }
  command_memory_commit_allocation(allocation);
  return result;
}

}  // namespace quor::vulkan
