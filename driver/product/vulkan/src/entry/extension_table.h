// The extensions that the driver knows, and which of them the instance and the device report.
#pragma once

#include <cstdint>
#include <span>

#include "vulkan/src/api.h"

namespace quor::vulkan {

enum class extension_kind : uint8_t { device = 0, instance = 1 };

struct extension_entry {
  VkExtensionProperties properties;
  extension_kind kind;
  uint32_t required_features;  // gpu_feature bits that the physical device must all have; 0 for always.
};

std::span<const extension_entry> extension_table();

// Whether the entry is reported for a physical device with these gpu_feature bits.
inline bool extension_reported(const extension_entry& entry, extension_kind kind, uint32_t gpu_features) {
  return entry.kind == kind && (entry.required_features & gpu_features) == entry.required_features;
}

}  // namespace quor::vulkan
