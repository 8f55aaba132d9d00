// What the tiler leaves in its heap for the fragment job. Only the GPU reads it.
#pragma once

#include <array>

#include "gpu/descriptors/job.h"
#include "simulator/memory/gpu_memory.h"

namespace quor::sim {

// Vertices are named by their numbers in the position array and in the varying buffers.
struct ListedPrimitive {
  std::array<uint32_t, 3> vertices;  // The last is repeated when there are fewer.
  uint32_t provoking_vertex;
  uint32_t id;
};

// The primitives of one job follow it.
struct PrimitiveList {
  gpu::Address next = 0;
  gpu::Address job = 0;  // A TilerJob, which stays as it is until the fragment job has run.
  uint64_t count = 0;
};

// The vertices of each primitive of a draw mode; 0 for an unknown mode.
unsigned vertices_per_primitive(gpu::DrawMode mode);

// Assembles the primitives of the job at `address`, and appends their list to its tiler context.
void run_tiler(GpuMemory& memory, const gpu::TilerJob& job, gpu::Address address);

}  // namespace quor::sim
