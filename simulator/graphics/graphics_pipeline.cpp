#include "simulator/graphics/graphics_pipeline.h"

#include "gpu/descriptors/job.h"
#include "simulator/core/compute_job.h"

namespace quor::sim {

void GraphicsPipeline::run_job(const JobEnvironment& environment, uint64_t job_address) {
  auto header = GpuMemory(environment.memory).read<gpu::JobHeader>(job_address, "job header");
  if (header.get(gpu::JobHeader::kType) == gpu::JobType::Compute) return run_compute_job(environment, job_address);
  raise_fault(gpu::EventCode::JobConfigFault, "the GPU cannot run jobs of this type");
}

}  // namespace quor::sim
