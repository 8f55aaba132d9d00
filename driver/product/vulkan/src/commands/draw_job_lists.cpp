/*
 * Collects the jobs of each draw in numbered chains and joins those chains to a batch in list
 * order. A draw goes through open_group, which hands out a cleared record and slot, and then
 * add_draw, which queues its jobs and moves the group on to the next entry. Each group is finished
 * by one compute job in list 2, placed in memory that was reserved when the group was opened.
 * flush closes the open group, links the lists, puts the sentinel behind list 2 and ends with the
 * tiler chain. The dependencies between jobs are 16-bit indexes kept in the job headers, where 0
 * stands for no dependency.
 */
#include "vulkan/src/commands/draw_job_lists.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "vulkan/src/commands/program_jobs.h"
#include "vulkan/src/commands/secondary_pass.h"
#include "vulkan/src/commands/thread_storage.h"
#include "vulkan/src/resources/program_record.h"

namespace quor::vulkan {
namespace {

using gpu::JobHeader;
using gpu::JobType;

// The subpass's record, the draw records, the draw slots, the index-scan record.
constexpr unsigned kGroupArguments = 4;
constexpr uint64_t kGroupAlignment = 64;
constexpr uint32_t kSubpassRecordBytes = 48;
constexpr uint8_t kNarrowThreadLimit = 32;
// A list whose jobs are few enough waits for the whole chain before it at its last job.
constexpr uint32_t kBarrierListJobs = 8;
// By number these are the sixth stage list, the second pre-jobs, the post-jobs and the fifth extra
// list.
constexpr unsigned kBarrierLists[] = {9, 15, 16, 21};
// List 3 and the tiler chain interleave after this many pre-jobs.
constexpr uint32_t kInterleaveLead = 8;

unsigned at(draw_list list) { return to_underlying(list); }

static_assert(kGroupDraws == kDrawsInGroup);

// A group's index-scan record lies right behind its slots.
index_scan_record& scans_of(const draw_group& group) {
  // This holds because the slots take 64 * 16 = 1024 bytes, a multiple of the group alignment, so
  // the aligned placement after them adds no gap.
  return *reinterpret_cast<index_scan_record*>(group.slots + kDrawsInGroup);
}

// indirect and captures are the same bit, so a test for one also answers for the other.
bool has(uint8_t mode, draw_class bit) { return (mode & to_underlying(bit)) != 0; }

// The program that closes a group of the mode: the tessellation and geometry one before the indirect one.
unsigned closing_program_of(uint8_t mode, uint32_t view_count) {
  // The order of the tests decides for mixed groups: one amplified draw among indirect ones gives
  // 2, while a plain group with two views gives 1.
  if (has(mode, draw_class::amplified)) return 2;
  if (has(mode, draw_class::instanced) || has(mode, draw_class::indirect) || has(mode, draw_class::multiview) ||
      view_count != 1)
    return 1;
  return 0;
}

// Both fields are overwritten, so a caller that wants to add a dependency of its own has to set it
// after this call.
void depend(JobHeader& job, uint16_t first, uint16_t second = 0) {
  job.set(JobHeader::kFirstDependency, first).set(JobHeader::kSecondDependency, second);
}

// A secondary's closing jobs take the subpass record of the primary that runs them.
void link_subpass_record(const draw_group_context& context, const program_record& program, const gpu::ComputeJob& job,
                         const stage_resource_table& resources) {
  // Without a link list the address in the context is used as it stands.
  if (!context.links) return;
  static_assert(to_underlying(draw_group_binding::subpass) == 0);
  context.links->add_argument(*program.entry(program_kind::kCompute), job.draw, resources.storage_buffers, 0,
                              link_value::subpass_record);
}

}  // namespace

void job_list::append(JobHeader& job) {
  // The job becomes the end of the chain, so a link left in its header must not lead anywhere.
  job.set(JobHeader::kNext, 0);
  if (tail)
    tail->set(JobHeader::kNext, gpu_address_of(&job));
  else
    head = &job;
  tail = &job;
  ++count;
}

namespace {

uint32_t stacks_of(const program_record& program) { return program.entry(program_kind::kCompute)->facts.scratch_bytes; }

// The closing jobs of a group: the largest of the programs' with its descriptor's copy, and the second pass.
uint32_t closing_bytes(const draw_group_context& context) {
  // A closing job runs with the group's vertex programs: its descriptor's copy takes their register mode.
  const program_job_stage vertex_stages;
  uint32_t closing = 0;
  // The mode is still open when the memory is reserved, since later draws can add bits to it. The
  // room therefore fits whichever program is chosen in the end. The alignment is added to each
  // size to cover the worst placement.
  for (const program_record* program : context.programs) {
    if (!program) continue;
    command_memory_request job;
    program_job_request(program_job_init(*program, kGroupArguments, storage_target::heap, &vertex_stages), job,
                        nullptr);
    closing = std::max(closing, job.gpu_bytes + job.gpu_alignment);
  }
  if (context.second_pass) {
    command_memory_request job;
    program_job_request(program_job_init(*context.second_pass, kGroupArguments, storage_target::heap), job, nullptr);
    // The pass is added to the maximum because both jobs can be built for one group: programs of
    // 300, 500 and 400 bytes with a pass of 200 reserve 700.
    closing += job.gpu_bytes + job.gpu_alignment;
  }
  return closing;
}

}  // namespace

command_memory_request draw_job_lists::group_request(const draw_group_context& context) {
  // The records, slots and index-scan record are left unfilled: each draw clears the pair that it takes, the programs
  // read the group's records only up to its draw count, and the index-scan record is written whole.
  command_memory_request request{
      .gpu_bytes = uint32_t(sizeof(draw_group) + sizeof(JobHeader) + kJobPlacementSlack + kGroupAlignment +
                            closing_bytes(context)),
      .gpu_alignment = kGroupAlignment,
      .gpu_unfilled_bytes = uint32_t(kDrawsInGroup * (sizeof(draw_record) + sizeof(draw_slot)) +
                                     sizeof(index_scan_record) + 3 * kGroupAlignment)};
  if (!context.jobs) return request;
  // Stacks are requested for each program that is set, for the same reason: which one closes the
  // group is decided later.
  for (const program_record* program : context.programs) {
    if (program)
      request.combine(thread_storage_request(storage_target::heap, stacks_of(*program), *context.jobs, true));
  }
  return request;
}

void draw_job_lists::reset() {
  // The ids start from the address, so lists at different addresses tend to give different ones.
  // At 0x10040 the base is 0x2008: the group counter starts at 0x0008 and the draw job counter at
  // 0x2008, so the first ids are 0x2009 and 0x6009.
  const uint64_t base = gpu_address_of(this) / 8;
  *this = draw_job_lists{};
  group_ids_ = uint16_t(base & kGroupIdMask);
  draw_job_ids_ = uint16_t(base & kDrawJobIdMask);
}

uint16_t draw_job_lists::next_draw_job_id() {
  // The counter wraps within its 14 bits, from id 0x7fff to 0x4000, so an id is never 0 and can't
  // be mistaken for a missing dependency.
  draw_job_ids_ = (draw_job_ids_ + 1) & kDrawJobIdMask;
  return kDrawJobIdBase + draw_job_ids_;
}

// Does not advance the draw count; add_draw does. A second call before add_draw clears and returns
// the same entry. The allocation is used only when a group is opened, and must then hold what
// group_request asks for.
draw_record& draw_job_lists::open_group(command_allocation& allocation, uint8_t mode,
                                        const draw_group_context& context) {
  if (!current_) {
    auto& group = place_gpu_record<draw_group>(allocation, kGroupAlignment);
    group_ids_ = (group_ids_ + 1) & kGroupIdMask;
    group.id = kGroupIdBase + group_ids_;
    // The chunk and the closing pointer are all that close_group needs to build an allocation
    // again, long after this one has been used for other things.
    group.chunk = allocation.gpu_chunk;
    // One sentinel serves all groups up to the next flush that links it; the first group opened
    // after that makes a new one.
    if (!sentinel_) {
      sentinel_ = job_place(allocation, sizeof(JobHeader), JobType::Empty);
      *sentinel_ = JobHeader::make(JobType::Empty).set(JobHeader::kIndex, kSentinelJobIndex);
    }
    group.records = reinterpret_cast<draw_record*>(
        place_unfilled_gpu_bytes(allocation, kGroupAlignment, kDrawsInGroup * sizeof(draw_record)));
    group.slots = reinterpret_cast<draw_slot*>(
        place_unfilled_gpu_bytes(allocation, kGroupAlignment, kDrawsInGroup * sizeof(draw_slot)));
    new (place_unfilled_gpu_bytes(allocation, kGroupAlignment, sizeof(index_scan_record))) index_scan_record{};
    // Placing zero bytes only aligns the position. The next line then steps over the reserved
    // room, so that the draw's own jobs can't land in it.
    group.closing = place_gpu_bytes(allocation, kGroupAlignment, 0);
    allocation.gpu = group.closing + closing_bytes(context);
    (last_group_ ? last_group_->next : first_group_) = &group;
    last_group_ = &group;
    current_ = &group;
  }
  current_->mode |= mode;
  // The records and slots lie in the unfilled part of the reservation of the draw that opened the group, each taken
  // once, and cleared when it is taken.
  new (&current_->slots[current_->draw_count]) draw_slot{};
  return *new (&current_->records[current_->draw_count]) draw_record{};
}

uint32_t draw_job_lists::add_list0_job(JobHeader& job) {
  job_list& list = lists_[at(draw_list::start)];
  // An empty list gives 0, so its first job has no dependency; each later one waits for the job
  // before it, which makes list 0 run serially.
  const uint16_t previous = list.tail ? list.tail->get(JobHeader::kIndex) : 0;
  depend(job, previous);
  job.set(JobHeader::kIndex, next_draw_job_id());
  list.append(job);
  return list.count;
}

void draw_job_lists::add_tiler_job(JobHeader& job, uint16_t depends_on) {
  // All tiler jobs share one index, so a dependency on it refers to the tiler jobs as a whole.
  job.set(JobHeader::kIndex, kTilerJobIndex);
  depend(job, depends_on);
  const JobType type = job.get(JobHeader::kType);
  // The first tiler job after a reset, and each one whose type differs from the one before, also
  // waits for the shared tiler index. The last type outlives a flush, so a job of the same type
  // after it gets no such dependency.
  if (type != last_tiler_type_ || rebuild_) {
    last_tiler_type_ = type;
    rebuild_ = false;
    // A clear's job comes with 0 and would otherwise leave its first dependency empty.
    if (depends_on == 0) job.set(JobHeader::kFirstDependency, kFirstChainJob);
    job.set(JobHeader::kSecondDependency, kTilerJobIndex);
  }
  tiler_.append(job);
}

// Needs a group opened by open_group, with the draw's record already filled in. The parts form one
// chain of dependencies through `last`, although they go to different lists.
void draw_job_lists::add_draw(const draw_job_set& jobs, bool second_pass, bool count_draw,
                              const draw_group_context& context) {
  uint16_t last = 0;
  const auto put = [&](unsigned list, JobHeader& job, uint16_t depends_on) {
    job.set(JobHeader::kIndex, next_draw_job_id());
    depend(job, depends_on);
    lists_[list].append(job);
    last = job.get(JobHeader::kIndex);
  };
  if (jobs.pre) put(at(draw_list::pre), *jobs.pre, last);
  if (jobs.second_pre) put(at(draw_list::second_pre), *jobs.second_pre, last);
  // The jobs of lists 11 to 13 run beside the job before them, and 13 goes with 12.
  uint16_t before_previous = last;
  for (unsigned k = 0; k < kStageLists && jobs.stages[k]; ++k) {
    const unsigned list = at(draw_list::stages) + k;
    // With ids 0x4001 and 0x4002 in lists 9 and 10, the job of list 11 waits for 0x4001 and gets
    // 0x4003, and that of list 12 waits for 0x4002 and gets 0x4004. The job of list 13 waits for
    // 0x4003 and carries 0x4004 too, so list 14 waits on the index that both share.
    const bool beside = list >= 11 && list <= 13;
    const uint16_t depends_on = beside ? before_previous : last;
    before_previous = last;
    if (list == 13) {
      JobHeader& job = *jobs.stages[k];
      job.set(JobHeader::kIndex, last);
      depend(job, depends_on);
      lists_[list].append(job);
      continue;
    }
    put(list, *jobs.stages[k], depends_on);
  }
  // These all go to list 5, each waiting for the one before it, and the post-job then waits for
  // the last of them.
  for (JobHeader* job : jobs.stage_chain) put(at(draw_list::stages) + 1, *job, last);
  if (jobs.post) put(at(draw_list::post), *jobs.post, last);
  // A lone extra job goes to list 22; with two, they go to lists 17 and 18.
  const bool single_extra = jobs.extra[0] && !jobs.extra[1];
  for (unsigned k = 0; k < kExtraLists && jobs.extra[k]; ++k)
    put(single_extra ? at(draw_list::single_extra) : at(draw_list::extra) + k, *jobs.extra[k], last);
  for (unsigned k = 0; k < jobs.second_pair.size() && jobs.second_pair[k]; ++k)
    put(at(draw_list::second_pair) + k, *jobs.second_pair[k], last);
  // With no other jobs in the set `last` is still 0, and the tiler job is treated like that of a
  // clear.
  if (jobs.tiler) add_tiler_job(*jobs.tiler, last);

  draw_group& group = *current_;
  if (group.records[group.draw_count].capture) group.mode |= to_underlying(draw_class::captures);
  group.second_pass |= second_pass;
  // One bit for each draw, in words of 32: draw 37 sets bit 5 of word 1.
  if (second_pass) scans_of(group).by_pass[group.draw_count / 32] |= 1u << group.draw_count % 32;
  if (count_draw) ++group.count_draws;
  // The count moves on only here, after the lines above have used it as the index of this draw.
  // Closing at 64 keeps open_group from indexing past the arrays.
  if (++group.draw_count == kDrawsInGroup) close_group(context);
}

void draw_job_lists::close_group(const draw_group_context& context) {
  draw_group* group = current_;
  // Cleared before the early return, so that an empty group is dropped as well and the next draw
  // opens a new one.
  current_ = nullptr;
  if (!group || group->draw_count == 0) return;
  // The entry for the group's mode must be set in the context, as it is used without a test.
  const program_record& program = *context.programs[closing_program_of(group->mode, context.view_count)];
  command_allocation allocation{.gpu_chunk = group->chunk, .gpu = group->closing};
  // The order is that of the programs' bindings, with the subpass record at 0. The sizes cover the
  // full arrays, and the draw count reaches the programs through the size of the dispatch.
  const program_argument arguments[kGroupArguments] = {
      {context.subpass_record, kSubpassRecordBytes},
      {gpu_address_of(group->records), uint32_t(kDrawsInGroup * sizeof(draw_record))},
      {gpu_address_of(group->slots), uint32_t(kDrawsInGroup * sizeof(draw_slot))},
      {gpu_address_of(&scans_of(*group)), uint32_t(sizeof(index_scan_record))},
  };
  job_list& closing = lists_[at(draw_list::group)];
  // The pass scans the indices of the draws that it is given before the closing job takes their ranges.
  uint16_t pass_id = 0;
  if (group->second_pass && context.second_pass) {
    stage_resource_table pass_resources = program_arguments_init(allocation, arguments);
    const gpu::Invocation::Size slices{group->draw_count, kIndexScanSlices, 1};
    gpu::ComputeJob& pass = compute_job_build(*context.second_pass, allocation, slices, pass_resources, false, true);
    link_subpass_record(context, *context.second_pass, pass, pass_resources);
    pass_id = next_draw_job_id();
    pass.header.set(JobHeader::kIndex, pass_id);
    // The pass itself waits only for the front of the chain; the closing job below takes pass_id
    // as its second dependency, or 0 when there is no pass.
    depend(pass.header, kFirstChainJob);
    closing.append(pass.header);
  }
  stage_resource_table resources = program_arguments_init(allocation, arguments);
  // One workgroup for each draw and view: 10 draws with 2 views make 10 x 2 x 1 = 20.
  const gpu::Invocation::Size groups{group->draw_count, context.view_count, 1};
  gpu::ComputeJob& job = compute_job_build(program, allocation, groups, resources, wait_for_earlier_, true);
  // The wait applies to one closing job only; later groups are ordered behind it by the chain.
  wait_for_earlier_ = false;
  if (context.jobs) compute_job_give_stacks(job, program, *context.jobs);
  link_subpass_record(context, program, job, resources);
  // The id was fixed when the group was opened, so it was known to others before this job existed.
  job.header.set(JobHeader::kIndex, group->id);
  depend(job.header, kFirstChainJob, pass_id);
  // The job runs with the registers that the group's vertex programs and its own program need.
  const gpu::RendererState& descriptor = *program.entry(program_kind::kCompute)->descriptor;
  const auto registers = uint8_t(gpu::registers_of(descriptor.get(gpu::RendererState::kRegisterAllocation)));
  // The limit is never below 32: a group value of 0 with a program that needs 16 gives 32, and a
  // group value of 40 stays 40.
  group->thread_limit = std::max({group->thread_limit, registers, kNarrowThreadLimit});
  compute_job_use_registers(job, program, group->thread_limit, allocation);
  closing.append(job.header);
  // Zero can mark "none yet" because group ids start at 0x2000.
  if (!first_group_job_) first_group_job_ = group->id;
  last_group_job_ = group->id;
  ++group_jobs_;
}

void draw_job_lists::link_sentinel(job_batch& batch, unsigned group_jobs) {
  const job_list& pre = lists_[at(draw_list::pre)];
  // Without pre-jobs, or with exactly one for each tiler job, the first closing job is the only
  // dependency.
  if (pre.empty() || pre.count == tiler_.count) {
    depend(*sentinel_, first_group_job_);
  } else if (group_jobs > 2) {
    // A header has room for two dependencies, so three or more closing jobs are waited for with a
    // barrier instead.
    sentinel_->set(JobHeader::kBarrier, true);
  } else {
    // With a single closing job, first and last are the same id, and the second field stays 0.
    depend(*sentinel_, first_group_job_, last_group_job_ == first_group_job_ ? 0 : last_group_job_);
  }
  sentinel_->set(JobHeader::kNext, 0);
  job_batch_link(batch, *sentinel_, *sentinel_);
  // The sentinel now belongs to the batch's chain, and open_group must not use it again.
  sentinel_ = nullptr;
}

// The first pre-jobs, then a tiler job and a pre-job in turn, then what is left of the tiler chain.
void draw_job_lists::link_interleaved(job_batch& batch) {
  // With 10 jobs in each chain the order is pre-jobs 1 to 8, tiler 1, pre 9, tiler 2, pre 10, then
  // tiler 3 to 10.
  job_list& pre = lists_[at(draw_list::pre)];
  JobHeader* pre_job = pre.head;
  JobHeader* tiler_job = tiler_.head;
  const auto next_of = [](JobHeader* job, const job_list& list) {
    // The link is a GPU address used directly as a CPU pointer, which relies on both sides seeing
    // the job at the same address.
    return job == list.tail ? nullptr : reinterpret_cast<JobHeader*>(job->get(JobHeader::kNext));
  };
  const auto link_one = [&](JobHeader*& job, const job_list& list) {
    // The successor is read first, because the link is cleared next and linking to the batch may
    // write it again.
    JobHeader* next = next_of(job, list);
    job->set(JobHeader::kNext, 0);
    job_batch_link(batch, *job, *job);
    job = next;
  };
  for (uint32_t n = 0; n < kInterleaveLead && pre_job; ++n) link_one(pre_job, pre);
  while (pre_job || tiler_job) {
    if (tiler_job) link_one(tiler_job, tiler_);
    if (pre_job) link_one(pre_job, pre);
  }
  pre = {};
  // Emptied here so that flush, which links the tiler chain after its loop, does not link these
  // jobs a second time.
  tiler_ = {};
}

void draw_job_lists::flush(job_batch& batch, const draw_group_context& context) {
  // Has to come first: it puts the last closing job into list 2 and counts it before the lists are
  // walked.
  close_group(context);
  // Decided before the loop, which empties the lists as it goes. Every draw must have brought one
  // pre-job and one tiler job in balance, with nothing in the lists tested here.
  const bool interleave = !lists_[at(draw_list::pre)].empty() && lists_[at(draw_list::stages)].empty() &&
                          lists_[at(draw_list::second_pre)].empty() && lists_[at(draw_list::single_extra)].empty() &&
                          lists_[at(draw_list::pre)].count == tiler_.count;
  for (unsigned list : kBarrierLists) {
    // A list of 8 jobs gets the barrier on its last job, one of 9 does not.
    if (!lists_[list].empty() && lists_[list].count <= kBarrierListJobs)
      lists_[list].tail->set(JobHeader::kBarrier, true);
  }
  for (unsigned number = 0; number < kDrawJobLists; ++number) {
    job_list& list = lists_[number];
    if (number == at(draw_list::pre) && interleave) {
      link_interleaved(batch);
      continue;
    }
    if (!list.empty()) job_batch_link(batch, *list.head, *list.tail);
    list = {};
    // Placed between list 2 and list 3, so the sentinel stands behind all closing jobs and ahead
    // of the draws' jobs. Without closing jobs it is kept for a later flush.
    if (number == at(draw_list::group) && sentinel_ && group_jobs_) link_sentinel(batch, group_jobs_);
  }
  if (!tiler_.empty()) job_batch_link(batch, *tiler_.head, *tiler_.tail);
  tiler_ = {};
  // Only the state of the linked jobs is cleared. The id counters and the chain of groups run on
  // until reset.
  group_jobs_ = 0;
  first_group_job_ = last_group_job_ = 0;
  counters_written_ = false;
}

void draw_job_lists::flush_before_reads(job_batch& batch, const draw_group_context& context) {
  flush(batch, context);
  // Set after the flush, since closing the open group in there would use up the flag.
  wait_for_earlier_ = true;
}

void draw_job_lists::flush_then_link(job_batch& batch, JobHeader& job, const draw_group_context& context) {
  flush_before_reads(batch, context);
  // The job goes straight to the batch and not into a list, so its link is cleared and its barrier
  // does the waiting.
  job.set(JobHeader::kIndex, next_draw_job_id()).set(JobHeader::kBarrier, true).set(JobHeader::kNext, 0);
  job_batch_link(batch, job, job);
}

gpu::ComputeJob& compute_job_schedule(draw_job_lists& lists, const program_record& program,
                                      command_allocation& allocation, gpu::Invocation::Size groups,
                                      stage_resource_table& resources, bool barrier, bool rewrites_later_jobs) {
  gpu::ComputeJob& job = compute_job_build(program, allocation, groups, resources, barrier, rewrites_later_jobs);
  // The index and the first two dependencies are set here, after the build, so the caller can
  // still change the rest of the job through the returned reference.
  lists.add_list0_job(job.header);
  return job;
}

}  // namespace quor::vulkan
