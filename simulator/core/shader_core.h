#pragma once

#include <array>
#include <memory>
#include <vector>

#include "gpu/descriptors/draw.h"
#include "gpu/isa/fau.h"
#include "simulator/core/message_units.h"
#include "simulator/memory/gpu_memory.h"
#include "simulator/memory/job_environment.h"

namespace quor::sim {

// What is the same for all threads of one shader stage of a draw or dispatch.
struct ShaderProgram {
  // Reads the shader's address, its uniforms and its storage from a job's draw descriptor.
  static ShaderProgram load(GpuMemory& memory, const gpu::DrawDescriptor& draw);

  uint64_t address = 0;  // Of the first clause.
  uint64_t push_uniforms = 0;
  uint64_t uniform_buffers = 0;
  unsigned uniform_buffer_count = 0;
  uint64_t thread_storage = 0;
  // By gpu::isa::FauSlot. For a fragment shader the caller sets the sample table and the blend descriptors.
  std::array<uint64_t, gpu::isa::kSpecialSlotCount> special{};
};

// Runs warps, one at a time, on one host thread. It keeps the clauses that it has decoded, so it should serve many
// warps, but it must not outlive the job: code may change between jobs. Faults are thrown as GpuFault.
class ShaderCore {
 public:
  ShaderCore(const JobEnvironment& environment, GpuMemory& memory, unsigned core_id = 0);
  ~ShaderCore();

  // Where the caller puts what is preloaded (see gpu/isa/registers.h) before each `run`.
  RegisterFile& registers();

  // Runs the threads `lanes` to their end. Those also in `helpers` only serve derivatives, and store nothing.
  void run(const ShaderProgram& program, LaneMask lanes, ResourceUnit& resources, FragmentUnit* fragments = nullptr,
           LaneMask helpers = 0);

  // Runs all threads of one work group of a compute job.
  using Size = std::array<uint32_t, 3>;
  void run_work_group(const ShaderProgram& program, Size local_size, Size group, ResourceUnit& resources);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quor::sim
