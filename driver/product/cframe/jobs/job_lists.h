// Numbers a frame's vertex, tiler and compute jobs and links them into the chains that a flush submits.
//
// Each entry of a draw goes to one of three chains by its role: the frame's own tiler jobs to chain A, which the flush
// puts in front of chain C; second-chain jobs to chain B, which goes out on the fragment slot; all others to chain C.
// Chains A and C share one numbering. Tiler jobs reach chain C a few jobs late, so that the GPU has vertex jobs to run
// while a tiler job waits for its own; and a job whose class differs from the jobs around it may be moved forward.
#pragma once

#include <bitset>
#include <optional>

#include "cmar/queue.h"
#include "cmem/array.h"
#include "cpom/job_list.h"

namespace quor {

struct cframe_job_context;

struct cframe_job_chain {
  gpu::JobHeader* first = nullptr;
  gpu::JobHeader* last = nullptr;
  uint16_t next_index = 1;

  bool empty() const { return !first; }
  // The index of the next job. `next_index` is 0 once the last index is taken.
  uint16_t upcoming_index() const { return next_index == 0 ? 1 : next_index; }
  // Gives the job the next index. After the last index numbering starts again at 1, and the job that gets it waits
  // behind a barrier for all jobs before it.
  uint16_t number(gpu::JobHeader& job);
  void append(gpu::JobHeader& job);
  // Numbers and appends the job, and makes it wait for the one before it.
  void append_in_order(gpu::JobHeader& job);
};

// What the lists know of a job of chain C while its index is small enough to be tracked.
struct cframe_tracked_job {
  gpu::JobHeader* ordering_job = nullptr;  // A job that must run no more than kOrderingReach jobs before this one.
  uint8_t job_class = 0;
  bool padded = false;  // Its dependants have been placed.
  uint16_t position = 0;
};

// The jobs recorded in the last few draws, which bound how far back an ordered insertion searches.
struct cframe_job_ring {
  static constexpr unsigned kSlotCount = 25;

  gpu::JobHeader* search_start = nullptr;
  std::array<gpu::JobHeader*, kSlotCount> slots = {};
  uint32_t position = 0;
  uint32_t fill = 0;

  void restart(gpu::JobHeader& job);
  void record(gpu::JobHeader& job);
};

struct cframe_job_lists {
  static constexpr uint32_t kMaxPendingTilerJobs = 7;
  // Jobs numbered above this, and those beyond this many in a pass, are never reordered.
  static constexpr uint16_t kLastTrackedIndex = 7999;
  static constexpr uint32_t kMaxLayers = 256;
  // How many positions a job with a suppressed prefetch may lie before its dependant, which then sits exactly there.
  static constexpr uint16_t kOrderingReach = 9;

  cframe_job_chain chain_a, chain_b, chain_c;
  // Tiler jobs of chain C that are numbered but not linked yet, oldest first, through their next-job fields.
  gpu::JobHeader* pending_first = nullptr;
  gpu::JobHeader* pending_last = nullptr;
  uint32_t pending_count = 0;

  JobRole last_tiler_role{};
  uint16_t last_tiler_index = 0;
  uint16_t saved_a_index = 0;  // Chain A's last job, which chain C's first comes to wait for at the merge.

  cframe_job_context* jobs = nullptr;
  uint32_t tracked_count = 0;

  // The layers that jobs of the pass go to: set A for chain C, set B for chain A.
  std::bitset<kMaxLayers> layers_a, layers_b;
  uint32_t layer_count = 1;

  cframe_job_ring ring;
  gpu::JobHeader* last_handled = nullptr;

  bool suppresses_prefetch = false;  // A tracked job's entry starts with a job that suppresses prefetch.
  bool has_class_0 = false;
  // The class of the entries written since the reset, while they all have one: an ordered insertion then finds no job
  // to go before, and need not search.
  std::optional<uint8_t> only_class;
  bool has_mixed_classes = false;
  bool reordered = false;        // A job was inserted before the end of chain C.
  bool self_dependency = false;  // The next draw uses what an earlier one writes.
  bool has_value_jobs = false;
  // Of the jobs of the pass that run fragment pilots. It outlasts the submissions of chain C, for the end of the pass,
  // where the fragment jobs are put behind an empty pass when it is not 0.
  uint32_t fragment_pilot_count = 0;

  // By job index; an entry is written when its job is numbered.
  cmem_array<cframe_tracked_job> tracked;

  bool empty() const { return chain_a.empty() && chain_c.empty() && pending_count == 0; }
};

// The job of one layer of an entry.
gpu::JobHeader& cframe_job_of_layer(const gles_job_entry& entry, unsigned layer);

// Takes the per-job table from the module's heap. OutOfMemory when that fails.
Result cframe_job_lists_init(cframe_job_lists& lists, cframe_job_context& jobs, cmem_heap& heap);
// After a submission: empties chain C and restarts the numbering of chains A and C. Chains A and B keep their jobs, and
// the count of fragment pilots stays.
void cframe_job_lists_reset(cframe_job_lists& lists);
// Drops every job of the pass, and so the count of its fragment pilots.
void cframe_job_lists_reset_all(cframe_job_lists& lists);
void cframe_job_lists_reset_b(cframe_job_lists& lists);

// Adds the jobs of one entry of a draw, one a layer, with the dependencies that it names.
void cframe_job_lists_add(cframe_job_lists& lists, const gles_job_list& draw, size_t entry);
// All entries of the draw, in order.
void cframe_job_lists_add_draw(cframe_job_lists& lists, const gles_job_list& draw);
// The chain C road of one job of an entry. `queued` tiler jobs wait in the pending list.
void cframe_job_lists_pend(cframe_job_lists& lists, const gles_job_list& draw, size_t entry, gpu::JobHeader& job,
                           bool queued);
// Behind all jobs so far.
void cframe_job_lists_add_value_job(cframe_job_lists& lists, gpu::WriteValueJob& job);
// Links the pending tiler jobs at the end of chain C.
void cframe_job_lists_flush_pending(cframe_job_lists& lists);
// Puts chain A in front of chain C, when the frame's tiler jobs went to any layer.
void cframe_job_lists_merge(cframe_job_lists& lists);
// Inserts empty jobs into chain C so that no job lies further behind its ordering job than the GPU looks ahead.
// OutOfMemory leaves chain C as far as it was padded.
Result cframe_job_lists_pad(cframe_job_lists& lists);

// Chain B's last index, or 0 when it has no jobs.
uint16_t cframe_job_lists_next_index(const cframe_job_lists& lists);
gpu::JobHeader* cframe_job_lists_first_b(const cframe_job_lists& lists);
// What the command of a chain that starts with the job asks of the GPU.
cmar_job_chain cframe_job_lists_chain_record(const cframe_job_lists& lists, const gpu::JobHeader* first);
// The record by which a chain of fragment jobs is submitted.
cmar_job_chain cframe_fragment_chain_record(const cframe_job_chain& jobs, Flags<gpu::CoreRequirement> requirements);

}  // namespace quor
