#include "vulkan/src/commands/geometry_jobs.h"

#include <cstring>

#include "gpu/workgroup_split.h"
#include "vulkan/src/commands/job_batch.h"

namespace quor::vulkan {
namespace {

using gpu::DrawDescriptor;
using gpu::JobHeader;

constexpr uint64_t kBufferCopyAlignment = 32;
constexpr uint64_t kCopyListAlignment = 8;

// The geometry stage's workgroups in y and z, and the last layer that it may send a primitive to.
void write_geometry_parameters(uint64_t parameters, uint32_t layers) {
  auto* words = reinterpret_cast<uint8_t*>(parameters);
  const uint32_t one = 1, last_layer = layers - 1;
  std::memcpy(words + kParametersGeometryGroupsY, &one, sizeof(one));
  std::memcpy(words + kParametersGeometryGroupsZ, &one, sizeof(one));
  std::memcpy(words + kParametersLastLayer, &last_layer, sizeof(last_layer));
}

}  // namespace

command_memory_request geometry_jobs_request(const pipeline_draw_state& state, uint32_t layers) {
  const uint32_t copies = layers > 1 ? layers - 1 : 0;
  const uint64_t bytes = sizeof(geometry_record) + geometry_record::kAlignment +
                         state.last_varyings.slots * sizeof(gpu::AttributeBuffer) + kBufferCopyAlignment +
                         copies * (sizeof(gpu::TilerJob) + kJobPlacementSlack + sizeof(uint64_t)) + kCopyListAlignment;
  return {.gpu_bytes = uint32_t(bytes), .gpu_alignment = gpu::kJobAlignment};
}

geometry_record& geometry_record_build(const pipeline_draw_state& state, const draw_context& context,
                                       command_allocation& allocation, gpu::JobHeader& tiler_job, uint32_t layers) {
  const program_record& program = *state.program;
  auto& record = place_gpu_record<geometry_record>(allocation, geometry_record::kAlignment);
  draw_record& draw = *context.record;
  draw.geometry = gpu_address_of(&record);
  record.tiler_job = gpu_address_of(&tiler_job);
  record.draw_parameters = draw.draw_parameters;
  record.output_table = gpu_address_of(state.stage_jobs.geometry_outputs);
  record.output_primitive = to_underlying(program.geometry.output);
  record.vertices_per_group = program.geometry.vertices_per_group;
  record.topology = state.topology;
  write_geometry_parameters(draw.draw_parameters, layers);
  // A program that expands its primitives finds its buffers through the expansion record instead.
  const draw_varyings& last = state.last_varyings;
  if (program.entry(program_kind::kGeometryCount) || !last.slots) return record;
  const size_t bytes = last.slots * sizeof(gpu::AttributeBuffer);
  uint8_t* buffers = place_gpu_bytes(allocation, kBufferCopyAlignment, bytes);
  std::memcpy(buffers, last.buffers, bytes);
  record.varying_buffers = gpu_address_of(buffers);
  record.varying_kinds = last.kinds;
  record.varying_slots = last.slots;
  return record;
}

gpu::ComputeJob& geometry_stage_job_build(const pipeline_draw_state& state, const draw_context& context,
                                          command_allocation& allocation, stage_resource_table& resources,
                                          geometry_record& record) {
  const program_record& program = *state.program;
  const stage_program& entry = *program.entry(program_kind::kGeometry);
  DrawDescriptor draw;
  stage_descriptor_set_resources(resources, allocation, entry, draw);
  auto& job =
      *reinterpret_cast<gpu::ComputeJob*>(job_place(allocation, sizeof(gpu::ComputeJob), gpu::JobType::Compute));
  // One invocation holds at most the 32 vertices of a geometry stage's workgroup.
  job = {JobHeader::make(gpu::JobType::Compute),
         *gpu::Invocation::for_compute({program.geometry.vertices_per_group, 1, 1}, {1, 1, 1}, false)};
  job.draw = draw;
  cutils_choose_task_split(job);
  job.draw.set(DrawDescriptor::kWideAddresses, true)
      .set(DrawDescriptor::kState, gpu_address_of(entry.descriptor))
      .set(DrawDescriptor::kThreadStorage, context.frame_descriptor);
  record.geometry_job = gpu_address_of(&job);
  return job;
}

void draw_layer_copies(const draw_context& context, command_allocation& allocation, const gpu::TilerJob& tiler_job,
                       uint32_t layers, geometry_record& record) {
  if (layers < 2) return;
  record.layer_count = layers;
  auto* copies =
      reinterpret_cast<uint64_t*>(place_gpu_bytes(allocation, kCopyListAlignment, (layers - 1) * sizeof(uint64_t)));
  record.layer_copies = gpu_address_of(copies);
  for (uint32_t layer = 1; layer < layers; ++layer) {
    auto& copy = *reinterpret_cast<gpu::TilerJob*>(job_place(allocation, sizeof(gpu::TilerJob), gpu::JobType::Tiler));
    std::memcpy(static_cast<void*>(&copy), &tiler_job, sizeof(copy));
    const frame_result& frame = context.frames[layer];
    copy.tiler_context = frame.view_tiler_block;
    copy.draw.set(DrawDescriptor::kThreadStorage, frame.descriptor);
    job_batch_append(*context.batches[layer], copy.header, true);
    copies[layer - 1] = gpu_address_of(&copy);
  }
}

}  // namespace quor::vulkan
