/*
 * Keeps owned copies of extension names and answers whether a name is among them. A list is filled
 * once by copy_string_list, searched by contains, and emptied by free_string_list, which needs the
 * same callbacks that made the copies.
 */
#include "vulkan/src/extension_list.h"

#include <algorithm>

#include "cutils/cstr.h"

namespace quor::vulkan {

bool extension_list::contains(const char* extension_name) const {
  // The + 1 takes the NUL into the comparison, so a prefix does not match: "VK_KHR_swap" compares
  // 12 bytes and differs from "VK_KHR_swapchain" at the last.
  const size_t compared = cutils_cstr_strnlen(extension_name, kMaxExtensionNameLength) + 1;
  for (uint64_t index = 0; index < count; ++index) {
    if (names[index] && cutils_cstr_strncmp(extension_name, names[index], compared) == 0) return true;
  }
  return false;
}

VkResult copy_string_list(extension_list& list, const allocation_callbacks& callbacks, uint32_t count,
                          const char* const* names) {
  if (count == 0) return VK_SUCCESS;
  list.names = static_cast<char**>(allocate_zeroed(callbacks, count * sizeof(char*)));
  if (!list.names) return VK_ERROR_OUT_OF_HOST_MEMORY;
  // Set before the copies are made: if one fails, free_string_list still walks the whole array,
  // whose unfilled entries are null because it was allocated zeroed.
  list.count = count;
  for (uint32_t index = 0; index < count; ++index) {
    const size_t length = cutils_cstr_strnlen(names[index], kMaxExtensionNameLength);
    char* copy = static_cast<char*>(allocate(callbacks, length + 1, kStringAlignment));
    if (!copy) return VK_ERROR_OUT_OF_HOST_MEMORY;
    std::copy_n(names[index], length, copy);
    copy[length] = '\0';
    list.names[index] = copy;
  }
  return VK_SUCCESS;
}

void free_string_list(extension_list& list, const allocation_callbacks& callbacks) {
  if (!list.names) return;
  for (uint64_t index = 0; index < list.count; ++index) release(callbacks, list.names[index]);
  release(callbacks, list.names);
  list = {};
}

}  // namespace quor::vulkan
