// Rectangles of the framebuffer drawn by one of the device's fragment programs as a draw of the subpass: two triangles
// each, in one tiler job per view, tiled into the subpass's heaps after the draws recorded before them. The clears of
// attachments and the write-back draw that ends a subpass are such draws.
//
//   rectangle_draws_request + rectangle_job_request for each view  ->  reserve  ->  rectangle_draws_begin
//   ->  for each view: rectangle_positions_place, then rectangle_corners_add for each rectangle  -> rectangle_tiler_job
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/descriptors/job.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/commands/stage_resources.h"

namespace quor::vulkan {

struct command_buffer_backend;
struct program_record;
struct stage_program;

inline constexpr unsigned kVerticesPerRectangle = 6;

// The device's program that sets a subpass up for draws; null when the device has none.
const program_record* rectangle_draws_start(const command_buffer_backend& backend);
// What rectangle_draws_begin takes of a request.
command_memory_request rectangle_draws_request(const command_buffer_backend& backend, const program_record& start);
// Sets the subpass up for draws, where no draw has yet, and places a viewport record of the whole framebuffer; its
// address.
uint64_t rectangle_draws_begin(command_buffer_backend& backend, command_allocation& allocation,
                               const program_record& start);

// The vertices that the job of `rectangles` rectangles draws: one rectangle is a strip of its four corners, more are
// two triangles each, and the tiler takes vertex counts in fours.
uint32_t rectangle_vertex_count(size_t rectangles);

// The tiler job of one rectangle before the words of its draw are written: a triangle strip of four vertices, one
// instance, which tiles as an internal draw's job does.
void draw_descriptor_defaults(gpu::TilerJob& job);

// What one view's job of `rectangles` rectangles takes of a request, with `push_bytes` of push values for the program.
command_memory_request rectangle_job_request(size_t rectangles, const stage_program& fragment, uint32_t push_bytes);

// Room for the positions of `rectangles` rectangles, which rectangle_corners_add fills one rectangle after another.
gpu::Position* rectangle_positions_place(command_allocation& allocation, size_t rectangles);
// The corners of the pixels x0 to x1 and y0 to y1, inclusive, at depth z, as a job of `rectangles` rectangles draws
// them.
void rectangle_corners_add(gpu::Position*& next, size_t rectangles, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                           float z);

struct rectangle_job_params {
  const gpu::Position* positions = nullptr;
  uint32_t vertices = 0;
  uint64_t state = 0;     // Of the renderer state, which the blend descriptors follow.
  uint64_t viewport = 0;  // Of the viewport record that cuts the triangles.
  unsigned view = 0;
};

// Writes the job of the view's frame and links it as the subpass's own draws are linked: view 0's into the tiler
// chain of the draw-job lists, every other view's into its main batch. The subpass's draws must have begun.
gpu::TilerJob& rectangle_tiler_job(command_buffer_backend& backend, command_allocation& allocation,
                                   const stage_program& fragment, stage_resource_table& resources,
                                   const rectangle_job_params& params);

}  // namespace quor::vulkan
