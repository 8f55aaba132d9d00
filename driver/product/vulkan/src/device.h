// The object behind a VkDevice. It owns its queues, its device-wide context and its host heap.
#pragma once

#include <array>
#include <cstdint>

#include "vulkan/src/extension_list.h"
#include "vulkan/src/object.h"
#include "vulkan/src/resources/device_backend.h"

namespace quor::vulkan {

struct physical_device;
struct queue;
struct device_sync_state;

// The one queue family, and how many queues it has.
inline constexpr uint32_t kQueueFamilyIndex = 0;
inline constexpr uint32_t kQueueFamilyQueueCount = 2;

struct device {
  dispatchable_header header{object_type::device};
  bool context_opened = false;
  uint32_t queue_count = 0;
  vulkan::physical_device* physical_device = nullptr;
  std::array<queue*, kQueueFamilyQueueCount> queues{};
  extension_list extensions;
  device_backend backend;
  device_sync_state* sync_state = nullptr;  // Of all its queues.

  // What device-level objects without callbacks of their own are allocated with.
  const allocation_callbacks& default_allocator() const { return backend.device_callbacks; }
  cctx_context& context() const { return *backend.context; }
  bool extension_enabled(const char* name) const { return extensions.contains(name); }
};

inline bool device_extension_enabled(const device& device, const char* name) { return device.extension_enabled(name); }

}  // namespace quor::vulkan
