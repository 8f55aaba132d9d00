/*
 * Takes batches of atoms from its callers and runs them on one thread of its own, which hands each
 * outcome back as an event. An accepted atom stays in `by_number_` until its event is read; it
 * enters `ready_` once its dependencies have finished and leaves that when `finish` records its
 * outcome, which may make others ready in turn. When no ready atom can run, the thread sleeps in
 * `poll` until `wake_` or a fence that an atom waits for becomes readable. `mutex_` guards the
 * queues but is not held while an atom runs.
 */
#include "simulator/kernel/job_scheduler.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cfenv>
#include <cstdlib>
#include <ranges>

#include "simulator/kernel/job_chain.h"
#include "simulator/kernel/machine.h"
#include "simulator/memory/fault.h"

namespace quor::sim {
namespace {

using gpu::CoreRequirement;
using gpu::EventCode;

unsigned number_from_environment(const char* name, unsigned otherwise) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoul(text, nullptr, 10) : otherwise;
}

// One read sets the count back to 0 however many writes came before, and since the descriptor does
// not block, it returns at once when there were none.
void drain(const Descriptor& signal) {
  eventfd_t count;
  eventfd_read(signal.get(), &count);
}

}  // namespace

JobScheduler::JobScheduler(MemoryManager& memory)
    : memory_(memory),
      environment_(memory.address_space()),
      events_ready_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  environment_.thread_count =
      std::max(number_from_environment("QUOR_SIM_THREADS", std::thread::hardware_concurrency()), 1u);
  environment_.strict = number_from_environment("QUOR_SIM_STRICT", 0) != 0;
  environment_.message_seed = number_from_environment("QUOR_SIM_SEED", 0);
  environment_.cancelled = &closing_;
  environment_.workers = &workers_;
  thread_ = std::thread(&JobScheduler::run, this);
  std::lock_guard lock(machine().mutex);
  machine().on_release[this] = [this] { wake(); };
  machine().address_spaces[this] = &memory.address_space();
}

JobScheduler::~JobScheduler() {
  // The flag is set before the wake, so that the woken thread sees it. The machine's lock is taken
  // only after the join: the thread takes that lock itself to read its settings, so holding it
  // here would deadlock.
  closing_ = true;
  wake();
  thread_.join();
  std::lock_guard lock(machine().mutex);
  machine().on_release.erase(this);
  machine().address_spaces.erase(this);
}

void JobScheduler::wake() { eventfd_write(wake_.get(), 1); }

// What is wrong with the atom itself is reported as its event, not as a refusal of the request.
JobScheduler::AtomPtr JobScheduler::accept(const gpu::JobAtom& request) {
  auto atom = std::make_shared<Atom>();
  atom->request = request;
  atom->sequence = next_sequence_++;
  for (const gpu::AtomDependency& dependency : request.dependencies) {
    if (dependency.atom == gpu::kNoAtom) continue;
    atom->is_invalid |= dependency.type == gpu::DependencyType::None;
    const AtomPtr& waited = by_number_[dependency.atom];
    // A free number has nothing in flight to wait for, so the dependency counts as met.
    if (!waited) continue;
    atom->dependencies.push_back({waited, dependency.type});
    // Two slots that name the same atom add two entries but count once, because `finish` counts
    // down once for each bit in `dependents`. A finished atom is not counted, yet its entry stays
    // so that `try_run` can check its outcome.
    if (waited->outcome || waited->dependents[request.number]) continue;
    waited->dependents.set(request.number);
    ++atom->unfinished_dependencies;
  }
  if (request.requirements.has(CoreRequirement::ExternalResources)) {
    std::span resources(reinterpret_cast<const uint64_t*>(request.external_resources), request.count);
    atom->is_invalid |=
        !resources.data() || !std::ranges::all_of(resources, [&](uint64_t at) { return memory_.is_imported(at); });
  }
  try {
    if (request.requirements.has(CoreRequirement::SoftJob)) atom->soft_job.emplace(request);
  } catch (const Refusal&) {
    atom->is_invalid = true;
  }
  return atom;
}

void JobScheduler::submit(std::span<const gpu::JobAtom> atoms) {
  std::lock_guard lock(mutex_);
  // Waking first is enough: the thread cannot look into `ready_` before the lock is released, and
  // atoms accepted before a refused one still get run.
  wake();
  for (const gpu::JobAtom& request : atoms) {
    require(request.number != gpu::kNoAtom && !by_number_[request.number]);
    AtomPtr& atom = by_number_[request.number] = accept(request);
    if (atom->unfinished_dependencies == 0) ready_.emplace(atom->sequence, atom);
    ++machine().atoms;
  }
}

void JobScheduler::post_event(const gpu::JobEvent& event) {
  // Only the step from empty to not empty signals, to match `read_events`, which drains the signal
  // once the queue is empty. With 5 events and room for 3, that returns 3 and the descriptor stays
  // readable for the other 2.
  if (events_.empty()) eventfd_write(events_ready_.get(), 1);
  events_.push_back(event);
}

void JobScheduler::post_termination() {
  std::lock_guard lock(mutex_);
  post_event({.code = EventCode::DriverTerminated});
}

size_t JobScheduler::read_events(std::span<gpu::JobEvent> events) {
  std::lock_guard lock(mutex_);
  require(!events_.empty(), EAGAIN);
  size_t count = std::min(events.size(), events_.size());
  for (gpu::JobEvent& event : events.first(count)) {
    event = events_.front();
    events_.pop_front();
    by_number_[event.atom_number].reset();
  }
  if (events_.empty()) drain(events_ready_);
  return count;
}

std::vector<JobScheduler::AtomPtr> JobScheduler::ready_atoms() {
  std::lock_guard lock(mutex_);
  std::vector<AtomPtr> ready;
  ready.reserve(ready_.size());
  for (const AtomPtr& atom : std::views::values(ready_)) ready.push_back(atom);
  return ready;
}

JobScheduler::AtomPtr JobScheduler::ready_after(uint64_t sequence) {
  std::lock_guard lock(mutex_);
  // Looks the place up afresh each time, since `submit` may add atoms between two calls. With 3, 5
  // and 9 ready, 5 gives 9.
  auto next = ready_.upper_bound(sequence);
  return next == ready_.end() ? nullptr : next->second;
}

std::optional<EventCode> JobScheduler::try_run_valid(Atom& atom, bool jobs_held) {
  if (atom.soft_job) return atom.soft_job->try_run(memory_) ? std::optional(EventCode::Done) : std::nullopt;
  if (!atom.request.requirements.has_any(CoreRequirement::JobTypeMask)) return EventCode::Done;
  // Comes before the ordered failure is taken, so that an atom held back does not use it up.
  if (jobs_held) return std::nullopt;
  if (std::optional<EventCode> failure = machine().take_job_failure()) return failure;
  JobEnvironment environment = environment_;
  MachineSettings settings = machine().read_settings();
  environment.thread_count = settings.thread_count.value_or(environment.thread_count);
  environment.jump_budget = settings.jump_budget.value_or(environment.jump_budget);
  environment.strict = settings.strict.value_or(environment.strict);
  environment.record = &machine().job_record;
  run_job_chain(environment, pipeline_, atom.request.job_chain);
  return EventCode::Done;
}

std::optional<EventCode> JobScheduler::try_run(Atom& atom, bool jobs_held) {
  // Every dependency has finished by now, so each has an outcome. Cancellation spreads along data
  // dependencies: if A fails, B is cancelled, and then C, which needs B's data.
  for (const auto& [waited, type] : atom.dependencies) {
    if (type == gpu::DependencyType::Data && waited->outcome != EventCode::Done) return EventCode::JobCancelled;
  }
  try {
    if (atom.is_invalid) raise_fault(EventCode::JobInvalid, "atom %u is malformed", atom.request.number);
    return try_run_valid(atom, jobs_held);
  } catch (const GpuFault& fault) {
    // Closing cancels the running job through `closing_`, and a fault raised from then on is not
    // recorded.
    if (!closing_) machine().record_fault(fault.message);
    return fault.code;
  } catch (const Refusal& refusal) {
    return refusal.error == ENOMEM ? EventCode::MemoryGrowthFailed : EventCode::JobInvalid;
  } catch (const std::bad_alloc&) {
    return EventCode::OutOfMemory;
  }
}

void JobScheduler::finish(const AtomPtr& atom, EventCode outcome) {
  atom->soft_job.reset();
  std::lock_guard lock(mutex_);
  atom->outcome = outcome;
  // Otherwise a long chain of atoms would keep its finished ones alive through these pointers.
  atom->dependencies.clear();
  ready_.erase(atom->sequence);
  const AtomSet& dependents = atom->dependents;
  for (size_t number = dependents._Find_first(); number < dependents.size(); number = dependents._Find_next(number)) {
    AtomPtr& dependent = by_number_[number];
    if (--dependent->unfinished_dependencies == 0) ready_.emplace(dependent->sequence, dependent);
  }
  post_event({outcome, atom->request.number, {}, {atom->request.user_data[0], atom->request.user_data[1]}});
}

void JobScheduler::sleep(std::span<const AtomPtr> blocked) {
  std::vector<pollfd> sources{{wake_.get(), POLLIN}};
  for (const AtomPtr& atom : blocked) {
    if (auto fence = atom->soft_job ? atom->soft_job->waited_fence() : std::nullopt)
      sources.push_back({*fence, POLLIN});
  }
  poll(sources.data(), sources.size(), -1);
  // Drained before the next look at the atoms, so a wake that comes during that look stays counted
  // and ends the next `poll` at once.
  drain(wake_);
}

void JobScheduler::run() {
  prctl(PR_SET_NAME, "quor-sim-gpu");
  // A thread inherits the rounding and denormal modes of the application thread that made it.
  std::fesetenv(FE_DFL_ENV);
  while (!closing_) {
    std::vector<AtomPtr> blocked;
    if (!run_one(machine().read_settings(), blocked)) sleep(blocked);
  }
}

bool JobScheduler::run_one(const MachineSettings& settings, std::vector<AtomPtr>& blocked) {
  auto attempt = [&](const AtomPtr& atom) {
    std::optional<EventCode> outcome = try_run(*atom, settings.jobs_held);
    if (outcome)
      finish(atom, *outcome);
    else
      blocked.push_back(atom);
    return outcome.has_value();
  };
  if (settings.shuffle_seed == 0) {
    for (AtomPtr atom = ready_after(kBeforeFirstAtom); atom; atom = ready_after(atom->sequence)) {
      if (attempt(atom)) return true;
    }
    return false;
  }
  std::vector<AtomPtr> ready = ready_atoms();
  // Drawing from the generator makes the order differ from round to round, while the seed keeps
  // the series repeatable.
  random_.seed(random_() + settings.shuffle_seed);
  std::ranges::shuffle(ready, random_);
  return std::ranges::any_of(ready, attempt);
}

}  // namespace quor::sim
