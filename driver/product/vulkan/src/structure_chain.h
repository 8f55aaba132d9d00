// Walking the pNext chains of the API's structures.
#pragma once

#include "vulkan/src/api.h"

namespace quor::vulkan {

// The first structure of the chain behind `head` (not `head` itself) with this type, or null.
template <typename T>
const T* find_in_chain(const void* head, VkStructureType type) {
  for (auto* link = static_cast<const VkBaseInStructure*>(head)->pNext; link; link = link->pNext) {
    if (link->sType == type) return reinterpret_cast<const T*>(link);
  }
  return nullptr;
}

// The same, for an output chain that the driver fills.
template <typename T>
T* find_in_chain(void* head, VkStructureType type) {
  for (auto* link = static_cast<VkBaseOutStructure*>(head)->pNext; link; link = link->pNext) {
    if (link->sType == type) return reinterpret_cast<T*>(link);
  }
  return nullptr;
}

}  // namespace quor::vulkan
