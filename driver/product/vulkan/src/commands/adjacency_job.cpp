/*
 * Builds the compute job that rewrites a draw with adjacency into a plain list for the tiler. A
 * caller first tests the primitive class, then sums up the memory that the job needs, and finally
 * builds the job in an allocation made from that request. The request and the build have to agree
 * on the number of arguments and on the inline record, or the allocation would not fit what is
 * written.
 */
#include "vulkan/src/commands/adjacency_job.h"

#include "vulkan/src/commands/draw_jobs.h"
#include "vulkan/src/commands/program_jobs.h"
#include "vulkan/src/commands/secondary_pass.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/src/resources/pipeline_compile.h"

namespace quor::vulkan {
namespace {

constexpr unsigned kAdjacencyArguments = 3;  // The subpass record, the draw's parameters, the tiler-side job.
constexpr uint64_t kArgumentsAlignment = 16;

}  // namespace

// Compares against both ends of a range, so the adjacency classes must stay contiguous in their
// enumeration.
bool draws_without_adjacency(uint8_t primitive_class) {
  return primitive_class >= primitive_class::kLinesWithAdjacency &&
         primitive_class <= primitive_class::kTriangleStripWithAdjacency;
}

command_memory_request adjacency_job_request(const program_record& program, const job_state& state) {
  // The extra 16 bytes leave room to align the record: starting 4 bytes past a boundary, it needs
  // 12 bytes of padding.
  command_memory_request request{.gpu_bytes = uint32_t(sizeof(remove_adjacency_arguments) + kArgumentsAlignment),
                                 .gpu_alignment = kArgumentsAlignment};
  program_job_request(program_job_init(program, kAdjacencyArguments, storage_target::heap), request, &state);
  return request;
}

gpu::JobHeader& adjacency_job_build(const program_record& program, command_allocation& allocation,
                                    uint8_t primitive_class, const draw_record& record, uint64_t subpass_record,
                                    gpu::JobHeader& tiler_job, link_list* links) {
  // The argument array below is positional: an entry's index is its binding, so reordering either
  // side would hand the program the wrong buffer.
  static_assert(to_underlying(remove_adjacency_binding::subpass) == 0 &&
                to_underlying(remove_adjacency_binding::parameters) == 1 &&
                to_underlying(remove_adjacency_binding::tiler_job) == 2);
  // The draw's parameters, as the command of its kind lays them out.
  const bool indexed = record.index_size != 0;
  const program_argument arguments[kAdjacencyArguments] = {
      {subpass_record, sizeof(varying_memory_record)},
      {record.parameters,
       indexed ? uint32_t(sizeof(VkDrawIndexedIndirectCommand)) : uint32_t(sizeof(VkDrawIndirectCommand))},
      {gpu_address_of(&tiler_job), sizeof(gpu::TilerJob)},
  };
  stage_resource_table resources = program_arguments_init(allocation, arguments);
  auto& inline_record = place_gpu_record<remove_adjacency_arguments>(allocation, kArgumentsAlignment);
  // A draw without indices passes 0 as their address, and not_indexed tells the program so.
  inline_record = {.topology = adjacency_topology(primitive_class),
                   .not_indexed = indexed ? 0u : 1u,
                   .restart_index = record.restart_index,
                   .index_size = record.index_size,
                   .indices = indexed ? record.index_data : 0};
  stage_resources_set_slot(resources, kInlineRecordSlot, gpu_address_of(&inline_record), sizeof(inline_record));
  gpu::ComputeJob& job = compute_job_build(program, allocation, {1, 1, 1}, resources, false, true);
  // With a link list, the subpass record's argument is noted at its binding so that its address
  // can be supplied later; without one, the address given above stands.
  if (links) {
    links->add_argument(*program.entry(program_kind::kCompute), job.draw, resources.storage_buffers,
                        to_underlying(remove_adjacency_binding::subpass), link_value::subpass_record);
  }
  return job.header;
}

}  // namespace quor::vulkan
