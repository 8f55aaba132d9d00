/*
 * Creates and destroys samplers and YCbCr conversions, with the same steps for both: turn the
 * device handle into its object, choose an allocator and call the matching resource function. The
 * allocator is not remembered here, so destruction chooses it again from the device and
 * pAllocator.
 */
#include "vulkan/src/entry/sampler_entries.h"

#include "vulkan/src/device.h"
#include "vulkan/src/resources/sampler.h"
#include "vulkan/src/resources/ycbcr_conversion.h"

namespace quor::vulkan {

VKAPI_ATTR VkResult VKAPI_CALL vkCreateSampler(VkDevice device_handle, const VkSamplerCreateInfo* pCreateInfo,
                                               const VkAllocationCallbacks* pAllocator, VkSampler* pSampler) {
  const device& owner = *from_handle<device>(device_handle);
  // Starts as null and is turned into a handle on success alone, so a failed creation leaves
  // pSampler as it was.
  sampler* created = nullptr;
  VkResult result =
      sampler_create(choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT), *pCreateInfo, created);
  if (result == VK_SUCCESS) *pSampler = to_handle<VkSampler>(created);
  return result;
}

VKAPI_ATTR void VKAPI_CALL vkDestroySampler(VkDevice device_handle, VkSampler handle,
                                            const VkAllocationCallbacks* pAllocator) {
  // A null handle is valid and ends here, before the device is touched.
  if (!handle) return;
  const device& owner = *from_handle<device>(device_handle);
  // Chosen with the same arguments as at creation. As Vulkan requires, the application has to pass
  // an allocator compatible with the one it used then, or memory goes back to the wrong callbacks.
  sampler_destroy(choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT), from_handle<sampler>(handle));
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateSamplerYcbcrConversion(VkDevice device_handle,
                                                              const VkSamplerYcbcrConversionCreateInfo* pCreateInfo,
                                                              const VkAllocationCallbacks* pAllocator,
                                                              VkSamplerYcbcrConversion* pYcbcrConversion) {
  const device& owner = *from_handle<device>(device_handle);
  ycbcr_conversion* created = nullptr;
  // The error from the resource function reaches the application unchanged.
  VkResult result = ycbcr_conversion_create(choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT),
                                            *pCreateInfo, created);
  if (result == VK_SUCCESS) *pYcbcrConversion = to_handle<VkSamplerYcbcrConversion>(created);
  return result;
}

VKAPI_ATTR void VKAPI_CALL vkDestroySamplerYcbcrConversion(VkDevice device_handle, VkSamplerYcbcrConversion handle,
                                                           const VkAllocationCallbacks* pAllocator) {
  if (!handle) return;
  const device& owner = *from_handle<device>(device_handle);
  // The same allocator rule applies as for samplers.
  ycbcr_conversion_destroy(choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT),
                           from_handle<ycbcr_conversion>(handle));
}

}  // namespace quor::vulkan
