// What a draw through a pipeline with a geometry stage adds beside its vertex and tiler jobs:
//
//   draw record .geometry  =>  geometry_record { geometry-stage job, tiler job, layer copies, draw parameters, the
//                                                pipeline's output table, the last varying link's buffers, ... }
//   the geometry stage     =>  a compute job over one workgroup of the program's vertices, on view 0's frame
//   a layered framebuffer  =>  a copy of the tiler job for each layer after the first, in that layer's chain
//
// What the stage emits, and so the counts of its job and of the tiler job, is left to the program that closes the
// draw's group, which reads the geometry record.
#pragma once

#include <cstdint>

#include "gpu/descriptors/job.h"
#include "vulkan/src/commands/draw_jobs.h"
#include "vulkan/src/resources/geometry_program_records.h"

namespace quor::vulkan {

// What the geometry record of a draw takes of its allocation, with the draw's copy of the last varying link's buffers
// and the copies of the tiler job for `layers` layers (1 for a framebuffer of one layer). The pipeline's template holds
// the geometry-stage job.
command_memory_request geometry_jobs_request(const pipeline_draw_state& state, uint32_t layers);

// The draw's geometry record, after its tiler-side job and its draw-parameters record are placed: the jobs, the codes
// of the pipeline's program, and the draw's copy of the last varying link's buffers, which the program that closes
// the group points at the memory it takes for them. The draw-parameters record gets one workgroup in y and z and the
// last of `layers` layers.
geometry_record& geometry_record_build(const pipeline_draw_state& state, const draw_context& context,
                                       command_allocation& allocation, gpu::JobHeader& tiler_job, uint32_t layers);

// The compute job of the geometry stage, unlinked: one workgroup of the program's vertices, with the stage's push
// values and resources from `resources`, on view 0's frame. Stored in the record.
gpu::ComputeJob& geometry_stage_job_build(const pipeline_draw_state& state, const draw_context& context,
                                          command_allocation& allocation, stage_resource_table& resources,
                                          geometry_record& record);

// For each layer k from 1 to `layers` - 1, a copy of the tiler job on layer k's frame, appended to layer k's main
// batch behind the job before it; the record gets their list and the layer count. Nothing for one layer.
void draw_layer_copies(const draw_context& context, command_allocation& allocation, const gpu::TilerJob& tiler_job,
                       uint32_t layers, geometry_record& record);

}  // namespace quor::vulkan
