/*
 * Runs one job: the header gives its type, the address is then read again as that type's
 * descriptor, and the matching stage takes over. Compute jobs get a function that makes their
 * resources, vertex jobs are shaded, tiler jobs are assembled into lists, and an indexed-vertex
 * job does both in turn. An unknown type raises a fault.
 */
#include "simulator/graphics/graphics_pipeline.h"

#include "simulator/core/compute_job.h"
#include "simulator/graphics/fragment/fragment_job.h"
#include "simulator/graphics/geometry/primitive_list.h"
#include "simulator/graphics/geometry/vertex_shading.h"
#include "simulator/graphics/resources/draw_resources.h"

namespace quor::sim {
namespace {

using namespace gpu;

std::unique_ptr<ResourceUnit> make_resources(GpuMemory& memory, const DrawDescriptor& draw) {
  return std::make_unique<DrawResources>(memory, draw);
}

}  // namespace

void GraphicsPipeline::run_job(const JobEnvironment& environment, uint64_t job_address) {
  GpuMemory memory(environment.memory);
  JobType type = memory.read<JobHeader>(job_address, "job header").get(JobHeader::kType);
  switch (type) {
    case JobType::Compute: return run_compute_job(environment, job_address, make_resources);
    case JobType::Vertex: {
      auto job = memory.read<ComputeJob>(job_address, "vertex job");
      return shade_vertices(environment, job.invocation, job.draw, job.draw.get(DrawDescriptor::kPositions), false);
    }
    case JobType::Tiler: return run_tiler(memory, memory.read<TilerJob>(job_address, "tiler job"), job_address);
    case JobType::IndexedVertex: {
      auto job = memory.read<IndexedVertexJob>(job_address, "indexed-vertex job");
      // The shader comes from the vertex draw, but the positions from the tiler's.
      shade_vertices(environment, job.tiler.invocation, job.vertex_draw, job.tiler.draw.get(DrawDescriptor::kPositions),
                     job.tiler.primitive.get(Primitive::kSecondaryShader));
      // The list keeps job_address as that of a TilerJob, so the tiler part has to stand at the
      // start of IndexedVertexJob.
      return run_tiler(memory, job.tiler, job_address);
    }
    case JobType::Fragment: return run_fragment_job(environment, memory.read<FragmentJob>(job_address, "fragment job"));
    default: raise_fault(EventCode::JobConfigFault, "unknown job type %u", to_underlying(type));
  }
}

}  // namespace quor::sim
