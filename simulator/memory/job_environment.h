#pragma once

#include <atomic>
#include <functional>

#include "simulator/memory/address_space.h"

namespace quor::sim {

class WorkerPool;

// What jobs report of themselves for tests.
struct JobRecord {
  std::atomic<uint64_t> last_fragment_shader{0};  // Code address of the latest fragment shader that ran.
  std::atomic<uint64_t> last_blend_shader{0};     // And of the latest blend shader that one called.
};

// What the job manager lends to the unit that runs a job.
class JobEnvironment {
 public:
  explicit JobEnvironment(const AddressSpace& space) : memory(space) {}

  const AddressSpace& memory;
  // How many host threads a job may use, the calling one included.
  unsigned thread_count = 1;
  // Whether the shader core checks the clause rules and delays message results until their wait.
  bool strict = true;
  // In strict mode, draws the moments at which the stores of each warp complete.
  uint32_t message_seed = 0;
  // After this many jumps a warp is taken to hang.
  uint64_t jump_budget = 1 << 27;
  // Set when the context goes away: a long job should give up.
  const std::atomic<bool>* cancelled = nullptr;
  // Null when nobody asks.
  JobRecord* record = nullptr;
  // The threads that run_on_workers takes; without them it starts its own.
  WorkerPool* workers = nullptr;

  bool is_cancelled() const { return cancelled && cancelled->load(std::memory_order_relaxed); }

  // Calls `work(worker)` once on each of up to min(thread_count, wanted) threads, with worker numbers from 0, and waits
  // for all of them. The workers share out the work themselves: one that could not start early is never called, and
  // worker 0, the caller, always is. The first GpuFault that one of them throws is thrown again here.
  void run_on_workers(unsigned wanted, const std::function<void(unsigned worker)>& work) const;
};

}  // namespace quor::sim
