// Turns commands into job atoms. An atom has room for two dependencies, so a command with more starts with a chain of
// atoms that only join them; a command with just-in-time allocations has their soft job in front of its job, and a
// profiled command has a timestamp atom on either side of its job:
//
//   a, b -> join    join, c -> join    join, d -> [allocations] -> [timestamp] -> job -> [timestamp]

#include "cmar/src/gl_executor.h"

#include <algorithm>

#include "base/base.h"
#include "cinstr/timeline.h"
#include "cmar/src/runtime.h"

namespace quor {
namespace {

using gpu::AtomDependency;
using gpu::CoreRequirement;
using gpu::JobAtom;

constexpr size_t kAtomsPerSubmit = 50;
constexpr unsigned kDependenciesPerAtom = std::extent_v<decltype(JobAtom::dependencies)>;
constexpr unsigned kAtomsPerProfiledJob = 3;
constexpr unsigned kTimestampChunkLog2 = 11;
constexpr unsigned kTimestampAlignmentLog2 = 6;
// The kernel frees a number only when it reports the atom, so the last few are always reported at once.
constexpr unsigned kNumbersAlwaysReported = 2;

enum UserWord { kExecutorWord, kCommandWord };

// The timeline knows an atom by an address that stays the same while the atom is in flight.
const void* timeline_name(const cmar_atom_table& table, uint8_t number) { return &table.sequence[number]; }

// Looks at the command's resources only for the clients that have a hook: they are far from what else the back end
// reads of a command.
void call_hooks(const cmar_command& command, ApiHook hook) {
  for (size_t client = 0; client < kApiClientCount; ++client) {
    auto function = command.queue.context.cmar->api_callbacks[client][to_underlying(hook)].load();
    void* resource = function ? command.client_resource(client) : nullptr;
    if (resource) function(resource);
  }
}

// The first refusal of a client whose resource the command carries, or Complete.
EventStatus check_clients(const cmar_command& command) {
  for (size_t client = 0; client < kApiClientCount; ++client) {
    cmar_api_check check = command.queue.context.cmar->api_checks[client].load();
    void* resource = check ? command.client_resource(client) : nullptr;
    EventStatus status = resource ? check(resource) : EventStatus::Complete;
    if (is_error(status)) return status;
  }
  return EventStatus::Complete;
}

Result allocate_timestamps(cmem_linear2& allocator, cmar_command& command) {
  cmar_profile& profile = command.profile;
  for (size_t side = 0; side < profile.blocks.size(); ++side) {
    profile.marks[2 * side] = cmem_linear2_mark(allocator);
    void* block = cmem_linear2_alloc(allocator, sizeof(gpu::TimestampBlock), kTimestampAlignmentLog2);
    profile.marks[2 * side + 1] = cmem_linear2_mark(allocator);
    if (!block || !profile.marks[2 * side] || !profile.marks[2 * side + 1]) return Result::OutOfMemory;
    profile.blocks[side] = new (block) gpu::TimestampBlock{};
  }
  command.event->timestamps = cmem_new<std::array<gpu::TimestampBlock, 2>>(command.queue.context.cmar->heap);
  return command.event->timestamps ? Result::Ok : Result::OutOfMemory;
}

// Moves the timestamps to the event, which outlives the command.
void release_timestamps(cmar_command& command) {
  if (!cmar_command_needs_flush(command)) return;
  cmar_profile profile = std::exchange(command.profile, {});
  for (size_t side = 0; command.event->timestamps && side < profile.blocks.size(); ++side) {
    cmem_linear2_sync_to_cpu(*profile.marks[2 * side], *profile.marks[2 * side + 1]);
    (*command.event->timestamps)[side] = *profile.blocks[side];
  }
  for (cmem_mark* mark : profile.marks) cmem_linear2_release(mark);
}

JobAtom job_atom_of(const cmar_command& command) {
  if (const auto& soft_job = command.soft_job) {
    return {.job_chain = soft_job->record, .count = soft_job->count, .requirements = requirements_of(soft_job->code)};
  }
  const cmar_job_chain& chain = command.chain;
  JobAtom atom{.job_chain = chain.first_job, .job_slot = chain.job_slot, .requirements = chain.requirements};
  if (const gpu::ExternalResourceList* resources = command.external_resources(); resources && resources->count) {
    atom.external_resources = reinterpret_cast<uint64_t>(resources->entries());
    atom.count = resources->count;
    atom.requirements.set(CoreRequirement::ExternalResources);
  }
  return atom;
}

JobAtom timestamp_atom(const gpu::TimestampBlock* block) {
  return {.job_chain = gpu_address_of(block), .requirements = requirements_of(gpu::SoftJobCode::Timestamp)};
}

// The soft job that makes the command's allocations. Its failure fails the job behind it, which depends on its data.
JobAtom allocation_atom(std::span<const gpu::JitAllocation> allocations) {
  return {.job_chain = reinterpret_cast<uint64_t>(allocations.data()),
          .count = static_cast<uint16_t>(allocations.size()),
          .requirements = requirements_of(gpu::SoftJobCode::JitAllocate)};
}

// The atoms of a command beside those that join its dependencies.
unsigned own_atoms_of(const cmar_command& command) {
  return (command.allocations.empty() ? 0 : 1) + (cmar_command_needs_flush(command) ? kAtomsPerProfiledJob : 1);
}

// The atoms in flight that a command must follow.
class Dependencies {
 public:
  Dependencies(const cmar_atom_table& table, const cmar_command& command) {
    std::array<gpu::DependencyType, gpu::kAtomNumberCount> types = {};
    for (const cmar_wait& wait : command.waits) {
      uint8_t number = &wait.event->context == &command.queue.context ? wait.event->atom_number : gpu::kNoAtom;
      if (number == gpu::kNoAtom) continue;
      if (types[number] == WaitKind::None) list_[count_++].atom = number;
      if (types[number] != WaitKind::Data) types[number] = wait.kind;
    }
    // Newest first: an order that a newer atom already keeps need not be asked for again.
    std::ranges::sort(list(), std::greater(),
                      [&](AtomDependency dependency) { return table.sequence[dependency.atom]; });
    size_t kept = 0;
    for (AtomDependency dependency : list()) {
      if (types[dependency.atom] != WaitKind::Data && followed_[dependency.atom]) continue;
      list_[kept++] = {dependency.atom, types[dependency.atom]};
      cmar_atom_depend(table, followed_, dependency.atom);
    }
    count_ = kept;
    std::ranges::reverse(list());
  }

  std::span<AtomDependency> list() { return {list_.data(), count_}; }
  const cmar_atom_set& followed() const { return followed_; }
  unsigned join_count() const { return count_ - std::min<size_t>(count_, kDependenciesPerAtom); }

 private:
  std::array<AtomDependency, gpu::kAtomNumberCount> list_;
  size_t count_ = 0;
  cmar_atom_set followed_;
};

// The atoms of one poll, submitted whenever there are enough and at its end.
class AtomBatch {
 public:
  explicit AtomBatch(cmar_executor_queue& executor) : executor_(executor), table_(executor.context->cmar->atoms) {}
  ~AtomBatch() { submit(); }

  bool has_numbers_for(const cmar_command& command, const Dependencies& dependencies) const {
    return dependencies.join_count() + own_atoms_of(command) <= table_.available();
  }

  void add_command(cmar_command& command, Dependencies& dependencies) {
    std::ranges::fill(pending_, AtomDependency{});
    size_t filled = 0;
    for (AtomDependency dependency : dependencies.list()) {
      if (filled == kDependenciesPerAtom) add_atom(command, {});
      filled = std::min<size_t>(filled, kDependenciesPerAtom - 1);
      pending_[filled++] = dependency;
    }

    if (!command.allocations.empty()) add_atom(command, allocation_atom(command.allocations));
    bool profiled = cmar_command_needs_flush(command);
    if (profiled) add_atom(command, timestamp_atom(command.profile.blocks[0]));
    JobAtom* last = &add_atom(command, job_atom_of(command));
    if (profiled) {
      table_.profiled_job_of[last->number] = &command;
      last = &add_atom(command, timestamp_atom(command.profile.blocks[1]));
    }

    bool may_coalesce =
        command.chain.requirements.has(CoreRequirement::CoalesceEvent) && table_.available() > kNumbersAlwaysReported;
    if (!may_coalesce) last->requirements.clear(CoreRequirement::CoalesceEvent);
    last->user_data[kCommandWord] = reinterpret_cast<uint64_t>(&command);
    table_.follows[last->number] = dependencies.followed();
    command.event->atom_number = last->number;
    cmar_release_gpu_waiters_of(*command.event, executor_);
  }

 private:
  JobAtom& add_atom(const cmar_command& command, JobAtom atom) {
    if (count_ == atoms_.size()) submit();
    atom.number = cmar_atom_alloc(table_);
    atom.user_data[kExecutorWord] = reinterpret_cast<uint64_t>(&executor_);
    atom.priority = to_underlying(command.queue.priority.load());
    atom.device = command.chain.device;
    atom.requirements.set(CoreRequirement::CoalesceEvent, !atom.requirements.has(CoreRequirement::ExternalResources));
    std::ranges::copy(pending_, atom.dependencies);

    // Whatever comes after the job must fail with it.
    bool passes_failure = atom.requirements.has_any(CoreRequirement::JobTypeMask) ||
                          std::ranges::count(pending_, WaitKind::Data, &AtomDependency::type);
    pending_ = {AtomDependency{atom.number, passes_failure ? WaitKind::Data : WaitKind::Order}};
    if (cinstr_tl_enabled()) trace(command, atom);
    return atoms_[count_++] = atom;
  }

  void trace(const cmar_command& command, const JobAtom& atom) const {
    const void* name = timeline_name(table_, atom.number);
    auto type = atom.requirements.has(CoreRequirement::SoftJob) ? TimelineAtomType::Soft : TimelineAtomType::Gpu;
    cinstr_tl_executor_records(name, atom.number, type, (atom.requirements & CoreRequirement::JobTypeMask).bits(),
                               executor_.context);
    cinstr_tl_executor_record(&command.chain, name);
  }

  void submit() {
    std::span<const JobAtom> atoms(atoms_.data(), std::exchange(count_, 0));
    if (atoms.empty()) return;
    auto for_each_command = [&](auto action) {
      for (const JobAtom& atom : atoms) {
        if (auto* command = reinterpret_cast<cmar_command*>(atom.user_data[kCommandWord])) action(*command);
      }
    };
    for_each_command([](cmar_command& command) { call_hooks(command, ApiHook::BeforeSubmit); });
    base_jd_submit(*executor_.context, atoms);
    for_each_command([](cmar_command& command) {
      cmar_event_mark_running(*command.event);
      call_hooks(command, ApiHook::AfterSubmit);
    });
  }

  cmar_executor_queue& executor_;
  cmar_atom_table& table_;
  std::array<JobAtom, kAtomsPerSubmit> atoms_;
  size_t count_ = 0;
  std::array<AtomDependency, kDependenciesPerAtom> pending_;  // What the next atom depends on.
};

Result create_timestamp_allocator(cctx_context& context, void*& user_data, cmar_executor_queue&) {
  auto allocator = cmem_make<cmem_linear2>(context.cmar->heap);
  if (!allocator) return Result::OutOfMemory;
  TRY(cmem_linear2_init(*allocator, context, kTimestampChunkLog2, {MemChannel::CmarProfiling, MemFlag::ReadWrite}));
  user_data = allocator.release();
  return Result::Ok;
}

void destroy_timestamp_allocator(void* user_data, cmar_executor_queue&) {
  cmem_delete(static_cast<cmem_linear2*>(user_data));
}

}  // namespace

cmar_executor_queue* cmar_create_gl_executor_queue(cctx_context& context, void* owner) {
  return cmar_create_executor_queue(
      context, {cmar_gl_executor, cmar_gl_executor_error, create_timestamp_allocator, destroy_timestamp_allocator},
      ExecutorKind::Gl, owner);
}

bool cmar_gl_executor(cmar_executor_queue& executor) {
  AtomBatch batch(executor);
  while (cmar_command* command = executor.ready.front()) {
    Dependencies dependencies(executor.context->cmar->atoms, *command);
    if (!batch.has_numbers_for(*command, dependencies)) return true;
    if (EventStatus refused = check_clients(*command); is_error(refused)) {
      // Whoever waits for the command also counts on what it follows being over.
      if (!dependencies.list().empty()) return true;
      call_hooks(*command, ApiHook::Completed);
      cmar_command_complete(*executor.ready.pop_front(), refused);
      continue;
    }

    auto& timestamps = *static_cast<cmem_linear2*>(executor.user_data);
    if (!cmar_command_needs_flush(*command) || !failed(allocate_timestamps(timestamps, *command))) {
      batch.add_command(*executor.ready.pop_front(), dependencies);
      continue;
    }
    release_timestamps(*command);
    // Whoever waits for the command also counts on what it follows being over.
    if (!dependencies.list().empty()) return true;
    call_hooks(*command, ApiHook::Completed);
    cmar_command_complete(*executor.ready.pop_front(), EventStatus::OutOfGpuMemory);
  }
  return false;
}

EventStatus cmar_gl_executor_error(cmar_executor_queue&, const cmar_completion& completion) {
  release_timestamps(*completion.command);
  call_hooks(*completion.command, ApiHook::Completed);
  gpu::EventCode code = completion.command->job_fault.value_or(static_cast<gpu::EventCode>(completion.result));
  return code == gpu::EventCode::Done ? EventStatus::Complete : status_of_fault(code);
}

void cmar_gl_executor_handle_event(cctx_context& context, const gpu::JobEvent& event) {
  cmar_atom_table& table = context.cmar->atoms;
  auto* executor = reinterpret_cast<cmar_executor_queue*>(event.user_data[kExecutorWord]);
  auto* command = reinterpret_cast<cmar_command*>(event.user_data[kCommandWord]);
  if (cinstr_tl_enabled()) {
    if (command) cinstr_tl_backend_record(&command->chain, timeline_name(table, event.atom_number));
    cinstr_tl_backend_records(timeline_name(table, event.atom_number), &context);
  }
  cmar_command* profiled = std::exchange(table.profiled_job_of[event.atom_number], nullptr);
  if (profiled && event.code != gpu::EventCode::Done) profiled->job_fault = event.code;
  cmar_atom_release(table, event.atom_number);
  if (!command) return;
  command->event->atom_number = gpu::kNoAtom;
  cmar_command_complete(*command,
                        executor->operations.complete(*executor, {command, static_cast<int32_t>(event.code)}));
}

void cmar_gl_executor_collect(cmar_event& event, gpu::TimestampBlock& before, gpu::TimestampBlock& after) {
  before = event.timestamps ? event.timestamps->front() : gpu::TimestampBlock{};
  after = event.timestamps ? event.timestamps->back() : gpu::TimestampBlock{};
}

void cmar_set_api_callback(cctx_context& context, ApiClient client, ApiHook hook, void (*function)(void* resource)) {
  context.cmar->api_callbacks[to_underlying(client)][to_underlying(hook)] = function;
}

void cmar_set_api_check(cctx_context& context, ApiClient client, cmar_api_check check) {
  context.cmar->api_checks[to_underlying(client)] = check;
}

}  // namespace quor
