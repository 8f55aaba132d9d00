// The frame of one blit job: the destination subresource at one slice, with a frame shader of the device's blit
// programs that reads the source through a transform of the destination's pixel positions, filtering and converting
// as it goes, and, where writing part of the destination would lose the rest, one that first loads it.
//
//   source (s) of destination pixel (X, Y):  s.x = u0 X + u1 Y + u2,  s.y = u4 X + u5 Y + u6,  s.z = u7
#pragma once

#include <array>
#include <cstdint>

#include "vulkan/src/commands/meta/blend_set.h"
#include "vulkan/src/commands/meta/internal_draw_context.h"
#include "vulkan/src/commands/meta/internal_textures.h"
#include "vulkan/src/resources/internal_programs.h"

namespace quor::vulkan {

struct device_backend;
struct image;
struct ycbcr_description;

// The uniform block of the blit programs.
struct blit_transform {
  std::array<float, 8> u{};
};
static_assert(sizeof(blit_transform) == 32);

struct blit_desc {
  uint32_t destination_width = 0, destination_height = 0;  // Of the destination subresource.
  std::array<float, 6> source_box{};                       // x0, y0, z0, x1, y1, z1, mirrored as the region asks.
  pixel_rect destination;                                  // Inclusive, ascending.
  int32_t destination_z0 = 0, destination_z1 = 0;
  float slice = 0;  // Of this job, from the destination's first.
  uint32_t aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  bool nearest = true;
  bool transposed = false;
  // The source.
  format_id source_format = 0;
  const image* source_object = nullptr;
  const subresource_record* source_record = nullptr;
  const ycbcr_description* source_ycbcr = nullptr;
  // The destination.
  internal_target destination_side;
  const image* destination_object = nullptr;
  const subresource_record* destination_record = nullptr;
};

// The source of destination pixel (X, Y) of the job's slice.
blit_transform blit_transform_of(const blit_desc& desc);

// The program that blits the description, by the component classes of both sides and the source's dimension; none
// for an aspect or a YCbCr conversion that no program serves.
std::optional<internal_program> blit_program_of(const blit_desc& desc, bool source_3d);
// The program that loads the destination before the blit; none for an aspect without one.
std::optional<internal_program> blit_preload_program_of(format_id format, uint32_t aspect);

class blit_builder {
 public:
  void init(device_backend& device);
  // Chooses the programs of the description, kept while its formats, aspect and dimension stay. BadInput, reported,
  // for what the device has no program for.
  Result prepare(const blit_desc& desc);
  command_memory_request memory_needs() const { return context_.memory_needs(); }
  // Builds the frame and its frame shaders; the caller appends the fragment job for `frame`.
  void record(command_allocation& allocation, const blit_desc& desc, frame_result& frame) const;
  const internal_draw_context& context() const { return context_; }

 private:
  Result prepare_preload(const blit_desc& desc);
  Result prepare_blit(const blit_desc& desc, bool source_3d);

  device_backend* device_ = nullptr;
  internal_draw_context context_;
  const program_record* blit_pipeline_ = nullptr;
  const program_record* preload_pipeline_ = nullptr;
  format_id cached_destination_ = 0, cached_source_ = 0, cached_preload_ = 0;
  uint32_t cached_aspect_ = 0, cached_preload_aspect_ = 0;
  bool cached_3d_ = false;
  internal_draw_renderer_state blit_state_, preload_state_;
  blend_set blend_;
};

}  // namespace quor::vulkan
