#include "vulkan/src/commands/job_batch.h"

#include <new>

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
  auto* memory = reinterpret_cast<uint8_t*>(align_up(gpu_address_of(allocation.host), alignof(job_batch)));
  allocation.host = memory + sizeof(job_batch);
  auto* batch = new (memory) job_batch{};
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

}  // namespace quor::vulkan
