// The objects behind VkBuffer and VkBufferView. A buffer owns no memory: it remembers where it was bound.
#pragma once

#include "vulkan/src/object.h"
#include "vulkan/src/resources/view_descriptors.h"

namespace quor {
struct cctx_context;
}

namespace quor::vulkan {

struct buffer {
  object_header header{object_type::buffer};
  cctx_context* context = nullptr;
  VkBufferUsageFlags usage = 0;
  VkBufferCreateFlags flags = 0;
  VkExternalMemoryHandleTypeFlags external_handle_types = 0;
  uint64_t address = 0;  // 0 until bound.
  uint64_t size = 0;
  bool is_protected = false;
};

struct buffer_view {
  object_header header{object_type::buffer_view};
  vulkan::buffer* buffer = nullptr;
  buffer_view_backend backend;
};

}  // namespace quor::vulkan
