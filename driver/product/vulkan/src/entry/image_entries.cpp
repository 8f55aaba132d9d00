/*
 * Creates, measures, binds and destroys images and their views. An image comes from a swapchain, a
 * dma-buf or a plain initialisation, depending on the structures chained to its create info. Its
 * memory requirements and subresource layouts are then read from the records and totals kept in
 * the object. Binding passes the swapchain images to the swapchain code first and handles the
 * others one by one. A view is built by translating its create info into a request for the
 * backend. Both kinds of object keep their allocation callbacks, so destruction ignores the
 * allocator passed in.
 */
#include "vulkan/src/entry/image_entries.h"

#include <span>

#include "vulkan/src/device.h"
#include "vulkan/src/objects/device_memory.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/objects/image_view.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/resources/ycbcr_conversion.h"
#include "vulkan/src/result.h"
#include "vulkan/src/structure_chain.h"
#include "vulkan/src/wsi/swapchain.h"

namespace quor::vulkan {
namespace {

// In these masks bit n stands for memory type n, so they must change together with the order of
// the device's memory types.
constexpr uint32_t kOrdinaryMemoryTypes = 0x3;   // Types 0 and 1.
constexpr uint32_t kLazyMemoryTypes = 0x4;       // Type 2.
constexpr uint32_t kProtectedMemoryTypes = 0x8;  // Type 3.

// The order of the tests matters: a protected image that is also transient gets 0x8, the protected
// type, and never the lazy one.
uint32_t memory_types_of(const image& object) {
  if (object.flags & VK_IMAGE_CREATE_PROTECTED_BIT) return kProtectedMemoryTypes;
  if (object.usage & VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT) return kLazyMemoryTypes;
  return kOrdinaryMemoryTypes;
}

VkMemoryRequirements requirements_of(const image& object) {
  return {object.memory_size(), object.memory_alignment(), memory_types_of(object)};
}

// Only two decode formats have a mode of their own. A missing structure or any other format gives
// the default.
AstcDecode astc_decode_of(const VkImageViewCreateInfo& info) {
  const auto* mode =
      find_in_chain<VkImageViewASTCDecodeModeEXT>(&info, VK_STRUCTURE_TYPE_IMAGE_VIEW_ASTC_DECODE_MODE_EXT);
  if (!mode) return AstcDecode::Default;
  if (mode->decodeMode == VK_FORMAT_R8G8B8A8_UNORM) return AstcDecode::Unorm8;
  if (mode->decodeMode == VK_FORMAT_E5B9G9R9_UFLOAT_PACK32) return AstcDecode::SharedExponent;
  return AstcDecode::Default;
}

image_view_request request_of(const image& viewed, const VkImageViewCreateInfo& info) {
  image_view_request request;
  request.view_type = info.viewType;
  // A view of an image with a modifier reads the format that the modifier stores.
  request.view_format = viewed.description.desc.valid ? viewed.description.desc.format : format_id_of(info.format);
  const VkComponentMapping& mapping = info.components;
  // The second argument is the component's own position, from 0 for r to 3 for a, because an
  // identity mapping depends on which component it is used for.
  request.swizzle = {swizzle_code(mapping.r, 0), swizzle_code(mapping.g, 1), swizzle_code(mapping.b, 2),
                     swizzle_code(mapping.a, 3)};
  const VkImageSubresourceRange& range = info.subresourceRange;
  // The counts are worked out with the image at hand, since Vulkan lets a range ask for all
  // remaining levels or layers.
  request.range = {range.aspectMask, range.baseMipLevel, image_level_count(viewed, range), range.baseArrayLayer,
                   image_layer_count(viewed, range)};
  // The request points into the conversion object and holds no copy, so the conversion must stay
  // alive while the request is in use.
  if (const auto* conversion =
          find_in_chain<VkSamplerYcbcrConversionInfo>(&info, VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO);
      conversion && conversion->conversion)
    request.ycbcr = &from_handle<ycbcr_conversion>(conversion->conversion)->description;
  request.astc = astc_decode_of(info);
  return request;
}

}  // namespace

VKAPI_ATTR VkResult VKAPI_CALL vkCreateImage(VkDevice device_handle, const VkImageCreateInfo* pCreateInfo,
                                             const VkAllocationCallbacks* pAllocator, VkImage* pImage) {
  device& owner = *from_handle<device>(device_handle);
  const allocation_callbacks callbacks = choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  const auto* external =
      find_in_chain<VkExternalMemoryImageCreateInfo>(pCreateInfo, VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO);
  // A handle type mask of zero counts as no external memory. A nonzero mask must include dma-buf,
  // though other bits may stand beside it.
  if (external && external->handleTypes && !(external->handleTypes & VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT))
    return VK_ERROR_INVALID_EXTERNAL_HANDLE;
  // A swapchain makes the images that share its images' memory.
  if (const auto* swapchain =
          find_in_chain<VkImageSwapchainCreateInfoKHR>(pCreateInfo, VK_STRUCTURE_TYPE_IMAGE_SWAPCHAIN_CREATE_INFO_KHR);
      swapchain && swapchain->swapchain)
    return swapchain_create_image(device_handle, swapchain->swapchain, *pCreateInfo, pAllocator, *pImage);
  auto* object = create<image>(callbacks);
  if (!object) return VK_ERROR_OUT_OF_HOST_MEMORY;
  // Uses the same test as the check above, so an external structure with no handle types still
  // makes an ordinary image.
  const VkResult result = external && external->handleTypes
                              ? create_dma_buf_image(*object, owner, *pCreateInfo, callbacks, external->handleTypes)
                              : image_init(*object, owner, *pCreateInfo, callbacks, false);
  if (result != VK_SUCCESS) {
    // Runs even when initialisation has failed partway, so image_term must cope with an image that
    // is only partly set up.
    image_term(*object);
    destroy(callbacks, object);
    return result;
  }
  *pImage = to_handle<VkImage>(object);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkDestroyImage(VkDevice, VkImage image_handle, const VkAllocationCallbacks*) {
  if (!image_handle) return;
  image* object = from_handle<image>(image_handle);
  image_term(*object);
  // Copied out first because the callbacks are stored in the very object that they are about to
  // free.
  const allocation_callbacks callbacks = object->callbacks;
  destroy(callbacks, object);
}

VKAPI_ATTR void VKAPI_CALL vkGetImageMemoryRequirements(VkDevice, VkImage image_handle,
                                                        VkMemoryRequirements* pMemoryRequirements) {
  *pMemoryRequirements = requirements_of(*from_handle<image>(image_handle));
}

VKAPI_ATTR void VKAPI_CALL vkGetImageMemoryRequirements2(VkDevice, const VkImageMemoryRequirementsInfo2* pInfo,
                                                         VkMemoryRequirements2* pMemoryRequirements) {
  const image& object = *from_handle<image>(pInfo->image);
  VkMemoryRequirements requirements = requirements_of(object);
  if (auto* plane = find_in_chain<VkImagePlaneMemoryRequirementsInfo>(
          pInfo, VK_STRUCTURE_TYPE_IMAGE_PLANE_MEMORY_REQUIREMENTS_INFO)) {
    // A plane query replaces the size and alignment with those of that plane, while the memory
    // types remain those of the whole image.
    const plane_total& total = object.totals[image_plane_of_aspect(plane->planeAspect)];
    requirements.size = total.size;
    requirements.alignment = total.alignment;
  }
  pMemoryRequirements->memoryRequirements = requirements;
  if (auto* dedicated = find_in_chain<VkMemoryDedicatedRequirements>(pMemoryRequirements,
                                                                     VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS)) {
    // Only a YCbCr image that may use a dma-buf needs its own allocation, and then it is reported
    // as both preferred and required.
    const VkBool32 needed = (object.external_handle_types & VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT) &&
                            format_has_class(object.description.format, FormatClass::Ycbcr);
    dedicated->prefersDedicatedAllocation = needed;
    dedicated->requiresDedicatedAllocation = needed;
  }
}

// Sparse images are not offered, so the count is zero whether or not the caller passes an array.
VKAPI_ATTR void VKAPI_CALL vkGetImageSparseMemoryRequirements(VkDevice, VkImage,
                                                              uint32_t* pSparseMemoryRequirementCount,
                                                              VkSparseImageMemoryRequirements*) {
  *pSparseMemoryRequirementCount = 0;
}

VKAPI_ATTR void VKAPI_CALL vkGetImageSparseMemoryRequirements2(VkDevice, const VkImageSparseMemoryRequirementsInfo2*,
                                                               uint32_t* pSparseMemoryRequirementCount,
                                                               VkSparseImageMemoryRequirements2*) {
  *pSparseMemoryRequirementCount = 0;
}

VKAPI_ATTR void VKAPI_CALL vkGetImageSubresourceLayout(VkDevice, VkImage image_handle,
                                                       const VkImageSubresource* pSubresource,
                                                       VkSubresourceLayout* pLayout) {
  const image& object = *from_handle<image>(image_handle);
  const unsigned plane = image_plane_of_aspect(pSubresource->aspectMask);
  // Stencil has its own set of planes only in images that store it separately; otherwise the
  // ordinary planes describe it.
  const bool stencil = object.has_separate_stencil() && (pSubresource->aspectMask & VK_IMAGE_ASPECT_STENCIL_BIT);
  const subresource_record& record = object.record(pSubresource->mipLevel, pSubresource->arrayLayer);
  const plane_entry& entry = stencil ? record.stencil_planes[plane] : record.planes[plane];
  // Offsets are relative to where the memory is bound. With plane 0 at 0 and plane 1 at 4096,
  // plane 1 of the first level and layer reports 4096 normally, but 0 if disjoint, since each
  // plane then has its own binding.
  const plane_entry& origin = object.records[0].planes[object.description.disjoint ? plane : 0];
  pLayout->offset = entry.offset - origin.offset;
  pLayout->size = entry.size;
  pLayout->arrayPitch = entry.size;
  // The layout keeps no row pitch for a single row; the application is told the bytes of that row.
  const int64_t single_row = entry.depth_pitch ? entry.depth_pitch : int64_t(entry.size);
  // With a row pitch and depth pitch of 0 and a size of 256, the reported row pitch is 256.
  pLayout->rowPitch = uint64_t(entry.row_pitch ? entry.row_pitch : single_row);
  pLayout->depthPitch = uint64_t(entry.depth_pitch);
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetImageDrmFormatModifierPropertiesEXT(
    VkDevice, VkImage image_handle, VkImageDrmFormatModifierPropertiesEXT* pProperties) {
  const image& object = *from_handle<image>(image_handle);
  pProperties->drmFormatModifier = drm_modifier_encode(object.description.desc.layout);
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vkBindImageMemory(VkDevice, VkImage image_handle, VkDeviceMemory memory,
                                                 VkDeviceSize memoryOffset) {
  return image_bind(*from_handle<image>(image_handle), *from_handle<device_memory>(memory), memoryOffset);
}

VKAPI_ATTR VkResult VKAPI_CALL vkBindImageMemory2(VkDevice device, uint32_t bindInfoCount,
                                                  const VkBindImageMemoryInfo* pBindInfos) {
  // Deals with the swapchain entries of the whole array before any other image is bound, so a
  // failure here leaves the others unbound.
  if (VkResult result = swapchain_bind_image_memory(device, bindInfoCount, pBindInfos); result != VK_SUCCESS)
    return result;
  for (const VkBindImageMemoryInfo& info : std::span(pBindInfos, bindInfoCount)) {
    if (binds_swapchain_image(info)) continue;
    const auto* plane =
        find_in_chain<VkBindImagePlaneMemoryInfo>(&info, VK_STRUCTURE_TYPE_BIND_IMAGE_PLANE_MEMORY_INFO);
    // An aspect of 0 stands for no particular plane and is passed when no plane structure is
    // chained.
    const VkResult result = image_bind(*from_handle<image>(info.image), *from_handle<device_memory>(info.memory),
                                       info.memoryOffset, plane ? plane->planeAspect : 0);
    // Stops at the first failure without undoing the bindings already made by earlier entries.
    if (result != VK_SUCCESS) return result;
  }
  return VK_SUCCESS;
}

}  // namespace quor::vulkan

namespace quor::vulkan {

VKAPI_ATTR VkResult VKAPI_CALL vkCreateImageView(VkDevice device_handle, const VkImageViewCreateInfo* pCreateInfo,
                                                 const VkAllocationCallbacks* pAllocator, VkImageView* pView) {
  device& owner = *from_handle<device>(device_handle);
  const allocation_callbacks callbacks = choose_allocator(owner, pAllocator, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  auto* object = create<image_view>(callbacks);
  if (!object) return VK_ERROR_OUT_OF_HOST_MEMORY;
  object->callbacks = callbacks;
  // Must be set before the backend view is initialised, because the next call reads the image
  // through this field.
  object->image = from_handle<image>(pCreateInfo->image);
  const Result result = image_view_init(object->backend, owner.backend, *object->image,
                                        request_of(*object->image, *pCreateInfo), callbacks);
  if (failed(result)) {
    // The backend view is torn down after a failed initialisation too, so image_view_destroy must
    // accept a partly built one.
    image_view_destroy(object->backend);
    destroy(callbacks, object);
    return result_to_vkresult(result);
  }
  *pView = to_handle<VkImageView>(object);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vkDestroyImageView(VkDevice, VkImageView view_handle, const VkAllocationCallbacks*) {
  if (!view_handle) return;
  image_view* object = from_handle<image_view>(view_handle);
  image_view_destroy(object->backend);
  // As with images, the callbacks must be copied before the object that holds them is freed.
  const allocation_callbacks callbacks = object->callbacks;
  destroy(callbacks, object);
}

}  // namespace quor::vulkan
