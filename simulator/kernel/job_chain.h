#pragma once

#include "simulator/graphics/graphics_pipeline.h"
#include "simulator/memory/job_environment.h"

namespace quor::sim {

// Runs the jobs of a chain in link order, which also keeps both dependencies of each. A job is read only when it
// starts, since an earlier one may have rewritten it. Throws a GpuFault whose message names the job.
void run_job_chain(const JobEnvironment& environment, GraphicsPipeline& pipeline, uint64_t first_job);

}  // namespace quor::sim
