/*
 * Creates and destroys framebuffers. Creation copies the size and render pass into a new object
 * and, unless it is imageless, collects the backend of each attached image view in the object's
 * list. Destruction frees that list and then the object.
 */
#include "vulkan/src/entry/framebuffer_entries.h"

#include "vulkan/src/device.h"
#include "vulkan/src/objects/framebuffer.h"
#include "vulkan/src/objects/image_view.h"

namespace quor::vulkan {

VKAPI_ATTR VkResult VKAPI_CALL vkCreateFramebuffer(VkDevice device_handle, const VkFramebufferCreateInfo* pCreateInfo,
                                                   const VkAllocationCallbacks* pAllocator,
                                                   VkFramebuffer* pFramebuffer) {
  const device& owner = *from_handle<device>(device_handle);
  const allocation_callbacks callbacks = choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  auto* object = create<framebuffer>(callbacks);
  if (!object) return VK_ERROR_OUT_OF_HOST_MEMORY;
  object->render_pass = pCreateInfo->renderPass;
  object->width = pCreateInfo->width;
  object->height = pCreateInfo->height;
  object->layers = pCreateInfo->layers;
  // Set before the branch because imageless framebuffers skip attachment_list_init, yet their list
  // still goes to attachment_list_free at destruction.
  object->attachments.callbacks = callbacks;
  // With this flag the views arrive when the render pass begins, so pAttachments is not read.
  if (pCreateInfo->flags & VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT) {
    object->has_attachments = false;
  } else {
    if (failed(attachment_list_init(object->attachments, pCreateInfo->attachmentCount, callbacks))) {
      destroy(callbacks, object);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    for (uint32_t index = 0; index < pCreateInfo->attachmentCount; ++index)
      attachment_list_set(object->attachments, index,
                          from_handle<image_view>(pCreateInfo->pAttachments[index])->backend);
  }
  *pFramebuffer = to_handle<VkFramebuffer>(object);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkDestroyFramebuffer(VkDevice device_handle, VkFramebuffer framebuffer_handle,
                                                const VkAllocationCallbacks* pAllocator) {
  if (!framebuffer_handle) return;
  const device& owner = *from_handle<device>(device_handle);
  framebuffer* object = from_handle<framebuffer>(framebuffer_handle);
  // The list lives inside the object, so it must be freed first.
  attachment_list_free(object->attachments);
  // The allocator is chosen anew from pAllocator, which must therefore be compatible with the one
  // used at creation.
  destroy(choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT), object);
}

}  // namespace quor::vulkan
