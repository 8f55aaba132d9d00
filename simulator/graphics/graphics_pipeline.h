#pragma once

#include <cstdint>

#include "simulator/memory/job_environment.h"

namespace quor::sim {

// Runs the jobs that need the shader cores or the tiler. All that passes from one job to the next lies in GPU memory.
class GraphicsPipeline {
 public:
  // Runs a compute, vertex, tiler, indexed-vertex or fragment job to its end. Faults are thrown as GpuFault.
  void run_job(const JobEnvironment& environment, uint64_t job_address);
};

// Registers, once, the fork handlers of the GPU's one process-wide lock, so that a forked child finds it free.
void graphics_handle_fork();

}  // namespace quor::sim
