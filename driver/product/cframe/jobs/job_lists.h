// Numbers jobs and links them into the chain that a flush submits.
#pragma once

#include "cpom/job_list.h"

namespace quor {

struct cframe_job_chain {
  gpu::JobHeader* first = nullptr;
  gpu::JobHeader* last = nullptr;
  uint16_t last_index = 0;

  // Gives the job the next index. Indexes are reused after 65,535 jobs, behind a barrier.
  uint16_t number(gpu::JobHeader& job);
  void link(gpu::JobHeader& job);
  // Both, and makes the job wait for the one numbered before it.
  void append_in_order(gpu::JobHeader& job);
};

// The vertex, tiler and compute jobs of a frame. Tiler jobs are linked a few draws late, so that the GPU has vertex
// jobs to run while a tiler job waits for its own.
struct cframe_job_lists {
  static constexpr unsigned kMaxPendingTilerJobs = 7;

  cframe_job_chain chain;
  std::array<gpu::JobHeader*, kMaxPendingTilerJobs> pending = {};  // Oldest first.
  unsigned pending_count = 0;
  const gpu::JobHeader* last_tiler_job = nullptr;
  bool self_dependency = false;  // The next draw uses what an earlier one writes.
  bool has_value_jobs = false;

  bool empty() const { return !chain.first && pending_count == 0; }
};

// The job of one layer of an entry.
gpu::JobHeader& cframe_job_of_layer(const gles_job_entry& entry, unsigned layer);

// Adds all jobs of a draw, with the dependencies that it names.
void cframe_job_lists_add(cframe_job_lists& lists, const gles_job_list& draw);
// Behind all jobs so far.
void cframe_job_lists_add_value_job(cframe_job_lists& lists, gpu::WriteValueJob& job);
// Completes the chain.
void cframe_job_lists_flush_pending(cframe_job_lists& lists);

}  // namespace quor
