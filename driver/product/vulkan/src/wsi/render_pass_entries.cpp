/*
 * Creates and destroys render passes for the Vulkan entry points. A first-version create info is
 * rewritten by render_pass_conversion into second-version structures, and vkCreateRenderPass2 then
 * builds the object for both commands. The rewritten info points into the converter's arrays and
 * also into the caller's own memory, so it is usable only while both live; vkCreateRenderPass
 * keeps to this by passing it on before the converter goes out of scope. A finished render pass
 * carries its allocation callbacks, and destruction uses those instead of the ones passed in.
 */
#include "vulkan/src/wsi/render_pass_entries.h"

#include "vulkan/src/device.h"
#include "vulkan/src/structure_chain.h"
#include "vulkan/src/wsi/render_pass.h"

namespace quor::vulkan {
namespace {

// The first version has no aspect mask to copy, so that last field is 0.
VkAttachmentReference2 reference_of(const VkAttachmentReference& reference) {
  return {VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2, nullptr, reference.attachment, reference.layout, 0};
}

// The references of every subpass, in one array: input, colour, resolve and depth/stencil references in that order.
size_t reference_count(const VkRenderPassCreateInfo& info) {
  // Sizes the array that the converter's convert lambda fills without a bounds check, so both must
  // agree on what a subpass contributes. One with 1 input, 2 colour, 2 resolve and a depth/stencil
  // reference adds 1 + 2 + 2 + 1 = 6.
  size_t count = 0;
  for (uint32_t s = 0; s < info.subpassCount; ++s) {
    const VkSubpassDescription& subpass = info.pSubpasses[s];
    count += subpass.inputAttachmentCount + subpass.colorAttachmentCount;
    // Resolve references have no count of their own: when the array is there, it is as long as the
    // colour array.
    if (subpass.pResolveAttachments) count += subpass.colorAttachmentCount;
    if (subpass.pDepthStencilAttachment) ++count;
  }
  return count;
}

// Converts a first-version create info into the second version, in arrays that live as long as the converter.
class render_pass_conversion {
 public:
  render_pass_conversion(const VkRenderPassCreateInfo& info, const allocation_callbacks& callbacks)
      : attachments_(callbacks, info.attachmentCount),
        subpasses_(callbacks, info.subpassCount),
        references_(callbacks, reference_count(info)),
        dependencies_(callbacks, info.dependencyCount) {
    // Leaving here keeps complete_ false, which is how info() comes to report the failure: a
    // constructor has no result to return.
    if (!attachments_.data() || !subpasses_.data() || !references_.data() || !dependencies_.data()) return;
    // Multiview settings sit in an extension structure of the first version but in plain fields of
    // the second, so they are spread over the subpasses, the dependencies and the create info
    // below.
    const auto* multiview =
        find_in_chain<VkRenderPassMultiviewCreateInfo>(&info, VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO);
    for (uint32_t a = 0; a < info.attachmentCount; ++a) {
      const VkAttachmentDescription& from = info.pAttachments[a];
      attachments_[a] = {VK_STRUCTURE_TYPE_ATTACHMENT_DESCRIPTION_2,
                         nullptr,
                         from.flags,
                         from.format,
                         from.samples,
                         from.loadOp,
                         from.storeOp,
                         from.stencilLoadOp,
                         from.stencilStoreOp,
                         from.initialLayout,
                         from.finalLayout};
    }
    size_t next = 0;
    // Appends count references at next and returns where they begin. A null array stays null and
    // takes no slot, so an absent resolve or depth/stencil reference remains absent. The pointers
    // stay good because references_ got its full size up front and does not grow here.
    const auto convert = [&](const VkAttachmentReference* from, uint32_t count) -> const VkAttachmentReference2* {
      if (!from) return nullptr;
      VkAttachmentReference2* first = references_.data() + next;
      for (uint32_t r = 0; r < count; ++r) references_[next++] = reference_of(from[r]);
      return first;
    };
    for (uint32_t s = 0; s < info.subpassCount; ++s) {
      const VkSubpassDescription& from = info.pSubpasses[s];
      VkSubpassDescription2& to = subpasses_[s];
      // The fields not named are zeroed by this assignment, pNext among them.
      to = {VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_2};
      to.flags = from.flags;
      to.pipelineBindPoint = from.pipelineBindPoint;
      // A multiview structure may come with a subpassCount of 0; its mask array is then not read
      // and the view mask is 0, as without multiview. The view offsets of the dependencies follow
      // the same rule.
      to.viewMask = multiview && multiview->subpassCount ? multiview->pViewMasks[s] : 0;
      to.inputAttachmentCount = from.inputAttachmentCount;
      to.pInputAttachments = convert(from.pInputAttachments, from.inputAttachmentCount);
      to.colorAttachmentCount = from.colorAttachmentCount;
      to.pColorAttachments = convert(from.pColorAttachments, from.colorAttachmentCount);
      to.pResolveAttachments = convert(from.pResolveAttachments, from.colorAttachmentCount);
      to.pDepthStencilAttachment = convert(from.pDepthStencilAttachment, 1);
      to.preserveAttachmentCount = from.preserveAttachmentCount;
      // Borrowed from the caller, not copied, as are pNext and the correlation masks below.
      to.pPreserveAttachments = from.pPreserveAttachments;
    }
    for (uint32_t d = 0; d < info.dependencyCount; ++d) {
      const VkSubpassDependency& from = info.pDependencies[d];
      dependencies_[d] = {VK_STRUCTURE_TYPE_SUBPASS_DEPENDENCY_2,
                          nullptr,
                          from.srcSubpass,
                          from.dstSubpass,
                          from.srcStageMask,
                          from.dstStageMask,
                          from.srcAccessMask,
                          from.dstAccessMask,
                          from.dependencyFlags,
                          multiview && multiview->dependencyCount ? multiview->pViewOffsets[d] : 0};
    }
    converted_ = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO_2,
                  info.pNext,
                  info.flags,
                  info.attachmentCount,
                  attachments_.data(),
                  info.subpassCount,
                  subpasses_.data(),
                  info.dependencyCount,
                  dependencies_.data(),
                  multiview ? multiview->correlationMaskCount : 0,
                  multiview ? multiview->pCorrelationMasks : nullptr};
    complete_ = true;
  }

  // Null when memory ran out.
  const VkRenderPassCreateInfo2* info() const { return complete_ ? &converted_ : nullptr; }

 private:
  small_array<VkAttachmentDescription2> attachments_;
  small_array<VkSubpassDescription2> subpasses_;
  small_array<VkAttachmentReference2> references_;
  small_array<VkSubpassDependency2> dependencies_;
  VkRenderPassCreateInfo2 converted_{};
  bool complete_ = false;
};

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreateRenderPass(VkDevice device_handle, const VkRenderPassCreateInfo* pCreateInfo,
                                                  const VkAllocationCallbacks* pAllocator, VkRenderPass* pRenderPass) {
  const device& owner = *from_handle<device>(device_handle);
  // The converter's arrays keep the callbacks by reference: they must outlive it.
  const allocation_callbacks callbacks = choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
  // Holds the arrays until vkCreateRenderPass2 has returned; a temporary inside a helper would
  // leave the create info pointing at freed memory.
  const render_pass_conversion conversion(*pCreateInfo, callbacks);
  if (!conversion.info()) return VK_ERROR_OUT_OF_HOST_MEMORY;
  return vkCreateRenderPass2(device_handle, conversion.info(), pAllocator, pRenderPass);
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateRenderPass2(VkDevice device_handle, const VkRenderPassCreateInfo2* pCreateInfo,
                                                   const VkAllocationCallbacks* pAllocator, VkRenderPass* pRenderPass) {
  device& owner = *from_handle<device>(device_handle);
  const allocation_callbacks callbacks = choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  auto* object = create<render_pass>(callbacks);
  if (!object) return VK_ERROR_OUT_OF_HOST_MEMORY;
  // Kept in the object because vkDestroyRenderPass ignores its own allocator argument and reads
  // them back from here.
  object->callbacks = callbacks;
  // The object was allocated with object scope; build gets callbacks of command scope.
  const VkResult result = object->build(owner.backend, *pCreateInfo,
                                        choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND));
  if (result != VK_SUCCESS) {
    // A failed build may have got part of the way, so the object is released before its memory is
    // given back. The caller's handle is written only on success.
    object->release();
    destroy(callbacks, object);
    return result;
  }
  *pRenderPass = to_handle<VkRenderPass>(object);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkDestroyRenderPass(VkDevice, VkRenderPass handle, const VkAllocationCallbacks*) {
  // Destroying a null handle is allowed and does nothing.
  if (!handle) return;
  render_pass* object = from_handle<render_pass>(handle);
  // Copied out first: destroy still needs the callbacks while the object that holds them is going
  // away.
  const allocation_callbacks callbacks = object->callbacks;
  object->release();
  destroy(callbacks, object);
}

VKAPI_ATTR void VKAPI_CALL vkGetRenderAreaGranularity(VkDevice, VkRenderPass, VkExtent2D* pGranularity) {
  *pGranularity = kRenderAreaGranularity;
}

}  // namespace quor::vulkan
