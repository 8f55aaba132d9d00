// The object behind a VkFramebuffer: its extent and the views that a render pass begun on it draws into. It holds no
// GPU memory.
#pragma once

#include "vulkan/src/object.h"
#include "vulkan/src/resources/attachment_list.h"

namespace quor::vulkan {

struct framebuffer {
  object_header header{object_type::framebuffer};
  bool has_attachments = true;  // An imageless framebuffer is given its views when a render pass begins.
  uint32_t layers = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  attachment_list attachments;
};

}  // namespace quor::vulkan
