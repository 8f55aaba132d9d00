// A device back-end with its own context, heaps and services, as vkCreateDevice sets it up, for tests of the services.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "cblend/blend_cache.h"
#include "compiler/shader/api/compiler.h"
#include "vulkan/src/resources/device_backend.h"

namespace quor::vulkan::test {

// The modules of a Vulkan context as the library has them: the runtime's and the blend cache, with the compiler's
// blend shaders.
inline void use_vulkan_modules() {
  static const std::vector<cctx_module_entry> table = [] {
    std::vector<cctx_module_entry> modules(cctx_runtime_modules().begin(), cctx_runtime_modules().end());
    const auto init = [](cctx_context& context) {
      return cblend_cache_init(context, [](const cblend_shader_key& key, uint32_t& size) -> void* {
        return cmpbe_blend_shadergen_generate_shader(
            &key, &size, 0, nullptr, [](uint32_t bytes) { return std::malloc(bytes); }, std::free);
      });
    };
    modules.push_back({"CBLEND", ClientApi::Vulkan, {init, cblend_cache_term}});
    return modules;
  }();
  cctx_set_module_table(table);
}

class OpenDevice {
 public:
  OpenDevice() {
    use_vulkan_modules();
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
