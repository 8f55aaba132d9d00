/*
 * Holds the one machine that all contexts share and lets tests steer it. Each setter in `control`
 * goes through `change_settings`, which edits the settings under the mutex and then wakes every
 * registered scheduler; the schedulers take a copy through `read_settings`. One-off settings, for
 * a failing request or job, are used up by the code that meets them. A fork swaps in a new machine
 * in the child, so a reference from `machine()` must not be carried across it.
 */
#include "simulator/kernel/machine.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "gpu/descriptors/job.h"
#include "simulator/graphics/graphics_pipeline.h"
#include "simulator/kernel/device_file.h"
#include "simulator/memory/gpu_memory.h"

namespace quor::sim {
namespace {

// Never destroyed: the driver's unload hooks close their devices after static destructors have run.
Machine* current_machine = new Machine();

template <typename Change>
void change_settings(Change change) {
  std::lock_guard lock(machine().mutex);
  change(machine().settings);
  machine().counts_requests.store(machine().settings.requests_until_failure != 0, std::memory_order_release);
  // The callbacks run with the mutex held, so none of them may take it.
  for (auto& [owner, wake] : machine().on_release) wake();
}

// The forking thread holds the machine's lock across the fork, so that the child inherits the settings whole. The
// child leaves the old machine to the threads that did not come along.
void lock_machine() { current_machine->mutex.lock(); }
void unlock_machine() { current_machine->mutex.unlock(); }
void start_afresh_in_child() {
  auto* own = new Machine();
  // Readable without locking, since the forking thread took the old mutex in `lock_machine`; the
  // child never unlocks that one.
  own->settings = current_machine->settings;
  own->counts_requests.store(own->settings.requests_until_failure != 0, std::memory_order_relaxed);
  current_machine = own;
}

// The longest name that a thread can take, with its terminating zero.
constexpr size_t kThreadNameSize = 16;

std::string name_of_this_thread() {
  char name[kThreadNameSize] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

}  // namespace

Machine& machine() { return *current_machine; }

void kernel_handle_fork() {
  graphics_handle_fork();
  [[maybe_unused]] static const int registered = pthread_atfork(lock_machine, unlock_machine, start_afresh_in_child);
}

MachineSettings Machine::read_settings() {
  std::lock_guard lock(mutex);
  return settings;
}

void Machine::count_request() {
  if (!counts_requests.load(std::memory_order_acquire)) return;
  std::lock_guard lock(mutex);
  // Looked at again under the mutex, since another thread may have used the failure up after the
  // check above. With a count of 3, two requests pass, the third brings it to 0 and fails, and
  // later ones pass again.
  if (settings.requests_until_failure == 0 || std::ranges::count(settings.uncounted_threads, name_of_this_thread()))
    return;
  const bool fails = --settings.requests_until_failure == 0;
  if (fails) counts_requests.store(false, std::memory_order_release);
  require(!fails, settings.request_error);
}

std::optional<gpu::EventCode> Machine::take_job_failure() {
  std::lock_guard lock(mutex);
  // The exchange empties the setting in the same locked step, so one order fails one job even when
  // several contexts run.
  return std::exchange(settings.next_job_failure, std::nullopt);
}

void Machine::record_fault(const std::string& message) {
  std::fprintf(stderr, "quor simulator: GPU fault: %s\n", message.c_str());
  std::lock_guard lock(mutex);
  last_fault = message;
  ++faults;
}

uint64_t read_gpu_clock() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  // The multiplication comes before the division, which would otherwise round the part below a
  // second to 0. At 1 MHz, for example, 2 s and 1500 ns would give 2,000,001 ticks.
  return now.tv_sec * gpu::kTimestampHertz + now.tv_nsec * gpu::kTimestampHertz / std::nano::den;
}

namespace control {

void reset() {
  change_settings([](MachineSettings& settings) { settings = {}; });
}

void set_kernel_version(uint16_t major, uint16_t minor) {
  change_settings([&](MachineSettings& settings) {
    settings.kernel_major = major;
    settings.kernel_minor = minor;
  });
}

void set_gpu_id(uint16_t product_id, uint8_t major_revision, uint8_t minor_revision) {
  change_settings([&](MachineSettings& settings) {
    settings.product_id = product_id;
    settings.major_revision = major_revision;
    settings.minor_revision = minor_revision;
  });
}

void set_memory_limit(uint64_t bytes) {
  // Charges already made stay; a limit below them only refuses further growth.
  change_settings([&](MachineSettings& settings) { settings.memory_limit = bytes; });
}

void hold_jobs() {
  change_settings([](MachineSettings& settings) { settings.jobs_held = true; });
}

void release_jobs() {
  change_settings([](MachineSettings& settings) { settings.jobs_held = false; });
}

void set_thread_count(unsigned count) {
  change_settings([&](MachineSettings& settings) { settings.thread_count = count; });
}

void set_jump_budget(uint64_t jumps) {
  change_settings([&](MachineSettings& settings) { settings.jump_budget = jumps; });
}

void set_strict(bool strict) {
  change_settings([&](MachineSettings& settings) { settings.strict = strict; });
}

void shuffle_jobs(uint32_t seed) {
  // A seed of 0 brings back the order of submission.
  change_settings([&](MachineSettings& settings) { settings.shuffle_seed = seed; });
}

void fail_next_job(gpu::EventCode code) {
  change_settings([&](MachineSettings& settings) { settings.next_job_failure = code; });
}

void fail_request(unsigned n, int error, std::vector<std::string> uncounted_threads) {
  change_settings([&](MachineSettings& settings) {
    settings.requests_until_failure = n;
    settings.request_error = error;
    settings.uncounted_threads = std::move(uncounted_threads);
  });
}

bool request_failure_is_pending() { return machine().read_settings().requests_until_failure != 0; }

Statistics statistics() {
  // Read one by one without the mutex, so the numbers may come from slightly different moments.
  const Machine& state = machine();
  return {state.atoms,
          state.jobs,
          state.faults,
          state.committed_bytes,
          state.job_record.last_fragment_shader,
          state.job_record.last_blend_shader};
}

std::span<uint8_t> gpu_memory(uint64_t address) {
  std::lock_guard lock(machine().mutex);
  // Each context hands out addresses from the same zones, so several may map the same one; the
  // first in the order of the owners' pointers that lets the GPU read it wins.
  for (const auto& [owner, space] : machine().address_spaces) {
    if (std::span<uint8_t> bytes = GpuMemory(*space).rest_of_region(address, Access::Read); !bytes.empty())
      return bytes;
  }
  return {};
}

std::string last_fault() {
  std::lock_guard lock(machine().mutex);
  return machine().last_fault;
}

std::string memory_profile() {
  std::lock_guard lock(machine().mutex);
  return machine().memory_profile;
}

}  // namespace control
}  // namespace quor::sim
