// A shader module: the application's SPIR-V words, copied in the host's byte order, with the digest that pipeline
// compilation keys its cache by. The words are not parsed here; a module that is not SPIR-V fails when a pipeline is
// compiled from it.
#pragma once

#include <cstdint>
#include <span>

#include "cutils/result.h"
#include "cutils/sha1.h"
#include "vulkan/src/allocation.h"
#include "vulkan/src/object.h"

namespace quor::vulkan {

inline constexpr uint32_t kSpirvMagic = 0x07230203;

struct shader_module {
  object_header header{object_type::shader_module};
  allocation_callbacks callbacks;  // Of the copy, and of the module itself.
  bool reads_input_attachments = false;
  uint32_t* code = nullptr;
  uint64_t code_size = 0;  // In bytes, as the application gave it.
  cutils_sha1_digest digest = {};

  explicit shader_module(const allocation_callbacks& callbacks) : callbacks(callbacks) {}
  ~shader_module();

  // Copies `size` bytes of `words`, in host order, and reads nothing beyond them. OutOfMemory when the copy cannot be
  // allocated.
  Result init(const void* words, uint64_t size);

  std::span<const uint32_t> words() const { return {code, code_size / sizeof(uint32_t)}; }
};

// The whole of vkCreateShaderModule behind the entry point: VK_ERROR_OUT_OF_HOST_MEMORY leaves nothing behind.
VkResult shader_module_create(const allocation_callbacks& callbacks, const VkShaderModuleCreateInfo& info,
                              shader_module*& module);
// Null is ignored.
void shader_module_destroy(shader_module* module);

}  // namespace quor::vulkan
