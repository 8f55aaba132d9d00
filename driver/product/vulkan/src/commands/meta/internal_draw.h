// An internal draw: one of the back-end's own fragment programs run over a whole target as a frame shader, for the
// loads and resolves of a subpass and for the passes that blits, resolves and copies set up. It has no vertex stage:
// its texture coordinate is a varying given at the four corners of the target, and a viewport record fixes the
// rectangle that it covers.
//
//   configure (once per operation context)  ->  request (before the command's memory is reserved)
//   ->  internal_draw_state (the renderer state, copied by the caller)  ->  record (into a frame-shader descriptor)
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "gpu/descriptors/draw.h"
#include "gpu/descriptors/renderer_state.h"
#include "vulkan/src/commands/block_rect.h"
#include "vulkan/src/commands/command_memory.h"
#include "vulkan/src/resources/view_descriptors.h"

namespace quor::vulkan {

struct program_record;
struct stage_program;

inline constexpr unsigned kMaxCoordinateComponents = 4;
inline constexpr unsigned kCorners = 4;
inline constexpr uint32_t kMaxInternalTextures = 8;

struct internal_draw {
  uint32_t uniform_bytes = 0;  // Copied to the program's push values: 144 for a colour preload's clear block.
  uint8_t components = 0;      // Of the coordinate varying, 0 to 4.
  uint8_t samples = 1;         // Of the target.
  uint8_t texture_count = 0;
  bool sampled = true;  // Textures through samplers; else storage images.
};

// With storage images the draw reads those, else the sampled textures.
void internal_draw_configure(internal_draw& draw, uint8_t components, uint8_t samples, uint8_t sampled_textures,
                             uint8_t storage_images, uint32_t uniform_bytes);
void internal_draw_set_uniform_size(internal_draw& draw, uint32_t uniform_bytes);

// Adds what recording the draw with `pipeline` (null: the viewport alone) writes to the request.
void internal_draw_request(const internal_draw& draw, command_memory_request& request, const program_record* pipeline);

// The fragment program's renderer state, changed for a draw that covers the target: the depth test always passes,
// stencil is replaced from the shader when it is written, every sample is covered. Without a program all is zero.
struct internal_draw_renderer_state {
  gpu::RendererState state;
  const program_record* program = nullptr;
};
void internal_draw_state(const program_record* pipeline, bool multisample, internal_draw_renderer_state& out,
                         bool write_depth, bool write_stencil);

// The sampler that an internal draw reads its textures through.
namespace internal_sampler_flag {
inline constexpr uint8_t normalized = 1 << 0;  // Coordinates in [0, 1]; else in texels.
inline constexpr uint8_t nearest = 1 << 1;     // Else linear.
}  // namespace internal_sampler_flag
gpu::SamplerDescriptor internal_sampler(uint8_t sampler_flags);

namespace internal_coordinate_flag {
inline constexpr uint8_t transposed = 1 << 0;  // The source rectangle is turned by 90 degrees.
}

// One texture slot: the view as the descriptor builders take it. No plane records: nothing is bound.
struct internal_texture_source {
  view_descriptor_params view;
};

struct internal_draw_params {
  uint32_t width = 0, height = 0;  // Of the whole target.
  // The texture coordinate at the four corners (0, 0), (x1 + 1, 0), (0, y1 + 1), (x1 + 1, y1 + 1) of the rectangle:
  // 4 x components floats.
  const float* coordinates = nullptr;
  const void* uniform_data = nullptr;
  std::span<const internal_texture_source> textures;
  uint64_t* viewport_out = nullptr;  // Receives the viewport record's address.
  uint8_t coordinate_flags = 0;
  uint8_t sampler_flags = 0;
  pixel_rect rectangle;        // That the draw covers, inclusive.
  uint64_t state_address = 0;  // Of the renderer state, which blend descriptors follow.
};

// The corners' coordinates as the draw is given them, for the rectangle, moved out to the target's corners (0, 0)
// and (width, height) by linear extrapolation; only the first two components change.
void extend_coordinates(float* coordinates, unsigned components, const pixel_rect& rectangle, uint32_t width,
                        uint32_t height, uint8_t coordinate_flags);

// Writes the draw's records into the allocation, which holds what internal_draw_request asked for, and fills the
// frame-shader descriptor. Returns the pipeline, or null without one: then only the viewport and flags are written.
const program_record* internal_draw_record(const internal_draw& draw, const internal_draw_params& params,
                                           const program_record* pipeline, command_allocation& allocation,
                                           gpu::DrawDescriptor& descriptor, bool extend);

// The record of a linear varying buffer and its attribute, as the draw places them.
struct coordinate_varying {
  gpu::AttributeBuffer buffer;
  gpu::Attribute attribute;
};
static_assert(sizeof(coordinate_varying) == 24);

}  // namespace quor::vulkan
