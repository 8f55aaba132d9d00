// The frame of one resolve: the destination subresource as a multisampled target of the source's sample count, into
// which a frame shader copies every sample of the source, and whose samples are averaged where the target is written
// back; a floating-point target, which write-back cannot average, is averaged in the tile by a second frame shader.
//
//   frame shader slot 0: load of the destination, where writing part of it would lose the rest
//   frame shader slot 1: per-sample copy of the source rectangle
//   frame shader slot 2: in-tile average, floating-point formats only
#pragma once

#include <array>
#include <cstdint>

#include "vulkan/src/commands/meta/blend_set.h"
#include "vulkan/src/commands/meta/internal_draw_context.h"
#include "vulkan/src/commands/meta/internal_textures.h"

namespace quor::vulkan {

struct device_backend;
struct image;

namespace resolve_flip {
inline constexpr uint8_t x = 1 << 1;
inline constexpr uint8_t y = 1 << 2;
}  // namespace resolve_flip

// The multisampled image that is read.
struct resolve_source {
  format_id format = 0;
  const image* object = nullptr;
  const subresource_record* record = nullptr;
  uint32_t slice = 0;
};

struct resolve_desc {
  pixel_rect source;
  pixel_rect destination;
  uint8_t flip = 0;  // Of resolve_flip.
  uint32_t aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  uint32_t width = 0, height = 0;  // Of the destination subresource.
  uint32_t samples = 1;            // Of the source.
  resolve_source source_side;
  internal_target destination_side;
  const image* destination_object = nullptr;  // For a load of what it holds.
  const subresource_record* destination_record = nullptr;
};

// Whether a format's samples are averaged in the tile, by a frame shader, rather than where write-back resolves them.
bool averaged_in_tile(format_id format);

// The in-tile average: a frame shader with no coordinates, textures or uniforms, which runs on every tile after the
// draws and leaves the tile as clean as it found it.
internal_draw tile_resolve_draw();
// Records it into the frame's resolve slot, over `params.rectangle` of `params.width` x `params.height`, with its
// renderer state and the blend descriptors of the targets that `pipeline` averages.
void tile_resolve_record(const internal_draw& draw, internal_draw_params params, const program_record& pipeline,
                         const internal_draw_renderer_state& state, const blend_set& blend,
                         command_allocation& allocation, const frame_result& frame);

class resolve_builder {
 public:
  void init(device_backend& device);
  // Chooses the pipelines of the description, kept while formats, aspect and samples stay. OutOfMemory when one
  // cannot be had; BadInput for an aspect that no pipeline resolves.
  Result prepare(const resolve_desc& desc);
  command_memory_request memory_needs() const;
  // Builds the frame and its frame shaders; the caller appends the fragment job for `frame`.
  void record(command_allocation& allocation, const resolve_desc& desc, frame_result& frame) const;
  // Whether the job that `record` made must be followed by a cache flush.
  const internal_draw_context& context() const { return contexts_[context_index_]; }

 private:
  static unsigned index_of(uint32_t samples);
  Result prepare_preload(const resolve_desc& desc);
  Result prepare_main(const resolve_desc& desc);

  device_backend* device_ = nullptr;
  std::array<internal_draw_context, 4> contexts_;  // By source samples: 1 (and any other), 4, 8, 16.
  unsigned context_index_ = 0;
  std::array<bool, 4> preload_bound_{};
  int32_t cached_samples_ = -1;
  format_id cached_preload_format_ = 0, cached_format_ = 0;
  uint32_t cached_preload_aspect_ = 0, cached_aspect_ = 0;
  const program_record* main_pipeline_ = nullptr;
  const program_record* tile_resolve_pipeline_ = nullptr;
  const program_record* preload_pipeline_ = nullptr;
  internal_draw_renderer_state main_state_, tile_resolve_state_, preload_state_;
  blend_set blend_;  // Of the one target.
  blend_set preload_blend_;
  internal_draw tile_resolve_draw_;
};

}  // namespace quor::vulkan
