// What a draw through a pipeline with a geometry stage adds beside its vertex and tiler jobs:
//
//   draw record .geometry  =>  geometry_record { geometry-stage job, tiler job, layer copies, draw parameters, the
//                                                pipeline's output table, the last varying link's buffers, ... }
//   the geometry stage     =>  a compute job over one workgroup of the program's vertices, on view 0's frame
//   a layered framebuffer  =>  a copy of the tiler job for each layer after the first, in that layer's chain
//   strips, fans, restarts =>  a reorder job before the stage, which lists whole primitives for it
//
// What the stage emits, and so the counts of its job and of the tiler job, is left to the program that closes the
// draw's group, which reads the geometry record.
#pragma once

#include <cstdint>
#include <span>

#include "gpu/descriptors/job.h"
#include "vulkan/src/commands/draw_jobs.h"
#include "vulkan/src/resources/geometry_program_records.h"

namespace quor::vulkan {

class link_list;

// What the geometry record of a draw takes of its allocation, with the draw's copy of the last varying link's buffers
// and the copies of the tiler job for `layers` layers (1 for a framebuffer of one layer), and the input streams. The
// pipeline's template holds the geometry-stage job and the reorder job. With the device's job state, also the stacks
// of the stage's job.
command_memory_request geometry_jobs_request(const pipeline_draw_state& state, uint32_t layers,
                                             const job_state* jobs = nullptr);

// The draw's geometry record, after its tiler-side job and its draw-parameters record are placed: the jobs, the codes
// of the pipeline's program, and the draw's copy of the last varying link's buffers, which the program that closes
// the group points at the memory it takes for them. The draw-parameters record gets one workgroup in y and z and the
// last of `layers` layers.
geometry_record& geometry_record_build(const pipeline_draw_state& state, const draw_context& context,
                                       command_allocation& allocation, gpu::JobHeader& tiler_job, uint32_t layers);

// The compute job of the geometry stage, unlinked: one workgroup of the program's vertices, with the stage's push
// values and resources from `resources`, on view 0's frame, and with stacks of its own when the context has the
// device's job state and the stage needs them. Stored in the record; of `kind` kGeometryCount, the job of the entry
// that counts what a stage that expands its primitives emits.
gpu::ComputeJob& geometry_stage_job_build(const pipeline_draw_state& state, const draw_context& context,
                                          command_allocation& allocation, stage_resource_table& resources,
                                          geometry_record& record, uint8_t kind = program_kind::kGeometry);

// Of a stage that expands its primitives, whose geometry-stage job and counting job (the job of `kind`
// kGeometryCount above) are built: the expansion record, and the unlinked jobs of the layer, block, sum and
// allocation programs, in that order into `placed`, the record naming the first three. With the device's job state
// they take the device's stacks. The link list, when given, lists the allocation job's subpass record, for a
// secondary inside a render pass.
void geometry_expansion_jobs_build(const pipeline_draw_state& state, command_allocation& allocation,
                                   geometry_record& record, uint64_t subpass_record, const job_state* jobs,
                                   std::span<gpu::JobHeader*, kGeometryJobs> placed, link_list* links = nullptr);

// For each layer k from 1 to `layers` - 1, a copy of the tiler job on layer k's frame, appended to layer k's main
// batch behind the job before it; the record gets their list and the layer count. Nothing for one layer.
void draw_layer_copies(const draw_context& context, command_allocation& allocation, const gpu::TilerJob& tiler_job,
                       uint32_t layers, geometry_record& record);

// The stream through which the geometry stage finds each primitive's vertices, when its input link reads one: the
// reorder job's output when the pipeline has that job; else for an indexed draw the bound indices, from the 64-byte
// block that holds the first, the draw record then holding the block and the offset within it; else the vertices in
// order. The record gets the stream's address by its source, and with a reorder job and indices also the reorder job's
// input. Null when the stage reads no stream. Given `stream_slot`, the address of the draw's copy of the first link's
// buffer that the stage reads its stream from, the reorder job's output is that buffer, no stream is placed and the
// result is null. After tessellation the stage's stream is the tessellation's list, which its allocator describes:
// only with a reorder job are the tessellation's stream (the job's input) and the job's output placed, and the
// result is null.
const index_buffer_input* geometry_input_build(const pipeline_draw_state& state, command_allocation& allocation,
                                               draw_record& draw, geometry_record& record, uint64_t stream_slot = 0);

// The reorder job of a draw whose geometry input is built, unlinked: it reads the draw's geometry record and takes
// its list from the subpass record's memory. Its header has no index. The link list, when given, lists its subpass
// record's address, for a secondary inside a render pass. With the device's job state it takes the device's stacks.
gpu::JobHeader& geometry_reorder_job_build(const pipeline_draw_state& state, command_allocation& allocation,
                                           const draw_record& draw, geometry_record& record, uint64_t subpass_record,
                                           link_list* links, const job_state* jobs = nullptr);

}  // namespace quor::vulkan
