// The object behind a VkImageView.
#pragma once

#include "vulkan/src/object.h"
#include "vulkan/src/resources/image_view_backend.h"

namespace quor::vulkan {

struct image;

struct image_view {
  object_header header{object_type::image_view};
  vulkan::image* image = nullptr;
  allocation_callbacks callbacks;  // What the view was made with, and is freed through.
  image_view_backend backend;
};

}  // namespace quor::vulkan
