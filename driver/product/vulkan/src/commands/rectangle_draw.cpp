/*
 * Sizes, places and fills the tiler jobs that draw framebuffer rectangles with a given fragment
 * program. The request functions add up the bytes that the begin, position and job functions later
 * take from the allocation, so a change to what is placed needs the same change to the request.
 * The number of rectangles picks the layout, a strip for one and a triangle list for more, and
 * must be the same in a job's request, its positions and its corners.
 */
#include "vulkan/src/commands/rectangle_draw.h"

#include <cstring>
#include <utility>

#include "vulkan/src/commands/backend_command_buffer.h"
#include "vulkan/src/commands/draw_jobs.h"
#include "vulkan/src/commands/secondary_pass.h"
#include "vulkan/src/commands/subpass_draws.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/job_state.h"
#include "vulkan/src/resources/program_record.h"

namespace quor::vulkan {
namespace {

using gpu::DrawDescriptor;

constexpr unsigned kVertexGranule = 4;
constexpr uint32_t kCornersPerStrip = 4;
constexpr uint32_t kPositionAlignment = 64;
constexpr uint32_t kUniformAlignment = 16;

}  // namespace

const program_record* rectangle_draws_start(const command_buffer_backend& backend) {
  return backend.device->job_state->internal_programs[to_underlying(internal_program::BEGIN_SUBPASS_DEFAULT)];
}

command_memory_request rectangle_draws_request(const command_buffer_backend& backend, const program_record& start) {
  command_memory_request request = subpass_draws_request(backend, start);
  // The extra alignof leaves room to align the record wherever the allocation stands.
  return request.combine({.gpu_bytes = uint32_t(sizeof(viewport_record) + alignof(viewport_record)),
                          .gpu_alignment = alignof(viewport_record)});
}

uint64_t rectangle_draws_begin(command_buffer_backend& backend, command_allocation& allocation,
                               const program_record& start) {
  subpass_draws_begin(backend, allocation, start);
  auto& viewport = place_gpu_record<viewport_record>(allocation, alignof(viewport_record));
  // The bounds are inclusive: a pass of 1920 by 1080 gives 0, 0, 1919, 1079.
  viewport_record_init(viewport, {0, 0, uint16_t(backend.pass.width - 1), uint16_t(backend.pass.height - 1)});
  secondary_pass_keep_scissor(backend, viewport, allocation);
  return gpu_address_of(&viewport);
}

uint32_t rectangle_vertex_count(size_t rectangles) {
  if (rectangles == 1) return kCornersPerStrip;
  // Three rectangles need 18 vertices and give 20. Rounding adds at most two, too few for another
  // triangle, so the padding positions, which rectangle_corners_add does not write, draw nothing.
  return align_up(uint32_t(rectangles * kVerticesPerRectangle), kVertexGranule);
}

void draw_descriptor_defaults(gpu::TilerJob& job) {
  std::memset(static_cast<void*>(&job), 0, sizeof(job));
  job.header = gpu::JobHeader::make(gpu::JobType::Tiler);
  job.invocation = *gpu::Invocation::for_vertices(kCornersPerStrip, 0);
  job.primitive.set(gpu::Primitive::kMode, gpu::DrawMode::TriangleStrip)
      .set(gpu::Primitive::kCountMinus1, kCornersPerStrip - 1)
      .set(gpu::Primitive::kTaskSplit, gpu::Primitive::kTilerTaskSplit);
  job.draw.set(DrawDescriptor::kWideAddresses, true);
}

command_memory_request rectangle_job_request(size_t rectangles, const stage_program& fragment, uint32_t push_bytes) {
  // The position and uniform alignments are added in full, as the worst padding that placing can
  // need.
  command_memory_request request{
      .gpu_bytes = uint32_t(rectangle_vertex_count(rectangles) * sizeof(gpu::Position) + kPositionAlignment +
                            sizeof(gpu::TilerJob) + kJobPlacementSlack + push_bytes + kUniformAlignment),
      .gpu_alignment = gpu::kJobAlignment};
  return request.combine(uniform_table_request(fragment));
}

gpu::Position* rectangle_positions_place(command_allocation& allocation, size_t rectangles) {
  return reinterpret_cast<gpu::Position*>(
      place_gpu_bytes(allocation, kPositionAlignment, rectangle_vertex_count(rectangles) * sizeof(gpu::Position)));
}

void rectangle_corners_add(gpu::Position*& next, size_t rectangles, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                           float z) {
  // Pixel bounds are inclusive but the far edges are not, hence the + 1: pixels 0 to 63 span 0.0
  // to 64.0.
  const float left = float(x0), top = float(y0), right = float(x1 + 1), bottom = float(y1 + 1);
  // The count is the job's total, not the number added by this call; next moves on by 4 here and
  // by 6 below.
  if (rectangles == 1) {
    for (const auto& [x, y] : {std::pair{left, top}, {right, top}, {left, bottom}, {right, bottom}})
      *next++ = {x, y, z, 1.0f};
    return;
  }
  // The two triangles share the edge from bottom left to top right. The six corners must match
  // kVerticesPerRectangle, by which the room was sized.
  for (const auto& [x, y] :
       {std::pair{left, top}, {right, top}, {left, bottom}, {left, bottom}, {right, top}, {right, bottom}})
    *next++ = {x, y, z, 1.0f};
}

gpu::TilerJob& rectangle_tiler_job(command_buffer_backend& backend, command_allocation& allocation,
                                   const stage_program& fragment, stage_resource_table& resources,
                                   const rectangle_job_params& params) {
  pass_instance& pass = backend.pass;
  uniform_table_build(resources, allocation, fragment);
  auto& job = *reinterpret_cast<gpu::TilerJob*>(job_place(allocation, sizeof(gpu::TilerJob), gpu::JobType::Tiler));
  // Zeroes the whole job, so it has to precede everything that writes to job.draw below.
  draw_descriptor_defaults(job);
  // Four vertices can only mean the strip, as two or more rectangles give at least 12. The count
  // must not be 0, since it is stored minus one.
  if (params.vertices != kCornersPerStrip) {
    job.invocation = *gpu::Invocation::for_vertices(params.vertices, 0);
    job.primitive.set(gpu::Primitive::kMode, gpu::DrawMode::Triangles)
        .set(gpu::Primitive::kCountMinus1, params.vertices - 1);
  }
  job.primitive_size.set(gpu::PrimitiveSize::kConstant, 1.0f);
  // The view picks the frame whose tiler block and descriptor the job uses, and further down the
  // list or batch that it joins.
  const frame_result& frame = pass.frames[params.view];
  job.tiler_context = frame.view_tiler_block;
  stage_descriptor_set_resources(resources, allocation, fragment, job.draw);
  job.draw.set(DrawDescriptor::kFourComponentPositions, true)
      .set(DrawDescriptor::kWideAddresses, true)
      .set(DrawDescriptor::kPositions, gpu_address_of(params.positions))
      .set(DrawDescriptor::kState, params.state)
      .set(DrawDescriptor::kViewport, params.viewport)
      .set(DrawDescriptor::kThreadStorage, frame.descriptor);
  secondary_pass_link_tiler_job(backend, job, params.view);
  if (params.view == 0) {
    backend.draw_lists.add_clear_tiler_job(job.header);
  } else {
    job_batch_append(*pass.main_batches[params.view], job.header, true);
  }
  return job;
}

}  // namespace quor::vulkan
