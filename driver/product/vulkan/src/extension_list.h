// The names of the extensions that an application enabled on an instance or a device, copied as given: they are not
// checked against what the driver supports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vulkan/src/allocation.h"

namespace quor::vulkan {

// Longest name that a query or copy reads, without its NUL.
inline constexpr size_t kMaxExtensionNameLength = 256;

struct extension_list {
  char** names = nullptr;
  uint64_t count = 0;

  bool contains(const char* extension_name) const;
};

// Copies `count` names, each cut at kMaxExtensionNameLength characters. On failure gives
// VK_ERROR_OUT_OF_HOST_MEMORY and leaves what was copied in the list, for free_string_list.
VkResult copy_string_list(extension_list& list, const allocation_callbacks& callbacks, uint32_t count,
                          const char* const* names);
// Frees the names and the array; the list is empty afterwards. An empty list is left alone.
void free_string_list(extension_list& list, const allocation_callbacks& callbacks);

}  // namespace quor::vulkan
