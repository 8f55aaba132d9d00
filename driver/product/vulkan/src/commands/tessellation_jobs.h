// What a draw through tessellation adds beside its vertex and tiler jobs, between the control stage and the
// evaluation stage:
//
//   draw record .tessellation  =>  tessellation_record { control job, pass jobs, work area, second link, ... }
//   the internal jobs          =>  control -> pass 1 -> the three sums -> allocator -> pass 3 index, point
//                                  -> pass 4 index, point -> evaluation (unless the tiler job shades it)
//
// What the patches make, and so the memory and counts of the jobs after the sums, is left to the GPU.
#pragma once

#include <array>
#include <cstdint>

#include "gpu/descriptors/job.h"
#include "vulkan/src/commands/backend.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/commands/dispatch.h"
#include "vulkan/src/resources/geometry_program_records.h"
#include "vulkan/src/resources/pipeline_stage_jobs.h"
#include "vulkan/src/resources/program_record.h"

namespace quor::vulkan {

struct pipeline_draw_state;
struct draw_record;
struct job_state;

// Where the draw is seen from, for the patches whose bounding box is tested.
struct tessellation_view {
  viewport_desc viewport;
  uint32_t framebuffer_width = 0, framebuffer_height = 0;
  float line_width = 1;
  // Vulkan's domain has its origin at the upper left unless the pipeline asks for the lower left, which turns the
  // domain's clockwise into the tessellator's counter-clockwise.
  bool origin_upper_left = true;
};

// The inline record of the draw's tessellation jobs, from the program's tessellation facts: what each patch
// becomes, its spacing, and whether and against what its bounding box is tested (only when the control stage writes
// one; the view's terms only for isolines, whose lines reach beyond their box).
tessellation_viewport_record draw_tessellation_viewport(const program_record& program, const tessellation_view& view);

struct draw_context;
struct stage_resource_table;

// The compute job of a tessellation stage (program_kind::kTessControl or kTessEvaluation), unlinked, on view 0's
// frame, with the stage's push values and resources from `resources`: the control stage over one workgroup of the
// patch's control points, which the program that closes the group gives a workgroup for each patch; the evaluation
// stage over one invocation, which the allocator gives one for each vertex.
gpu::ComputeJob& tessellation_stage_job_build(const pipeline_draw_state& state, const draw_context& context,
                                              command_allocation& allocation, stage_resource_table& resources,
                                              uint8_t kind);

// The device's tessellation tables, by their GPU addresses.
struct tessellation_tables_view {
  uint64_t descriptors = 0;  // The descriptor block: the pattern memory's buffer, then the attributes.
  uint64_t counts = 0;
  uint64_t patterns = 0;
};

// What the draw's chain is made of, once built.
struct tessellation_chain {
  tessellation_record* record = nullptr;
  tessellation_work_area* area = nullptr;
  tessellation_output* output = nullptr;
  std::array<gpu::ComputeJob*, kTessellationJobs> jobs{};  // By tessellation_job.
  gpu::AttributeBuffer* outputs = nullptr;                 // The draw's copy of the evaluation stage's output buffers.
};

// What the records of a draw's tessellation chain take of its allocation, beside the jobs and their argument blocks,
// which the pipeline's template holds; with the device's `jobs`, the workgroup memory and stacks of its stages too.
command_memory_request tessellation_jobs_request(const pipeline_draw_state& state, const job_state* jobs);

// The workgroup memory of a control job: room for as many of its workgroups as the device runs at once, since only
// the GPU knows how many patches there are.
local_memory control_local_memory(const program_record& program, const job_state& jobs);

// The draw's tessellation record, its work area and its tessellation_output, and the jobs of the pipeline's
// descriptions, each over one workgroup, reading the tables' attributes and the work area, their arguments by their
// flags, the viewport record as their inline record. The chain is linked from the control job to the evaluation job,
// or to the pass-4 point job when `evaluation_job` is null (the tiler-side job shades the stage); the record names
// the jobs and the draw's copy of the second varying link's buffers, the output record what the allocator completes,
// and the draw-parameters record gets one workgroup of the control stage in y. `subpass_record` is the subpass's
// varying_memory_record, from which the allocator takes its memory. A job whose program needs a stack gets the
// device's stacks from `jobs` when it is given.
tessellation_chain tessellation_jobs_build(const pipeline_draw_state& state, command_allocation& allocation,
                                           draw_record& draw, const tessellation_tables_view& tables,
                                           const tessellation_viewport_record& viewport, gpu::JobHeader& control_job,
                                           gpu::JobHeader* evaluation_job, gpu::JobHeader& tiler_job,
                                           uint64_t subpass_record, const job_state* jobs);

}  // namespace quor::vulkan
