// A device record over a test context, for the commands that need only the device's context and callbacks.
#pragma once

#include "cctx/tests/test_context.h"
#include "vulkan/src/device.h"

namespace quor::vulkan::test {

class DeviceRecord {
 public:
  explicit DeviceRecord(const allocation_callbacks& callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_DEVICE)) {
    record_.backend.context = &*context_;
    record_.backend.device_callbacks = callbacks;
    record_.backend.command_callbacks = callbacks;
    record_.backend.internal_callbacks = callbacks;
  }

  VkDevice handle() { return to_handle<VkDevice>(&record_); }
  device& record() { return record_; }
  cctx_context& context() { return *context_; }

 private:
  TestContext context_;
  device record_;
};

}  // namespace quor::vulkan::test
