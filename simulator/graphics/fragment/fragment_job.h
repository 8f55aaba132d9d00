#pragma once

#include "gpu/descriptors/job.h"
#include "simulator/memory/job_environment.h"

namespace quor::sim {

// Renders the job's tiles. Each is the work of one thread, so the image does not depend on how many there are.
void run_fragment_job(const JobEnvironment& environment, const gpu::FragmentJob& job);

}  // namespace quor::sim
