// The back-end of an image view: the subresources that it covers, its extent, and the descriptors that sets copy.
#pragma once

#include <array>
#include <cstdint>

#include "vulkan/src/allocation.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/view_descriptors.h"

namespace quor::vulkan {

struct device_backend;
struct image;
struct subresource_record;
struct plane_entry;
struct ycbcr_description;

struct image_view_range {
  uint32_t aspect = 0;
  uint32_t base_level = 0;
  uint32_t level_count = 0;
  uint32_t base_layer = 0;
  uint32_t layer_count = 0;  // The view's record counts cubes for a cube view, the request every face.
};

struct image_view_backend {
  VkImageViewType view_type = VK_IMAGE_VIEW_TYPE_2D;
  format_id format = 0;
  const vulkan::image* image = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  image_view_range range;
  // The covered subresources, layer by layer, each layer's levels in order.
  const subresource_record** subresources = nullptr;
  uint64_t subresource_count = 0;
  allocation_callbacks allocator;  // Of the subresource array.
  view_descriptor_block descriptors;
  memory_object surface_memory;  // The plane records that the texture descriptor points at.
  memory_object second_memory;
};

// What the entry layer resolves of a create info for the view builder.
struct image_view_request {
  format_id view_format = 0;
  VkImageViewType view_type = VK_IMAGE_VIEW_TYPE_2D;
  image_view_range range;                         // With every remaining count resolved.
  std::array<uint8_t, 4> swizzle = {0, 1, 2, 3};  // The codes of swizzle_code, for R, G, B and A.
  const ycbcr_description* ycbcr = nullptr;
  AstcDecode astc = AstcDecode::Default;
};

// Builds the view's subresource list and descriptors. OutOfMemory when the list or the plane records cannot be had.
Result image_view_init(image_view_backend& view, device_backend& device, const image& viewed,
                       const image_view_request& request, const allocation_callbacks& callbacks);
// Frees what init made, whatever it reached.
void image_view_destroy(image_view_backend& view);

// A view's component mapping (VkComponentSwizzle codes), put behind the order in which the format keeps its
// components: what the texture descriptor's swizzle takes.
std::array<gpu::Channel, 4> image_view_swizzle(const std::array<uint8_t, 4>& codes, format_id id, uint32_t aspect);

// The id by which one aspect of an image of `id` is read: the depth or the stencil of a format kept as two surfaces.
format_id image_view_aspect_format(format_id id, uint32_t aspect);

}  // namespace quor::vulkan
