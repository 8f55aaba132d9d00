// A device back-end with its own context, heaps and services, as vkCreateDevice sets it up, for tests of the services.
#pragma once

#include <gtest/gtest.h>

#include "vulkan/src/resources/device_backend.h"

namespace quor::vulkan::test {

class OpenDevice {
 public:
  OpenDevice() {
    device_construct(backend_);
    const allocation_callbacks callbacks = system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
    EXPECT_EQ(device_open_context(backend_, {callbacks, callbacks}, kDeviceCreationFlags, false), Result::Ok);
  }
  ~OpenDevice() { device_destroy(backend_); }
  OpenDevice(const OpenDevice&) = delete;

  device_backend& operator*() { return backend_; }
  device_backend* operator->() { return &backend_; }

 private:
  device_backend backend_;
};

}  // namespace quor::vulkan::test
