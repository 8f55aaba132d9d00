// What an image view or a buffer view gives the shaders: a texture descriptor for sampling and fetching, and an image
// buffer with its attribute for loads and stores. Descriptor-set writes copy them unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "gpu/descriptors/attribute.h"
#include "gpu/descriptors/texture.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/format_table.h"
#include "vulkan/src/resources/memory_object.h"

namespace quor::vulkan {

// The extent of a view, for the size queries of shaders.
struct view_record {
  uint32_t width_minus1 = 0;
  uint32_t height_minus1 = 0;
  uint32_t depth_or_layers_minus1 = 0;
  uint32_t levels = 0;
};
static_assert(sizeof(view_record) == 16);

struct view_descriptor_block {
  view_record texture_view;
  uint32_t view_word = 0;
  gpu::TextureDescriptor texture;
  uint8_t ycbcr_model = 0;  // A VkSamplerYcbcrModelConversion.
  uint8_t ycbcr_range = 0;  // 0 full, 1 narrow.
  bool has_conversion = false;
  gpu::ImageBuffer storage;
  gpu::Attribute storage_attribute;
  view_record storage_view;
};

// How the views' dimensions are named to the descriptor builders.
enum class view_dimension : uint8_t { one_d = 0, two_d = 1, three_d = 2, cube = 3, other = 4 };

// What the descriptor builders are told of a view.
struct view_descriptor_params {
  view_dimension dimension = view_dimension::one_d;
  uint32_t aspect = 0;
  format_id view_format = 0;
  format_id image_format = 0;
  bool tiled = false;
  uint32_t width = 0;
  uint32_t height = 1;
  uint32_t depth = 1;
  uint32_t layers = 1;  // Cubes for a cube view.
  uint32_t levels = 1;
  uint32_t samples = 1;
  uint32_t slice = 0;  // The first depth slice of a 2D view of a 3D image.
  std::array<gpu::Channel, 4> swizzle = gpu::kIdentitySelection;
  AstcDecode astc = AstcDecode::Default;  // How an ASTC view decodes its blocks.
  // One record per covered subresource and sample, in the order of the texture descriptor's planes.
  std::span<const gpu::PlaneRecord> planes;
  uint64_t layer_stride = 0;  // From one layer or slice to the next in the first record's plane.
};

// The texture descriptor of a view whose plane records lie at `records`.
gpu::TextureDescriptor texture_descriptor_pack(const view_descriptor_params& params, uint64_t records);
// Fills the storage part of the block.
void texel_descriptor_build(view_descriptor_block& block, const view_descriptor_params& params);

struct device_backend;

// The back-end of a VkBufferView: a one-dimensional image over a range of a buffer.
struct buffer_view_backend {
  uint64_t address = 0;
  format_id format = 0;
  uint32_t range = 0;
  view_descriptor_block descriptors;
  memory_object surface_memory;  // The plane record that the texture descriptor points at.
  memory_object second_memory;
};

// Builds the texture descriptor when `sampled`, the storage descriptor when `storage`. Failure or OutOfMemory when
// GPU memory for the plane record cannot be had.
Result buffer_view_init(buffer_view_backend& view, device_backend& device, format_id format, uint64_t address,
                        uint32_t range, bool sampled, bool storage);
void buffer_view_term(buffer_view_backend& view);

}  // namespace quor::vulkan
