#pragma once

#include "simulator/memory/job_environment.h"

namespace quor::sim {

// Runs the jobs that need shader cores or the tiler, one at a time, for one kernel context.
class GraphicsPipeline {
 public:
  // Throws a GpuFault.
  void run_job(const JobEnvironment& environment, uint64_t job_address);
};

}  // namespace quor::sim
