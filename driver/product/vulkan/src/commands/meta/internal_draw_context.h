// One fragment job of a copy, blit or resolve: the frame whose only target is the destination subresource, and up to
// two internal draws as its frame shaders, the one that does the operation and, where writing part of the destination
// would lose the rest of it (a compressed layout), one that first loads what it held.
//
//   reset_request -> decide_preload -> request_main_draw [request_preload_draw] -> memory_needs
//   -> (allocate) -> build_frame -> record the draws -> append_flush_job
#pragma once

#include <cstdint>

#include "vulkan/src/commands/block_rect.h"
#include "vulkan/src/commands/frame_state.h"
#include "vulkan/src/commands/job_batch.h"
#include "vulkan/src/commands/meta/internal_draw.h"

namespace quor::vulkan {

struct job_batch;
struct job_state;

// The memory of the destination that the frame writes back, and how.
struct internal_target {
  format_id format = 0;
  LayoutType kind = LayoutType::Linear;
  layout_flags flags;
  writeback_plane plane;  // Of the subresource, at the slice drawn.
};

struct internal_draw_context {
  uint32_t scratch_bytes = 0;
  const job_state* jobs = nullptr;
  bool preload_needed = false;
  pixel_rect preload_rect;
  command_memory_request base_request;
  command_memory_request working_request;
  internal_draw main_draw;
  internal_draw preload_draw;

  void init(const job_state& state, uint8_t components, uint8_t samples, uint8_t sampled_textures,
            uint8_t storage_images, uint32_t uniform_bytes);
  void init_preload(uint8_t components);
  void reset_request();
  // Whether writing the rectangle of the destination loses what it holds elsewhere: only a compressed layout does,
  // where the rectangle does not cover whole blocks, or where one aspect of two is written.
  void decide_preload(const layout_flags& destination, format_id format, uint32_t aspect, uint32_t width,
                      uint32_t height, const pixel_rect& rectangle);
  // The draws' memory, and their renderer states with `blend_bytes` of blend descriptors behind.
  void request_main_draw(const program_record* pipeline, uint32_t blend_bytes);
  void request_preload_draw(const program_record* pipeline, uint32_t blend_bytes);
  // Of one fragment job: the frame, the draws, the job and its batch, and the flush that follows a preload.
  command_memory_request memory_needs() const;

  // The frame over `width` x `height`, rendering `area` of the target with `samples`; a multisampled frame averages
  // its samples where it writes them back. With `clears`, the tile starts with those values.
  void build_frame(command_allocation& allocation, uint32_t width, uint32_t height, const pixel_rect& area,
                   const internal_target& target, uint32_t aspect, unsigned samples, frame_result& result,
                   const clear_value_set* clears = nullptr) const;
  // Records the preload draw into the frame-shader slot, which then runs on every tile: the texture read at the
  // corners' coordinates over the rectangle of a target of `width` x `height`, with the renderer state at `state`.
  void record_preload(command_allocation& allocation, const frame_result& frame, gpu::FrameShaderSlot slot,
                      const internal_texture_source& texture, std::span<const float> corners,
                      const pixel_rect& rectangle, uint32_t width, uint32_t height, uint64_t state,
                      const program_record* pipeline) const;
  // After a job that preloads, the caches are flushed before the next job reads what it wrote.
  void append_flush_job(command_allocation& allocation, job_batch& batch) const;
};

// The descriptor of one of the frame's frame shaders, and the tiles that it runs on.
gpu::DrawDescriptor& frame_shader_draw(const frame_result& frame, gpu::FrameShaderSlot slot);
void set_frame_shader_mode(const frame_result& frame, gpu::FrameShaderSlot slot, gpu::FrameShaderMode mode);

// The fragment job of the frame over its area, appended to the batch behind job 1.
void internal_fragment_job_append(command_allocation& allocation, job_batch& batch, const frame_result& frame);
inline constexpr uint32_t kInternalFragmentJobBytes = sizeof(gpu::FragmentJob) + kJobPlacementSlack;

}  // namespace quor::vulkan
