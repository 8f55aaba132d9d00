// The job that draws a topology with adjacency without the neighbours, for a pipeline without a geometry stage: a job
// of the adjacency program between the draw's group and its tiler-side job, which turns the draw's vertices or
// indices into a list of lines or triangles for the tiler.
//
//   group's closing job (counts, first vertex, index range)  ->  adjacency job (the list)  ->  vertex and tiler jobs
#pragma once

#include <cstdint>

#include "gpu/descriptors/job.h"
#include "vulkan/src/commands/command_memory.h"

namespace quor::vulkan {

class link_list;
struct draw_record;
struct job_state;
struct program_record;

// Whether a draw of the primitive class draws through the adjacency program.
bool draws_without_adjacency(uint8_t primitive_class);

// What the adjacency job of a draw takes of its allocation.
command_memory_request adjacency_job_request(const program_record& program, const job_state& state);
// The adjacency job of the draw whose record (with its parameters and indices) and tiler-side job are given, taking
// its list from the subpass record's memory. Its header has no index. The link list, when given, lists its subpass
// record's address, for a secondary inside a render pass.
gpu::JobHeader& adjacency_job_build(const program_record& program, command_allocation& allocation,
                                    uint8_t primitive_class, const draw_record& record, uint64_t subpass_record,
                                    gpu::JobHeader& tiler_job, link_list* links);

}  // namespace quor::vulkan
