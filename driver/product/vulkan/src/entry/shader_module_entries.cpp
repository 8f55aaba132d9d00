/*
 * Creates and destroys shader modules by passing the calls on to the shader_module functions, with
 * the allocator chosen at creation.
 */
#include "vulkan/src/device.h"
#include "vulkan/src/entry/pipeline_entries.h"
#include "vulkan/src/resources/shader_module.h"

namespace quor::vulkan {

VKAPI_ATTR VkResult VKAPI_CALL vkCreateShaderModule(VkDevice device_handle, const VkShaderModuleCreateInfo* pCreateInfo,
                                                    const VkAllocationCallbacks* pAllocator,
                                                    VkShaderModule* pShaderModule) {
  const device& owner = *from_handle<device>(device_handle);
  shader_module* module = nullptr;
  VkResult result = shader_module_create(choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT),
                                         *pCreateInfo, module);
  // On failure the output handle is left unwritten.
  if (result == VK_SUCCESS) *pShaderModule = to_handle<VkShaderModule>(module);
  return result;
}

// Device and allocator are ignored, unlike in vkDestroySampler. A null handle is not filtered here
// but passed on, so shader_module_destroy has to deal with it.
VKAPI_ATTR void VKAPI_CALL vkDestroyShaderModule(VkDevice, VkShaderModule shaderModule, const VkAllocationCallbacks*) {
  shader_module_destroy(from_handle<shader_module>(shaderModule));
}

}  // namespace quor::vulkan
