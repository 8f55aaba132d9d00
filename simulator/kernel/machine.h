// What all contexts of the simulated kernel driver share: the one GPU, its clock, and what tests have asked for.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "cutils/bits.h"
#include "cutils/prefetch.h"
#include "gpu/kernel/properties.h"
#include "simulator/kernel/control.h"
#include "simulator/memory/address_space.h"
#include "simulator/memory/job_environment.h"

namespace quor::sim {

struct MachineSettings {
  uint16_t kernel_major = 11;
  uint16_t kernel_minor = 21;
  uint16_t product_id = 0x7002;
  uint8_t major_revision = 1;
  uint8_t minor_revision = 0;
  uint64_t memory_limit = 4 * kGiB;
  std::optional<unsigned> thread_count;
  std::optional<uint64_t> jump_budget;
  std::optional<bool> strict;
  bool jobs_held = false;
  uint32_t shuffle_seed = 0;
  std::optional<gpu::EventCode> next_job_failure;
  unsigned requests_until_failure = 0;
  int request_error = 0;
  std::vector<std::string> uncounted_threads;
};

struct Machine {
  MachineSettings read_settings();
  // Throws a Refusal when it is this request's turn to fail.
  void count_request();
  std::optional<gpu::EventCode> take_job_failure();
  void record_fault(const std::string& message);

  std::mutex mutex;  // Guards all but the counters.
  MachineSettings settings;
  std::string last_fault;
  // The latest memory-usage report, and the device file that handed it over. Like the rest of a kernel context, the
  // report goes when its file is closed.
  std::string memory_profile;
  const void* memory_profile_owner = nullptr;
  std::map<const void*, std::function<void()>> on_release;    // By owner.
  std::map<const void*, const AddressSpace*> address_spaces;  // Of each context, by the owner of its jobs.

  std::atomic<uint64_t> atoms, jobs, faults, committed_bytes;
  JobRecord job_record;
  std::atomic<uint32_t> next_context_id = 1;
  // Whether a request is to fail: `settings.requests_until_failure` is not 0. Every request reads it, and the GPU's
  // threads take the mutex for every atom, so it lies in a line of its own that only a change of the settings writes.
  alignas(kCacheLineBytes) std::atomic<bool> counts_requests = false;
};

Machine& machine();
// Registers, once, the fork handlers of the machine, after those of the GPU. A forked child keeps the settings, and
// starts afresh all that its parent's contexts had done, since none of them or their threads came along.
void kernel_handle_fork();

gpu::GpuProperties describe_gpu(const MachineSettings& settings);
std::vector<uint8_t> encode_properties(const gpu::GpuProperties& properties);

// The one clock of all timestamps, in ticks of gpu::kTimestampHertz.
uint64_t read_gpu_clock();

}  // namespace quor::sim
