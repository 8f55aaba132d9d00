#pragma once

#include "gpu/descriptors/job.h"
#include "simulator/memory/job_environment.h"

namespace quor::sim {

// Runs the shader of `draw`, and with `with_secondary` its attribute shader too, for every vertex of every instance.
// `positions` is the array whose elements a position shader is given the addresses of.
void shade_vertices(const JobEnvironment& environment, const gpu::Invocation& invocation,
                    const gpu::DrawDescriptor& draw, gpu::Address positions, bool with_secondary);

}  // namespace quor::sim
