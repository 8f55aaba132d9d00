// What a copy between buffers and images is made of: a copy description per rectangle, aspect, layer and sample, and
// the copy contexts of a command buffer that turn descriptions into jobs.
#pragma once

#include <array>
#include <cstdint>

#include "vulkan/src/commands/block_rect.h"
#include "vulkan/src/objects/image.h"

namespace quor::vulkan {

struct device_backend;

// One side of a copy: an image subresource, or a buffer laid out as one.
struct copy_side {
  format_id format = 0;
  LayoutType kind = LayoutType::Linear;  // Linear for a buffer.
  bool is_protected = false;
  bool disjoint = false;
  VkImageUsageFlags usage = 0;  // 0 for a buffer.
  // Of the subresource copied, its offsets GPU addresses; a buffer's plane 0 is made for the copy.
  std::array<plane_entry, kMaxImagePlanes> planes{};
  // Of the image's first subresource; zero for a buffer and for 3D images.
  std::array<plane_entry, kMaxImagePlanes> first_planes{};
  // Of the layer copied, whose tile signatures a copy into it leaves behind; 0 for a buffer and a layer without one.
  uint64_t synchronisation_word = 0;
};

struct copy_extent {
  uint32_t width = 0, height = 0;
};

// One copy of a rectangle, in texels of each side's format.
struct copy_desc {
  pixel_rect source, destination;
  uint8_t source_aspect = 0, destination_aspect = 0;  // VkImageAspectFlagBits.
  copy_extent source_extent, destination_extent;
  copy_side source_side, destination_side;
};

enum class copy_path : uint8_t { compute = 0, fragment = 1 };
enum class copy_context_mode : uint8_t { image_source = 0, buffer_to_image = 1 };

// What turns copy descriptions into jobs of one command buffer.
struct copy_context {
  device_backend* device = nullptr;
  copy_context_mode mode = copy_context_mode::image_source;
  copy_path path = copy_path::compute;  // Of the description being recorded.
  bool initialised = false;
};

// The copy contexts of a command buffer: one for copies of buffers to images, one for copies from images.
struct copy_contexts {
  copy_context buffer_to_image;
  copy_context image_source;
};

}  // namespace quor::vulkan
