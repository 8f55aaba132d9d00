#include "cframe/jobs/job_lists.h"

#include "cmem/linear.h"

namespace quor {
namespace {

using gpu::JobHeader;
using gpu::JobType;

constexpr struct {
  BitField<uint16_t> index;
  BitField<bool> relax;
} kDependencyFields[] = {{JobHeader::kFirstDependency, JobHeader::kRelaxFirstDependency},
                         {JobHeader::kSecondDependency, JobHeader::kRelaxSecondDependency}};

bool feeds_tiler(const JobHeader& job) {
  return job.get(JobHeader::kType) == JobType::Tiler || job.get(JobHeader::kType) == JobType::IndexedVertex;
}

void link_oldest_pending(cframe_job_lists& lists) {
  lists.chain.link(*lists.pending[0]);
  std::shift_left(lists.pending.begin(), lists.pending.end(), 1);
  --lists.pending_count;
}

const JobHeader* dependency_of(const cframe_job_lists& lists, const gles_job_list& draw, gles_job_index source) {
  if (source == kNoJob) return nullptr;
  return source == kJobBeforeList ? lists.last_tiler_job : draw.entries[source].descriptor;
}

// Says whether the job waits for a tiler job.
bool set_dependencies(const cframe_job_lists& lists, const gles_job_list& draw, const gles_job_entry& entry,
                      JobHeader& job) {
  bool waits_for_tiler = false;
  for (size_t i = 0; i < entry.dependencies.size(); ++i) {
    const JobHeader* source = dependency_of(lists, draw, entry.dependencies[i]);
    job.set(kDependencyFields[i].index, source ? source->get(JobHeader::kIndex) : 0);
    job.set(kDependencyFields[i].relax,
            source && feeds_tiler(job) && source->get(JobHeader::kType) == job.get(JobHeader::kType));
    waits_for_tiler |= source && feeds_tiler(*source);
  }
  return waits_for_tiler;
}

void add_job(cframe_job_lists& lists, const gles_job_list& draw, const gles_job_entry& entry, JobHeader& job) {
  bool waits_for_tiler = set_dependencies(lists, draw, entry, job);
  lists.chain.number(job);
  if (std::exchange(lists.self_dependency, false)) job.set(JobHeader::kBarrier, true);

  bool is_barrier = job.get(JobHeader::kBarrier);
  if (feeds_tiler(job)) lists.last_tiler_job = &job;
  if (feeds_tiler(job) && !is_barrier) {
    if (lists.pending_count == lists.pending.size()) link_oldest_pending(lists);
    lists.pending[lists.pending_count++] = &job;
    return;
  }
  // A job never overtakes one that it waits for.
  if (is_barrier || waits_for_tiler) cframe_job_lists_flush_pending(lists);
  lists.chain.link(job);
}

}  // namespace

uint16_t cframe_job_chain::number(JobHeader& job) {
  bool wraps = last_index == JobHeader::kLastIndex;
  last_index = wraps ? 1 : last_index + 1;
  if (wraps)
    job.set(JobHeader::kFirstDependency, 0).set(JobHeader::kSecondDependency, 0).set(JobHeader::kBarrier, true);
  job.set(JobHeader::kIndex, last_index);
  return last_index;
}

void cframe_job_chain::link(JobHeader& job) {
  job.set(JobHeader::kNext, 0);
  if (last)
    last->set(JobHeader::kNext, gpu_address_of(&job));
  else
    first = &job;
  last = &job;
}

void cframe_job_chain::append_in_order(JobHeader& job) {
  job.set(JobHeader::kFirstDependency, last_index);
  number(job);
  link(job);
}

JobHeader& cframe_job_of_layer(const gles_job_entry& entry, unsigned layer) {
  return reinterpret_cast<gpu::TilerJob*>(entry.descriptor)[layer].header;
}

void cframe_job_lists_add(cframe_job_lists& lists, const gles_job_list& draw) {
  for (const gles_job_entry& entry : draw.jobs()) {
    for (unsigned layer = 0; layer < entry.layer_count; ++layer)
      add_job(lists, draw, entry, cframe_job_of_layer(entry, layer));
  }
}

void cframe_job_lists_add_value_job(cframe_job_lists& lists, gpu::WriteValueJob& job) {
  cframe_job_lists_flush_pending(lists);
  lists.chain.append_in_order(job.header);
  lists.has_value_jobs = true;
}

void cframe_job_lists_flush_pending(cframe_job_lists& lists) {
  while (lists.pending_count) link_oldest_pending(lists);
}

}  // namespace quor
