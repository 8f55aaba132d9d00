/*
 * Runs a compute job by reading its descriptor and program once, then letting several host threads
 * draw batches of work groups from one atomic counter. The size check comes before any arithmetic
 * that divides by the work-group volume. Each worker builds its own memory view, resource unit and
 * shader core, so the counter, the program and the sizes are what they share.
 */
#include "simulator/core/compute_job.h"

#include <atomic>

#include "cutils/scope_guard.h"
#include "gpu/descriptors/job.h"

namespace quor::sim {
namespace {

constexpr uint64_t kMaxThreadsInAGroup = 1 << 16;
// Small groups are handed out several at a time.
constexpr uint64_t kThreadsInATask = 256;

class AbsentResources final : public ResourceUnit {
  [[noreturn]] static void refuse() {
    raise_fault(gpu::EventCode::JobConfigFault, "the job has no attribute or texture unit");
  }

  void load_element(const ElementRequest&, unsigned, Components&) override { refuse(); }
  void element_address(const ElementRequest&, ConvertedAddress&) override { refuse(); }
  void load_converted(LaneMask, const ConvertedAddress&, gpu::RegisterFormat, unsigned, Components&) override {
    refuse();
  }
  void store_converted(LaneMask, const ConvertedAddress&, gpu::RegisterFormat, unsigned, const Components&) override {
    refuse();
  }
  void texture(const TextureRequest&, Components&) override { refuse(); }
};

uint64_t volume(ShaderCore::Size size) { return uint64_t{size[0]} * size[1] * size[2]; }

// X runs fastest, then y, then z: in a size of {4, 3, 2}, number 17 is at (1, 1, 1), since 17 = 1
// + 1 * 4 + 1 * 12.
ShaderCore::Size position_in(ShaderCore::Size size, uint64_t number) {
  return {static_cast<uint32_t>(number % size[0]), static_cast<uint32_t>(number / size[0] % size[1]),
          static_cast<uint32_t>(number / size[0] / size[1])};
}

}  // namespace

void run_compute_job(const JobEnvironment& environment, uint64_t job_address,
                     const ResourceUnitFactory& make_resources) {
  GpuMemory job_memory(environment.memory);
  auto job = job_memory.read<gpu::ComputeJob>(job_address, "compute job");
  ShaderProgram program = ShaderProgram::load(job_memory, job.draw);
  ShaderCore::Size local_size = job.invocation.local_size();
  ShaderCore::Size groups = job.invocation.groups();
  if (volume(local_size) == 0 || volume(local_size) > kMaxThreadsInAGroup) {
    raise_fault(gpu::EventCode::JobConfigFault, "compute job: the invocation has an impossible work-group size");
  }
  if (program.address == 0) return;

  uint64_t group_count = volume(groups);
  // Rounded up, so a batch has at least one group: 4 threads a group give 64 groups, 100 give 3,
  // 1024 give 1.
  uint64_t groups_in_a_task = div_round_up(kThreadsInATask, volume(local_size));
  std::atomic<uint64_t> next_group = 0;
  auto wanted =
      static_cast<unsigned>(std::min<uint64_t>(div_round_up(group_count, groups_in_a_task), environment.thread_count));
  environment.run_on_workers(wanted, [&](unsigned worker) {
    // However this worker leaves, the counter then stands at the end, and the others stop after
    // the batch they hold.
    ScopeGuard stop_others([&] { next_group = group_count; });
    GpuMemory memory(environment.memory);
    std::unique_ptr<ResourceUnit> resources =
        make_resources ? make_resources(memory, job.draw) : std::make_unique<AbsentResources>();
    ShaderCore core(environment, memory, worker);
    for (uint64_t first; (first = next_group.fetch_add(groups_in_a_task)) < group_count;) {
      // Checked once a batch, so a cancelled job still finishes the batches already begun.
      if (environment.is_cancelled()) raise_fault(gpu::EventCode::JobCancelled, "the job was cancelled");
      for (uint64_t number = first; number < std::min(first + groups_in_a_task, group_count); ++number) {
        core.run_work_group(program, local_size, position_in(groups, number), *resources);
      }
    }
  });
}

}  // namespace quor::sim
