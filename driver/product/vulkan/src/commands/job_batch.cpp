#include "vulkan/src/commands/job_batch.h"

#include <optional>

#include "vulkan/src/resources/query_pool.h"

namespace quor::vulkan {

using gpu::JobHeader;

gpu::JobHeader* job_place(command_allocation& allocation, uint64_t size, gpu::JobType type) {
  const uint64_t cursor = gpu_address_of(allocation.gpu);
  uint64_t start = align_up(cursor, gpu::kJobAlignment);
  if (start - cursor < kJobPrefixBytes) start += gpu::kJobAlignment;
  auto* job = reinterpret_cast<JobHeader*>(start);
  prefix_of(*job) = {.chunk = allocation.gpu_chunk, .type = static_cast<uint64_t>(type)};
  allocation.gpu = reinterpret_cast<uint8_t*>(start + size);
  return job;
}

job_batch* job_batch_create(command_allocation& allocation, batch_kind kind) {
  job_batch* batch = &place_host_record<job_batch>(allocation);
  batch->kind_mask = static_cast<uint8_t>(kind);
  batch->first_job_dependency = kind == batch_kind::fragment;
  return batch;
}

void job_batch_link(job_batch& batch, JobHeader& head, JobHeader& tail) {
  if (batch.tail) {
    batch.tail->set(JobHeader::kNext, gpu_address_of(&head));
    const gpu_chunk_handle tail_chunk = prefix_of(*batch.tail).chunk;
    if (tail_chunk && tail_chunk != prefix_of(head).chunk)
      cmem_gpu_chunk_sync_to_gpu(*tail_chunk, batch.tail, kLinkedHeaderBytes);
  } else {
    batch.head = &head;
  }
  batch.tail = &tail;
  batch.has_work = true;
}

uint16_t job_batch_append(job_batch& batch, gpu::JobHeader& job, bool depend_on_previous) {
  job.set(JobHeader::kNext, 0);
  job_batch_link(batch, job, job);
  if (batch.first_job_dependency) job.set(JobHeader::kFirstDependency, kFirstBatchIndex);
  if (depend_on_previous) job.set(JobHeader::kFirstDependency, batch.last_index);
  job.set(JobHeader::kIndex, ++batch.last_index);
  return batch.last_index;
}

namespace {

gpu::JobHeader* next_in_chain(const job_batch& chain, JobHeader& job) {
  return &job == chain.tail ? nullptr : reinterpret_cast<JobHeader*>(job.get(JobHeader::kNext));
}

// Where the job that a dependency of the job at `position` names lies in the chain, by the old numbers: the latest
// one of that number before it.
std::optional<size_t> named_job(std::span<const uint16_t> old_indices, size_t position, uint16_t index) {
  for (size_t at = position; at-- > 0;) {
    if (old_indices[at] == index) return at;
  }
  return std::nullopt;
}

}  // namespace

void job_batch_mark_queries(const job_batch& batch, cmar_event* event) {
  for (uint32_t i = 0; i < batch.query_slot_count; ++i) batch.query_slots[i]->set_pending(event);
}

uint32_t job_chain_length(const job_batch& chain) {
  uint32_t length = 0;
  for (JobHeader* job = chain.head; job; job = next_in_chain(chain, *job)) ++length;
  return length;
}

uint16_t job_chain_renumber(const job_batch& chain, uint16_t last_index, std::span<uint16_t> old_indices) {
  size_t count = 0;
  for (JobHeader* job = chain.head; job && count < old_indices.size(); job = next_in_chain(chain, *job))
    old_indices[count++] = job->get(JobHeader::kIndex);
  const std::span<const uint16_t> old = old_indices.first(count);
  const auto renumbered = [&](size_t position, uint16_t dependency) -> uint16_t {
    if (dependency == 0 || dependency == kFirstBatchIndex) return dependency;
    const std::optional<size_t> named = named_job(old, position, dependency);
    return named ? uint16_t(last_index + 1 + *named) : 0;
  };
  size_t position = 0;
  for (JobHeader* job = chain.head; job && position < count; job = next_in_chain(chain, *job), ++position) {
    job->set(JobHeader::kFirstDependency, renumbered(position, job->get(JobHeader::kFirstDependency)))
        .set(JobHeader::kSecondDependency, renumbered(position, job->get(JobHeader::kSecondDependency)))
        .set(JobHeader::kIndex, uint16_t(last_index + 1 + position));
    if (const gpu_chunk_handle chunk = prefix_of(*job).chunk)
      cmem_gpu_chunk_sync_to_gpu(*chunk, job, sizeof(JobHeader));
  }
  return uint16_t(last_index + count);
}

}  // namespace quor::vulkan
