#pragma once

#include <functional>
#include <memory>

#include "simulator/core/shader_core.h"

namespace quor::sim {

// Makes the attribute and texture unit of one host thread.
using ResourceUnitFactory = std::function<std::unique_ptr<ResourceUnit>(GpuMemory&, const gpu::DrawDescriptor&)>;

// Runs the ComputeJob at `job_address`, with its work groups spread over the environment's threads.
// Without a factory, an attribute, image or texture message is a fault.
void run_compute_job(const JobEnvironment& environment, uint64_t job_address,
                     const ResourceUnitFactory& make_resources = {});

}  // namespace quor::sim
