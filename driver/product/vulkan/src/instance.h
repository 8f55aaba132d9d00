// The object behind a VkInstance: one allocation, which holds the one physical device.
#pragma once

#include "vulkan/src/allocation.h"
#include "vulkan/src/extension_list.h"
#include "vulkan/src/physical_device.h"

namespace quor::vulkan {

struct display_connection;

struct instance {
  dispatchable_header header{object_type::instance};
  // The application's callbacks, or the system allocator, with the instance's scope.
  allocation_callbacks callbacks;
  display_connection* display = nullptr;  // Null without a display.
  extension_list extensions;
  // The application's, with owned copies of the names and no chain.
  VkApplicationInfo application_info{};
  vulkan::physical_device physical_device;

  bool extension_enabled(const char* name) const { return extensions.contains(name); }
};

inline bool instance_extension_enabled(const instance& instance, const char* name) {
  return instance.extension_enabled(name);
}

inline instance& instance_of(physical_device& device) { return *device.instance; }

}  // namespace quor::vulkan
