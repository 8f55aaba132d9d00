// The back-end of an image view: the subresources that it covers, its extent, and the descriptors that sets copy.
#pragma once

#include <cstdint>

#include "vulkan/src/allocation.h"
#include "vulkan/src/resources/view_descriptors.h"

namespace quor::vulkan {

struct subresource_record;

struct image_view_range {
  uint32_t aspect = 0;
  uint32_t base_level = 0;
  uint32_t level_count = 0;
  uint32_t base_layer = 0;
  uint32_t layer_count = 0;
};

struct image_view_backend {
  VkImageViewType view_type = VK_IMAGE_VIEW_TYPE_2D;
  format_id format = 0;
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

}  // namespace quor::vulkan
