#include "cframe/jobs/job_lists.h"

#include "cframe/jobs/job_context.h"
#include "cmem/linear.h"
#include "cutils/assert.h"

namespace quor {
namespace {

using gpu::JobHeader;
using gpu::JobType;

enum class ChainName : uint8_t { A, B, C };

constexpr Flags<gpu::CoreRequirement> kChainRequirements{gpu::CoreRequirement::Compute, gpu::CoreRequirement::Tiler,
                                                         gpu::CoreRequirement::CacheFlush,
                                                         gpu::CoreRequirement::CoherentGroup};

constexpr struct {
  BitField<uint16_t> index;
  BitField<bool> relax;
} kDependencyFields[] = {{JobHeader::kFirstDependency, JobHeader::kRelaxFirstDependency},
                         {JobHeader::kSecondDependency, JobHeader::kRelaxSecondDependency}};

ChainName chain_name_of(JobRole role) {
  switch (role) {
    case JobRole::FrameTiler: return ChainName::A;
    case JobRole::SecondChain: return ChainName::B;
    default: return ChainName::C;
  }
}

cframe_job_chain& chain_of(cframe_job_lists& lists, JobRole role) {
  switch (chain_name_of(role)) {
    case ChainName::A: return lists.chain_a;
    case ChainName::B: return lists.chain_b;
    case ChainName::C: break;
  }
  return lists.chain_c;
}

bool is_indexed_vertex(JobRole role) {
  return role == JobRole::IndexedVertex || role == JobRole::IndexedTessEvaluation;
}
bool is_tiling(JobRole role) { return role == JobRole::FragmentPilot || role == JobRole::Tiler; }
// The jobs that the GPU queues by their class.
bool is_queued_by_class(JobType type) {
  return type == JobType::Empty || type == JobType::Compute || type == JobType::Vertex ||
         type == JobType::IndexedVertex;
}
bool may_move_forward(JobType type, JobRole role) {
  return type == JobType::Compute || type == JobType::Vertex || role == JobRole::FragmentPilot;
}
bool is_queued(JobRole role) { return is_indexed_vertex(role) || role == JobRole::Tiler; }
bool feeds_tiler(JobRole role) { return is_indexed_vertex(role) || is_tiling(role); }
// Jobs that a self-dependency puts behind a barrier: all but the tiling of fragments and the other chains.
bool waits_for_self_dependency(JobRole role) { return chain_name_of(role) == ChainName::C && !is_tiling(role); }

JobHeader* next_of(const JobHeader& job) { return reinterpret_cast<JobHeader*>(job.get(JobHeader::kNext)); }

void link_after(JobHeader& before, JobHeader& job) {
  job.set(JobHeader::kNext, before.get(JobHeader::kNext));
  before.set(JobHeader::kNext, gpu_address_of(&job));
}

bool is_tracked_index(uint16_t index) { return index <= cframe_job_lists::kLastTrackedIndex; }

// The entry of a job, or null for one numbered too high.
cframe_tracked_job* tracked_entry(cframe_job_lists& lists, const JobHeader& job) {
  uint16_t index = job.get(JobHeader::kIndex);
  return is_tracked_index(index) ? &lists.tracked[index] : nullptr;
}

void note_class(cframe_job_lists& lists, uint8_t job_class) {
  if (!lists.only_class)
    lists.only_class = job_class;
  else if (*lists.only_class != job_class)
    lists.has_mixed_classes = true;
}

// Numbers a job of chain A or C that is not tracked, so that its entry tells nothing of an earlier job.
uint16_t number_untracked(cframe_job_lists& lists, cframe_job_chain& chain, JobHeader& job) {
  uint16_t index = chain.number(job);
  if (!is_tracked_index(index)) return index;
  lists.tracked[index] = {};
  note_class(lists, lists.tracked[index].job_class);
  return index;
}

// The job that a dependency source names, with its role: -1 none, -2 the previous job of the same kind, or another
// entry of the draw.
struct DependencySource {
  uint16_t index = 0;
  JobRole role{};
};

DependencySource source_of(const cframe_job_lists& lists, const gles_job_list& draw, const gles_job_entry& entry,
                           gles_job_index source) {
  if (source == kNoJob) return {};
  ChainName chain = chain_name_of(entry.role);
  if (source == kJobBeforeList) {
    if (chain == ChainName::A) return {lists.saved_a_index, JobRole::FrameTiler};
    if (chain == ChainName::C) return {lists.last_tiler_index, lists.last_tiler_role};
    return {};
  }
  const gles_job_entry& other = draw.entries[source];
  if (chain_name_of(other.role) != chain) return {};
  return {other.descriptor->get(JobHeader::kIndex), other.role};
}

bool may_overlap(JobRole job, JobRole source) {
  return (is_indexed_vertex(job) && is_indexed_vertex(source)) || (is_tiling(job) && is_tiling(source));
}

// Says whether the job waits for a job that feeds the tiler.
bool set_dependencies(const cframe_job_lists& lists, const gles_job_list& draw, const gles_job_entry& entry,
                      JobHeader& job) {
  static_assert(std::size(kDependencyFields) == std::tuple_size_v<decltype(entry.dependencies)>);
  bool waits_for_tiler = false;
  // Each slot on its own, so that its fields have constant positions: this runs for every job.
  auto set_slot = [&](auto slot) {
    constexpr auto kFields = kDependencyFields[slot];
    DependencySource source = source_of(lists, draw, entry, entry.dependencies[slot]);
    job.set(kFields.index, source.index);
    job.set(kFields.relax, source.index != 0 && may_overlap(entry.role, source.role));
    waits_for_tiler |= source.index != 0 && feeds_tiler(source.role);
  };
  set_slot(std::integral_constant<size_t, 0>());
  set_slot(std::integral_constant<size_t, 1>());
  return waits_for_tiler;
}

void track(cframe_job_lists& lists, const gles_job_entry& entry, uint16_t index) {
  ++lists.tracked_count;
  lists.tracked[index] = {entry.ordering_job, entry.job_class, false, 0};
  note_class(lists, entry.job_class);
  if (entry.descriptor->get(JobHeader::kSuppressPrefetch)) lists.suppresses_prefetch = true;
  if (!lists.has_class_0) lists.has_class_0 = entry.job_class == 0;
}

void append_to_chain_c(cframe_job_lists& lists, JobHeader& job) {
  lists.chain_c.append(job);
  lists.last_handled = &job;
}

void link_oldest_pending(cframe_job_lists& lists) {
  JobHeader& oldest = *lists.pending_first;
  lists.pending_first = next_of(oldest);
  if (!lists.pending_first) lists.pending_last = nullptr;
  lists.chain_c.append(oldest);
}

void queue_pending(cframe_job_lists& lists, JobHeader& job) {
  job.set(JobHeader::kNext, 0);
  if (lists.pending_last)
    lists.pending_last->set(JobHeader::kNext, gpu_address_of(&job));
  else
    lists.pending_first = &job;
  lists.pending_last = &job;
  if (lists.pending_count++ >= cframe_job_lists::kMaxPendingTilerJobs) link_oldest_pending(lists);
}

// Before the first job after the search start whose class differs from the job's, among those that the GPU queues by
// class. Says whether the job went anywhere but the end of chain C.
bool insert_in_order(cframe_job_lists& lists, JobHeader& job, uint8_t job_class, JobHeader& start) {
  if (!lists.has_mixed_classes && lists.only_class == job_class) {
    lists.chain_c.append(job);
    return false;
  }
  JobHeader* before = &start;
  for (JobHeader* other = next_of(start); other; before = other, other = next_of(*other)) {
    if (!is_queued_by_class(other->get(JobHeader::kType))) continue;
    cframe_tracked_job* entry = tracked_entry(lists, *other);
    if (!entry) break;
    if (entry->job_class != job_class) {
      link_after(*before, job);
      return true;
    }
  }
  lists.chain_c.append(job);
  return false;
}

void place_unqueued(cframe_job_lists& lists, const gles_job_entry& entry, size_t entry_index, JobHeader& job,
                    bool tracked) {
  cframe_job_ring& ring = lists.ring;
  if (lists.chain_c.empty() || !ring.search_start)
    ring.restart(job);
  else if (entry_index == 0)
    ring.record(job);
  JobHeader* start = entry_index == 0 ? ring.search_start : lists.last_handled;
  // A job that waits for others is never moved ahead of them.
  bool waits =
      job.get(JobHeader::kBarrier) || job.get(JobHeader::kFirstDependency) || job.get(JobHeader::kSecondDependency);
  bool orderable = tracked && (entry.job_class == 0 || lists.has_class_0) && start && start != &job && !waits &&
                   may_move_forward(job.get(JobHeader::kType), entry.role);
  if (orderable)
    lists.reordered |= insert_in_order(lists, job, entry.job_class, *start);
  else
    lists.chain_c.append(job);
  JobHeader* successor = next_of(job);
  lists.last_handled = successor ? successor : &job;
}

// Empty jobs between `before` and `job`.
Result insert_empty_jobs(cframe_job_lists& lists, JobHeader* before, JobHeader& job, unsigned count) {
  void* memory =
      cmem_batch_alloc(lists.jobs->pool(GpuPool::General), count * gpu::kJobAlignment, floor_log2(gpu::kJobAlignment));
  if (!memory) return Result::OutOfMemory;
  JobHeader* previous = before;
  for (unsigned i = 0; i < count; ++i) {
    auto* empty =
        new (static_cast<std::byte*>(memory) + i * gpu::kJobAlignment) JobHeader(JobHeader::make(JobType::Empty));
    number_untracked(lists, lists.chain_c, *empty);
    if (previous) {
      link_after(*previous, *empty);
    } else {
      empty->set(JobHeader::kNext, gpu_address_of(lists.chain_c.first));
      lists.chain_c.first = empty;
    }
    previous = empty;
  }
  QUOR_ASSERT(next_of(*previous) == &job);
  return Result::Ok;
}

// Places the job no further behind its ordering job than the GPU looks ahead. `position` counts the jobs of the chain
// before it.
Result pad_before(cframe_job_lists& lists, JobHeader* before, JobHeader& job, uint16_t& position) {
  cframe_tracked_job& entry = lists.tracked[job.get(JobHeader::kIndex)];
  JobHeader* ordering = std::exchange(entry.ordering_job, nullptr);
  cframe_tracked_job* ordering_entry = ordering ? tracked_entry(lists, *ordering) : nullptr;
  Result result = Result::Ok;
  if (ordering_entry && !ordering_entry->padded) {
    auto distance = static_cast<uint16_t>(position - ordering_entry->position);
    if (distance >= 2 && distance < cframe_job_lists::kOrderingReach) {
      unsigned count = cframe_job_lists::kOrderingReach - distance;
      result = insert_empty_jobs(lists, before, job, count);
      if (!failed(result)) position += count;
    }
    if (distance >= 2 && !failed(result)) ordering->set(JobHeader::kSuppressPrefetch, false);
    ordering_entry->padded = true;
  }
  entry.position = position;
  return result;
}

}  // namespace

uint16_t cframe_job_chain::number(JobHeader& job) {
  bool wraps = next_index == 0;
  if (wraps)
    job.set(JobHeader::kFirstDependency, 0).set(JobHeader::kSecondDependency, 0).set(JobHeader::kBarrier, true);
  uint16_t index = upcoming_index();
  job.set(JobHeader::kIndex, index);
  next_index = index + 1;
  return index;
}

void cframe_job_chain::append(JobHeader& job) {
  job.set(JobHeader::kNext, 0);
  if (last)
    last->set(JobHeader::kNext, gpu_address_of(&job));
  else
    first = &job;
  last = &job;
}

void cframe_job_chain::append_in_order(JobHeader& job) {
  job.set(JobHeader::kFirstDependency, last ? last->get(JobHeader::kIndex) : 0);
  number(job);
  append(job);
}

void cframe_job_ring::restart(JobHeader& job) {
  search_start = &job;
  slots = {};
  slots[0] = slots[1] = &job;
  position = fill = 1;
}

void cframe_job_ring::record(JobHeader& job) {
  if (fill < kSlotCount - 1) {
    slots[++position] = &job;
    ++fill;
    return;
  }
  position = position == kSlotCount - 1 ? 0 : position + 1;
  if (slots[position]) search_start = slots[position];
  slots[position] = &job;
}

JobHeader& cframe_job_of_layer(const gles_job_entry& entry, unsigned layer) {
  return reinterpret_cast<gpu::TilerJob*>(entry.descriptor)[layer].header;
}

Result cframe_job_lists_init(cframe_job_lists& lists, cframe_job_context& jobs, cmem_heap& heap) {
  lists.jobs = &jobs;
  lists.tracked = cmem_array<cframe_tracked_job>(heap);
  return lists.tracked.resize(size_t{cframe_job_lists::kLastTrackedIndex} + 1);
}

void cframe_job_lists_reset(cframe_job_lists& lists) {
  lists.chain_c = {};
  lists.chain_a.next_index = 1;
  lists.pending_first = lists.pending_last = nullptr;
  lists.pending_count = 0;
  lists.last_tiler_index = 0;
  lists.layers_a.reset();
  lists.suppresses_prefetch = lists.has_class_0 = lists.reordered = lists.self_dependency = false;
  lists.has_value_jobs = false;
  lists.tracked_count = 0;
  lists.only_class = std::nullopt;
  lists.has_mixed_classes = false;
  lists.ring = {};
  lists.last_handled = nullptr;
}

void cframe_job_lists_reset_all(cframe_job_lists& lists) {
  cframe_job_lists_reset(lists);
  lists.chain_a = {};
  lists.chain_b = {};
  lists.layers_b.reset();
  lists.saved_a_index = 0;
  lists.fragment_pilot_count = 0;
}

void cframe_job_lists_reset_b(cframe_job_lists& lists) { lists.chain_b = {}; }

void cframe_job_lists_add(cframe_job_lists& lists, const gles_job_list& draw, size_t entry_index) {
  const gles_job_entry& entry = draw.entries[entry_index];
  ChainName chain_name = chain_name_of(entry.role);
  for (unsigned i = 0; i < entry.layer_count; ++i) {
    JobHeader& job = cframe_job_of_layer(entry, i);
    size_t layer = (entry.first_layer + i) % cframe_job_lists::kMaxLayers;
    if (entry.role == JobRole::FrameTiler) lists.layers_b.set(layer);
    if (entry.role == JobRole::FragmentPilot) ++lists.fragment_pilot_count;
    if (feeds_tiler(entry.role)) lists.layers_a.set(layer);
    if (waits_for_self_dependency(entry.role) && std::exchange(lists.self_dependency, false)) {
      job.set(JobHeader::kBarrier, true);
      lists.ring.restart(job);
    }

    bool waits_for_tiler = set_dependencies(lists, draw, entry, job);
    if (chain_name == ChainName::C) {
      // The chain runs in link order, so a job never goes ahead of the pending jobs that it waits for, and a barrier
      // never has pending jobs behind it.
      bool is_barrier = job.get(JobHeader::kBarrier) || lists.chain_c.next_index == 0;
      if (waits_for_tiler || is_barrier) cframe_job_lists_flush_pending(lists);
      cframe_job_lists_pend(lists, draw, entry_index, job, is_queued(entry.role) && !is_barrier);
      lists.chain_a.next_index = lists.chain_c.next_index;
      if (feeds_tiler(entry.role)) {
        lists.last_tiler_role = entry.role;
        lists.last_tiler_index = job.get(JobHeader::kIndex);
      }
      continue;
    }
    cframe_job_chain& chain = chain_of(lists, entry.role);
    uint16_t index = chain_name == ChainName::A ? number_untracked(lists, chain, job) : chain.number(job);
    chain.append(job);
    if (chain_name == ChainName::A) {
      lists.saved_a_index = index;
      lists.chain_c.next_index = lists.chain_a.next_index;
    }
  }
}

void cframe_job_lists_add_draw(cframe_job_lists& lists, const gles_job_list& draw) {
  for (size_t entry = 0; entry < draw.job_count; ++entry) cframe_job_lists_add(lists, draw, entry);
}

void cframe_job_lists_pend(cframe_job_lists& lists, const gles_job_list& draw, size_t entry_index, JobHeader& job,
                           bool queued) {
  const gles_job_entry& entry = draw.entries[entry_index];
  uint16_t index = lists.chain_c.upcoming_index();
  bool tracked = is_tracked_index(index) && lists.tracked_count + 1 <= cframe_job_lists::kLastTrackedIndex;
  if (tracked) {
    track(lists, entry, index);
    lists.chain_c.number(job);
  } else {
    number_untracked(lists, lists.chain_c, job);
  }

  if (!queued) {
    place_unqueued(lists, entry, entry_index, job, tracked);
    return;
  }
  queue_pending(lists, job);
  if (lists.chain_c.last) {
    if (entry_index == 0) lists.ring.record(*lists.chain_c.last);
    lists.last_handled = lists.chain_c.last;
  }
}

void cframe_job_lists_add_value_job(cframe_job_lists& lists, gpu::WriteValueJob& job) {
  cframe_job_lists_flush_pending(lists);
  uint16_t previous = lists.chain_c.last ? lists.chain_c.last->get(JobHeader::kIndex) : 0;
  job.header.set(JobHeader::kFirstDependency, previous);
  number_untracked(lists, lists.chain_c, job.header);
  lists.chain_a.next_index = lists.chain_c.next_index;
  append_to_chain_c(lists, job.header);
  lists.has_value_jobs = true;
}

void cframe_job_lists_flush_pending(cframe_job_lists& lists) {
  if (lists.pending_count == 0) return;
  while (lists.pending_first) link_oldest_pending(lists);
  lists.pending_count = 0;
}

void cframe_job_lists_merge(cframe_job_lists& lists) {
  cframe_job_chain& a = lists.chain_a;
  cframe_job_chain& c = lists.chain_c;
  if (lists.layers_b.any() && !a.empty()) {
    if (c.first) {
      a.last->set(JobHeader::kNext, gpu_address_of(c.first));
      c.first->set(JobHeader::kFirstDependency, lists.saved_a_index);
    } else {
      c.last = a.last;
    }
    c.first = a.first;
    lists.layers_a |= lists.layers_b;
  }
  a = {};
  a.next_index = c.next_index;
  lists.saved_a_index = 0;
  lists.layers_b.reset();
}

Result cframe_job_lists_pad(cframe_job_lists& lists) {
  if (!lists.suppresses_prefetch || !lists.reordered) return Result::Ok;
  uint16_t position = 0;
  JobHeader* before = nullptr;
  for (JobHeader* job = lists.chain_c.first; job; before = job, job = next_of(*job), ++position) {
    if (!is_tracked_index(job->get(JobHeader::kIndex))) continue;
    TRY(pad_before(lists, before, *job, position));
    // The empty jobs now lie between `before` and the job.
  }
  return Result::Ok;
}

uint16_t cframe_job_lists_next_index(const cframe_job_lists& lists) {
  return lists.chain_b.empty() ? 0 : static_cast<uint16_t>(lists.chain_b.next_index - 1);
}

JobHeader* cframe_job_lists_first_b(const cframe_job_lists& lists) { return lists.chain_b.first; }

cmar_job_chain cframe_job_lists_chain_record(const cframe_job_lists& lists, const JobHeader* first) {
  cmar_job_chain chain{gpu_address_of(first), kChainRequirements};
  chain.requirements.set(gpu::CoreRequirement::Permanent, lists.has_value_jobs);
  return chain;
}

cmar_job_chain cframe_fragment_chain_record(const cframe_job_chain& jobs, Flags<gpu::CoreRequirement> requirements) {
  return {gpu_address_of(jobs.first), requirements};
}

}  // namespace quor
