// The loads that begin a hardware pass: attachments whose contents must survive into the tile buffer (a load
// operation that loads, or a clear that does not cover whole tiles) are read by frame shaders before the pass's draws,
// the colour attachments by one draw, depth and stencil by another. An attachment cleared inside a render area that
// ends within tiles is loaded outside the area and takes its clear value inside it.
//
//   build (for the hardware pass and its render area)  ->  request (per view)  ->  record (into each view's frame)
#pragma once

#include <array>
#include <cstdint>

#include "vulkan/src/commands/frame_state.h"
#include "vulkan/src/commands/meta/blend_set.h"
#include "vulkan/src/commands/meta/internal_draw.h"

namespace quor::vulkan {

struct device_backend;
struct pass_instance;
struct subpass_record;

namespace preload_flag {
inline constexpr uint8_t depth = 1 << 1;
inline constexpr uint8_t stencil = 1 << 2;
}  // namespace preload_flag

struct preload_plan {
  uint8_t depth_stencil_textures = 1;  // 2 when both aspects come from a format kept as two surfaces.
  format_id depth_stencil_format = 0;
  const program_record* colour_pipeline = nullptr;
  const program_record* depth_stencil_pipeline = nullptr;
  colour_formats formats{};
  uint8_t flags = 0;        // Of preload_flag.
  uint8_t colour_mask = 0;  // Bit i: colour slot i is loaded.
  unsigned samples = 1;
  internal_draw_renderer_state colour_state, depth_stencil_state;
  blend_set colour_blend, depth_stencil_blend;
  internal_draw colour_draw, depth_stencil_draw;
  colour_flags clear_colour_inside{};
  bool clear_depth_inside = false;
  bool clear_stencil_inside = false;
  command_memory_request request;  // Of one view.

  bool loads() const { return colour_mask || (flags & (preload_flag::depth | preload_flag::stencil)); }
};

// Whether the area leaves part of a tile of the framebuffer out.
bool area_splits_tiles(const render_area& area, uint32_t width, uint32_t height);

// The plan of the hardware pass for a render area that does or does not split tiles. OutOfMemory when a pipeline
// cannot be had, or the blend library's failure.
Result preload_plan_build(preload_plan& plan, device_backend& device, const subpass_record& record,
                          bool area_splits_tiles);

// Records the loads of one view into its frame, whose frame-shader block is there; the allocation holds the plan's
// request. Nothing for a plan that loads nothing.
void preload_plan_record(const preload_plan& plan, const pass_instance& pass, const subpass_record& record,
                         unsigned view, const frame_result& frame, command_allocation& allocation);

}  // namespace quor::vulkan
