// The swapchain commands, and the hooks through which images that the application makes reach their swapchain.
#include <span>

#include "vulkan/src/objects/semaphore.h"
#include "vulkan/src/queue.h"
#include "vulkan/src/structure_chain.h"
#include "vulkan/src/wsi/swapchain.h"

namespace quor::vulkan {
namespace {

// The object goes back through the callbacks given here, so these have to be compatible with the
// ones that `create_for_surface` allocated it with. Without any, the system's are used at instance
// scope.
void destroy_swapchain(swapchain* object, const VkAllocationCallbacks* callbacks) {
  destroy(callbacks_or(callbacks, VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE,
                       system_callbacks(VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE)),
          object);
}

// Null when the chain has no such structure, which both users below take as the sign of an
// ordinary binding.
const VkBindImageMemorySwapchainInfoKHR* swapchain_binding(const VkBindImageMemoryInfo& info) {
  return find_in_chain<VkBindImageMemorySwapchainInfoKHR>(&info,
                                                          VK_STRUCTURE_TYPE_BIND_IMAGE_MEMORY_SWAPCHAIN_INFO_KHR);
}

// Which result of several swapchains' presents the present returns: losses first, then the end of a swapchain, then
// any other failure.
int present_result_rank(VkResult result) {
  // Higher ranks win in `vkQueuePresentKHR`. If one swapchain reports VK_ERROR_OUT_OF_DATE_KHR (2)
  // and another VK_ERROR_DEVICE_LOST (4), the present returns the lost device, whichever came
  // first.
  switch (result) {
    case VK_ERROR_DEVICE_LOST: return 4;
    case VK_ERROR_SURFACE_LOST_KHR: return 3;
    case VK_ERROR_OUT_OF_DATE_KHR: return 2;
    case VK_SUCCESS: return 0;
    // A code without a case of its own, such as VK_ERROR_OUT_OF_HOST_MEMORY, still outranks
    // success, so it is not hidden by swapchains that presented.
    default: return 1;
  }
}

}  // namespace

VkResult swapchain_create_image(VkDevice device, VkSwapchainKHR handle, const VkImageCreateInfo& info,
                                const VkAllocationCallbacks* callbacks, VkImage& image) {
  // The handle is cast and used without a check, so the caller must already know that the create
  // info names a swapchain.
  return swapchain_from(handle)->create_image(device, info, callbacks, image);
}

bool binds_swapchain_image(const VkBindImageMemoryInfo& info) { return swapchain_binding(info) != nullptr; }

VkResult swapchain_bind_image_memory(VkDevice device, uint32_t count, const VkBindImageMemoryInfo* infos) {
  for (const VkBindImageMemoryInfo& info : std::span(infos, count)) {
    const VkBindImageMemorySwapchainInfoKHR* binding = swapchain_binding(info);
    // Skipping keeps mixed arrays working: of three infos where only the second lacks the
    // structure, the first and third are bound here and the second stays with the caller.
    if (!binding) continue;
    // Stops at the first failure: bindings made before it stay, and later infos are not tried.
    if (VkResult result =
            swapchain_from(binding->swapchain)->bind_image_memory(device, info.image, binding->imageIndex);
        result != VK_SUCCESS)
      return result;
  }
  // Also the result when no info names a swapchain or the count is 0, so success does not mean
  // that something was bound.
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateSwapchainKHR(VkDevice device, const VkSwapchainCreateInfoKHR* pCreateInfo,
                                                    const VkAllocationCallbacks* pAllocator,
                                                    VkSwapchainKHR* pSwapchain) {
  swapchain* object = swapchain::create_for_surface(pCreateInfo->surface, pAllocator);
  if (!object) return VK_ERROR_OUT_OF_HOST_MEMORY;
  // A failed `init` still leaves an object to free, and it goes back through the same callbacks
  // that made it. `*pSwapchain` is written only after success, so the application gets no handle
  // to a destroyed object.
  if (VkResult result = object->init(device, *pCreateInfo); result != VK_SUCCESS) {
    destroy_swapchain(object, pAllocator);
    return result;
  }
  *pSwapchain = reinterpret_cast<VkSwapchainKHR>(object);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkDestroySwapchainKHR(VkDevice, VkSwapchainKHR handle,
                                                 const VkAllocationCallbacks* pAllocator) {
  // A null handle is ignored, as the API allows. Otherwise this can block, since the derived
  // destructor's `teardown` waits until the images have come back.
  if (handle) destroy_swapchain(swapchain_from(handle), pAllocator);
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetSwapchainImagesKHR(VkDevice, VkSwapchainKHR handle, uint32_t* pSwapchainImageCount,
                                                       VkImage* pSwapchainImages) {
  return swapchain_from(handle)->get_images(*pSwapchainImageCount, pSwapchainImages);
}

// The semaphore is marked as if its payload were imported for the moment, as what signals it is not the
// application's work.
VKAPI_ATTR VkResult VKAPI_CALL vkAcquireNextImageKHR(VkDevice, VkSwapchainKHR handle, uint64_t timeout,
                                                     VkSemaphore semaphore, VkFence fence, uint32_t* pImageIndex) {
  const VkResult result = swapchain_from(handle)->acquire(timeout, semaphore, fence, *pImageIndex);
  // Only a successful acquire has the semaphore signalled, so after a time-out its flag stays as
  // it was. The null check covers an acquire that passes a fence alone.
  if (result == VK_SUCCESS && semaphore) from_handle<vulkan::semaphore>(semaphore)->temporary_import = true;
  return result;
}

// There is one device in the group: the mask says nothing.
VKAPI_ATTR VkResult VKAPI_CALL vkAcquireNextImage2KHR(VkDevice, const VkAcquireNextImageInfoKHR* pAcquireInfo,
                                                      uint32_t* pImageIndex) {
  return swapchain_from(pAcquireInfo->swapchain)
      ->acquire(pAcquireInfo->timeout, pAcquireInfo->semaphore, pAcquireInfo->fence, *pImageIndex);
}

VKAPI_ATTR VkResult VKAPI_CALL vkQueuePresentKHR(VkQueue queue_handle, const VkPresentInfoKHR* pPresentInfo) {
  queue& presenting = *from_handle<queue>(queue_handle);
  // This comes before the loop, so a failure here returns before any swapchain has queued its
  // image.
  VkResult returned = queue::wait_deferred(presenting);
  if (returned != VK_SUCCESS) return returned;
  // A failure does not end the loop: each swapchain gets its own attempt and its own entry in
  // `pResults`, and one that is out of date does not hold up the others.
  for (uint32_t index = 0; index < pPresentInfo->swapchainCount; ++index) {
    const VkResult result = swapchain_from(pPresentInfo->pSwapchains[index])
                                ->queue_present(queue_handle, *pPresentInfo, pPresentInfo->pImageIndices[index]);
    if (pPresentInfo->pResults) pPresentInfo->pResults[index] = result;
    // The comparison is strict, so among equal ranks the first result stays. Success, out of date,
    // surface lost rank 0, 2, 3, and the present returns the lost surface.
    if (present_result_rank(result) > present_result_rank(returned)) returned = result;
  }
  return returned;
}

}  // namespace quor::vulkan
