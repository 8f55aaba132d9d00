// The internal jobs that a pipeline's tessellation and geometry stages add to each of its draws, chosen and sized once
// at pipeline creation, and the command memory that every such draw takes for them:
//
//   tessellated quads, no geometry stage   =>  TESS_PASS1_QUAD, the three pass-2 sums,
//   TESS_PASS2_ALLOCATOR_JOB_DEFAULT,
//                                              TESS_PASS3_INDEX_QUAD_TRIANGLEOUT, TESS_PASS3_POINT_QUAD, the pass-4
//                                              jobs
//   a geometry stage that expands          =>  GEOM_LAYER_DEFAULT, GEOM_BLOCK_DEFAULT, GEOM_SUM_DEFAULT,
//                                              GEOM_ALLOCATOR_DEFAULT
//   one that does not, fed a line strip    =>  the pipeline's output table, and GEOM_REORDER_DEFAULT
#pragma once

#include <array>
#include <cstdint>

#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/commands/program_jobs.h"
#include "vulkan/src/resources/geometry_program_records.h"
#include "vulkan/src/resources/internal_programs.h"

namespace quor::vulkan {

struct pipeline_draw_state;
struct pipeline_draw_jobs_params;

// What the draws of a pipeline add beside its vertex and tiler jobs.
enum class draw_job_flag : uint8_t {
  indexed_vertex_entry = 1 << 0,  // The vertex entry is shaded with tiling, in an indexed-vertex job.
  tessellation = 1 << 1,
  geometry = 1 << 2,
  vertex_entry = 1 << 3,
};

// The jobs of a tessellation draw, in the order in which they are prepared.
enum class tessellation_job : uint8_t {
  pass1,
  patch,
  block,
  sum,
  allocator,
  pass3_index,
  pass3_point,
  pass4_index,
  pass4_point,
};
inline constexpr unsigned kTessellationJobs = 9;

// The arguments of each tessellation job but the allocator, whose are its own: tessellation_job_argument bits, by
// tessellation_job.
inline constexpr std::array<uint8_t, kTessellationJobs> kTessellationJobFlags = {
    to_underlying(tessellation_job_argument::counts),
    to_underlying(tessellation_job_argument::record),
    to_underlying(tessellation_job_argument::record),
    to_underlying(tessellation_job_argument::record),
    0,
    to_underlying(tessellation_job_argument::counts),
    0,
    to_underlying(tessellation_job_argument::patterns),
    0};

// The jobs of a geometry stage that expands its primitives, in the order in which they are prepared.
enum class geometry_job : uint8_t { layer, block, sum, allocator };
inline constexpr unsigned kGeometryJobs = 4;

struct pipeline_stage_jobs {
  uint8_t flags = 0;  // draw_job_flag bits.
  std::array<internal_program, kTessellationJobs> tessellation_programs{};
  std::array<program_job, kTessellationJobs> tessellation{};
  std::array<program_job, kGeometryJobs> geometry{};
  program_job reorder{};  // No program when the geometry stage reads its primitives as they are drawn.
  const geometry_output_table* geometry_outputs = nullptr;  // GPU memory: the header, then its entries.
};

// The program of each tessellation job, by the tessellation primitive, point mode and whether a geometry stage
// follows.
std::array<internal_program, kTessellationJobs> tessellation_programs_of(tessellation_primitive primitive,
                                                                         bool point_mode, bool geometry,
                                                                         bool indexed_evaluation);

// Whether the geometry stage's input must first be made a list of whole primitives: after restarts, strips and fans,
// and after tessellation into points.
bool geometry_needs_reorder(uint8_t draw_topology, bool primitive_restart, bool tessellation);

// The tessellation jobs of a pipeline with a tessellation-control entry, and what each draw takes for them. BadInput
// when the device lacks one of their programs.
Result pipeline_tessellation_jobs_init(pipeline_draw_state& state, const pipeline_draw_jobs_params& params);
// The geometry jobs of a pipeline with a geometry entry, or its output table. OutOfMemory when the scratch allocator
// has no room for the table, BadInput when the device lacks one of their programs.
Result pipeline_geometry_jobs_init(pipeline_draw_state& state, const pipeline_draw_jobs_params& params);
// The job flags and the jobs of both, after the draw state's own members are set.
Result pipeline_draw_jobs_init(pipeline_draw_state& state, const pipeline_draw_jobs_params& params);

}  // namespace quor::vulkan
