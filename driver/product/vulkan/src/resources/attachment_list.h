// The attachments of a framebuffer: one image view back-end for each, in attachment order.
#pragma once

#include <cstdint>

#include "vulkan/src/allocation.h"
#include "vulkan/src/resources/image_view_backend.h"

namespace quor::vulkan {

struct attachment_list {
  allocation_callbacks callbacks;
  const image_view_backend** views = nullptr;
  uint64_t count = 0;
};

// Makes room for `count` views, each null until set. OutOfMemory when the array cannot be had.
Result attachment_list_init(attachment_list& list, uint64_t count, const allocation_callbacks& callbacks);
void attachment_list_set(attachment_list& list, uint64_t index, const image_view_backend& view);
void attachment_list_free(attachment_list& list);

}  // namespace quor::vulkan
