// The jobs of a subpass's draws, kept in numbered lists until the subpass ends, and the draw groups that complete
// them on the GPU.
//
// A draw's jobs are not complete when they are recorded: their counts, varying buffers and index ranges are written
// by a job of one of the draw-group programs, which reads the records of up to 64 draws. The lists order what the
// GPU runs, in list order and within a list in the order of appending:
//
//   list 0            the subpass's own start jobs and scheduled compute jobs
//   list 2            each group's index-scan pass, then its closing job, then the sentinel that waits for them
//   lists 3 to 26     the draws' jobs by their part: list 3 the pre-jobs, 4 and on the per-stage chain, ...
//   tiler chain       the tiler-side jobs, last
//
// so every job that completes a group runs before any job of its draws.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "gpu/descriptors/job.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/commands/draw_jobs.h"
#include "vulkan/src/commands/job_batch.h"

namespace quor::vulkan {

class link_list;
struct program_record;
struct job_state;
struct stage_resource_table;

// A chain of jobs linked through their headers, not yet joined to a batch.
struct job_list {
  gpu::JobHeader* head = nullptr;
  gpu::JobHeader* tail = nullptr;
  uint32_t count = 0;

  bool empty() const { return head == nullptr; }
  void append(gpu::JobHeader& job);
};

inline constexpr unsigned kDrawJobLists = 27;
inline constexpr unsigned kDrawsInGroup = 64;

// The lists by what they hold.
enum class draw_list : uint8_t {
  start = 0,          // Per-view start jobs, scheduled compute jobs.
  group = 2,          // Closing jobs and the index-scan passes before them.
  pre = 3,            // A draw's pre-job.
  stages = 4,         // The first of the per-stage chain's lists.
  second_pre = 15,    // A draw's second pre-job.
  post = 16,          // A draw's post-job.
  extra = 17,         // The first of the extra chain's lists.
  single_extra = 22,  // An extra chain of one job.
  second_pair = 24,   // The second pair: 24 and 25.
};
inline constexpr unsigned kStageLists = 11;  // Lists 4 to 14.
inline constexpr unsigned kExtraLists = 7;   // Lists 17 to 23.

// The fixed job indexes of the lists.
inline constexpr uint16_t kTilerJobIndex = 2;
inline constexpr uint16_t kSentinelJobIndex = 3;
inline constexpr uint16_t kFirstChainJob = 1;  // The job that submission puts in front of the chain.

// The ids that the lists give: groups 0x2000 + 13 bits, draw jobs 0x4000 + 14 bits, so that neither meets the fixed
// indexes nor each other.
inline constexpr uint16_t kGroupIdBase = 0x2000;
inline constexpr uint16_t kGroupIdMask = 0x1fff;
inline constexpr uint16_t kDrawJobIdBase = 0x4000;
inline constexpr uint16_t kDrawJobIdMask = 0x3fff;

// A draw's entry in its group's GPU array: where the program finds the draw's vertex stage, and the first word of
// that stage's program descriptor. Both 0 for a draw without a vertex program.
struct draw_slot {
  uint64_t vertex_stage = 0;
  uint64_t program_word = 0;
};
static_assert(sizeof(draw_slot) == 16);

// What the group's modes say about its draws.
enum class draw_class : uint8_t {
  plain = 1 << 0,
  instanced = 1 << 2,  // Instanced, instance-rate or system-value bindings, or indirect.
  amplified = 1 << 3,  // Geometry or tessellation.
  indirect = 1 << 4,
  captures = 1 << 4,   // Transform feedback: closed as indirect draws are.
  multiview = 1 << 5,  // Counts only with more than one view.
};

// Up to 64 draws that one job of a draw-group program completes. The record, its arrays and the memory of its closing
// job lie in the GPU part of the allocation of the draw that opened it.
struct draw_group {
  draw_group* next = nullptr;
  draw_record* records = nullptr;  // kDrawsInGroup of them.
  draw_slot* slots = nullptr;      // kDrawsInGroup of them.
  gpu_chunk_handle chunk = nullptr;
  uint8_t* closing = nullptr;  // Room for the jobs that close it.
  uint16_t id = 0;
  uint8_t draw_count = 0;
  uint8_t mode = 0;  // draw_class bits of its draws.
  uint8_t count_draws = 0;
  uint8_t thread_limit = 0;  // Registers of a thread that its programs need.
  bool second_pass = false;
};
static_assert(sizeof(draw_group) == 48);

// The parts of one draw's jobs, each null when the draw has none.
struct draw_job_set {
  gpu::JobHeader* pre = nullptr;
  gpu::JobHeader* second_pre = nullptr;
  std::array<gpu::JobHeader*, kStageLists> stages{};  // The first null ends the chain.
  // Jobs that run one after the other behind the first stage, all in the list after its own.
  std::span<gpu::JobHeader* const> stage_chain;
  gpu::JobHeader* post = nullptr;
  std::array<gpu::JobHeader*, kExtraLists> extra{};
  std::array<gpu::JobHeader*, 2> second_pair{};
  gpu::JobHeader* tiler = nullptr;
};

// What closing a group needs: the programs by the group's mode, the subpass's record that they read, and its views.
struct draw_group_context {
  const program_record* programs[3] = {};  // DRAWCALLS_JOB_DEFAULT, _INDIRECT, _TESSGEOM.
  const program_record* second_pass = nullptr;
  uint64_t subpass_record = 0;
  uint32_t view_count = 1;
  link_list* links = nullptr;       // Of a secondary inside a render pass: the closing jobs' subpass record is linked.
  const job_state* jobs = nullptr;  // The device's, whose stacks the closing jobs take when their programs need them.
};

class draw_job_lists {
 public:
  // What opening a group takes of a draw's allocation, for the group and for the jobs that close it.
  static command_memory_request group_request(const draw_group_context& context);

  // Forgets the lists and the current group, and restarts the ids from the record's address, at each subpass.
  void reset();
  bool has_group() const { return current_ != nullptr; }

  // The current group's next slot, cleared, opening a group from the allocation when there is none. The mode bits
  // join the group's.
  draw_record& open_group(command_allocation& allocation, uint8_t mode, const draw_group_context& context);
  draw_slot& current_slot() { return current_->slots[current_->draw_count]; }
  draw_group* current_group() { return current_; }

  // Puts the draw's jobs into the lists, and closes the group on its 64th draw. With `second_pass` the group's
  // index-scan pass scans the draw's indices, which its closing job then does not.
  void add_draw(const draw_job_set& jobs, bool second_pass, bool count_draw, const draw_group_context& context);
  // Appends a tiler job that no group completes, such as the triangles of a clear, to the tiler chain.
  void add_clear_tiler_job(gpu::JobHeader& job) { add_tiler_job(job, 0); }
  // Appends a job to list 0, with an id of the draw jobs and a dependency on the job before it there; its new count.
  uint32_t add_list0_job(gpu::JobHeader& job);
  // Closes the current group with a job of its program; a group without draws is dropped.
  void close_group(const draw_group_context& context);
  // Closes the current group and links every list behind the batch's chain. Nothing for lists without jobs.
  void flush(job_batch& batch, const draw_group_context& context);

  // A job of the lists writes transform-feedback counters, which the closing job of a draw by byte count reads.
  void note_counters_written() { counters_written_ = true; }
  bool counters_written() const { return counters_written_; }
  // Flushes the lists, and has the next group's closing job wait for every job before it: what it reads of its draws
  // is what the draws before it wrote.
  void flush_before_reads(job_batch& batch, const draw_group_context& context);
  // Flushes the lists and links `job` behind them, with an id of the draw jobs, waiting for every job before it; the
  // next group's closing job waits for it.
  void flush_then_link(job_batch& batch, gpu::JobHeader& job, const draw_group_context& context);

  const job_list& list(unsigned number) const { return lists_[number]; }
  const job_list& tiler_chain() const { return tiler_; }
  const draw_group* first_group() const { return first_group_; }

 private:
  uint16_t next_draw_job_id();
  void add_tiler_job(gpu::JobHeader& job, uint16_t depends_on);
  void link_sentinel(job_batch& batch, unsigned group_jobs);
  void link_interleaved(job_batch& batch);

  std::array<job_list, kDrawJobLists> lists_{};
  job_list tiler_;
  draw_group* current_ = nullptr;
  draw_group* first_group_ = nullptr;
  draw_group* last_group_ = nullptr;
  gpu::JobHeader* sentinel_ = nullptr;
  uint16_t group_ids_ = 0;
  uint16_t draw_job_ids_ = 0;
  gpu::JobType last_tiler_type_ = gpu::JobType::Empty;
  bool rebuild_ = true;
  bool counters_written_ = false;
  bool wait_for_earlier_ = false;  // The next closing job waits for every job before it.
  uint32_t group_jobs_ = 0;        // Closing jobs in list 2.
  uint16_t first_group_job_ = 0, last_group_job_ = 0;
};

// Builds a job of the program's compute entry and appends it to list 0, ahead of the subpass's draw groups.
gpu::ComputeJob& compute_job_schedule(draw_job_lists& lists, const program_record& program,
                                      command_allocation& allocation, gpu::Invocation::Size groups,
                                      stage_resource_table& resources, bool barrier, bool rewrites_later_jobs);

}  // namespace quor::vulkan
