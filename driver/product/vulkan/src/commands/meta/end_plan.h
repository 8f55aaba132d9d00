// The end of a hardware pass, prepared when its render pass is made: what each view's fragment job renders after the
// subpasses' draws, and the pipelines of the device's own programs that it takes.
//
//   tiler chain, after the draws:  the write-back draw over the render area, where the pass asks for it
//   frame-shader slot 2:           the in-tile average of the targets that write-back cannot resolve
//   fragment batch of each view:   the fragment job over the tiles of the render area
//
// The write-back draw writes nothing, but no tile of the render area stays clean after it, so write-back stores every
// one. A hardware pass asks for it when its last subpasses read the depth/stencil attachment from the tile after its
// last write there.
#pragma once

#include <cstdint>

#include "gpu/descriptors/job.h"
#include "gpu/descriptors/renderer_state.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/commands/meta/blend_set.h"
#include "vulkan/src/commands/meta/internal_draw.h"

namespace quor::vulkan {

struct command_buffer_backend;
struct device_backend;
struct program_record;
struct subpass_record;

struct end_plan {
  uint8_t colour_count = 0;
  uint8_t view_mask = 0;
  // DWB_SHADER_DEFAULT, with its renderer state and the blend descriptors that write no target; null without.
  const program_record* write_back = nullptr;
  gpu::RendererState write_back_state;
  blend_set write_back_blend;
  // The in-tile average, null when every resolved target is averaged where it is written back.
  const program_record* tile_resolve = nullptr;
  internal_draw_renderer_state tile_resolve_state;
  blend_set tile_resolve_blend;
  colour_formats tile_formats{};  // Of the targets averaged in the tile, 0 for the others.
  uint8_t tile_mask = 0;          // Bit i: colour slot i is averaged in the tile.
  internal_draw tile_resolve_draw;
  gpu::FragmentJob fragment_template;
  command_memory_request per_view;  // What each view's end takes, from render_pass_request_init.

  // Takes the pipelines of the hardware pass's end from the device; `write_back` asks for the write-back draw.
  // OutOfMemory when a pipeline or blend state cannot be had.
  Result init(const subpass_record& record, device_backend& device, bool write_back);
  // What build takes of the command's memory, for the views of the current pass instance.
  command_memory_request request(const command_buffer_backend& backend) const;
  // Draws the write-back draw, links the subpass's draws into the batches of view 0 and appends each view's fragment
  // job, with the in-tile average before it. The allocation holds what request asked for.
  void build(command_buffer_backend& backend, command_allocation& allocation) const;
  // Drops the blend states that init made.
  void release();
};

// The fixed part of what the end of a hardware pass takes for each view: its fragment job, the in-tile average's draw
// and its state, the write-back draw's job; the render pass sizes it once, when it is made.
command_memory_request render_pass_request_init(const end_plan& plan);

}  // namespace quor::vulkan
